/*
 * Checks the powerline text helpers, the backup and restore text, the trace levels page and the
 * functional tests page, with fakes in place of the real tests and the station. The page asks its
 * host for a test, runs it on a thread of its own and posts the end back through the host, so the
 * tests check which thread each part needs. FakeHost either parks that posted work for the test
 * body to run or sends it through a private event manager. The menu refresh flags are static and
 * outlast a controller, so the tests that build one reset them before and after.
 */
#include "ui/pages/maintenancepages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixture.h"
#include "support/trace_capture.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"

namespace {

// A rate of -1 stands for no reading and gives N/A. The first voltage is printed with a forced
// sign and the second only with its own minus, so two zeros give +0.00v and 0.00v. Values are
// rounded to two decimals: 12.3456 becomes 12.35.
TEST(PowerlineLines, RatesVoltagesAndAddresses) {
  EXPECT_EQ(IntellonInfoMenu::RateText("Rx rate: ", -1), "Rx rate: N/A");
  EXPECT_EQ(IntellonInfoMenu::RateText("Tx rate: ", 87), "Tx rate: 87 Mbps");
  EXPECT_EQ(IntellonInfoMenu::VoltagesText(12.3456f, -11.5f), "Volts: +12.35v  -11.50v");
  EXPECT_EQ(IntellonInfoMenu::VoltagesText(0.0f, 0.0f), "Volts: +0.00v  0.00v");
  const uint8_t mac[6] = {0x00, 0xb0, 0x52, 0x0a, 0xff, 0x01};
  EXPECT_EQ(IntellonInfoMenu::MacText(mac), "00:b0:52:0a:ff:01");
}

// States 5, 8 and 42 give back the third argument, so a state without a text of its own leaves the
// shown text as it was. States 2, 3, 6 and 7 add the file name on a second line.
TEST(BackupRestoreScreen, TextByState) {
  struct Case {
    int state;
    const char* text;
  } const cases[] = {{0, "Backing up..."},
                     {1, "Reading..."},
                     {2, "Writing on USB...\nzel.ini"},
                     {3, "Restoring...\nzel.ini"},
                     {4, "Restore done without issues"},
                     {5, "before"},
                     {6, "Failed\nzel.ini"},
                     {7, "Restore Issues:\nzel.ini"},
                     {8, "before"},
                     {42, "before"}};
  for (const auto& c : cases) EXPECT_EQ(UsbBackupRestoreText(c.state, "zel.ini", "before"), c.text) << c.state;
}

// The hidden tree with the trace levels page over a station configuration.
class TraceLevelsTest : public testing::Test {
 protected:
  void SetUp() override {
    MenuController::ResetRefreshFlagsForTests();
    // The trace mask is one global for the whole process. It is saved here and put back in
    // TearDown, so a level chosen in one test does not leak into the next.
    m_savedMask = g_fcTraceMask.load();
    factory.Add(new TraceLevelsMenu(r.Config()));
  }
  void TearDown() override {
    g_fcTraceMask.store(m_savedMask);
    MenuController::ResetRefreshFlagsForTests();
  }
  // A failing ASSERT leaves only this helper, not the test that called it. Setting the current
  // tree makes GetCurrentMenu return the hidden root that Choose and Current start from.
  void Build() {
    ASSERT_TRUE(menus.AddMenuTree(factory, 3, beltpack_hidden_top_ref()));
    std::lock_guard<MenuLock> guard(menus.GetMenuLock());
    menus.GetManager_nolock().SetCurrentMenuTree("HIDDEN-MENU-TREE");
  }
  ModelMenuEntry* Child(ModelMenuEntry* node, const std::string& label) {
    for (ModelMenuEntry* child : node->Children()) {
      if (child->GetLabel() == label) return child;
    }
    ADD_FAILURE() << label;
    return nullptr;
  }
  // Selects Trace Levels / level / choice.
  void Choose(const std::string& level, const std::string& choice) {
    // The lock covers the lookup as well as the call, because the node pointers are only good
    // while nobody else changes the tree.
    std::lock_guard<MenuLock> guard(menus.GetMenuLock());
    ModelMenuEntry* root = menus.GetManager_nolock().GetCurrentMenu();
    ModelMenuEntry* list = Child(root, "Trace Levels");
    ModelMenuEntry* entry = Child(list, level);
    ModelMenuEntry* leaf = Child(entry, choice);
    MenuHandler::TCallbackParams params = leaf->MakeParams(MenuHandler::kApply, 1);
    EXPECT_TRUE(leaf->Call(params));
  }
  // The chosen entry is the child whose id equals the level's currentId; with no such child the
  // result is an empty string.
  std::string Current(const std::string& level) {
    std::lock_guard<MenuLock> guard(menus.GetMenuLock());
    ModelMenuEntry* entry = Child(Child(menus.GetManager_nolock().GetCurrentMenu(), "Trace Levels"), level);
    ModelMenuEntry* current = entry->FindChild(entry->currentId);
    return current ? current->GetLabel() : "";
  }

