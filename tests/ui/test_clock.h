// The one clock of this test program: a fake clock installed before the
// first test and never removed. The UI dispatcher thread of the event
// manager lives across tests and reads the clock, so a clock per test would
// be swapped and destroyed under it. Tests only advance it.
#pragma once

#include "platform/clock.h"

platform::FakeClock& TestClock();
