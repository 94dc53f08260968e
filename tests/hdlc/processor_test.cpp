#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_harness.h"
#include "support/trace_capture.h"

using namespace hdlc;
using namespace hdlc_test;

namespace {

// One end of a link whose peer is the test: the test feeds packets and reads
// what the end wrote.
class OneEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(channel.Initialise(&out));
    ASSERT_TRUE(channel.Open());
  }
  void TearDown() override {
    channel.Destroy();
    for (int i = 0; i < 8; ++i) FCScheduler::Instance().RunCycle();
  }
  void Feed(const Bytes& packet) { channel.OnReceiveData(packet.data(), packet.size()); }
  void Step(int cycles = 1) {
    for (int i = 0; i < cycles; ++i) {
      clock.AdvanceMs(3);
      FCScheduler::Instance().RunCycle();
    }
  }
  // Answers the end's SABME, so that both sides number from zero.
  void Settle() {
    Feed(Ua());
    ASSERT_TRUE(framer()->IsSettled());
    out.sent.clear();
  }
  CHdlcFramer* framer() { return channel.GetFramer(); }
  CHdlcProcessor* processor() { return channel.GetProcessor(); }
  // The raw frames the end wrote since the last look.
  std::vector<Bytes> Written() {
    std::vector<Bytes> frames;
    for (const Bytes& p : out.sent) frames.push_back(Unstuffed(p));
    out.sent.clear();
    return frames;
  }

  platform::ScopedFakeClock clock;
  Recorder events;
  Wire out{1};
  CHdlcChannel channel{&events};
};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST_F(OneEnd, FramesAreFoundWhereverThePacketBoundariesFall) {
  Settle();
  const Bytes first = IFrame(0, 0, "first");
  const Bytes second = IFrame(1, 0, "second");
  const Bytes third = IFrame(2, 0, "third");
  const Bytes fourth = IFrame(3, 0, "fourth");
  // Two frames with their own flags in one packet.
  Feed(Join({first, second}));
  // A frame split over two packets.
  Feed(Bytes(third.begin(), third.begin() + 4));
  Feed(Bytes(third.begin() + 4, third.end()));
  ASSERT_EQ(events.messages.size(), 3u);
  EXPECT_EQ(Text(events.messages[2]), "third");
  // Two frames sharing one flag byte: 7E A 7E B 7E.
  const Bytes fifth = IFrame(4, 0, "fifth");
  Bytes shared = fourth;
  shared.insert(shared.end(), fifth.begin() + 1, fifth.end());
  TraceCapture trace;
  Feed(shared);
  std::vector<std::string> texts;
  for (const Bytes& m : events.messages) texts.push_back(Text(m));
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third", "fourth", "fifth"}));
  EXPECT_EQ(trace.Count("lost synchronisation"), 0);
  // Every accepted frame was answered with an RR response naming the next.
  const std::vector<Bytes> answers = Written();
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers.back(), (Bytes{0x7E, 0x03, 0x01, 0x0A, 0x00, 0x00, 0x7E}));
}

TEST_F(OneEnd, BrokenBytesAreDroppedWithTheirLogLinesAndTheParserRecovers) {
  Settle();
  {
    TraceCapture trace;
    Feed({0x7E, 0x7E});
    EXPECT_EQ(trace.Count("CHdlcProcessor::Main(): warning - lost synchronisation Ch:0"), 1);
    EXPECT_EQ(processor()->GetReceiveState(), CHdlcProcessor::kInFrame);
    EXPECT_EQ(processor()->GetReceiveCount(), 0);
  }
  {
    TraceCapture trace;
    // An escape followed by neither 5E nor 5D: the byte after it is dropped.
    Bytes bad = IFrame(0, 0, "ab");
    bad.insert(bad.begin() + 5, {0x7D, 0x41});
    Feed(bad);
    EXPECT_TRUE(trace.Contains("CHdlcProcessor::Copy Bad escape sequence. Received: 41. Expecting 0x7D or 0x7E Ch:0"));
    ASSERT_EQ(events.messages.size(), 1u);
    EXPECT_EQ(Text(events.messages[0]), "ab");
  }
  Written();
  {
    TraceCapture trace;
    Feed({0x7E, 0x01, 0x00, 0x02, 0x00, 0x7E});  // an I-frame of 6 raw bytes
    Feed({0x7E, 0x03, 0x01, 0x0A, 0x00, 0x7E});  // an S-frame of 6 raw bytes
    EXPECT_EQ(trace.Count("too short for its type, dropped"), 2);
  }
  EXPECT_TRUE(Written().empty());
  Feed(IFrame(1, 0, "after"));
  ASSERT_EQ(events.messages.size(), 2u);
  EXPECT_EQ(Text(events.messages[1]), "after");
}

