#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctimer.h"

namespace {

// Notes each firing (fake time in ms, the still-armed flag) and then does
// what the test asks.
class TimerOwner {
 public:
  explicit TimerOwner(platform::ScopedFakeClock& clock) : m_clock(clock) {}
  PNotifier Notifier() { return PCREATE_NOTIFIER(OnTimeout); }

  struct Firing {
    int64_t atMs;
    intptr_t armed;
    bool operator==(const Firing& o) const { return atMs == o.atMs && armed == o.armed; }
  };
  std::vector<Firing> firings;
  std::function<void(FCTimer&)> then;

 private:
  PDECLARE_NOTIFIER(TimerOwner, OnTimeout) {
    firings.push_back({m_clock.clock().NowMicros() / 1000 - 1000, extra});
    if (then) then(static_cast<FCTimer&>(source));
  }
  platform::ScopedFakeClock& m_clock;
};

std::ostream& operator<<(std::ostream& out, const TimerOwner::Firing& f) {
  return out << "{" << f.atMs << " ms, armed " << f.armed << "}";
}

// Timers are driven through the process's timer list at a given fake time
// (ms since the start of the test, which begins at 1 s).
class TimerTest : public ::testing::Test {
 protected:
  int64_t NowMs() { return m_clock.clock().NowMicros() / 1000 - 1000; }
  void At(int64_t ms) {
    m_clock.clock().Advance((ms - NowMs()) * 1000);
    m_lastWait = FCTimerList::Instance().ProcessDue();
  }

