// The processor against a scripted peer: frames are handed in as the
// receiver would, what the call queues is captured, and time is a fake
// clock driven in scheduler cycles.
#include <gtest/gtest.h>

#include <map>

#include "oxp_harness.h"
#include "support/trace_capture.h"

namespace {

using namespace oxp_test;

// Big-endian, as New and the codec test write IE_FORMAT: 0x00000001 becomes {0, 0, 0, 1}. The
// 16-bit values in IE_SAMPLINGRATE and IE_PROVISIONING are written low byte first instead, so this
// helper does not fit them.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Drives an engine from both sides. From hands in a frame and runs the scheduler, the calls'
// replies pile up in tx until Take, and call events are counted in the map under the call's
// number. The engine holds raw pointers to this fixture and to tx as callback contexts, so both
// have to outlive it.
class OxpProcessor : public OxpTest {
 protected:
  // The base creates the engine first, since the carrier and the callbacks are registered on it. A
  // test that replaces the engine loses these registrations and has to install again what it
  // needs.
  void SetUp() override {
    OxpTest::SetUp();
    tx.Install(engine);
    oxp_engine_set_callback(engine, OXP_EV_INCOMING_CALL, &Incoming, this);
    oxp_engine_set_callback(engine, OXP_EV_KEY_VALIDATION_NEEDED, &ValidationNeeded, this);
  }
  // Frames still held by tx count as held by the test, so they go back before the base compares
  // the held count with the one at the start. The destructor of tx would release them too late for
  // that check.
  void TearDown() override {
    tx.Clear();
    OxpTest::TearDown();
  }
  // Attaches the counters before returning, because a denial ends the call right after this result
  // and its terminated event has to be counted. Map nodes do not move when other calls are added,
  // so the context pointer given to the call stays valid.
  static int Incoming(oxp_processor* call, void* ctx, intptr_t, intptr_t) {
    auto* self = static_cast<OxpProcessor*>(ctx);
    self->events[call->callno].Attach(call);
    self->incoming = call;
    return self->answer;
  }
  // Counts the request and supplies no key: the parked frame waits until the test itself calls
  // oxp_processor_process_decryption_validation or oxp_processor_reject_key.
  static int ValidationNeeded(oxp_processor*, void* ctx, intptr_t, intptr_t) {
    static_cast<OxpProcessor*>(ctx)->validationsNeeded++;
    return 0;
  }
  // A complete NEW to destination 0, as the peer does not know our number yet. The rate bytes
  // 0x80, 0xBB read 0xBB80 = 48000; the provisioning reads frame size 1920, frame time 960, one
  // frame per packet. An empty key leaves the key IE out altogether, which is a different case
  // from a wrong key.
  Datagram New(uint16_t src, const std::string& key = kOxpDefaultCallKey, uint32_t format = OXP_CODEC_OPUS) {
    Datagram d(src, 0, 0x1000, 1, 1, OXP_TYPE_CONTROL, OXP_NEW);
    d.Ie(IE_VERSION, {0, 2}).Ie(IE_FORMAT, Be32(format)).Text(IE_USERNAME, "host");
    if (!key.empty()) d.Text(IE_KEY_TOKEN, key);
    d.Ie(IE_SAMPLINGRATE, {0x80, 0xBB}).Ie(IE_PROVISIONING, {0x80, 0x07, 0xC0, 0x03, 0x01, 0x00});
    return d;
  }
  // Returns whether the engine took the frame, not whether a call accepted it. With run false the
  // frame stays queued, which lets a test fill queues before a cycle empties them.
  bool From(const sockaddr_in& from, const Datagram& d, bool run = true) {
    // The first 16 bits hold the source call number under a set top bit, so the mask leaves the
    // number that, with the address, identifies the peer. Received copies the bytes, so the same
    // datagram can be sent again.
    const bool taken = oxp_processor_process_protocolframe(engine, oxp_peer_key(from, oxp_get16(d.b.data()) & 0x7FFF),
                                                           Received(d.b), &from);
    // A call's action may need a second cycle: the scheduler's low pass
    // reaches a newly registered action in the next one.
    if (run) Cycles(2);
    return taken;
  }
  // An outgoing call of ours to the peer, in state 3 with its NEW taken.
  oxp_processor* Outgoing(uint32_t kind = 0) {
    // Number 0 asks the engine to pick one. Calls made by the peer get their action from the
    // new-call handler; a call of ours needs one made here, or no cycle would run it.
    oxp_processor* call = new_oxp_processor(engine, 0);
    auto* action = new OXPProcessorAction("OXPProc_test", call);
    action->RegisterToScheduler(false);
    oxp_processor_set_connection_kind(call, kind);
    // Attached before the call is placed, so that no event can come too early to be counted.
    events[call->callno].Attach(call);
    oxp_call_params p{};
    p.username = "bp";
    p.media_server = "127.0.0.9";
    p.media_port = 7000;
    p.key_token = kOxpDefaultCallKey;
    p.codec_family = OXP_CODEC_OPUS;
    p.sampling_rate = 48000;
    EXPECT_TRUE(oxp_processor_call(call, &p));
    // Empties the capture, so the next Take in a test shows just what came after the NEW. If the
    // NEW wants an acknowledgement, it moves to the sent list.
    tx.Take();
    Cycles(1);
    return call;
  }
  // Bytes 12 and 13 of the 14-byte header are type and subclass; the size test keeps a shorter
  // frame from being read past its end.
  static bool Sub(const Bytes& b, uint8_t type, uint8_t sub) { return b.size() >= 14 && b[12] == type && b[13] == sub; }

