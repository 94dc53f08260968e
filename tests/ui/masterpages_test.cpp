/*
 * Checks the page that pairs with a master station and the page that lists the other stations,
 * each driven through a small menu tree as the real menu would drive it. Discovery and host events
 * go straight into the page, menu operations go through the nodes' callbacks, and the results are
 * read from the tree, from the fakes' call lists and from the posted exit events. Work the pairing
 * page hands to the UI thread is collected and run by the test itself. Tree access that can meet
 * another thread is done under the controller's menu lock.
 */
#include "ui/pages/masterpages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/roles/oxrhttpclient.h"
#include "menu_fixture.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fcevent.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pagesupport.h"

namespace {

using namespace menu_test;

// Only notes the requested switches and refreshes, so a test can compare the exact list of calls.
// The current master is whichever item has masterId; the default 9 is the id the tests give to
// Main.
class FakePairing : public IPairingMonitor {
 public:
  bool IsCurrentMaster(const MasterStationItem& item) override { return item.id == masterId; }
  bool AreVoiceClientsConnected() override { return connected; }
  void SwitchToServerItem(const MasterStationItem& item, COxrHttpClient&) override {
    calls.push_back("server " + item.name);
  }
  void SwitchToMasterStation(const std::string& address, COxrHttpClient&) override {
    calls.push_back("address " + address);
  }
  void RefreshMasterStations() override { calls.push_back("refresh"); }

  uint64_t masterId = 9;
  bool connected = false;
  std::vector<std::string> calls;
};

class FakeMasterSettings : public IMasterStationSettings {
 public:
  std::string GetMasterStationName() override { return name; }
  // Each write is also kept in stored, so a needless write of an unchanged name shows up too.
  void SetMasterStationName(const std::string& n) override { name = n, stored.push_back(n); }
  std::string GetMasterEthernetIpAddr() override { return address; }
  std::string name;
  std::string address = "192.168.4.2";
  std::vector<std::string> stored;
};

// There is no client to hand out, and none is needed: FakePairing ignores the client it is given.
class NoHttp : public IAppHttpClientSource {
 public:
  http::Client* GetHttpClient() override { return nullptr; }
};

// Counts the "uiMenuExit" events the pages post.
class MenuExits {
 public:
  // The count is atomic because the callback can run on another thread than the one that waits for
  // it.
  MenuExits() : m_subscription(fcEventUI::uiMenuExit, [this](const fcEventUI&) { m_count.fetch_add(1); }) {}
  bool WaitFor(int count) {
    // The leading :: picks the global helper; without it the name would find this member function.
    return ::WaitFor([&] { return m_count.load() >= count; });
  }
  int Count() const { return m_count.load(); }

