/*
 * Takes the roles menu page through its cycle: the cursor arrives on "Roles", the page posts work
 * to the UI queue, that work sends a request, and the answer comes back through the queue and
 * replaces the node's children. The fixture swaps the sending for a function that keeps the sink,
 * so a test decides when and what the host answers; the last test uses a real HTTP client and a
 * loopback host instead. The queue runs only when a test calls Run, which plays the part of the UI
 * thread, and after the menu lock is released.
 */
#include "ui/pages/rolespage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/role_fixture.h"
#include "core/roles/oxrhttpclient.h"
#include "menu_fixture.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "test_clock.h"
#include "twfc/fcevent.h"
#include "twfc/fctimer.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pagesupport.h"

namespace {

using namespace menu_test;

class FakeRoleServices : public IRolesPageServices {
 public:
  std::string GetStationName() override { return "TB-330_5a4500"; }
  std::string GetRoleType() override { return "TB-220"; }
  std::string GetMasterIpAddr() override { return "127.0.0.1"; }
  std::string GetHostCredential() override { return "c2OkdgE9NXRsAVS="; }
  std::string GetRoleURL() override { return roleUrl; }
  bool SetRoleURL(const std::string& url) override {
    // Logged even if the URL stays the same; the result tells the page whether it changed.
    // Choosing "Local Config" twice therefore logs "role local" both times but "load local" only
    // the first time.
    calls.push_back("role " + url);
    const bool changed = url != roleUrl;
    roleUrl = url;
    return changed;
  }
  std::string GetDefaultRoleURL() override { return defaultRoleUrl; }
  void SetDefaultRoleURL(const std::string& url) override {
    calls.push_back("default " + url);
    defaultRoleUrl = url;
  }
  // True for "local" and also for a role equal to the stored default. With /api/1/roles/2 as the
  // default, a station on role 2 counts as local and one on role 7 does not.
  bool IsUsingLocalConfig() override { return roleUrl == defaultRoleUrl || roleUrl == "local"; }
  void GetAndLoadRole(const std::string& uri) override { calls.push_back("load " + uri); }
  void GetAndLoadRoleImpl(const std::string& uri) override { calls.push_back("load now " + uri); }

  std::string roleUrl = "local";
  std::string defaultRoleUrl = "local";
  std::vector<std::string> calls;
};

// The UI thread's queue, filled from any thread.
class UIQueue {
 public:
  RolesMenu::Poster Poster() {
    // The returned function points to this queue, so the queue has to outlive everyone who may
    // still post.
    return [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_work.push_back(std::move(work));
    };
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_work.size();
  }
  void Run() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The work is taken out under the lock but run without it. Otherwise an item that posts
      // again would block on the same mutex. What is posted during the run waits for the next Run.
      work.swap(m_work);
    }
    for (auto& w : work) w();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_work;
};

class MenuExitCounter {
 public:
  MenuExitCounter() : m_subscription(fcEventUI::uiMenuExit, [this](const fcEventUI&) { count.fetch_add(1); }) {}
  std::atomic<int> count{0};

 private:
  // Declared after count, so the counter exists before the first event can arrive and is still
  // there while the subscription ends.
  PageEventSubscription m_subscription;
};

RoleListAnswer Answer(const std::string& body) { return ParseRoleListAnswer(body.data(), body.size()); }