  sockaddr_in peer = Addr("127.0.0.9", 7000);
  CaptureTx tx;
  // Keyed by our call number. A number used again within one test would go on from the earlier
  // call's counts.
  std::map<uint16_t, CallEvents> events;
  // The call offered last. It is not reset when that call ends, so a test that expects no offer
  // has to start from null.
  oxp_processor* incoming = nullptr;
  // What Incoming returns to the engine: 0 answers at once, 1 denies the call, 2 leaves it ringing
  // until the test answers it.
  int answer = 0;
  int validationsNeeded = 0;
};

// The first number comes from the clock, so the engine is made anew after the clock has been
// moved.
TEST_F(OxpProcessor, CallNumbersStartFromTheClockAndRunUpwardWrapping) {
  oxp_engine_destroy(engine);
  m_clock.AdvanceMs(9998);  // 5 009 998 ms: the first number is 9998
  NewEngine(nullptr);
  tx.Install(engine);
  oxp_processor* taken = new_oxp_processor(engine, 1);  // given explicitly
  std::vector<uint16_t> numbers;
  std::vector<oxp_processor*> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(new_oxp_processor(engine, 0));
    numbers.push_back(calls.back()->callno);
  }
  // After 9999 the search goes round, passes over 0, which is no call number, finds 1 taken and
  // gives 2.
  EXPECT_EQ(numbers, (std::vector<uint16_t>{9998, 9999, 2}));
  EXPECT_EQ(new_oxp_processor(engine, 2), nullptr) << "a number in use is refused";
  // Valid numbers run from 1 to 9999; 10000 is the first one past the table.
  EXPECT_EQ(new_oxp_processor(engine, 10000), nullptr);
  // These calls have no scheduler action that would act on a destroy flag, so the test destroys
  // them directly.
  for (oxp_processor* c : calls) destroy_oxp_processor(c);
  destroy_oxp_processor(taken);
}

// The table holds 9999 calls because 0 stands for "none": the allocator returns it when nothing is
// free.
TEST_F(OxpProcessor, WhenEveryNumberIsTakenAllocationFailsUntilOneIsFreed) {
  std::vector<oxp_processor*> calls;
  while (oxp_processor* c = new_oxp_processor(engine, 0)) calls.push_back(c);
  EXPECT_EQ(calls.size(), 9999u);
  EXPECT_EQ(oxp_processor_allocate_callno(engine), 0);
  // A frame from an unknown peer finds no number: it is dropped.
  EXPECT_FALSE(From(peer, New(5), false));
  destroy_oxp_processor(calls[4321]);
  // The fake clock makes the first number 1, so index i holds number i + 1 and index 4321 holds
  // 4322.
  const uint16_t freed = static_cast<uint16_t>(4321 % 9999 + 1);
  oxp_processor* again = new_oxp_processor(engine, 0);
  ASSERT_NE(again, nullptr) << "a freed number is found again";
  EXPECT_EQ(again->callno, freed);
  // Takes the place of the destroyed pointer, so that the loop below does not destroy the same
  // call twice.
  calls[4321] = again;
  for (oxp_processor* c : calls) destroy_oxp_processor(c);
}

// With answer at 0 one NEW yields the whole sequence ACCEPT, RINGING, ANSWER. The call then stands
// at answered, and the peer's ACK is what makes it connected.
TEST_F(OxpProcessor, AnIncomingCallAnsweredAtOnceConnectsOnTheFirstAck) {
  From(peer, New(0x0123));
  ASSERT_NE(incoming, nullptr);
  const std::vector<Bytes> out = tx.Take();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(Sub(out[0], OXP_TYPE_CONTROL, OXP_ACCEPT));
  EXPECT_TRUE(Sub(out[1], OXP_TYPE_CALL_CONTROL, OXP_CALL_RINGING));
  EXPECT_TRUE(Sub(out[2], OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER));
  EXPECT_EQ(incoming->remote_callno, 0x0123);
  EXPECT_STREQ(incoming->username, "host");
  EXPECT_EQ(oxp_processor_codec_family(incoming), OXP_CODEC_OPUS);
  EXPECT_EQ(incoming->sampling_rate, 48000);
  // A retransmitted NEW reaches the same call through the peer map and is ignored.
  Datagram again = New(0x0123);
  // The top bit of the destination number marks a retransmission; the number below it is still 0,
  // so the call can be found by the peer's address and source number alone.
  again.b[2] |= 0x80;
  From(peer, again);
  EXPECT_EQ(oxp_processor_call_count(engine), 1u);
  EXPECT_TRUE(tx.Take().empty());
  // Now the peer names our number as destination, having learned it from the replies.
  From(peer, Datagram(0x0123, incoming->callno, 0x2000, 2, 2, OXP_TYPE_CONTROL, OXP_ACK));
  EXPECT_EQ(incoming->state, OXP_STATE_CONNECTED);
  EXPECT_EQ(events[incoming->callno].connected, 1);
  oxp_processor_set_destroy(incoming, true);
}

TEST_F(OxpProcessor, IncomingCallCallbackResultsDenyOrLeaveItRinging) {
  answer = 1;
  From(peer, New(0x0200));
  ASSERT_NE(incoming, nullptr);
  std::vector<Bytes> out = tx.Take();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(Sub(out[2], OXP_TYPE_CONTROL, OXP_HANGUP));
  // A text IE of type 22 with the 11 characters of "Call Denied", then IE 42 with the single byte
  // 16. The cause sent is 16 although the call itself keeps the reason OXP_REASON_DENIED.
  EXPECT_EQ(Bytes(out[2].begin() + 14, out[2].end()),
            (Bytes{22, 11, 'C', 'a', 'l', 'l', ' ', 'D', 'e', 'n', 'i', 'e', 'd', 42, 1, 16}));
  EXPECT_EQ(incoming->reason, OXP_REASON_DENIED);
  EXPECT_EQ(events[incoming->callno].terminated, 1);
  oxp_processor_set_destroy(incoming, true);

  answer = 2;
  From(Addr("127.0.0.10", 7000), New(0x0201));
  out = tx.Take();
  ASSERT_EQ(out.size(), 2u) << "ACCEPT and RINGING only";
  EXPECT_EQ(incoming->state, OXP_STATE_INCOMING_ACCEPTED);
  // Answering by hand sends the one frame that was held back and moves the call to answered, the
  // same state an immediate answer reaches; it still takes an ACK to connect.
  oxp_processor_answer(incoming, nullptr);
  out = tx.Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(Sub(out[0], OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER));
  EXPECT_EQ(incoming->state, OXP_STATE_ANSWERED);
  oxp_processor_set_destroy(incoming, true);
}

