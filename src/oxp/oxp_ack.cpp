/*
 * Decides which of our sent frames a received frame acknowledges, and removes them from the sent
 * list. A control frame can acknowledge by its subclass alone, or by echoing the timestamp of the
 * sent frame.
 */
#include "oxp/oxp_ack.h"

#include <cstring>

#include "oxp/oxp_wire.h"
#include "twfc/fctrace.h"

namespace {

// Rows: our sent subclass; columns: the received subclass.
constexpr int kSubclasses = 13;
bool Implicit(uint8_t sent, uint8_t received) {
  switch (sent) {
    case OXP_NEW:
      return received == OXP_HANGUP || received == OXP_REJECT || received == OXP_ACCEPT || received == 8;
    case OXP_REJECT:
    case OXP_ACCEPT:
      return received == OXP_HANGUP;
    case 8:
      return received == OXP_HANGUP || received == 9;
    case 9:
      return received == OXP_HANGUP || received == OXP_REJECT;
    default:
      return false;
  }
}

}  // namespace

bool oxp_ack_implicit(uint8_t sent, uint8_t received) {
  // Subclasses of 13 and above never acknowledge implicitly.
  return sent < kSubclasses && received < kSubclasses && Implicit(sent, received);
}

// Returns the subclass of the acknowledged control frame, 0 for another frame type, -1 when a
// control frame matches nothing, and -2 when the received frame is not control.
int oxp_delete_acked_frames(oxp_frame_list* sent, const oxp_frame* received) {
  const bool rControl = oxp_frame_type(received) == OXP_TYPE_CONTROL;
  const uint8_t rSub = oxp_subclass(received);
  uint32_t rStamp;
  // Copied without byte swapping, so s->timestamp must hold the same byte order.
  std::memcpy(&rStamp, received->buffer + 6, 4);
  const uint8_t rOseq = oxp_oseqno(received);
  for (oxp_frame* s = oxp_frame_list_first(sent); s != nullptr; s = oxp_frame_list_next(sent)) {
    if (s->callno != received->callno) continue;
    const bool control = s->frame_type == OXP_TYPE_CONTROL;
    // Dropped whatever type was received, and the walk goes on.
    if (control && s->subclass == OXP_NEW && s->oseqno != 0) {
      oxp_frame_list_unlink(sent, s);
      destroy_oxp_frame(s, 40);
      continue;
    }
    if (!rControl) continue;
    if (control && oxp_ack_implicit(s->subclass, rSub)) {
      // Saved first, because s is destroyed before the return.
      const int acked = s->subclass;
      oxp_frame_list_unlink(sent, s);
      destroy_oxp_frame(s, 41);
      return acked;
    }
    if (s->timestamp != rStamp) continue;
    const bool pingLike = control && (s->subclass == OXP_PING || s->subclass == OXP_LAG_RQ);
    // A ping or lag request needs its own reply; a plain OXP_ACK does not remove it.
    const bool match = (control && s->subclass == OXP_LAG_RQ && rSub == OXP_LAG_RP) ||
                       (control && s->subclass == OXP_PING && rSub == OXP_PONG) ||
                       (rSub == OXP_ACK && !pingLike && s->iseqno == rOseq);
    if (match) {
      const int acked = control ? s->subclass : 0;
      oxp_frame_list_unlink(sent, s);
      destroy_oxp_frame(s, 42);
      return acked;
    }
  }
  if (!rControl) return -2;
  FC_TRACE(FC_TRACE_RARE, "RX/TX", "OXPBaseFullFrame: No match found, so no sent frame will be deleted ");
  return -1;
}
