/*
 * Checks HDLC frames at three levels: the stuffed bytes a CHdlcFrame produces, the fields read
 * back from a frame or from raw bytes through FrameView, and the text of the trace dump. Expected
 * packets are written out byte by byte: flag, address, control, payload if there is one, two bytes
 * that are zero in all these cases, and the closing flag. The link harness supplies the helpers
 * that build and view frames.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hdlc/hdlcframe.h"
#include "link_harness.h"
#include "support/trace_capture.h"

using namespace hdlc;
using hdlc_test::Bytes;
using hdlc_test::Stuffed;

TEST(HdlcFrameTest, GoldenSupervisoryAndUnnumberedFrames) {
  // In an S-frame the second control byte holds N(R) shifted left by one, with P/F in bit 0: 5
  // becomes 0x0A, or 0x0B with F, and 9 becomes 0x12. A U-frame has one control byte and keeps P/F
  // in bit 0x10, the difference between 0x7F and 0x6F.
  struct Case {
    const char* name;
    Bytes wire;
    Bytes expected;
  } cases[] = {
      {"SABME with P", hdlc_test::Sabme(true), {0x7E, 0x01, 0x7F, 0x00, 0x00, 0x7E}},
      {"SABME without P", hdlc_test::Sabme(false), {0x7E, 0x01, 0x6F, 0x00, 0x00, 0x7E}},
      {"UA with F", hdlc_test::Ua(true), {0x7E, 0x03, 0x73, 0x00, 0x00, 0x7E}},
      {"RR response N(R) 5",
       hdlc_test::SFrame(kAddressResponse, kSReceiveReady, 5),
       {0x7E, 0x03, 0x01, 0x0A, 0x00, 0x00, 0x7E}},
      {"RR response N(R) 5 with F",
       hdlc_test::SFrame(kAddressResponse, kSReceiveReady, 5, true),
       {0x7E, 0x03, 0x01, 0x0B, 0x00, 0x00, 0x7E}},
      {"retransmission request N(R) 9",
       hdlc_test::SFrame(kAddressCommand, kSRetransmit, 9),
       {0x7E, 0x01, 0x05, 0x12, 0x00, 0x00, 0x7E}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wire, c.expected) << c.name;
}

TEST(HdlcFrameTest, StuffingEscapesFlagAndEscapeBetweenTheFlagsOnly) {
  const uint8_t payload[] = {0x7E, 0x7D, 0x41};
  CHdlcFrame frame(kAddressCommand, payload, 3);
  frame.SetSendSequence(2);
  frame.SetAckSequence(3);
  // An escaped byte is sent as 0x7D followed by the byte XOR 0x20, so 0x7E becomes 7D 5E and 0x7D
  // becomes 7D 5D.
  EXPECT_EQ(Stuffed(frame), (Bytes{0x7E, 0x01, 0x04, 0x06, 0x7D, 0x5E, 0x7D, 0x5D, 0x41, 0x00, 0x00, 0x7E}));
  // The raw length ignores escapes: 10 bytes here against 12 on the wire.
  EXPECT_EQ(frame.GetRawLength(), 10);

  // N(S) 63 makes control 1 a flag byte; N(R) 62 with P makes control 2 an
  // escape byte: both are stuffed like payload.
  CHdlcFrame sequenced(kAddressCommand, reinterpret_cast<const uint8_t*>("A"), 1);
  // 63 shifted left by one is 0x7E; below, 62 shifted left by one plus the P bit is 0x7D.
  sequenced.SetSendSequence(63);
  sequenced.SetAckSequence(62);
  sequenced.SetPollFinal(true);
  EXPECT_EQ(Stuffed(sequenced), (Bytes{0x7E, 0x01, 0x7D, 0x5E, 0x7D, 0x5D, 0x41, 0x00, 0x00, 0x7E}));
  // Stuffing leaves the frame's own fields as they were, so the numbers still read back.
  EXPECT_EQ(sequenced.GetSendSequence(), 63);
  EXPECT_EQ(sequenced.GetAckSequence(), 62);

  // The worst case doubles everything between the flags.
  const Bytes flags(1000, 0x7E);
  CHdlcFrame all(kAddressCommand, flags.data(), 1000);
  int length = 0;
  all.GetStuffed(length);
  // The 7 bytes besides the payload are two flags, the address, two control bytes and two zero
  // bytes, none of which needs an escape here.
  EXPECT_EQ(length, 2 + 2 * 1000 + 5);
  EXPECT_EQ(StuffedSize(flags.data(), 1000), 2000);
}

TEST(HdlcFrameTest, FieldsReadBackByType) {
  CHdlcFrame i(kAddressCommand, reinterpret_cast<const uint8_t*>("xyz"), 3);
  // 127 is the largest number that fits the seven bits above the type bit.
  i.SetSendSequence(127);
  i.SetAckSequence(0);
  i.SetPollFinal(true);
  EXPECT_EQ(i.GetType(), kTypeI);
  EXPECT_EQ(i.GetSendSequence(), 127);
  EXPECT_EQ(i.GetAckSequence(), 0);
  EXPECT_TRUE(i.GetPollFinal());
  // An I-frame has no control code and gives 255. In the same way an S-frame below gives 0 for the
  // N(S) it lacks.
  EXPECT_EQ(i.GetControlCode(), 255);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(i.GetPayload()), i.GetPayloadSize()), "xyz");
  i.SetAckSequence(100);  // keeps P
  EXPECT_TRUE(i.GetPollFinal());
  EXPECT_EQ(i.GetAckSequence(), 100);

  CHdlcFrame s(kTypeS, kAddressCommand, 0x0C);
  s.SetAckSequence(17);
  EXPECT_EQ(s.GetType(), kTypeS);
  EXPECT_EQ(s.GetControlCode(), 0x0C);
  EXPECT_EQ(s.GetAckSequence(), 17);
  EXPECT_EQ(s.GetSendSequence(), 0);
  EXPECT_EQ(s.GetPayload(), nullptr);
  EXPECT_EQ(s.GetPayloadSize(), 0);

  // The P/F bit is not part of a U code.
  for (uint8_t control : {0x7F, 0x6F}) {
    // Kept in a named variable because the view points into these bytes and does not copy them.
    const Bytes raw{0x7E, 0x01, control, 0, 0, 0x7E};
    EXPECT_EQ(hdlc_test::View(raw).GetControlCode(), kUSabme);
    EXPECT_EQ(hdlc_test::View(raw).GetPollFinal(), control == 0x7F);
  }
  // Without bytes a frame reads as a U-frame with the unknown address.
  const FrameView none(nullptr, 0);
  EXPECT_EQ(none.GetType(), kTypeU);
  EXPECT_EQ(none.GetAddress(), 255);
}

TEST(HdlcFrameTest, ShortFramesAreIncompleteAndNeverHaveANegativePayload) {
  struct Case {
    Bytes raw;
    bool complete;
  } cases[] = {
      {{0x7E, 0x01, 0x00, 0x02, 0x00, 0x7E}, false},       // I-frame of 6 bytes
      {{0x7E, 0x01, 0x00, 0x02, 0x00, 0x00, 0x7E}, true},  // I-frame without payload
      {{0x7E, 0x03, 0x01, 0x0A, 0x00, 0x7E}, false},       // S-frame of 6 bytes
      {{0x7E, 0x03, 0x73, 0x00, 0x7E}, false},             // U-frame of 5 bytes
      {{0x7E, 0x03, 0x73, 0x00, 0x00, 0x7E}, true},
  };
  for (const Case& c : cases) {
    const FrameView view = hdlc_test::View(c.raw);
    EXPECT_EQ(view.IsComplete(), c.complete) << c.raw.size();
    // I- and S-frames need 7 bytes and U-frames 6. Subtracting 7 from a 6-byte I-frame would give
    // -1, so the size must stop at 0.
    EXPECT_EQ(view.GetPayloadSize(), 0);
  }
}

TEST(HdlcFrameTest, DumpFormatsOnlyWithTheFrameTraceLevel) {
  CHdlcFrame s(kTypeS, kAddressResponse, kSReceiveReady);
  // The dump prints sequence numbers in hexadecimal, so this one has to appear as 1b and not as
  // 27.
  s.SetAckSequence(0x1B);
  s.SetPollFinal(true);
  {
    // Lives in its own block so that this capture ends before the next one starts with the link
    // level.
    TraceCapture trace(FC_TRACE_ERROR);
    s.Dump();
    EXPECT_EQ(trace.CountLines(), 0u);
  }
  TraceCapture trace(FC_TRACE_LINK);
  s.Dump();
  EXPECT_TRUE(trace.Contains("CHdlcFrame: Frame Dump:"));
  EXPECT_TRUE(trace.Contains("\tType: S-Frame"));
  EXPECT_TRUE(trace.Contains("\tAddress: Response"));
  EXPECT_TRUE(trace.Contains("\tAck sequence: 1b"));
  EXPECT_TRUE(trace.Contains("\tPoll/Final: Set"));
}
