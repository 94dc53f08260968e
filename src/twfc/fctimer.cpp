/*
 * Keeps armed timers in a map ordered by due time and fires them from a scheduler action. Arming a
 * timer inserts it and raises a changed flag, which makes the action due; its Run drains the head
 * of the list and takes the wait until the next timer as its new period. Two recursive locks
 * divide the work: the state lock covers short accesses to the list and timer fields, while the
 * processing lock spans a whole firing. Code that needs both takes the processing lock first.
 */
#include "twfc/fctimer.h"

#include <boost/assert.hpp>

#include "platform/clock.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

// The division drops the fraction: 1999 microseconds give 1 ms.
int64_t FCGetMonotonicTimeMs() { return platform::GetClock().NowMicros() / 1000; }
int64_t FCGetMonotonicTimeUs() { return platform::GetClock().NowMicros(); }

// --- FCTimer ---------------------------------------------------------------

FCTimer::FCTimer(int64_t milliseconds, int64_t seconds, int64_t minutes, int64_t hours, int64_t days)
    : m_list(FCTimerList::Instance()), m_interval(milliseconds, seconds, minutes, hours, days) {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  Arm(kOneShot);
}

FCTimer::FCTimer(const PNotifier& callback, int64_t milliseconds)
    : m_list(FCTimerList::Instance()), m_callback(callback), m_interval(milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  Arm(kOneShot);
}

FCTimer::FCTimer(const fcEvent& prototype, int64_t milliseconds)
    : m_list(FCTimerList::Instance()), m_prototype(&prototype), m_interval(milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  Arm(kOneShot);
}

FCTimer::~FCTimer() {
  // Held until the destructor's body ends, so no pass can pick this timer while it is being
  // stopped.
  std::lock_guard<std::recursive_mutex> processing(m_list.m_processingLock);
  // The pass touches the timer again after its callback returns.
  BOOST_ASSERT_MSG(m_list.m_current != this, "a timer callback must not delete its own timer");
  Stop();
}

// Re-arming replaces the old entry, so a timer is listed at most once. The due time is compared
// with the same now it was computed from, so an interval of zero or less leaves the timer stopped
// and unlisted.
void FCTimer::Arm(int mode) {
  Unlist();
  const PTime now;
  static_cast<PTime&>(*this) = now + m_interval;
  m_mode = mode;
  const bool armed = static_cast<const PTime&>(*this) > now;
  m_state.store(armed ? kArmed : kStopped, std::memory_order_release);
  if (!armed) return;
  // The key is a copy of the due time, so a listed timer's due time must change only through here,
  // after Unlist. Equal keys keep their order of insertion.
  m_position = m_list.m_timers.emplace(static_cast<int64_t>(GetTimestamp()), this);
  m_listed = true;
  const int32_t size = static_cast<int32_t>(m_list.m_timers.size());
  if (size > m_list.m_tidemark) {
    m_list.m_tidemark = size;
    FC_TRACE(FC_TRACE_VERBOSE, "General", "Timers tidemark increased to " << size);
  }
  FCTimerThread::SignalTimersChanged();
}

void FCTimer::Unlist() {
  // m_position is valid only while m_listed is true; erasing through it a second time would be
  // undefined.
  if (!m_listed) return;
  m_list.m_timers.erase(m_position);
  m_listed = false;
}

void FCTimer::SetInterval(int64_t milliseconds, int64_t seconds) {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  m_interval = PTimeInterval(milliseconds, seconds);
  Arm(m_mode);
}

FCTimer& FCTimer::SetIntervalMs(int32_t milliseconds) {
  SetInterval(milliseconds);
  return *this;
}

void FCTimer::Start(int64_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  m_interval = PTimeInterval(milliseconds);
  Arm(kPeriodic);
}

void FCTimer::Restart() {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  Arm(m_mode);
}

void FCTimer::Stop() {
  // Waits for a firing on another thread. The lock is recursive, so a callback can stop its own
  // timer without blocking itself.
  std::lock_guard<std::recursive_mutex> processing(m_list.m_processingLock);
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  if (m_state.load(std::memory_order_relaxed) == kStopped) return;
  // Mode and interval survive, so Restart can resume with them.
  m_state.store(kStopped, std::memory_order_release);
  Unlist();
}

int FCTimer::GetMode() const {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  return m_mode;
}

PTimeInterval FCTimer::GetInterval() const {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  return m_interval;
}

PTime FCTimer::GetDueTime() const {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  return static_cast<const PTime&>(*this);
}

void FCTimer::SetNotifier(const PNotifier& callback) {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  m_callback = callback;
}

PNotifier FCTimer::GetNotifier() const {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  return m_callback;
}

void FCTimer::SetEventPrototype(const fcEvent* prototype) {
  std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
  m_prototype = prototype;
}

