/*
 * Moves datagrams between a UDP socket and the calls of one engine. A receiver run reads a batch
 * into fresh frames, passes full frames to the engine at once and parks mini frames in a bounded
 * queue, from which a smaller batch is delivered at the end of the run. Outgoing traffic arrives
 * through callbacks given to the engine: mini frames are sent immediately, full frames wait for
 * the next transmitter run. That run handles due resends before new frames, so no frame is resent
 * in the run that first sent it. Frames change owner as they move between lists, and whoever drops
 * one must destroy it.
 */
#include "oxp/oxp_rxtx.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "oxp/oxp_ack.h"
#include "oxp/oxp_processor.h"
#include "oxp/oxp_wire.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kRxTxCategory = "RX/TX";

// Frame tags of this module's release points, for diagnosis.
enum { kTagRead = 50, kTagShort, kTagOverflow, kTagNoCall, kTagSent, kTagExhausted, kTagTeardown };

// The engine knows its carrier only as a void pointer with callbacks; these adapters turn the
// pointer back into the transmitter that oxp_transmitter_create registered with them.
bool CarrierQueue(void* tx, oxp_frame* frame) {
  return oxp_transmitter_queue_frame(static_cast<oxp_transmitter*>(tx), frame);
}
bool CarrierSendNow(void* tx, oxp_frame* frame) {
  return oxp_transmitter_send_frame_now(static_cast<oxp_transmitter*>(tx), frame);
}
int CarrierDeleteAcked(void* tx, const oxp_frame* received) {
  return oxp_transmitter_delete_acked_frames(static_cast<oxp_transmitter*>(tx), received);
}

// The call a frame of the transmitter belongs to, or null.
oxp_processor* CallOf(const oxp_transmitter* tx, const oxp_frame* f) {
  // The range check must precede the narrowing cast: a larger number cut to 16 bits could name a
  // different call.
  if (tx->engine == nullptr || f->callno >= OXP_CALL_SLOTS) return nullptr;
  return oxp_processor_by_callno(tx->engine, static_cast<uint16_t>(f->callno));
}

void ReleaseAll(oxp_frame_list* list, int tag) {
  while (oxp_frame* f = oxp_frame_list_take(list, 0)) destroy_oxp_frame(f, tag);
}

// The caller supplies the buffer, which needs room for at least the terminator, because a failed
// conversion yields an empty string.
const char* Dotted(const sockaddr_in& addr, char* out, size_t size) {
  if (inet_ntop(AF_INET, &addr.sin_addr, out, static_cast<socklen_t>(size)) == nullptr) out[0] = '\0';
  return out;
}

// A frame whose source call number in the header disagrees with its copy
// would be dropped by the peer as a bad frame.
void CheckSourceCopy(const oxp_frame* f, const char* text) {
  // Bytes 0-1 and 4-5 must hold the same value in an unencrypted frame. A mismatch is only logged;
  // the caller sends the frame regardless.
  const uint8_t* b = f->buffer;
  if (!f->encrypted && (b[0] != b[4] || b[1] != b[5])) {
    FC_TRACE(FC_TRACE_ERROR, kRxTxCategory, text << oxp_get16(b) << " " << oxp_get16(b + 4));
  }
}

void QueueMedia(oxp_receiver* rx, oxp_frame* f) {
  // Appending before trimming makes the oldest frame the one to go: with 100 queued, the new one
  // becomes the 101st and the head is released.
  oxp_frame_list_append(&rx->media_queue, f);
  while (rx->media_queue.count > OXP_RX_MEDIA_QUEUE_LIMIT) {
    // One line per 100 dropped frames: a flood must not flood the log too.
    if (rx->overflow_log_counter < 1) {
      // The counter goes from 100 to 99 on the logged drop itself and reaches 0 after the 100th,
      // so drops 1, 101 and 201 write a line.
      FC_TRACE(FC_TRACE_VERBOSE, kRxTxCategory, "Rx Audio overflow, dropping packet locally");
      rx->overflow_log_counter = 100;
    }
    --rx->overflow_log_counter;
    destroy_oxp_frame(oxp_frame_list_take(&rx->media_queue, 0), kTagOverflow);
  }
}

}  // namespace

