/*
 * Tests how a stuck scheduler is noticed and how that drives the watchdog. A helper runs an action
 * that does not return until released, on its own thread, while the test makes the monitor look
 * one step at a time. Each look gives a pair of verdicts, deadlocked and missed checkpoint, and
 * the watchdog tests follow these through to the simulated device and the warning events. The
 * progress counter and the monitor timing belong to the whole process, so tests first run an
 * action to move the counter and restore the timing when done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/watchdog.h"
#include "support/local_singleton.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/cwatchdog.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcscheduler.h"
#include "twfc/zelwarningevent.h"

namespace {

// An action that stays inside its run until released.
class Blocker : public FCAction {
 public:
  Blocker() : FCAction("blocker", kHighPriority, 0, false) {}
  bool Run() override {
    // Yields while waiting, so the thread stays inside Run without shutting out the testing
    // thread. Both flags are atomic because two threads use them.
    inside = true;
    while (!release.load()) std::this_thread::yield();
    inside = false;
    return false;
  }
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
};

class Quick : public FCAction {
 public:
  Quick() : FCAction("quick", kHighPriority, 0, false) {}
  bool Run() override { return false; }
};

// A scheduler of the test's own, run on a thread of its own, with the
// blocker stuck in its run while the test looks.
class StuckScheduler {
 public:
  StuckScheduler() {
    m_scheduler->RegisterAction(&m_blocker);
    m_blocker.SetSuspended(false);
    m_thread = std::thread([this] { m_scheduler->RunCycle(); });
    // The constructor returns only once the blocker is inside its run, or the wait has failed, so
    // looks that follow do not race with the start of the thread.
    EXPECT_TRUE(WaitFor([this] { return m_blocker.inside.load(); }));
  }
  // The thread must be joined before the members go: destroying a joinable std::thread ends the
  // program.
  ~StuckScheduler() { Release(); }
  void Release() {
    m_blocker.release = true;
    // After a join the thread is no longer joinable, so a test may call Release itself and the
    // destructor may call it again.
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  // Declared before the scheduler, so it is destroyed after the scheduler that has it registered.
  Blocker m_blocker;
  LocalSingleton<FCScheduler> m_scheduler{false};
  std::thread m_thread;
};

// Makes sure the progress counter is not 0 (a scheduler that ran nothing is
// never stuck).
void RunSomething() {
  LocalSingleton<FCScheduler> scheduler(false);
  Quick quick;
  scheduler->RegisterAction(&quick);
  quick.SetSuspended(false);
  scheduler->RunCycle();
  scheduler->RunCycle();
}

// Pauses the monitor thread (if a test started it) while a test drives looks
// itself, so that no look of the thread comes in between.
struct PausedMonitorThread {
  // A period of 0 pauses the thread. The destructor sets the fixed values 4000 and 9, not whatever
  // was in force before.
  PausedMonitorThread() { FCScheduler::SetMonitorTiming(0, 9); }
  ~PausedMonitorThread() { FCScheduler::SetMonitorTiming(4000, 9); }
};

struct Verdicts {
  std::mutex mutex;
  std::vector<std::pair<bool, bool>> seen;
  void Install() {
    // The callback holds a pointer to this object, so the destructor has to remove it. The lock is
    // needed because the monitor thread may call it while the test reads.
    FCScheduler::SetMonitorCallback([this](bool deadlocked, bool missed) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(deadlocked, missed);
    });
  }
  ~Verdicts() { FCScheduler::SetMonitorCallback(nullptr); }
  // Returns a copy made under the lock, so the caller can walk it while new verdicts come in.
  std::vector<std::pair<bool, bool>> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

void Look(FCSchedulerMonitor& monitor, int times = 1) {
  for (int i = 0; i < times; ++i) {
    monitor.BeginLook();
    monitor.EndLook();
  }
}

TEST(SchedulerMonitorTest, StuckLooksReportMissedCheckpointsAndTheNinthADeadlock) {
  PausedMonitorThread paused;
  RunSomething();
  Verdicts verdicts;
  verdicts.Install();
  FCSchedulerMonitor monitor;
  Look(monitor);  // idle: healthy
  TraceCapture trace;
  {
    StuckScheduler stuck;
    EXPECT_EQ(FCScheduler::GetRunningActionName(), "blocker");
    Look(monitor, 10);
    stuck.Release();
  }
  Look(monitor);  // progress again: healthy
  std::vector<std::pair<bool, bool>> expected{{false, false}};
  // Stuck looks 1 to 8 report a missed checkpoint only; 9 and 10 report a deadlock as well. With
  // the healthy look before and after, that makes 12 verdicts.
  for (int i = 1; i <= 10; ++i) expected.emplace_back(i >= 9, true);
  expected.emplace_back(false, false);
  EXPECT_EQ(verdicts.Seen(), expected);
  EXPECT_EQ(trace.Count("!!!! Probable FCScheduler lockup!!!!, watchdog may reboot 'blocker'-"), 10);
}

TEST(SchedulerMonitorTest, ASchedulerThatRanNothingIsNeverStuck) {
  // The counter is shared by the process, so this case can be tested only where no earlier test
  // has run an action.
  if (FCScheduler::GetProgressCounter() != 0) GTEST_SKIP() << "another test ran actions in this process";
  PausedMonitorThread paused;
  Verdicts verdicts;
  verdicts.Install();
  FCSchedulerMonitor monitor;
  // The blocker has started but not finished, and the counter was 0 before, so even ten looks must
  // stay healthy.
  StuckScheduler stuck;
  Look(monitor, 10);
  stuck.Release();
  EXPECT_EQ(verdicts.Seen(), (std::vector<std::pair<bool, bool>>(10, {false, false})));
}

// The monitor thread itself, with a short look period: a blocked action is
// reported as a deadlock after the threshold, in real time.
TEST(SchedulerMonitorTest, TheMonitorThreadLooksOnItsOwn) {
  // Moves the counter off 0 first; otherwise the blocked action would not count as stuck.
  RunSomething();
  // Short period and a threshold of 3 looks, so the wait below ends quickly. The usual timing is
  // set again at the end.
  FCScheduler::SetMonitorTiming(20, 3);
  Verdicts verdicts;
  verdicts.Install();
  FCScheduler::Instance();  // starts the monitor thread (if no test did)
  {
    StuckScheduler stuck;
    EXPECT_TRUE(WaitFor([&] {
      for (const auto& v : verdicts.Seen()) {
        if (v.first) return true;
      }
      return false;
    }));
  }
  FCScheduler::SetMonitorTiming(4000, 9);
}

// The watchdog fed by looks of the monitor, driven look by look.
class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FCScheduler::SetMonitorTiming(0, 9);
    platform::ResetSimWatchdogForTests();
    m_warnings = std::make_shared<WarningCounter>();
    fcEventManager::SubscribeUIEvent(fcEventUI::uiWarning, &fcMemberInvoker<WarningCounter, &WarningCounter::Handle>,
                                     m_warnings);
    // The dispatch count covers the whole process, so tests compare against its value at the
    // start.
    m_dispatchedAtStart = fcEventManager::Instance().GetDispatchedCount(fcEvent::CLASS_UI);
    RunSomething();
  }
  void TearDown() override {
    // The callback goes first, so that later looks no longer reach objects of the finished test.
    FCScheduler::SetMonitorCallback(nullptr);
    fcEventManager::UnsubscribeUIEvent(fcEventUI::uiWarning, &fcMemberInvoker<WarningCounter, &WarningCounter::Handle>,
                                       m_warnings.get());
    // Stops a simulated reset that is counting down.
    platform::ResetSimWatchdogForTests();
    FCScheduler::SetMonitorTiming(4000, 9);
  }
  // Waits until the warning events of n looks have been handled.
  bool WarningsHandled(uint64_t n) {
    // Compares for equality: too many events fail the wait just as too few do.
    return WaitFor(
        [&] { return fcEventManager::Instance().GetDispatchedCount(fcEvent::CLASS_UI) == m_dispatchedAtStart + n; });
  }

  struct WarningCounter {
    std::atomic<int> raised{0}, clear{0};
    void Handle(const fcEvent& event) {
      // The cast is to a reference, so an event of another type throws instead of being counted.
      const auto& warning = dynamic_cast<const ZELWarningEvent&>(event);
      EXPECT_EQ(warning.GetWarningCode(), 2048u);
      // Both counters have the same type, so the conditional names the counter itself and the
      // increment reaches it.
      ++(warning.GetFlag() ? raised : clear);
    }
  };
  std::shared_ptr<WarningCounter> m_warnings;
  uint64_t m_dispatchedAtStart = 0;
};

TEST_F(WatchdogTest, HealthyLooksFeedItAndTheNinthStuckLookClosesItWithoutMagic) {
  TraceCapture trace;
  CWatchdog watchdog(true);
  ASSERT_TRUE(watchdog.Initialise());
  platform::SimWatchdogRecord r = platform::GetSimWatchdogRecord();
  EXPECT_EQ(r.opens, 1);
  EXPECT_EQ(r.timeoutSeconds, 20);
  EXPECT_TRUE(r.enabled);

  FCSchedulerMonitor monitor;
  Look(monitor, 3);
  EXPECT_GE(platform::GetSimWatchdogRecord().keepAlives, 3);
  int fed;
  {
    StuckScheduler stuck;
    Look(monitor, 8);  // missed checkpoints, still fed
    fed = platform::GetSimWatchdogRecord().keepAlives;
    // 3 healthy looks and 8 with a missed checkpoint make 11 feeds. A lower bound is used here,
    // while the later check against fed is exact.
    EXPECT_GE(fed, 11);
    EXPECT_TRUE(watchdog.IsOpen());
    Look(monitor);  // the ninth: deadlock
    // A look after the close must not close the device a second time, hence the single close
    // counted below.
    Look(monitor);
    stuck.Release();
  }
  Look(monitor);  // healthy again, but nothing feeds a closed device
  r = platform::GetSimWatchdogRecord();
  EXPECT_EQ(r.keepAlives, fed);
  EXPECT_EQ(r.closesWithoutMagic, 1);
  EXPECT_EQ(r.closesWithMagic, 0);
  EXPECT_TRUE(r.resetPending);
  EXPECT_FALSE(watchdog.IsOpen());
  // One event for each look, also after the device is closed: 3 + 10 + 1 = 14, of which 4 are
  // clear and 10 raised.
  ASSERT_TRUE(WarningsHandled(3 + 10 + 1));
  EXPECT_GE(m_warnings->clear.load(), 4);
  EXPECT_GE(m_warnings->raised.load(), 10);
  EXPECT_TRUE(trace.Contains("Watchdog timeout set to 20 seconds"));
  EXPECT_EQ(trace.Count("CWatchdog::Close() - isSchedulerDeadLocked=1, missedCheckpoint=1"), 1);
}

TEST_F(WatchdogTest, ADeadlockClosesTheDeviceEvenWithErrorTracesOff) {
  CWatchdog watchdog(true);
  ASSERT_TRUE(watchdog.Initialise());
  const uint32_t savedMask = g_fcTraceMask.load();
  // With the mask at 0 no trace is written, which shows that closing the device does not hang on
  // the trace call. The mask is put back before the checks, so a failed check cannot leave it at
  // 0.
  g_fcTraceMask = 0;
  FCSchedulerMonitor monitor;
  {
    StuckScheduler stuck;
    Look(monitor, 9);
    stuck.Release();
  }
  g_fcTraceMask = savedMask;
  EXPECT_EQ(platform::GetSimWatchdogRecord().closesWithoutMagic, 1);
  ASSERT_TRUE(WarningsHandled(9)) << fcEventManager::Instance().GetDispatchedCount(fcEvent::CLASS_UI) << " "
                                  << m_dispatchedAtStart << " "
                                  << fcEventManager::Instance().GetQueuedCount(fcEvent::CLASS_UI);
}

TEST_F(WatchdogTest, StopDisarmsWithTheMagicCharacterAndLooksNoLongerFeed) {
  CWatchdog watchdog(true);
  ASSERT_TRUE(watchdog.Initialise());
  FCSchedulerMonitor monitor;
  Look(monitor);
  watchdog.Stop();
  // This look must not feed the stopped device but still sends its warning event, so two events
  // are expected in the end.
  Look(monitor);
  const platform::SimWatchdogRecord r = platform::GetSimWatchdogRecord();
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.closesWithMagic, 1);
  EXPECT_EQ(r.closesWithoutMagic, 0);
  EXPECT_FALSE(r.resetPending);
  EXPECT_GE(r.keepAlives, 1);
  ASSERT_TRUE(WarningsHandled(2));
}

TEST_F(WatchdogTest, WithoutTheMonitorFlagNothingIsEnabledOrRegistered) {
  CWatchdog watchdog(false);
  // Initialise succeeds although nothing is opened for feeding: the look that follows leaves
  // keepAlives at 0.
  ASSERT_TRUE(watchdog.Initialise());
  FCSchedulerMonitor monitor;
  Look(monitor);
  const platform::SimWatchdogRecord r = platform::GetSimWatchdogRecord();
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.keepAlives, 0);
  watchdog.Stop();
}

}  // namespace