 private:
  std::atomic<int> m_count{0};
  // Declared after the counter, so it is made later and destroyed first; the callback cannot touch
  // a counter that is gone.
  PageEventSubscription m_subscription;
};

MasterStationItemPtr Station(uint64_t id, const std::string& name) {
  auto item = std::make_shared<MasterStationItem>();
  item->id = id;
  item->name = name;
  return item;
}

class MasterStationsMenuTest : public MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    // The last argument stands for the UI thread: work is queued in posted and runs only when a
    // test calls RunPosted.
    page = new MasterStationsMenu(controller, pairing, settings, client,
                                  [this](std::function<void()> work) { posted.push_back(std::move(work)); });
    factory.Add(page);
    // By Name is dynamic because its entries come from discovery while the program runs. By
    // Address has a single fixed child, the address editor. The lookups below go by these
    // positions.
    TMenuEntries root(
        "MENU-TREE",
        {TMenuEntries(
            "Pair to Station",
            {TMenuEntries("By Name", &menucb::MasterStationsMenu::ByNameCb).SetDynamic(),
             TMenuEntries("By Address", {TMenuEntries("IP Edit", &menucb::MasterStationsMenu::ChooseIPCb)})})});
    ModelMenuEntry* tree = Tree(controller, root);
    pair = tree->Children().at(0);
    byName = pair->Children().at(0);
    byAddress = pair->Children().at(1);
    RunPosted();
  }
  void TearDown() override {
    // Stopped before the base fixture is torn down, so the controller no longer works on the menu
    // while its surroundings go away.
    controller.Stop();
    MenuFixture::TearDown();
  }
  // The work the page handed to the UI thread, run as the UI thread would.
  void RunPosted() {
    std::vector<std::function<void()>> work;
    // The queue is swapped out first: work that posts more work then appends to the empty member,
    // not to the vector being walked, and runs at the next call.
    work.swap(posted);
    for (auto& w : work) w();
  }
  // Makes fresh parameters and throws them away after the call, so a test that wants to read what
  // the callback filled in has to build them itself.
  bool Call(ModelMenuEntry* node, int op, int argument = 0) {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    MenuHandler::TCallbackParams params = node->MakeParams(op, argument);
    return node->Call(params);
  }
  ModelMenuEntry* Child(ModelMenuEntry* parent, const std::string& label) {
    for (ModelMenuEntry* c : parent->Children()) {
      if (c->GetLabel() == label) return c;
    }
    return nullptr;
  }

  MenuController controller;
  FakePairing pairing;
  FakeMasterSettings settings;
  NoHttp http;
  COxrHttpClient client{http};
  std::vector<std::function<void()>> posted;
  MasterStationsMenu* page = nullptr;
  ModelMenuEntry* pair = nullptr;
  ModelMenuEntry* byName = nullptr;
  ModelMenuEntry* byAddress = nullptr;
};

// The stations arrive as Stage B, Announce, Stage A and are shown sorted by name behind the fixed
// None entry. None has no station behind it, so the list has four rows while the station count is
// 3.
TEST_F(MasterStationsMenuTest, DiscoveredStationsAreListedAfterNoneSortedByName) {
  EXPECT_EQ(Labels(*byName), std::vector<std::string>({"None"}));
  EXPECT_EQ(byName->currentId, byName->Children().at(0)->GetId());
  EXPECT_EQ(controller.GetRefreshPeriod_nolock(byName->Children().at(0)->GetId()), 2);
  // With the voice clients connected the page does not pair by itself, which keeps the call list
  // empty in this test.
  pairing.connected = true;
  page->OnDiscoveryEvent(0, Station(3, "Stage B"));
  page->OnDiscoveryEvent(0, Station(4, "Announce"));
  page->OnDiscoveryEvent(0, Station(MasterStationItem::kNoId, "Stage A"));
  EXPECT_EQ(Labels(*byName), std::vector<std::string>({"None", "Announce", "Stage A", "Stage B"}));
  EXPECT_EQ(page->GetStationCount(), 3u);
  ModelMenuEntry* stage = Child(byName, "Stage B");
  // An entry's value is its own node id; that is how a callback finds the station a node stands
  // for.
  EXPECT_EQ(stage->value, static_cast<int>(stage->GetId()));
  EXPECT_EQ(stage->fontSize, 11);
  // A station without id is matched by its name: an update adds nothing.
  page->OnDiscoveryEvent(1, Station(MasterStationItem::kNoId, "Stage A"));
  EXPECT_EQ(byName->Children().size(), 4u);
  EXPECT_TRUE(pairing.calls.empty());
}

