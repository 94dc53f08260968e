// Which sent frames a received control frame retires.
#include <gtest/gtest.h>

#include "oxp_harness.h"

namespace {

using namespace oxp_test;

// Plays the transmitter's part: sent holds our frames that wait for an answer, Receive offers one
// incoming frame to the list, and Left shows what remains. Each test has to initialise the list
// before its first Sent; the tear-down frees whatever was not retired.
class OxpAck : public ::testing::Test {
 protected:
  void TearDown() override {
    while (oxp_frame* f = oxp_frame_list_take(&sent, 0)) destroy_oxp_frame(f, 0);
  }
  // One of our sent frames of call 7.
  void Sent(uint8_t type, uint8_t sub, uint32_t ts, uint8_t oseq, uint8_t iseq, uint32_t callno = 7) {
    oxp_frame* f = new_oxp_frame(0);
    oxp_write_full_header(f, callno, 9, ts, oseq, iseq, type, sub);
    f->callno = callno;
    oxp_copy_header_fields(f);
    oxp_frame_list_append(&sent, f);
  }
  // Returns the subclass of the retired frame, -1 when none is reported and -2 when the received
  // frame is not a control frame. The call number is set by hand because only frames of the same
  // call may be retired.
  int Receive(uint8_t type, uint8_t sub, uint32_t ts, uint8_t oseq) {
    oxp_frame* r = Received(Datagram(9, 7, ts, oseq, 1, type, sub).b);
    r->callno = 7;
    const int result = oxp_delete_acked_frames(&sent, r);
    destroy_oxp_frame(r, 0);
    return result;
  }
  std::vector<uint8_t> Left() {
    std::vector<uint8_t> out;
    for (oxp_frame* f = oxp_frame_list_first(&sent); f; f = oxp_frame_list_next(&sent)) out.push_back(f->subclass);
    return out;
  }
  oxp_frame_list sent{};
};

TEST_F(OxpAck, AnAckNeverRetiresAPingOrLagRequestOnlyTheirReplyDoes) {
  oxp_frame_list_init(&sent);
  Sent(OXP_TYPE_CONTROL, OXP_PING, 100, 5, 3);
  Sent(OXP_TYPE_CONTROL, OXP_LAG_RQ, 101, 6, 3);
  // Stamp 100 and sequence 3 both fit the PING, so only the rule for its type keeps it in the
  // list.
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_ACK, 100, 3), -1);
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_ACK, 101, 3), -1);
  EXPECT_EQ(Left(), (std::vector<uint8_t>{OXP_PING, OXP_LAG_RQ}));
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_LAG_RP, 101, 3), OXP_LAG_RQ);
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_PONG, 99, 3), -1) << "another stamp";
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_PONG, 100, 3), OXP_PING);
  EXPECT_TRUE(Left().empty());
}

TEST_F(OxpAck, AnAckRetiresTheFrameWhoseStampAndSequenceItEchoes) {
  oxp_frame_list_init(&sent);
  Sent(OXP_TYPE_CALL_CONTROL, OXP_CALL_RINGING, 200, 2, 2);
  Sent(OXP_TYPE_CONTROL, OXP_HANGUP, 201, 3, 2);
  Sent(OXP_TYPE_CONTROL, OXP_HANGUP, 201, 3, 2, 8);  // another call's
  // The received outgoing sequence must equal the sent frame's incoming one: the HANGUP was sent
  // with 2, so 4 fails and 2 succeeds.
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_ACK, 201, 4), -1) << "sequence differs";
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_ACK, 201, 2), OXP_HANGUP);
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_ACK, 200, 2), 0) << "a call-control frame reports subclass 0";
  EXPECT_EQ(Left(), (std::vector<uint8_t>{OXP_HANGUP})) << "only frames of the receiving call are retired";
  EXPECT_EQ(Receive(OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER, 201, 2), -2) << "not a control frame";
}

TEST_F(OxpAck, AnyControlFrameOfTheCallRetiresOurNewAndTheImplicitTableTheRest) {
  oxp_frame_list_init(&sent);
  Sent(OXP_TYPE_CONTROL, OXP_NEW, 300, 1, 1);
  Sent(OXP_TYPE_CONTROL, OXP_ACCEPT, 301, 2, 1);
  // The result stays -1 although the NEW is retired: its removal shows only in what is left.
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_PING, 999, 1), -1);
  EXPECT_EQ(Left(), (std::vector<uint8_t>{OXP_ACCEPT}));
  EXPECT_EQ(Receive(OXP_TYPE_CONTROL, OXP_HANGUP, 999, 1), OXP_ACCEPT);
  // A call-control frame of the call proves our NEW arrived too.
  Sent(OXP_TYPE_CONTROL, OXP_NEW, 302, 1, 1);
  Sent(OXP_TYPE_CALL_CONTROL, OXP_CALL_RINGING, 303, 2, 1);
  EXPECT_EQ(Receive(OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER, 303, 1), -2);
  EXPECT_EQ(Left(), (std::vector<uint8_t>{OXP_CALL_RINGING}));

  const struct {
    uint8_t sent, received;
    bool acks;
  } table[] = {{OXP_NEW, OXP_ACCEPT, true},
               {OXP_NEW, OXP_REJECT, true},
               {OXP_NEW, 8, true},
               {OXP_REJECT, OXP_HANGUP, true},
               {OXP_ACCEPT, OXP_HANGUP, true},
               {8, 9, true},
               {9, OXP_REJECT, true},
               {OXP_ACCEPT, OXP_REJECT, false},
               {OXP_HANGUP, OXP_HANGUP, false},
               {OXP_PING, OXP_HANGUP, false},
               {12, 12, false}};
  for (const auto& row : table) {
    // The casts make the message print numbers, as a uint8_t would be streamed as a character.
    EXPECT_EQ(oxp_ack_implicit(row.sent, row.received), row.acks) << int{row.sent} << " by " << int{row.received};
  }
  EXPECT_FALSE(oxp_ack_implicit(200, OXP_HANGUP));
}

}  // namespace