oxp_receiver* oxp_receiver_create(oxp_engine* engine, int socket) {
  // The frame manager is set up here, ahead of the first new_oxp_frame call in a receiver run.
  oxp_frame_manager_create();
  auto* rx = new oxp_receiver();
  rx->socket = socket;
  oxp_frame_list_init(&rx->media_queue);
  rx->overflow_log_counter = 0;
  rx->engine = engine;
  return rx;
}

void oxp_receiver_destroy(oxp_receiver* rx) {
  if (rx == nullptr) return;
  FC_TRACE(FC_TRACE_LIFE, kRxTxCategory, "oxp_receiver_destroy()");
  // Only the frames and the record are released; the socket stays open and remains its owner's to
  // close.
  ReleaseAll(&rx->media_queue, kTagTeardown);
  delete rx;
}

bool oxp_receiver_set_socket(oxp_receiver* rx, int socket) {
  rx->socket = socket;
  return true;
}

bool oxp_receiver_read_socket(oxp_receiver* rx) {
  // This also skips the delivery loop below, so media already queued stays queued while the socket
  // or the engine is missing.
  if (rx->socket < 0 || rx->engine == nullptr) return true;
  for (int i = 0; i < OXP_RX_MAX_READS; ++i) {
    oxp_frame* f = new_oxp_frame(kTagRead);
    if (f == nullptr) {
      FC_TRACE(FC_TRACE_ERROR, kRxTxCategory, "oxp_receiver_read_socket() Could not get frame");
      break;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    // MSG_TRUNC reports the datagram's real size, so a datagram larger than
    // the frame is seen and dropped rather than handed on cut short.
    const ssize_t n = recvfrom(rx->socket, f->buffer + OXP_MINI_OFFSET, OXP_RX_MAX_DATAGRAM, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 4) {
      // -1 is the normal end: nothing more waits on the non-blocking socket.
      if (n != -1) {
        FC_TRACE(FC_TRACE_ERROR, kRxTxCategory,
                 "oxp_receiver_read_socket() - received less than 4 bytes, nBytes=" << n);
      }
      destroy_oxp_frame(f, kTagShort);
      break;
    }
    if (n > OXP_RX_MAX_DATAGRAM) {
      FC_TRACE(FC_TRACE_ERROR, kRxTxCategory,
               "oxp_receiver_read_socket() datagram of " << n << " bytes does not fit a frame, dropped");
      destroy_oxp_frame(f, kTagShort);
      continue;
    }
    const uint8_t* d = f->buffer + OXP_MINI_OFFSET;
    // The top bit tells full frames from mini frames and is not part of the call number: bytes 80
    // 05 are a full frame of call 5, bytes 00 05 a mini frame of call 5.
    const uint16_t callno = oxp_get16(d) & 0x7FFF;
    if (callno == 0) {
      destroy_oxp_frame(f, kTagShort);
      continue;
    }
    const uint64_t peerKey = oxp_peer_key(from, callno);
    if ((d[0] & 0x80) != 0) {
      if (n < OXP_FULL_HEADER_SIZE) {
        destroy_oxp_frame(f, kTagShort);
        continue;
      }
      // Every datagram is read at offset 3, where a mini frame belongs, but a full frame starts at
      // offset 0. For 100 bytes, positions 3 to 102 move to 0 to 99; the ranges overlap, hence
      // memmove and not memcpy.
      std::memmove(f->buffer, d, static_cast<size_t>(n));
      f->length = static_cast<uint32_t>(n);
      f->data_start = OXP_FULL_HEADER_SIZE;
      // The frame is the engine's from here on. The address is a local of this pass, so the
      // pointer is valid only during the call.
      oxp_processor_process_protocolframe(rx->engine, peerKey, f, &from);
      continue;
    }
    if (n < OXP_MINI_DATA_START) {
      destroy_oxp_frame(f, kTagShort);
      continue;
    }
    // The length counts from the start of the buffer, including the 3 unused bytes: a 100-byte
    // mini datagram gives 103. Sending from offset 3 subtracts them again.
    f->length = static_cast<uint32_t>(n) + OXP_MINI_OFFSET;
    f->data_start = OXP_MINI_DATA_START;
    f->peer_key_hi = static_cast<uint32_t>(peerKey >> 32);
    f->peer_key_lo = static_cast<uint32_t>(peerKey);
    QueueMedia(rx, f);
  }
  // Fewer frames are delivered than can be read, which spreads a burst over several runs: of 30
  // mini frames read into an empty queue, 10 go out now and 20 wait.
  for (int i = 0; i < OXP_RX_MAX_DELIVERIES; ++i) {
    oxp_frame* f = oxp_frame_list_take(&rx->media_queue, 0);
    if (f == nullptr) break;
    // Rejoins the key that was split into two 32-bit halves when the frame was queued. The high
    // half must be widened before the shift, or its bits would be lost.
    oxp_processor_deliver_media_frame(rx->engine, (uint64_t{f->peer_key_hi} << 32) | f->peer_key_lo, f);
  }
  return true;
}

oxp_transmitter* oxp_transmitter_create(oxp_engine* engine, int socket) {
  auto* tx = new oxp_transmitter();
  tx->socket = socket;
  oxp_frame_list_init(&tx->send_queue);
  oxp_frame_list_init(&tx->sent);
  tx->transmit_error.store(0);
  tx->unretained = 0;
  tx->engine = engine;
  if (engine != nullptr) {
    // Registration comes after the lists are initialised, because from then on the engine's calls
    // can queue frames here.
    oxp_transmitter_ops ops{&CarrierQueue, &CarrierSendNow, &CarrierDeleteAcked, tx};
    oxp_processor_set_transmitter(engine, &ops);
  }
  return tx;
}

void oxp_transmitter_destroy(oxp_transmitter* tx) {
  if (tx == nullptr) return;
  // The engine must let go of the carrier before anything is released; a call that sent afterwards
  // would use a deleted transmitter.
  if (tx->engine != nullptr) oxp_processor_set_transmitter(tx->engine, nullptr);
  {
    std::lock_guard<std::mutex> lock(tx->queue_mutex);
    ReleaseAll(&tx->send_queue, kTagTeardown);
  }
  ReleaseAll(&tx->sent, kTagTeardown);
  delete tx;
}

bool oxp_transmitter_set_socket(oxp_transmitter* tx, int socket) {
  tx->socket = socket;
  return true;
}

bool oxp_transmitter_queue_frame(oxp_transmitter* tx, oxp_frame* frame) {
  // True means queued, not sent: a transmission error shows up only in a later transmitter run.
  std::lock_guard<std::mutex> lock(tx->queue_mutex);
  oxp_frame_list_append(&tx->send_queue, frame);
  return true;
}

bool oxp_transmitter_send_frame_now(oxp_transmitter* tx, oxp_frame* frame) {
  // The frame is destroyed even when sending fails, so a mini frame is never retried and the
  // caller must not touch it afterwards.
  const bool sent = oxp_transmitter_send_frame(tx, frame, OXP_MINI_OFFSET);
  destroy_oxp_frame(frame, kTagSent);
  return sent;
}

// Leaves ownership with the caller, whatever the result. The call is looked up for its peer
// address, so a frame whose call is gone cannot be sent.
bool oxp_transmitter_send_frame(oxp_transmitter* tx, oxp_frame* frame, uint32_t start) {
  oxp_processor* call = CallOf(tx, frame);
  if (call == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kRxTxCategory, "Transmit Failed, proc = NULL, frame->callno = " << frame->callno);
    return false;
  }
  // Guards the unsigned subtraction: length 103 from offset 3 gives 100 bytes, while a length
  // below the offset gives 0 instead of wrapping to a huge size.
  const size_t size = frame->length > start ? frame->length - start : 0;
  if (size > OXP_TX_FRAGMENT_WARNING_BYTES) {
    FC_TRACE(FC_TRACE_BANNER, kRxTxCategory,
             "WARNING: Sending frames larger than " << OXP_TX_FRAGMENT_WARNING_BYTES
                                                    << " bytes is likely to cause IP fragmentation.");
  }
  ssize_t res;
  // Only an interrupted send is repeated. A missing socket sets EBADF and yields -1, so it takes
  // the same failure path as a real error.
  do {
    res = tx->socket >= 0 ? sendto(tx->socket, frame->buffer + start, size, 0,
                                   reinterpret_cast<const sockaddr*>(&call->peer_addr), sizeof(call->peer_addr))
                          : (errno = EBADF, -1);
  } while (res < 0 && errno == EINTR);
  // Saved at once, since the address conversion and tracing below may overwrite errno.
  const int err = errno;
  char dotted[INET_ADDRSTRLEN];
  if (res >= 0) {
    if (tx->transmit_error.exchange(0) != 0) {
      FC_TRACE(FC_TRACE_DETAIL, kRxTxCategory,
               "Transmit recovered, socket=" << tx->socket << " res=" << res << " errno=" << err
                                             << " remote_address=" << Dotted(call->peer_addr, dotted, sizeof(dotted))
                                             << " data_length=" << size);
    }
    return true;
  }
  tx->transmit_error.store(1);
  FC_TRACE(FC_TRACE_ERROR, kRxTxCategory,
           "Transmit Failed, socket=" << tx->socket << " res=" << res << " errno=" << err << " remote_address="
                                      << Dotted(call->peer_addr, dotted, sizeof(dotted)) << " data_length=" << size);
  return false;
}