  // Declared first and so destroyed last: the page keeps working on this root's configuration
  // until the factory and the controller are gone.
  audio_test::AudioRoot r;
  MenuFactory factory;
  MenuController menus;
  uint32_t m_savedMask = 0;
};

// The mask starts as 1 + 2 + 8 = 11. Disabling Config takes away the 8 and leaves 3, then enabling
// Test adds 256 and gives 259. A page that wrote a whole new mask instead of one bit would fail
// here.
TEST_F(TraceLevelsTest, ClearingOneBitKeepsTheOthers) {
  r.Config().SetTraceLevel(1 | 2 | 8);
  Build();
  EXPECT_EQ(Current("Config"), "Enabled");
  EXPECT_EQ(Current("Init"), "Disabled");
  Choose("Config", "Disabled");
  EXPECT_EQ(r.Config().GetTraceLevel(), 3u);
  Choose("Test", "Enabled");
  EXPECT_EQ(r.Config().GetTraceLevel(), 3u | 256u);
}

// Another station's processors: the first report of a slot and port
// refreshes the page's menu once; a set flag or a repeat does nothing.
TEST(TraceLevelsRemoteProcessors, TheFirstReportOfASlotAndPortRefreshesOnce) {
  MenuController::ResetRefreshFlagsForTests();
  audio_test::AudioRoot r;
  MenuController menus;
  TraceLevelsMenu page(r.Config(), &menus);
  test_support::TraceCapture capture;
  // Of the four reports two refresh: slot 1 port 2 the first time and slot 0 port 1. The repeat of
  // 1/2 is dropped as already seen, and 3/1 because its flag is true.
  page.OnRemoteProcEvent(CRemoteProcEvent(1, 2, false));
  page.OnRemoteProcEvent(CRemoteProcEvent(1, 2, false));
  page.OnRemoteProcEvent(CRemoteProcEvent(3, 1, true));
  page.OnRemoteProcEvent(CRemoteProcEvent(0, 1, false));
  const std::vector<std::string> lines = capture.LinesWith("TraceLevelsMenu::OnRemoteProcEvent() Refreshing menu ID=");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ID=0 (slot=1, port=2)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("(slot=0, port=1)"), std::string::npos) << lines[1];
  MenuController::ResetRefreshFlagsForTests();
}

// A test of a given number of steps; its first step waits until the test
// lets it go on.
class FakeTest : public IFunctionalTest {
 public:
  // The log is held by reference and belongs to the host, so the host must outlive the test. The
  // first-step function is copied from the host when the test is made, so it has to be set before
  // RunDiagnostic.
  FakeTest(int steps, std::vector<std::string>& log, std::function<void()> firstStep)
      : m_steps(steps), m_log(log), m_firstStep(std::move(firstStep)) {}
  void OpenTestReport(const std::string& identity) override { m_log.push_back("report " + identity); }
  void Setup() override { m_log.push_back("setup"); }
  void Diagnose() override {
    // m_done is still 0 only in the first call, so the hook runs once and before that step counts
    // as done.
    if (m_done == 0 && m_firstStep) m_firstStep();
    ++m_done;
  }
  bool IsDone() const override { return m_done >= m_steps; }
  void TearDown() override { tornDown = true; }
  void Abort() override { aborted = true; }
  // Copies the tear-down flag instead of setting true, so finished stays false if Finish comes
  // before TearDown.
  void Finish() override { finished = tornDown.load(); }

