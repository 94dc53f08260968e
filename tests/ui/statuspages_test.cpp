/*
 * Tests the pages that show or switch network state: the DHCP, SSH and TFTP switches and the lines
 * of interface information. Fakes supply the services, addresses and interfaces, and the fixtures
 * build small trees whose entries call the pages' callbacks. A test changes a fake, then calls a
 * page directly or posts an event, and reads the labels or marks under the menu lock. Events are
 * handled on another thread, so tests that post them wait for the result. The closing tests check
 * which pages each registration step adds and that the name editor can be reached in the full
 * menu.
 */
#include "ui/pages/statuspages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/pages/networkpages.h"
#include "ui/pages/stationpages.h"

namespace {

using namespace menu_test;

// The setters only record the request and leave the getters unchanged. A page's mark therefore
// moves only when a test changes the field itself, which keeps asking for a change apart from the
// change taking effect.
class FakeServices : public INetworkServiceSettings {
 public:
  bool IsDHCPEnabled() override { return dhcp; }
  void SetDHCP(bool on) override { calls.push_back(std::string("dhcp ") + (on ? "on" : "off")); }
  bool IsSSHRunning() override { return ssh; }
  void SetSSHEnabled(bool on) override { calls.push_back(std::string("ssh ") + (on ? "on" : "off")); }
  bool IsTFTPServerEnabled() override { return false; }
  void SetTFTPServerEnabled(bool on) override { calls.push_back(std::string("tftp ") + (on ? "on" : "off")); }
  bool IsDHCPClientRunning() override { return dhcpClient; }
  // Atomic because the test writes it while a page refreshed by an event may read it on the UI
  // thread.
  std::atomic<bool> dhcp{true};
  bool ssh = false;
  bool dhcpClient = true;
  std::vector<std::string> calls;
};

class SwitchPagesTest : public MenuFixture {
 protected:
  // The pages are added to the factory before the tree is built, and the two nodes are then taken
  // by position, so the order of the records matters: DHCP first, SSH second.
  void SetUp() override {
    MenuFixture::SetUp();
    dhcpPage = new DHCPMenu(controller, services);
    factory.Add(dhcpPage);
    factory.Add(new SSHMenu(controller, services));
    TMenuEntries root("MENU-TREE",
                      {TMenuEntries("DHCP", {TMenuEntries("Enabled", &menucb::DHCPMenu::SetEnabledCb),
                                             TMenuEntries("Disabled", &menucb::DHCPMenu::SetDisabledCb)}),
                       TMenuEntries("SSH Service", {TMenuEntries("Enabled", &menucb::SSHMenu::SetEnabledCb),
                                                    TMenuEntries("Disabled", &menucb::SSHMenu::SetDisabledCb)})});
    ModelMenuEntry* tree = Tree(controller, root);
    dhcpNode = tree->Children().at(0);
    sshNode = tree->Children().at(1);
  }
  // The controller is stopped before the base fixture is taken down.
  void TearDown() override {
    controller.Stop();
    MenuFixture::TearDown();
  }
  // Returns the label of the child marked as current, or an empty string if none is. The lock is
  // taken here because an event may be refreshing the tree at the same time, so a caller must not
  // already hold it.
  std::string Current(ModelMenuEntry* node) {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    for (ModelMenuEntry* c : node->Children()) {
      if (c->GetId() == node->currentId) return c->GetLabel();
    }
    return "";
  }

  MenuController controller;
  FakeServices services;
  DHCPMenu* dhcpPage = nullptr;
  ModelMenuEntry* dhcpNode = nullptr;
  ModelMenuEntry* sshNode = nullptr;
};

TEST_F(SwitchPagesTest, TheMarksFollowTheControllerAndASettingsUpdateRefreshesThem) {
  EXPECT_EQ(Current(dhcpNode), "Enabled");
  EXPECT_EQ(Current(sshNode), "Disabled");
  {
    // Entries are called with parameters they build themselves, as a key press would do. The
    // parameters are made anew for the second entry, since they belong to one entry. The block
    // ends before Current takes the lock again.
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    ModelMenuEntry* disabled = dhcpNode->Children().at(1);
    MenuHandler::TCallbackParams params = disabled->MakeParams(MenuHandler::kApply, 1);
    EXPECT_TRUE(disabled->Call(params));
    ModelMenuEntry* sshOn = sshNode->Children().at(0);
    params = sshOn->MakeParams(MenuHandler::kApply, 1);
    EXPECT_TRUE(sshOn->Call(params));
  }
  // Each press must lead to one request, in order. The fake still reports DHCP as on at this
  // point.
  EXPECT_EQ(services.calls, std::vector<std::string>({"dhcp off", "ssh on"}));

  // The controller applied it and announces the change.
  dhcpPage->Subscribe();
  // The capture starts before the event is posted, so the refresh can't be logged too early to be
  // caught.
  test_support::TraceCapture capture;
  // The new state must be in place before the event, because the refresh reads it from the
  // service. Posted the other way round, the page could read the old value and keep its mark.
  services.dhcp = false;
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiNetworkSettingsUpdate), false);
  ASSERT_TRUE(WaitFor([&] { return Current(dhcpNode) == "Disabled"; }));
  const std::string log = capture.Take();
  // The trace must name the id of the DHCP node, which shows that the refresh was aimed at the
  // right parent.
  EXPECT_NE(log.find("DHCPMenu::RefreshNetworkMenu() for m_parendId=" + std::to_string(dhcpNode->GetId())),
            std::string::npos)
      << log;
}

