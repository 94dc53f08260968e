/*
 * Runs registered actions cycle by cycle on one thread while a second thread watches that they
 * make progress. An action travels from the registration ring to the HIGH or LOW list, and once
 * finished through a garbage ring to its deletion or back to its owner. RunOne publishes the
 * running action's name and a progress counter in a process-wide record; the monitor samples that
 * record at both ends of a wait and reports to a callback. The audio side can start the cycle
 * timer, which sets the LOW pass's deadline and drops the pause after the cycle.
 */
#include "twfc/fcscheduler.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iomanip>
#include <ostream>
#include <thread>

#include "platform/clock.h"
#include "platform/system.h"
#include "runtime/pthread.h"
#include "runtime/threadstart.h"
#include "twfc/fcassert.h"
#include "twfc/fctrace.h"

namespace {

constexpr size_t kMaxNameLength = 255;

// What the scheduler thread publishes for the monitor thread. It lives until
// the process ends (never destroyed), so the detached monitor can read it
// while statics are torn down at exit.
struct SchedulerProgress {
  std::atomic<uint32_t> counter{0};
  // The running action's name, copied character by character: a look that
  // races with a copy only garbles its log text.
  std::atomic<uint32_t> nameLength{0};
  std::atomic<char> name[kMaxNameLength];
  std::mutex callbackMutex;
  std::function<void(bool, bool)> callback;
  std::mutex timingMutex;  // pairs with timingChanged
  std::condition_variable timingChanged;
  std::atomic<int64_t> lookPeriodMs{4000};  // 0 or less: the monitor thread pauses
  std::atomic<unsigned> stuckThreshold{9};
};

SchedulerProgress& Progress() {
  static SchedulerProgress* progress = new SchedulerProgress;
  return *progress;
}

// The scheduler the fatal path stops: the most recently built one alive.
std::atomic<FCScheduler*> g_liveScheduler{nullptr};

void StopLiveScheduler() {
  if (FCScheduler* scheduler = g_liveScheduler.load()) scheduler->Stop();
}

uint64_t NowUs() { return static_cast<uint64_t>(platform::GetClock().NowMicros()); }

std::string ThreadIdText() {
  std::ostringstream s;
  s << std::hex << std::setw(8) << std::setfill('0') << static_cast<uint32_t>(pthread_self());
  return s.str();
}

}  // namespace

// --- FCAction --------------------------------------------------------------

FCAction::FCAction(const std::string& name, int priorityClass, int32_t orderKey, bool autoDelete)
    : m_name(name), m_autoDelete(autoDelete), m_priorityClass(priorityClass), m_orderKey(orderKey) {}

void FCAction::PrintOn(std::ostream& stream) const {
  stream << m_name << " :" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec;
}

void FCAction::SetName(const std::string& name) { m_name = name; }

void FCAction::SetState(int state) { m_state.store(state, std::memory_order_release); }

void FCAction::SetPriorityClass(int priorityClass) { m_priorityClass = priorityClass; }

bool FCAction::RegisterToScheduler(bool start) {
  const bool queued = FCScheduler::Instance().RegisterAction(this);
  // Cleared only after queuing: an action that is still suspended cannot run to its end and be
  // deleted by the scheduler before this call has touched it for the last time.
  if (start) SetSuspended(false);
  return queued;
}

// --- FCPeriodicAction ------------------------------------------------------

FCPeriodicAction::FCPeriodicAction(const std::string& name, const PTimeInterval& period, int priorityClass,
                                   int32_t orderKey, bool autoDelete)
    : FCAction(name, priorityClass, orderKey, autoDelete) {
  // The base's SetPeriod, not an override: a subclass is not built yet.
  FCPeriodicAction::SetPeriod(period);
}

bool FCPeriodicAction::IsDue() { return m_nextDueTime < PTime(); }

void FCPeriodicAction::SetPeriod(const PTimeInterval& period) {
  m_period = period;
  // The qualified call bypasses an override of ComputeNextDueTime, even when SetPeriod is called
  // long after construction; OnBeforeRun does reach the override.
  FCPeriodicAction::ComputeNextDueTime();
}

