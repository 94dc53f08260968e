/*
 * Registers a GoogleTest environment during static initialisation; its SetUp makes the shared fake
 * clock the platform's clock.
 */
#include "test_clock.h"

#include <gtest/gtest.h>

namespace {

platform::FakeClock g_clock;

class ClockEnvironment : public testing::Environment {
 public:
  void SetUp() override { platform::SetClockForTests(&g_clock); }
};

testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new ClockEnvironment);

}  // namespace

platform::FakeClock& TestClock() { return g_clock; }
