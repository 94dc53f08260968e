/*
 * Converts between text and numbers and cuts, joins and edits strings. The numeric readers go
 * through Parse, which picks the C conversion by result type and decides whether the whole text
 * was read; the 32-bit forms then narrow the wide result so that the PC and the board agree. The
 * bit mask reader builds on this: it splits the list first and reads the pieces as numbers.
 * FCStringReplace is the one function that edits its argument in place.
 */
#include "twfc/fcstring.h"

#include <errno.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "twfc/fctrace.h"

namespace {

const char kBlanks[] = " \t\n\r";
// What the C library's conversions skip before the sign (isspace in the C locale).
const char kCSpace[] = " \t\n\v\f\r";

// The C library conversion for each type, behind one signature.
template <class T>
T Convert(const char* text, char** end, int base);
template <>
long Convert<long>(const char* text, char** end, int base) {
  return std::strtol(text, end, base);
}
template <>
long long Convert<long long>(const char* text, char** end, int base) {
  return std::strtoll(text, end, base);
}
template <>
unsigned long long Convert<unsigned long long>(const char* text, char** end, int base) {
  return std::strtoull(text, end, base);
}

template <class Wide>
Wide Parse(const FCString& text, int base, bool* ok) {
  if (ok != nullptr) *ok = false;
  if (text.empty()) return 0;
  // strtol and its kin reject other bases with EINVAL; so do we.
  if (base != 0 && (base < 2 || base > 36)) return 0;
  char* end = nullptr;
  // "12abc" gives 12 with *ok false, and so does "12 ", since trailing blanks are not consumed; "
  // 12" is read whole. *ok says nothing about range: a saturated value still counts as read.
  const Wide value = Convert<Wide>(text.c_str(), &end, base);
  // An embedded NUL ends the C conversion early: such text is not read whole.
  if (ok != nullptr) *ok = end == text.c_str() + text.size() && end != text.c_str();
  return value;
}

// With a 64-bit long, "3000000000" arrives intact and becomes 2147483647 here; with a 32-bit long,
// strtol has already stopped at that limit.
template <class T>
T Clamp(long value) {
  // long is 64 bits on the PC and 32 on the board: saturate to 32 as the
  // board's strtol does.
  if (value > static_cast<long>(INT32_MAX)) return INT32_MAX;
  if (value < static_cast<long>(INT32_MIN)) return INT32_MIN;
  return static_cast<T>(value);
}

FCString FromUnsigned(unsigned long long value, int base) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, base == 16 ? "%llx" : "%llu", value);
  return buffer;
}

}  // namespace

FCString CreateFCString(const char* sourceFile, int line, const char* text) {
  if (text == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "CreateFCString() STR is NULL !!! " << (sourceFile ? sourceFile : "") << "(" << line << ")");
    return FCString();
  }
  return FCString(text);
}