// Counts from now, not from the missed due time: with a period of 20 ms, a run due at 100 that
// starts at 130 is next due at 150.
void FCPeriodicAction::ComputeNextDueTime() { m_nextDueTime = PTime() + m_period; }

// --- FCScheduler -----------------------------------------------------------

FCScheduler::FCScheduler(bool startMonitor) : FCAction("Scheduler", kLowPriority, -1, true) {
  m_high.reserve(64);
  m_low.reserve(64);
  g_liveScheduler.store(this);
  FCSetSchedulerStopHook(&StopLiveScheduler);
  if (startMonitor) {
    // The monitor thread is never joined and may outlive this object, so its body is static and
    // works on the shared progress record alone.
    pruntime::StartThread(pruntime::ThreadOptions("SchedulerMon")
                              .Scheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) - 2)
                              .Detached(),
                          &FCScheduler::SchedulerMonitor);
  }
}

FCScheduler::~FCScheduler() {
  FCScheduler* self = this;
  // Clears the pointer only if it still names this scheduler; a newer one stays reachable for the
  // fatal path.
  g_liveScheduler.compare_exchange_strong(self, nullptr);
  FinalGarbageCollector();
}

void FCScheduler::Stop() { m_running.store(false, std::memory_order_release); }

void FCScheduler::SleepMs() { PThread::Sleep(PTimeInterval(10)); }

uint16_t FCScheduler::GetIntervalMs() const { return m_intervalMs.load(std::memory_order_relaxed); }

bool FCScheduler::SetSchedulerIntervalInMs(unsigned intervalMs) {
  uint64_t target;
  // Each target is the interval times 500,000,000, so 8 gives 4,000,000,000. It is only reported
  // by GetCycleTarget; the LOW pass's deadline comes from m_intervalMs.
  switch (intervalMs) {
    case 3:
      target = 1500000000ull;
      break;
    case 5:
      target = 2500000000ull;
      break;
    case 8:
      target = 4000000000ull;
      break;
    case 16:
      target = 8000000000ull;
      break;
    case 24:
      target = 12000000000ull;
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, "FCScheduler",
               "FCScheduler::SetSchedulerIntervalInMs() interval=" << intervalMs << " NOT supported");
      return false;
  }
  m_cycleTarget.store(target, std::memory_order_relaxed);
  FC_TRACE(FC_TRACE_LIFE, "FCScheduler",
           "FCScheduler::SetSchedulerIntervalInMs() interval=" << intervalMs << ", targetCycles=" << target);
  m_intervalMs.store(static_cast<uint16_t>(intervalMs), std::memory_order_relaxed);
  return true;
}

// Duplicates are not detected, so an action must be registered only once: a second entry would put
// it on a list twice and lead to a second delete. After a successful push the scheduler thread may
// already own the action, which is why only the refused case reads its name.
bool FCScheduler::RegisterAction(FCAction* action) {
  if (action == nullptr) return false;
  bool queued;
  {
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    queued = m_registrations.push(action);
  }
  if (!queued) {
    FC_TRACE(FC_TRACE_ERROR, "FCScheduler", "Fail RegisterAction-:FIFOF FULL: name:" << action->GetName());
  }
  return queued;
}

// Only the first start in a cycle counts. The upper half of the current time completes the 32-bit
// start value: at 5,000,000 us, a start of 4,999,000 with the 8 ms interval puts the deadline at
// 5,007,000.
void FCScheduler::StartCycleTimer(uint64_t startUs) {
  if (m_cycleTimerStarted.load(std::memory_order_acquire) != 0) return;
  const uint64_t now = NowUs();
  const uint64_t start = startUs != 0 ? startUs : (now & 0xffffffffull);
  m_cycleDeadlineUs.store(((now & ~0xffffffffull) | (start & 0xffffffffull)) + CycleBudgetUs(),
                          std::memory_order_relaxed);
  // Stored last, with release: a cycle that sees the flag set also sees the deadline written
  // above.
  m_cycleTimerStarted.store(1, std::memory_order_release);
}

// The cycle target counts CPU cycles, the deadline microseconds of the clock:
// the LOW pass may use the interval itself, so a slow pass yields to the next
// cycle instead of running every due action.
uint64_t FCScheduler::CycleBudgetUs() const {
  return static_cast<uint64_t>(m_intervalMs.load(std::memory_order_relaxed)) * 1000u;
}