  std::atomic<bool> tornDown{false};
  std::atomic<bool> aborted{false};
  std::atomic<bool> finished{false};  // after the tear-down

 private:
  int m_steps;
  int m_done = 0;
  std::vector<std::string>& m_log;
  std::function<void()> m_firstStep;
};

// The station around the tests: a private event manager whose UI
// dispatcher runs the posted work and counts conference events.
class FakeHost : public IFunctionalTestHost {
 public:
  // Only diagnostics 1 and 3 have a test; any other number gives null, which the page must treat
  // as unknown. The raw pointer is taken before ownership moves to the page, so it is good only as
  // long as the page keeps the test.
  std::unique_ptr<IFunctionalTest> CreateTest(int diagnostic) override {
    log.push_back("create " + std::to_string(diagnostic));
    if (diagnostic != 1 && diagnostic != 3) return nullptr;
    auto test = std::make_unique<FakeTest>(steps, log, firstStep);
    created = test.get();
    return test;
  }
  void StopIdleServices() override { log.push_back("stop idle"); }
  void RestartIdleServices() override {
    log.push_back("restart idle");
    if (onRestart) onRestart();
  }
  // Without a manager the work waits in posted until the test body runs it, which lets a test look
  // at the state before the end is handled. With a manager it becomes an event that the dispatcher
  // executes.
  void PostToUIThread(std::function<void()> work) override {
    if (manager) {
      manager->Post(NewExecutableOnUIMethod(std::move(work)), false);
    } else {
      posted.push_back(std::move(work));
    }
  }
  // Adds up the time instead of sleeping, so minutes of pauses pass at once and the total can
  // still be checked.
  void Pause(int milliseconds) override { pausedMs += milliseconds; }

  int steps = 3;
  std::function<void()> firstStep;
  std::function<void()> onRestart;  // on the UI thread, after the end
  std::vector<std::string> log;
  std::deque<std::function<void()>> posted;
  std::atomic<int64_t> pausedMs{0};
  fcEventManager* manager = nullptr;
  FakeTest* created = nullptr;  // the last test made (owned by the page)
};

TEST(FunctionalTests, StartRunsOnceAndTheEndComesBackToTheUIThread) {
  MenuController::ResetRefreshFlagsForTests();
  FakeHost host;
  FunctionalTestsMenu page(host, "SIM00001");
  EXPECT_TRUE(page.RunDiagnostic(1));
  EXPECT_TRUE(page.IsRunning());
  EXPECT_FALSE(page.RunDiagnostic(3));  // one test at a time
  // The log is a plain vector that the test thread writes to, so it may be read only after the
  // join.
  page.Join();
  EXPECT_EQ(host.log, (std::vector<std::string>{"create 1", "stop idle", "report SIM00001", "setup"}));
  // Three steps with 500 ms each and a last pause of 2000 ms make 3500 ms.
  EXPECT_EQ(host.pausedMs, 3 * 500 + 2000);
  EXPECT_TRUE(host.created->finished) << "the report's end runs on the test thread";
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_TRUE(page.IsRunning());  // until the UI thread ran the end
  // Runs the end by hand as the UI thread would. Only this clears the running state and restarts
  // the idle services, which is why the log above stops at setup.
  host.posted.front()();
  EXPECT_FALSE(page.IsRunning());
  EXPECT_EQ(host.log.back(), "restart idle");
  MenuController::ResetRefreshFlagsForTests();
}

// A station that stops while its test waits for the operator: the page
// aborts the wait instead of waiting for ever.
TEST(FunctionalTests, ThePageAbortsAWaitingTestWhenItGoes) {
  MenuController::ResetRefreshFlagsForTests();
  FakeHost host;
  std::atomic<bool> waiting{false};
  std::atomic<bool> sawAbort{false};
  {
    // The inner scope destroys the page while the first step is still spinning. The destructor has
    // to abort the test and wait for its thread, or sawAbort would not be set by the time it is
    // checked.
    FunctionalTestsMenu page(host, "SIM00001");
    host.firstStep = [&] {
      waiting = true;
      while (!host.created->aborted) std::this_thread::yield();
      sawAbort = true;
    };
    ASSERT_TRUE(page.RunDiagnostic(1));
    while (!waiting) std::this_thread::yield();
  }
  EXPECT_TRUE(sawAbort);
  MenuController::ResetRefreshFlagsForTests();
}