// Only the call's own peer may feed or end it.
TEST_F(OxpProcessor, FramesNamingACallFromAnyoneButItsPeerAreDroppedAndCounted) {
  From(peer, New(0x0123));
  ASSERT_NE(incoming, nullptr);
  tx.Take();
  const uint16_t ours = incoming->callno;
  // Each row differs from the real peer in exactly one thing, so a check that left out address,
  // port or call number would let one of them through.
  const struct {
    const char* name;
    sockaddr_in from;
    uint16_t src;
  } strangers[] = {
      {"other address", Addr("127.0.0.66", 7000), 0x0123},
      {"other port", Addr("127.0.0.9", 7001), 0x0123},
      {"other call number of the peer", Addr("127.0.0.9", 7000), 0x0124},
  };
  for (const auto& s : strangers) {
    // Read anew for each stranger, so that the expected step of one belongs to this frame alone.
    const uint64_t before = oxp_processor_foreign_frames(engine);
    Datagram hangup(s.src, ours, 0x3000, 2, 2, OXP_TYPE_CONTROL, OXP_HANGUP);
    hangup.Text(IE_CAUSE, "gotcha").Ie(IE_CAUSECODE, {16});
    EXPECT_FALSE(From(s.from, hangup)) << s.name;
    EXPECT_EQ(oxp_processor_foreign_frames(engine), before + 1) << s.name;
    EXPECT_EQ(incoming->state, OXP_STATE_ANSWERED) << s.name;
    EXPECT_EQ(events[ours].terminated, 0) << s.name;
  }
  EXPECT_TRUE(tx.Take().empty());
  EXPECT_EQ(oxp_processor_call_count(engine), 1u);
  // The peer itself still ends it.
  From(peer,
       Datagram(0x0123, ours, 0x3001, 2, 2, OXP_TYPE_CONTROL, OXP_HANGUP).Text(IE_CAUSE, "bye").Ie(IE_CAUSECODE, {16}));
  // The same kind of frame that was refused above works from the right peer, so the refusals were
  // due to the sender and not to the frame.
  EXPECT_EQ(incoming->reason, OXP_REASON_REMOTE_HANGUP);
  oxp_processor_set_destroy(incoming, true);
}

// Causes 58 and 43 have reasons of their own, while 16 and 0 both count as an ordinary remote
// hang-up. The text is taken from the peer as sent.
TEST_F(OxpProcessor, ReceivedHangupCauseCodesMapToReasons) {
  const struct {
    uint8_t cause;
    int reason;
  } table[] = {{58, OXP_REASON_NO_CODEC},
               {43, OXP_REASON_DENIED},
               {16, OXP_REASON_REMOTE_HANGUP},
               {0, OXP_REASON_REMOTE_HANGUP}};
  uint16_t src = 0x0300;
  for (const auto& row : table) {
    // A fresh call for each row, since the first HANGUP fixes the reason for good. The peer has
    // not replied before, so this HANGUP is also the first frame to bring its call number.
    oxp_processor* call = Outgoing();
    const std::string text = "cause " + std::to_string(row.cause);
    From(peer, Datagram(++src, call->callno, 0x10, 1, 2, OXP_TYPE_CONTROL, OXP_HANGUP)
                   .Text(IE_CAUSE, text)
                   .Ie(IE_CAUSECODE, {row.cause}));
    EXPECT_EQ(call->state, OXP_STATE_TERMINATED);
    EXPECT_EQ(call->reason, row.reason) << int{row.cause};
    EXPECT_EQ(std::string(call->reason_text), text);
    EXPECT_EQ(events[call->callno].terminated, 1);
    const std::vector<Bytes> out = tx.Take();
    // The answer to a HANGUP is an ACK alone; no HANGUP goes back.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(Sub(out[0], OXP_TYPE_CONTROL, OXP_ACK));
    // A repeated HANGUP is acknowledged again; the call keeps its end.
    From(peer, Datagram(src, call->callno, 0x11, 2, 2, OXP_TYPE_CONTROL, OXP_HANGUP)
                   .Text(IE_CAUSE, "x")
                   .Ie(IE_CAUSECODE, {3}));
    // The repeat carries another text and cause 3, so a second evaluation would show as a changed
    // reason or a second terminated event.
    EXPECT_EQ(call->reason, row.reason);
    EXPECT_EQ(events[call->callno].terminated, 1);
    tx.Take();
    // The flag does not end the call by itself; the call's action sees it when the cycles run.
    oxp_processor_set_destroy(call, true);
    Cycles(2);
  }
  EXPECT_EQ(oxp_processor_call_count(engine), 0u) << "each owner's destroy flag ends its call";
}

