// Two endpoints' calls talking through an in-memory network that loses,
// duplicates, delays and reorders datagrams, with a transmitter that sends,
// keeps and retransmits full frames on the protocol's schedule.
#include <gtest/gtest.h>

#include <map>

#include "oxp_harness.h"

namespace {

using namespace oxp_test;

// Both probabilities run from 0 to 1. The defaults describe a perfect network that delivers a
// datagram in the same Tick that sends it.
struct Conditions {
  double loss = 0;
  double duplicate = 0;
  int maxDelayMs = 0;  // each datagram is delayed 0..max ms, so later ones overtake
};

// Stands between the engine's calls as their transmitter. Frames enter m_sendQueue through Queue,
// and Tick puts them on the wire and keeps those with retransmissions left in m_sent until
// DeleteAcked retires them or they run out. Copies of the bytes wait in m_inFlight for their
// delivery time. Both endpoints live in one engine and are told apart by address.
class Network {
 public:
  const sockaddr_in a = Addr("127.0.0.1", 6001);
  const sockaddr_in b = Addr("127.0.0.2", 6002);

  // Carries the frames of the engine's calls.
  Network(oxp_engine* e, unsigned seed) : engine(e), m_rng(seed) {
    oxp_frame_list_init(&m_sendQueue);
    oxp_frame_list_init(&m_sent);
    oxp_transmitter_ops ops{&Queue, &SendNow, &DeleteAcked, this};
    // When a test replaces the network, the new one registers here before the old one is
    // destroyed. A destructor that removed the transmitter would therefore disconnect the new
    // network.
    oxp_processor_set_transmitter(engine, &ops);
  }
  // The fixture's tear-down removes the transmitter; a replaced network
  // only gives back its frames.
  ~Network() {
    while (oxp_frame* f = oxp_frame_list_take(&m_sendQueue, 0)) destroy_oxp_frame(f, 0);
    while (oxp_frame* f = oxp_frame_list_take(&m_sent, 0)) destroy_oxp_frame(f, 0);
  }

  // Per direction: conditions from a (to b) and from b (to a).
  oxp_engine* engine;
  Conditions fromA, fromB;
  // Every datagram put on the wire, with its source.
  struct Sent {
    bool fromA;
    Bytes bytes;
  };
  // Filled before loss and duplication are decided, so a lost datagram counts and a duplicated one
  // counts once.
  std::vector<Sent> wire;

  // One transmitter run and the deliveries that are due.
  void Tick() {
    const uint32_t now = static_cast<uint32_t>(FCGetMonotonicTimeMs());
    for (oxp_frame* f = oxp_frame_list_first(&m_sent); f != nullptr; f = oxp_frame_list_next(&m_sent)) {
      oxp_processor* call = oxp_processor_by_callno(engine, static_cast<uint16_t>(f->callno));
      // Frames of a dead call are dropped here, while the queue loop below still sends for one.
      // That lets a dead call's HANGUP go out once and never again.
      if (call == nullptr || call->dead) {
        oxp_frame_list_unlink(&m_sent, f);
        destroy_oxp_frame(f, 0);
        continue;
      }
      // The signed difference stays right when the 32-bit clock wraps: with now at 5 and a due
      // time of 0xFFFFFFFB it is 10, so the frame is due.
      if (static_cast<int32_t>(now - f->retransmit_due_ms) < 0) continue;
      // The count is tested before it is lowered, so a frame starting with 20 is resent 20 times
      // and the next due time ends the call.
      if (f->retransmissions_left-- == 0) {
        call->dead = 1;
        oxp_frame_list_unlink(&m_sent, f);
        // The frame is already off the list but not yet destroyed, so the handler can read it and
        // nothing it does to the list can free the frame a second time.
        oxp_processor_on_retransmit_timeout(call, f);
        destroy_oxp_frame(f, 0);
        continue;
      }
      // The wait grows fourfold up to 2000 ms: 100 would become 400, then 1600, then 2000.
      f->retransmit_interval_ms = std::min<uint32_t>(f->retransmit_interval_ms * 4, 2000);
      f->retransmit_due_ms = now + f->retransmit_interval_ms;
      // Marks the datagram as a retransmission; SentByA reads the same bit back from the recorded
      // bytes.
      f->buffer[2] |= 0x80;
      Put(call, f);
    }
    while (oxp_frame* f = oxp_frame_list_take(&m_sendQueue, 0)) {
      oxp_processor* call = oxp_processor_by_callno(engine, static_cast<uint16_t>(f->callno));
      if (call == nullptr) {
        destroy_oxp_frame(f, 0);
        continue;
      }
      Put(call, f);
      // Put has copied the bytes, so a frame without retransmissions can be destroyed at once. The
      // others are kept, with their first resend due after twice the interval.
      if (f->retransmissions_left < 1) {
        destroy_oxp_frame(f, 0);
      } else {
        f->retransmit_due_ms = now + 2 * f->retransmit_interval_ms;
        oxp_frame_list_append(&m_sent, f);
      }
    }
    const uint64_t nowMs = static_cast<uint64_t>(FCGetMonotonicTimeMs());
    // Packets leave in order of due time, and those due at the same millisecond in the order they
    // were sent. That is how a short delay lets a later datagram overtake.
    while (!m_inFlight.empty() && m_inFlight.begin()->first <= nowMs) {
      const Packet p = m_inFlight.begin()->second;
      m_inFlight.erase(m_inFlight.begin());
      const sockaddr_in& from = p.fromA ? a : b;
      oxp_frame* f = Received(p.bytes);
      // The key joins the sender's address with its call number from the first two bytes, whose
      // top bit is masked off because it is not part of the number.
      oxp_processor_process_protocolframe(engine, oxp_peer_key(from, oxp_get16(p.bytes.data()) & 0x7FFF), f, &from);
    }
  }