class RolesMenuTest : public MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    page = new RolesMenu(
        controller, services, nullptr,
        [this](const std::string& host, const std::string&, const std::string& type, RoleListRequest::Sink sink) {
          // Replaces the real sending: host and role type are noted, the second argument is
          // ignored and the sink is kept. Nothing is answered until Reply calls the sink, which is
          // why the page needs no HTTP client here.
          requests.push_back(host + " " + type);
          sinks.push_back(std::move(sink));
          // Counted last and atomically, because the load event makes the page send from another
          // thread, and a test can wait on this number without touching the vectors.
          sent.fetch_add(1);
        },
        ui.Poster());
    factory.Add(page);
    TMenuEntries root("MENU-TREE",
                      {TMenuEntries("Roles", &menucb::RolesMenu::RolesCb).SetDefaultSelected().SetDynamic()});
    roles = Tree(controller, root)->Children().at(0);
    // Runs what the page posted while the tree was built, so each test starts with an empty queue.
    ui.Run();
  }
  void TearDown() override {
    controller.Stop();
    MenuFixture::TearDown();
  }
  // The host answers the last request; the outcome reaches the UI thread.
  void Reply(bool ok, const std::string& body, int status = 200) {
    ASSERT_FALSE(sinks.empty());
    RoleListRequest::Outcome outcome;
    outcome.status = status;
    // With ok false the body is not looked at, as for a request that failed. To test a body that
    // cannot be read, pass ok true and let the parser reject it.
    outcome.answer = ok ? Answer(body) : RoleListAnswer();
    if (!ok) outcome.answer.error = "request failed";
    sinks.back()(outcome);
    ui.Run();
  }
  // The cursor arrives on or leaves "Roles"; the UI thread then runs what
  // the page posted.
  void Cursor(int argument) {
    const size_t before = requests.size();
    {
      // The inner block gives the lock back before the queue runs, so the posted work starts
      // without it. The request count is compared between the two steps.
      std::lock_guard<MenuLock> guard(controller.GetMenuLock());
      MenuHandler::TCallbackParams params = roles->MakeParams(MenuHandler::kCursor, argument);
      EXPECT_FALSE(roles->Call(params));
    }
    EXPECT_EQ(requests.size(), before);  // nothing is sent under the menu lock
    ui.Run();
  }
  // Applies the first child with this label under the menu lock. The result is the callback's
  // answer; shown receives the text the callback left behind, such as "Applying...".
  bool Choose(const std::string& label, std::string* shown) {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    for (ModelMenuEntry* node : roles->Children()) {
      if (node->GetLabel() != label) continue;
      MenuHandler::TCallbackParams params = node->MakeParams(MenuHandler::kApply, 1);
      const bool answer = node->Call(params);
      *shown = params.text;
      return answer;
    }
    // A missing label fails the test here, so that the false returned below is not taken for an
    // entry that refused to be applied.
    ADD_FAILURE() << "no node " << label;
    return false;
  }
  std::string Current() {
    for (ModelMenuEntry* node : roles->Children()) {
      // The current role is marked by node id, not by label. If no child has that id, the result
      // is an empty text.
      if (node->GetId() == roles->currentId) return node->GetLabel();
    }
    return "";
  }
  // Fake time passes and the scheduler fires what is due.
  void Elapse(int ms) {
    TestClock().AdvanceMs(ms);
    FCTimerList::Instance().ProcessDue();
  }

  MenuController controller;
  FakeRoleServices services;
  UIQueue ui;
  std::vector<std::string> requests;
  std::vector<RoleListRequest::Sink> sinks;
  std::atomic<int> sent{0};
  RolesMenu* page = nullptr;
  ModelMenuEntry* roles = nullptr;
};

// The labels arrive as Stage, Default, Director, so a list shown in order of arrival would fail
// the sorting checks.
const char* const kThreeRoles = R"([{"res":"/api/1/roles/7","label":"Stage","isDefault":false},
    {"res":"/api/1/roles/3","label":"Default","isDefault":true},
    {"res":"/api/1/roles/5","label":"Director","isDefault":false}])";

TEST_F(RolesMenuTest, ALocalStationTakesTheDefaultRoleAndListsTheOthersSorted) {
  EXPECT_EQ(Labels(*roles), std::vector<std::string>({"Searching..."}));
  Cursor(1);
  ASSERT_EQ(requests, std::vector<std::string>({"127.0.0.1 TB-220"}));
  Reply(true, kThreeRoles);
  // The station is on "local", so the host's default role 3 is stored as the default, put in force
  // and loaded at once, in this order.
  EXPECT_EQ(services.calls,
            std::vector<std::string>({"default /api/1/roles/3", "role /api/1/roles/3", "load now /api/1/roles/3"}));
  EXPECT_EQ(Labels(*roles), std::vector<std::string>({"TB-330_5a4500", "Local Config", "Director", "Stage"}));
  EXPECT_EQ(Current(), "Local Config");  // the default role has no entry of its own
  EXPECT_EQ(roles->fontSize, 10);
  EXPECT_EQ(roles->Children().at(0)->GetCallback(), nullptr);  // the station's own entry cannot be applied
  ModelMenuEntry* stage = roles->Children().at(3);
  // The value an entry carries is its own id, the same number that is compared with currentId.
  EXPECT_EQ(stage->value, static_cast<int>(stage->GetId()));
  EXPECT_FALSE(page->IsRetryPending());
}

