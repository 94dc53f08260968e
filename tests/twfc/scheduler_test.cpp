#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/local_singleton.h"
#include "support/trace_capture.h"
#include "twfc/fcscheduler.h"

namespace {

// An action that notes its runs in a shared log and then does what the test
// gives it to do.
class Probe : public FCAction {
 public:
  Probe(const std::string& name, std::vector<std::string>* log, int priorityClass = kHighPriority, int32_t key = 0,
        bool autoDelete = false)
      : FCAction(name, priorityClass, key, autoDelete), m_log(log) {}
  ~Probe() override {
    if (m_deleted) ++*m_deleted;
  }
  bool Run() override {
    if (m_log) m_log->push_back(GetName());
    return m_body ? m_body() : true;
  }
  std::function<bool()> m_body;
  std::atomic<int>* m_deleted = nullptr;

 private:
  std::vector<std::string>* m_log;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // Registers and starts an action on the test's scheduler.
  void Add(FCAction* action) {
    ASSERT_TRUE(m_scheduler->RegisterAction(action));
    action->SetSuspended(false);
  }

  // An action the test owns; it outlives the scheduler, which still looks at
  // it when it is destroyed.
  Probe* Own(Probe* probe) {
    m_owned.emplace_back(probe);
    return probe;
  }

  platform::ScopedFakeClock m_clock;
  std::vector<std::string> m_log;
  std::vector<std::unique_ptr<Probe>> m_owned;
  LocalSingleton<FCScheduler> m_scheduler{false};
};

TEST_F(SchedulerTest, HighActionsRunByAscendingKeyEarliestFirstAmongEquals) {
  struct Case {
    std::vector<int32_t> keys;
    std::vector<std::string> expected;  // names are "k<key>#<arrival>"
  } cases[] = {
      {{5, -1, 5}, {"k-1#1", "k5#0", "k5#2"}},
      {{3, 1, 2, 1}, {"k1#1", "k1#3", "k2#2", "k3#0"}},
      {{0}, {"k0#0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Probe>> probes;
    LocalSingleton<FCScheduler> scheduler(false);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      probes.emplace_back(new Probe("k" + std::to_string(c.keys[i]) + "#" + std::to_string(i), &log,
                                    FCAction::kHighPriority, c.keys[i]));
      ASSERT_TRUE(scheduler->RegisterAction(probes.back().get()));
      probes.back()->SetSuspended(false);
    }
    scheduler->RunCycle();
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(SchedulerTest, SuspendedActionRunsOnlyOnceResumed) {
  Probe* probe = Own(new Probe("p", &m_log));
  EXPECT_TRUE(probe->IsSuspended());
  ASSERT_TRUE(m_scheduler->RegisterAction(probe));
  for (int i = 0; i < 3; ++i) m_scheduler->RunCycle();
  EXPECT_TRUE(m_log.empty());
  probe->SetSuspended(false);
  m_scheduler->RunCycle();
  EXPECT_EQ(m_log, std::vector<std::string>{"p"});
}

TEST_F(SchedulerTest, TheRegistrationRingRefusesThe256thWaitingAction) {
  std::vector<Probe*> probes;
  for (int i = 0; i < 256; ++i) probes.push_back(Own(new Probe("a" + std::to_string(i), &m_log)));
  TraceCapture trace;
  for (int i = 0; i < 255; ++i) EXPECT_TRUE(m_scheduler->RegisterAction(probes[i]));
  EXPECT_FALSE(m_scheduler->RegisterAction(probes[255]));
  EXPECT_FALSE(m_scheduler->RegisterAction(nullptr));
  for (auto& p : probes) p->SetSuspended(false);
  m_scheduler->RunCycle();
  EXPECT_EQ(m_log.size(), 255u);
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "a255"), 0);
  // The ring is free again after the cycle took its contents.
  EXPECT_TRUE(m_scheduler->RegisterAction(probes[255]));
  EXPECT_EQ(trace.Count("Fail RegisterAction-:FIFOF FULL: name:a255"), 1);
}

TEST_F(SchedulerTest, LowPassStopsAtTheFirstElementAndResumesAtTheTopNextCycle) {
  std::vector<Probe*> low;
  for (int i = 0; i < 4; ++i) low.push_back(Own(new Probe("L" + std::to_string(i), &m_log, FCAction::kLowPriority)));
  for (int i = 0; i < 3; ++i) Add(low[i]);
  m_scheduler->RunCycle();  // saved index 0: only element 0 runs
  EXPECT_EQ(m_log, (std::vector<std::string>{"L0"}));
  m_log.clear();
  Add(low[3]);
  m_scheduler->RunCycle();  // resumes at the saved index 2; the new element waits
  EXPECT_EQ(m_log, (std::vector<std::string>{"L2", "L1", "L0"}));
  m_log.clear();
  m_scheduler->RunCycle();
  EXPECT_EQ(m_log, (std::vector<std::string>{"L3", "L2", "L1", "L0"}));
}

TEST_F(SchedulerTest, LowPassEndsAfterAFullRoundOfActionsThatCannotRun) {
  std::vector<Probe*> low;
  for (int i = 0; i < 3; ++i) {
    low.push_back(Own(new Probe("L" + std::to_string(i), &m_log, FCAction::kLowPriority)));
    Add(low[i]);
  }
  m_scheduler->RunCycle();
  low[0]->SetSuspended(true);
  low[1]->SetSuspended(true);
  low[2]->SetSuspended(true);
  m_log.clear();
  m_scheduler->RunCycle();
  EXPECT_TRUE(m_log.empty());
  low[1]->SetSuspended(false);
  m_scheduler->RunCycle();
  EXPECT_EQ(m_log, (std::vector<std::string>{"L1"}));
}

TEST_F(SchedulerTest, TheLowPassEndsOnceARunOutlastsTheCycleInterval) {
  struct Case {
    unsigned intervalMs;
    int64_t runUs;  // how long the first LOW run takes
    std::vector<std::string> expected;
  } cases[] = {
      {3, 2999, {"L2", "L1", "L0"}},
      {3, 3000, {"L2"}},
      {24, 23999, {"L2", "L1", "L0"}},
      {24, 24000, {"L2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Probe>> low;
    LocalSingleton<FCScheduler> scheduler(false);
    ASSERT_TRUE(scheduler->SetSchedulerIntervalInMs(c.intervalMs));
    for (int i = 0; i < 3; ++i) {
      low.emplace_back(new Probe("L" + std::to_string(i), &log, FCAction::kLowPriority));
      ASSERT_TRUE(scheduler->RegisterAction(low.back().get()));
      low.back()->SetSuspended(false);
    }
    scheduler->RunCycle();
    log.clear();
    low[2]->m_body = [&] {
      m_clock.clock().Advance(c.runUs);
      return true;
    };
    scheduler->RunCycle();
    EXPECT_EQ(log, c.expected) << c.intervalMs << " ms, run of " << c.runUs << " us";
  }
}

TEST_F(SchedulerTest, FinishedActionsAreRemovedAndDeletedOnePerListPerCycle) {
  std::atomic<int> deleted{0};
  std::vector<Probe*> high;
  for (int i = 0; i < 3; ++i) {
    auto* p = new Probe("H" + std::to_string(i), &m_log, FCAction::kHighPriority, 0, true);
    p->m_deleted = &deleted;
    p->m_body = [] { return false; };
    Add(p);
  }
  Probe kept("kept", &m_log, FCAction::kLowPriority, -1, false);
  kept.m_deleted = &deleted;
  Add(&kept);
  m_scheduler->RunCycle();  // all run; the HIGH ones finish
  EXPECT_EQ(m_log.size(), 4u);
  kept.Terminate();
  m_log.clear();
  m_scheduler->RunCycle();  // moved to the garbage rings; one HIGH deleted, the LOW one forgotten
  EXPECT_TRUE(m_log.empty());
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(m_scheduler->GetHighCount(), 0u);
  EXPECT_EQ(m_scheduler->GetLowCount(), 0u);
  m_scheduler->RunCycle();
  m_scheduler->RunCycle();
  EXPECT_EQ(deleted.load(), 3);
  m_scheduler->RunCycle();
  EXPECT_EQ(deleted.load(), 3);  // the action without auto-delete lives on
}

TEST_F(SchedulerTest, FinalGarbageCollectorDeletesOnlyAutoDeleteActionsWhereverTheyWait) {
  std::atomic<int> deleted{0};
  auto make = [&](const char* name, int cls, bool autoDelete) {
    auto* p = new Probe(name, &m_log, cls, 0, autoDelete);
    p->m_deleted = &deleted;
    return p;
  };
  Probe* finishing = make("finishing", FCAction::kHighPriority, true);
  finishing->m_body = [] { return false; };
  Add(finishing);
  Add(make("high", FCAction::kHighPriority, true));
  Add(make("low", FCAction::kLowPriority, true));
  Add(Own(make("owned", FCAction::kLowPriority, false)));
  m_scheduler->RunCycle();
  m_scheduler->RunCycle();  // "finishing" goes through the garbage ring and is deleted
  Add(make("waiting", FCAction::kLowPriority, true));
  TraceCapture trace;
  m_scheduler.Reset();
  EXPECT_EQ(deleted.load(), 4);
  EXPECT_TRUE(trace.Contains("FinalGarbageCollector() remove AND delete HIGH prio action high"));
  EXPECT_TRUE(trace.Contains("FinalGarbageCollector() remove AND delete LOW prio action low"));
  EXPECT_TRUE(trace.Contains("FinalGarbageCollector() ONLY remove LOW prio action owned"));
  m_owned.back()->m_deleted = nullptr;  // the counter goes out of scope first
}

// A periodic action is due one period after the start of its previous run
// (the scheduler sees it due once the clock has passed that time), never
// one period after its end, and it never catches up on missed turns.
class Periodic : public FCPeriodicAction {
 public:
  Periodic(platform::ScopedFakeClock& clock, std::vector<int64_t>* starts)
      : FCPeriodicAction("periodic", PTimeInterval(100), kHighPriority, 0, false), m_clock(clock), m_starts(starts) {}
  bool Run() override {
    m_starts->push_back(m_clock.clock().NowMicros() / 1000);
    m_clock.AdvanceMs(30);  // the run itself takes 30 ms
    return true;
  }

 private:
  platform::ScopedFakeClock& m_clock;
  std::vector<int64_t>* m_starts;
};

TEST_F(SchedulerTest, PeriodicActionRunsStartToStartWithoutCatchingUp) {
  std::vector<int64_t> starts;
  const int64_t t0 = m_clock.clock().NowMicros() / 1000;
  Periodic action(m_clock, &starts);
  Add(&action);
  while (starts.size() < 3) {
    m_scheduler->RunCycle();
    m_clock.AdvanceMs(1);
  }
  // Due strictly after t0+100, so the first run is in the cycle at t0+101;
  // start-to-start spacing is the period plus that one cycle step.
  EXPECT_EQ(starts[0] - t0, 101);
  EXPECT_EQ(starts[1] - starts[0], 101);
  EXPECT_EQ(starts[2] - starts[1], 101);
  // A stall of 1 s: one run, then the period counts from that run again.
  m_clock.AdvanceMs(1000);
  starts.clear();
  for (int i = 0; i < 5; ++i) m_scheduler->RunCycle();
  EXPECT_EQ(starts.size(), 1u);
  m_scheduler.Reset();  // before the action goes out of scope
}

TEST_F(SchedulerTest, IntervalsAndTheirCycleTargets) {
  struct Case {
    unsigned ms;
    bool accepted;
    uint64_t target;
  } cases[] = {
      {3, true, 1500000000ull},   {5, true, 2500000000ull},   {8, true, 4000000000ull},   {16, true, 8000000000ull},
      {24, true, 12000000000ull}, {4, false, 12000000000ull}, {0, false, 12000000000ull},
  };
  TraceCapture trace;
  for (const Case& c : cases) {
    EXPECT_EQ(m_scheduler->SetSchedulerIntervalInMs(c.ms), c.accepted) << c.ms;
    EXPECT_EQ(m_scheduler->GetCycleTarget(), c.target) << c.ms;
  }
  EXPECT_EQ(m_scheduler->GetIntervalMs(), 24);
  EXPECT_TRUE(trace.Contains("FCScheduler::SetSchedulerIntervalInMs() interval=4 NOT supported"));
  EXPECT_TRUE(trace.Contains("FCScheduler::SetSchedulerIntervalInMs() interval=3, targetCycles=1500000000"));
}

// The loop sleeps 10 ms after a cycle unless the audio driver started the
// cycle timer during it. Under the fake clock the sleeps move time, so the
// time that passed tells how many cycles slept.
TEST_F(SchedulerTest, CycleTimerStartedDuringACycleSkipsThePause) {
  int cycles = 0;
  Probe pacer("pacer", nullptr);
  pacer.m_body = [&] {
    ++cycles;
    if (cycles % 2 == 0) m_scheduler->StartCycleTimer();  // audio-paced cycles
    if (cycles == 6) m_scheduler->Stop();
    return true;
  };
  Add(&pacer);
  const int64_t start = m_clock.clock().NowMicros();
  EXPECT_TRUE(m_scheduler->Run());
  EXPECT_EQ(cycles, 6);
  // Cycles 1, 3 and 5 slept; 2, 4 and 6 did not.
  EXPECT_EQ(m_clock.clock().NowMicros() - start, 30000);
  EXPECT_FALSE(m_scheduler->IsRunning());
  m_scheduler.Reset();
}

TEST_F(SchedulerTest, ActionsRegisteredFromManyThreadsAllRun) {
  constexpr int kThreads = 4, kEach = 50;
  std::atomic<int> runs{0};
  std::atomic<int> deleted{0};
  std::atomic<bool> done{false};
  std::thread scheduler([&] {
    while (!done.load() || runs.load() < kThreads * kEach) m_scheduler->RunCycle();
  });
  std::vector<std::thread> registrars;
  for (int t = 0; t < kThreads; ++t) {
    registrars.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto* p = new Probe("t" + std::to_string(t), nullptr, i % 2, i, true);
        p->m_deleted = &deleted;
        p->m_body = [&] {
          ++runs;
          return false;
        };
        while (!m_scheduler->RegisterAction(p)) std::this_thread::yield();
        p->SetSuspended(false);
      }
    });
  }
  for (auto& r : registrars) r.join();
  done = true;
  scheduler.join();
  EXPECT_EQ(runs.load(), kThreads * kEach);
  m_scheduler.Reset();
  EXPECT_EQ(deleted.load(), kThreads * kEach);
}

TEST(SchedulerSingletonTest, RegisterToSchedulerWithAndWithoutStart) {
  platform::ScopedFakeClock clock;
  std::vector<std::string> log;
  Probe started("started", &log, FCAction::kHighPriority, 0, false);
  Probe waiting("waiting", &log, FCAction::kHighPriority, 0, false);
  EXPECT_TRUE(started.RegisterToScheduler(true));
  EXPECT_TRUE(waiting.RegisterToScheduler(false));
  EXPECT_FALSE(started.IsSuspended());
  EXPECT_TRUE(waiting.IsSuspended());
  FCScheduler::Instance().RunCycle();
  EXPECT_EQ(log, std::vector<std::string>{"started"});
  // Hand them back before they go out of scope.
  started.Finish();
  waiting.Finish();
  FCScheduler::Instance().RunCycle();
  FCScheduler::Instance().RunCycle();
}

TEST(AdaptiveSleepTest, SleepsToAFixedRateAndCatchesUpWithoutSleeping) {
  platform::ScopedFakeClock clock;
  FCAdaptiveSleep sleeper;
  const int64_t t0 = clock.clock().NowMicros();
  sleeper.SetPeriod(2000000);  // 2 ms
  clock.AdvanceMs(1);
  sleeper.Sleep();  // sleeps the remaining 1 ms
  EXPECT_EQ(clock.clock().NowMicros() - t0, 2000);
  clock.AdvanceMs(7);  // at 9 ms, late for the deadlines of 4, 6 and 8 ms
  sleeper.Sleep();
  sleeper.Sleep();
  sleeper.Sleep();
  EXPECT_EQ(clock.clock().NowMicros() - t0, 9000);
  sleeper.Sleep();  // caught up: sleeps to the deadline of 10 ms
  EXPECT_EQ(clock.clock().NowMicros() - t0, 10000);
}

}  // namespace