// A deadline fires at its time although no frame arrives to wake the call.
TEST_F(OxpProcessor, TheNoAnswerLimitFiresOnTimeWithoutTraffic) {
  // Connection kind 1 gives up after 10 seconds, kind 0 after 60.
  const struct {
    uint32_t kind;
    uint64_t limit;
  } cases[] = {{1, 10000}, {0, 60000}};
  for (const auto& c : cases) {
    oxp_processor* call = Outgoing(c.kind);
    // Outgoing has already run one 3 ms cycle since it placed the call, so the time measured from
    // here may fall 3 ms short of the limit, for example 9997 for 10000. That is why the lower
    // bound subtracts 3.
    const uint64_t start = NowMs();
    while (call->state != OXP_STATE_TERMINATED && NowMs() - start < 100000) Cycles(1);
    EXPECT_EQ(call->reason, OXP_REASON_NO_ANSWER);
    EXPECT_STREQ(call->reason_text, "No Answer");
    EXPECT_GE(NowMs() - start, c.limit - 3);
    // Time moves in steps of 3 ms, so the deadline is noticed a little late; 10 ms leaves room for
    // a few cycles.
    EXPECT_LE(NowMs() - start, c.limit + 10) << "kind " << c.kind;
    EXPECT_EQ(events[call->callno].terminated, 1);
    oxp_processor_set_destroy(call, true);
    Cycles(2);
  }
}

// Guards against a limit that restarts with every received frame: a PING arrives every 300 ms, far
// more often than the limit of 60 seconds.
TEST_F(OxpProcessor, TheNoAnswerLimitHoldsWhilePingsKeepArriving) {
  oxp_processor* call = Outgoing();
  const uint64_t start = NowMs();
  uint32_t ts = 1;
  while (call->state != OXP_STATE_TERMINATED && NowMs() - start < 70000) {
    From(peer, Datagram(0x0777, call->callno, ts++, 1, 2, OXP_TYPE_CONTROL, OXP_PING), false);
    Cycles(100);
    // Discards the replies of each round so that they do not pile up over some 200 rounds.
    tx.Take();
  }
  EXPECT_EQ(call->reason, OXP_REASON_NO_ANSWER);
  // The state is looked at once per 100 cycles, so the end may be seen up to 300 ms after the
  // limit.
  EXPECT_LE(NowMs() - start, 60300u);
  oxp_processor_set_destroy(call, true);
}

TEST_F(OxpProcessor, ACallHungUpLocallyKeepsItsReasonPastTheNoAnswerLimit) {
  oxp_processor* call = Outgoing();
  oxp_processor_hangup(call, "Local Disconnect", OXP_REASON_CONNECTION_TIMEOUT);
  const std::vector<Bytes> out = tx.Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].back(), OXP_CAUSE_NETWORK_TIMEOUT) << "reason 21 sends cause 3";
  // 20333 cycles make 60999 ms, past the 60 second limit. No ACK comes and the capture never
  // reports a retransmission timeout, so the call stays in the hanging-up state throughout.
  Cycles(61000 / 3);
  EXPECT_EQ(call->state, OXP_STATE_HANGING_UP);
  EXPECT_EQ(call->reason, OXP_REASON_CONNECTION_TIMEOUT);
  EXPECT_STREQ(call->reason_text, "Local Disconnect");
  // The event is raised by the local hang-up; passing the no-answer limit must not raise it a
  // second time.
  EXPECT_EQ(events[call->callno].terminated, 1);
  // A second hang-up changes nothing either.
  oxp_processor_hangup(call, "again", OXP_REASON_NETWORK_TIMEOUT);
  EXPECT_TRUE(tx.Take().empty());
  EXPECT_EQ(call->reason, OXP_REASON_CONNECTION_TIMEOUT);
  oxp_processor_set_destroy(call, true);
}

TEST_F(OxpProcessor, AnUnknownKeyIsParkedAndExpiresAfterTwentySecondsWithoutTraffic) {
  // The key is well formed but not the default one, so the engine asks for a validation and keeps
  // the frame; neither the peer nor the owner hears of the call meanwhile.
  From(peer, New(0x0400, "WRONGKEY"));
  EXPECT_EQ(incoming, nullptr);
  EXPECT_TRUE(tx.Take().empty()) << "the peer sees no answer";
  EXPECT_EQ(validationsNeeded, 1);
  EXPECT_EQ(oxp_processor_call_count(engine), 1u);
  // A retransmission is parked too.
  Datagram again = New(0x0400, "WRONGKEY");
  again.b[2] |= 0x80;
  From(peer, again);
  // The first number on the fake clock is 1. The call has to be looked up by it because the
  // incoming callback never ran.
  oxp_processor* call = oxp_processor_by_callno(engine, 1);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->parked.count, 2u);
  // 6633 cycles make 19899 ms, just under 20 seconds even with the cycles run by From. The 66
  // cycles further on add 198 ms and carry both parked frames over the limit.
  Cycles(19900 / 3);
  EXPECT_EQ(oxp_processor_call_count(engine), 1u);
  Cycles(200 / 3);
  EXPECT_EQ(oxp_processor_call_count(engine), 0u) << "dropped at 20 s and the call ended";
  EXPECT_TRUE(tx.Take().empty());
}