TEST_F(RolesMenuTest, TheRoleInForceIsMarkedAndAStationOnAHostRoleKeepsIt) {
  services.roleUrl = "/api/1/roles/7";
  services.defaultRoleUrl = "/api/1/roles/2";
  Cursor(1);
  Reply(true, kThreeRoles);
  // Role 7 is neither "local" nor the stored default 2, so the host's default 3 is left unused and
  // no service is called.
  EXPECT_TRUE(services.calls.empty());
  EXPECT_EQ(Current(), "Stage");
  // A station on its stored default follows the host's new default.
  services.roleUrl = services.defaultRoleUrl;
  Cursor(1);
  Reply(true, kThreeRoles);
  // Role 2 was both in force and the stored default, so both move to 3. Unlike in the "local"
  // case, the role is set before the default and no load is called.
  EXPECT_EQ(services.calls, std::vector<std::string>({"role /api/1/roles/3", "default /api/1/roles/3"}));
}

TEST_F(RolesMenuTest, AFailureShowsListUnavailableAndIsTriedOnceMoreAfterOneSecond) {
  struct Case {
    const char* what;
    bool ok;
    std::string body;
    int status;
  } cases[] = {{"status 404", false, "", 404},
               {"no JSON", true, "<html>no</html>", 200},
               {"not an array", true, R"({"roles":[]})", 200}};
  for (const Case& c : cases) {
    // All cases share one page, so each starts from the state the last one left. Only the requests
    // are emptied; Reply uses the newest sink anyway.
    requests.clear();
    Cursor(1);
    test_support::TraceCapture capture;
    Reply(c.ok, c.body, c.status);
    const std::string log = capture.Take();
    EXPECT_NE(log.find("RolesMenu::OnGetRolesListFailure() - failed to get roles list"), std::string::npos) << log;
    EXPECT_EQ(Labels(*roles), std::vector<std::string>({"TB-330_5a4500", "Local Config", "LIST UNAVAILABLE"}))
        << c.what;
    EXPECT_TRUE(page->IsRetryPending()) << c.what;
    // One millisecond before the retry is due: running the queue must not send anything, so the
    // count stays at 1.
    Elapse(999);
    ui.Run();
    EXPECT_EQ(requests.size(), 1u) << c.what;
    Elapse(1);
    // The timer's firing reaches the queue from another thread. Running the queue without waiting
    // could find it still empty.
    ASSERT_TRUE(WaitFor([&] { return ui.Size() == 1; })) << c.what;
    ui.Run();
    EXPECT_EQ(requests.size(), 2u) << c.what;
    // The second failure in a row ends the retries.
    Reply(c.ok, c.body, c.status);
    // Only this chain is over: the next case begins with a new cursor arrival, and its first
    // failure is again followed by a retry.
    EXPECT_FALSE(page->IsRetryPending()) << c.what;
    EXPECT_FALSE(page->IsRetryTimerRunning()) << c.what;
    Elapse(5000);
    ui.Run();
    EXPECT_EQ(requests.size(), 2u) << c.what;
  }
}

TEST_F(RolesMenuTest, AnAnswerBeforeTheRetryCancelsIt) {
  Cursor(1);
  Reply(false, "", 500);
  ASSERT_TRUE(page->IsRetryTimerRunning());
  // A second request goes out while the retry is still waiting. Its good answer stops the timer,
  // so the count stays at 2 after the full second instead of reaching 3.
  Cursor(1);
  Reply(true, kThreeRoles);
  EXPECT_FALSE(page->IsRetryTimerRunning());
  Elapse(1000);
  ui.Run();
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(RolesMenuTest, LeavingShowsSearchingAndTheLoadEventAsksAgain) {
  Cursor(1);
  Reply(true, kThreeRoles);
  Cursor(0);
  EXPECT_EQ(Labels(*roles), std::vector<std::string>({"Searching..."}));
  page->SubscribeLoadEvent();
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiLoadRolesList), false);
  // The queue is not run here: the event's handler sends by itself on the dispatcher's thread. The
  // first request came from the cursor's arrival, the second from the event.
  ASSERT_TRUE(WaitFor([&] { return sent.load() == 2; }));
}

