// String utilities of the foundation: trimming, case, text to number and
// back with an explicit base and a success flag, identifiers, bit masks as
// lists of bit numbers, replacement and splitting. Pure functions.
// Thread rules: none needed; no function keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using FCString = std::string;

// A copy of a zero-terminated string; null gives "" and logs
// "CreateFCString() STR is NULL !!! file(line)" (level 2, "General").
FCString CreateFCString(const char* sourceFile, int line, const char* text);
#define FC_CREATE_STRING(text) CreateFCString(__FILE__, __LINE__, (text))

// Upper-cases plain ASCII letters.
FCString FCStringToUpper(const FCString& text);
// Without leading and trailing " \t\n\r"; all-blank text gives "".
FCString FCStringTrim(const FCString& text);
// The same at the end only.
FCString FCStringTrimRight(const FCString& text);

// Text to number with the C library's rules for the type (leading blanks, a
// sign, as many digits as fit, base 16 takes an optional 0x, out-of-range
// saturates, the unsigned forms wrap a minus sign). Empty text gives 0. *ok
// is true exactly when the whole text was read.
// The value of one hexadecimal digit (either case), -1 for any other character.
int FCHexDigitValue(char c);

int32_t FCStringToInt(const FCString& text, int base = 10, bool* ok = nullptr);
uint32_t FCStringToUInt(const FCString& text, int base = 10, bool* ok = nullptr);
int64_t FCStringToInt64(const FCString& text, int base = 10, bool* ok = nullptr);
uint64_t FCStringToUInt64(const FCString& text, int base = 10, bool* ok = nullptr);

// Decimal, or with base 16 lower-case hexadecimal without prefix (a negative
// int shows its 32-bit two's complement: -1 gives "ffffffff").
FCString FCStringFromInt(int32_t value, int base = 10);
FCString FCStringFromUInt(uint32_t value, int base = 10);
FCString FCStringFromUInt64(uint64_t value, int base = 10);

// A 16-byte identifier as upper-case hex in groups 8-4-4-4-12; empty gives
// "NOT DEFINED"; other lengths give their bytes with dashes at the same
// places.
FCString FCStringFromGuid(const std::vector<uint8_t>& guid);

// The numbers of the set bits, ascending, joined by the delimiter; 0 gives "".
FCString FCStringFromBitMask(uint32_t mask, const FCString& delimiter);
// Each non-empty token (split at any character of the delimiter set) read as
// an unsigned decimal number; 0 to 31 sets that bit, anything else nothing.
uint32_t FCStringToBitMask(const FCString& text, const FCString& delimiters);

// Replaces the first occurrence of `search` in `text` (all occurrences with
// the all flag) and returns a copy of the result. After a replacement the
// search goes on behind the inserted text, so a replacement that contains
// the searched text is safe. An empty `search` changes nothing.
FCString FCStringReplace(FCString& text, const FCString& search, const FCString& replacement, bool all);

// The pieces between delimiters (every character of the set is one).
// Adjacent delimiters and delimiters at either end give empty pieces, which
// are kept; empty text gives no pieces.
std::vector<FCString> FCStringSplit(const FCString& text, const FCString& delimiters);
// The same, but runs of delimiters count as one and no empty piece is
// returned.
std::vector<FCString> FCStringSplitCollapsed(const FCString& text, const FCString& delimiters);