bool oxp_transmitter_send_packets(oxp_transmitter* tx) {
  const uint32_t now = static_cast<uint32_t>(FCGetMonotonicTimeMs());
  // The walk's position is kept in the list, as next receives only the list. That lets the current
  // frame be unlinked inside the loop, but a nested walk of the same list would share the
  // position.
  for (oxp_frame* f = oxp_frame_list_first(&tx->sent); f != nullptr; f = oxp_frame_list_next(&tx->sent)) {
    oxp_processor* call = CallOf(tx, f);
    // Once one frame has run out and marked its call dead, the call's remaining frames are
    // released here when the walk meets them, without further timeout reports.
    if (call == nullptr || call->dead) {
      oxp_frame_list_unlink(&tx->sent, f);
      destroy_oxp_frame(f, kTagNoCall);
      continue;
    }
    // The signed difference survives the wrap of the 32-bit clock: now 5 and due 0xFFFFFFFB give
    // 10, so the frame is due; now 1000 and due 1500 give -500, so it waits.
    if (static_cast<int32_t>(now - f->retransmit_due_ms) < 0) continue;
    FC_TRACE(FC_TRACE_PROTOCOL, kRxTxCategory,
             "oxp_transmitter_send_packets retry_due_timestamp: " << f->retransmissions_left << " callNo:" << f->callno
                                                                  << " peer:" << call->remote_callno);
    // Tested before the decrement, so a frame with 3 left is resent three times and gives up when
    // the wait after the third has passed.
    if (f->retransmissions_left == 0) {
      FC_TRACE(
          FC_TRACE_PROTOCOL, kRxTxCategory,
          "oxp_transmitter_send_packets Error Set Exhausted callNo:" << f->callno << " peer:" << call->remote_callno);
      call->dead = 1;
      oxp_frame_list_unlink(&tx->sent, f);
      // The frame is already off the list but must stay alive until this callback returns, because
      // it is handed over as the one that failed.
      oxp_processor_on_retransmit_timeout(call, f);
      destroy_oxp_frame(f, kTagExhausted);
      continue;
    }
    --f->retransmissions_left;
    // With an interval of 100 the first wait is 200 ms, set at the first send; the following ones
    // are 400, 1600 and then 2000, the cap.
    f->retransmit_interval_ms = std::min<uint32_t>(f->retransmit_interval_ms * 4, OXP_RETRANSMIT_CAP_MS);
    f->retransmit_due_ms = now + f->retransmit_interval_ms;
    f->buffer[2] |= 0x80;
    CheckSourceCopy(f, "OXP Transmitter resending protocol frame with mismatching src call no: ");
    // A failed resend has still used up one retransmission. The frame is not unlinked here and
    // comes up again at its next due time.
    if (!oxp_transmitter_send_frame(tx, f, 0)) oxp_processor_on_transmit_failure(call, f);
  }
  oxp_frame_list queued;
  {
    std::lock_guard<std::mutex> lock(tx->queue_mutex);
    // Takes the whole queue by copying the list head, then resets the original so that the frames
    // belong to one list only. The sends run outside the lock, so threads that queue frames do not
    // wait for the socket.
    queued = tx->send_queue;
    oxp_frame_list_init(&tx->send_queue);
  }
  while (oxp_frame* f = oxp_frame_list_take(&queued, 0)) {
    oxp_processor* call = CallOf(tx, f);
    if (call == nullptr) {
      destroy_oxp_frame(f, kTagNoCall);
      continue;
    }
    FC_TRACE(
        FC_TRACE_PROTOCOL, kRxTxCategory,
        "oxp_transmitter_send_packets:" << queued.count << " callNo:" << f->callno << " peer:" << call->remote_callno);
    CheckSourceCopy(f, "OXP Transmitter sending protocol frame with mismatching src call no: ");
    // The send comes first in the condition, so a frame without retransmissions still goes out
    // once before it is released.
    if (!oxp_transmitter_send_frame(tx, f, 0) || f->retransmissions_left < 1) {
      destroy_oxp_frame(f, kTagSent);
      continue;
    }
    if (tx->sent.count >= OXP_TX_SENT_LIMIT) {
      // A peer's stream of requests must not pile up answers here.
      if (tx->unretained++ % 1000 == 0) {
        FC_TRACE(FC_TRACE_LIFE, kRxTxCategory,
                 "oxp_transmitter_send_packets: sent list full, frame sent once callNo:" << f->callno);
      }
      destroy_oxp_frame(f, kTagSent);
      continue;
    }
    // Doubles only the wait and leaves the stored interval alone; the first resend therefore
    // multiplies the original value.
    f->retransmit_due_ms = now + 2 * f->retransmit_interval_ms;
    oxp_frame_list_append(&tx->sent, f);
  }
  return true;
}

