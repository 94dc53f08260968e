/*
 * Tests the process object, its signal handling and the timers that a housekeeper thread counts
 * down. Whatever ends the program runs in a death test's child. The timer tests put a fake clock
 * in place, wait until the housekeeper has taken a timer up, move the clock and then signal the
 * change; Eventually bridges the time the other thread needs.
 */
#include "runtime/pprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

class StationProcess : public PProcess {
 public:
  StationProcess() : PProcess("Manufacturer", "zel", 4, 5, 2, 46, 0) {}
  void Main() override { m_ran = true; }
  bool m_ran = false;
};

// Polls on real time with a generous limit; never a fixed sleep.
template <class Done>
bool Eventually(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tried before the limit, so one that already holds returns without a sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class PProcessTest : public testing::Test {
 protected:
  // This style starts the test program afresh for the child and doesn't carry on from a bare fork,
  // which is unreliable once other threads run.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PProcessTest, NamesAndVersion) {
  StationProcess process;
  EXPECT_EQ(&process, &PProcess::Current());
  EXPECT_EQ("zel", process.GetName());
  EXPECT_EQ("zel", process.GetThreadName());
  // The process keeps its product name as thread name, so this call changes nothing.
  process.SetThreadName("ignored");
  EXPECT_EQ("zel", process.GetThreadName());
  EXPECT_EQ("zel-4.5.46.0", process.GetVersion());
  EXPECT_EQ(2u, process.GetCodeStatus());
  EXPECT_EQ("Unix", PProcess::GetOSClass());
  EXPECT_EQ("Linux", PProcess::GetOSName());
  EXPECT_FALSE(PProcess::GetOSVersion().empty());
  EXPECT_FALSE(PProcess::GetOSHardware().empty());
  EXPECT_GT(process.GetMaxHandles(), 0);

  EXPECT_EQ(&process, PThread::Current()) << "the main thread is the process's own record";
  EXPECT_FALSE(process.IsTerminated());
  EXPECT_EQ(0, process.InternalMain());
  EXPECT_TRUE(process.m_ran);
}

TEST_F(PProcessTest, NullProductNameIsEmpty) {
  struct Unnamed : PProcess {
    void Main() override {}
  } unnamed;
  EXPECT_EQ("", unnamed.GetName());
  // The version text starts with zel- although the name is empty, so that part doesn't come from
  // GetName.
  EXPECT_EQ("zel-1.0.1.0", unnamed.GetVersion());
}

TEST_F(PProcessTest, CurrentWithoutAProcessEndsTheProgram) {
  // No process object exists in this test, and Current ends the program with code 1 where it has
  // nothing to return.
  EXPECT_EXIT(PProcess::Current(), testing::ExitedWithCode(1),
              "^Catastrophic failure, PProcess::Current\\(\\) = NULL!!\n$");
}

TEST_F(PProcessTest, OwnRecordCannotBeTerminatedButTheProcessCanEnd) {
  StationProcess process;
  // The qualified call picks the thread's version. The process's own Terminate, called in the
  // child below, ends the whole program with code 0.
  process.PThread::Terminate();  // the record of stack size 0: nothing happens
  EXPECT_FALSE(process.IsTerminated());
  EXPECT_EXIT(
      {
        StationProcess inner;
        inner.Terminate();
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(PProcessTest, SigpipeAndFriendsAreSurvived) {
  StationProcess process;
  // By default all of these but SIGWINCH would end the program, so getting past the loop is the
  // real check.
  for (int signalNumber : {SIGPIPE, SIGUSR1, SIGUSR2, SIGWINCH, SIGPROF}) {
    ASSERT_EQ(0, ::raise(signalNumber)) << signalNumber;
  }
  // A write to a pipe without reader raises SIGPIPE for real.
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  ::close(fds[0]);
  // The reader's end is closed. As the signal is survived, write can return and report EPIPE.
  EXPECT_EQ(-1, ::write(fds[1], "x", 1));
  EXPECT_EQ(EPIPE, errno);
  ::close(fds[1]);
}

// The child dies of SIGKILL and not of the signal raised, so the handler ends it the hard way.
// Surviving the raise would show as exit code 3.
TEST_F(PProcessTest, TerminationSignalsKillAtOnce) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          StationProcess process;
          ::raise(signalNumber);
          std::_Exit(3);  // not reached
        },
        testing::KilledBySignal(SIGKILL), "")
        << signalNumber;
  }
}

