// The cooperative scheduler: all protocol work of the station runs as
// actions on one thread, the one that calls FCScheduler::Run. Actions are
// handed over through a locked registration ring; from then on only the
// scheduler thread touches them, so an action's Run needs no lock against
// the scheduler. HIGH actions run every cycle in order of their key; LOW
// actions share the rest of a cycle, resuming across cycles where the last
// pass stopped. Finished actions are removed and, with auto-delete, deleted
// by the scheduler (at most one per list per cycle).
//
// Thread rules: any thread registers actions, stops the scheduler, sets or
// clears an action's suspended flag, finishes an action and starts the cycle
// timer (the audio driver does). Everything else of an action (its name,
// period, Run) belongs to the scheduler thread once it is registered.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/pobject.h"
#include "runtime/ptime.h"
#include "twfc/fcfifo.h"
#include "twfc/singleton.h"

class FCAction : public PObject {
 public:
  enum State { kActive = 0, kFinished = 1 };
  // Priority class 1 puts an action on the LOW list, any other value on the
  // HIGH list.
  enum PriorityClass { kHighPriority = 0, kLowPriority = 1 };

  // An action starts active and suspended: it runs only once it is
  // registered with start (or its suspended flag is cleared). With
  // auto-delete the scheduler deletes it when it removes it; otherwise the
  // owner keeps it alive until the scheduler has dropped it.
  explicit FCAction(const std::string& name, int priorityClass = kLowPriority, int32_t orderKey = -1,
                    bool autoDelete = true);
  ~FCAction() override = default;

  // Writes the name, " :" and the object's address in hexadecimal.
  void PrintOn(std::ostream& stream) const override;

  // Called by the scheduler right before each Run.
  virtual void OnBeforeRun() {}
  // The action's work for one turn; false means the action has finished.
  virtual bool Run() = 0;
  // Whether the action wants to run now.
  virtual bool IsDue() { return true; }
  virtual void SetName(const std::string& name);
  // kActive or kFinished; any thread.
  virtual void SetState(int state);
  // Requires: the action is not registered yet.
  virtual void SetPriorityClass(int priorityClass);
  // Marks the action finished: the scheduler runs it no more, removes it and
  // deletes it when it was created with auto-delete. Any thread.
  virtual void Finish() { SetState(kFinished); }
  // The same operation under the name the data links use.
  void Terminate() { Finish(); }

  // Hands the action to the scheduler singleton; with start the action is
  // runnable at once, otherwise it stays suspended. The suspended flag is
  // cleared with start even when the scheduler refuses the action. Returns
  // whether the action was queued.
  bool RegisterToScheduler(bool start);

  const std::string& GetName() const { return m_name; }
  int GetState() const { return m_state.load(std::memory_order_acquire); }
  bool IsSuspended() const { return m_suspended.load(std::memory_order_acquire) != 0; }
  // A suspended action is skipped; clearing the flag lets it run at its next
  // due time. Any thread.
  void SetSuspended(bool suspended) { m_suspended.store(suspended ? 1 : 0, std::memory_order_release); }
  int GetPriorityClass() const { return m_priorityClass; }
  int32_t GetOrderKey() const { return m_orderKey; }
  bool IsAutoDelete() const { return m_autoDelete; }

 private:
  std::string m_name;
  std::atomic<int> m_state{kActive};
  std::atomic<int> m_suspended{1};
  bool m_autoDelete;
  int m_priorityClass;
  int32_t m_orderKey;
};

// An action that is due once per period, measured from the start of one run
// to the start of the next, without catching up on missed turns. The first
// run comes one period after construction. A period of 0 is due in every
// cycle in which the clock has moved on.
class FCPeriodicAction : public FCAction {
 public:
  explicit FCPeriodicAction(const std::string& name, const PTimeInterval& period = PTimeInterval(0),
                            int priorityClass = kLowPriority, int32_t orderKey = -1, bool autoDelete = true);

  // Sets the next due time, so the period runs from the start of this run.
  void OnBeforeRun() override { ComputeNextDueTime(); }
  // True when the next due time is strictly before now.
  bool IsDue() override;
  // Stores the period and sets the next due time to now + period. Scheduler
  // thread, or before registration.
  virtual void SetPeriod(const PTimeInterval& period);
  virtual void ComputeNextDueTime();

  const PTimeInterval& GetPeriod() const { return m_period; }
  const PTime& GetNextDueTime() const { return m_nextDueTime; }

 private:
  PTimeInterval m_period;
  PTime m_nextDueTime;
};

class FCScheduler : public FCAction, public ThreadSafeSingleton<FCScheduler> {
 public:
  // Ring sizes: waiting registrations, finished actions awaiting removal.
  static constexpr size_t kRingSlots = 255;

  // The station's scheduler is Instance(), which also starts the scheduler
  // monitor thread. Tests may build their own without the monitor.
  explicit FCScheduler(bool startMonitor = true);
  // Runs FinalGarbageCollector.
  ~FCScheduler() override;

