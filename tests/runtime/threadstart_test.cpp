/*
 * Starts threads with various options and lets each body report what it finds in force: role,
 * name, stack size and scheduling policy. The joined cases go through one helper that starts a
 * thread, waits for it and returns the report. The remaining tests cover ownership, namely a
 * detached thread that has to see its own handle, and a handle whose thread moves on to another
 * handle while the emptied one stays harmless to use.
 */
#include "runtime/threadstart.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

// What a started body saw of itself on its first instruction.
struct Seen {
  ThreadRole role = ThreadRole::kUntagged;
  std::string name;
  size_t stackBytes = 0;
  int policy = -1;
  bool current = false;
};

std::string CurrentName() {
  // Linux limits a thread name to 15 characters plus the terminator, so 16 bytes always suffice.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

Seen Look() {
  Seen seen;
  seen.role = CurrentThreadRole();
  seen.name = CurrentName();
  pthread_attr_t attributes;
  // This fills the attributes from the running thread, so the size read is the real one and not
  // the one requested. The call may allocate, hence the destroy below.
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstacksize(&attributes, &seen.stackBytes);
  pthread_attr_destroy(&attributes);
  sched_param param{};
  pthread_getschedparam(pthread_self(), &seen.policy, &param);
  return seen;
}

Seen RunAndLook(const pruntime::ThreadOptions& options) {
  Seen seen;
  // The body writes through a reference into this stack frame, so the join has to come before the
  // return. It also orders that write before the read of the result.
  pruntime::Thread thread = pruntime::StartThread(options, [&seen] { seen = Look(); });
  EXPECT_TRUE(thread.Started());
  EXPECT_TRUE(thread.joinable());
  EXPECT_TRUE(thread.join());
  EXPECT_FALSE(thread.joinable());
  return seen;
}

TEST(ThreadStartTest, TheBodyRunsWithItsRoleNameAndStackInForce) {
  // A new Linux thread inherits its creator's name, which is what the case without a name expects
  // to find.
  const std::string starterName = CurrentName();
  struct Case {
    const char* what;
    pruntime::ThreadOptions options;
    ThreadRole role;
    std::string name;
    size_t minStack;
  } cases[] = {
      {"named, tagged, own stack",
       pruntime::ThreadOptions("MenuRefresh").Role(ThreadRole::kUiDispatcher).StackBytes(200000),
       ThreadRole::kUiDispatcher, "MenuRefresh", 200000},
      // The kernel keeps 15 characters; a longer name must not leave the
      // thread unnamed.
      {"long name", pruntime::ThreadOptions("EventClass_LONGERTHANFIFTEEN"), ThreadRole::kUntagged, "EventClass_LONG",
       0},
      {"no name keeps the starter's", pruntime::ThreadOptions().Role(ThreadRole::kOxpProcessing),
       ThreadRole::kOxpProcessing, starterName, 0},
      // Not a page multiple: rounded, not refused.
      {"odd stack size", pruntime::ThreadOptions("Odd").StackBytes(70001), ThreadRole::kUntagged, "Odd", 70001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen seen = RunAndLook(c.options);
    EXPECT_EQ(seen.role, c.role);
    EXPECT_EQ(seen.name, c.name);
    // At least, not equal: an odd request such as 70001 bytes is rounded to whole pages.
    EXPECT_GE(seen.stackBytes, c.minStack);
    EXPECT_GE(c.options.StackBytesInForce(), c.minStack);
  }
  // The starter's own tag is untouched by the threads it started.
  EXPECT_EQ(CurrentThreadRole(), ThreadRole::kUntagged);
}

TEST(ThreadStartTest, AnOrdinaryPolicyIsAppliedThroughThePlatform) {
  // SCHED_OTHER is what every platform applies (the sim skips only the
  // real-time ones), so the body must see it.
  const Seen seen = RunAndLook(pruntime::ThreadOptions("Other").Scheduling(SCHED_OTHER, 0));
  EXPECT_EQ(seen.policy, SCHED_OTHER);
}

TEST(ThreadStartTest, ADetachedThreadRunsWithoutAnOwner) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ran = false;
  bool wasCurrent = false;
  pruntime::Thread* handle = nullptr;
  {
    // Declared outside the locked block so that it outlives the wait below, since the body reads
    // it through the pointer.
    pruntime::Thread thread;
    {
      // Holding the lock across the start keeps the body waiting until the pointer has been set.
      // Without it the body could run first, find null and record false.
      std::lock_guard<std::mutex> lock(mutex);
      thread = pruntime::StartThread(pruntime::ThreadOptions("Detached").Detached(), [&] {
        std::lock_guard<std::mutex> lock(mutex);
        wasCurrent = handle != nullptr && handle->IsCurrent();
        ran = true;
        cv.notify_all();
      });
      handle = &thread;
      EXPECT_TRUE(thread.Started());
      EXPECT_FALSE(thread.joinable());
      EXPECT_FALSE(thread.IsCurrent());
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a body that has finished and notified before this wait begins.
    cv.wait(lock, [&] { return ran; });
    handle = nullptr;
  }  // a detached handle may go while its thread runs
  EXPECT_TRUE(wasCurrent);
}

TEST(ThreadStartTest, AMovedHandleOwnsTheThreadAndTheEmptyOneDoesNothing) {
  std::atomic<bool> ran{false};
  pruntime::Thread first = pruntime::StartThread(pruntime::ThreadOptions("Moved"), [&] { ran = true; });
  pruntime::Thread second(std::move(first));
  EXPECT_FALSE(first.joinable());
  EXPECT_FALSE(first.Started());
  EXPECT_TRUE(first.join());  // nothing to join
  first.detach();             // nothing to detach
  EXPECT_TRUE(second.joinable());
  pruntime::Thread third;
  third = std::move(second);
  // Joining through the last owner guarantees that the body has run before the flag is read and
  // before it goes out of scope.
  EXPECT_TRUE(third.join());
  EXPECT_TRUE(ran.load());
}

}  // namespace