TEST(FunctionalTests, AnUnknownDiagnosticRestartsTheTimeOut) {
  MenuController::ResetRefreshFlagsForTests();
  FakeHost host;
  FunctionalTestsMenu page(host, "SIM00001");
  EXPECT_FALSE(page.RunDiagnostic(2));
  EXPECT_FALSE(page.IsRunning());
  // The idle services are restarted although they were never stopped, and this happens within the
  // call itself, with no thread to join.
  EXPECT_EQ(host.log, (std::vector<std::string>{"create 2", "restart idle"}));
  MenuController::ResetRefreshFlagsForTests();
}

// Started from the UI dispatcher, a three-minute test (in pauses) leaves the
// dispatcher free: conference events posted meanwhile all arrive, and the
// test's first step waits for them.
struct ConferenceCounter {
  void OnEvent(const fcEvent&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    cv.notify_all();
  }
  // Returns whether the count was reached, giving up after 20 seconds so that a blocked dispatcher
  // fails the test instead of hanging it. A zero or negative n returns true at once.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
};

// The cast holds because this handler is registered for uiExecutableEvent alone, the event that
// carries work to execute.
void RunExecutable(void*, const fcEvent& event) { static_cast<const fcExecutableUIEvent&>(event).Execute(); }

TEST(FunctionalTests, ConferenceEventsDuringALongTestAllArrive) {
  MenuController::ResetRefreshFlagsForTests();
  const int kEvents = 3000;
  auto counter = std::make_shared<ConferenceCounter>();
  FakeHost host;
  host.steps = 360;  // 360 steps of 500 ms: three minutes
  bool allArrived = false;
  host.firstStep = [&] { allArrived = counter->WaitFor(kEvents); };
  std::atomic<bool> ended{false};
  std::promise<void> restarted;
  host.onRestart = [&] { restarted.set_value(); };
  // A private manager: the process-wide one stays usable after it.
  const bool singletonGone = Singleton<fcEventManager>::is_destructed;
  {
    fcEventManager manager;
    host.manager = &manager;
    // Made after the manager and so destroyed before it, which keeps the manager alive while the
    // page can still post.
    FunctionalTestsMenu page(host, "SIM00001");
    ASSERT_TRUE(manager.RegisterEvent(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT, "conf", fcEvent::CLASS_UI,
                                      &fcMemberInvoker<ConferenceCounter, &ConferenceCounter::OnEvent>, counter));
    auto runner = std::make_shared<int>(0);
    ASSERT_TRUE(manager.RegisterEvent(fcEventUI::uiExecutableEvent, "exec", fcEvent::CLASS_UI, &RunExecutable, runner));
    // Posted rather than called, so the test is started on the dispatcher's thread. If
    // RunDiagnostic blocked there, the first step would wait in vain for events that nobody
    // delivers.
    host.PostToUIThread([&] { page.RunDiagnostic(1); });
    for (int i = 0; i < kEvents; ++i) {
      manager.Post(new fcEventUI(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT, i), false);
      // At i = 99 the target is -101 and nothing waits; at i = 299 it waits for 99 events. About
      // 300 events at most are then outstanding while the dispatcher keeps up.
      if (i % 100 == 99) counter->WaitFor(i - 200);  // the dispatcher keeps up; the queue stays short
    }
    ASSERT_TRUE(counter->WaitFor(kEvents));
    // The promise is set in RestartIdleServices on the UI thread, so once it is ready the end has
    // come back through the dispatcher.
    EXPECT_EQ(restarted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ended = !page.IsRunning();
    host.manager = nullptr;
  }
  // Put back only after the inner scope has destroyed the private manager, so that whatever its
  // end does to the static flag is undone.
  Singleton<fcEventManager>::is_destructed = singletonGone;
  EXPECT_TRUE(allArrived);
  EXPECT_EQ(counter->count, kEvents);
  EXPECT_EQ(host.pausedMs, 360 * 500 + 2000);
  EXPECT_TRUE(ended);
  MenuController::ResetRefreshFlagsForTests();
}

}  // namespace
