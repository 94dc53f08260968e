// The byte layout of a session message: address header, header encoding,
// payload encoding, and the refusal of messages too large for one frame.
#include <gtest/gtest.h>

#include <string>

#include "message/sxcommands.h"
#include "message/sxmsgstatistics.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "support/trace_capture.h"
#include "sx_test_util.h"

namespace {

// The varint holds seven bits a byte, lowest first, with the top bit set on all but the last. 9500
// is 74 * 128 + 28, so it packs as 28 with the top bit (9c) and then 74 (4a). The cases sit on
// both sides of the points where the varint grows by a byte.
TEST(SxWire, HeaderIsTagAndCommandVarint) {
  struct Case {
    uint32_t command;
    const char* bytes;
  } cases[] = {
      {0, "08 00"},           {1, "08 01"},           {127, "08 7f"},
      {128, "08 80 01"},      {9500, "08 9c 4a"},     {16383, "08 ff 7f"},
      {16384, "08 80 80 01"}, {21000, "08 88 a4 01"}, {0xFFFFFFFFu, "08 ff ff ff ff 0f"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Packed(CSxMessage(c.command));
    EXPECT_EQ(Hex(bytes), c.bytes) << c.command;
    EXPECT_EQ(CSxMessage::HeaderSize(c.command), bytes.size()) << c.command;

    // Taking the header apart again gives the command and where the payload starts.
    size_t length = bytes.size();
    // The length goes both ways: in as the number of bytes at hand, out as the size of the header,
    // which is where the payload starts.
    CSxMessage parsed(bytes.data(), length);
    EXPECT_EQ(parsed.GetCommand(), c.command);
    EXPECT_EQ(length, bytes.size());
  }
}

TEST(SxWire, HeaderOfHeaderAndPayloadSkipsThePayloadFields) {
  // 9000 is 70 * 128 + 40, hence a8 46 after the tag 08. The payload follows as tag 10 with 77
  // (4d), so the header ends after three bytes.
  std::vector<uint8_t> bytes = Packed(CSxMsg1x4(CMD_GET_CONFS, 77));
  ASSERT_EQ(Hex(bytes), "08 a8 46 10 4d");
  size_t length = bytes.size();
  CSxMessage header(bytes.data(), length);
  EXPECT_EQ(header.GetCommand(), 9000u);
  EXPECT_EQ(length, 3u);
  // The payload's fields are not kept with the header: it packs alone.
  EXPECT_EQ(Hex(Packed(header)), "08 a8 46");
}

// GetCommand gives 0 both for a missing header and for command 0, so it cannot tell them apart.
// The returned length can: 0 here, but 2 for a real command 0, which also packs as 08 00 where a
// missing header packs as nothing.
TEST(SxWire, BytesThatAreNoHeaderLeaveNone) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},                  // nothing
      {0x10, 0x05},        // a payload field but no command
      {0x08},              // truncated varint
      {0x08, 0x80},        // unterminated varint
      {0xff, 0xff, 0xff},  // no valid tag
  };
  for (const auto& input : inputs) {
    size_t length = input.size();
    CSxMessage header(input.data(), length);
    EXPECT_EQ(header.GetCommand(), 0u) << Hex(input);
    EXPECT_EQ(length, 0u) << Hex(input);
    EXPECT_FALSE(header.IsComplete());
    EXPECT_EQ(Hex(Packed(header)), "");
  }
}

TEST(SxWire, AdoptingAHeaderLeavesTheOtherWithout) {
  CSxMessage first(CMD_UPDATE_CONF_STATUS);
  // This constructor takes the header out of its argument instead of duplicating it, so the source
  // is unusable as a message afterwards.
  CSxMessage second(first);
  EXPECT_EQ(second.GetCommand(), 9500u);
  EXPECT_EQ(first.GetCommand(), 0u);
  first.SetCommand(5);  // without a header there is nothing to set
  EXPECT_EQ(first.GetCommand(), 0u);
  second.SetCommand(15501);
  EXPECT_EQ(Hex(Packed(second)), "08 8d 79");
}