TEST_F(OxpProcessor, AValidatedKeyLetsTheParkedNewThroughAndARejectedOneDropsIt) {
  From(peer, New(0x0500, "OTHERKEY"));
  // Same address and source number as the NEW, so it reaches the same call. Were it parked as
  // well, one frame would be left after the wrong key drops the oldest.
  From(peer, Datagram(0x0500, 0, 0x1001, 2, 1, OXP_TYPE_CONTROL, OXP_PING));
  EXPECT_EQ(incoming, nullptr);
  oxp_key_list keys{};
  keys.count = 1;
  std::strcpy(keys.keys[0], "NOTIT");
  oxp_processor_process_decryption_validation(engine, oxp_peer_key(peer, 0x0500), &keys);
  Cycles(2);
  EXPECT_EQ(incoming, nullptr) << "a wrong key drops only the oldest parked frame";
  oxp_processor* call = oxp_processor_by_callno(engine, 1);
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->parked.count, 0u) << "a PING before authentication is refused, not parked";

  // A new source number makes a new call, so the result does not depend on what became of the
  // first one.
  From(peer, New(0x0501, "OTHERKEY"));
  std::strcpy(keys.keys[0], "OTHERKEY");
  // The validation names the peer and not the call. With a matching key the parked NEW is
  // processed as if it had just arrived, and the usual three replies follow.
  oxp_processor_process_decryption_validation(engine, oxp_peer_key(peer, 0x0501), &keys);
  Cycles(2);
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(incoming->remote_callno, 0x0501);
  EXPECT_EQ(tx.Take().size(), 3u) << "ACCEPT, RINGING, ANSWER";
  oxp_processor_set_destroy(incoming, true);

  From(peer, New(0x0502, "OTHERKEY"));
  // This is the third call of the test and numbers run upward, hence 3.
  oxp_processor* parked = oxp_processor_by_callno(engine, 3);
  ASSERT_NE(parked, nullptr);
  EXPECT_EQ(parked->parked.count, 1u);
  oxp_processor_reject_key(engine, oxp_peer_key(peer, 0x0502));
  // No cycle runs in between: the rejection empties the parked list at once.
  EXPECT_EQ(parked->parked.count, 0u);
}

// Without a key there is nothing to validate, so the NEW is not answered. Its call nevertheless
// exists for a while and is gone after about 30 seconds, with no owner to flag it.
TEST_F(OxpProcessor, ANewWithoutAnyKeyIsDroppedAndItsCallEndsAtTheNextIdleRun) {
  From(peer, New(0x0600, ""));
  EXPECT_TRUE(tx.Take().empty());
  EXPECT_EQ(oxp_processor_call_count(engine), 1u);
  Cycles(30100 / 3);
  EXPECT_EQ(oxp_processor_call_count(engine), 0u);
}

// Only a NEW of an unknown peer opens a call; everything else of it is
// dropped and counted, whatever its type.
TEST_F(OxpProcessor, FramesOfUnknownPeersOtherThanANewOpenNoCall) {
  const struct {
    const char* name;
    uint8_t type, sub;
  } strays[] = {
      {"PING", OXP_TYPE_CONTROL, OXP_PING},
      {"ACK", OXP_TYPE_CONTROL, OXP_ACK},
      {"HANGUP", OXP_TYPE_CONTROL, OXP_HANGUP},
      {"ACCEPT", OXP_TYPE_CONTROL, OXP_ACCEPT},
      {"ANSWER", OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER},
      {"data", OXP_TYPE_DATA, OXP_DATA_TYPE},
  };
  uint64_t expected = 0;
  for (const auto& s : strays) {
    EXPECT_FALSE(From(peer, Datagram(0x0300, 0, 0x1000, 1, 1, s.type, s.sub))) << s.name;
    // The counter runs over the whole test, so it has to rise by exactly one for each stray.
    EXPECT_EQ(oxp_engine_get_stats(engine).stray_frames, ++expected) << s.name;
  }
  EXPECT_EQ(oxp_processor_call_count(engine), 0u);
  EXPECT_TRUE(tx.Take().empty());
}