  // An empty hook, kept for subclasses.
  virtual void OnIdle() {}
  // Clears the running flag; Run returns at the start of its next cycle. Any
  // thread (the fatal path calls it).
  virtual void Stop();
  // The pause between cycles: 10 ms on the platform clock.
  virtual void SleepMs();
  virtual uint16_t GetIntervalMs() const;
  // Accepts 3, 5, 8, 16 and 24 ms, each with its cycle target; any other
  // value is logged and changes nothing (false).
  virtual bool SetSchedulerIntervalInMs(unsigned intervalMs);
  // Queues an action for the next cycle; any thread. False for a null action
  // or when 255 registrations are already waiting (logged; the action never
  // runs).
  virtual bool RegisterAction(FCAction* action);
  // Empties the registration ring, the lists and the garbage rings, deleting
  // the auto-delete actions.
  virtual void FinalGarbageCollector();

  // The loop of the scheduler thread: cycles until Stop, then returns true.
  // Called once, by the thread that is to run the actions.
  bool Run() override;
  // One cycle without the pause after it (tests run the scheduler cycle by
  // cycle). Returns whether Run would pause after this cycle: false when the
  // cycle timer was started during it.
  bool RunCycle();
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }

  // Called by the direct audio driver after each block it hands to the
  // device (any thread, no lock): the next cycle then follows at once.
  // start is in microseconds of the monotonic clock (its low 32 bits), 0 for
  // now.
  void StartCycleTimer(uint64_t startUs = 0);
  uint64_t GetCycleTarget() const { return m_cycleTarget.load(std::memory_order_relaxed); }

  // Numbers of actions on the lists (scheduler thread, or while it does not
  // run).
  size_t GetHighCount() const { return m_high.size(); }
  size_t GetLowCount() const { return m_low.size(); }

  // The monitor's view of the process: the progress counter (incremented
  // after every action run, wraps) and the name of the action inside its run
  // ("" between runs). Any thread.
  static uint32_t GetProgressCounter();
  static std::string GetRunningActionName();
  // Replaces the callback that every look of the monitor ends in (deadlocked,
  // missed checkpoint); an empty function removes it. Any thread except from
  // inside the callback; when it returns the old callback is not running.
  static void SetMonitorCallback(std::function<void(bool, bool)> callback);
  // The monitor's look period (real time) and the number of stuck looks in a
  // row that mean deadlock (4000 ms and 9 in the station). For tests: takes
  // effect for the monitor thread at once; a period of 0 pauses its looks
  // (a look that has not called the callback yet calls none).
  static void SetMonitorTiming(int64_t lookPeriodMs, unsigned stuckThreshold);
  // The body of the monitor thread "SchedulerMon"; never returns.
  static void SchedulerMonitor();

 private:
  void RegisterPending();
  void RunHighPass();
  void RunLowPass();
  void CollectGarbage();
  void RunOne(FCAction* action);
  bool CycleTimerExpired() const;
  // How far the cycle deadline lies ahead: the interval, in microseconds.
  uint64_t CycleBudgetUs() const;

  std::vector<FCAction*> m_high;  // walk order: ascending key, equal keys in arrival order
  std::vector<FCAction*> m_low;   // arrival order; walked from the saved index down
  std::atomic<bool> m_running{true};
  bool m_noSleep = false;
  std::atomic<uint16_t> m_intervalMs{8};
  int m_lowSavedIndex = 0;
  FCFifoImpl<FCAction*, kRingSlots> m_highGarbage;
  FCFifoImpl<FCAction*, kRingSlots> m_lowGarbage;
  std::mutex m_registrationMutex;  // guards m_registrations
  FCFifoImpl<FCAction*, kRingSlots> m_registrations;
  // The cycle timer; the audio side writes both words.
  std::atomic<uint64_t> m_cycleDeadlineUs{0};
  std::atomic<int> m_cycleTimerStarted{0};
  std::atomic<uint64_t> m_cycleTarget{4000000000ull};
};

// One look of the scheduler monitor, split around its wait so that tests can
// drive looks without the thread: BeginLook samples the progress counter,
// EndLook judges the look and calls the monitor callback. A look is stuck
// when the counter did not move while an action is inside its run (a
// scheduler that never ran anything is never stuck).
class FCSchedulerMonitor {
 public:
  // A pausable monitor (the thread's) skips the callback while the monitor
  // timing is paused.
  explicit FCSchedulerMonitor(unsigned stuckThreshold = 9, bool pausable = false)
      : m_stuckThreshold(stuckThreshold), m_pausable(pausable) {}
  void BeginLook();
  void EndLook();
  void SetStuckThreshold(unsigned stuckThreshold) { m_stuckThreshold = stuckThreshold; }
  unsigned GetStuckLooks() const { return m_stuckLooks; }
  bool IsStuck() const { return m_stuck; }

 private:
  unsigned m_stuckThreshold;
  bool m_pausable;
  uint32_t m_counterAtStart = 0;
  unsigned m_stuckLooks = 0;
  bool m_stuck = false;
};

// A fixed-rate sleeper for paced threads: each Sleep ends one period after
// the previous deadline. A caller that has fallen behind runs without
// sleeping until it has caught up. One thread.
class FCAdaptiveSleep {
 public:
  // period in ns; the next deadline is now + period.
  void SetPeriod(int64_t periodNs);
  void Sleep();

 private:
  int64_t m_periodNs = 0;
  int64_t m_nextDeadlineNs = 0;
};