FCString FCStringToUpper(const FCString& text) {
  FCString result(text);
  // The cast matters where char is signed: toupper is undefined for a negative value, such as a
  // byte of UTF-8 text.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

FCString FCStringTrim(const FCString& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == FCString::npos) return FCString();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

FCString FCStringTrimRight(const FCString& text) {
  const size_t last = text.find_last_not_of(kBlanks);
  return last == FCString::npos ? FCString() : text.substr(0, last + 1);
}

int32_t FCStringToInt(const FCString& text, int base, bool* ok) { return Clamp<int32_t>(Parse<long>(text, base, ok)); }

uint32_t FCStringToUInt(const FCString& text, int base, bool* ok) {
  // Saturate and wrap as a 32-bit strtoul does: the value is read in 64 bits,
  // so a magnitude beyond 32 bits saturates, and a minus sign wraps in 32.
  bool whole = false;
  const unsigned long long magnitude = Parse<unsigned long long>(text, base, &whole);
  if (ok != nullptr) *ok = whole;
  const size_t sign = text.find_first_not_of(kCSpace);
  const bool negative = sign != FCString::npos && text[sign] == '-';
  // "-1" comes back from strtoull as 2^64-1; negating gives 1, and wrapping that in 32 bits gives
  // 4294967295. "-5000000000" has a magnitude beyond 32 bits and saturates to the same value.
  if (negative) {
    const unsigned long long absolute = 0ULL - magnitude;
    if (absolute > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(0U - static_cast<uint32_t>(absolute));
  }
  if (magnitude > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(magnitude);
}

int64_t FCStringToInt64(const FCString& text, int base, bool* ok) { return Parse<long long>(text, base, ok); }

uint64_t FCStringToUInt64(const FCString& text, int base, bool* ok) {
  return Parse<unsigned long long>(text, base, ok);
}

FCString FCStringFromInt(int32_t value, int base) {
  // Narrowing to uint32_t first stops the sign from spreading to 64 bits: -2 gives "fffffffe", not
  // sixteen digits.
  if (base == 16) return FromUnsigned(static_cast<uint32_t>(value), 16);
  return std::to_string(value);
}

FCString FCStringFromUInt(uint32_t value, int base) { return FromUnsigned(value, base); }

FCString FCStringFromUInt64(uint64_t value, int base) { return FromUnsigned(value, base); }

FCString FCStringFromGuid(const std::vector<uint8_t>& guid) {
  if (guid.empty()) return "NOT DEFINED";
  static const char kHex[] = "0123456789ABCDEF";
  FCString text;
  for (size_t i = 0; i < guid.size(); ++i) {
    // The positions count bytes, not characters, so 16 bytes give 32 digits and 4 dashes. Bytes
    // keep their stored order.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[guid[i] >> 4];
    text += kHex[guid[i] & 0x0f];
  }
  return text;
}

// Mask 0x15 has bits 0, 2 and 4 set and gives "0,2,4" with a comma as delimiter.
FCString FCStringFromBitMask(uint32_t mask, const FCString& delimiter) {
  FCString text;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (!text.empty()) text += delimiter;
    text += std::to_string(bit);
  }
  return text;
}

uint32_t FCStringToBitMask(const FCString& text, const FCString& delimiters) {
  uint32_t mask = 0;
  for (const FCString& token : FCStringSplit(text, delimiters)) {
    if (token.empty()) continue;
    const uint32_t bit = FCStringToUInt(token, 10);
    // The test also guards the shift, which is undefined from 32 on; "-1" wraps to 4294967295 and
    // is dropped.
    if (bit <= 31) mask |= 1u << bit;
  }
  return mask;
}

FCString FCStringReplace(FCString& text, const FCString& search, const FCString& replacement, bool all) {
  if (search.empty()) return text;
  size_t at = text.find(search);
  while (at != FCString::npos) {
    text.replace(at, search.size(), replacement);
    if (!all) break;
    // Replacing "a" by "aa" in "aa": the hit at 0 gives "aaa", the search resumes at 2, and the
    // second hit gives "aaaa". Resuming at 1 would keep matching inserted text without end.
    at = text.find(search, at + replacement.size());
  }
  return text;
}

std::vector<FCString> FCStringSplit(const FCString& text, const FCString& delimiters) {
  std::vector<FCString> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find_first_of(delimiters, start);
    // A delimiter at the very end leaves start equal to the size; substr accepts that and yields a
    // last empty piece, so "a,,b," gives "a", "", "b" and "".
    if (at == FCString::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<FCString> FCStringSplitCollapsed(const FCString& text, const FCString& delimiters) {
  std::vector<FCString> pieces;
  size_t start = text.find_first_not_of(delimiters);
  while (start != FCString::npos) {
    const size_t end = text.find_first_of(delimiters, start);
    pieces.push_back(text.substr(start, end == FCString::npos ? FCString::npos : end - start));
    // Jumps over the whole run of delimiters, so ",,a,,b," gives "a" and "b"; npos from either
    // search ends the loop.
    start = end == FCString::npos ? end : text.find_first_not_of(delimiters, end);
  }
  return pieces;
}

int FCHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
