// Text-to-number and bit-mask parsing of outside text (configuration values,
// REST parameters). The first byte picks the base; the rest is the text.
// Checks that the flags are consistent and that bit masks round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "twfc/fcstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int kBases[] = {0, 2, 8, 10, 16, 36, 1, 37};
  const int base = kBases[data[0] % 8];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  bool ok32 = false, okU32 = false, ok64 = false, okU64 = false;
  const int32_t v32 = FCStringToInt(text, base, &ok32);
  FCStringToUInt(text, base, &okU32);
  const int64_t v64 = FCStringToInt64(text, base, &ok64);
  FCStringToUInt64(text, base, &okU64);
  // The same characters are read whatever the width.
  if (ok32 != ok64 || ok32 != okU32 || ok32 != okU64) std::abort();
  if (text.empty() && (ok32 || v32 != 0)) std::abort();
  if (v64 >= INT32_MIN && v64 <= INT32_MAX && v32 != v64) std::abort();
  if (ok32 && base == 10 && FCStringToInt(FCStringFromInt(v32, 10), 10) != v32) std::abort();

  const std::string delimiters = text.size() > 1 ? text.substr(0, 1) : "-";
  const uint32_t mask = FCStringToBitMask(text, delimiters);
  // A mask written out and read back is the same mask.
  if (FCStringToBitMask(FCStringFromBitMask(mask, "-"), "-") != mask) std::abort();

  const auto pieces = FCStringSplit(text, delimiters);
  const auto collapsed = FCStringSplitCollapsed(text, delimiters);
  if (collapsed.size() > pieces.size()) std::abort();
  std::string copy = text;
  FCStringReplace(copy, delimiters, "--", true);
  return 0;
}