TEST_F(PProcessTest, DestructionRestoresDefaultSignalActions) {
  { StationProcess process; }
  // The block above has run the destructor already. A null new action makes sigaction only read
  // the current one.
  struct sigaction action;
  ::sigaction(SIGPIPE, nullptr, &action);
  EXPECT_EQ(SIG_DFL, action.sa_handler);
}

TEST_F(PProcessTest, SignalFloodNeverBlocks) {
  StationProcess process;
  // Far more wake-ups than the pipe holds: the surplus is dropped.
  for (int i = 0; i < 200000; ++i) ::raise(SIGUSR1);
  // The housekeeper still wakes: a timer started now runs down.
  platform::ScopedFakeClock clock;
  PTimer timer(10);
  // The clock may move only after the housekeeper has taken the timer up, or the 10 ms could pass
  // before the count began.
  ASSERT_TRUE(Eventually([&] { return timer.GetState() == PTimer::Running; }));
  clock.AdvanceMs(10);
  PProcess::SignalTimerChange();
  EXPECT_TRUE(Eventually([&] { return timer == 0; }));
  EXPECT_EQ(PTimer::Stopped, timer.GetState());
}

TEST(PTimerTest, ZeroTimerNeverRuns) {
  PTimer timer(0);
  EXPECT_EQ(PTimer::Stopped, timer.GetState());
  EXPECT_TRUE(timer == 0);
}

// No process object is made here, so the timers and their housekeeper work without one.
TEST(PTimerTest, RunsDownOnTheMonotonicClock) {
  platform::ScopedFakeClock clock;
  PTimer timer(20);
  // The timer counts as running from the start, while the state Running is waited for below, as
  // another thread sets it.
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_TRUE(timer != 0);
  // The housekeeper takes it up and counts it down as the clock moves.
  ASSERT_TRUE(Eventually([&] { return timer.GetState() == PTimer::Running; }));
  clock.AdvanceMs(15);
  PProcess::SignalTimerChange();
  // 20 less 15 leaves 5, and the timer must not have reached zero yet.
  ASSERT_TRUE(Eventually([&] { return timer.GetMilliSeconds() <= 5; }));
  EXPECT_TRUE(timer != 0);
  // The fake clock is now at 20 ms in all, exactly the timer's length.
  clock.AdvanceMs(5);
  PProcess::SignalTimerChange();
  ASSERT_TRUE(Eventually([&] { return timer == 0; }));
  EXPECT_EQ(PTimer::Stopped, timer.GetState());
}

TEST(PTimerTest, ManyTimersComeAndGoWhileTheHousekeeperRuns) {
  platform::ScopedFakeClock clock;
  constexpr int kThreads = 4;
  constexpr int kTimers = 200;
  // Every other timer leaves at once (churn in the list the housekeeper
  // walks); the others are kept and must all run down.
  std::vector<std::vector<std::unique_ptr<PTimer>>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&kept, t] {
      for (int i = 0; i < kTimers; ++i) {
        // Lengths run from 1 to 7 ms, so the single advance by 7 below ends every timer kept.
        auto timer = std::make_unique<PTimer>(1 + i % 7);
        if (i % 3 == 0) PProcess::SignalTimerChange();
        // Even numbers are kept, 100 for each thread. The others are destroyed at the end of this
        // pass, perhaps before the housekeeper has seen them.
        if (i % 2 == 0) kept[t].push_back(std::move(timer));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto all = [&](const std::function<bool(const PTimer&)>& test) {
    for (const auto& list : kept) {
      for (const auto& timer : list) {
        if (!test(*timer)) return false;
      }
    }
    return true;
  };
  PProcess::SignalTimerChange();
  ASSERT_TRUE(Eventually([&] { return all([](const PTimer& t) { return t.GetState() == PTimer::Running; }); }));
  clock.AdvanceMs(7);
  PProcess::SignalTimerChange();
  EXPECT_TRUE(Eventually([&] { return all([](const PTimer& t) { return t == 0; }); }));
  EXPECT_TRUE(all([](const PTimer& t) { return t.GetState() == PTimer::Stopped; }));
}

}  // namespace