int oxp_transmitter_delete_acked_frames(oxp_transmitter* tx, const oxp_frame* received) {
  // Touches the sent list without a lock, so it must stay on the scheduler thread.
  return oxp_delete_acked_frames(&tx->sent, received);
}

bool oxp_transmitter_clear_transmit_error(oxp_transmitter* tx) {
  // Reading and clearing in one atomic step keeps a failure reported in between from being wiped
  // unseen.
  const bool was = tx->transmit_error.exchange(0) != 0;
  if (was) FC_TRACE(FC_TRACE_LIFE, kRxTxCategory, "Clear transmit in error flag for socket=" << tx->socket);
  return was;
}

OXPReceiverAction::OXPReceiverAction(OXPManager* manager, oxp_receiver* rx)
    : FCAction("OXPReceiver", kHighPriority, 5, true), m_manager(manager), m_rx(rx) {}

// The action owns its receiver record, so pointers obtained from GetRecord end with it; the
// manager is not released.
OXPReceiverAction::~OXPReceiverAction() { oxp_receiver_destroy(m_rx); }

bool OXPReceiverAction::Run() { return oxp_receiver_read_socket(m_rx); }

OXPTransmitterAction::OXPTransmitterAction(OXPManager* manager, oxp_transmitter* tx)
    : FCAction("OXPTransmitter", kHighPriority, 6, true), m_manager(manager), m_tx(tx) {}

// Deleting the action also detaches the engine's carrier, so the engine must still exist then, or
// the record's engine pointer must have been set to null.
OXPTransmitterAction::~OXPTransmitterAction() { oxp_transmitter_destroy(m_tx); }

bool OXPTransmitterAction::Run() { return oxp_transmitter_send_packets(m_tx); }