TEST(SxWire, SerializeKeepsOnlyTheReserveOfWhatTheVectorHeld) {
  // The vector starts longer than the result: its first 16 bytes stay, the 7 message bytes follow,
  // and the rest of the old 40 is dropped.
  std::vector<uint8_t> out(40, 0xAA);
  CSxMsg8_4(CMD_UPDATE_CONF_STATUS, 5, 2).Serialize(out, 16);
  ASSERT_EQ(out.size(), 16u + 7u);
  EXPECT_EQ(Hex(out), "aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa 08 9c 4a 10 05 18 02");

  // Here the vector is shorter than the reserve. Its two bytes stay, zeros fill up to offset 4,
  // and the message starts there.
  std::vector<uint8_t> grown = {1, 2};
  CSxMessage(0).Serialize(grown, 4);
  EXPECT_EQ(Hex(grown), "01 02 00 00 08 00");
}

// Each address takes eight bytes, the first argument before the second, so the message itself
// starts at offset 16.
TEST(SxWire, SerializeSxMessageWritesBothAddressesBigEndian) {
  const std::vector<uint8_t> bytes = SerializeSxMessage(
      OXPAddress(SxAddress::kStation), OXPAddress(SxAddress::kSessionService), CSxMsg8_4(CMD_UPDATE_CONF_STATUS, 5, 2));
  EXPECT_EQ(Hex(bytes), "00 00 00 00 00 00 00 01 7f ff ff ff 00 00 00 00 08 9c 4a 10 05 18 02");

  const std::vector<uint8_t> header =
      SerializeSxMessage(OXPAddress(0x0102030405060708ull), OXPAddress(SxAddress::kConferenceService), CSxMessage(0));
  EXPECT_EQ(Hex(header), "01 02 03 04 05 06 07 08 7f ff ff ff ff ff 00 00 08 00");
}

TEST(SxWire, SentMessagesCountWithoutTheirAddressHeader) {
  // The statistics are shared by the whole process and other tests send messages too, so the
  // checks compare with values taken beforehand. The two records are references, which is why they
  // show the new counts after the sends without another lookup.
  sxMsgStatistics& statistics = sxMsgStatistics::Instance();
  const sxMsgStatRecord& status = statistics.RecordOf(CMD_UPDATE_CONF_STATUS);
  const sxMsgStatRecord& others = statistics.RecordOf(0);
  const int32_t statusCount = status.outCount;
  const uint64_t statusBytes = status.outBytes;
  const int32_t othersCount = others.outCount;

  SerializeSxMessage(OXPAddress(1), OXPAddress(2), CSxMsg8_4(CMD_UPDATE_CONF_STATUS, 5, 2));
  SerializeSxMessage(OXPAddress(1), OXPAddress(2), CSxMessage(0));
  EXPECT_EQ(status.outCount, statusCount + 1);
  // Seven is the size of 08 9c 4a 10 05 18 02; the 16 address bytes would have made it 23.
  EXPECT_EQ(status.outBytes, statusBytes + 7);
  EXPECT_EQ(others.outCount, othersCount + 1);
  EXPECT_EQ(status.inCount, 0);
}

// 1250 packs as 08 e2 09, the text as 12, a two-byte length and the text:
// 22 bytes with the address header, plus the text.
std::vector<uint8_t> SendText(size_t length, char fill) {
  // The 22 bytes are 16 for the addresses, 3 for the command, 1 for the text's tag and 2 for its
  // length. A two-byte length covers texts of 128 to 16383 bytes, so the sum does not hold for
  // shorter or longer ones.
  return SerializeSxMessage(OXPAddress(SxAddress::kStation), OXPAddress(SxAddress::kSessionService),
                            CSxMsgStr(1250, std::string(length, fill)));
}