  platform::ScopedFakeClock m_clock{1000000};
  TimerOwner m_owner{m_clock};
  int64_t m_lastWait = 0;
};

using F = TimerOwner::Firing;

TEST_F(TimerTest, ZeroIntervalTimerGivenAnIntervalFiresOnceAndStaysStopped) {
  FCTimer timer(m_owner.Notifier());
  EXPECT_FALSE(timer.IsRunning());
  timer.SetIntervalMs(250);
  EXPECT_TRUE(timer.IsRunning());
  At(249);
  EXPECT_TRUE(m_owner.firings.empty());
  EXPECT_EQ(m_lastWait, 1);
  At(250);
  At(1000);
  EXPECT_EQ(m_owner.firings, (std::vector<F>{{250, 0}}));
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_EQ(m_lastWait, FCTimerList::kNoTimerWaitMs);
}

TEST_F(TimerTest, PeriodicTimerReArmsFromEachFiringUntilStopped) {
  FCTimer timer(m_owner.Notifier());
  timer.Start(100);
  At(100);
  EXPECT_EQ(m_lastWait, 100);
  At(230);  // processed late: fires once, next due 100 ms after this firing
  At(329);
  At(330);
  EXPECT_TRUE(timer.IsRunning());
  timer.Stop();
  At(1000);
  EXPECT_EQ(m_owner.firings, (std::vector<F>{{100, 1}, {230, 1}, {330, 1}}));
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, CallbackMayRestartOrStopItsOwnTimer) {
  FCTimer oneShot(m_owner.Notifier(), 50);
  m_owner.then = [](FCTimer& t) {
    if (t.GetTag() < 2) {
      t.SetTag(t.GetTag() + 1);
      t.Restart();
    }
  };
  for (int ms = 0; ms <= 400; ms += 10) At(ms);
  EXPECT_EQ(m_owner.firings, (std::vector<F>{{50, 0}, {100, 0}, {150, 0}}));

  TimerOwner periodicOwner(m_clock);
  FCTimer periodic(periodicOwner.Notifier());
  periodicOwner.then = [](FCTimer& t) { t.Stop(); };
  periodic.Start(20);
  for (int ms = 400; ms <= 500; ms += 10) At(ms);
  EXPECT_EQ(periodicOwner.firings, (std::vector<F>{{420, 1}}));
  EXPECT_FALSE(periodic.IsRunning());
}

TEST_F(TimerTest, OnePassFiresDueOneShotsInOrderAndStopsAtAPeriodicOne) {
  std::vector<int> order;
  TimerOwner a(m_clock), b(m_clock), c(m_clock);
  a.then = [&](FCTimer&) { order.push_back(1); };
  b.then = [&](FCTimer&) { order.push_back(2); };
  c.then = [&](FCTimer&) { order.push_back(3); };
  FCTimer ta(a.Notifier(), 30), tc(10, c.Notifier());
  FCTimer tb(b.Notifier());
  tb.Start(20);
  At(40);  // 10 (one-shot), 20 (periodic: the pass ends), 30 waits
  EXPECT_EQ(order, (std::vector<int>{3, 2}));
  m_lastWait = FCTimerList::Instance().ProcessDue();
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(m_lastWait, 20);
}

TEST_F(TimerTest, WaitIsAtLeastOneMillisecondAndUnboundedWithoutTimers) {
  EXPECT_EQ(FCTimerList::Instance().ProcessDue(), FCTimerList::kNoTimerWaitMs);
  FCTimer timer(m_owner.Notifier(), 1);
  m_clock.clock().Advance(600);  // due in 0.4 ms
  EXPECT_EQ(FCTimerList::Instance().ProcessDue(), 1);
  EXPECT_TRUE(m_owner.firings.empty());
  FCTimer stopped(m_owner.Notifier(), -5);  // a negative interval never arms
  EXPECT_FALSE(stopped.IsRunning());
}

TEST_F(TimerTest, TidemarkIsLoggedOnceWhenTheLargestCountGrows) {
  std::vector<std::unique_ptr<FCTimer>> timers;
  const int32_t mark = FCTimerList::Instance().GetTidemark();
  while (static_cast<int32_t>(FCTimerList::Instance().GetSize()) < mark) timers.emplace_back(new FCTimer(1000));
  TraceCapture trace;
  timers.emplace_back(new FCTimer(1000));
  timers.front()->Restart();  // re-arming does not grow the list
  EXPECT_EQ(FCTimerList::Instance().GetTidemark(), mark + 1);
  EXPECT_EQ(trace.Count("Timers tidemark increased to "), 1);
  EXPECT_TRUE(trace.Contains("Timers tidemark increased to " + std::to_string(mark + 1)));
}

// A timer with an event prototype posts a clone, stamped at the firing,
// after its callback.
struct TickWatcher {
  std::atomic<uint64_t> createdUs{0};
  std::atomic<bool> callbackDone{false};
  std::atomic<bool> callbackBeforeEvent{false};
  void Handle(const fcEvent& event) {
    callbackBeforeEvent = callbackDone.load();
    createdUs = event.GetCreationTime().GetMicros();
  }
};

TEST_F(TimerTest, EventPrototypeIsPostedAsAFreshCloneAfterTheCallback) {
  static const fcEventUI prototype(fcEventUI::timHiddenMenuDelay, 4);
  fcEventManager& events = fcEventManager::Instance();
  const uint64_t dispatched = events.GetDispatchedCount(fcEvent::CLASS_UI);
  auto watcher = std::make_shared<TickWatcher>();
  fcEventManager::SubscribeUIEvent(fcEventUI::timHiddenMenuDelay, &fcMemberInvoker<TickWatcher, &TickWatcher::Handle>,
                                   watcher);
  FCTimer timer(prototype, 300);
  timer.SetNotifier(m_owner.Notifier());
  m_owner.then = [&](FCTimer&) { watcher->callbackDone = true; };
  At(300);
  // Wait until the dispatcher is done with the event (it reads the test's
  // clock for its figures).
  ASSERT_TRUE(WaitFor([&] { return events.GetDispatchedCount(fcEvent::CLASS_UI) == dispatched + 1; }));
  EXPECT_EQ(watcher->createdUs.load(), 1300000u);  // the clock started at 1 s
  EXPECT_TRUE(watcher->callbackBeforeEvent.load());
  fcEventManager::UnsubscribeUIEvent(fcEventUI::timHiddenMenuDelay, &fcMemberInvoker<TickWatcher, &TickWatcher::Handle>,
                                     watcher.get());
}

// Another thread's Stop waits until the firing in progress has finished;
// afterwards the timer never fires again.
TEST_F(TimerTest, StopFromAnotherThreadWaitsForTheFiringInProgress) {
  std::atomic<bool> entered{false}, release{false}, stopped{false};
  FCTimer timer(m_owner.Notifier());
  m_owner.then = [&](FCTimer&) {
    entered = true;
    while (!release.load()) std::this_thread::yield();
  };
  timer.Start(10);
  m_clock.AdvanceMs(10);
  std::thread dispatcher([] { FCTimerList::Instance().ProcessDue(); });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  std::atomic<pid_t> stopperId{0};
  std::thread stopper([&] {
    stopperId = CurrentThreadId();
    timer.Stop();
    stopped = true;
  });
  // The stop waits for the callback: seen blocked, it has not returned.
  EXPECT_TRUE(WaitFor([&] { return stopperId.load() != 0 && ThreadBlocked(stopperId.load()); }));
  EXPECT_FALSE(stopped.load());
  release = true;
  stopper.join();
  dispatcher.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(timer.IsRunning());
  At(1000);
  EXPECT_EQ(m_owner.firings.size(), 1u);
}

TEST_F(TimerTest, DeletingATimerFromItsOwnCallbackIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xff;
        new FCTimer(m_owner.Notifier(), 10);  // deleted by its callback
        m_owner.then = [](FCTimer& t) { delete &t; };
        At(10);
      },
      "must not delete its own timer");
}

