// The 64-bit address of the OXP voice protocol, seen as four 16-bit groups
// a:b:c:d (a most significant). A server's address ends in group 0; its
// participants share the first three groups and have their own last group.
// Thread rules: a plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

class OXPAddress {
 public:
  static constexpr uint64_t kNone = 0;   // no address; also a failed parse
  static constexpr uint64_t kUnset = 1;  // default of new item data
  // What a server gets in place of the unset address (0:0:1:0).
  static constexpr uint64_t kDefaultServer = 0x10000;
  // A participant's server has the participant's address with group d cleared.
  static constexpr uint64_t kServerMask = 0xFFFFFFFFFFFF0000ull;

  constexpr OXPAddress() = default;
  constexpr explicit OXPAddress(uint64_t value) : m_value(value) {}

  constexpr uint64_t GetValue() const { return m_value; }
  constexpr bool IsNone() const { return m_value == kNone; }
  constexpr bool IsUnset() const { return m_value == kUnset; }
  // The address of the server this (participant) address belongs to.
  constexpr OXPAddress GetServerAddress() const { return OXPAddress(m_value & kServerMask); }
  // Group 0 is a (bits 63..48), group 3 is d (bits 15..0).
  constexpr uint16_t GetGroup(unsigned index) const {
    return static_cast<uint16_t>(m_value >> (16 * (3 - (index & 3))));
  }

  // Text form a:b:c:d, lower-case hexadecimal groups without leading zeros.
  std::string ToString() const;
  // Writes the 8 bytes big-endian to out.
  void ToBytes(uint8_t out[8]) const;

  // Four hexadecimal groups separated by ':' or '.'; each group keeps its low
  // 16 bits. Anything else (another number of groups, an empty group, a
  // character that is not a hexadecimal digit) gives address 0 and a log line.
  static OXPAddress FromString(const std::string& text);
  // The first min(length, 8) bytes as the most significant bytes of a
  // big-endian value; missing bytes are zero. bytes may be null when length is 0.
  static OXPAddress FromBytes(uint32_t length, const uint8_t* bytes);
  static constexpr OXPAddress FromGroups(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return OXPAddress((uint64_t{a} << 48) | (uint64_t{b} << 32) | (uint64_t{c} << 16) | uint64_t{d});
  }

  constexpr bool operator==(const OXPAddress& o) const { return m_value == o.m_value; }
  constexpr bool operator!=(const OXPAddress& o) const { return m_value != o.m_value; }
  constexpr bool operator<(const OXPAddress& o) const { return m_value < o.m_value; }

 private:
  uint64_t m_value = kNone;
};

// The text form; the stream's number base is decimal afterwards.
std::ostream& operator<<(std::ostream& out, const OXPAddress& address);