 private:
  struct Packet {
    bool fromA;
    Bytes bytes;
  };
  // The call's peer is the other endpoint: that tells the sender.
  void Put(oxp_processor* call, oxp_frame* f) {
    const bool fromA = call->peer_addr.sin_addr.s_addr == b.sin_addr.s_addr;
    const Conditions& c = fromA ? fromA_() : fromB;
    wire.push_back({fromA, FrameBytes(f)});
    std::uniform_real_distribution<double> u(0, 1);
    if (u(m_rng) < c.loss) return;
    const int copies = u(m_rng) < c.duplicate ? 2 : 1;
    // Each copy draws its own delay, so a duplicate may arrive before, with or long after the
    // first one. All draws come from the seeded generator, which makes a run repeatable.
    for (int i = 0; i < copies; ++i) {
      const int delay = c.maxDelayMs > 0 ? std::uniform_int_distribution<int>(0, c.maxDelayMs)(m_rng) : 0;
      m_inFlight.emplace(static_cast<uint64_t>(FCGetMonotonicTimeMs()) + delay, Packet{fromA, FrameBytes(f)});
    }
  }
  // Put has a local variable named fromA that hides the member, and this gives it a way to reach
  // the conditions.
  const Conditions& fromA_() const { return fromA; }
  // Takes over the frame: from here on the network has to destroy it.
  static bool Queue(void* ctx, oxp_frame* f) {
    oxp_frame_list_append(&static_cast<Network*>(ctx)->m_sendQueue, f);
    return true;
  }
  // Frames for immediate sending are reported as sent but dropped, so they appear neither on the
  // wire nor at the other side.
  static bool SendNow(void*, oxp_frame* f) {
    destroy_oxp_frame(f, 0);
    return true;
  }
  // Searches only frames already sent once; one still waiting in m_sendQueue cannot be retired.
  static int DeleteAcked(void* ctx, const oxp_frame* r) {
    return oxp_delete_acked_frames(&static_cast<Network*>(ctx)->m_sent, r);
  }