// A flood fills queues only up to their bounds: each call's queue, the
// engine's total, the parked NEWs of a call, and the calls that remote NEWs
// hold open per source address and in all. What is over is dropped and
// counted, and the frames come back to the pool.
TEST_F(OxpProcessor, ReceivedFramesAreBoundedPerCallInAllAndByHalfOpenCalls) {
  answer = 2;  // left ringing: every call stays half-open
  // The counter goes into both timestamp and sequence number, so neighbouring PINGs differ; as a
  // byte it starts over at 0 after 255.
  auto ping = [](uint16_t src, uint8_t n) { return Datagram(src, 0, 0x2000 + n, n, 1, OXP_TYPE_CONTROL, OXP_PING); };

  // One call's queue.
  From(peer, New(0x0400), false);
  Cycles(1);
  oxp_processor* first = incoming;
  ASSERT_NE(first, nullptr);
  // No cycle runs between the frames, so nothing is taken out of the queue and all beyond the
  // limit must show up as drops.
  for (int i = 0; i < 300; ++i) From(peer, ping(0x0400, uint8_t(i)), false);
  oxp_engine_stats st = oxp_engine_get_stats(engine);
  EXPECT_EQ(st.queued, uint32_t{OXP_CALL_QUEUE_LIMIT});
  EXPECT_EQ(st.queue_drops, 300u - OXP_CALL_QUEUE_LIMIT);
  // Allows about twice the runs that a full queue needs at OXP_STEPS_PER_RUN frames each. Clearing
  // tx in every cycle gives the replies back as they come.
  Cycles(2 * OXP_CALL_QUEUE_LIMIT / OXP_STEPS_PER_RUN + 2, [this] { tx.Clear(); });
  EXPECT_EQ(oxp_engine_get_stats(engine).queued, 0u) << "a busy call drains its queue in a few cycles";

  // The engine's total: calls of other ports fill it, then nothing more is
  // taken, not even a NEW.
  const int fill = OXP_ENGINE_QUEUE_LIMIT / OXP_CALL_QUEUE_LIMIT;
  // Every port is a peer of its own. One NEW and one PING less than the call limit fill each queue
  // exactly. All share one address, so their number must stay within OXP_HALF_OPEN_PER_SOURCE, or
  // NEWs would be refused for another reason.
  for (int c = 0; c < fill; ++c) {
    const sockaddr_in from = Addr("127.0.0.20", uint16_t(8000 + c));
    From(from, New(0x0500), false);
    for (int i = 1; i < OXP_CALL_QUEUE_LIMIT; ++i) From(from, ping(0x0500, uint8_t(i)), false);
  }
  st = oxp_engine_get_stats(engine);
  EXPECT_EQ(st.queued, uint32_t{OXP_ENGINE_QUEUE_LIMIT});
  const uint32_t calls = oxp_processor_call_count(engine);
  EXPECT_FALSE(From(Addr("127.0.0.21", 8000), New(0x0501), false));
  EXPECT_EQ(oxp_engine_get_stats(engine).queue_drops, st.queue_drops + 1);
  // The refused NEW must not leave an empty call behind either.
  EXPECT_EQ(oxp_processor_call_count(engine), calls);
  Cycles(2 * OXP_CALL_QUEUE_LIMIT / OXP_STEPS_PER_RUN + 2, [this] { tx.Clear(); });
  EXPECT_EQ(oxp_engine_get_stats(engine).queued, 0u);

  // Parked NEWs of one call (an unknown key, retransmitted).
  Datagram unknownKey = New(0x0600, "0123456789ABCDEF0123456789ABCDEF");
  // From runs cycles after each frame, so the frames move from the call's queue to its parked list
  // and it is the parked limit that is met, not the queue limit.
  for (int i = 0; i < OXP_PARKED_LIMIT + 5; ++i) From(Addr("127.0.0.30", 9000), unknownKey);
  st = oxp_engine_get_stats(engine);
  // Parked frames still count as queued in the engine's total, so they use up the same overall
  // room.
  EXPECT_EQ(st.queued, uint32_t{OXP_PARKED_LIMIT});
  EXPECT_EQ(st.parked_drops, 5u);

  // Half-open calls: per source address, and in all.
  st = oxp_engine_get_stats(engine);
  const uint32_t open = st.half_open;
  EXPECT_EQ(open, 1u + fill + 1u);  // the first call, the fillers, the parked one
  int opened = 0;
  // An address not used before, so its count starts at 0: the first OXP_HALF_OPEN_PER_SOURCE
  // attempts succeed and the last 3 are dropped.
  for (int i = 0; i < OXP_HALF_OPEN_PER_SOURCE + 3; ++i) {
    opened += From(Addr("127.0.0.40", uint16_t(10000 + i)), New(0x0700), false);
  }
  EXPECT_EQ(opened, OXP_HALF_OPEN_PER_SOURCE);
  EXPECT_EQ(oxp_engine_get_stats(engine).half_open_drops, 3u);
  // Goes on to further addresses, none above its own limit, until the overall limit is reached.
  // The inner loop tests the total as well, since the last address may need fewer calls than a
  // full share.
  for (int a = 41; oxp_engine_get_stats(engine).half_open < OXP_HALF_OPEN_LIMIT; ++a) {
    const std::string ip = "127.0.0." + std::to_string(a);
    for (int i = 0; i < OXP_HALF_OPEN_PER_SOURCE && oxp_engine_get_stats(engine).half_open < OXP_HALF_OPEN_LIMIT; ++i) {
      ASSERT_TRUE(From(Addr(ip.c_str(), uint16_t(10000 + i)), New(0x0700), false));
    }
    // Empties the queues after each address, or the engine's total of queued frames could refuse a
    // NEW before the half-open limit does.
    Cycles(1, [this] { tx.Clear(); });
  }
  EXPECT_FALSE(From(Addr("127.0.0.200", 10000), New(0x0700), false)) << "no room in all";
  // The 3 from the single address plus this one, which met the overall limit.
  EXPECT_EQ(oxp_engine_get_stats(engine).half_open_drops, 4u);

  // A call that connects is no longer half-open, and frees room.
  Cycles(2, [this] { tx.Clear(); });
  oxp_processor_answer(first, nullptr);
  From(peer, Datagram(0x0400, first->callno, 0x9000, 2, 2, OXP_TYPE_CONTROL, OXP_ACK));
  EXPECT_EQ(first->state, OXP_STATE_CONNECTED);
  EXPECT_EQ(oxp_engine_get_stats(engine).half_open, uint32_t{OXP_HALF_OPEN_LIMIT} - 1);
  EXPECT_TRUE(From(Addr("127.0.0.200", 10000), New(0x0700), false));
  tx.Clear();
}

// A NEW whose settings give no frame duration is refused like one without a
// common codec: HANGUP with cause 58 in place of the ACCEPT, and no owner is
// offered the call.
TEST_F(OxpProcessor, NewWithoutAFrameDurationIsRefusedAsNoMatchingCodec) {
  // All rows keep the frame size of 1920, so a size alone does not make a duration. For Opus
  // either a zero frame time or zero frames per packet is enough to refuse; the PCM row has both
  // at zero.
  const struct {
    const char* name;
    uint32_t format;
    Bytes provisioning;  // frame size, frame time, frames per packet (little-endian)
  } cases[] = {
      {"Opus, no frames per packet", OXP_CODEC_OPUS, {0x80, 0x07, 0xC0, 0x03, 0x00, 0x00}},
      {"Opus, frame time 0", OXP_CODEC_OPUS, {0x80, 0x07, 0x00, 0x00, 0x01, 0x00}},
      {"PCM, no frames per packet", OXP_CODEC_PCM, {0x80, 0x07, 0x00, 0x00, 0x00, 0x00}},
  };
  uint16_t src = 0x0800;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Datagram d(++src, 0, 0x1000, 1, 1, OXP_TYPE_CONTROL, OXP_NEW);
    d.Ie(IE_FORMAT, Be32(c.format)).Text(IE_KEY_TOKEN, kOxpDefaultCallKey).Ie(IE_PROVISIONING, c.provisioning);
    // Reset in each row, so that an offer wrongly made in one does not show up in the next.
    incoming = nullptr;
    From(peer, d);
    EXPECT_EQ(incoming, nullptr) << "no owner is offered the call";
    const std::vector<Bytes> out = tx.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(Sub(out[0], OXP_TYPE_CONTROL, OXP_HANGUP));
    EXPECT_EQ(Bytes(out[0].begin() + 14, out[0].end()), (Bytes{22,  17,  'N', 'o', ' ', 'm', 'a', 't', 'c', 'h', 'i',
                                                               'n', 'g', ' ', 'c', 'o', 'd', 'e', 'c', 42,  1,   58}));
  }
  tx.Clear();
}