bool FCScheduler::CycleTimerExpired() const { return NowUs() >= m_cycleDeadlineUs.load(std::memory_order_relaxed); }

bool FCScheduler::Run() {
  while (IsRunning()) {
    if (RunCycle()) SleepMs();
  }
  return true;
}

// The order matters. New actions join the lists before any pass walks them, and the timer flag is
// reset before the HIGH pass so that a start during either pass is noticed. Without a start in the
// HIGH pass, the LOW pass gets a full interval from here on. RunLowPass clears m_noSleep, so the
// flag can be set only after it.
bool FCScheduler::RunCycle() {
  RegisterPending();
  m_cycleTimerStarted.store(0, std::memory_order_release);
  RunHighPass();
  if (m_cycleTimerStarted.load(std::memory_order_acquire) == 0) {
    m_cycleDeadlineUs.store(NowUs() + CycleBudgetUs(), std::memory_order_relaxed);
  }
  RunLowPass();
  CollectGarbage();
  if (m_cycleTimerStarted.load(std::memory_order_acquire) != 0) m_noSleep = true;
  return !m_noSleep;
}

void FCScheduler::RegisterPending() {
  // The ring is emptied into a local batch so that registering threads do not wait for the sorted
  // inserts.
  FCAction* batch[kRingSlots];
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    while (!m_registrations.empty()) batch[count++] = m_registrations.pop();
  }
  for (size_t i = 0; i < count; ++i) {
    FCAction* action = batch[i];
    if (action->GetPriorityClass() == kLowPriority) {
      // Joins at the top, above the saved index, so it gets its first turn only after the walk has
      // reached element 0 and started over.
      m_low.push_back(action);
      continue;
    }
    // After every action with a key not above its own: ascending keys, and of
    // equal keys the earliest registered runs first.
    const int32_t key = action->GetOrderKey();
    // With keys 5, 10, 20 in the list, a new 10 lands between the old 10 and the 20.
    auto at = std::upper_bound(m_high.begin(), m_high.end(), key,
                               [](int32_t k, const FCAction* a) { return k < a->GetOrderKey(); });
    m_high.insert(at, action);
  }
}

void FCScheduler::RunOne(FCAction* action) {
  SchedulerProgress& progress = Progress();
  const std::string& name = action->GetName();
  const size_t length = std::min(name.size(), kMaxNameLength);
  for (size_t i = 0; i < length; ++i) progress.name[i].store(name[i], std::memory_order_relaxed);
  // The release store follows the characters, so a reader that acquires this length sees the name
  // copied before it.
  progress.nameLength.store(static_cast<uint32_t>(length), std::memory_order_release);
  action->OnBeforeRun();
  // Finishing only marks the action. It stays on its list until a later visit moves it to the
  // garbage ring, so it is not deleted while its own Run is still on the stack.
  if (!action->Run()) action->SetState(kFinished);
  progress.nameLength.store(0, std::memory_order_release);
  progress.counter.fetch_add(1, std::memory_order_release);
}

void FCScheduler::RunHighPass() {
  for (size_t i = 0; i < m_high.size();) {
    FCAction* action = m_high[i];
    if (action->GetState() == kActive) {
      if (action->IsDue() && !action->IsSuspended()) RunOne(action);
      ++i;
    } else if (!m_highGarbage.full()) {
      // The next action slides into slot i, so i must not advance here.
      m_high.erase(m_high.begin() + static_cast<std::ptrdiff_t>(i));
      m_highGarbage.push(action);
    } else {
      ++i;  // stays until a later cycle has room
    }
  }
}