  std::mt19937 m_rng;
  oxp_frame_list m_sendQueue;
  oxp_frame_list m_sent;
  std::multimap<uint64_t, Packet> m_inFlight;
};

// An owner of a call as the connection is: it records the events and, once
// the call has ended, sets its destroy flag.
struct Owner {
  int connected = 0;
  int terminated = 0;
  oxp_processor* call = nullptr;
  // Stays -1 until the call has terminated.
  int reason = -1;
  std::string text;
  // The callbacks keep this object's address, so an Owner must not move while its call lives.
  // Assigning a fresh Owner() resets the fields in place.
  void Attach(oxp_processor* c) {
    call = c;
    oxp_processor_set_callback(c, OXP_EV_CONNECTED, &OnConnected, this);
    oxp_processor_set_callback(c, OXP_EV_TERMINATED, &OnTerminated, this);
  }
  static int OnConnected(oxp_processor*, void* ctx, intptr_t, intptr_t) {
    static_cast<Owner*>(ctx)->connected++;
    return 0;
  }
  static int OnTerminated(oxp_processor* c, void* ctx, intptr_t, intptr_t) {
    auto* self = static_cast<Owner*>(ctx);
    self->terminated++;
    // Reason and text are copied while the call still exists. The destroy flag then lets the
    // engine remove it, and call is cleared so that no test follows a stale pointer.
    self->reason = c->reason;
    self->text = c->reason_text;
    oxp_processor_clear_callbacks(c);
    oxp_processor_set_destroy(c, true);
    self->call = nullptr;
    return 0;
  }
};

class OxpBackToBack : public OxpTest {
 protected:
  void SetUp() override {
    OxpTest::SetUp();
    net = std::make_unique<Network>(engine, 1);
    oxp_engine_set_callback(engine, OXP_EV_INCOMING_CALL, &Incoming, this);
  }
  void TearDown() override {
    net.reset();
    OxpTest::TearDown();
  }
  static int Incoming(oxp_processor* call, void* ctx, intptr_t, intptr_t) {
    auto* self = static_cast<OxpBackToBack*>(ctx);
    self->callee.Attach(call);
    return self->answer;
  }
  // Starts an outgoing call from a to b. The owner is attached before the call is placed, so no
  // event can be missed. A failed ASSERT leaves only this function, not the test that called it.
  void Call(uint32_t format = OXP_CODEC_OPUS, const char* key = kOxpDefaultCallKey, uint32_t kind = 0,
            uint16_t framesPerPacket = 1, uint16_t frameTime = 960) {
    oxp_processor* call = new_oxp_processor(engine, 0);
    ASSERT_NE(call, nullptr);
    auto* action = new OXPProcessorAction("OXPProc_a", call);
    action->RegisterToScheduler(false);
    oxp_processor_set_connection_kind(call, kind);
    caller.Attach(call);
    oxp_call_params p{};
    p.userid = 42;
    p.username = "oxr.7";
    p.media_server = "127.0.0.2";
    p.media_port = 6002;
    p.key_token = key;
    p.protection_level = 1;
    p.codec_family = static_cast<uint16_t>(format);
    p.sampling_rate = 48000;
    p.frame_size = 1920;
    p.frame_time = frameTime;
    p.frames_per_packet = framesPerPacket;
    p.display_name = "A";
    ASSERT_TRUE(oxp_processor_call(call, &p));
  }
  // Runs cycles of 3 ms until the condition holds or the time is up.
  bool RunUntil(const std::function<bool()>& done, int64_t maxMs) {
    const uint64_t start = NowMs();
    while (!done()) {
      if (NowMs() - start > static_cast<uint64_t>(maxMs)) return false;
      Cycles(1, [this] { net->Tick(); });
    }
    return true;
  }
  // Counts datagrams put on the wire by a, lost ones included. Byte 12 is the type, byte 13 the
  // subclass, and the top bit of byte 2 marks a retransmission.
  int SentByA(uint8_t type, uint8_t sub, bool retransmitted) {
    int n = 0;
    for (const auto& s : net->wire) {
      n += s.fromA && s.bytes[12] == type && s.bytes[13] == sub && ((s.bytes[2] & 0x80) != 0) == retransmitted;
    }
    return n;
  }

  std::unique_ptr<Network> net;
  Owner caller, callee;
  // What Incoming returns to the engine: 0 lets the call connect, 1 denies it and 2 leaves it
  // ringing.
  int answer = 0;
};

TEST_F(OxpBackToBack, SetUpNegotiationAndHangUpThroughAnImperfectNetwork) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    net = std::make_unique<Network>(engine, seed);
    caller = Owner();
    callee = Owner();
    // Seed 1 runs on a perfect network as the base case; the other 19 lose a quarter of the
    // datagrams, double some and delay them by up to 400 ms.
    if (seed > 1) net->fromA = net->fromB = Conditions{0.25, 0.15, 400};
    Call();
    ASSERT_TRUE(RunUntil([&] { return caller.connected == 1 && callee.connected == 1; }, 40000));
    EXPECT_EQ(callee.call->format, OXP_CODEC_OPUS);
    EXPECT_EQ(callee.call->sampling_rate, 48000);
    EXPECT_EQ(callee.call->frame_time, 960);
    EXPECT_STREQ(callee.call->username, "oxr.7");
    EXPECT_EQ(callee.call->remote_callno, caller.call->callno);
    EXPECT_EQ(caller.call->remote_callno, callee.call->callno);