TEST_F(MasterStationsMenuTest, TheConfiguredMasterPairsByItselfWhileTheVoiceClientsAreDown) {
  // Three things meet here: the configured name and the current master's id both match the
  // station, and the voice clients are down, as FakePairing starts. The page then pairs without
  // any choice by the user.
  settings.name = "Main";
  test_support::TraceCapture capture;
  page->OnDiscoveryEvent(0, Station(9, "Main"));
  const std::string log = capture.Take();
  EXPECT_NE(log.find("Auto-pairing to configured pairing server Main"), std::string::npos) << log;
  EXPECT_EQ(pairing.calls, std::vector<std::string>({"server Main"}));
  ModelMenuEntry* main = Child(byName, "Main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(byName->currentId, main->GetId());  // marked as the configured one
  EXPECT_TRUE(settings.stored.empty());         // the name did not change

  // Connected: an update neither pairs again nor adds an entry.
  pairing.connected = true;
  page->OnDiscoveryEvent(1, Station(9, "Main"));
  EXPECT_EQ(pairing.calls.size(), 1u);
  EXPECT_EQ(byName->Children().size(), 2u);
}

// The event has the id of a known station but a new name, so the entry is renamed and not added.
// Since that station is also the current master, the new name is written to the settings;
// otherwise the station would no longer match its configured name.
TEST_F(MasterStationsMenuTest, ARenameWithTheSameIdUpdatesTheEntryAndTheStoredMasterName) {
  pairing.connected = true;
  settings.name = "Main";
  page->OnDiscoveryEvent(0, Station(9, "Main"));
  page->OnDiscoveryEvent(0, Station(5, "Other"));
  test_support::TraceCapture capture;
  // The new name also moves the entry: Main stood before Other, Zulu Main sorts after it. The mark
  // has to follow the node to its new place.
  page->OnDiscoveryEvent(1, Station(9, "Zulu Main"));
  const std::string log = capture.Take();
  EXPECT_EQ(Labels(*byName), std::vector<std::string>({"None", "Other", "Zulu Main"}));
  EXPECT_EQ(settings.stored, std::vector<std::string>({"Zulu Main"}));
  EXPECT_EQ(byName->currentId, Child(byName, "Zulu Main")->GetId());
  EXPECT_NE(log.find("OnDiscoveryEvent - UPDATE - serverName=Zulu Main"), std::string::npos) << log;
  EXPECT_NE(log.find("store internally its updated name --> Zulu Main"), std::string::npos) << log;
  // Another station renamed: the stored name stays.
  page->OnDiscoveryEvent(1, Station(5, "Other 2"));
  EXPECT_EQ(settings.stored.size(), 1u);
}

TEST_F(MasterStationsMenuTest, RemovalsDropTheStationAndAlwaysFlushStaleResults) {
  pairing.connected = true;
  page->OnDiscoveryEvent(0, Station(3, "Stage"));
  // Nothing is removed for an id that was never listed, yet the monitor is still told to refresh.
  page->OnDiscoveryEvent(3, Station(42, "Never Seen"));
  EXPECT_EQ(Labels(*byName), std::vector<std::string>({"None", "Stage"}));
  EXPECT_EQ(pairing.calls, std::vector<std::string>({"refresh"}));
  // The removal matches by id alone; the different name does not keep the entry alive.
  page->OnDiscoveryEvent(3, Station(3, "Stage renamed"));
  EXPECT_EQ(Labels(*byName), std::vector<std::string>({"None"}));
  EXPECT_EQ(page->GetStationCount(), 0u);
  EXPECT_EQ(pairing.calls.size(), 2u);
  // An unknown type changes nothing; a missing item neither.
  page->OnDiscoveryEvent(7, Station(3, "Stage"));
  page->OnDiscoveryEvent(0, nullptr);
  EXPECT_EQ(Labels(*byName), std::vector<std::string>({"None"}));
}

TEST_F(MasterStationsMenuTest, NoneClearsPairingMarksItselfAndLeavesTheMenu) {
  MenuExits exits;
  pairing.connected = true;
  page->OnDiscoveryEvent(0, Station(9, "Main"));
  ModelMenuEntry* none = Child(byName, "None");
  ModelMenuEntry* editor = byAddress->Children().at(0);
  Call(editor, MenuHandler::kDraw);
  EXPECT_EQ(page->GetEditor().GetValue(), "192.168.4.2");
  EXPECT_TRUE(Call(none, MenuHandler::kApply, 1));
  EXPECT_EQ(pairing.calls, std::vector<std::string>({"address 0.0.0.0"}));
  EXPECT_EQ(byName->currentId, none->GetId());
  EXPECT_EQ(pair->currentId, byName->GetId());
  EXPECT_EQ(page->GetEditor().GetValue(), "0.0.0.0");
  EXPECT_EQ(page->GetEditor().GetTitle(), "[Press to Edit]");
  EXPECT_TRUE(exits.WaitFor(1));
}

TEST_F(MasterStationsMenuTest, ChoosingAStationPairsWithItAndUnknownIdsAreOnlyLogged) {
  MenuExits exits;
  pairing.connected = true;
  // Stage has id 3, so with masterId 1 it is not the current master when it is chosen, and the
  // pairing comes from the choice alone.
  pairing.masterId = 1;
  page->OnDiscoveryEvent(0, Station(3, "Stage"));
  ModelMenuEntry* stage = Child(byName, "Stage");
  EXPECT_TRUE(Call(stage, MenuHandler::kApply, 1));
  EXPECT_EQ(pairing.calls, std::vector<std::string>({"server Stage"}));
  EXPECT_EQ(pair->currentId, byName->GetId());
  EXPECT_TRUE(exits.WaitFor(1));

  // The refresh follows the monitor's idea of the current master.
  pairing.masterId = 3;
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    // Built by hand because the refresh returns its answer in the parameters: whether the station
    // is current, and its text.
    MenuHandler::TCallbackParams params = stage->MakeParams(MenuHandler::kRefresh, 0);
    EXPECT_TRUE(stage->Call(params));
    EXPECT_TRUE(params.current);
    EXPECT_EQ(params.text, "Stage");
    // The callback finds its station by this id. With one that is not in the map, apply returns
    // false and the list of pairing calls stays at one.
    params.extra = 4242;  // a node the map does not know
    params.op = MenuHandler::kApply;
    EXPECT_FALSE(stage->Call(params));
  }
  EXPECT_EQ(pairing.calls.size(), 1u);
}