// Walks down from the saved index to element 0 at most. With five actions and a saved index of 3
// it visits 3, 2, 1, 0 and saves 4 for the next cycle; if time runs out before element 1, it saves
// 1 and resumes there.
void FCScheduler::RunLowPass() {
  m_noSleep = false;
  const size_t candidates = m_low.size();
  size_t idle = 0;
  bool nothingRunYet = true;
  int index = m_lowSavedIndex;
  while (idle < candidates && index >= 0) {
    if (m_low.empty()) {
      index = 0;
      FC_TRACE(FC_TRACE_PROTOCOL, "FCScheduler", "myLowPriorityActions.GetSize() == 0");
      break;
    }
    if (static_cast<size_t>(index) >= m_low.size()) index = static_cast<int>(m_low.size()) - 1;
    // The deadline is ignored until one action has run, so even a HIGH pass that used up the whole
    // interval cannot keep a due LOW action from its turn.
    if (!nothingRunYet && CycleTimerExpired()) break;
    FCAction* action = m_low[static_cast<size_t>(index)];
    if (action->GetState() == kActive) {
      if (action->IsDue() && !action->IsSuspended()) {
        RunOne(action);
        nothingRunYet = false;
        idle = 0;
      } else {
        ++idle;
      }
    } else if (!m_lowGarbage.full()) {
      // Only elements above the index move down, and those were passed already or wait for the
      // next walk; the decrement below still reaches the right neighbour.
      m_low.erase(m_low.begin() + index);
      m_lowGarbage.push(action);
    }
    if (index <= 0) {
      // Never past the first element in one cycle; the next pass starts at
      // the top of the list.
      index = m_low.empty() ? 0 : static_cast<int>(m_low.size()) - 1;
      break;
    }
    --index;
  }
  m_lowSavedIndex = index;
}

void FCScheduler::CollectGarbage() {
  for (auto* ring : {&m_highGarbage, &m_lowGarbage}) {
    if (ring->empty()) continue;
    // One action per ring and cycle: ten finished LOW actions take ten cycles to delete, though
    // they leave the list earlier.
    FCAction* action = ring->pop();
    if (action->IsAutoDelete()) delete action;
  }
}

// Must not overlap with a running cycle, because the lists have no lock. Queued actions are
// deleted while the registration mutex is held, so their destructors must not register anything:
// the mutex is not recursive.
void FCScheduler::FinalGarbageCollector() {
  {
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    while (!m_registrations.empty()) {
      FCAction* action = m_registrations.pop();
      if (action->IsAutoDelete()) delete action;
    }
  }
  // Finished actions still waiting for their turn to be deleted.
  for (auto* ring : {&m_highGarbage, &m_lowGarbage}) {
    while (!ring->empty()) {
      FCAction* action = ring->pop();
      if (action->IsAutoDelete()) delete action;
    }
  }
  struct ListOf {
    std::vector<FCAction*>* list;
    const char* which;
  };
  for (const ListOf& l : {ListOf{&m_high, "HIGH"}, ListOf{&m_low, "LOW"}}) {
    while (!l.list->empty()) {
      FCAction* action = l.list->front();
      l.list->erase(l.list->begin());
      if (action->IsAutoDelete()) {
        FC_TRACE(FC_TRACE_VERBOSE, "FCScheduler",
                 "FinalGarbageCollector() remove AND delete " << l.which << " prio action " << action->GetName());
        delete action;
      } else {
        FC_TRACE(FC_TRACE_VERBOSE, "FCScheduler",
                 "FinalGarbageCollector() ONLY remove " << l.which << " prio action " << action->GetName());
      }
    }
  }
}

// --- Monitor ---------------------------------------------------------------

uint32_t FCScheduler::GetProgressCounter() { return Progress().counter.load(std::memory_order_acquire); }

std::string FCScheduler::GetRunningActionName() {
  SchedulerProgress& progress = Progress();
  const uint32_t length = std::min<uint32_t>(progress.nameLength.load(std::memory_order_acquire), kMaxNameLength);
  std::string name(length, '\0');
  for (uint32_t i = 0; i < length; ++i) name[i] = progress.name[i].load(std::memory_order_relaxed);
  return name;
}

void FCScheduler::SetMonitorCallback(std::function<void(bool, bool)> callback) {
  SchedulerProgress& progress = Progress();
  std::lock_guard<std::mutex> lock(progress.callbackMutex);
  progress.callback = std::move(callback);
}

void FCScheduler::SetMonitorTiming(int64_t lookPeriodMs, unsigned stuckThreshold) {
  SchedulerProgress& progress = Progress();
  {
    // The values are atomic, yet the lock is needed: without it the monitor could read the old
    // period, miss the notification and then wait.
    std::lock_guard<std::mutex> lock(progress.timingMutex);
    progress.lookPeriodMs.store(lookPeriodMs);
    progress.stuckThreshold.store(stuckThreshold);
  }
  progress.timingChanged.notify_all();
}

