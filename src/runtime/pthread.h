// Threads and the recursive mutex of the runtime.
//
// PThread is a named thread object whose body is the subclass's Main. The OS
// thread starts on the first Resume, always detached and with a 262144-byte
// stack. Stopping is cooperative: Terminate raises the thread's stop flag,
// which ends a PThread::Sleep of that thread at once, and waits a bounded time
// for the thread to leave Main. A thread body that blocks elsewhere (a
// condition variable, a socket) overrides Terminate to wake itself first and
// then calls PThread::Terminate.
//
// Thread rules: Resume, Terminate, IsTerminated, WaitForTermination and the
// name accessors may be called from any thread. A thread object must outlive
// its OS thread unless it was made auto-delete; the destructor of a running
// thread asks it to stop and joins it. A subclass whose Main uses its own
// members stops the thread in its own destructor (Terminate, then
// WaitForTermination), since they are gone by the time ~PThread runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/pobject.h"
#include "runtime/ptime.h"

// Base of the runtime's synchronisation objects.
class PSync : public PObject {};

// A recursive POSIX mutex: the owning thread may lock it again.
// Also usable with std::lock_guard / std::unique_lock (lock, unlock,
// try_lock).
class PTimedMutex : public PSync {
 public:
  PTimedMutex();
  ~PTimedMutex() override;
  PTimedMutex(const PTimedMutex&) = delete;
  PTimedMutex& operator=(const PTimedMutex&) = delete;

  // Locks; blocks while another thread holds it.
  void Wait();
  // Unlocks one level; the caller must hold it.
  void Signal();
  void lock() { Wait(); }
  void unlock() { Signal(); }
  bool try_lock();

 private:
  mutable pthread_mutex_t m_mutex;
};

class PThread : public PObject {
 public:
  enum Priority { LowestPriority = 0, LowPriority = 1, NormalPriority = 2, HighPriority = 3, HighestPriority = 4 };

  // The stack every thread of the runtime gets, whatever was asked for.
  static constexpr size_t kStackBytes = 262144;
  // How long Terminate waits for a thread to leave Main after asking it to.
  static constexpr int64_t kTerminateWaitMs = 1000;

  // Stores the values; no OS thread is created until the first Resume. The
  // name gets its ":" and address suffix when the thread starts.
  PThread(int stackSize, bool autoDelete = false, int priority = NormalPriority, const std::string& name = "");
  // Another thread destroying a running thread asks it to stop and joins it.
  ~PThread() override;
  PThread(const PThread&) = delete;
  PThread& operator=(const PThread&) = delete;

  // Starts the OS thread when it is not running (clears the stop flag first).
  virtual void Restart();
  // Asks the thread to stop and waits up to kTerminateWaitMs for it to end.
  // Called by the thread on itself it ends the thread at once. Does nothing
  // for the process's own record (stack size 0) or a thread that has ended.
  virtual void Terminate();
  // True when no OS thread runs this object.
  virtual bool IsTerminated() const;
  // The first call starts the thread; later calls start nothing.
  virtual void Resume();
  virtual std::string GetThreadName() const;
  // Stores name + ":" + the object's address as 8 hex digits ("??? PThread
  // ???" for an empty name).
  virtual void SetThreadName(const std::string& name);
  // The OS thread id, 0 while no OS thread runs.
  virtual pthread_t GetThreadId() const;
  // The thread's body. Long-running bodies poll IsStopRequested().
  virtual void Main() = 0;

  // Writes the thread name.
  void PrintOn(std::ostream& stream) const override;

  // Blocks until the thread has ended (returns at once on the thread itself).
  void WaitForTermination() const;
  // The same with a limit; true when the thread ended within it.
  bool WaitForTermination(const PTimeInterval& maxWait) const;

  // Set by Terminate (and by the destructor); cleared by Restart.
  bool IsStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
  bool IsAutoDelete() const { return m_autoDelete; }
  int GetPriority() const { return m_priority; }
  int GetStackSize() const { return m_stackSize; }

  // The thread object of the calling thread; null on a thread this runtime
  // did not start.
  static PThread* Current();

  // Sleeps the calling thread for the interval on the monotonic clock; signals
  // do not cut it short. A PThread whose stop was requested returns early.
  // 2147483647 ms sleeps until the stop request.
  static void Sleep(const PTimeInterval& interval);

 protected:
  // The process's own record: the calling thread, already running.
  struct AdoptCallingThread {};
  PThread(AdoptCallingThread, const std::string& name);

  void RequestStop() { m_stopRequested.store(true, std::memory_order_release); }

 private:
  static void* ThreadStart(void* arg);
  void ThreadEnd();

  bool m_autoDelete;
  std::string m_name;
  int m_stackSize;
  int m_priority;
  std::atomic<pthread_t> m_threadId{0};
  pthread_mutex_t m_startMutex;
  int m_suspendCount;
  bool m_firstStart;
  std::atomic<bool> m_stopRequested{false};
  mutable pthread_mutex_t m_nameMutex;
};
