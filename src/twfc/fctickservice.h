// The tick service turns one scheduler timer into a family of periodic UI
// events: every 250 ms the 250 ms tick, every second tick the 500 ms tick,
// every fourth the 1000 ms tick and every eighth the 2000 ms tick. The
// application builds the four events once and hands them over; each tick
// raises the event's data word (its counter) and posts a clone urgently, so
// handlers subscribe to the tick they need instead of running timers.
// The cycle is measured from the end of each tick's work, so it stretches by
// that work and the scheduler's latency.
// Thread rules: SetTickEvents, Start and Stop are called by the application
// (start-up, diagnostics); the ticks run on the scheduler thread and the
// events' data words belong to it while ticking.
#pragma once

#include "runtime/pnotifier.h"
#include "twfc/fcevent.h"
#include "twfc/fctimer.h"
#include "twfc/singleton.h"

class FCTickService : public ThreadSafeSingleton<FCTickService> {
 public:
  static constexpr int kTickMs = 250;

  FCTickService();
  // Stops the timer.
  ~FCTickService() override;

  // Stores the four events (not owned; they must live as long as the
  // process ticks).
  void SetTickEvents(fcEventUI* event250ms, fcEventUI* event500ms, fcEventUI* event1000ms, fcEventUI* event2000ms);
  // Starts (or restarts) ticking without resetting the counters. Requires:
  // the four events are set (a fatal assertion otherwise).
  void Start();
  // Stops ticking; Start resumes it.
  void Stop();
  bool IsTicking() const { return m_timer.IsRunning(); }

 private:
  // The fast mode on a 25 ms base is never selected in the station.
  virtual void OnTickTimeout25MS(PObject&, intptr_t) {}
  PDECLARE_NOTIFIER(FCTickService, OnTickTimeout250MS);
  // Raises the event's counter and posts a clone urgently; returns whether
  // the counter is now even.
  static bool PostTick(fcEventUI* event);

  FCTimer m_timer;
  fcEventUI* my250msEvent = nullptr;
  fcEventUI* my500msEvent = nullptr;
  fcEventUI* my1000msEvent = nullptr;
  fcEventUI* my2000msEvent = nullptr;
};
