// Which of our sent full frames a received control frame acknowledges. The
// transmitter keeps every sent frame that wants an acknowledgement in its
// sent list; the processor hands it each received frame of a call, and the
// frames that frame retires leave the list here.
//
// Thread rules: the sent list belongs to the scheduler thread.
#pragma once

#include <cstdint>

#include "oxp/oxp_frame.h"

// Whether a received control frame of subclass `received` acknowledges our
// control frame of subclass `sent` without an ACK.
bool oxp_ack_implicit(uint8_t sent, uint8_t received);

// Removes from the sent list (releasing them) the frames of the received
// frame's call that it acknowledges: our NEW is retired by any frame of the
// call (a RINGING or ANSWER whose ACCEPT was lost proves the NEW arrived just
// as well; a NEW left behind would call the peer again once its call has
// gone); otherwise, for a control frame, the oldest frame retired by the implicit table, or
// by a reply echoing its time stamp (PONG for PING, LAGRP for LAGRQ, ACK for
// any other frame whose inbound sequence it echoes; an ACK never retires a
// PING or LAGRQ). Returns the retired frame's subclass (0 for a frame that is
// not a control frame), -1 when nothing matched, -2 for a received frame
// that is not a control frame. Uses the header copies of the sent frames.
int oxp_delete_acked_frames(oxp_frame_list* sent, const oxp_frame* received);