TEST_F(MasterStationsMenuTest, NoneIsTheChoiceWhileNoMasterIsConfiguredAndTheCursorFlushes) {
  ModelMenuEntry* none = Child(byName, "None");
  // Both levels are cleared first, so any id found afterwards was set by the refresh.
  byName->currentId = byName->cursorId = 0;
  pair->currentId = pair->cursorId = 0;
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    none->Refresh();
  }
  EXPECT_EQ(byName->currentId, none->GetId());
  EXPECT_EQ(pair->currentId, byName->GetId());
  EXPECT_EQ(pair->cursorId, 0u);  // the user's cursor stays where it is
  // With a master name configured, None no longer claims the mark, and the cleared currentId stays
  // 0.
  settings.name = "Main";
  byName->currentId = 0;
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    none->Refresh();
  }
  EXPECT_EQ(byName->currentId, 0u);
  // Argument 1 means the cursor enters the list; that asks the monitor for fresh results. The two
  // refreshes before it made no such call, so the list holds just this one.
  Call(byName, MenuHandler::kCursor, 1);
  EXPECT_EQ(pairing.calls, std::vector<std::string>({"refresh"}));
}

TEST_F(MasterStationsMenuTest, TheAddressEditorKeepsAnEditUntilTheCursorLeaves) {
  ModelMenuEntry* editor = byAddress->Children().at(0);
  Call(editor, MenuHandler::kDraw);
  Call(editor, MenuHandler::kApply, 1);  // starts editing
  ASSERT_NE(page->GetEditor().GetState(), CIPEntryComponent::kShowValue);
  // The setting changes behind a running edit. The next draw must not load it, or the user's
  // digits would be overwritten on each redraw.
  settings.address = "10.1.1.1";
  Call(editor, MenuHandler::kDraw);
  EXPECT_EQ(page->GetEditor().GetValue(), "192.168.4.2");
  // Argument 0 means the cursor leaves. The edit is dropped, the editor goes back to showing the
  // value, and only now does it take over 10.1.1.1.
  Call(editor, MenuHandler::kCursor, 0);
  EXPECT_EQ(page->GetEditor().GetState(), CIPEntryComponent::kShowValue);
  EXPECT_EQ(page->GetEditor().GetValue(), "10.1.1.1");
}