TEST(SxWire, MessagesTooLargeForOneFrameAreRefusedNotCut) {
  const sxMsgStatRecord& others = sxMsgStatistics::Instance().RecordOf(1250);
  const int32_t before = others.outCount;
  {
    TraceCapture capture;
    // 3073 bytes plus 9 of frame overhead fill the 3082-byte body exactly.
    EXPECT_EQ(SendText(3051, 'a').size(), 3073u);
    EXPECT_EQ(capture.Count("does not fit"), 0);
  }
  EXPECT_EQ(others.outCount, before + 1);
  {
    TraceCapture capture(FC_TRACE_ERROR);
    // One more character makes 3074 + 9 = 3083, a single byte over the limit. The refusal shows to
    // the caller as an empty vector.
    EXPECT_TRUE(SendText(3052, 'a').empty());
    EXPECT_EQ(capture
                  .LinesWith("SerializeSxMessage(): message with command 1250 of 3074 bytes does not fit one "
                             "data-link frame; not sent")
                  .size(),
              1u);
  }
  EXPECT_EQ(others.outCount, before + 1) << "a refused message is not counted";
}

TEST(SxWire, BytesTheLinkMustEscapeCountTowardsTheFrame) {
  // Every flag or escape byte goes out as two bytes.
  EXPECT_EQ(SendText(1525, '\x7e').size(), 1547u);  // 1547 + 1525 + 9 = 3081
  // Each further escaped character costs two bytes, so 1526 would already give 3083: with such a
  // text the sum steps over 3082 and never meets it exactly.
  EXPECT_TRUE(SendText(1527, '\x7d').empty());      // 1549 + 1527 + 9 = 3085
  const uint8_t plain[3] = {1, 2, 3};
  const uint8_t escaped[3] = {0x7e, 0x7d, 3};
  // Three plain bytes and 9 of overhead need 12. With two bytes to escape the same length needs
  // 14, so each pair of checks sits right on the limit and one below it.
  EXPECT_TRUE(SxMessageFitsLinkFrame(plain, 3, 12));
  EXPECT_FALSE(SxMessageFitsLinkFrame(plain, 3, 11));
  EXPECT_TRUE(SxMessageFitsLinkFrame(escaped, 3, 14));
  EXPECT_FALSE(SxMessageFitsLinkFrame(escaped, 3, 13));
}

// Both messages carry a text, so the answer depends on the command and not on the kind of payload.
// Bytes that end with the address header have no command to judge and give false, as does a null
// pointer whatever length comes with it.
TEST(SxWire, LinkBytesTellWhetherTheyCarryASecret) {
  const std::vector<uint8_t> key = SerializeSxMessage(OXPAddress(1), OXPAddress(2), CSxMsgStr(17500, "k3y"));
  const std::vector<uint8_t> name = SerializeSxMessage(OXPAddress(1), OXPAddress(2), CSxMsgStr(10021, "Desk"));
  EXPECT_TRUE(SxMessageCarriesSecret(key.data(), key.size()));
  EXPECT_FALSE(SxMessageCarriesSecret(name.data(), name.size()));
  EXPECT_FALSE(SxMessageCarriesSecret(key.data(), kSxAddressHeaderBytes));
  EXPECT_FALSE(SxMessageCarriesSecret(nullptr, 40));
}

// A command without a name gives a null pointer, not an empty string, so callers must check before
// they print it.
TEST(SxWire, CommandNames) {
  EXPECT_STREQ(SxCommandName(9500), "CMD_UPDATE_CONF_STATUS");
  EXPECT_STREQ(SxCommandName(12012), "CMD_CONF_INVITE_FORCED");
  EXPECT_STREQ(SxCommandName(22036), "CMD_GET_CHANNEL_CONFERENCES_FAILED");
  EXPECT_EQ(SxCommandName(0), nullptr);
  EXPECT_EQ(SxCommandName(9501), nullptr);
}

}  // namespace
