// The one monotonic clock of the station. All due times, time-outs, back-off
// and jitter are measured on it, so tests replace it with a FakeClock and
// drive time without sleeping.
// Thread rules: GetClock may be called from any thread; SetClockForTests only
// while no other thread uses the clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds since an arbitrary fixed point; never goes back.
  virtual int64_t NowMicros() const = 0;
  // Blocks the calling thread for the given time (a fake clock advances).
  virtual void SleepMicros(int64_t micros) = 0;
};

// The clock in force: CLOCK_MONOTONIC unless a test installed another.
Clock& GetClock();

// Installs a clock (not owned); nullptr restores the real one.
void SetClockForTests(Clock* clock);

// A clock that moves only when told to. Sleeping advances it by the time
// slept, so single-threaded code that sleeps still sees time pass.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t startMicros = 1000000) : m_now(startMicros) {}
  int64_t NowMicros() const override { return m_now.load(); }
  void SleepMicros(int64_t micros) override { Advance(micros); }
  void Advance(int64_t micros) { m_now.fetch_add(micros); }
  void AdvanceMs(int64_t ms) { Advance(ms * 1000); }

 private:
  std::atomic<int64_t> m_now;
};

// Installs a FakeClock for the life of a scope.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(int64_t startMicros = 1000000) : m_clock(startMicros) { SetClockForTests(&m_clock); }
  ~ScopedFakeClock() { SetClockForTests(nullptr); }
  FakeClock& clock() { return m_clock; }
  void AdvanceMs(int64_t ms) { m_clock.AdvanceMs(ms); }

 private:
  FakeClock m_clock;
};

}  // namespace platform
