/*
 * Supplies the real clock and an atomic pointer to the clock in force, which starts at the real
 * one and returns to it on nullptr.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace platform {

namespace {
class MonotonicClock : public Clock {
 public:
  int64_t NowMicros() const override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }
  void SleepMicros(int64_t micros) override {
    if (micros <= 0) return;
    struct timespec ts;
    ts.tv_sec = micros / 1000000;
    ts.tv_nsec = (micros % 1000000) * 1000;
    // A signal ends nanosleep early with EINTR and the time left is written back into ts, so each
    // retry sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

MonotonicClock g_monotonic;
std::atomic<Clock*> g_clock{&g_monotonic};
}  // namespace

Clock& GetClock() { return *g_clock.load(std::memory_order_acquire); }

void SetClockForTests(Clock* clock) { g_clock.store(clock ? clock : &g_monotonic, std::memory_order_release); }

}  // namespace platform