TEST_F(OneEnd, PacketAndContentSizeLimits) {
  Settle();
  // A packet of exactly 4096 bytes is parsed: 4089 payload bytes.
  const Bytes full = IFrame(0, 0, std::string(4089, 'x'));
  ASSERT_EQ(full.size(), 4096u);
  Feed(full);
  ASSERT_EQ(events.messages.size(), 1u);
  EXPECT_EQ(events.messages[0].size(), 4089u);

  Bytes over = IFrame(1, 0, std::string(4090, 'y'));
  ASSERT_EQ(over.size(), 4097u);
  {
    TraceCapture trace;
    Feed(over);
    EXPECT_TRUE(trace.Contains("OnReceiveData: Unexpected frame size: 4097"));
  }
  // Content of 4096 bytes between the flags, spread over two packets.
  const Bytes content = IFrame(1, 0, std::string(4091, 'z'));
  {
    TraceCapture trace;
    Feed(Bytes(content.begin(), content.begin() + 2000));
    Feed(Bytes(content.begin() + 2000, content.end()));
    EXPECT_TRUE(trace.Contains("CHdlcProcessor::Main(): warning - maximum frame size reached Ch:0"));
  }
  EXPECT_EQ(events.messages.size(), 1u);
  // The parser hunts for the next frame.
  Feed(IFrame(1, 0, "next"));
  ASSERT_EQ(events.messages.size(), 2u);
  EXPECT_EQ(Text(events.messages[1]), "next");
}

TEST_F(OneEnd, SupervisoryCommandsKeepTheLinksOwnMeanings) {
  Settle();
  ASSERT_EQ(channel.Send(reinterpret_cast<const uint8_t*>("m0"), 2), 2);
  ASSERT_EQ(channel.Send(reinterpret_cast<const uint8_t*>("m1"), 2), 2);
  Step(3);
  std::vector<Bytes> sent = Written();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(View(sent[1]).GetSendSequence(), 1);

  // An RR command with P is answered by an RR response with F.
  Feed(SFrame(kAddressCommand, kSReceiveReady, 0, true));
  sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x7E, 0x03, 0x01, 0x01, 0x00, 0x00, 0x7E}));

  // Code 0x04 asks for the one frame whose N(S) equals its N(R).
  Feed(SFrame(kAddressCommand, kSRetransmit, 1));
  sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(View(sent[0]).GetType(), kTypeI);
  EXPECT_EQ(View(sent[0]).GetSendSequence(), 1);
  EXPECT_TRUE(framer()->IsInRecovery());

  // 0x08 and 0x0C are answered like RR; a response is never answered.
  Feed(SFrame(kAddressCommand, 0x08, 0));
  Feed(SFrame(kAddressCommand, 0x0C, 0));
  EXPECT_EQ(Written().size(), 2u);
  Feed(SFrame(kAddressResponse, kSReceiveReady, 0));
  EXPECT_TRUE(Written().empty());
  // N(R) 2 acknowledges both and ends the recovery.
  Feed(SFrame(kAddressResponse, kSReceiveReady, 2));
  EXPECT_EQ(framer()->GetUnacknowledgedCount(), 0);
  EXPECT_FALSE(framer()->IsInRecovery());
}

TEST_F(OneEnd, OutOfSequenceAndUnhandledFramesAreAnsweredButNotDelivered) {
  Settle();
  {
    TraceCapture trace;
    Feed(IFrame(1, 0, "early"));
    EXPECT_TRUE(trace.Contains("Send AckReceivedFrame() FAILURE!! i_expected=0 i_sequence=1"));
  }
  EXPECT_TRUE(events.messages.empty());
  std::vector<Bytes> sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(View(sent[0]).GetAckSequence(), 0);  // still expecting 0

  TraceCapture trace;
  Feed({0x7E, 0x01, 0x43, 0x00, 0x00, 0x7E});  // a U code the link does not use
  EXPECT_TRUE(trace.Contains("CHdlcProcessor: Warning - received unhandled U-Frame: 43 Ch: 0"));
  EXPECT_TRUE(Written().empty());
}

TEST_F(OneEnd, NothingIsDeliveredOrAcknowledgedBeforeThePeerAnsweredOurSabme) {
  // The end's SABME is pending: an I-frame numbered by the peer's old count,
  // or an RR in it, must not be taken.
  ASSERT_EQ(channel.Send(reinterpret_cast<const uint8_t*>("held"), 4), 4);
  out.sent.clear();
  Feed(IFrame(0, 0, "too early"));
  Feed(SFrame(kAddressCommand, kSReceiveReady, 0, true));
  EXPECT_TRUE(events.messages.empty());
  EXPECT_TRUE(Written().empty());
  Step(5);
  EXPECT_TRUE(Written().empty());  // the message waits in the ring
  Feed(Ua());
  Step(2);
  std::vector<Bytes> sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(View(sent[0]).GetSendSequence(), 0);
  Feed(IFrame(0, 1, "now"));
  ASSERT_EQ(events.messages.size(), 1u);
  EXPECT_EQ(framer()->GetUnacknowledgedCount(), 0);
}

