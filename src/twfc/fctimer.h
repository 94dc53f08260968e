// Timers of the scheduler thread. An FCTimer is a due time, an interval, a
// callback (PNotifier) and/or an event to post, and a mode (one-shot or
// periodic). Every armed timer of the process sits in one list sorted by due
// time; the scheduler action FCTimerThread fires the due ones, so every
// callback runs on the scheduler thread, one after another, between other
// actions. The action sets its own period to the time until the next due
// timer, and any arming makes it due at once.
//
// Thread rules: timers may be armed, re-armed and stopped from any thread.
// A Stop (or the destructor) from another thread waits until a firing in
// progress has finished; from inside a callback it goes through at once. A
// callback may re-arm or stop any timer, its own included, but must never
// delete its own timer (a fatal assertion). Lock order: the list's
// processing lock before its state lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/pnotifier.h"
#include "runtime/ptime.h"
#include "twfc/fcscheduler.h"

class fcEvent;
class FCTimerList;

// Milliseconds and microseconds of the monotonic (platform) clock.
int64_t FCGetMonotonicTimeMs();
int64_t FCGetMonotonicTimeUs();

// The PTime value of a timer is its due time.
class FCTimer : public PTime {
 public:
  enum Mode { kPeriodic = 0, kOneShot = 1 };
  enum State { kStopped = 0, kArmed = 1, kFiring = 2 };

  // Arms a one-shot timer of the given interval; a zero interval leaves it
  // stopped (owners usually set the interval later).
  explicit FCTimer(int64_t milliseconds = 0, int64_t seconds = 0, int64_t minutes = 0, int64_t hours = 0,
                   int64_t days = 0);
  // The same with the callback that each firing calls.
  explicit FCTimer(const PNotifier& callback, int64_t milliseconds = 0);
  // The same with an event of which each firing posts a clone (normal
  // priority). The owner keeps the event alive as long as the timer.
  explicit FCTimer(const fcEvent& prototype, int64_t milliseconds = 0);
  // The same two with the interval first.
  FCTimer(int64_t milliseconds, const PNotifier& callback) : FCTimer(callback, milliseconds) {}
  FCTimer(int64_t milliseconds, const fcEvent& prototype) : FCTimer(prototype, milliseconds) {}
  // Stops the timer (waiting for a firing on another thread). Requires: not
  // called from this timer's own callback.
  ~FCTimer() override;
  FCTimer(const FCTimer&) = delete;
  FCTimer& operator=(const FCTimer&) = delete;

  virtual void SetTag(uint32_t tag) { m_tag.store(tag); }
  virtual uint32_t GetTag() const { return m_tag.load(); }
  // Calls the callback with (this timer, 1 while it stays armed, else 0),
  // then posts a clone of the event prototype. Called by the dispatcher.
  virtual void Fire();

  // Sets the interval and re-arms in the current mode (0 stops).
  void SetInterval(int64_t milliseconds, int64_t seconds = 0);
  FCTimer& SetIntervalMs(int32_t milliseconds);
  // Sets the interval and arms as periodic; each firing re-arms it one
  // interval after that firing.
  void Start(int64_t milliseconds);
  // Re-arms with the stored interval in the current mode.
  void Restart();
  // Disarms.
  void Stop();

  // True while armed or firing.
  bool IsRunning() const { return m_state.load(std::memory_order_acquire) != kStopped; }
  int GetState() const { return m_state.load(std::memory_order_acquire); }
  int GetMode() const;
  PTimeInterval GetInterval() const;
  PTime GetDueTime() const;

  void SetNotifier(const PNotifier& callback);
  PNotifier GetNotifier() const;
  void SetEventPrototype(const fcEvent* prototype);

 private:
  friend class FCTimerList;
  // Requires the list's state lock.
  void Arm(int mode);
  void Unlist();
  // Handles this timer at the head of the list during a pass; lowers
  // nextWaitMs to what this timer needs. Requires the processing lock.
  void Process(int64_t& nextWaitMs);

  FCTimerList& m_list;
  PNotifier m_callback;                  // state lock
  const fcEvent* m_prototype = nullptr;  // state lock
  PTimeInterval m_interval;              // state lock
  int m_mode = kOneShot;                 // state lock
  std::atomic<int> m_state{kStopped};    // written under the state lock
  std::atomic<uint32_t> m_tag{0};
  bool m_listed = false;  // state lock
  std::multimap<int64_t, FCTimer*>::iterator m_position;
};

// All armed timers of the process, by due time (equal due times in arrival
// order). One instance, created on first use and never destroyed.
class FCTimerList {
 public:
  static constexpr int64_t kNoTimerWaitMs = 2147483647;

  static FCTimerList& Instance();

  // Fires the due one-shot timers at the head of the list, and the first due
  // periodic one, in order of due time; returns the milliseconds until the
  // next timer is due (at least 1), or 2147483647 when none is armed.
  // Scheduler thread.
  int64_t ProcessDue();

  size_t GetSize() const;
  // The largest number of armed timers seen.
  int32_t GetTidemark() const;

 private:
  friend class FCTimer;
  FCTimerList() = default;

  // Held while a timer is processed and fired, so that a Stop from another
  // thread waits for the firing.
  std::recursive_mutex m_processingLock;
  // Guards the list, the tidemark and the timers' state, mode, interval, due
  // time and callbacks.
  mutable std::recursive_mutex m_stateLock;
  std::multimap<int64_t, FCTimer*> m_timers;  // key: due time in microseconds
  int32_t m_tidemark = 0;
  FCTimer* m_current = nullptr;  // processing lock
};

// The scheduler action that fires the timers: HIGH list, key 1. It runs when
// a timer is due or the set of timers has changed. Created (and registered
// with the scheduler) by the first timer that is armed.
class FCTimerThread : public FCPeriodicAction {
 public:
  static FCTimerThread& Instance();
  // Marks the set of timers as changed (creating the action if needed), so
  // the action runs in the next cycle. Any thread.
  static void SignalTimersChanged();

  bool Run() override;
  bool IsDue() override;
  // Fires timers without pause until halted (for a thread of its own; the
  // station does not use it).
  virtual void RunLoop();
  virtual void Reserved1() {}
  virtual void Resume();
  virtual void Reserved2() {}
  // The next Run finishes the action.
  virtual void Halt();

 private:
  FCTimerThread();
  std::atomic<int> m_stop{0};
  static std::atomic<int> s_timersChanged;
};