// Calls refused without an owner reclaim their numbers once their HANGUP is
// acknowledged or runs out, so refusals never exhaust the table.
TEST_F(OxpProcessor, RefusedCallsGiveTheirNumbersBack) {
  // Format 0x0001 shares no codec with us, so the call is refused before an owner is offered it,
  // and nobody will ever set its destroy flag.
  From(peer, New(0x0700, kOxpDefaultCallKey, 0x0001));
  std::vector<Bytes> out = tx.Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Bytes(out[0].begin() + 14, out[0].end()), (Bytes{22,  17,  'N', 'o', ' ', 'm', 'a', 't', 'c', 'h', 'i',
                                                             'n', 'g', ' ', 'c', 'o', 'd', 'e', 'c', 42,  1,   58}));
  oxp_processor* call = oxp_processor_by_callno(engine, 1);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->reason, OXP_REASON_NO_CODEC);
  // Its HANGUP runs out of retransmissions: the call ends itself.
  oxp_frame* hangup = oxp_frame_list_get(&tx.sent, 0);
  // Stands for the retransmitting carrier, which the capture does not imitate: the call is marked
  // dead and then told which frame ran out. The frame still belongs to the sent list and is
  // released by the Clear below.
  call->dead = 1;
  oxp_processor_on_retransmit_timeout(call, hangup);
  Cycles(2);
  EXPECT_EQ(oxp_processor_call_count(engine), 0u);
  tx.Clear();

  // Many more refusals than numbers, each HANGUP acknowledged by the peer.
  for (uint32_t i = 0; i < 10100; ++i) {
    const sockaddr_in from = Addr("127.0.1.1", static_cast<uint16_t>(20000 + i % 30000));
    From(from, New(0x0100 + i % 1000, kOxpDefaultCallKey, 0x0001));
    out = tx.Take();
    ASSERT_EQ(out.size(), 1u) << i;
    const uint16_t ours = oxp_get16(out[0].data()) & 0x7FFF;
    // The ACK repeats the HANGUP's timestamp from bytes 6 to 9 and sends back its byte 11 as its
    // own outgoing sequence number. Our call number is read from the HANGUP, as the peer would do
    // it.
    Datagram ack(0x0100 + i % 1000, ours, oxp_get32(&out[0][6]), out[0][11], 2, OXP_TYPE_CONTROL, OXP_ACK);
    From(from, ack);
    Cycles(1);
    ASSERT_EQ(oxp_processor_call_count(engine), 0u) << i;
  }
  // Every ACK matched its HANGUP and took it off the sent list.
  EXPECT_EQ(tx.sent.count, 0u);
  EXPECT_NE(oxp_processor_allocate_callno(engine), 0);
}

TEST_F(OxpProcessor, RunningOutOfRetransmissionsHangsUpOnceAndEndsTheCall) {
  oxp_processor* call = Outgoing();
  // The ACCEPT tells the call the peer's number, so the test covers a call already under way and
  // not one still waiting for its first reply.
  From(peer, Datagram(0x0800, call->callno, 0x10, 1, 2, OXP_TYPE_CONTROL, OXP_ACCEPT));
  tx.Take();
  // Our ACK is not retransmitted; send a data frame and a PONG-needing...
  oxp_frame* lost = new_oxp_frame(0);
  oxp_write_full_header(lost, call->callno, 0x0800, 5, 9, 9, OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER);
  oxp_copy_header_fields(lost);
  call->dead = 1;
  oxp_processor_on_retransmit_timeout(call, lost);
  // The timeout handler does not take over the frame, so the test that made it gives it back.
  destroy_oxp_frame(lost, 0);
  const std::vector<Bytes> out = tx.Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(Sub(out[0], OXP_TYPE_CONTROL, OXP_HANGUP));
  EXPECT_EQ(call->reason, OXP_REASON_NETWORK_TIMEOUT);
  EXPECT_STREQ(call->reason_text, "Network Timeout");
  // Unlike a local hang-up, which waits in the hanging-up state, a dead call is terminated at
  // once, though it still sends one HANGUP.
  EXPECT_EQ(call->state, OXP_STATE_TERMINATED);
  EXPECT_EQ(events[call->callno].terminated, 1);
  oxp_processor_set_destroy(call, true);
  Cycles(2);
  EXPECT_EQ(oxp_processor_call_count(engine), 0u) << "the owner's destroy flag ends a dead call";
}

