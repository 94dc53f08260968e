/*
 * Checks a time value of seconds plus microseconds together with a signed interval of
 * milliseconds. Times come from explicit parts or from the platform's monotonic clock, which one
 * test swaps for a scoped fake so that its figures are exact. Subtracting two times gives an
 * interval, and adding or subtracting an interval gives a time, so the tables fix how carries,
 * borrows and dropped sub-millisecond parts pass between the two.
 */
#include "runtime/ptime.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/clock.h"

namespace {

TEST(PTimeTest, ReadsTheInjectedMonotonicClock) {
  // The fake counts microseconds, so this is 5.6 s. It must exist before the first PTime, whose
  // default constructor reads the clock.
  platform::ScopedFakeClock clock(5 * 1000000 + 600000);
  PTime first;
  EXPECT_EQ(5, first.GetTimeInSeconds());
  EXPECT_EQ(600000, first.GetMicrosecond());
  EXPECT_EQ(5600000u, first.GetTimestamp());
  EXPECT_EQ(5600, first.GetMilliSeconds());
  clock.AdvanceMs(1);
  PTime second;
  EXPECT_GT(second, first);
  EXPECT_EQ(1, (second - first).GetMilliSeconds());
}

TEST(PTimeTest, RealClockNeverGoesBack) {
  PTime previous;
  for (int i = 0; i < 1000; ++i) {
    PTime now;
    // Equality is allowed because two reads can fall within the same microsecond.
    ASSERT_GE(now, previous);
    previous = now;
  }
}

struct AddCase {
  int32_t seconds, micros;
  int64_t addMs;
  int32_t wantSeconds, wantMicros;
};

TEST(PTimeTest, AddingAnIntervalCarriesAndBorrowsOnce) {
  const AddCase cases[] = {
      {10, 600000, 1500, 12, 100000},  // carry into the seconds
      {10, 600000, 400, 11, 0},        // lands exactly on a second
      {10, 100000, -1500, 8, 600000},  // borrow from the seconds
      {10, 0, -1, 9, 999000},          // borrow on the smallest step
      {10, 999999, 1, 11, 999},        // microseconds are kept
      {0, 0, 2147483647, 2147483, 647000},
      {10, 500000, 0, 10, 500000},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << "." << c.micros << " + " << c.addMs);
    PTime t(c.seconds, c.micros);
    PTime sum = t + PTimeInterval(c.addMs);
    EXPECT_EQ(c.wantSeconds, sum.GetTimeInSeconds());
    EXPECT_EQ(c.wantMicros, sum.GetMicrosecond());
    // The compound form must agree with the binary one, and taking the interval off again must
    // restore the start: 10.1 s plus -1500 ms is 8.6 s, and minus -1500 ms is 10.1 s again.
    t += PTimeInterval(c.addMs);
    EXPECT_EQ(sum, t);
    EXPECT_EQ(PTime(c.seconds, c.micros), sum - PTimeInterval(c.addMs));
  }
}

TEST(PTimeTest, DifferenceIsSignedWholeMilliseconds) {
  PTime early(100, 250000);
  PTime late(102, 100000);
  // 102.1 s less 100.25 s is 2 s and -150000 us, which the borrow turns into 1 s and 850000 us.
  EXPECT_EQ(1850, (late - early).GetMilliSeconds());
  EXPECT_EQ(-1850, (early - late).GetMilliSeconds());
  EXPECT_LT(early - late, PTimeInterval(0));
  // Sub-millisecond parts are dropped after the borrow.
  EXPECT_EQ(0, (PTime(5, 999) - PTime(5, 0)).GetMilliSeconds());
  EXPECT_EQ(1, (PTime(6, 500) - PTime(5, 999000)).GetMilliSeconds());
}

TEST(PTimeTest, OrdersBySecondsThenMicroseconds) {
  EXPECT_EQ(PObject::LessThan, PTime(1, 999999).Compare(PTime(2, 0)));
  EXPECT_EQ(PObject::GreaterThan, PTime(2, 1).Compare(PTime(2, 0)));
  EXPECT_EQ(PObject::EqualTo, PTime(2, 7).Compare(PTime(2, 7)));
  std::ostringstream text;
  text << PTime(3, 42);
  EXPECT_EQ("3.000042", text.str());
}

TEST(PTimeIntervalTest, BuildsFromUnits) {
  EXPECT_EQ(5, PTimeInterval(5).GetMilliSeconds());
  EXPECT_EQ(2500, PTimeInterval(500, 2).GetMilliSeconds());
  EXPECT_EQ(90061001, PTimeInterval(1, 1, 1, 1, 1).GetMilliSeconds());
  // Seconds truncate toward zero, so -1999 ms gives -1 and not -2.
  EXPECT_EQ(1, PTimeInterval(1999).GetSeconds());
  EXPECT_EQ(-1, PTimeInterval(-1999).GetSeconds());
}

TEST(PTimeIntervalTest, ArithmeticAndComparisonUseTheFullCount) {
  PTimeInterval a(3000);
  a += PTimeInterval(500);
  a -= PTimeInterval(1000);
  EXPECT_EQ(2500, a.GetMilliSeconds());
  EXPECT_EQ(PTimeInterval(4000), a + PTimeInterval(1500));
  EXPECT_EQ(PTimeInterval(-500), PTimeInterval(1000) - PTimeInterval(1500));

  // A comparison narrowed to 32 bits would take this value for zero.
  const PTimeInterval big(int64_t{1} << 32);  // low 32 bits are zero
  EXPECT_FALSE(big == 0);
  EXPECT_TRUE(big != 0);
  EXPECT_TRUE(big > 0);
  EXPECT_TRUE(big > PTimeInterval(PTimeInterval::kNoLimitMs));
  EXPECT_EQ(PObject::GreaterThan, big.Compare(PTimeInterval(1)));
  EXPECT_TRUE(PTimeInterval(-1) < 0);
  EXPECT_TRUE(PTimeInterval(0) == 0);
}

}  // namespace