TEST_F(OneEnd, PendingSabmeIsResentEachSecondAndNotDoubled) {
  std::vector<Bytes> sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x7E, 0x01, 0x7F, 0x00, 0x00, 0x7E}));
  // Attempts every 250 ms are dropped while the first waits; it is resent
  // when its one-second timer ran out.
  Step(330);  // 990 ms
  EXPECT_TRUE(Written().empty());
  Step(10);
  sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(View(sent[0]).GetControlCode(), kUSabme);
  Step(333);
  EXPECT_EQ(Written().size(), 1u);
}

TEST_F(OneEnd, PeerSabmeRequeuesTheUnacknowledgedFramesNumberedFromZero) {
  Settle();
  for (const char* m : {"x", "y", "z"}) channel.Send(reinterpret_cast<const uint8_t*>(m), 1);
  Step(4);
  Feed(SFrame(kAddressResponse, kSReceiveReady, 3));
  for (const char* m : {"p", "q"}) channel.Send(reinterpret_cast<const uint8_t*>(m), 1);
  Step(3);
  std::vector<Bytes> sent = Written();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(View(sent[4]).GetSendSequence(), 4);
  ASSERT_EQ(framer()->GetUnacknowledgedCount(), 2);

  {
    TraceCapture trace;
    Feed(Sabme(true));
    const std::string text = trace.Text();
    EXPECT_NE(text.find("CHdlcProcessor: received additional U-frame (U_SABME): Remote Link Reset Ch:0"),
              std::string::npos);
    EXPECT_NE(text.find("CHdlcFramer::OnReset( ) requeued 2 frames."), std::string::npos);
  }
  sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x7E, 0x03, 0x73, 0x00, 0x00, 0x7E}));
  Step(3);
  sent = Written();
  ASSERT_EQ(sent.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const FrameView view = View(sent[i]);
    EXPECT_EQ(view.GetSendSequence(), i);
    EXPECT_EQ(view.GetAckSequence(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.GetPayload()), 1), i == 0 ? "p" : "q");
  }
  // The connection above was not told of the reset.
  EXPECT_EQ(events.events, std::vector<std::string>{"connected"});
  EXPECT_TRUE(channel.IsConnected());
}

TEST_F(OneEnd, AcknowledgementsCountModulo128) {
  Settle();
  // N(S) 0 to 125 go out and are acknowledged one by one.
  for (int i = 0; i < 126; ++i) {
    channel.Send(reinterpret_cast<const uint8_t*>("n"), 1);
    Step(2);
    Feed(SFrame(kAddressResponse, kSReceiveReady, static_cast<uint8_t>(i + 1)));
  }
  ASSERT_EQ(framer()->GetUnacknowledgedCount(), 0);
  for (int i = 0; i < 4; ++i) {
    channel.Send(reinterpret_cast<const uint8_t*>("w"), 1);
    Step(2);
  }
  ASSERT_EQ(framer()->GetUnacknowledgedCount(), 4);    // N(S) 126, 127, 0, 1
  Feed(SFrame(kAddressResponse, kSReceiveReady, 50));  // matches no frame: nothing
  EXPECT_EQ(framer()->GetUnacknowledgedCount(), 4);
  Feed(SFrame(kAddressResponse, kSReceiveReady, 0));  // acknowledges 127 and 126
  EXPECT_EQ(framer()->GetUnacknowledgedCount(), 2);
  Feed(SFrame(kAddressResponse, kSReceiveReady, 2));
  EXPECT_EQ(framer()->GetUnacknowledgedCount(), 0);
}

TEST_F(OneEnd, UnansweredFramesAreResentOldestFirstInRecovery) {
  Settle();
  for (const char* m : {"r0", "r1", "r2"}) channel.Send(reinterpret_cast<const uint8_t*>(m), 2);
  Step(4);
  ASSERT_EQ(Written().size(), 3u);
  Step(330);  // 990 ms: nothing is due yet
  EXPECT_TRUE(Written().empty());
  Step(10);
  std::vector<Bytes> sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(View(sent[0]).GetSendSequence(), 0);
  EXPECT_TRUE(framer()->IsInRecovery());
  // New messages wait while the link recovers.
  channel.Send(reinterpret_cast<const uint8_t*>("new"), 3);
  Feed(SFrame(kAddressResponse, kSReceiveReady, 1));
  Step(3);
  sent = Written();
  ASSERT_EQ(sent.size(), 1u);  // the next timed-out one, not the new message
  EXPECT_EQ(View(sent[0]).GetSendSequence(), 1);
  Feed(SFrame(kAddressResponse, kSReceiveReady, 2));
  Step(3);
  sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(View(sent[0]).GetSendSequence(), 2);
  Feed(SFrame(kAddressResponse, kSReceiveReady, 3));
  EXPECT_FALSE(framer()->IsInRecovery());
  Step(6);
  sent = Written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(View(sent[0]).GetSendSequence(), 3);
}
