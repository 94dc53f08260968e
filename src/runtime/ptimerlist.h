// The list of all PTimer objects and the housekeeping thread that counts
// them down. Internal to the runtime; users hold PTimer objects only.
// Thread rules: the list mutex guards membership and the walk of a pass (it is
// released while one timer is processed); the processing mutex guards each
// timer's state and is taken alone. A timer's destructor waits while a pass
// processes that very timer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/pthread.h"
#include "runtime/ptime.h"

class PTimer;

class PTimerList : public PObject {
 public:
  PTimerList() = default;
  PTimerList(const PTimerList&) = delete;
  PTimerList& operator=(const PTimerList&) = delete;

  void Append(PTimer* timer);
  void Remove(PTimer* timer);
  // One pass over all timers; returns the time until the next one runs down,
  // or 2147483647 ms when none runs.
  PTimeInterval Process();

  PTimedMutex& ProcessingMutex() { return m_processingMutex; }

 private:
  std::mutex m_listMutex;
  std::condition_variable m_timerDone;
  PTimedMutex m_processingMutex;
  PTimeInterval m_lastSample{0};
  // The timer being processed and the one a pass takes next (null outside a
  // pass); Remove moves the latter on when it removes it.
  PTimer* m_currentTimer = nullptr;
  PTimer* m_nextTimer = nullptr;
  // Not owning: the timers belong to their owners.
  std::vector<PTimer*> m_timers;
};

class PHouseKeepingThread : public PThread {
 public:
  // Name "Housekeeper", not auto-deleted, normal priority. wakeFd is the read
  // end of the timer-change pipe.
  explicit PHouseKeepingThread(int wakeFd);
  void Main() override;
  // Sets the closing flag; the loop ends at its next wake-up.
  void SetClosing() { m_closing.store(true); }

 private:
  int m_wakeFd;
  std::atomic<bool> m_closing{false};
};
