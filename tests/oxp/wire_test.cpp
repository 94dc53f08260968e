// The wire format: the IE parser and single-IE reader on hand-made frames,
// the IE writers, and golden bytes of every message the processor builds,
// written out from the protocol's tables.
#include <gtest/gtest.h>

#include "oxp_harness.h"
#include "support/trace_capture.h"

namespace {

using namespace oxp_test;

// Parses a datagram as the receiver would hand it over.
struct Parsed {
  // The texts in ies point into this frame's buffer, where the parser terminates them, so they are
  // valid only as long as the frame. Keeping both in one object ties their lifetimes together.
  oxp_frame* f;
  oxp_ies ies;
  bool ok;
  explicit Parsed(const Bytes& d) : f(Received(d)) { ok = oxp_parse_ies(&ies, f); }
  ~Parsed() { destroy_oxp_frame(f, 0); }
};

// A bare full header without any IE. The arguments are source call number, destination call
// number, stamp, outbound sequence, inbound sequence, type and subclass.
Bytes Header() { return Datagram(1, 2, 3, 1, 1, OXP_TYPE_CONTROL, OXP_NEW).b; }

TEST(OxpIeParser, AFrameWithoutIesParsesToZeroesAndAnEmptyDisplayName) {
  Parsed p(Header());
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.ies.format, 0u);
  // An absent text stays null, except the display name, which falls back to an empty string. Code
  // reading the other texts has to check for null first.
  EXPECT_EQ(p.ies.username, nullptr);
  ASSERT_NE(p.ies.display_name, nullptr);
  EXPECT_STREQ(p.ies.display_name, "");
}

TEST(OxpIeParser, ReadsEveryKindOfValueInItsByteOrder) {
  // Two byte orders meet in one message. Format, capability, version, bitrate and user id are
  // big-endian: 00 00 08 00 gives 0x0800. Sampling rate and provisioning are little-endian: 80 BB
  // gives 0xBB80 = 48000, and 80 07, C0 03, 01 00 give 1920, 960 and 1.
  Datagram d(1, 2, 3, 1, 1, OXP_TYPE_CONTROL, OXP_NEW);
  d.Text(IE_USERNAME, "alice")
      .Ie(IE_FORMAT, {0x00, 0x00, 0x08, 0x00})
      .Ie(IE_CAPABILITY, {0x00, 0x00, 0x0B, 0x64})
      .Ie(IE_VERSION, {0x00, 0x02})
      .Ie(IE_SAMPLINGRATE, {0x80, 0xBB})
      .Ie(IE_PROVISIONING, {0x80, 0x07, 0xC0, 0x03, 0x01, 0x00})
      .Ie(IE_BITRATE, {0x00, 0x01, 0xF4, 0x00})
      .Ie(IE_USERID, {0x01, 0x02, 0x03, 0x04})
      .Ie(IE_CAUSECODE, {58})
      .Ie(IE_PROTECTIONLEVEL, {2})
      .Text(IE_CAUSE, "first")
      .Text(IE_CAUSE, "second")
      .Text(IE_DISPLAY_NAME, "Alice A.");
  Parsed p(d.b);
  ASSERT_TRUE(p.ok);
  EXPECT_STREQ(p.ies.username, "alice") << "texts are terminated in place";
  EXPECT_EQ(p.ies.format, 0x0800u);
  EXPECT_EQ(p.ies.capability, 0x0B64u);
  EXPECT_EQ(p.ies.version, 2);
  EXPECT_EQ(p.ies.sampling_rate, 48000);
  EXPECT_EQ(p.ies.frame_size, 1920);
  EXPECT_EQ(p.ies.frame_time, 960);
  EXPECT_EQ(p.ies.frames_per_packet, 1);
  // The IE carries 0x0001F400, but only its low 16 bits arrive in the field.
  EXPECT_EQ(p.ies.bitrate, 0xF400);
  EXPECT_EQ(p.ies.userid, 0x01020304u);
  EXPECT_EQ(p.ies.causecode, 58);
  EXPECT_EQ(p.ies.protection_level, 2);
  EXPECT_STREQ(p.ies.cause, "second") << "of a repeated IE the last counts";
  EXPECT_STREQ(p.ies.display_name, "Alice A.");
}