TEST_F(OxpProcessor, DataAndMediaFrames) {
  oxp_processor* call = Outgoing();
  From(peer, Datagram(0x0900, call->callno, 0x10, 1, 2, OXP_TYPE_CONTROL, OXP_ACCEPT));
  tx.Take();
  const uint8_t payload[] = {1, 2, 3, 4, 5};
  // The result is the number of bytes sent; one byte over OXP_MAX_DATA below gives -1 and sends
  // nothing in part.
  EXPECT_EQ(oxp_processor_send_data(call, payload, sizeof(payload)), 5);
  ASSERT_EQ(tx.queued.size(), 1u);
  EXPECT_EQ(tx.queued[0]->retransmissions_left, 0u) << "data is sent once";
  const Bytes data = tx.Take()[0];
  EXPECT_TRUE(Sub(data, OXP_TYPE_DATA, OXP_DATA_TYPE));
  EXPECT_EQ(Bytes(data.begin() + 14, data.end()), Bytes(payload, payload + 5));
  std::vector<uint8_t> big(OXP_MAX_DATA + 1);
  EXPECT_EQ(oxp_processor_send_data(call, big.data(), big.size()), -1);

  From(peer, Datagram(0x0900, call->callno, 0x11, 2, 2, OXP_TYPE_DATA, OXP_DATA_TYPE).Ie(9, {8, 7}));
  ASSERT_EQ(events[call->callno].data.size(), 1u);
  // The callback gets everything after the 14-byte header unparsed, so the type 9 and length 2
  // written by Ie are part of the data.
  EXPECT_EQ(events[call->callno].data[0], (Bytes{9, 2, 8, 7}));
  From(peer, Datagram(0x0900, call->callno, 0x12, 3, 2, OXP_TYPE_DATA, 2));
  EXPECT_EQ(events[call->callno].data.size(), 1u) << "other data subclasses are ignored";
  EXPECT_TRUE(tx.Take().empty()) << "data frames are not acknowledged";

  // Media: routed by the peer map to the media callback, else released.
  struct Media {
    int frames = 0;
    // The callback owns the frame it receives and has to destroy it, or the check at the end of
    // the test finds it missing.
    static int On(oxp_processor*, void* ctx, intptr_t v, intptr_t) {
      static_cast<Media*>(ctx)->frames++;
      destroy_oxp_frame(reinterpret_cast<oxp_frame*>(v), 0);
      return 0;
    }
  } media;
  oxp_processor_set_callback(call, OXP_EV_MEDIA_RECEIVED, &Media::On, &media);
  oxp_processor_deliver_media_frame(engine, oxp_peer_key(peer, 0x0900), new_oxp_frame(0));
  // No call belongs to peer number 0x0901, so the callback does not run and the engine releases
  // the frame.
  oxp_processor_deliver_media_frame(engine, oxp_peer_key(peer, 0x0901), new_oxp_frame(0));
  EXPECT_EQ(media.frames, 1);
  oxp_frame* out = new_oxp_frame(0);
  EXPECT_TRUE(oxp_processor_send_media_frame(call, out));
  ASSERT_EQ(tx.media.size(), 1u);
  // The new frame carried no number; sending fills in the call's own. The frame now belongs to tx,
  // which releases it.
  EXPECT_EQ(tx.media[0]->callno, call->callno);
  oxp_processor_set_destroy(call, true);
}

TEST_F(OxpProcessor, BadHeadersAreDroppedBeforeAnyCallIsMade) {
  TraceCapture trace;
  Datagram mismatch = New(0x0A00);
  // The header carries the source number twice, in bytes 0 to 1 and 4 to 5. Flipping one bit turns
  // the second copy into 0x0A01, so the two disagree.
  mismatch.b[5] ^= 1;
  EXPECT_FALSE(From(peer, mismatch));
  Datagram far = New(0x0A00);
  // 0x2710 is 10000, the smallest number outside the table, so the check is met right at its edge.
  far.b[2] = 0x27;  // 10000 and more
  far.b[3] = 0x10;
  EXPECT_FALSE(From(peer, far));
  EXPECT_TRUE(trace.Contains("BAD FRAME src callno doesn't match"));
  EXPECT_TRUE(trace.Contains("BAD FRAME dest callno greater than processor list size 10000"));
  EXPECT_EQ(oxp_processor_call_count(engine), 0u);
}

TEST_F(OxpProcessor, CallbackRegistrationRefusesUnknownEvents) {
  oxp_processor* call = new_oxp_processor(engine, 0);
  struct Silence {
    intptr_t value = 0, extra = 0;
    static int On(oxp_processor*, void* ctx, intptr_t v, intptr_t e) {
      static_cast<Silence*>(ctx)->value = v;
      static_cast<Silence*>(ctx)->extra = e;
      return 0;
    }
  } silence;
  EXPECT_FALSE(oxp_processor_raise_event(call, OXP_EV_SILENCE_STATE, 1, 2)) << "no callback yet";
  EXPECT_TRUE(oxp_processor_set_callback(call, OXP_EV_SILENCE_STATE, &Silence::On, &silence));
  EXPECT_TRUE(oxp_processor_raise_event(call, OXP_EV_SILENCE_STATE, 1, 2));
  EXPECT_EQ(silence.value, 1);
  EXPECT_EQ(silence.extra, 2);
  // The fixture registered this event on the engine; that does not make it available on a single
  // call, where nothing was set.
  EXPECT_FALSE(oxp_processor_raise_event(call, OXP_EV_INCOMING_CALL, 0, 0));
  oxp_processor_set_encryption(call, false);
  // Turning encryption on ends the process. The death test runs the statement in a child process,
  // so the call here stays usable; the empty pattern accepts any output.
  EXPECT_DEATH(oxp_processor_set_encryption(call, true), "");
  EXPECT_FALSE(oxp_processor_set_callback(call, 10, &CallEvents::OnConnected, nullptr));
  EXPECT_FALSE(oxp_processor_set_callback(call, -1, &CallEvents::OnConnected, nullptr));
  EXPECT_FALSE(oxp_processor_set_callback(nullptr, OXP_EV_CONNECTED, &CallEvents::OnConnected, nullptr));
  // A registered callback may be replaced. The context is null and OnConnected would write through
  // it, so the event must not be raised after this.
  EXPECT_TRUE(oxp_processor_set_callback(call, OXP_EV_SILENCE_STATE, &CallEvents::OnConnected, nullptr));
  destroy_oxp_processor(call);
}

}  // namespace