// Rechecks state and due time under the state lock, because another thread may have re-armed the
// timer after ProcessDue picked it.
void FCTimer::Process(int64_t& nextWaitMs) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
    const int state = m_state.load(std::memory_order_relaxed);
    if (state == kStopped) {
      Unlist();
      return;
    }
    m_state.store(kFiring, std::memory_order_release);
    const PTime now;
    const PTime& due = *this;
    if (due > now) {
      int64_t remaining = (due - now).GetMilliSeconds();
      // A remainder of 400 microseconds comes out as 0 ms; rounding it up to 1 avoids a zero wait.
      if (remaining < 1) remaining = 1;
      if (remaining < nextWaitMs) nextWaitMs = remaining;
      return;
    }
    if (m_mode == kOneShot) {
      // Stopped before the callback runs, so a Restart made inside the callback is not overwritten
      // afterwards.
      m_state.store(kStopped, std::memory_order_release);
      Unlist();
    } else {
      // Counts from now, not from the missed due time: a 250 ms timer due at 1000 but handled at
      // 1030 is next due at 1280. Re-arming before the callback also lets a Stop inside it take
      // effect.
      Arm(kPeriodic);
      if (m_interval.GetMilliSeconds() < nextWaitMs) nextWaitMs = m_interval.GetMilliSeconds();
    }
  }
  // Runs without the state lock, so other threads can arm timers during a long callback; the
  // processing lock is still held by ProcessDue.
  Fire();
}

void FCTimer::Fire() {
  PNotifier callback;
  const fcEvent* prototype;
  {
    std::lock_guard<std::recursive_mutex> lock(m_list.m_stateLock);
    // Copies both under the lock, so a SetNotifier during the call cannot replace the callback
    // being executed.
    callback = m_callback;
    prototype = m_prototype;
  }
  // The state is read just before the call: a one-shot timer normally passes 0, a periodic one 1.
  if (!callback.IsNULL()) callback(*this, IsRunning() ? 1 : 0);
  if (prototype != nullptr) fcPostEvent(prototype->Clone());
}

// --- FCTimerList -----------------------------------------------------------

FCTimerList& FCTimerList::Instance() {
  // Never destroyed: timers owned by statics may be stopped during exit.
  static FCTimerList* list = new FCTimerList;
  return *list;
}

int64_t FCTimerList::ProcessDue() {
  int64_t nextWaitMs = kNoTimerWaitMs;
  for (;;) {
    // Taken anew for each timer, which gives a waiting Stop a chance between two firings.
    std::lock_guard<std::recursive_mutex> processing(m_processingLock);
    FCTimer* timer;
    {
      std::lock_guard<std::recursive_mutex> lock(m_stateLock);
      if (m_timers.empty()) break;
      timer = m_timers.begin()->second;
    }
    m_current = timer;
    timer->Process(nextWaitMs);
    m_current = nullptr;
    // Still running means the timer was not yet due or has been armed again. In the second case
    // Arm raised the changed flag, so further due timers are handled in the next cycle. A stopped
    // timer has left the list, and the loop goes on to the new head.
    if (timer->IsRunning()) break;
  }
  return nextWaitMs;
}

size_t FCTimerList::GetSize() const {
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  return m_timers.size();
}

int32_t FCTimerList::GetTidemark() const {
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  return m_tidemark;
}

// --- FCTimerThread ---------------------------------------------------------

std::atomic<int> FCTimerThread::s_timersChanged{0};

FCTimerThread::FCTimerThread() : FCPeriodicAction("FCTimerThread", PTimeInterval(0), kHighPriority, 1, true) {}

FCTimerThread& FCTimerThread::Instance() {
  static std::once_flag once;
  static FCTimerThread* instance = nullptr;
  // Any thread may arm the first timer, so creation and registration must happen exactly once.
  std::call_once(once, [] {
    instance = new FCTimerThread;
    // The scheduler owns it from here (auto-delete).
    instance->RegisterToScheduler(true);
  });
  return *instance;
}

void FCTimerThread::SignalTimersChanged() {
  Instance();
  s_timersChanged.store(1, std::memory_order_release);
}

bool FCTimerThread::IsDue() {
  // The flag cuts short a long period when a newly armed timer is due earlier.
  return s_timersChanged.load(std::memory_order_acquire) != 0 || FCPeriodicAction::IsDue();
}

bool FCTimerThread::Run() {
  // Cleared before the pass, not after it: a timer armed meanwhile sets the flag again and is not
  // missed.
  s_timersChanged.store(0, std::memory_order_release);
  const int64_t nextWaitMs = FCTimerList::Instance().ProcessDue();
  SetPeriod(PTimeInterval(nextWaitMs));
  return m_stop.load() == 0;
}

void FCTimerThread::RunLoop() {
  while (m_stop.load() == 0) FCTimerList::Instance().ProcessDue();
}

void FCTimerThread::Resume() { m_stop.store(0); }

// Seen by Run only after its pass, so due timers are still fired once before it returns false.
void FCTimerThread::Halt() { m_stop.store(1); }