TEST(OxpIeParser, LengthErrorsFailAndWrongSizesOnlyLog) {
  struct Case {
    const char* name;
    Bytes ies;
    bool ok;
    const char* log;
  };
  // Each row is type, length, then content. The first two break the framing and fail the parse: a
  // length of 3 with two bytes left, and a single byte behind a complete version IE, too short for
  // another type and length. In the others the framing holds, so the parser can step over the IE
  // and go on, leaving a log line.
  const Case cases[] = {
      {"last IE one byte too long",
       {IE_USERNAME, 3, 'a', 'b'},
       false,
       "Information element length exceeds message size"},
      {"one byte over", {IE_VERSION, 2, 0, 2, 0x07}, false, "Invalid information element contents, strange boundary"},
      {"format of 3 bytes", {IE_FORMAT, 3, 0, 8, 0}, true, "Expecting format to be 4 bytes long but was 3"},
      {"rate of 4 bytes",
       {IE_SAMPLINGRATE, 4, 0, 0, 0, 0},
       true,
       "Expecting samplingrate to be 2 bytes long but was 4"},
      {"triple of 5 bytes",
       {IE_PROVISIONING, 5, 1, 2, 3, 4, 5},
       true,
       "Expecting provivioning to be 6 bytes long but was 5"},
      {"cause code of 2 bytes", {IE_CAUSECODE, 2, 1, 2}, true, "Expecting causecode to be single byte but was 2"},
      {"unknown IE", {3, 1, 9}, true, "Ignoring unknown information element 3 of length 1"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a message logged by an earlier case cannot satisfy the
    // check of a later one.
    TraceCapture trace;
    Bytes d = Header();
    d.insert(d.end(), c.ies.begin(), c.ies.end());
    Parsed p(d);
    EXPECT_EQ(p.ok, c.ok) << c.name;
    EXPECT_TRUE(trace.Contains(c.log)) << c.name << "\n" << trace.Text();
    // These hold for every row: an IE of the wrong size must not write part of its value into the
    // field.
    EXPECT_EQ(p.ies.format, 0u) << c.name;
    EXPECT_EQ(p.ies.sampling_rate, 0) << c.name;
    EXPECT_EQ(p.ies.causecode, 0) << c.name;
  }
}

TEST(OxpIeParser, FieldsParsedBeforeAFailureStay) {
  Datagram d(1, 2, 3, 1, 1, OXP_TYPE_CONTROL, OXP_NEW);
  // The empty calling name has no content byte that could hold a terminator. Its zero has to go
  // where the next IE's type byte stands, so the parser must have read that type before
  // overwriting it, and must write the zero even when the next IE turns out to be broken.
  d.Ie(IE_FORMAT, {0, 0, 2, 0}).Text(IE_USERNAME, "bob").Text(IE_CALLING_NAME, "");
  // Claims 9 bytes of content where only one follows, which makes the parse fail after three good
  // IEs.
  d.b.insert(d.b.end(), {IE_DISPLAY_NAME, 9, 'x'});
  oxp_frame* f = Received(d.b);
  // Whatever the recycled buffer held behind the frame must not leak into a text.
  std::memset(f->buffer + d.b.size(), 'z', OXP_FRAME_CAPACITY - d.b.size());
  oxp_ies ies;
  EXPECT_FALSE(oxp_parse_ies(&ies, f));
  EXPECT_EQ(ies.format, 0x0200u);
  EXPECT_STREQ(ies.username, "bob");
  EXPECT_STREQ(ies.calling_name, "") << "the text before the failing IE ends there";
  destroy_oxp_frame(f, 0);
}

TEST(OxpIeParser, AFrameFillingItsWholeBufferIsNotParsed) {
  // The parser writes behind the frame; a full buffer has no room for that.
  oxp_frame* f = new_oxp_frame(0);
  oxp_write_full_header(f, 1, 2, 3, 1, 1, OXP_TYPE_CONTROL, OXP_NEW);
  f->length = OXP_FRAME_CAPACITY;
  oxp_ies ies;
  EXPECT_FALSE(oxp_parse_ies(&ies, f));
  destroy_oxp_frame(f, 0);
}

TEST(OxpIeReader, CopiesTheFirstTextIeThatFits) {
  Datagram d(1, 2, 3, 1, 1, OXP_TYPE_CONTROL, OXP_NEW);
  // The sizes sit on both sides of the limit: 79 characters and a terminator fill the 80-byte
  // destination exactly, 80 characters would need 81. The key token comes twice to show that this
  // reader returns the first, whereas oxp_parse_ies() keeps the last.
  d.Ie(IE_CAPABILITY, {0, 0, 0x0B, 0x64})
      .Text(IE_USERNAME, std::string(79, 'u'))
      .Text(IE_CAUSE, std::string(80, 'c'))
      .Text(IE_KEY_TOKEN, "one")
      .Text(IE_KEY_TOKEN, "two");
  oxp_frame* f = Received(d.b);
  // Unlike the parser, the reader must not terminate texts in place, so the whole frame is
  // compared with this copy at the end.
  const Bytes before = FrameBytes(f);
  char dest[80] = "untouched";
  EXPECT_FALSE(oxp_ie_get_text(f, IE_CAPABILITY, dest, sizeof(dest))) << "not a text IE";
  EXPECT_FALSE(oxp_ie_get_text(f, IE_CAUSE, dest, sizeof(dest))) << "80 bytes do not fit in 80";
  EXPECT_FALSE(oxp_ie_get_text(f, IE_AUTH_KEY, dest, sizeof(dest))) << "absent";
  // None of the three failed reads wrote to the destination, so a caller may preset a default and
  // ignore a failure.
  EXPECT_STREQ(dest, "untouched");
  EXPECT_TRUE(oxp_ie_get_text(f, IE_USERNAME, dest, sizeof(dest)));
  EXPECT_EQ(std::string(dest), std::string(79, 'u'));
  EXPECT_TRUE(oxp_ie_get_text(f, IE_KEY_TOKEN, dest, sizeof(dest)));
  EXPECT_STREQ(dest, "one");
  EXPECT_EQ(FrameBytes(f), before) << "the reader leaves the frame alone";
  destroy_oxp_frame(f, 0);
}

TEST(OxpIeWriter, ByteOrdersAndTheCapacityLimit) {
  oxp_frame* f = new_oxp_frame(0);
  oxp_write_full_header(f, 1, 0, 0, 1, 1, OXP_TYPE_CONTROL, OXP_ACCEPT);
  EXPECT_TRUE(oxp_ie_append_samplingrate(f, 48000));
  EXPECT_TRUE(oxp_ie_append_u32(f, IE_FORMAT, 0x0800));
  EXPECT_TRUE(oxp_ie_append_u16(f, IE_VERSION, 2));
  EXPECT_TRUE(oxp_ie_append_text(f, IE_CAUSE, "ab"));
  // The IEs start behind the 14 bytes of the full header. Only the sampling rate is written low
  // byte first; the u32 and u16 writers put the high byte first.
  const Bytes ies(f->buffer + 14, f->buffer + f->length);
  EXPECT_EQ(ies, (Bytes{41, 2, 0x80, 0xBB, 9, 4, 0, 0, 0x08, 0, 11, 2, 0, 2, 22, 2, 'a', 'b'}));

  // Up to the last byte of the buffer, and not one further.
  f->length = OXP_FRAME_CAPACITY - 5;
  // Type and length take 2 bytes, so a u32 needs 6 and does not fit in the remaining 5. The
  // refusal must leave the length as it was, or a half-written IE would go out. A u16 needs 4 and
  // leaves exactly one byte free.
  EXPECT_FALSE(oxp_ie_append_u32(f, IE_USERID, 1));
  EXPECT_EQ(f->length, uint32_t{OXP_FRAME_CAPACITY - 5});
  EXPECT_TRUE(oxp_ie_append_u16(f, IE_VERSION, 1));
  EXPECT_EQ(f->length, uint32_t{OXP_FRAME_CAPACITY - 1});
  // Even an IE without content needs two bytes for type and length, and only one is left.
  EXPECT_FALSE(oxp_ie_append_raw(f, IE_CAUSE, nullptr, 0));
  // 256 characters are one more than the single length byte can express.
  EXPECT_FALSE(oxp_ie_append_text(f, IE_CAUSE, std::string(256, 'x').c_str()));
  destroy_oxp_frame(f, 0);
}

// --- golden bytes of the messages the processor builds -----------------------

Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// Joins the parts into one message, so that values known only at run time, such as the stamp, can
// stand between fixed bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class OxpGolden : public OxpTest {};

TEST_F(OxpGolden, NewCarriesItsIesInOrder) {
  struct Case {
    const char* name;
    uint32_t kind;
    // Null and the empty string must act alike: neither adds an authentication IE, as the first
    // and the last case show.
    const char* authKey;
    Bytes leading;  // IEs before the version
    Bytes authIe;   // behind the key token
    uint32_t interval;
  };
  // Connection kind 1 differs from kind 0 in three places: one more IE ahead of the version, a
  // retransmission interval of 200 ms instead of 1000, and a shorter wait for an answer.
  const Case cases[] = {
      {"voice router", 0, nullptr, {}, {}, 1000},
      {"with an authentication key", 0, "AK", {}, {45, 2, 'A', 'K'}, 1000},
      {"matrix", 1, "", {1, 1, '1'}, {}, 200},
  };
  for (const Case& c : cases) {
    CaptureTx tx;
    tx.Install(engine);
    oxp_processor* call = new_oxp_processor(engine, 0x0102);
    ASSERT_NE(call, nullptr);
    oxp_processor_set_connection_kind(call, c.kind);
    oxp_call_params p{};
    p.userid = 0x01020304;
    p.username = "bp1";
    p.media_server = "127.0.0.2";
    p.media_port = 6001;
    p.key_token = "K";
    p.auth_key = c.authKey;
    p.protection_level = 2;
    p.calling_name = "cn";
    p.codec_family = OXP_CODEC_OPUS;
    p.sampling_rate = 48000;
    p.frame_size = 1920;
    p.frame_time = 960;
    p.frames_per_packet = 1;
    p.display_name = "Disp";
    p.media_description = new uint8_t[OXP_MEDIA_DESCRIPTION_SIZE]();
    // Taken just before the call is placed. The NEW carries the clock's low 32 bits as its stamp,
    // so the clock must not move between this line and oxp_processor_call().
    const uint32_t ts = static_cast<uint32_t>(NowMs());
    ASSERT_TRUE(oxp_processor_call(call, &p)) << c.name;
    ASSERT_EQ(tx.queued.size(), 1u);
    EXPECT_EQ(tx.queued[0]->retransmit_interval_ms, c.interval) << c.name;
    EXPECT_EQ(tx.queued[0]->retransmissions_left, 20u);
    // Call number 0x0102 with the full-frame bit on top becomes 81 02. The destination is zero
    // because the peer has not yet told us its number, and our own number is repeated behind it.
    // After the stamp come both sequence numbers, type and subclass, then the IEs. The media
    // description set above adds no IE.
    const Bytes expected = Cat({{0x81, 0x02, 0x00, 0x00, 0x81, 0x02},
                                Be32(ts),
                                {0x01, 0x01, 0x06, 0x01},
                                c.leading,
                                {11, 2, 0x00, 0x02},
                                {9, 4, 0x00, 0x00, 0x08, 0x00},
                                {8, 4, 0x00, 0x00, 0x0B, 0x64},
                                {53, 4, 0x01, 0x02, 0x03, 0x04},
                                {6, 3, 'b', 'p', '1'},
                                {55, 4, 'D', 'i', 's', 'p'},
                                {44, 1, 'K'},
                                c.authIe,
                                {4, 2, 'c', 'n'},
                                {52, 1, 2},
                                {41, 2, 0x80, 0xBB},
                                {29, 6, 0x80, 0x07, 0xC0, 0x03, 0x01, 0x00}});
    // The whole message is compared, so an added, missing or moved IE fails here too.
    EXPECT_EQ(tx.Take()[0], expected) << c.name;
    EXPECT_EQ(call->state, OXP_STATE_NEW_SENT);
    EXPECT_EQ(call->no_answer_deadline, NowMs() + (c.kind == 1 ? 10000 : 60000)) << c.name;
    // The next case creates its call under the same number 0x0102 in the same engine, so this one
    // has to go first.
    destroy_oxp_processor(call);
  }
}

// An incoming call answered at once: every message of the callee, then the
// replies to PING, PONG, LAGRQ, and the end by REJECT and by local HANGUP.
class OxpGoldenIncoming : public OxpTest {
 protected:
  // The base fixture comes first because the transmitter and the callback are installed on its
  // engine; TearDown() runs in the opposite order.
  void SetUp() override {
    OxpTest::SetUp();
    tx.Install(engine);
    oxp_engine_set_callback(engine, OXP_EV_INCOMING_CALL, &Incoming, this);
  }
  void TearDown() override {
    tx.Clear();
    OxpTest::TearDown();
  }
  static int Incoming(oxp_processor* call, void* ctx, intptr_t, intptr_t) {
    // The callback is a plain function pointer, so the fixture travels through the context
    // argument. Events are attached here, before the call goes any further, so that the later
    // connect is counted as well.
    auto* self = static_cast<OxpGoldenIncoming*>(ctx);
    self->events.Attach(call);
    self->call = call;
    return 0;
  }
  // Hands a datagram from the peer (127.0.0.9:7000, call number 0x0123).
  void FromPeer(const Datagram& d) {
    // The key combines the peer's address with its call number and has to match the source number
    // inside the datagrams, or frames would not reach the same call. Processing only queues the
    // frame; the cycle after it makes the call handle it, after which replies can be found in tx.
    oxp_processor_process_protocolframe(engine, oxp_peer_key(peer, 0x0123), Received(d.b), &peer);
    Cycles(1);
  }
  Datagram NewFromPeer() {
    // The destination is zero because the peer cannot know our call number yet. Later datagrams in
    // these tests address us as 1.
    Datagram d(0x0123, 0, 0x11223344, 1, 1, OXP_TYPE_CONTROL, OXP_NEW);
    d.Ie(IE_VERSION, {0, 2})
        .Ie(IE_FORMAT, Be32(OXP_CODEC_OPUS))
        .Ie(IE_CAPABILITY, Be32(0x0B64))
        .Text(IE_USERNAME, "host")
        .Text(IE_KEY_TOKEN, kOxpDefaultCallKey)
        .Ie(IE_SAMPLINGRATE, {0x80, 0xBB})
        .Ie(IE_PROVISIONING, {0x80, 0x07, 0xC0, 0x03, 0x01, 0x00});
    return d;
  }
  sockaddr_in peer = Addr("127.0.0.9", 7000);
  CallEvents events;
  oxp_processor* call = nullptr;
  CaptureTx tx;
};

TEST_F(OxpGoldenIncoming, AcceptRingingAnswerAndReplies) {
  FromPeer(NewFromPeer());
  ASSERT_NE(call, nullptr);
  const uint32_t ts = static_cast<uint32_t>(NowMs());
  const std::vector<Bytes> sent = tx.Take();
  ASSERT_EQ(sent.size(), 3u);
  // Our call number is 1 (first of a fresh table at a clock of 5 000 000 ms).
  // One millisecond, three frames: each stamp is one above the one before.
  EXPECT_EQ(sent[0], Cat({{0x80, 0x01, 0x01, 0x23, 0x80, 0x01},
                          Be32(ts),
                          {0x01, 0x02, 0x06, 0x07},
                          {9, 4, 0x00, 0x00, 0x08, 0x00},
                          {41, 2, 0x80, 0xBB},
                          {29, 6, 0x80, 0x07, 0xC0, 0x03, 0x01, 0x00}}))
      << "ACCEPT";
  // The outbound sequence counts up over ACCEPT, RINGING and ANSWER as 1, 2, 3. The inbound one
  // stays at 2, one above the sequence 1 of the peer's NEW, as nothing else has arrived in
  // between.
  EXPECT_EQ(sent[1], Cat({{0x80, 0x01, 0x01, 0x23, 0x80, 0x01}, Be32(ts + 1), {0x02, 0x02, 0x04, 0x03}})) << "RINGING";
  EXPECT_EQ(sent[2], Cat({{0x80, 0x01, 0x01, 0x23, 0x80, 0x01}, Be32(ts + 2), {0x03, 0x02, 0x04, 0x04}})) << "ANSWER";
  EXPECT_EQ(call->state, OXP_STATE_ANSWERED);

  // The caller's ACK of our ACCEPT connects the call.
  FromPeer(Datagram(0x0123, 1, ts, 0x02, 0x01, OXP_TYPE_CONTROL, OXP_ACK));
  // The ACK carried sequence 2, and so does the PING that follows: an ACK takes no number of its
  // own.
  EXPECT_EQ(call->state, OXP_STATE_CONNECTED);
  EXPECT_EQ(events.connected, 1);
  EXPECT_TRUE(tx.Take().empty()) << "an ACK is not answered";

  // PING -> PONG echoing the stamp and the PING's inbound sequence.
  FromPeer(Datagram(0x0123, 1, 0xAABBCCDD, 0x02, 0x04, OXP_TYPE_CONTROL, OXP_PING));
  std::vector<Bytes> r = tx.Take();
  ASSERT_EQ(r.size(), 1u);
  // The PING came with outbound 2 and inbound 4. The reply sends that 4 back as its outbound
  // number and 3, the next one expected, as its inbound number.
  EXPECT_EQ(r[0], (Bytes{0x80, 0x01, 0x01, 0x23, 0x80, 0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0x04, 0x03, 0x06, 0x03}));

  // PONG -> ACK; LAGRQ -> LAGRP; LAGRP -> ACK.
  FromPeer(Datagram(0x0123, 1, 0x01020304, 0x05, 0x06, OXP_TYPE_CONTROL, OXP_PONG));
  FromPeer(Datagram(0x0123, 1, 0x0A0B0C0D, 0x03, 0x07, OXP_TYPE_CONTROL, OXP_LAG_RQ));
  FromPeer(Datagram(0x0123, 1, 0x00000010, 0x04, 0x08, OXP_TYPE_CONTROL, OXP_LAG_RP));
  r = tx.Take();
  ASSERT_EQ(r.size(), 3u);
  // The PONG was numbered 5 while 3 was expected. It is acknowledged all the same, but the inbound
  // number in the reply stays at 3. The LAGRQ with 3 and the LAGRP with 4 then move it on to 4 and
  // 5.
  EXPECT_EQ(r[0], (Bytes{0x80, 0x01, 0x01, 0x23, 0x80, 0x01, 0x01, 0x02, 0x03, 0x04, 0x06, 0x03, 0x06, 0x04}));
  EXPECT_EQ(r[1], (Bytes{0x80, 0x01, 0x01, 0x23, 0x80, 0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0x07, 0x04, 0x06, 0x0C}));
  EXPECT_EQ(r[2], (Bytes{0x80, 0x01, 0x01, 0x23, 0x80, 0x01, 0x00, 0x00, 0x00, 0x10, 0x08, 0x05, 0x06, 0x04}));

  // Local HANGUP: cause text, then cause code.
  const uint32_t hts = static_cast<uint32_t>(NowMs());
  oxp_processor_hangup(call, "Bye", OXP_REASON_NETWORK_TIMEOUT);
  r = tx.Take();
  ASSERT_EQ(r.size(), 1u);
  // The outbound number is 4, directly after the ANSWER's 3: the replies in between echoed the
  // peer's numbers and used up none of ours.
  EXPECT_EQ(r[0], Cat({{0x80, 0x01, 0x01, 0x23, 0x80, 0x01},
                       Be32(hts),
                       {0x04, 0x05, 0x06, 0x05},
                       {22, 3, 'B', 'y', 'e'},
                       {42, 1, 16}}));
  // The application has been told of the end already, while the call itself stays in this state
  // because the HANGUP is still unacknowledged.
  EXPECT_EQ(call->state, OXP_STATE_HANGING_UP);
  EXPECT_EQ(events.terminated, 1);
  oxp_processor_set_destroy(call, true);
}

TEST_F(OxpGoldenIncoming, RejectEndsTheCallLikeHangup) {
  FromPeer(NewFromPeer());
  ASSERT_NE(call, nullptr);
  // Drops the ACCEPT, RINGING and ANSWER, so that the next Take() holds only what the REJECT
  // brings about.
  tx.Take();
  FromPeer(Datagram(0x0123, 1, 0x55, 0x02, 0x04, OXP_TYPE_CONTROL, OXP_REJECT)
               .Text(IE_CAUSE, "Busy")
               .Ie(IE_CAUSECODE, {43}));
  const std::vector<Bytes> r = tx.Take();
  ASSERT_EQ(r.size(), 1u);
  // The ACK repeats the stamp 0x55 and the peer's inbound number 4, and confirms sequence 2 by
  // expecting 3.
  EXPECT_EQ(r[0], (Bytes{0x80, 0x01, 0x01, 0x23, 0x80, 0x01, 0x00, 0x00, 0x00, 0x55, 0x04, 0x03, 0x06, 0x04}));
  // An end coming from the peer leads straight to the final state once it is acknowledged. Only a
  // local hangup passes through OXP_STATE_HANGING_UP.
  EXPECT_EQ(call->state, OXP_STATE_TERMINATED);
  EXPECT_EQ(call->reason, OXP_REASON_DENIED);
  EXPECT_STREQ(call->reason_text, "Busy");
  EXPECT_EQ(events.terminated, 1);
  oxp_processor_set_destroy(call, true);
}

}  // namespace