TEST_F(MasterStationsMenuTest, ASavedAddressPairsWithItAndMarksByAddress) {
  MenuExits exits;
  ModelMenuEntry* editor = byAddress->Children().at(0);
  Call(editor, MenuHandler::kDraw);
  Call(editor, MenuHandler::kApply, 1);  // choose a group
  Call(editor, MenuHandler::kApply, 1);  // edit the first
  // One step up on the first group turns 192 into 193, so the saved address becomes 193.168.4.2.
  Call(editor, MenuHandler::kScroll, 1);
  Call(editor, MenuHandler::kApply, 1);  // back to choosing
  // Scrolls past the remaining groups until the save field has the focus. The limit of 8 keeps a
  // wrong editor state from looping for ever; the ASSERT below then reports it.
  for (int i = 0; i < 8 && page->GetEditor().GetState() != CIPEntryComponent::kSaveFocused; ++i) {
    Call(editor, MenuHandler::kScroll, 1);
  }
  ASSERT_EQ(page->GetEditor().GetState(), CIPEntryComponent::kSaveFocused);
  Call(editor, MenuHandler::kApply, 1);
  EXPECT_EQ(pairing.calls, std::vector<std::string>({"address 193.168.4.2"}));
  EXPECT_EQ(pair->currentId, byAddress->GetId());
  // A station chosen by address is no choice in the name list, so that list falls back to None
  // while the parent marks By Address.
  EXPECT_EQ(byName->currentId, Child(byName, "None")->GetId());
  EXPECT_TRUE(exits.WaitFor(1));
}

class FakeLinkStatus : public IServerLinkStatus {
 public:
  int GetMasterStationMode() override { return mode; }
  bool HasConnectedLinkMaster() override { return linkMaster; }
  bool HasConnectedLinkMembers() override { return linkMembers; }
  int mode = 1;
  bool linkMaster = false;
  bool linkMembers = false;
};

class ServersMenuTest : public MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    page = new ServersMenu(controller, status);
    factory.Add(page);
    TMenuEntries host("[Host]", &menucb::ServersMenu::DynamicParentShowLocalStationCb,
                      {TMenuEntries("IP: [IP]", &menucb::ServersMenu::IPAddressCb),
                       TMenuEntries("Status: [Status]", &menucb::ServersMenu::StatusCb)});
    // Marked before the entry is copied into the root's list below; the copy has to carry the
    // flag.
    host.SetDynamic();
    TMenuEntries root("MENU-TREE", {TMenuEntries("Stations", {host})});
    // This is the dynamic [Host] node. Each host becomes one child of it, with its own IP and
    // Status rows below.
    hosts = Tree(controller, root)->Children().at(0)->Children().at(0);
  }
  void TearDown() override {
    controller.Stop();
    MenuFixture::TearDown();
  }
  // The tests use type 0 for a host that is there, 1 for one that went offline and 2 for a
  // removal; 9 is a type the page does not know.
  DeviceHostEvent Host(int type, uint32_t id, const std::string& name, const std::string& address = "10.0.0.9") {
    DeviceHostEvent e;
    e.type = type, e.hostId = id, e.name = name, e.address = address;
    return e;
  }
  std::vector<std::string> Rows(ModelMenuEntry* node) {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    // The labels are filled in by the callbacks, so the node is refreshed before they are read.
    // Row 0 is the host's name, row 1 its address and row 2 its status.
    node->RefreshRecursive(0);
    std::vector<std::string> rows{node->GetLabel()};
    for (ModelMenuEntry* c : node->Children()) rows.push_back(c->GetLabel());
    return rows;
  }

  MenuController controller;
  FakeLinkStatus status;
  ServersMenu* page = nullptr;
  ModelMenuEntry* hosts = nullptr;
};

