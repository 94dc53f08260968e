// The deferred file writer. Objects whose contents belong in a file register
// a delegate; changing the contents only marks the delegate dirty, and the
// writer's own thread "FCFileMgt" later writes every dirty delegate, so that
// flash writes never run on the threads that change the data. A pass runs
// when the writer's repeating timer expires, when a delegate is registered,
// and on Flush and Stop.
//
// A delegate's dirty flag is cleared before its write starts, so a change
// made during a write is written on the next pass; a write that fails leaves
// the delegate dirty, and the next pass tries again.
//
// Thread rules: AddDelegate, Flush, FlushAll and Stop may be called from any
// thread except the writer's own; delegates are written only on the writer
// thread, one after another. The timer notification runs on the scheduler
// thread and only wakes the writer.
#pragma once

#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <vector>

#include "runtime/pnotifier.h"
#include "runtime/threadstart.h"
#include "twfc/fctimer.h"

class FCFileMgtThread {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Writes the owner's contents to its file; true when the file was written.
    virtual bool WriteToFile() = 0;

    // Owners call this after every change that belongs in the file.
    void SetDirty() { m_dirty.store(true, std::memory_order_release); }
    bool IsDirty() const { return m_dirty.load(std::memory_order_acquire); }

   private:
    friend class FCFileMgtThread;
    std::atomic<bool> m_dirty{false};
  };

  // Starts the writer thread at once; the timer starts with StartWriteTimer.
  explicit FCFileMgtThread(int periodMs);
  // Stops the writer (writing what is dirty first).
  virtual ~FCFileMgtThread();
  FCFileMgtThread(const FCFileMgtThread&) = delete;
  FCFileMgtThread& operator=(const FCFileMgtThread&) = delete;

  // Registers a delegate (not owned; it must outlive the writer's use of it)
  // and wakes the writer.
  void AddDelegate(Delegate* delegate);
  // Starts the repeating scheduler timer of the writer's period.
  void StartWriteTimer();

  // Writes every delegate that is dirty now and waits for that pass to end.
  // Returns true when no write failed. A stopped writer returns true at once.
  bool Flush();
  // Stops the timer, runs a last pass for every dirty delegate, ends the
  // thread and forgets the delegates. Nothing is written afterwards. Safe to
  // call twice.
  void Stop();
  bool IsRunning() const;

  // Flushes every running writer of the process; used before a reboot or a
  // reset to defaults so that no change is lost. A delegate's write must not
  // create, stop or destroy a writer (the list of writers is held meanwhile).
  static void FlushAll();

 public:
  // The timer's notification (scheduler thread): wakes the writer; never
  // waits.
  PDECLARE_NOTIFIER(FCFileMgtThread, OnWriteToFileTimeout);

 private:
  void Main();
  // One pass over the delegates; returns true when no write failed.
  bool WritePass(const std::vector<Delegate*>& delegates);

  mutable boost::mutex m_mutex;
  boost::condition_variable m_work;
  boost::condition_variable m_flushDone;
  // Flush requests are numbered so a pass that began before a request never
  // answers it.
  uint64_t m_flushRequested = 0;
  uint64_t m_flushCompleted = 0;
  bool m_lastFlushOk = true;
  bool m_workPending = false;
  std::vector<Delegate*> m_delegates;
  bool m_running = true;
  FCTimer m_timer;
  int m_periodMs;
  pruntime::Thread m_thread;
};
