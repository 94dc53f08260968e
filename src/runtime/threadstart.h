// The one way the station starts a thread. Whatever owns the thread (a
// PThread, an FCThread, an event class's dispatcher, a unit with a worker of
// its own), the new thread is made here, so every thread gets the same
// treatment before its body runs, in this order: its role tag
// (runtime/threadrole.h, so that entry points checking the tag see it from the
// first instruction), its name (what ps -L, gdb and the trace lines show; the
// kernel keeps 15 characters), and the scheduling it asks for, applied through
// the platform's real-time rule (platform::SetRealtimePolicy: the board
// applies it, the simulated board skips real-time policies). Stack size and
// joinable-or-detached are fixed at creation.
//
// A thread that asks for no scheduling keeps its starter's (POSIX threads
// inherit it): a thread started by a real-time thread that must not run
// real-time asks for SCHED_OTHER explicitly.
//
// Thread rules: StartThread may be called from any thread. A Thread handle has
// one owner at a time: join, detach, move and the destructor are never called
// at once from two threads, and join is never called by the thread itself
// (nor while the caller holds a lock the thread's body needs to end). A
// joinable handle must be joined or detached before it is destroyed or
// overwritten; otherwise the process ends, as with std::thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

#include "runtime/threadrole.h"

namespace pruntime {

// What a new thread is: chained setters, e.g.
//   ThreadOptions("MenuRefresh").Role(...).StackBytes(131072).Scheduling(SCHED_FIFO, p)
class ThreadOptions {
 public:
  // An empty name leaves the name the kernel gives (the starter's).
  explicit ThreadOptions(std::string name = std::string()) : m_name(std::move(name)) {}

  ThreadOptions& Role(ThreadRole role) {
    m_role = role;
    return *this;
  }
  // 0 keeps the system's default stack; other sizes are rounded up to whole
  // pages and to the system's minimum.
  ThreadOptions& StackBytes(size_t bytes) {
    m_stackBytes = bytes;
    return *this;
  }
  // Policy (SCHED_FIFO, SCHED_RR, SCHED_OTHER) and priority that the new
  // thread gives itself before its body runs.
  ThreadOptions& Scheduling(int policy, int priority) {
    m_setScheduling = true;
    m_policy = policy;
    m_priority = priority;
    return *this;
  }
  // Nobody joins the thread; its resources go when it ends.
  ThreadOptions& Detached() {
    m_detached = true;
    return *this;
  }

  const std::string& Name() const { return m_name; }
  ThreadRole GetRole() const { return m_role; }
  bool IsDetached() const { return m_detached; }
  bool SetsScheduling() const { return m_setScheduling; }
  int Policy() const { return m_policy; }
  int Priority() const { return m_priority; }
  size_t RequestedStackBytes() const { return m_stackBytes; }
  // The stack the thread will get: the rounded request, or the system's
  // default for 0.
  size_t StackBytesInForce() const;

 private:
  std::string m_name;
  ThreadRole m_role = ThreadRole::kUntagged;
  size_t m_stackBytes = 0;
  bool m_detached = false;
  bool m_setScheduling = false;
  int m_policy = SCHED_OTHER;
  int m_priority = 0;
};

// The handle of a started thread. Its member names follow std::thread's
// (joinable, join, detach), so a unit's owner code reads the same.
class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // True when a thread was created (joinable or detached).
  bool Started() const { return m_started; }
  // The pthread_create result when the thread could not be created, else 0.
  int CreateError() const { return m_createError; }
  // True while the thread is started and neither joined nor detached.
  bool joinable() const { return m_joinable; }
  // Waits for the thread's end; does nothing when not joinable. False when
  // the system refused the join (reported).
  bool join();
  // Lets the thread run on unowned; does nothing when not joinable.
  void detach();
  // True when the calling thread is this handle's thread.
  bool IsCurrent() const;
  // The thread's id; 0 when none was created. A detached thread's id is only
  // meaningful while the thread is known to run.
  pthread_t NativeHandle() const { return m_id; }

 private:
  friend Thread StartThread(const ThreadOptions& options, std::function<void()> body);

  pthread_t m_id = 0;
  bool m_started = false;
  bool m_joinable = false;
  int m_createError = 0;
};

// Creates the thread running body. A thread that cannot be created (after
// retrying the system's passing shortage, EAGAIN, for a bounded time) gives
// a handle that is not Started, with the reason in CreateError, and one
// report line; body is then dropped without running.
Thread StartThread(const ThreadOptions& options, std::function<void()> body);

}  // namespace pruntime
