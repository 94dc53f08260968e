/*
 * Tests threads from first start to deletion, and the notifiers that call back into an owner
 * object. Most thread tests hand TestThread a function as its body, start it with Resume and wait
 * for its end before they read what the body wrote. Gate holds a body, or the test, at a known
 * point, so that the order of events doesn't rest on timing.
 */
#include "runtime/pthread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "runtime/pnotifier.h"
#include "runtime/pprocess.h"
#include "support/regex_match.h"

namespace {

// A one-shot gate a test opens for a thread body.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex and never cleared, so a thread that comes to WaitOpen late passes
    // straight through.
    m_open = true;
    m_cv.notify_all();
  }
  void WaitOpen() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked again on each wake-up, so a spurious one doesn't let the thread
    // through.
    m_cv.wait(lock, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// A thread whose body is a function of the test.
class TestThread : public PThread {
 public:
  TestThread(std::function<void(TestThread&)> body, bool autoDelete = false, const std::string& name = "Worker")
      : PThread(128000, autoDelete, NormalPriority, name), m_body(std::move(body)) {}
  // The thread has to end here, while m_body still exists: by the time the base destructor runs,
  // the function it may be executing would be gone. The wait has no limit, so a test must open any
  // gate its body is waiting at.
  ~TestThread() override {
    Terminate();
    WaitForTermination();
  }
  void Main() override { m_body(*this); }

 private:
  std::function<void(TestThread&)> m_body;
};

TEST(PThreadTest, StartsOnFirstResumeOnlyAndOnce) {
  std::atomic<int> runs{0};
  Gate release;
  TestThread thread([&](TestThread&) {
    ++runs;
    // Holds the body so that the second Resume meets a thread that is still running.
    release.WaitOpen();
  });
  // A thread never started counts as terminated and has the id 0, just like one that has ended.
  EXPECT_TRUE(thread.IsTerminated());
  EXPECT_EQ(pthread_t(0), thread.GetThreadId());

  thread.Resume();
  EXPECT_FALSE(thread.IsTerminated());
  const pthread_t id = thread.GetThreadId();
  EXPECT_NE(pthread_t(0), id);
  thread.Resume();  // starts nothing more
  EXPECT_EQ(id, thread.GetThreadId());

  release.Open();
  thread.WaitForTermination();
  EXPECT_TRUE(thread.IsTerminated());
  EXPECT_EQ(pthread_t(0), thread.GetThreadId());
  EXPECT_EQ(1, runs.load());

  // A non-auto-delete object can run again.
  thread.Restart();
  // The gate is still open from the first run, so the second passes it at once.
  thread.WaitForTermination();
  EXPECT_EQ(2, runs.load());
}

TEST(PThreadTest, RunsWithTheRuntimeStackSizeAndKnowsItself) {
  size_t stackSize = 0;
  PThread* current = nullptr;
  TestThread thread([&](TestThread&) {
    // Asks for the attributes of the running thread, so the size is the one really in use and not
    // the one requested.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stackSize);
    pthread_attr_destroy(&attr);
    current = PThread::Current();
  });
  thread.Resume();
  thread.WaitForTermination();
  // Sanitizers add their own share; the point is the runtime's size, not the
  // system default of several megabytes.
  EXPECT_GE(stackSize, PThread::kStackBytes);
  EXPECT_LT(stackSize, 4 * PThread::kStackBytes);
  EXPECT_EQ(&thread, current);
}

TEST(PThreadTest, CurrentIsNullOnForeignThreads) {
  // Starts as a non-null value that is never dereferenced, so the null found afterwards must come
  // from Current.
  PThread* seen = reinterpret_cast<PThread*>(1);
  std::thread([&] { seen = PThread::Current(); }).join();
  EXPECT_EQ(nullptr, seen);
}

TEST(PThreadTest, NameGainsTheAddressSuffixWhenStarted) {
  struct Case {
    // The prefix is part of a regular expression, hence the escaped question marks. An empty name
    // becomes a placeholder text when the thread starts.
    std::string given, prefix;
  } cases[] = {{"Worker", "Worker"}, {"", "\\?\\?\\? PThread \\?\\?\\?"}};
  for (const Case& c : cases) {
    TestThread thread([](TestThread&) {}, false, c.given);
    EXPECT_EQ(c.given, thread.GetThreadName());
    thread.Resume();
    thread.WaitForTermination();
    EXPECT_TRUE(RegexMatch(thread.GetThreadName(), c.prefix + ":[0-9a-f]{8}")) << thread.GetThreadName();
    // A restart keeps one suffix.
    const std::string once = thread.GetThreadName();
    thread.Restart();
    thread.WaitForTermination();
    EXPECT_EQ(once, thread.GetThreadName());
  }
}

struct DeleteCounter {
  // Static because the object deletes itself and cannot be asked afterwards.
  static std::atomic<int> deleted;
};
std::atomic<int> DeleteCounter::deleted{0};

class AutoDeleteThread : public PThread {
 public:
  explicit AutoDeleteThread(Gate& done) : PThread(128000, true, NormalPriority, "Auto"), m_done(done) {}
  ~AutoDeleteThread() override {
    // Counted before the gate opens, so the waiting test is sure to see it.
    ++DeleteCounter::deleted;
    m_done.Open();
  }
  void Main() override {}

 private:
  Gate& m_done;
};

TEST(PThreadTest, AutoDeleteObjectIsGoneAfterMain) {
  Gate done;
  DeleteCounter::deleted = 0;
  (new AutoDeleteThread(done))->Resume();
  done.WaitOpen();
  EXPECT_EQ(1, DeleteCounter::deleted.load());
}

TEST(PThreadTest, TerminateStopsASleepingThreadCooperatively) {
  std::atomic<bool> sawStop{false};
  Gate started;
  TestThread thread([&](TestThread& self) {
    started.Open();
    // A sleep without limit: only the stop request can end it, so reaching the next line proves
    // that Terminate woke the thread.
    PThread::Sleep(PTimeInterval(PTimeInterval::kNoLimitMs));
    sawStop = self.IsStopRequested();
  });
  thread.Resume();
  started.WaitOpen();
  thread.Terminate();
  // True right after Terminate, which thus returns only when the body has finished.
  EXPECT_TRUE(thread.IsTerminated());
  EXPECT_TRUE(sawStop.load());
}

TEST(PThreadTest, ThreadTerminatingItselfEnds) {
  std::atomic<bool> after{false};
  TestThread thread([&](TestThread& self) {
    // This call doesn't return, so the line below must stay without effect.
    self.Terminate();
    after = true;
  });
  thread.Resume();
  thread.WaitForTermination();
  EXPECT_FALSE(after.load());
  EXPECT_EQ(pthread_t(0), thread.GetThreadId());
}

TEST(PThreadTest, BoundedWaitGivesUpOnAThreadThatKeepsRunning) {
  Gate release;
  TestThread thread([&](TestThread&) { release.WaitOpen(); });
  thread.Resume();
  // The body is stuck at the gate, so the 30 ms are sure to run out.
  EXPECT_FALSE(thread.WaitForTermination(PTimeInterval(30)));
  release.Open();
  // 5000 ms is only an upper limit; the wait ends as soon as the thread does.
  EXPECT_TRUE(thread.WaitForTermination(PTimeInterval(5000)));
}

TEST(PThreadTest, SleepLastsAtLeastTheIntervalOnTheClock) {
  PTime before;
  PThread::Sleep(PTimeInterval(30));
  EXPECT_GE((PTime() - before).GetMilliSeconds(), 30);

  // The real clock is measured first, as from here on time is the fake one's.
  platform::ScopedFakeClock fake;
  PTime fakeBefore;
  PThread::Sleep(PTimeInterval(250));
  // Exactly 250, where the real clock could only promise at least 30: under the fake clock the
  // sleep adds its own length and nothing else.
  EXPECT_EQ(250, (PTime() - fakeBefore).GetMilliSeconds());
}

class Owner {
 public:
  PDECLARE_NOTIFIER(Owner, OnFire) {
    // source and extra are the parameters that the macro gives the member.
    m_lastSource = &source;
    m_sum += extra;
  }
  PNotifier Make() { return PCREATE_NOTIFIER(OnFire); }

  PObject* m_lastSource = nullptr;
  intptr_t m_sum = 0;
};

// Counts itself in and out through a reference, so the test's counter must outlive the last
// notifier that shares it.
class CountedFunction : public PNotifierFunction {
 public:
  explicit CountedFunction(int& alive) : PNotifierFunction(nullptr), m_alive(alive) { ++m_alive; }
  ~CountedFunction() override { --m_alive; }
  void Call(PObject&, intptr_t) const override {}

 private:
  int& m_alive;
};

TEST(PNotifierTest, FiresTheOwnersMemberAndSharesOneFunction) {
  Owner owner;
  PObject source;
  PNotifier notifier = owner.Make();
  notifier(source, 5);
  PNotifier copy = notifier;
  // The copy reaches the same owner, so the sum is 5 + 7 = 12.
  copy(source, 7);
  EXPECT_EQ(&source, owner.m_lastSource);
  EXPECT_EQ(12, owner.m_sum);
  EXPECT_EQ(PObject::EqualTo, copy.Compare(notifier));

  PNotifier empty;
  empty(source, 1);  // nothing happens
  EXPECT_NE(PObject::EqualTo, empty.Compare(notifier));
}

TEST(PNotifierTest, LastCopyDeletesTheFunction) {
  int alive = 0;
  {
    PNotifier first(new CountedFunction(alive));
    {
      PNotifier second = first;
      PNotifier third;
      third = second;
      // Self-assignment through a reference, as containers do it.
      const PNotifier& same = third;
      third = same;
      // first, second and third share the function, and assigning third to itself has neither
      // added nor dropped a count.
      EXPECT_EQ(3u, first.GetObject()->m_referenceCount.load());
    }
    // The two inner copies are gone, but first still holds the function.
    EXPECT_EQ(1, alive);
  }
  EXPECT_EQ(0, alive);
}

}  // namespace
