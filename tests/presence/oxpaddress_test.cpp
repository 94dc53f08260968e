#include "presence/oxpaddress.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/trace_capture.h"

namespace {

TEST(OXPAddressTest, TextBytesAndGroupsAgree) {
  const uint8_t bytes[8] = {0x00, 0x0A, 0x00, 0x01, 0x00, 0x07, 0x00, 0x2A};
  const OXPAddress fromText = OXPAddress::FromString("a:1:7:2a");
  EXPECT_EQ(fromText, OXPAddress::FromBytes(8, bytes));
  EXPECT_EQ(fromText, OXPAddress::FromGroups(0xA, 1, 7, 0x2A));
  EXPECT_EQ(fromText.GetValue(), 0x000A00010007002Aull);
  EXPECT_EQ(fromText.ToString(), "a:1:7:2a");

  uint8_t back[8];
  fromText.ToBytes(back);
  EXPECT_EQ(0, memcmp(back, bytes, 8));
  EXPECT_EQ(OXPAddress::FromGroups(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF).ToString(), "ffff:ffff:ffff:ffff");
  EXPECT_EQ(OXPAddress(OXPAddress::kDefaultServer).ToString(), "0:0:1:0");
}

TEST(OXPAddressTest, ParsingAcceptsColonsAndDots) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  const Case cases[] = {
      {"a:1:7:2a", 0x000A00010007002Aull},
      {"a.1.7.2a", 0x000A00010007002Aull},  // the host's texts use dots
      {"A:B:C:D", 0x000A000B000C000Dull},
      {"0xa:1:7:2a", 0x000A00010007002Aull},
      {"12345:0:0:1", 0x2345000000000001ull},  // each group keeps its low 16 bits
      {"0:0:0:0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(OXPAddress::FromString(c.text).GetValue(), c.value) << c.text;
}

TEST(OXPAddressTest, TextThatIsNotFourGroupsGivesAddressZeroAndALogLine) {
  const char* const texts[] = {
      "", "a:1:7", "a:1:7:2a:5", "a::7:2a", "a:1:7:", "a:1:7:zz", "a:1:7:2a ", "-1:1:7:2a", ":::"};
  for (const char* text : texts) {
    test_support::TraceCapture capture(FC_TRACE_ERROR);
    EXPECT_TRUE(OXPAddress::FromString(text).IsNone()) << text;
    EXPECT_NE(capture.Take().find("OXPAddress::FromString() not an OXP address"), std::string::npos) << text;
  }
}

TEST(OXPAddressTest, ShortByteInputFillsTheMostSignificantBytes) {
  const uint8_t bytes[9] = {0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(OXPAddress::FromBytes(2, bytes).ToString(), "a:0:0:0");
  EXPECT_EQ(OXPAddress::FromBytes(0, nullptr).GetValue(), 0u);
  // More than 8 bytes: only the first 8 count.
  EXPECT_EQ(OXPAddress::FromBytes(9, bytes).GetValue(), 0x000A010203040506ull);
}

TEST(OXPAddressTest, ServerAddressClearsTheLastGroup) {
  EXPECT_EQ(OXPAddress::FromString("a:1:7:2a").GetServerAddress(), OXPAddress::FromString("a:1:7:0"));
  EXPECT_EQ(OXPAddress::FromGroups(1, 2, 3, 4).GetGroup(0), 1);
  EXPECT_EQ(OXPAddress::FromGroups(1, 2, 3, 4).GetGroup(3), 4);
}

TEST(OXPAddressTest, PrintingLeavesTheStreamDecimal) {
  std::ostringstream out;
  out << std::hex << OXPAddress::FromGroups(0xA, 1, 7, 0x2A) << " " << 26;
  EXPECT_EQ(out.str(), "a:1:7:2a 26");
}

}  // namespace
