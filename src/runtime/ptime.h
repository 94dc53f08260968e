// Time values of the runtime: PTime is a point on the monotonic clock (time
// since boot, never wall-clock time), PTimeInterval a signed count of
// milliseconds. Due times and durations are computed with these two.
// Thread rules: values are plain data guarded by their user; the clock may be
// read from any thread (it comes from platform::GetClock(), so tests can fake
// it).
#pragma once

#include <cstdint>

#include "runtime/pobject.h"

class PTimeInterval : public PObject {
 public:
  // The interval the runtime uses for "no limit".
  static constexpr int64_t kNoLimitMs = 2147483647;

  // milliseconds + 1000 x (seconds + 60 x (minutes + 60 x (hours + 24 x days)))
  PTimeInterval(int64_t milliseconds = 0, int64_t seconds = 0, int64_t minutes = 0, int64_t hours = 0, int64_t days = 0)
      : m_milliseconds(milliseconds + 1000 * (seconds + 60 * (minutes + 60 * (hours + 24 * days)))) {}

  int64_t GetMilliSeconds() const { return m_milliseconds; }
  // Whole seconds, truncated toward zero.
  int64_t GetSeconds() const { return m_milliseconds / 1000; }
  void SetInterval(int64_t milliseconds) { m_milliseconds = milliseconds; }

  PTimeInterval operator+(const PTimeInterval& other) const {
    return PTimeInterval(m_milliseconds + other.m_milliseconds);
  }
  PTimeInterval operator-(const PTimeInterval& other) const {
    return PTimeInterval(m_milliseconds - other.m_milliseconds);
  }
  PTimeInterval operator-() const { return PTimeInterval(-m_milliseconds); }
  PTimeInterval& operator+=(const PTimeInterval& other) {
    m_milliseconds += other.m_milliseconds;
    return *this;
  }
  PTimeInterval& operator-=(const PTimeInterval& other) {
    m_milliseconds -= other.m_milliseconds;
    return *this;
  }

  // Comparisons use the full 64-bit count, against intervals and plain
  // millisecond counts alike.
  bool operator==(const PTimeInterval& other) const { return m_milliseconds == other.m_milliseconds; }
  bool operator!=(const PTimeInterval& other) const { return m_milliseconds != other.m_milliseconds; }
  bool operator<(const PTimeInterval& other) const { return m_milliseconds < other.m_milliseconds; }
  bool operator<=(const PTimeInterval& other) const { return m_milliseconds <= other.m_milliseconds; }
  bool operator>(const PTimeInterval& other) const { return m_milliseconds > other.m_milliseconds; }
  bool operator>=(const PTimeInterval& other) const { return m_milliseconds >= other.m_milliseconds; }
  bool operator==(long milliseconds) const { return m_milliseconds == milliseconds; }
  bool operator!=(long milliseconds) const { return m_milliseconds != milliseconds; }
  bool operator<(long milliseconds) const { return m_milliseconds < milliseconds; }
  bool operator<=(long milliseconds) const { return m_milliseconds <= milliseconds; }
  bool operator>(long milliseconds) const { return m_milliseconds > milliseconds; }
  bool operator>=(long milliseconds) const { return m_milliseconds >= milliseconds; }

  Comparison Compare(const PObject& other) const override;
  // Writes the count of milliseconds.
  void PrintOn(std::ostream& stream) const override;
  PObject* Clone() const override { return new PTimeInterval(*this); }

 protected:
  int64_t m_milliseconds;
};

class PTime : public PObject {
 public:
  // Now, from the monotonic clock.
  PTime();
  // A given point; microseconds must lie within 0 to 999999.
  PTime(int32_t seconds, int32_t microseconds) : m_seconds(seconds), m_microseconds(microseconds) {}

  // seconds x 1000000 + microseconds
  uint64_t GetTimestamp() const {
    return static_cast<uint64_t>(static_cast<int64_t>(m_seconds) * 1000000 + m_microseconds);
  }
  // seconds x 1000 + microseconds / 1000
  int64_t GetMilliSeconds() const { return static_cast<int64_t>(m_seconds) * 1000 + m_microseconds / 1000; }
  int32_t GetTimeInSeconds() const { return m_seconds; }
  int32_t GetMicrosecond() const { return m_microseconds; }

  // Whole seconds of the interval (truncated toward zero) go to the seconds,
  // the rest to the microseconds, then one carry or borrow.
  PTime operator+(const PTimeInterval& interval) const;
  PTime operator-(const PTimeInterval& interval) const;
  PTime& operator+=(const PTimeInterval& interval);
  PTime& operator-=(const PTimeInterval& interval);
  // Signed: negative when other is later. Whole milliseconds, the remainder
  // of microseconds after the borrow truncated.
  PTimeInterval operator-(const PTime& other) const;

  bool operator==(const PTime& other) const { return Compare(other) == EqualTo; }
  bool operator!=(const PTime& other) const { return Compare(other) != EqualTo; }
  bool operator<(const PTime& other) const { return Compare(other) == LessThan; }
  bool operator<=(const PTime& other) const { return Compare(other) != GreaterThan; }
  bool operator>(const PTime& other) const { return Compare(other) == GreaterThan; }
  bool operator>=(const PTime& other) const { return Compare(other) != LessThan; }

  // By seconds, then by microseconds.
  Comparison Compare(const PObject& other) const override;
  // Writes seconds.microseconds (six digits); never a date.
  void PrintOn(std::ostream& stream) const override;
  PObject* Clone() const override { return new PTime(*this); }

 private:
  void Add(int64_t milliseconds);

  int32_t m_seconds;
  int32_t m_microseconds;
};
