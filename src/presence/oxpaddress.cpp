/*
 * Converts the 64-bit address between its value, its text of four hexadecimal groups and its
 * big-endian bytes. Text parsing cuts the input at separators and hands each piece to one group
 * parser; a single bad piece rejects the whole text. ToString() goes through the stream operator,
 * so both give the same form.
 */
#include "presence/oxpaddress.h"

#include <ostream>
#include <sstream>

#include "twfc/fcstring.h"
#include "twfc/fctrace.h"

namespace {

// One group of hexadecimal digits (an optional 0x prefix, as the host's
// number texts may carry one); keeps the low 16 bits of a longer number.
bool ParseGroup(const std::string& text, size_t begin, size_t end, uint16_t& group) {
  // A bare "0x" is too short to count as a prefix and fails at the 'x'.
  if (end - begin > 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X')) begin += 2;
  if (begin == end) return false;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    int digit = FCHexDigitValue(text[i]);
    if (digit < 0) return false;
    // High bits of a long number are shifted out without harm, since only the low 16 are kept:
    // "12345" gives 0x2345.
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  group = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

std::string OXPAddress::ToString() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

void OXPAddress::ToBytes(uint8_t out[8]) const {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(m_value >> (56 - 8 * i));
}

OXPAddress OXPAddress::FromString(const std::string& text) {
  uint16_t groups[4] = {0, 0, 0, 0};
  size_t count = 0;
  size_t begin = 0;
  bool valid = true;
  // Runs one step past the last character so that the end of the text closes the last group.
  // "1:2:3:" therefore ends in an empty group and is rejected, as is an empty text.
  for (size_t i = 0; i <= text.size() && valid; ++i) {
    if (i < text.size() && text[i] != ':' && text[i] != '.') continue;
    // The count is tested first, which keeps a fifth group from being written past the array.
    if (count == 4 || !ParseGroup(text, begin, i, groups[count])) {
      valid = false;
      break;
    }
    ++count;
    begin = i + 1;
  }
  if (!valid || count != 4) {
    FC_TRACE(FC_TRACE_ERROR, "Presence", "OXPAddress::FromString() not an OXP address: '" << text << "'");
    return OXPAddress(kNone);
  }
  return FromGroups(groups[0], groups[1], groups[2], groups[3]);
}

OXPAddress OXPAddress::FromBytes(uint32_t length, const uint8_t* bytes) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    value <<= 8;
    // Shifting goes on after the input ends: the two bytes 12 34 (hexadecimal) give 1234:0:0:0.
    if (i < length && bytes != nullptr) value |= bytes[i];
  }
  return OXPAddress(value);
}

std::ostream& operator<<(std::ostream& out, const OXPAddress& address) {
  out << std::hex << address.GetGroup(0) << ':' << address.GetGroup(1) << ':' << address.GetGroup(2) << ':'
      << address.GetGroup(3) << std::dec;
  return out;
}