// Through the scheduler: the first armed timer registers the timer action,
// which fires the timer on the thread that runs the cycles, at the first
// cycle after the due time.
TEST_F(TimerTest, TimersFireOnTheSchedulerThreadDuringItsCycles) {
  std::thread::id firedOn;
  FCTimer timer(m_owner.Notifier());
  m_owner.then = [&](FCTimer&) { firedOn = std::this_thread::get_id(); };
  std::thread scheduler([&] {
    timer.SetIntervalMs(25);
    while (m_owner.firings.empty()) {
      FCScheduler::Instance().RunCycle();
      m_clock.AdvanceMs(1);
    }
  });
  const std::thread::id schedulerId = scheduler.get_id();
  scheduler.join();
  EXPECT_EQ(firedOn, schedulerId);
  ASSERT_EQ(m_owner.firings.size(), 1u);
  EXPECT_GE(m_owner.firings[0].atMs, 25);
  EXPECT_LE(m_owner.firings[0].atMs, 26);
}

// Many threads arm and stop their timers while the list fires them.
TEST(TimerConcurrencyTest, ArmingAndStoppingFromManyThreadsWhileFiring) {
  std::atomic<bool> done{false};
  std::atomic<int> fired{0};
  struct Counter {
    std::atomic<int>* fired;
    PDECLARE_NOTIFIER(Counter, OnTimeout) {
      static_cast<void>(source);
      static_cast<void>(extra);
      ++*fired;
    }
  };
  std::thread dispatcher([&] {
    while (!done.load()) FCTimerList::Instance().ProcessDue();
  });
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      Counter counter{&fired};
      std::vector<std::unique_ptr<FCTimer>> timers;
      for (int i = 0; i < 20; ++i)
        timers.emplace_back(new FCTimer(PNotifier(new Counter::OnTimeout_PNotifier(&counter))));
      for (int round = 0; round < 200; ++round) {
        for (auto& timer : timers) {
          if (round % 3 == 0)
            timer->Start(1);
          else if (round % 3 == 1)
            timer->SetInterval(1);
          else
            timer->Stop();
        }
      }
      timers.clear();  // destroyed while the dispatcher may be firing them
    });
  }
  for (auto& u : users) u.join();
  done = true;
  dispatcher.join();
  EXPECT_EQ(FCTimerList::Instance().GetSize(), 0u);
}

}  // namespace