void FCScheduler::SchedulerMonitor() {
  FC_TRACE(FC_TRACE_BANNER, "FCScheduler", "SchedulerMonitor - PID:" << getpid() << " - TID:0x" << ThreadIdText());
  FC_TRACE(FC_TRACE_LIFE, "FCScheduler", "SchedulerMonitor running");
  SchedulerProgress& progress = Progress();
  FCSchedulerMonitor monitor(progress.stuckThreshold.load(), true);
  for (;;) {
    monitor.SetStuckThreshold(progress.stuckThreshold.load());
    monitor.BeginLook();
    // Real time, not the platform clock: the monitor watches real progress
    // and must keep feeding the hardware watchdog whatever clock a test has
    // installed. A new timing cuts the wait short.
    {
      std::unique_lock<std::mutex> lock(progress.timingMutex);
      const auto start = std::chrono::steady_clock::now();
      // The period is read again after every wake, always against the same start, so spurious
      // wakes do no harm. If 4000 ms is cut to 500 after one second, the end already lies in the
      // past and the look finishes at once.
      for (;;) {
        const int64_t period = progress.lookPeriodMs.load();
        if (period <= 0) {
          progress.timingChanged.wait(lock);
          continue;
        }
        const auto end = start + std::chrono::milliseconds(period);
        if (std::chrono::steady_clock::now() >= end) break;
        progress.timingChanged.wait_until(lock, end);
      }
    }
    monitor.EndLook();
  }
}

void FCSchedulerMonitor::BeginLook() {
  m_counterAtStart = FCScheduler::GetProgressCounter();
  FC_TRACE(FC_TRACE_PROTOCOL, "FCScheduler", "'" << FCScheduler::GetRunningActionName() << "'-" << m_counterAtStart);
}

void FCSchedulerMonitor::EndLook() {
  const std::string running = FCScheduler::GetRunningActionName();
  // An unchanged counter with a name present means that no run was completed during the look. A
  // counter of 0 is exempt, so nothing is judged before the first run has completed.
  if (m_counterAtStart != 0 && FCScheduler::GetProgressCounter() == m_counterAtStart && !running.empty()) {
    ++m_stuckLooks;
    m_stuck = true;
    FC_TRACE(FC_TRACE_ERROR, "FCScheduler",
             "!!!! Probable FCScheduler lockup!!!!, watchdog may reboot '" << running << "'-" << m_counterAtStart);
  } else {
    m_stuckLooks = 0;
    m_stuck = false;
  }
  // Called under the mutex, so that once SetMonitorCallback has replaced a
  // callback, the old one is no longer running (its owner may go).
  SchedulerProgress& progress = Progress();
  std::lock_guard<std::mutex> lock(progress.callbackMutex);
  if (m_pausable && progress.lookPeriodMs.load() <= 0) return;
  // With a threshold of 9, looks 1 to 8 of a lockup report (false, true) and the ninth (true,
  // true), after some 36 s at 4000 ms each. Testing m_stuck as well keeps a threshold of 0 from
  // reporting deadlock on a healthy look.
  if (progress.callback) progress.callback(m_stuckLooks >= m_stuckThreshold && m_stuck, m_stuck);
}

// --- FCAdaptiveSleep -------------------------------------------------------

void FCAdaptiveSleep::SetPeriod(int64_t periodNs) {
  m_periodNs = periodNs;
  m_nextDeadlineNs = platform::GetClock().NowMicros() * 1000 + periodNs;
}

// Advancing from the old deadline keeps the rate free of drift. With 20 ms periods and a deadline
// at 40, a caller arriving at 55 returns at once and is next held until 60. SetPeriod must come
// first; before it both values are 0 and the call does not wait.
void FCAdaptiveSleep::Sleep() {
  platform::Clock& clock = platform::GetClock();
  const int64_t now = clock.NowMicros() * 1000;
  if (now < m_nextDeadlineNs) clock.SleepMicros((m_nextDeadlineNs - now) / 1000);
  m_nextDeadlineNs += m_periodNs;
}
