// The version record and the CRC-32, the CRC checked against Python's zlib.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/checker.h"
#include "update/crc32.h"
#include "update/imagechecks.h"
#include "update/softwareversion.h"

namespace {

TEST(SoftwareVersion, ParsesWithAndWithoutThePrefixAndAlwaysFormatsTheWholeText) {
  struct Case {
    const char* text;
    uint32_t major, minor, patch, build;
    const char* formatted;
  };
  const Case cases[] = {
      {"zel-4.5.47.0", 4, 5, 47, 0, "zel-4.5.47.0"},
      {"4.5.47.0", 4, 5, 47, 0, "zel-4.5.47.0"},
      {"4.5.46", 4, 5, 46, 0, "zel-4.5.46.0"},
      {"", 0, 0, 0, 0, "zel-0.0.0.0"},
      {"5", 5, 0, 0, 0, "zel-5.0.0.0"},
      {"1..2...3.4", 1, 2, 3, 4, "zel-1.2.3.4"},    // runs of dots are one separator
      {"zel-x.7b.c.9", 0, 7, 0, 9, "zel-0.7.0.9"},  // like strtol: leading digits, else 0
  };
  for (const Case& c : cases) {
    const CSoftwareVersion v(c.text);
    EXPECT_EQ(c.major, v.major) << c.text;
    EXPECT_EQ(c.minor, v.minor) << c.text;
    EXPECT_EQ(c.patch, v.patch) << c.text;
    EXPECT_EQ(c.build, v.build) << c.text;
    EXPECT_EQ(c.formatted, v.text) << c.text;
  }
  EXPECT_EQ("zel-4.5.46.0", CSoftwareVersion().text);
  EXPECT_EQ(CSoftwareVersion("zel-4.5.47.0"), CSoftwareVersion("4.5.47.0"));
  EXPECT_NE(CSoftwareVersion("4.5.47.0"), CSoftwareVersion("4.5.47.1"));
  // The text plays no part in the comparison.
  CSoftwareVersion edited("4.5.47.0");
  // Comparing two versions whose texts differ shows that only the numbers decide.
  edited.text = "anything";
  EXPECT_EQ(CSoftwareVersion("4.5.47.0"), edited);
}

// The first argument is the CRC of the bytes that came before, 0 at the start, so a caller can
// feed a long input in pieces and get the CRC of the whole.
TEST(Crc32, MatchesKnownVectorsAndContinuesOverPieces) {
  EXPECT_EQ(0x352441C2u, Crc32(0, "abc", 3));
  EXPECT_EQ(0xCBF43926u, Crc32(0, "123456789", 9));
  // With length 0 the pointer must not be read, and the CRC passed in comes back unchanged.
  EXPECT_EQ(0u, Crc32(0, nullptr, 0));
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over and then some.";
  const uint32_t whole = Crc32(0, text.data(), text.size());
  // The cut runs from 0 to the full size inclusive, so an empty first piece and an empty last
  // piece are covered too.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(whole, Crc32(Crc32(0, text.data(), cut), text.data() + cut, text.size() - cut)) << cut;
  }
}

TEST(Crc32, AgreesWithPythonsZlibOnEveryLengthAndAlignment) {
  std::string probe;
  if (RunChecker({"python3", "-c", "import zlib"}, &probe) != 0) GTEST_SKIP() << "python3 is not installed";
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // 4099 is 4096 + 3: the span {3, 4096} ends exactly at the last byte, and {0, 4099} leaves three
  // bytes over after 512 passes of 8.
  std::vector<uint8_t> bytes(4099);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  // Lengths around the 8-byte pass, from odd start offsets too.
  const std::vector<std::pair<size_t, size_t>> spans = {{0, 0},    {0, 1},    {1, 7},   {3, 8},  {5, 9},
                                                        {0, 15},   {7, 16},   {2, 17},  {0, 63}, {1, 64},
                                                        {0, 4096}, {3, 4096}, {0, 4099}};
  // One Python run computes all the sums, printing one line per span. The order of the spans is
  // what pairs each line with its span in the loop below.
  std::string program = "import zlib\nb=bytes([";
  for (size_t i = 0; i < bytes.size(); ++i) program += (i ? "," : "") + std::to_string(bytes[i]);
  program += "])\nfor o,n in [";
  for (const auto& s : spans) program += "(" + std::to_string(s.first) + "," + std::to_string(s.second) + "),";
  program += "]:\n  print(zlib.crc32(b[o:o+n]))\n";
  std::string output;
  ASSERT_EQ(0, RunChecker({"python3", "-c", program}, &output));
  std::istringstream lines(output);
  for (const auto& s : spans) {
    uint32_t expected = 0;
    ASSERT_TRUE(lines >> expected);
    EXPECT_EQ(expected, Crc32(0, bytes.data() + s.first, s.second)) << s.first << "+" << s.second;
  }
}

// The name rule that both the REST route and the update apply.
TEST(FirmwareFileName, PlainNamesOfAtMost128BytesWithoutDoubleDots) {
  // The last good name is 125 + 3 = 128 bytes, the longest allowed; the last bad one below is 126
  // + 3 = 129, one too many.
  for (const std::string& good : {std::string("firmware"), std::string("zel-4.5.47.0.gz"), std::string("image_2.bin"),
                                  std::string(125, 'a') + ".gz"}) {
    EXPECT_TRUE(imagecheck::IsBareFileName(good)) << good;
  }
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string(".hidden"), std::string("-rf"),
        std::string("a/b"), std::string("../zel"), std::string("/etc/passwd"), std::string("a b"), std::string("a\nb"),
        std::string("a;b"), std::string("zel..4.gz"), std::string(126, 'a') + ".gz"}) {
    EXPECT_FALSE(imagecheck::IsBareFileName(bad)) << bad;
  }
}

}  // namespace