    oxp_processor_hangup(caller.call, "Bye", OXP_REASON_NETWORK_TIMEOUT);
    ASSERT_TRUE(RunUntil([&] { return callee.terminated == 1 && oxp_processor_call_count(engine) == 0; }, 120000));
    EXPECT_EQ(caller.reason, OXP_REASON_NETWORK_TIMEOUT);
    EXPECT_EQ(caller.text, "Bye");
    EXPECT_EQ(callee.reason, OXP_REASON_REMOTE_HANGUP);
    EXPECT_EQ(callee.text, "Bye");
    EXPECT_EQ(caller.connected + callee.connected, 2) << "each side connects once";
    // Once both ended, nothing is left to retransmit.
    net->Tick();
    const size_t wireBefore = net->wire.size();
    // 1666 cycles of 3 ms are 4998 ms, more than twice the longest resend interval of 2000 ms, so
    // a frame still being repeated would show up.
    Cycles(5000 / 3, [this] { net->Tick(); });
    EXPECT_EQ(net->wire.size(), wireBefore);
  }
}

TEST_F(OxpBackToBack, EachWayACallEndsGivesBothSidesTheirReasons) {
  struct Case {
    const char* name;
    uint32_t format;
    int answer;
    int hangupReason;  // -1: no local hang-up
    int callerReason;
    const char* callerText;
    // A value of -1 means the callee's side is not checked, because no owner was attached there.
    int calleeReason;
    const char* calleeText;
    uint16_t framesPerPacket = 1;
    uint16_t frameTime = 960;
  };
  const Case cases[] = {
      // The refusing side has no owner yet: it tells nobody and ends itself.
      {"no common codec", 0x0001, 0, -1, OXP_REASON_NO_CODEC, "No matching codec", -1, nullptr},
      // Settings without a frame duration are no codec either.
      {"no frames per packet", OXP_CODEC_PCM, 0, -1, OXP_REASON_NO_CODEC, "No matching codec", -1, nullptr, 0},
      {"Opus frames of no time", OXP_CODEC_OPUS, 0, -1, OXP_REASON_NO_CODEC, "No matching codec", -1, nullptr, 1, 0},
      {"denied by the callee", OXP_CODEC_SPEEX, 1, -1, OXP_REASON_REMOTE_HANGUP, "Call Denied", OXP_REASON_DENIED,
       "Call Denied"},
      {"local hang-up", OXP_CODEC_PCM, 0, OXP_REASON_NETWORK_TIMEOUT, OXP_REASON_NETWORK_TIMEOUT, "Leaving",
       OXP_REASON_REMOTE_HANGUP, "Leaving"},
      {"connection time-out", OXP_CODEC_G722, 0, OXP_REASON_CONNECTION_TIMEOUT, OXP_REASON_CONNECTION_TIMEOUT,
       "Leaving", OXP_REASON_REMOTE_HANGUP, "Leaving"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net = std::make_unique<Network>(engine, 7);
    caller = Owner();
    callee = Owner();
    answer = c.answer;
    Call(c.format, kOxpDefaultCallKey, 0, c.framesPerPacket, c.frameTime);
    if (c.hangupReason >= 0) {
      ASSERT_TRUE(RunUntil([&] { return caller.connected == 1 && callee.connected == 1; }, 5000));
      oxp_processor_hangup(caller.call, "Leaving", c.hangupReason);
    }
    // Frames arriving after a side's call is gone make short-lived calls there
    // that end at their first idle wake-up.
    ASSERT_TRUE(RunUntil([&] { return caller.terminated == 1 && oxp_processor_call_count(engine) == 0; }, 40000));
    EXPECT_EQ(caller.reason, c.callerReason);
    EXPECT_EQ(caller.text, c.callerText);
    if (c.calleeReason >= 0) {
      EXPECT_EQ(callee.reason, c.calleeReason);
      EXPECT_EQ(callee.text, c.calleeText);
    }
  }
}

TEST_F(OxpBackToBack, AnUnansweredCallEndsAtItsLimitWithNoAnswer) {
  const struct {
    uint32_t kind;
    int64_t limit;
  } cases[] = {{0, 60000}, {1, 10000}};
  for (const auto& c : cases) {
    net = std::make_unique<Network>(engine, 3);
    caller = Owner();
    callee = Owner();
    answer = 2;  // left ringing
    Call(OXP_CODEC_OPUS, kOxpDefaultCallKey, c.kind);
    const uint64_t start = NowMs();
    // The extra second lets a late end show up as a wrong time in the next check instead of as a
    // plain time-out of the loop.
    ASSERT_TRUE(RunUntil([&] { return caller.terminated == 1; }, c.limit + 1000));
    EXPECT_NEAR(static_cast<double>(NowMs() - start), static_cast<double>(c.limit), 10.0);
    EXPECT_EQ(caller.reason, OXP_REASON_NO_ANSWER);
    EXPECT_EQ(caller.text, "No Answer");
    ASSERT_NE(callee.call, nullptr);
    EXPECT_EQ(callee.call->state, OXP_STATE_RINGING);
    // The callee's owner gives up too; everything is cleaned up in the end.
    oxp_processor_hangup(callee.call, "Gone", OXP_REASON_NETWORK_TIMEOUT);
    ASSERT_TRUE(RunUntil([&] { return oxp_processor_call_count(engine) == 0; }, 90000));
  }
}

TEST_F(OxpBackToBack, ANewThatIsNeverAnsweredIsRetransmittedTwentyTimesThenTimesOut) {
  net->fromA.loss = 1.0;
  Call();
  const uint64_t start = NowMs();
  ASSERT_TRUE(RunUntil([&] { return caller.terminated == 1; }, 50000));
  EXPECT_EQ(caller.reason, OXP_REASON_NETWORK_TIMEOUT);
  EXPECT_EQ(caller.text, "Network Timeout");
  // With a first interval of 1000 ms the first resend comes at 2000 and the others 2000 apart, so
  // the 20th is at 40000 and the time-out at 42000.
  EXPECT_NEAR(static_cast<double>(NowMs() - start), 42000.0, 100.0);
  EXPECT_EQ(SentByA(OXP_TYPE_CONTROL, OXP_NEW, false), 1);
  EXPECT_EQ(SentByA(OXP_TYPE_CONTROL, OXP_NEW, true), 20);
  EXPECT_EQ(SentByA(OXP_TYPE_CONTROL, OXP_HANGUP, false), 1) << "the dead call's HANGUP goes out once";
  ASSERT_TRUE(RunUntil([&] { return oxp_processor_call_count(engine) == 0; }, 1000));
  EXPECT_EQ(SentByA(OXP_TYPE_CONTROL, OXP_HANGUP, true), 0);
}

TEST_F(OxpBackToBack, AWrongKeyIsParkedUntilValidatedOrForgottenAfterTwentySeconds) {
  struct Validator {
    int needed = 0;
    uint64_t key = 0;
    static int On(oxp_processor* call, void* ctx, intptr_t, intptr_t) {
      auto* self = static_cast<Validator*>(ctx);
      self->needed++;
      // The key is kept because the validation comes later and names the parked call by it.
      self->key = call->peer_key;
      return 0;
    }
  } validator;
  oxp_engine_set_callback(engine, OXP_EV_KEY_VALIDATION_NEEDED, &Validator::On, &validator);

  // Validated: the parked NEW goes through and the call connects.
  Call(OXP_CODEC_OPUS, "SESSIONKEY");
  ASSERT_TRUE(RunUntil([&] { return validator.needed == 1; }, 1000));
  Cycles(300, [this] { net->Tick(); });
  EXPECT_EQ(callee.call, nullptr) << "nothing answers a parked call";
  oxp_key_list keys{};
  keys.count = 1;
  std::strcpy(keys.keys[0], "SESSIONKEY");
  oxp_processor_process_decryption_validation(engine, validator.key, &keys);
  ASSERT_TRUE(RunUntil([&] { return caller.connected == 1 && callee.connected == 1; }, 5000));
  oxp_processor_hangup(caller.call, "Bye", 0);
  ASSERT_TRUE(RunUntil([&] { return oxp_processor_call_count(engine) == 0; }, 5000));

  // Never validated: the callee forgets it 20 s after parking; the caller
  // hears nothing and ends when its NEW runs out of retransmissions.
  net = std::make_unique<Network>(engine, 5);
  caller = Owner();
  callee = Owner();
  validator.needed = 0;
  Call(OXP_CODEC_OPUS, "SESSIONKEY");
  const uint64_t start = NowMs();
  // Two calls are the caller and the parked one; the drop to one shows that the callee's side was
  // forgotten while the caller still retransmits.
  ASSERT_TRUE(RunUntil([&] { return oxp_processor_call_count(engine) == 2; }, 1000));
  ASSERT_TRUE(RunUntil([&] { return oxp_processor_call_count(engine) == 1; }, 25000));
  EXPECT_GE(NowMs() - start, 20000u);
  EXPECT_LE(NowMs() - start, 20100u);
  // About 20 s have passed, and the caller's NEW runs out at about 42 s, so 30 s more are enough.
  ASSERT_TRUE(RunUntil([&] { return caller.terminated == 1; }, 30000));
  EXPECT_EQ(caller.reason, OXP_REASON_NETWORK_TIMEOUT);
  for (const auto& s : net->wire) EXPECT_TRUE(s.fromA) << "the callee never answered";
  ASSERT_TRUE(RunUntil([&] { return oxp_processor_call_count(engine) == 0; }, 25000));
}

}  // namespace
