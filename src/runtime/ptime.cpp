/*
 * Splits a microsecond clock reading into 32-bit seconds and microseconds, and does arithmetic and
 * ordering on that pair. The operators that take an interval go through Add, the subtracting ones
 * with the count negated. Compare looks at the seconds first, which orders correctly only while
 * the microseconds stay within 0 to 999999, so Add restores that range.
 */
#include "runtime/ptime.h"

#include <iomanip>
#include <ostream>

#include "platform/clock.h"

PObject::Comparison PTimeInterval::Compare(const PObject& other) const {
  const auto* interval = dynamic_cast<const PTimeInterval*>(&other);
  if (interval == nullptr) return PObject::Compare(other);
  if (m_milliseconds < interval->m_milliseconds) return LessThan;
  if (m_milliseconds > interval->m_milliseconds) return GreaterThan;
  return EqualTo;
}

void PTimeInterval::PrintOn(std::ostream& stream) const { stream << m_milliseconds; }

PTime::PTime() {
  const int64_t micros = platform::GetClock().NowMicros();
  m_seconds = static_cast<int32_t>(micros / 1000000);
  m_microseconds = static_cast<int32_t>(micros % 1000000);
}

void PTime::Add(int64_t milliseconds) {
  // Computed wide so that a large interval cannot overflow the 32-bit fields
  // halfway; the result is stored back in them.
  int64_t seconds = static_cast<int64_t>(m_seconds) + milliseconds / 1000;
  int64_t micros = static_cast<int64_t>(m_microseconds) + (milliseconds % 1000) * 1000;
  // One carry is enough, as the remainder adds at most 999000: 1.900000 plus 1200 ms gives 2 s and
  // 1100000, stored as 3.100000.
  if (micros >= 1000000) {
    micros -= 1000000;
    ++seconds;
  } else if (micros < 0) {
    // The remainder has the interval's sign: 2.100000 minus 300 ms gives -200000 here, stored as
    // 1.800000.
    micros += 1000000;
    --seconds;
  }
  m_seconds = static_cast<int32_t>(seconds);
  m_microseconds = static_cast<int32_t>(micros);
}

PTime PTime::operator+(const PTimeInterval& interval) const {
  PTime result(*this);
  result.Add(interval.GetMilliSeconds());
  return result;
}

PTime PTime::operator-(const PTimeInterval& interval) const {
  PTime result(*this);
  result.Add(-interval.GetMilliSeconds());
  return result;
}

PTime& PTime::operator+=(const PTimeInterval& interval) {
  Add(interval.GetMilliSeconds());
  return *this;
}

PTime& PTime::operator-=(const PTimeInterval& interval) {
  Add(-interval.GetMilliSeconds());
  return *this;
}

PTimeInterval PTime::operator-(const PTime& other) const {
  int64_t seconds = static_cast<int64_t>(m_seconds) - other.m_seconds;
  int64_t micros = static_cast<int64_t>(m_microseconds) - other.m_microseconds;
  // After the borrow a partial millisecond rounds down, not toward zero: 1.000000 minus 1.000500
  // gives -1 ms, the reverse 0.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  return PTimeInterval(seconds * 1000 + micros / 1000);
}

PObject::Comparison PTime::Compare(const PObject& other) const {
  const auto* time = dynamic_cast<const PTime*>(&other);
  if (time == nullptr) return PObject::Compare(other);
  if (m_seconds != time->m_seconds) return m_seconds < time->m_seconds ? LessThan : GreaterThan;
  if (m_microseconds != time->m_microseconds) return m_microseconds < time->m_microseconds ? LessThan : GreaterThan;
  return EqualTo;
}

void PTime::PrintOn(std::ostream& stream) const {
  // The fill character outlasts the output, unlike the width, so the caller's is kept and put
  // back.
  const char fill = stream.fill('0');
  stream << m_seconds << '.' << std::setw(6) << m_microseconds;
  stream.fill(fill);
}