// No tree is built; the callbacks are invoked on the page directly. The fake reports the server as
// off, so a refresh of Disabled sets current. Applying Enabled only passes the request on, and
// nothing in the page has to remember it.
TEST(TFTPServerMenuTest, TheSwitchNoMenuNamesAsksTheControllerWhichKeepsItOff) {
  MenuController controller;
  FakeServices services;
  TFTPServerMenu page(controller, services);
  MenuHandler::TCallbackParams params;
  params.op = MenuHandler::kRefresh;
  EXPECT_TRUE(page.Invoke(&menucb::TFTPServerMenu::SetDisabledCb, params));
  EXPECT_TRUE(params.current);
  params.op = MenuHandler::kApply;
  EXPECT_TRUE(page.Invoke(&menucb::TFTPServerMenu::SetEnabledCb, params));
  EXPECT_EQ(services.calls, std::vector<std::string>({"tftp on"}));
  controller.Stop();
}

class FakeTwhcp : public ITwhcpAddresses {
 public:
  std::string GetIPAddress() override { return address; }
  std::string GetRouterAddress() override { return router; }
  std::string address = "10.0.0.7";
  std::string router = "10.0.0.1";
};

// Looking up a name that isn't in the map adds an entry with empty strings and a zero MAC, so an
// unknown interface reads as missing data rather than failing. The two entries differ in every
// field, which shows which interface a line was taken from.
class FakeInterfaces : public INetworkInterfaceInfo {
 public:
  struct Data {
    std::string address, netmask;
    uint8_t mac[6];
  };
  std::string GetAddress(const std::string& name) override { return data[name].address; }
  std::string GetNetmask(const std::string& name) override { return data[name].netmask; }
  void GetMAC(const std::string& name, uint8_t mac[6]) override { std::memcpy(mac, data[name].mac, 6); }
  std::map<std::string, Data> data = {
      {"eth0", {"192.168.1.50", "255.255.255.0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}},
      {"eth1", {"10.1.2.3", "255.0.0.0", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}}},
  };
};

class NetworkInfoMenuTest : public MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    page = new NetworkInfoMenu(controller, twhcp, interfaces);
    // Gives the page a way to ask whether the DHCP client is running; the status line for status 2
    // depends on it.
    page->SetDHCPClientCheck(&services);
    factory.Add(page);
    TMenuEntries root(
        "MENU-TREE",
        {TMenuEntries("Networking",
                      {TMenuEntries("IP Address", {TMenuEntries("0.0.0.0", &menucb::NetworkInfoMenu::IPAddressCb)})}),
         TMenuEntries("Ethernet", {TMenuEntries("Status: [Status]", &menucb::NetworkInfoMenu::StatusCb),
                                   TMenuEntries("IP Addr: [IP Addr]", &menucb::NetworkInfoMenu::IPAddrCb),
                                   TMenuEntries("IP Mask: [IP Mask]", &menucb::NetworkInfoMenu::IPMaskCb),
                                   TMenuEntries("MAC: [MAC Addr]", &menucb::NetworkInfoMenu::MACCb),
                                   TMenuEntries("OXP Router: [IP Addr]", &menucb::NetworkInfoMenu::RouterCb)})});
    ModelMenuEntry* tree = Tree(controller, root);
    // The path is Networking, IP Address, then its only line. This line takes its address from the
    // TWHCP source and stands apart from the five Ethernet lines.
    twhcpLine = tree->Children().at(0)->Children().at(0)->Children().at(0);
    ethernet = tree->Children().at(1);
  }
  void TearDown() override {
    controller.Stop();
    MenuFixture::TearDown();
  }
  // Copies the labels under the lock, so the caller compares a stable list after the lock is
  // released.
  std::vector<std::string> Lines() {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    return Labels(*ethernet);
  }

  MenuController controller;
  FakeServices services;
  FakeTwhcp twhcp;
  FakeInterfaces interfaces;
  NetworkInfoMenu* page = nullptr;
  ModelMenuEntry* twhcpLine = nullptr;
  ModelMenuEntry* ethernet = nullptr;
};