TEST_F(ServersMenuTest, HostsAreListedByIdWithAddressAndLinkStatus) {
  // Id 20 is reported before id 10 but listed after it, so the order is not that of arrival.
  page->OnStationInfoEvent(Host(0, 20, "Studio"));
  page->OnStationInfoEvent(Host(0, 10, "Gallery", "10.0.0.3"));
  ASSERT_EQ(Labels(*hosts), std::vector<std::string>({"Gallery", "Studio"}));
  ModelMenuEntry* gallery = hosts->Children().at(0);
  EXPECT_EQ(Rows(gallery), std::vector<std::string>({"Gallery", "IP: 10.0.0.3", "Status: SEPARATED"}));
  // In mode 3 only a connected link master counts and in mode 2 only connected members, so the
  // other flag alone gives UNLINKED. Modes 0 and 1 ignore both flags and give UNLINKED and
  // SEPARATED.
  struct Row {
    int mode;
    bool master, members;
    const char* text;
  } rows[] = {{3, true, false, "Status: LINKED"},  {3, false, true, "Status: UNLINKED"},
              {2, false, true, "Status: LINKED"},  {2, true, false, "Status: UNLINKED"},
              {0, true, true, "Status: UNLINKED"}, {1, true, true, "Status: SEPARATED"}};
  for (const Row& r : rows) {
    status.mode = r.mode, status.linkMaster = r.master, status.linkMembers = r.members;
    EXPECT_EQ(Rows(gallery).at(2), r.text) << r.mode << r.master << r.members;
  }
  // A report for a known id replaces the entry's data, so the address changes and the count stays
  // 2. Being offline wins over the link mode, which is still 1 from the last row of the table.
  page->OnStationInfoEvent(Host(1, 10, "Gallery", "10.0.0.4"));
  EXPECT_EQ(Rows(gallery), std::vector<std::string>({"Gallery", "IP: 10.0.0.4", "Status: OFFLINE"}));
  EXPECT_EQ(page->GetEntryCount(), 2u);
}

TEST_F(ServersMenuTest, KnownHostsServeTheNameCheckAndRemovalsForgetThem) {
  page->OnStationInfoEvent(Host(0, 10, "Gallery"));
  // Id 0 gets no menu entry, but its name still counts as taken for the name check.
  page->OnStationInfoEvent(Host(0, 0, "Zero"));  // listed nowhere, still known
  EXPECT_EQ(Labels(*hosts), std::vector<std::string>({"Gallery"}));
  EXPECT_TRUE(page->HasHostNamed("Gallery"));
  EXPECT_TRUE(page->HasHostNamed("Zero"));
  EXPECT_FALSE(page->HasHostNamed("Studio"));
  page->OnStationInfoEvent(Host(2, 10, "Gallery"));
  EXPECT_TRUE(Labels(*hosts).empty());
  EXPECT_FALSE(page->HasHostNamed("Gallery"));
  // An unknown event type must not store the host either.
  page->OnStationInfoEvent(Host(9, 11, "Odd"));
  EXPECT_FALSE(page->HasHostNamed("Odd"));
}

// The menu refresh thread and the station name check read the maps while
// the UI thread adds, replaces and removes hosts.
TEST_F(ServersMenuTest, ReadersOnOtherThreadsMeetTheUIThreadsChanges) {
  std::atomic<bool> stop{false};
  std::atomic<int> checks{0};
  std::thread nameCheck([&] {
    while (!stop.load()) {
      page->HasHostNamed("Host 3");
      checks.fetch_add(1);
    }
  });
  // Takes the menu lock anew for each pass, so the changes made by the main thread can get in
  // between.
  std::thread refresher([&] {
    while (!stop.load()) {
      std::lock_guard<MenuLock> guard(controller.GetMenuLock());
      hosts->RefreshRecursive(0);
    }
  });
  // Ids run from 1 to 7, so most reports replace a known host; even rounds send type 0 and odd
  // ones type 1. Every third round also removes one, going through the same ids: round 0 removes
  // 1, round 3 removes 2, round 21 removes 1 again.
  for (int round = 0; round < 200; ++round) {
    const uint32_t id = 1 + round % 7;
    page->OnStationInfoEvent(Host(round % 2, id, "Host " + std::to_string(id)));
    if (round % 3 == 0) page->OnStationInfoEvent(Host(2, 1 + (round / 3) % 7, ""));
  }
  ASSERT_TRUE(WaitFor([&] { return checks.load() > 100; }));
  stop.store(true);
  nameCheck.join();
  refresher.join();
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  // However the threads interleaved, the tree and the page's own map must end with the same number
  // of hosts.
  EXPECT_EQ(hosts->Children().size(), page->GetEntryCount());
}

}  // namespace
