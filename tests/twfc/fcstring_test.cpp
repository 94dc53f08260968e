/*
 * Pins down the string helpers: trimming, case, number and GUID text, bit mask lists, replacing
 * and splitting. Most tests are tables of input and exact result, chosen around the edges such as
 * empty text, overflow, stray characters and repeated delimiters. The number parsers report
 * through both a value and an optional flag, and the two are checked apart because a failed parse
 * can still yield a value.
 */
#include "twfc/fcstring.h"

#include <gtest/gtest.h>

#include <climits>

#include "log_fixture.h"

namespace {

TEST(FCStringTest, TrimAndCase) {
  EXPECT_EQ("a b", FCStringTrim("  a b \r\n"));
  EXPECT_EQ("", FCStringTrim(" \t"));
  EXPECT_EQ("", FCStringTrim(""));
  EXPECT_EQ("x", FCStringTrim("x"));
  EXPECT_EQ("  a b", FCStringTrimRight("  a b \r\n"));
  EXPECT_EQ("", FCStringTrimRight("\n"));
  // The byte 0xe9 must come through unchanged: only the ASCII letters are raised.
  EXPECT_EQ("ABC-1Z\xe9", FCStringToUpper("aBc-1z\xe9"));
}

TEST(FCStringTest, CreateFromNullLogsAndGivesEmpty) {
  EXPECT_EQ("abc", CreateFCString("f.cpp", 1, "abc"));
  // The trace mask is shared by the whole process, so it is saved here and put back before the
  // checks, where a failure can no longer leave it altered for later tests.
  const uint32_t saved = g_fcTraceMask.load();
  g_fcTraceMask.store(FC_TRACE_ERROR);
  platform::SetBoardRootForTests("");
  testing::internal::CaptureStderr();
  EXPECT_EQ("", CreateFCString("caller.cpp", 77, nullptr));
  const std::string log = testing::internal::GetCapturedStderr();
  g_fcTraceMask.store(saved);
  EXPECT_NE(std::string::npos, log.find("General:CreateFCString() STR is NULL !!! caller.cpp(77)")) << log;
}

struct ToNumberCase {
  const char* text;
  int base;
  int64_t value;
  bool ok;
};

// The flag is true only if digits were found and nothing follows them. Leading blanks are skipped
// but a trailing one counts as left over, so "  -7" passes and "42 " gives 42 with false. "0x"
// reads as the digit 0 with the x left over, base 0 takes "017" as octal (8 + 7 = 15), and base 1
// is refused. Overflow is not a failure: the value sticks at the limit and the flag stays true.
TEST(FCStringTest, TextToSignedFollowsTheCLibrary) {
  const ToNumberCase cases[] = {
      {"42", 10, 42, true},
      {"42 ", 10, 42, false},
      {"", 10, 0, false},
      {"12abc", 10, 12, false},
      {"abc", 10, 0, false},
      {"  -7", 10, -7, true},
      {"+5", 10, 5, true},
      {"ff", 16, 255, true},
      {"0x1F", 16, 31, true},
      {"0x", 16, 0, false},
      {"017", 0, 15, true},
      {"2147483647", 10, INT32_MAX, true},
      {"2147483648", 10, INT32_MAX, true},  // saturates like a 32-bit strtol
      {"-2147483649", 10, INT32_MIN, true},
      {"-", 10, 0, false},
      {"10", 1, 0, false},
      {"z", 36, 35, true},
  };
  for (const ToNumberCase& c : cases) {
    // Starting from the opposite of the expected flag makes a parser that never writes it fail.
    bool ok = !c.ok;
    EXPECT_EQ(c.value, FCStringToInt(c.text, c.base, &ok)) << c.text;
    EXPECT_EQ(c.ok, ok) << c.text;
  }
  EXPECT_EQ(9, FCStringToInt("9"));  // no flag wanted
  bool ok = false;
  EXPECT_EQ(INT64_MAX, FCStringToInt64("99999999999999999999", 10, &ok));
  EXPECT_EQ(-5000000000LL, FCStringToInt64("-5000000000", 10, &ok));
  EXPECT_TRUE(ok);
}

// A minus sign negates modulo 2^32, so "-1" gives 4294967295 and "-4294967295" gives 4294967296 -
// 4294967295 = 1. A magnitude that does not fit, such as 99999999999, saturates at the maximum and
// is not negated.
TEST(FCStringTest, TextToUnsignedWrapsSignsAndSaturates) {
  const ToNumberCase cases[] = {
      {"ff", 16, 255, true},
      {"-1", 10, 4294967295LL, true},
      {"4294967295", 10, 4294967295LL, true},
      {"4294967296", 10, 4294967295LL, true},
      {"-4294967295", 10, 1, true},
      {"-99999999999", 10, 4294967295LL, true},
      // The C library skips every white-space character before the sign.
      {"\v-5", 10, 4294967291LL, true},
      {"\f-5", 10, 4294967291LL, true},
      {" \t\n\r-5", 10, 4294967291LL, true},
      {"7 ", 10, 7, false},
      {"", 10, 0, false},
  };
  for (const ToNumberCase& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(static_cast<uint32_t>(c.value), FCStringToUInt(c.text, c.base, &ok)) << c.text;
    EXPECT_EQ(c.ok, ok) << c.text;
  }
  bool ok = false;
  EXPECT_EQ(UINT64_MAX, FCStringToUInt64("-1", 10, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(0xffffffffffULL, FCStringToUInt64("ffffffffff", 16, &ok));
  EXPECT_EQ(0u, FCStringToUInt64("", 10, &ok));
  EXPECT_FALSE(ok);
}

TEST(FCStringTest, NumberToText) {
  EXPECT_EQ("ff", FCStringFromInt(255, 16));
  EXPECT_EQ("255", FCStringFromInt(255, 10));
  // In base 16 a negative number is shown as its 32-bit two's complement pattern; base 10 keeps
  // the sign.
  EXPECT_EQ("ffffffff", FCStringFromInt(-1, 16));
  EXPECT_EQ("-2147483648", FCStringFromInt(INT32_MIN, 10));
  EXPECT_EQ("4294967295", FCStringFromUInt(UINT32_MAX, 10));
  EXPECT_EQ("deadbeef", FCStringFromUInt(0xdeadbeef, 16));
  EXPECT_EQ("18446744073709551615", FCStringFromUInt64(UINT64_MAX, 10));
  EXPECT_EQ("123456789abcdef0", FCStringFromUInt64(0x123456789abcdef0ULL, 16));
}

TEST(FCStringTest, GuidText) {
  std::vector<uint8_t> guid;
  for (uint8_t i = 0; i < 16; ++i) guid.push_back(i);
  // Dashes follow bytes 4, 6, 8 and 10 of a full 16-byte GUID. Two bytes come out as plain hex,
  // and no bytes as a fixed text.
  EXPECT_EQ("00010203-0405-0607-0809-0A0B0C0D0E0F", FCStringFromGuid(guid));
  EXPECT_EQ("NOT DEFINED", FCStringFromGuid({}));
  EXPECT_EQ("FFAB", FCStringFromGuid({0xff, 0xab}));
}

// Each number names a bit: 37 = 1 + 4 + 32 gives "0-2-5". On the way back, empty pieces are
// skipped, a piece without digits counts as 0 ("x-3" gives 1 + 8 = 9), and numbers above 31 are
// dropped. 4294967296 is there because cutting it to 32 bits would give 0 and wrongly set bit 0.
TEST(FCStringTest, BitMasks) {
  EXPECT_EQ("0-2-5", FCStringFromBitMask(37, "-"));
  EXPECT_EQ("", FCStringFromBitMask(0, "-"));
  EXPECT_EQ("31", FCStringFromBitMask(0x80000000u, ","));
  const struct {
    const char* text;
    const char* delimiters;
    uint32_t mask;
  } cases[] = {
      {"0-2-5", "-", 37},
      {"0--2", "-", 5},
      {"40-1", "-", 2},
      {"", "-", 0},
      {"x-3", "-", 9},
      {"0,1;2", ",;", 7},
      {"-1-31", "-", 0x80000002u},  // "1" and "31"
      {"32", "-", 0},
      {"4294967296", "-", 0},
      {" 3", "-", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mask, FCStringToBitMask(c.text, c.delimiters)) << c.text;
}

TEST(FCStringTest, ReplaceFirstOrAll) {
  std::string text = "0,1,2";
  EXPECT_EQ("0-1,2", FCStringReplace(text, ",", "-", false));
  // The text is changed in place as well as returned.
  EXPECT_EQ("0-1,2", text);
  text = "0,1,2";
  EXPECT_EQ("0-1-2", FCStringReplace(text, ",", "-", true));
  // A replacement containing the searched text must not loop.
  text = "a.b";
  EXPECT_EQ("a..b", FCStringReplace(text, ".", "..", true));
  text = "aaa";
  EXPECT_EQ("bbb", FCStringReplace(text, "a", "b", true));
  text = "abc";
  // An empty search text matches nothing and leaves the text alone.
  EXPECT_EQ("abc", FCStringReplace(text, "", "x", true));
  EXPECT_EQ("abc", FCStringReplace(text, "z", "x", true));
}

// Every delimiter character ends a piece, so "," alone gives two empty pieces, yet an empty text
// gives none at all. With no delimiters the whole text is one piece.
TEST(FCStringTest, SplitKeepsEmptyPiecesCollapsedSplitDropsThem) {
  using Pieces = std::vector<std::string>;
  const struct {
    const char* text;
    const char* delimiters;
    Pieces kept, collapsed;
  } cases[] = {
      {"a,,b,", ",", {"a", "", "b", ""}, {"a", "b"}},
      {"", ",", {}, {}},
      {",", ",", {"", ""}, {}},
      {"abc", ",", {"abc"}, {"abc"}},
      {" a  b\tc ", " \t", {"", "a", "", "b", "c", ""}, {"a", "b", "c"}},
      {"a,b", "", {"a,b"}, {"a,b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kept, FCStringSplit(c.text, c.delimiters)) << c.text;
    EXPECT_EQ(c.collapsed, FCStringSplitCollapsed(c.text, c.delimiters)) << c.text;
  }
}

}  // namespace