TEST_F(NetworkInfoMenuTest, TheLinesFollowTheInterfaceStatus) {
  // Building the tree already fills the lines: the bracketed labels of the records are gone, and
  // lines without data hold a single space rather than an empty text.
  EXPECT_EQ(Lines(), std::vector<std::string>({"Status: DOWN ", " ", " ", " ", " "}));
  EXPECT_EQ(twhcpLine->GetLabel(), "IP Addr: 10.0.0.7");
  // Status 1 and 3 show eth1, status 2 shows eth0 and status 0 clears the lines. Only status 1 has
  // a router line. Status 2 appears twice: with the DHCP client running it reads ETH DHCP UP,
  // without it ETH STATIC UP. In the row for status 3 a DHCP event of 0 gives STATIC although the
  // client is reported as running.
  struct Step {
    int status;
    int dhcpEvent;  // after the status; -1: none, the DHCP client's state counts
    bool dhcpClient;
    std::vector<std::string> lines;
  } steps[] = {
      {1,
       -1,
       true,
       {"Status: PL TWHCP UP", "IP Addr: 10.0.0.7", "IP Mask: 255.0.0.0", "MAC: aa:bb:cc:dd:ee:0f",
        "OXP Router: 10.0.0.1"}},
      {2,
       -1,
       true,
       {"Status: ETH DHCP UP", "IP Addr: 192.168.1.50", "IP Mask: 255.255.255.0", "MAC: 00:11:22:33:44:55", " "}},
      {3, 0, true, {"Status: ETH STATIC UP", "IP Addr: 10.1.2.3", "IP Mask: 255.0.0.0", "MAC: aa:bb:cc:dd:ee:0f", " "}},
      {2,
       -1,
       false,
       {"Status: ETH STATIC UP", "IP Addr: 192.168.1.50", "IP Mask: 255.255.255.0", "MAC: 00:11:22:33:44:55", " "}},
      {0, -1, true, {"Status: DOWN ", " ", " ", " ", " "}},
  };
  // The steps share one page, so their order counts. No status follows itself (1, 2, 3, 2, 0),
  // because a repeated status would leave the status line as it was.
  for (const Step& s : steps) {
    services.dhcpClient = s.dhcpClient;
    page->OnInterfaceStatusChanged(s.status);
    // Sent after the status, so that it decides between DHCP and static for the link just
    // announced.
    if (s.dhcpEvent >= 0) page->OnDHCPChanged(s.dhcpEvent);
    EXPECT_EQ(Lines(), s.lines) << "status " << s.status;
  }
}

TEST_F(NetworkInfoMenuTest, ARefreshWithoutAStatusChangeKeepsTheStatusLine) {
  page->OnInterfaceStatusChanged(2);
  EXPECT_EQ(Lines().at(0), "Status: ETH DHCP UP");
  // The client has stopped, but status 2 is already the current one, so the line keeps saying DHCP
  // until an event marks the status as changed.
  services.dhcpClient = false;
  page->OnInterfaceStatusChanged(2);
  EXPECT_EQ(Lines().at(0), "Status: ETH DHCP UP");
  // The DHCP event marks the status changed.
  page->OnDHCPChanged(0);
  EXPECT_EQ(Lines().at(0), "Status: ETH STATIC UP");
  // A new address on the same link.
  in_addr address{};
  inet_pton(AF_INET, "192.168.1.77", &address);
  page->OnIpAddrChanged(address.s_addr);
  EXPECT_EQ(Lines().at(1), "IP Addr: 192.168.1.77");
}

TEST_F(NetworkInfoMenuTest, MissingDataShowsHashes) {
  twhcp.address.clear();
  twhcp.router.clear();
  // Three sources are emptied, and each shows hashes on its own line while the MAC, which is still
  // known, is printed as usual.
  interfaces.data["eth1"].netmask.clear();
  page->OnInterfaceStatusChanged(1);
  EXPECT_EQ(Lines(), std::vector<std::string>({"Status: PL TWHCP UP", "IP Addr: #.#.#.#", "IP Mask: #.#.#.#",
                                               "MAC: aa:bb:cc:dd:ee:0f", "OXP Router: #.#.#.#"}));
  interfaces.data["eth0"].address.clear();
  page->OnInterfaceStatusChanged(2);
  EXPECT_EQ(Lines().at(1), "IP Addr: 0.0.0.0");
  {
    // Refreshes this one entry by hand, with the lock held for the change to its label.
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    twhcpLine->Refresh();
  }
  EXPECT_EQ(twhcpLine->GetLabel(), "IP Addr: #.#.#.#");
}

