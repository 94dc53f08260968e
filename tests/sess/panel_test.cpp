/*
 * Tests the panel connection at the byte level in both directions. Received payloads go straight
 * to its receive entry point, and the strings logged by a recording endpoint show which hooks they
 * raised and with what arguments. Outgoing messages are caught by a probe that overrides the send
 * call and are compared with literal bytes. A panel type request joins the two paths, since
 * receiving one makes the connection send answers built from values the endpoint supplies.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sess/tarnwickdataconnection.h"
#include "support/data_link_fakes.h"
#include "support/trace_capture.h"
#include "twfc/fcscheduler.h"

using namespace datalink_test;
using Hooks = std::vector<std::string>;

namespace {

// The panel connection with its link replaced by the list of what it sends.
class ProbePanel : public CTarnwickDataConnection {
 public:
  using CTarnwickDataConnection::CTarnwickDataConnection;
  // Reporting the full length tells the caller that the whole message went out, so no failure path
  // starts.
  int Send(const uint8_t* d, uint32_t n) override {
    sent.emplace_back(d, d + n);
    return static_cast<int>(n);
  }
  std::vector<Bytes> sent;
};

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() : panel(std::make_shared<ProbePanel>(endpoint, 7, call)) {}
  void Receive(const Bytes& b) { panel->OnReceive(b.data(), static_cast<uint32_t>(b.size())); }
  // A dumb panel message as the matrix sends it.
  static Bytes Dumb(const Bytes& message) {
    // Four bytes of big-endian network type 1 come first, then two bytes that are deliberately
    // nonzero here, which shows that their value does not disturb parsing. The panel message's own
    // type byte therefore sits at offset 6.
    Bytes out = {0, 0, 0, 1, 0xAA, 0xBB};
    for (uint8_t b : message) out.push_back(b);
    return out;
  }

  // The declaration order matters: the constructor passes the endpoint and the call to the panel,
  // so both have to be initialized before it.
  RecordingEndpoint endpoint;
  std::shared_ptr<FakeOxpCall> call = std::make_shared<FakeOxpCall>(7, 42);
  std::shared_ptr<ProbePanel> panel;
};

TEST_F(PanelTest, ReceivedMessagesRaiseTheirHooks) {
  struct Case {
    const char* name;
    Bytes payload;
    Hooks hooks;
  };
  // Network type 3, followed by three big-endian 16-bit values, 0x0102 = 258, 0x0010 = 16 and
  // 0x0020 = 32, and then five single bytes.
  Bytes network = {0, 0, 0, 3, 0x01, 0x02, 0x00, 0x10, 0x00, 0x20, 5, 1, 0, 1, 1};
  // An empty hook list means that the message is dropped silently, as with a count or length that
  // runs past the end. In the text case the bytes 3, 1, 2 are packed as 0x03020001, which is
  // 50462721, and the count of 2 covers two 16-bit characters. In the second indication 0x35
  // yields a rate of 5, because the upper bits are masked off. A dial-out text ends at its zero
  // byte or, without one, at the end of the message.
  const std::vector<Case> cases = {
      {"indication", Dumb({0x87, 1, 2, 3, 4, 5, 6}), {"Indication(7,1,2,5,3,4,6)"}},
      {"indication rate in the low bits", Dumb({0x87, 1, 2, 0x35, 4, 5, 6}), {"Indication(7,1,2,5,5,4,6)"}},
      {"unicode text",
       Dumb({0xA9, 3, 1, 2, 0, 0x80, 0x01, 0, 2, 0x00, 0x41, 0x00, 0x42}),
       {"TextUnicode(7,50462721,41 42,2)"}},
      {"unicode count past the end", Dumb({0xA9, 3, 1, 2, 0, 0, 0, 0, 3, 0x00, 0x41, 0x00, 0x42}), {}},
      {"matrix reset", Dumb({0x63}), {"MatriceReset()"}},
      {"first page", Dumb({0x86, 1, 0, 0, 0, 0, 0, 0, 2}), {"FirstPageSelected(7)"}},
      {"other page", Dumb({0x86, 3, 0, 0, 0, 0, 0, 0, 2}), {"PageSelected(7)"}},
      {"page message too short", Dumb({0x86, 1}), {}},
      {"pot positions", Dumb({0x98, 1, 2, 3, 4, 9, 9}), {"MultiPotPos(7,1,2,3,4,2)"}},
      {"sip dial out", Dumb({0xF1, '1', '2', 0, 'x'}), {"SipDialOut(12,7)"}},
      {"sip dial out without terminator", Dumb({0xF1, '5', '6'}), {"SipDialOut(56,7)"}},
      {"sip incoming reply", Dumb({0xF2, 2}), {"SipIncomingReply(1,7)"}},
      {"sip inbound disconnect reply", Dumb({0xF3, 0}), {"SipDisconnectInbound(0,7)"}},
      {"sip outbound disconnect", Dumb({0xF4, 9}), {"SipDisconnectOutbound(7)"}},
      {"sip dial info", Dumb({0xF5, 3, '9', '8', '7', 0}), {"SipDialInfo(987,7)"}},
      {"sip dial info longer than the message", Dumb({0xF5, 9, '9'}), {}},
      {"deprecated text", Dumb({0x8C, 1, 2}), {}},
      {"unsupported type", Dumb({0x64}), {}},
      {"username and password", Bytes{0, 0, 0, 2, 1, 2}, {}},
      {"network configuration", network, {"NetworkConfig(7,258,16,32,5,1,0,1,1)"}},
      {"network configuration too short", Bytes{0, 0, 0, 3, 1, 2, 3}, {}},
      {"unknown network type", Bytes{0, 0, 0, 9, 1}, {}},
      {"shorter than the network type", Bytes{0, 0, 1}, {}},
      {"dumb panel message without panel message", Bytes{0, 0, 0, 1, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    endpoint.hooks.clear();
    Receive(c.payload);
    EXPECT_EQ(endpoint.hooks, c.hooks) << c.name;
    // None of these messages may provoke an answer; the type request that does is tested
    // separately.
    EXPECT_TRUE(panel->sent.empty()) << c.name;
  }
}

TEST_F(PanelTest, UnsupportedTypeAndFullKeyAreTraced) {
  test_support::TraceCapture trace;
  Receive(Dumb({0x64}));
  Receive(Dumb({0x87, 1, 2, 3, 4, 5, 6}));
  // The type is printed as a character, and 0x64 is the letter d.
  EXPECT_TRUE(trace.Contains("[DCOM][TW]WARNING ----[ Unsupported message type:d ]----"));
  // The key combines the bytes 5, 2 and 1 as 0x05020001, which is 84017153 in decimal.
  EXPECT_TRUE(trace.Contains("FullKey:84017153"));
}

TEST_F(PanelTest, PanelTypeRequestIsAnsweredWithReplyAndInformation) {
  endpoint.panelReply.panelType = 0x8012;
  const uint8_t rest[6] = {1, 2, 3, 4, 5, 6};
  std::copy(rest, rest + 6, endpoint.panelReply.rest);
  // The third text is 75 characters long on purpose, because the message carries 70 of them.
  endpoint.panelTexts = {"1.2.3", "4.5", std::string(75, 'i')};
  Receive(Dumb({0x80}));
  ASSERT_EQ(panel->sent.size(), 2u);
  EXPECT_EQ(panel->sent[0], (Bytes{0, 0, 0, 1, 0, 0, 0x90, 0x80, 0x12, 1, 2, 3, 4, 5, 6}));
  // After the prefix come the type byte 0x9E, the panel type in big-endian order and seven zeros.
  // Each version then takes four bytes, two single ones and a 16-bit one, so 1.2.3 becomes 1, 2,
  // 0, 3 and 4.5 is padded with zero. That makes 24 bytes, and 70 of text bring the total to 94.
  Bytes info = {0, 0, 0, 1, 0, 0, 0x9E, 0x80, 0x12, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0x00, 0x03, 4, 5, 0x00, 0x00};
  info.insert(info.end(), 70, 'i');
  EXPECT_EQ(panel->sent[1].size(), 94u);
  EXPECT_EQ(panel->sent[1], info);
  EXPECT_EQ(endpoint.hooks, (Hooks{"PanelTypeRequest(7)", "PanelConfigured(7)"}));

  // Refused by the endpoint: no answer and no configured panel.
  panel->sent.clear();
  endpoint.hooks.clear();
  endpoint.acceptPanelRequest = false;
  Receive(Dumb({0x80}));
  EXPECT_TRUE(panel->sent.empty());
  EXPECT_EQ(endpoint.hooks, Hooks{"PanelTypeRequest(7)"});
}

TEST_F(PanelTest, VersionTextsBecomeThreeNumbers) {
  struct Case {
    std::string text;
    uint8_t a, b;
    uint16_t c;
  };
  // Missing or empty parts count as 0 and a fourth part is ignored. The last row shows lenient
  // number reading: the leading space and the trailing x are skipped over, -1 wraps to 0xFF in its
  // single byte, and 300 fits because the third number has 16 bits.
  const std::vector<Case> cases = {{"1.2.3", 1, 2, 3},   {"4.5", 4, 5, 0},  {"", 0, 0, 0},
                                   {"1.2.3.4", 1, 2, 3}, {"2.1.", 2, 1, 0}, {" 7x.-1.300", 7, 0xFF, 300}};
  DPIDataReceivedHandler handler(endpoint, *panel);
  for (const Case& c : cases) {
    panel->sent.clear();
    handler.SendPanelInformation(0x0102, c.text, "", "");
    ASSERT_EQ(panel->sent.size(), 1u);
    const Bytes& m = panel->sent[0];
    // The offsets skip the 6-byte prefix; the version starts at byte 10 of the panel message.
    EXPECT_EQ(m[6 + 10], c.a) << c.text;
    EXPECT_EQ(m[6 + 11], c.b) << c.text;
    EXPECT_EQ((m[6 + 12] << 8) | m[6 + 13], c.c) << c.text;
    EXPECT_EQ(m[7], 0x01);
    EXPECT_EQ(m[8], 0x02);
  }
}

TEST_F(PanelTest, SentMessagesAsGoldenBytes) {
  struct Case {
    const char* name;
    std::function<void(ProbePanel&)> send;
    std::vector<Bytes> bytes;
  };
  // An increase of 50 is expected as four of these messages with a step of 3 each, while a
  // decrease of 10 is a single message with 0xFD, which is -3 as a signed byte.
  const Bytes plus = {0x96, 0, 1, 3, 0, 0, 0, 0, 0};
  // Some messages carry the 6-byte network prefix and others start directly with their type byte,
  // so the expected bytes are spelled out in full. For the requested key 0x01000005 the low byte 5
  // goes into the second byte and the high byte 1 into the last one. An empty list means that
  // nothing may be sent.
  const std::vector<Case> cases = {
      {"panel reset", [](ProbePanel& p) { p.SetPanelReset(3); }, {{0, 0, 0, 1, 0, 0, 0x92, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"field update",
       [](ProbePanel& p) { p.SetFieldUpdate(5, 1, 2, "p"); },
       {{0, 0, 0, 1, 0, 0, 0x93, 5, 2, 0, 0, 0, 0, 0, 1}}},
      {"processing audio", [](ProbePanel& p) { p.SetProcessingAudio(true); }, {{0, 0, 0, 0x0A, 1, 0}}},
      {"silence detection", [](ProbePanel& p) { p.SetDspSilenceDetection(true); }, {{0, 0, 0, 0x0B, 0, 1}}},
      {"start dial", [](ProbePanel& p) { p.StartDial(); }, {{0x93, 1, 1, 0, 0, 0, 0, 0, 2}}},
      {"stop dial", [](ProbePanel& p) { p.SetStopDial(); }, {{0x93, 0, 0, 0, 0, 0, 0, 0, 1}}},
      {"dial", [](ProbePanel& p) { p.Dial(7); }, {{0x93, 7, 1, 0, 0, 0, 0, 0, 2}}},
      {"request volume",
       [](ProbePanel& p) { p.RequestVolume(0x01000005); },
       {{0x93, 0, 1, 0, 0, 0, 0, 0, 0},
        {0x93, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x93, 5, 1, 0, 0, 0, 0, 0, 1},
        {0x93, 5, 0, 0, 0, 0, 0, 0, 1}}},
      {"main volume up", [](ProbePanel& p) { p.SetVolumeChanged(-1, 50); }, {plus, plus, plus, plus}},
      {"main volume down", [](ProbePanel& p) { p.SetVolumeChanged(-1, -10); }, {{0x96, 0, 1, 0xFD, 0, 0, 0, 0, 0}}},
      {"main volume unchanged", [](ProbePanel& p) { p.SetVolumeChanged(-1, 0); }, {}},
      {"no conference", [](ProbePanel& p) { p.SetVolumeChanged(-2, 50); }, {}},
      {"conference volume", [](ProbePanel& p) { p.SetVolumeChanged(3, 40); }, {{0x96, 0, 1, 0x28, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    panel->sent.clear();
    c.send(*panel);
    EXPECT_EQ(panel->sent, c.bytes) << c.name;
  }
}

TEST_F(PanelTest, SipForwardersReachTheLinkFramed) {
  endpoint.create = [this](WORD, const FCSharedPtr<IOxpDataCall>&) { return panel; };
  endpoint.AddConnection(panel);
  endpoint.SendReceiveSipDialOutReply(7, true, 7);
  ASSERT_EQ(panel->sent.size(), 1u);
  // The forwarded reply must arrive with the network prefix already in front, and with true
  // written as 1.
  EXPECT_EQ(panel->sent[0], (Bytes{0, 0, 0, 1, 0, 0, 0xF1, 1, 7}));
  endpoint.RemoveConnection(7);
  // The endpoint's reference is dropped on the scheduler thread.
  for (int i = 0; i < 3; ++i) FCScheduler::Instance().RunCycle();
  // Only the fixture's own pointer may be left; a higher count would mean that the removed
  // connection is still held somewhere.
  EXPECT_EQ(panel.use_count(), 1);
}

}  // namespace