TEST_F(RolesMenuTest, ChoosingARoleAppliesItAndClosesTheMenuAPlaceholderDoesNothing) {
  MenuExitCounter exits;
  services.roleUrl = "/api/1/roles/7";
  services.defaultRoleUrl = "/api/1/roles/2";
  Cursor(1);
  Reply(true, kThreeRoles);
  std::string shown;
  EXPECT_TRUE(Choose("Local Config", &shown));
  EXPECT_EQ(shown, "Applying...");
  EXPECT_EQ(services.calls, std::vector<std::string>({"role local", "load local"}));
  // The menu exit travels as an event on another thread, so the count has to be waited for.
  EXPECT_TRUE(WaitFor([&] { return exits.count.load() == 1; }));
  // The same role again changes nothing but still closes the menu.
  services.calls.clear();
  EXPECT_TRUE(Choose("Local Config", &shown));
  EXPECT_EQ(services.calls, std::vector<std::string>({"role local"}));
  EXPECT_TRUE(WaitFor([&] { return exits.count.load() == 2; }));

  Cursor(1);
  Reply(false, "", 404);
  services.calls.clear();
  EXPECT_FALSE(Choose("LIST UNAVAILABLE", &shown));  // no callback that applies
  test_support::TraceCapture capture;
  {
    // A role node whose label is no longer in the list.
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    // "Local Config" stands second, after the station's name, even when the list is unavailable.
    ModelMenuEntry* local = roles->Children().at(1);
    MenuHandler::TCallbackParams params = local->MakeParams(MenuHandler::kApply, 1);
    // The callback looks the role up by this text. No role is called "Gone", so the call is still
    // answered with true, but the text stays and no service is called.
    params.text = "Gone";
    EXPECT_TRUE(local->Call(params));
    EXPECT_EQ(params.text, "Gone");
  }
  EXPECT_NE(capture.Take().find("discard this placeholder Gone"), std::string::npos);
  EXPECT_TRUE(services.calls.empty());
}

// The whole road against a loopback host: the request the host receives,
// the answer read on the HTTP client's thread and handed to the UI thread.
class ClientSource : public IAppHttpClientSource {
 public:
  explicit ClientSource(http::Client* c) : client(c) {}
  http::Client* GetHttpClient() override { return client; }
  http::Client* client;
};

TEST(RolesMenuHostTest, AsksTheMainStationAndShowsItsAnswer) {
  // These flags outlive a controller, so they are reset before and after the test to keep tests
  // independent of each other.
  MenuController::ResetRefreshFlagsForTests();
  roletest::HostPeer peer;
  ClientSource source(peer.client());
  COxrHttpClient client(source);
  FakeRoleServices services;
  UIQueue ui;
  MenuFactory factory;
  MenuController controller;
  // The other way round from the fixture: a real client and no replacement for the sending, so the
  // page makes the HTTP request itself.
  auto* page = new RolesMenu(controller, services, &client, nullptr, ui.Poster());
  factory.Add(page);
  TMenuEntries root("MENU-TREE", {TMenuEntries("Roles", &menucb::RolesMenu::RolesCb).SetDynamic()});
  ASSERT_TRUE(controller.AddMenuTree(factory, 3, root));
  ModelMenuEntry* roles;
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    controller.GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
    roles = controller.GetManager_nolock().GetCurrentMenu()->Children().at(0);
  }
  // Empties the queue, so that a size of 1 further down can only be the answer.
  ui.Run();

  test_support::TraceCapture capture;
  // The answer is prepared before the request goes out. Its body starts with a byte-order mark,
  // which must not end up in the list or spoil the parsing.
  peer.Answer("200 OK", "\xEF\xBB\xBF[{\"res\":\"/api/1/roles/9\",\"label\":\"Stage\",\"isDefault\":false}]");
  page->LoadRolesList();
  roletest::HostPeer::Received received;
  ASSERT_TRUE(peer.Next(&received));
  EXPECT_EQ(received.line, "GET /api/1/roles?filter=type:TB-220&include=res,label,isDefault");
  EXPECT_EQ(received.authorization, "Basic c2OkdgE9NXRsAVS=");
  ASSERT_TRUE(WaitFor([&] { return ui.Size() == 1; }));
  ui.Run();
  EXPECT_EQ(Labels(*roles), std::vector<std::string>({"TB-330_5a4500", "Local Config", "Stage"}));

  // The body is a valid empty list, so it is the status alone that makes this a failure.
  peer.Answer("404 Not Found", "[]");
  page->LoadRolesList();
  ASSERT_TRUE(peer.Next(&received));
  ASSERT_TRUE(WaitFor([&] { return ui.Size() == 1; }));
  ui.Run();
  EXPECT_EQ(Labels(*roles), std::vector<std::string>({"TB-330_5a4500", "Local Config", "LIST UNAVAILABLE"}));
  const std::string log = capture.Take();
  EXPECT_NE(log.find("response status=404"), std::string::npos) << log;
  // The credential has to reach the host in the header but must not show up in the trace; this one
  // capture covers both requests.
  EXPECT_EQ(log.find("c2OkdgE9NXRsAVS="), std::string::npos) << log;
  controller.Stop();
  MenuController::ResetRefreshFlagsForTests();
}

}  // namespace