TEST_F(NetworkInfoMenuTest, TheEventsReachTheSubscribedPage) {
  // The page must subscribe before the event is posted. The event's argument, 1, arrives as the
  // interface status and gives the same line as a direct call.
  page->Subscribe();
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiNetworkInterfaceStatusChanged, 1), false);
  ASSERT_TRUE(WaitFor([&] { return Lines().at(0) == "Status: PL TWHCP UP"; }));
}

}  // namespace

namespace {

// Enough for the pages to be constructed. The setters drop what they are given, so a test that
// needs to see a write can't use this class.
class NoAddresses : public INetworkAddressSettings {
 public:
  bool IsDHCPEnabled() override { return true; }
  std::string GetStaticIPAddress() override { return "0.0.0.0"; }
  std::string GetStaticNetmask() override { return "255.255.255.0"; }
  std::string GetStaticGateway() override { return "0.0.0.0"; }
  void SetStaticIPAddress(const std::string&) override {}
  void SetStaticNetmask(const std::string&) override {}
  void SetStaticGateway(const std::string&) override {}
  std::string GetIPAddress() override { return ""; }
  std::string GetNetmask() override { return ""; }
  std::string GetGateway() override { return ""; }
};

TEST(NetworkMenusRegistrationTest, EachInitMenusStepRegistersItsPagesOnce) {
  MenuFactory factory;
  MenuController controller;
  FakeServices services;
  NoAddresses addresses;
  FakeTwhcp twhcp;
  FakeInterfaces interfaces;
  NetworkingModeMenu* mode = RegisterNetworkingModeMenu(factory);
  RegisterNetworkSettingsMenus(factory, controller, addresses, services);
  NetworkInfoMenu* info = RegisterNetworkInfoMenu(factory, controller, twhcp, interfaces, &services);
  // A total of six together with the six types found below leaves no room for a missing or an
  // extra page. The steps before and after the settings step each return their page, which is
  // compared with the one the factory finds.
  EXPECT_EQ(factory.Size(), 6u);
  for (const std::type_info* type : {&typeid(NetworkConfigMenu), &typeid(NetworkingModeMenu), &typeid(DHCPMenu),
                                     &typeid(SSHMenu), &typeid(TFTPServerMenu), &typeid(NetworkInfoMenu)}) {
    EXPECT_NE(factory.Find(*type), nullptr) << type->name();
  }
  EXPECT_EQ(factory.Find<NetworkInfoMenu>(), info);
  EXPECT_EQ(factory.Find<NetworkingModeMenu>(), mode);
  controller.Stop();
}

// Implements both interfaces, so one object is passed twice to the registration of the name page.
// It knows no hosts, so no name clashes.
class NoNames : public IStationNameStore, public IKnownHosts {
 public:
  std::string GetStationName() override { return "TB-330_5a4500"; }
  void SetStationName(const std::string&) override {}
  bool HasHostNamed(const std::string&) override { return false; }
};

TEST(NetworkMenusRegistrationTest, TheBranchChoiceAloneOpensTheWayToTheNameEditor) {
  MenuController::ResetRefreshFlagsForTests();
  NoNames names;
  MenuFactory factory;  // outlives the nodes of its pages
  MenuController controller;
  RegisterNetworkingModeMenu(factory);
  RegisterStationNameMenu(factory, names, names);
  ASSERT_TRUE(controller.AddMenuTree(factory, 3, beltpack_top_ref()));
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    controller.GetManager_nolock().SetCurrentMenuTree(beltpack_top_ref().label);
    // Finds a child by its label and counts a hidden one as absent. A null node gives null again,
    // so the nested calls below can run to the end when a step is missing and the test fails on
    // the final check instead of crashing.
    auto child = [](ModelMenuEntry* node, const std::string& label) -> ModelMenuEntry* {
      if (node == nullptr) return nullptr;
      for (ModelMenuEntry* c : node->Children()) {
        if (c->GetLabel() == label && c->IsVisible()) return c;
      }
      return nullptr;
    };
    ModelMenuEntry* root = controller.GetManager_nolock().GetCurrentMenu();
    // Read from the inside out: root, Networking, Preferences, Hostname, Name Edit. A label that
    // is renamed or hidden anywhere on this path makes the result null.
    ModelMenuEntry* edit = child(child(child(child(root, "Networking"), "Preferences"), "Hostname"), "Name Edit");
    EXPECT_NE(edit, nullptr);
  }
  // Stopped after the block has released the menu lock and while the factory still exists.
  controller.Stop();
  MenuController::ResetRefreshFlagsForTests();
}

}  // namespace
