/*
 * Carries each call from its NEW to its end and keeps what the calls of one engine share. A
 * received frame enters at oxp_processor_process_protocolframe, which finds or opens its call and
 * appends the frame to the call's incoming list. oxp_processor_run later takes one frame per run,
 * checks the key while the call is unauthenticated, lets the transmitter release acknowledged
 * frames, and has Dispatch change the state, queue replies and raise callbacks. Frames built for
 * the peer leave through the engine's transmitter operations, so these and the new-call handler
 * must be set before calls can be served. Peer map, half-open counts and call fields have no lock
 * and belong to the thread that runs the calls.
 */
#include "oxp/oxp_processor.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <boost/assert.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "twfc/fctimer.h"
#include "twfc/fctrace.h"

// State of one endpoint, shared by its calls. The call table owns the calls; the peer map only
// points at them. The counters must follow each list and flag they describe, since new frames and
// calls are refused by comparing them with the limits.
struct oxp_engine {
  std::mutex tableMutex;  // guards calls and next
  // Indexed by call number, with null for a free slot. Slot 0 stays empty because number 0 stands
  // for no call.
  oxp_processor** calls = nullptr;
  // Where the next search for a free number begins; 0 records that the last search found no
  // further free number.
  uint16_t next = 0;
  uint16_t lastHandedOut = 0;
  std::map<uint64_t, oxp_processor*> peers;
  // Indexed by the event number itself, unlike a call's own callbacks, which are shifted by
  // OXP_EV_CONNECTED.
  oxp_callback global[10] = {};
  oxp_new_call_fn newCall = nullptr;
  void* newCallContext = nullptr;
  oxp_processor_settings settings;
  oxp_transmitter_ops tx{};
  std::atomic<uint64_t> foreignFrames{0};
  std::atomic<uint32_t> callCount{0};
  // The bounds of what received frames may hold (scheduler thread; atomic
  // so that a look from elsewhere is defined).
  std::atomic<uint64_t> strayFrames{0};
  std::atomic<uint64_t> queueDrops{0};
  std::atomic<uint64_t> parkedDrops{0};
  std::atomic<uint64_t> halfOpenDrops{0};
  std::atomic<uint32_t> queued{0};  // frames in all calls' incoming and parked lists
  // Calls opened by a received NEW that have not connected yet. The per-source map splits the same
  // count by address, so the two are raised and lowered together.
  uint32_t halfOpen = 0;
  std::map<uint32_t, uint32_t> halfOpenBySource;  // IPv4 address (network order) -> calls
};

namespace {

constexpr const char* kCategory = "Collections";

// Frame tags of this module's release points, for diagnosis.
enum { kTagBuild = 10, kTagRefused, kTagProcessed, kTagParkDrop, kTagValidation, kTagBadFrame, kTagDestroy, kTagMedia };

uint64_t NowMs() { return static_cast<uint64_t>(FCGetMonotonicTimeMs()); }

// Takes null as empty text and cuts longer text to OXP_TEXT_SIZE - 1 characters. strncpy writes no
// terminator when the source fills the space, hence the explicit one.
void CopyText(char* dest, const char* src) {
  if (src == nullptr) src = "";
  std::strncpy(dest, src, OXP_TEXT_SIZE - 1);
  dest[OXP_TEXT_SIZE - 1] = '\0';
}

// Counts a dropped frame; a flood logs its first drop and every 1000th.
void CountDrop(std::atomic<uint64_t>& counter, const char* what) {
  // fetch_add returns the old value, so n includes this drop: the 1st, 1001st and 2001st are
  // logged. Relaxed order is enough because the counter publishes no other data.
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n % 1000 == 1) FC_TRACE(FC_TRACE_LIFE, kCategory, "oxp_processor: " << what << ", dropped so far: " << n);
}

// Runs both when a call connects and when it is destroyed; the flag makes the second run do
// nothing, so a call is counted down once.
void ClearHalfOpen(oxp_processor* call) {
  if (!call->half_open) return;
  call->half_open = 0;
  oxp_engine* e = call->engine;
  --e->halfOpen;
  // The call was counted under its sender's address, which peer_addr holds too, so that address
  // must not change while half_open is set. Erasing an entry at zero keeps the map from growing
  // with every source ever seen.
  auto it = e->halfOpenBySource.find(call->peer_addr.sin_addr.s_addr);
  if (it != e->halfOpenBySource.end() && --it->second == 0) e->halfOpenBySource.erase(it);
}

// Requires the engine's table mutex. Hands out the first free number from the
// next-number on, and moves next-number on to the following free one. When
// every number was taken last time, the search starts again behind the last
// number handed out, so numbers freed since are found again.
uint16_t AllocateLocked(oxp_engine* e) {
  if (e->calls == nullptr) return 0;
  // The modulo step wraps past the highest number to 1 and never gives 0: after 5 comes 6, after
  // OXP_MAX_CALLNO comes 1.
  uint16_t start = e->next != 0 ? e->next : static_cast<uint16_t>(e->lastHandedOut % OXP_MAX_CALLNO + 1);
  uint16_t n = 0;
  for (uint16_t cand = start, i = 0; i < OXP_MAX_CALLNO; ++i, cand = static_cast<uint16_t>(cand % OXP_MAX_CALLNO + 1)) {
    if (e->calls[cand] == nullptr) {
      n = cand;
      break;
    }
  }
  if (n == 0) {
    e->next = 0;
    return 0;
  }
  e->lastHandedOut = n;
  e->next = 0;
  // Looks at one number fewer than there are, leaving out n itself: the caller has not filled that
  // slot yet, so it would still look free and be offered twice.
  for (uint16_t cand = static_cast<uint16_t>(n % OXP_MAX_CALLNO + 1), i = 0; i < OXP_MAX_CALLNO - 1;
       ++i, cand = static_cast<uint16_t>(cand % OXP_MAX_CALLNO + 1)) {
    if (e->calls[cand] == nullptr) {
      e->next = cand;
      break;
    }
  }
  return n;
}

// The callback array begins at OXP_EV_CONNECTED, so event must lie in the per-call range. A
// missing callback gives -1, which a callback could return as well; use HasCallback where the
// difference matters.
int Raise(oxp_processor* call, int event, intptr_t value = 0, intptr_t extra = 0) {
  const oxp_callback& cb = call->callbacks[event - OXP_EV_CONNECTED];
  if (cb.fn == nullptr) return -1;
  return cb.fn(call, cb.context, value, extra);
}

bool HasCallback(const oxp_processor* call, int event) {
  return call->callbacks[event - OXP_EV_CONNECTED].fn != nullptr;
}

void Wake(oxp_processor* call) {
  if (call->action != nullptr) call->action->Wake();
}

// Each frame the call builds carries a later stamp than the one before, even
// within one millisecond, so an ACK always names exactly one frame.
uint32_t NextTimestamp(oxp_processor* call) {
  uint32_t ts = static_cast<uint32_t>(NowMs());
  // The signed difference keeps the order right when the 32-bit stamp wraps: after 0xFFFFFFFF a
  // clock value of 5 differs by 6 and is kept. With a last stamp of 1000 and a clock still at
  // 1000, the frame gets 1001.
  if (static_cast<int32_t>(ts - call->last_timestamp) <= 0) ts = call->last_timestamp + 1;
  call->last_timestamp = ts;
  return ts;
}

// Each built frame uses up an outbound sequence number and a time stamp, so frames should be
// queued in the order they are built. Returns null when no frame can be had, which Queue accepts.
oxp_frame* BuildFrame(oxp_processor* call, uint8_t type, uint8_t subclass) {
  oxp_frame* f = new_oxp_frame(kTagBuild);
  if (f == nullptr) return nullptr;
  oxp_write_full_header(f, call->callno, call->remote_callno, NextTimestamp(call), call->oseqno, call->iseqno, type,
                        subclass);
  // The sequence number is one byte and wraps from 255 to 0.
  call->oseqno = static_cast<uint8_t>(call->oseqno + 1);
  f->retransmissions_left = OXP_RETRANSMISSIONS;
  f->retransmit_interval_ms = OXP_RETRANSMIT_INTERVAL_MS;
  return f;
}

// A reply echoes the received frame's time stamp and inbound sequence.
oxp_frame* BuildReply(oxp_processor* call, uint8_t type, uint8_t subclass, const oxp_frame* received,
                      uint32_t retransmissions) {
  oxp_frame* f = new_oxp_frame(kTagBuild);
  if (f == nullptr) return nullptr;
  // The sequence number comes from the received frame, so a reply leaves the call's own oseqno and
  // last_timestamp untouched. The destination is the number the peer used as its source, not the
  // stored remote_callno.
  oxp_write_full_header(f, call->callno, oxp_src_callno(received), oxp_timestamp(received), oxp_iseqno(received),
                        call->iseqno, type, subclass);
  f->retransmissions_left = retransmissions;
  f->retransmit_interval_ms = OXP_RETRANSMIT_INTERVAL_MS;
  return f;
}

// Takes the frame over: the transmitter has it once it accepts it, otherwise it is destroyed at
// once. Callers must not touch the frame afterwards. Null is ignored so that the result of a
// failed build can be passed straight in.
void Queue(oxp_processor* call, oxp_frame* f) {
  if (f == nullptr) return;
  f->callno = call->callno;
  f->encrypted = 0;
  oxp_copy_header_fields(f);
  const oxp_transmitter_ops& tx = call->engine->tx;
  if (tx.queue_full_frame == nullptr || !tx.queue_full_frame(tx.context, f)) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "oxp_processor: no transmitter, frame dropped callno = " << call->callno);
    destroy_oxp_frame(f, kTagBuild);
  }
}

void Reply(oxp_processor* call, uint8_t subclass, const oxp_frame* received, uint32_t retransmissions) {
  Queue(call, BuildReply(call, OXP_TYPE_CONTROL, subclass, received, retransmissions));
}

// Only sends; the state, the reason and the event are left to the caller.
void QueueHangup(oxp_processor* call, const char* text, uint8_t causecode) {
  oxp_frame* f = BuildFrame(call, OXP_TYPE_CONTROL, OXP_HANGUP);
  if (f == nullptr) return;
  oxp_ie_append_text(f, IE_CAUSE, text);
  oxp_ie_append_byte(f, IE_CAUSECODE, causecode);
  Queue(call, f);
}

// Sends nothing to the peer, so a caller that wants it told queues a HANGUP first. State and
// reason are set before the event, so the owner's callback already sees an ended call, and the
// cleared deadline stops the no-answer check.
void Terminate(oxp_processor* call, int reason, const char* text) {
  call->state = OXP_STATE_TERMINATED;
  call->reason = reason;
  CopyText(call->reason_text, text);
  call->no_answer_deadline = 0;
  Raise(call, OXP_EV_TERMINATED);
}

void ReleaseParked(oxp_processor* call, int tag) {
  // The count has to be read before the loop empties the list.
  call->engine->queued -= call->parked.count;
  while (oxp_frame* f = oxp_frame_list_take(&call->parked, 0)) destroy_oxp_frame(f, tag);
}

// Raises a global event of the call's engine; -1 when it has no callback.
int RaiseGlobal(oxp_processor* call, int event, intptr_t value = 0) {
  const oxp_callback& cb = call->engine->global[event];
  if (cb.fn == nullptr) return -1;
  return cb.fn(call, cb.context, value, 0);
}

// The callback fills the list through the pointer passed as its value. The count is zeroed first,
// so a callback that adds nothing accepts no key. Without a callback, the key from the engine's
// settings is the only one.
void GetAcceptedKeys(oxp_processor* call, oxp_key_list* keys) {
  keys->count = 0;
  if (call->engine->global[OXP_EV_ACCEPTED_KEYS].fn != nullptr) {
    RaiseGlobal(call, OXP_EV_ACCEPTED_KEYS, reinterpret_cast<intptr_t>(keys));
    return;
  }
  keys->count = 1;
  CopyText(keys->keys[0], call->engine->settings.accepted_key.c_str());
}

// The key a NEW offers: IE 45 when present and not empty, else IE 44.
bool OfferedKey(const oxp_frame* f, char* key) {
  if (oxp_ie_get_text(f, IE_AUTH_KEY, key, OXP_TEXT_SIZE) && key[0] != '\0') {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "oxp_processor_preprocess_for_authentication() using IE_AUTH_KEY: " << key);
    return true;
  }
  return oxp_ie_get_text(f, IE_KEY_TOKEN, key, OXP_TEXT_SIZE);
}

bool KeyMatches(const char* offered, const oxp_key_list* keys) {
  // A callback may have filled the list, so its count is also held to the array size. The
  // comparison includes the terminator, so a key that is merely the beginning of another does not
  // match it.
  for (int i = 0; i < keys->count && i < OXP_MAX_KEYS; ++i) {
    if (std::strncmp(offered, keys->keys[i], OXP_TEXT_SIZE) == 0) return true;
  }
  return false;
}

// With kRefused the frame is still the caller's to destroy. With kProceed the caller looks at
// call->authenticated: if set, it handles the frame now; if not, the frame has gone to the parked
// list and must not be touched.
enum PreResult { kRefused, kProceed };

// Only a NEW with an accepted key authenticates an incoming call; a NEW with
// another key waits (parked) for the owner's validation for a limited time.
PreResult PreprocessForAuthentication(oxp_processor* call, oxp_frame* f) {
  if (oxp_frame_type(f) != OXP_TYPE_CONTROL || oxp_subclass(f) != OXP_NEW) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "oxp_processor_preprocess_for_authentication() no authentication possible, frame is NOT a NEW");
    return kRefused;
  }
  char offered[OXP_TEXT_SIZE];
  if (!OfferedKey(f, offered)) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "oxp_processor_preprocess_for_authentication() no authentication possible, frame does NOT contain key "
             "token element");
    return kRefused;
  }
  oxp_key_list keys;
  GetAcceptedKeys(call, &keys);
  if (KeyMatches(offered, &keys)) {
    RaiseGlobal(call, OXP_EV_KEY_ACCEPTED);
    call->park_deadline = 0;
    call->authenticated = 1;
    return kProceed;
  }
  // oxp_processor_park_frame_for_decryption_validation
  if (call->parked.count >= OXP_PARKED_LIMIT) {
    CountDrop(call->engine->parkedDrops, "no room to park another NEW");
    return kRefused;
  }
  oxp_frame_list_append(&call->parked, f);
  ++call->engine->queued;
  RaiseGlobal(call, OXP_EV_KEY_VALIDATION_NEEDED);
  // Only the first parked NEW starts the clock. One that arrives later leaves the deadline where
  // it is, so repeating a NEW does not prolong the wait.
  if (call->park_deadline == 0) call->park_deadline = NowMs() + OXP_PARK_MS;
  return kProceed;
}

// A NEW whose codec settings give no frame duration (no frames in a packet,
// or Opus frames of no time) offers no codec either: its media would divide
// by it.
bool UsableFraming(const oxp_processor* call) {
  if (call->frames_per_packet == 0) return false;
  // The low 16 bits of format are the codec family, the same part oxp_processor_codec_family
  // returns. Only Opus needs a frame time; other codecs pass with 0.
  return static_cast<uint16_t>(call->format) != OXP_CODEC_OPUS || call->frame_time != 0;
}

// Codec negotiation of an incoming NEW.
void ProcessNew(oxp_processor* call, oxp_frame* f) {
  oxp_ies ies;
  oxp_parse_ies(&ies, f);  // a failure leaves the fields parsed so far
  call->userid = ies.userid;
  CopyText(call->key_token, ies.key_token);
  CopyText(call->auth_key, ies.auth_key);
  CopyText(call->username, ies.username);
  CopyText(call->display_name, ies.display_name);
  CopyText(call->calling_name, ies.calling_name);
  call->protection_level = ies.protection_level;
  call->format = ies.format;
  call->sampling_rate = ies.sampling_rate;
  call->frame_size = ies.frame_size;
  call->frame_time = ies.frame_time;
  call->frames_per_packet = ies.frames_per_packet;

  // One shared bit is enough: format 2 with capability 6 gives 2 and goes on, format 1 with
  // capability 6 gives 0 and is refused. A NEW that names no format gives 0 as well.
  if ((call->format & call->capability) == 0 || !UsableFraming(call)) {
    QueueHangup(call, "No matching codec", OXP_CAUSE_NO_CODEC);
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "oxp_processor_process_new_cmd() NO matching codec !!");
    Terminate(call, OXP_REASON_NO_CODEC, "No matching codec");
    // Nobody owns this call: it waits for its HANGUP to be acknowledged (or
    // to run out of retransmissions) and then ends itself.
    if (!call->owned) call->state = OXP_STATE_HANGING_UP;
    return;
  }
  // ACCEPT must go before RINGING, because a calling side running this code moves to RINGING only
  // from ACCEPTED. A RINGING that came first would be acknowledged without changing its state.
  oxp_frame* accept = BuildFrame(call, OXP_TYPE_CONTROL, OXP_ACCEPT);
  if (accept != nullptr) {
    oxp_ie_append_u32(accept, IE_FORMAT, call->format);
    oxp_ie_append_samplingrate(accept, call->sampling_rate);
    oxp_ie_append_provisioning(accept, call->frame_size, call->frame_time, call->frames_per_packet);
    Queue(call, accept);
  }
  Queue(call, BuildFrame(call, OXP_TYPE_CALL_CONTROL, OXP_CALL_RINGING));
  call->state = OXP_STATE_INCOMING_ACCEPTED;
  // Without an endpoint to take the call nobody could answer it.
  int result = 1;
  if (call->engine->global[OXP_EV_INCOMING_CALL].fn != nullptr) {
    // Set before the callback and kept whatever it returns: from now on the owner ends the call,
    // and oxp_processor_run no longer sets destroy for it, even when the call is denied.
    call->owned = 1;
    result = RaiseGlobal(call, OXP_EV_INCOMING_CALL, reinterpret_cast<intptr_t>(call->action));
  }
  // 0 answers at once, and the call connects on a following ACK. 1 denies it. Any other result
  // leaves the call in INCOMING_ACCEPTED until its owner answers or hangs up.
  if (result == 0) {
    Queue(call, BuildFrame(call, OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER));
    call->state = OXP_STATE_ANSWERED;
  } else if (result == 1) {
    QueueHangup(call, "Call Denied", OXP_CAUSE_HANGUP);
    Terminate(call, OXP_REASON_DENIED, "Call Denied");
    if (!call->owned) call->state = OXP_STATE_HANGING_UP;
  }
}

// Applies one frame to the state machine. The frame stays the caller's. acked is what the
// transmitter reported as released by this frame, or -1 without a transmitter. Repeated frames get
// this far too, so each case must tolerate a second copy.
void Dispatch(oxp_processor* call, oxp_frame* f, int acked) {
  const uint8_t type = oxp_frame_type(f);
  const uint8_t sub = oxp_subclass(f);
  const bool ended = call->state == OXP_STATE_HANGING_UP || call->state == OXP_STATE_TERMINATED;
  if (type == OXP_TYPE_CONTROL) {
    switch (sub) {
      case OXP_NEW:
        // A repeated NEW finds the call past this state and is ignored, so the offer is negotiated
        // once. NEW_SENT is only a passing value on an incoming call; ProcessNew replaces it
        // before it returns.
        if (call->state == OXP_STATE_NEW) {
          call->state = OXP_STATE_NEW_SENT;
          ProcessNew(call, f);
        }
        return;
      case OXP_PING:
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Received OXP_PING");
        // A PONG is retransmitted until the peer acknowledges it, whereas the ACK sent for a PONG
        // has no retransmissions; otherwise acknowledgements would themselves call for more.
        Reply(call, OXP_PONG, f, OXP_RETRANSMISSIONS);
        return;
      case OXP_PONG:
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Received OXP_PONG");
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Received OXP_PONG or LAG_RP");
        Reply(call, OXP_ACK, f, 0);
        return;
      case OXP_LAG_RQ:
        FC_TRACE(FC_TRACE_LINK, kCategory, "Received OXP_LAG_RQ");
        Reply(call, OXP_LAG_RP, f, OXP_RETRANSMISSIONS);
        return;
      case OXP_LAG_RP:
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Received OXP_PONG or LAG_RP");
        Reply(call, OXP_ACK, f, 0);
        return;
      case OXP_ACK:
        FC_TRACE(FC_TRACE_LINK, kCategory, "Received OXP_ACK");
        // Only the ACK that released the HANGUP ends the call; one for an earlier frame leaves it
        // waiting. The two branches below do not look at acked: whichever frame the ACK was for,
        // it moves INCOMING_ACCEPTED to RINGING or ANSWERED to CONNECTED.
        if (call->state == OXP_STATE_HANGING_UP && acked == OXP_HANGUP) {
          call->state = OXP_STATE_TERMINATED;
          FC_TRACE(FC_TRACE_DETAIL, kCategory,
                   "oxp_processor_run() HANGING_UP Acked!! (TERMINATING) callno = " << call->callno);
        } else if (call->state == OXP_STATE_INCOMING_ACCEPTED) {
          call->state = OXP_STATE_RINGING;
        } else if (call->state == OXP_STATE_ANSWERED && HasCallback(call, OXP_EV_CONNECTED)) {
          call->state = OXP_STATE_CONNECTED;
          ClearHalfOpen(call);
          call->no_answer_deadline = 0;
          Raise(call, OXP_EV_CONNECTED);
        }
        return;
      case OXP_HANGUP:
      case OXP_REJECT: {
        if (sub == OXP_HANGUP) FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Received OXP_HANGUP");
        // Acknowledged even when the call has ended, because the peer repeats its HANGUP until it
        // gets an ACK. When both sides hang up at once, this also takes the call from HANGING_UP
        // to TERMINATED.
        Reply(call, OXP_ACK, f, 0);
        if (ended) {
          // A call that has already ended keeps its reason and tells its
          // owner only once.
          call->state = OXP_STATE_TERMINATED;
          return;
        }
        oxp_ies ies;
        oxp_parse_ies(&ies, f);
        const int reason = ies.causecode == OXP_CAUSE_DENIED_RECEIVED ? OXP_REASON_DENIED
                           : ies.causecode == OXP_CAUSE_NO_CODEC      ? OXP_REASON_NO_CODEC
                                                                      : OXP_REASON_REMOTE_HANGUP;
        Terminate(call, reason, ies.cause);
        return;
      }
      case OXP_ACCEPT:
        Reply(call, OXP_ACK, f, 0);
        // Only a call still waiting for the ACCEPT moves on; a repeated one is acknowledged but
        // cannot set a later state back.
        if (call->state == OXP_STATE_NEW_SENT) call->state = OXP_STATE_ACCEPTED;
        return;
      default:
        return;
    }
  }
  if (type == OXP_TYPE_CALL_CONTROL) {
    if (sub == OXP_CALL_RINGING) {
      Reply(call, OXP_ACK, f, 0);
      if (call->state == OXP_STATE_ACCEPTED) call->state = OXP_STATE_RINGING;
    } else if (sub == OXP_CALL_ANSWER) {
      Reply(call, OXP_ACK, f, 0);
      // A late ANSWER does not bring an ended call back.
      if (call->state != OXP_STATE_CONNECTED && !ended) {
        call->no_answer_deadline = 0;
        if (HasCallback(call, OXP_EV_CONNECTED)) {
          call->state = OXP_STATE_CONNECTED;
          ClearHalfOpen(call);
          Raise(call, OXP_EV_CONNECTED);
        }
      }
    }
    return;
  }
  if (type == OXP_TYPE_DATA && sub == OXP_DATA_TYPE) {
    FC_TRACE(FC_TRACE_LINK, kCategory, "Received OXP_DATA_TYPE");
    // The frame is lent for the duration of the callback only: oxp_processor_run destroys it
    // afterwards, so a receiver that needs the data later must copy it.
    Raise(call, OXP_EV_DATA_RECEIVED, reinterpret_cast<intptr_t>(f));
  }
}

// A later call with the same key replaces the earlier entry, which is why destroy_oxp_processor
// checks whose entry it is before erasing. A peer_key of 0 means the call is not in the map.
void EnterPeerMap(oxp_processor* call, uint64_t key) {
  call->peer_key = key;
  call->engine->peers[key] = call;
}

bool SameSender(const oxp_processor* call, const sockaddr_in* sender) {
  return sender != nullptr && call->peer_addr.sin_addr.s_addr == sender->sin_addr.s_addr &&
         call->peer_addr.sin_port == sender->sin_port;
}

}  // namespace

// The address fills the upper 32 bits in network order, then come the port in host order and the
// call number. Port 6001 (0x1771) with call 5 gives the lower half 0x17710005, so two calls from
// one port have different keys.
uint64_t oxp_peer_key(const sockaddr_in& sender, uint16_t callno) {
  return (uint64_t{sender.sin_addr.s_addr} << 32) | (uint64_t{ntohs(sender.sin_port)} << 16) | callno;
}

oxp_engine* oxp_engine_create(const oxp_processor_settings* settings) {
  oxp_frame_manager_create();
  auto* e = new oxp_engine();
  if (settings != nullptr) e->settings = *settings;
  // The empty parentheses set every slot to null, which is what marks a number as free.
  e->calls = new oxp_processor*[OXP_CALL_SLOTS]();
  // Numbers do not start at the same value after every restart.
  e->next = static_cast<uint16_t>(NowMs() % OXP_CALL_SLOTS);
  if (e->next == 0) e->next = 1;
  return e;
}

// Destroys the remaining calls itself, from the highest number down, and frees the table last
// because destroy_oxp_processor still uses it. Nothing else may be using the engine by then.
void oxp_engine_destroy(oxp_engine* e) {
  if (e == nullptr) return;
  e->peers.clear();
  for (int n = OXP_MAX_CALLNO; n >= 1; --n) {
    oxp_processor* call = e->calls[n];
    if (call == nullptr) continue;
    if (IOXPCallDriver* action = call->action) {
      // The link is cut before the action is told, so nothing that happens inside AbandonCall can
      // wake that action through the call.
      call->action = nullptr;
      action->AbandonCall();
    }
    destroy_oxp_processor(call);
  }
  {
    std::lock_guard<std::mutex> lock(e->tableMutex);
    delete[] e->calls;
    e->calls = nullptr;
  }
  delete e;
}

// Accepts only the four events that concern the engine as a whole and returns false for the rest,
// which are set per call. The list of cases is also what keeps event a valid index.
bool oxp_engine_set_callback(oxp_engine* e, int event, oxp_callback_fn fn, void* context) {
  switch (event) {
    case OXP_EV_INCOMING_CALL:
    case OXP_EV_ACCEPTED_KEYS:
    case OXP_EV_KEY_VALIDATION_NEEDED:
    case OXP_EV_KEY_ACCEPTED:
      e->global[event] = {fn, context};
      return true;
    default:
      return false;
  }
}

void oxp_engine_set_new_call_handler(oxp_engine* e, oxp_new_call_fn fn, void* context) {
  e->newCall = fn;
  e->newCallContext = context;
}

// Each call copies the value when it is created, so calls that already exist keep theirs.
void oxp_processor_set_default_capability(oxp_engine* e, uint32_t capability) { e->settings.capability = capability; }

void oxp_processor_set_encryption(oxp_processor* call, bool on) {
  // Asking for encryption fails the assertion; where assertions are compiled out the request has
  // no effect and the call stays unencrypted.
  BOOST_ASSERT_MSG(!on, "OXP encryption requested, but the system has no cipher");
  call->encryption_on = 0;
}

bool oxp_processor_raise_event(oxp_processor* call, int event, intptr_t value, intptr_t extra) {
  // The range is tested first because HasCallback uses event as an index. The result tells whether
  // a callback ran, not what it returned.
  if (event < OXP_EV_CONNECTED || event > OXP_EV_SILENCE_STATE || !HasCallback(call, event)) return false;
  Raise(call, event, value, extra);
  return true;
}

void oxp_processor_set_transmitter(oxp_engine* e, const oxp_transmitter_ops* ops) {
  // The operations are copied, so the caller's struct may go, but its context must stay valid
  // until it is replaced. Null removes the transmitter, and frames queued after that are
  // destroyed.
  e->tx = ops != nullptr ? *ops : oxp_transmitter_ops{};
}

// Call number 0 means the next free one; any other must be free, or the result is null. Finding
// the number and filling its slot happen under one lock, so two threads cannot get the same one.
oxp_processor* new_oxp_processor(oxp_engine* e, uint16_t callno) {
  std::unique_lock<std::mutex> lock(e->tableMutex);
  if (e->calls == nullptr || callno > OXP_MAX_CALLNO) return nullptr;
  if (callno != 0) {
    if (e->calls[callno] != nullptr) {
      lock.unlock();
      FC_TRACE(FC_TRACE_LIFE, kCategory, "destroy_oxp_processor: ext callno = " << callno);
      return nullptr;
    }
  } else {
    callno = AllocateLocked(e);
    if (callno == 0) {
      lock.unlock();
      FC_TRACE(FC_TRACE_LIFE, kCategory, "destroy_oxp_processor: next callno = " << e->next);
      return nullptr;
    }
  }
  auto* call = new oxp_processor();
  call->engine = e;
  call->state = OXP_STATE_NEW;
  oxp_frame_list_init(&call->incoming);
  oxp_frame_list_init(&call->parked);
  call->callno = callno;
  call->peer_addr.sin_family = AF_INET;
  // Both sides start at 1, so the first frame a call builds carries the number its peer expects.
  call->oseqno = 1;
  call->iseqno = 1;
  call->capability = e->settings.capability;
  call->reason = OXP_REASON_NOT_TERMINATED;
  e->calls[callno] = call;
  e->callCount.fetch_add(1);
  lock.unlock();
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "new_oxp_processor: callno = " << callno);
  return call;
}

// Takes the call out of the peer map, the half-open counts, the queued total and the table before
// freeing it. It tells neither the owner nor the action, so their pointers must be dropped
// separately.
void destroy_oxp_processor(oxp_processor* call) {
  if (call == nullptr) return;
  FC_TRACE(FC_TRACE_LINK, kCategory, "destroy_oxp_processor: callno = " << call->callno);
  oxp_engine* e = call->engine;
  if (call->peer_key != 0) {
    auto it = e->peers.find(call->peer_key);
    if (it != e->peers.end() && it->second == call) e->peers.erase(it);
  }
  ClearHalfOpen(call);
  // Subtracted while the count still stands; the loop further down empties the list.
  e->queued -= call->incoming.count;
  {
    std::lock_guard<std::mutex> lock(e->tableMutex);
    if (e->calls != nullptr && e->calls[call->callno] == call) e->calls[call->callno] = nullptr;
  }
  while (oxp_frame* f = oxp_frame_list_take(&call->incoming, 0)) destroy_oxp_frame(f, kTagDestroy);
  ReleaseParked(call, kTagDestroy);
  delete[] call->media_description;
  e->callCount.fetch_sub(1);
  delete call;
}

// The slot is not reserved: it stays empty until new_oxp_processor is given the number. If the
// search comes round to it before then, the number can be handed out again, and the second taker
// gets null.
uint16_t oxp_processor_allocate_callno(oxp_engine* e) {
  std::lock_guard<std::mutex> lock(e->tableMutex);
  return AllocateLocked(e);
}

bool oxp_processor_set_callback(oxp_processor* call, int event, oxp_callback_fn fn, void* context) {
  if (event < OXP_EV_CONNECTED || event > OXP_EV_SILENCE_STATE || call == nullptr) return false;
  call->callbacks[event - OXP_EV_CONNECTED] = {fn, context};
  return true;
}

void oxp_processor_clear_callbacks(oxp_processor* call) {
  for (auto& cb : call->callbacks) cb = {nullptr, nullptr};
}

void oxp_processor_set_connection_kind(oxp_processor* call, uint32_t kind) { call->connection_kind = kind; }
void oxp_processor_set_nq(oxp_processor* call, uint32_t nq) { call->nq = nq; }
void oxp_processor_set_action(oxp_processor* call, IOXPCallDriver* action) { call->action = action; }
// Frees nothing; it only sets the flag and wakes the action so that it can look at it.
void oxp_processor_set_destroy(oxp_processor* call, bool destroy) {
  call->destroy = destroy ? 1 : 0;
  if (destroy) Wake(call);
}
bool oxp_processor_get_destroy(const oxp_processor* call) { return call->destroy != 0; }

// Does no range check, so the caller must keep callno below OXP_CALL_SLOTS.
oxp_processor* oxp_processor_by_callno(const oxp_engine* e, uint16_t callno) {
  return e->calls != nullptr ? e->calls[callno] : nullptr;
}

uint16_t oxp_processor_remote_callno_of(const oxp_engine* e, uint16_t callno) {
  oxp_processor* call = callno <= OXP_MAX_CALLNO ? oxp_processor_by_callno(e, callno) : nullptr;
  return call != nullptr ? call->remote_callno : 0;
}

bool oxp_processor_dead_of(const oxp_engine* e, uint16_t callno) {
  oxp_processor* call = callno <= OXP_MAX_CALLNO ? oxp_processor_by_callno(e, callno) : nullptr;
  return call != nullptr && call->dead != 0;
}

uint32_t oxp_processor_remote_ip(const oxp_processor* call) { return ntohl(call->peer_addr.sin_addr.s_addr); }

const char* oxp_processor_remote_ip_text(const oxp_processor* call, char* out, size_t size) {
  if (inet_ntop(AF_INET, &call->peer_addr.sin_addr, out, static_cast<socklen_t>(size)) == nullptr && size > 0) {
    out[0] = '\0';
  }
  return out;
}

uint16_t oxp_processor_remote_port(const oxp_processor* call) { return ntohs(call->peer_addr.sin_port); }
uint16_t oxp_processor_codec_family(const oxp_processor* call) { return static_cast<uint16_t>(call->format); }
uint32_t oxp_processor_call_count(const oxp_engine* e) { return e->callCount.load(); }
uint64_t oxp_processor_foreign_frames(const oxp_engine* e) { return e->foreignFrames.load(); }

oxp_engine_stats oxp_engine_get_stats(const oxp_engine* e) {
  // The values are loaded one after another, so together they need not show a single moment.
  oxp_engine_stats s{};
  s.stray_frames = e->strayFrames.load(std::memory_order_relaxed);
  s.queue_drops = e->queueDrops.load(std::memory_order_relaxed);
  s.parked_drops = e->parkedDrops.load(std::memory_order_relaxed);
  s.half_open_drops = e->halfOpenDrops.load(std::memory_order_relaxed);
  s.queued = e->queued.load(std::memory_order_relaxed);
  s.half_open = e->halfOpen;
  return s;
}

// Opens an outgoing call and takes over p->media_description: it is freed at once when the host
// cannot be resolved, otherwise the call keeps it and frees it at its end. A dotted address is
// used directly, while a host name goes to getaddrinfo, which may block the calling thread.
bool oxp_processor_call(oxp_processor* call, const oxp_call_params* p) {
  in_addr addr{};
  if (p->media_server == nullptr || inet_pton(AF_INET, p->media_server, &addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (p->media_server == nullptr || getaddrinfo(p->media_server, nullptr, &hints, &res) != 0 || res == nullptr) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "Host name not found");
      delete[] static_cast<uint8_t*>(p->media_description);
      return false;
    }
    addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  call->peer_addr.sin_family = AF_INET;
  call->peer_addr.sin_port = htons(p->media_port);
  call->peer_addr.sin_addr = addr;
  call->userid = p->userid;
  CopyText(call->username, p->username);
  CopyText(call->key_token, p->key_token);
  CopyText(call->auth_key, p->auth_key);
  call->protection_level = p->protection_level;
  CopyText(call->calling_name, p->calling_name);
  call->format = p->codec_family;
  call->sampling_rate = p->sampling_rate;
  call->frame_size = p->frame_size;
  call->frame_time = p->frame_time;
  call->frames_per_packet = p->frames_per_packet;
  CopyText(call->display_name, p->display_name);
  delete[] call->media_description;
  call->media_description = static_cast<uint8_t*>(p->media_description);
  // The key check applies to incoming calls only. With this set, oxp_processor_run hands the
  // peer's frames straight to Dispatch.
  call->authenticated = 1;
  call->encryption_on = 0;
  call->owned = 1;

  const bool matrix = call->connection_kind == 1;
  oxp_frame* f = BuildFrame(call, OXP_TYPE_CONTROL, OXP_NEW);
  if (f == nullptr) return false;
  if (matrix) oxp_ie_append_text(f, IE_MATRIX_CALL, "1");
  oxp_ie_append_u16(f, IE_VERSION, OXP_PROTOCOL_VERSION);
  oxp_ie_append_u32(f, IE_FORMAT, call->format);
  oxp_ie_append_u32(f, IE_CAPABILITY, call->capability);
  oxp_ie_append_u32(f, IE_USERID, call->userid);
  oxp_ie_append_text(f, IE_USERNAME, call->username);
  oxp_ie_append_text(f, IE_DISPLAY_NAME, call->display_name);
  oxp_ie_append_text(f, IE_KEY_TOKEN, call->key_token);
  // Left out when empty; a receiving side running this code then falls back to the key token.
  if (call->auth_key[0] != '\0') oxp_ie_append_text(f, IE_AUTH_KEY, call->auth_key);
  oxp_ie_append_text(f, IE_CALLING_NAME, call->calling_name);
  oxp_ie_append_byte(f, IE_PROTECTIONLEVEL, call->protection_level);
  oxp_ie_append_samplingrate(f, call->sampling_rate);
  oxp_ie_append_provisioning(f, call->frame_size, call->frame_time, call->frames_per_packet);
  if (matrix) f->retransmit_interval_ms = OXP_MATRIX_NEW_INTERVAL_MS;
  call->state = OXP_STATE_NEW_SENT;
  Queue(call, f);
  // Runs from the sending of the NEW and is not extended by RINGING. An ANSWER, a hang-up or the
  // call's end clears it.
  call->no_answer_deadline = NowMs() + (matrix ? OXP_NO_ANSWER_MATRIX_MS : OXP_NO_ANSWER_MS);
  Wake(call);  // its action times the call from now on
  return true;
}

bool oxp_processor_answer(oxp_processor* call, const void* hold) {
  // With a hold argument nothing is sent and the state stays, though the result is still true.
  // Without one the call waits in ANSWERED for an ACK before it connects.
  if (hold == nullptr) {
    Queue(call, BuildFrame(call, OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER));
    call->state = OXP_STATE_ANSWERED;
  }
  return true;
}

// Tells the peer and the owner at once, then waits in HANGING_UP until the HANGUP is acknowledged
// or runs out of retransmissions. The owner hears nothing more at that point, so it gets the event
// once.
bool oxp_processor_hangup(oxp_processor* call, const char* text, int reason) {
  // A call that is already ending keeps its reason; its peer has been told.
  if (call->state == OXP_STATE_HANGING_UP || call->state == OXP_STATE_TERMINATED) return true;
  QueueHangup(call, text, reason == OXP_REASON_CONNECTION_TIMEOUT ? OXP_CAUSE_NETWORK_TIMEOUT : OXP_CAUSE_HANGUP);
  call->reason = reason;
  call->state = OXP_STATE_HANGING_UP;
  CopyText(call->reason_text, text);
  call->no_answer_deadline = 0;
  Raise(call, OXP_EV_TERMINATED);
  Wake(call);
  return true;
}

// Returns the length, or -1 when the data is too long or no frame can be had. The length means
// that a frame was built, not that it was sent. With length 0 the bytes may be null and a bare
// header goes out.
int oxp_processor_send_data(oxp_processor* call, const void* bytes, size_t length) {
  if (length > OXP_MAX_DATA) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "oxp_processor_send_data() " << length << " bytes do not fit in a frame");
    return -1;
  }
  oxp_frame* f = new_oxp_frame(kTagBuild);
  if (f == nullptr) return -1;
  if (length > 0) std::memcpy(f->buffer + OXP_FULL_HEADER_SIZE, bytes, length);
  f->length = static_cast<uint32_t>(OXP_FULL_HEADER_SIZE + length);
  oxp_processor_send_data_frame(call, f);
  return static_cast<int>(length);
}

void oxp_processor_send_data_frame(oxp_processor* call, oxp_frame* f) {
  // The header overwrites the first 14 bytes only; the length stays the
  // caller's.
  const uint32_t length = f->length;
  oxp_write_full_header(f, call->callno, call->remote_callno, NextTimestamp(call), call->oseqno, call->iseqno,
                        OXP_TYPE_DATA, OXP_DATA_TYPE);
  call->oseqno = static_cast<uint8_t>(call->oseqno + 1);
  f->length = length;
  // Data frames are sent once and never repeated, though each still uses up a sequence number.
  f->retransmissions_left = 0;
  f->retransmit_interval_ms = OXP_RETRANSMIT_INTERVAL_MS;
  Queue(call, f);
}

// Goes past the queue and leaves the header, sequence numbers and time stamps alone; those are the
// caller's business. Without a transmitter the frame is destroyed and the result is false.
bool oxp_processor_send_media_frame(oxp_processor* call, oxp_frame* frame) {
  frame->callno = call->callno;
  frame->retransmissions_left = 0;
  const oxp_transmitter_ops& tx = call->engine->tx;
  if (tx.send_frame_now == nullptr) {
    destroy_oxp_frame(frame, kTagMedia);
    return false;
  }
  return tx.send_frame_now(tx.context, frame);
}

void oxp_processor_deliver_media_frame(oxp_engine* e, uint64_t peerKey, oxp_frame* frame) {
  auto it = e->peers.find(peerKey);
  if (it != e->peers.end() && HasCallback(it->second, OXP_EV_MEDIA_RECEIVED)) {
    // The callback takes the frame over and must release it, unlike the data event, whose frame is
    // only lent. Without a call or callback the frame is destroyed below.
    Raise(it->second, OXP_EV_MEDIA_RECEIVED, reinterpret_cast<intptr_t>(frame));
    return;
  }
  destroy_oxp_frame(frame, kTagMedia);
}

// Takes the frame over in every case: true means it waits in a call's incoming list, false that it
// has been destroyed. Nothing is processed yet; the call is only woken.
bool oxp_processor_process_protocolframe(oxp_engine* e, uint64_t peerKey, oxp_frame* frame, const sockaddr_in* sender) {
  frame->encrypted = 0;
  const uint8_t* b = frame->buffer;
  // The header holds the source call number twice, in bytes 0 and 1 and in bytes 4 and 5, and the
  // two copies must agree.
  if (frame->length < OXP_FULL_HEADER_SIZE || b[0] != b[4] || b[1] != b[5]) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxp_processor_process_protocolframe"
                 << " BAD FRAME src callno doesn't match " << oxp_get16(b) << " " << oxp_get16(b + 4));
    destroy_oxp_frame(frame, kTagBadFrame);
    return false;
  }
  const uint16_t dest = oxp_dst_callno(frame);
  // Keeps the number within the table, since oxp_processor_by_callno does not check it.
  if (dest >= OXP_CALL_SLOTS) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxp_processor_process_protocolframe"
                 << " BAD FRAME dest callno greater than processor list size " << dest);
    destroy_oxp_frame(frame, kTagBadFrame);
    return false;
  }
  oxp_processor* call = dest != 0 ? oxp_processor_by_callno(e, dest) : nullptr;
  if (call != nullptr) {
    // Only the call's own peer may feed or end it.
    const uint16_t src = oxp_src_callno(frame);
    // A remote number of 0 means the peer has not replied yet, so any source number is accepted;
    // oxp_processor_run then stores the first one.
    if (!SameSender(call, sender) || (call->remote_callno != 0 && call->remote_callno != src)) {
      e->foreignFrames.fetch_add(1);
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "oxp_processor_process_protocolframe BAD FRAME for callno " << dest << " from another peer, src callno "
                                                                           << src);
      destroy_oxp_frame(frame, kTagBadFrame);
      return false;
    }
  } else {
    // A peer that does not know this side's number yet sends destination 0. Looking it up by key
    // lets a repeated NEW reach the call it already opened instead of opening another.
    auto it = e->peers.find(peerKey);
    if (it != e->peers.end()) call = it->second;
  }
  if (call == nullptr) {
    // Only a NEW opens a call, and only within the bounds of half-open calls
    // of its source and in all: anything else of an unknown peer is dropped.
    if (oxp_frame_type(frame) != OXP_TYPE_CONTROL || oxp_subclass(frame) != OXP_NEW) {
      CountDrop(e->strayFrames, "frame of an unknown peer that is not a NEW");
      destroy_oxp_frame(frame, kTagBadFrame);
      return false;
    }
    const uint32_t source = sender != nullptr ? sender->sin_addr.s_addr : 0;
    // Looked up with find rather than the index operator, so a refused NEW leaves no entry behind
    // for its source.
    auto bySource = e->halfOpenBySource.find(source);
    if (e->halfOpen >= OXP_HALF_OPEN_LIMIT ||
        (bySource != e->halfOpenBySource.end() && bySource->second >= OXP_HALF_OPEN_PER_SOURCE)) {
      CountDrop(e->halfOpenDrops, "NEW over the limit of half-open calls");
      destroy_oxp_frame(frame, kTagBadFrame);
      return false;
    }
    // Tested before the call is created, so a full engine does not build a call only to tear it
    // down. The test further down covers calls that already exist.
    if (e->queued >= OXP_ENGINE_QUEUE_LIMIT) {
      CountDrop(e->queueDrops, "received frame over the queue limits");
      destroy_oxp_frame(frame, kTagBadFrame);
      return false;
    }
    call = new_oxp_processor(e, 0);
    if (call == nullptr) {
      destroy_oxp_frame(frame, kTagBadFrame);
      return false;
    }
    // The address must be in place before the call counts as half-open, because ClearHalfOpen uses
    // it to find the source's entry.
    if (sender != nullptr) call->peer_addr = *sender;
    EnterPeerMap(call, peerKey);
    call->half_open = 1;
    ++e->halfOpen;
    ++e->halfOpenBySource[source];
    // The engine's owner drives the call; without a driver nothing would
    // ever run it.
    if (e->newCall == nullptr || e->newCall(call, e->newCallContext) == nullptr) {
      // Also takes back the peer map entry and both half-open counts made just above.
      destroy_oxp_processor(call);
      destroy_oxp_frame(frame, kTagBadFrame);
      return false;
    }
  }
  // An outgoing call has no key until its peer's first frame arrives; from then on media frames
  // can find it.
  if (call->peer_key == 0) EnterPeerMap(call, peerKey);
  if (call->incoming.count >= OXP_CALL_QUEUE_LIMIT || e->queued >= OXP_ENGINE_QUEUE_LIMIT) {
    CountDrop(e->queueDrops, "received frame over the queue limits");
    destroy_oxp_frame(frame, kTagBadFrame);
    return false;
  }
  frame->callno = call->callno;
  oxp_frame_list_append(&call->incoming, frame);
  ++e->queued;
  Wake(call);
  return true;
}

// One pass over a call: drop parked frames that waited too long, process at most one incoming
// frame, check the no-answer deadline, then see whether the call has ended. Returns the number of
// frames still waiting, so a positive result calls for another run, or -1 when the call is over.
int oxp_processor_run(oxp_processor* call) {
  const uint64_t now = NowMs();
  // With its parked frames gone, a call still in NEW with nothing incoming meets the end condition
  // below in this same run, so an unanswered validation also ends the call.
  if (call->park_deadline != 0 && now >= call->park_deadline) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "oxp_processor_verify_parked_frames() timeout, destroying parked frames. listSize=" << call->parked.count);
    ReleaseParked(call, kTagParkDrop);
    call->park_deadline = 0;
  }
  if (oxp_frame* f = oxp_frame_list_take(&call->incoming, 0)) {
    --call->engine->queued;
    if (call->remote_callno == 0) call->remote_callno = oxp_src_callno(f);
    if (!call->authenticated) {
      if (PreprocessForAuthentication(call, f) == kRefused) {
        destroy_oxp_frame(f, kTagRefused);
        return static_cast<int>(call->incoming.count);
      }
      if (!call->authenticated) return static_cast<int>(call->incoming.count);
    }
    int acked = -1;
    const oxp_transmitter_ops& tx = call->engine->tx;
    if (tx.delete_acked_frames != nullptr) {
      // Must come before Dispatch, which needs to know whether this ACK released the HANGUP. Every
      // processed frame passes through, not only ACKs.
      acked = tx.delete_acked_frames(tx.context, f);
    }
    // An ACK does not use up a sequence number. With iseqno 3, a frame numbered 3 moves it to 4; a
    // second copy leaves it at 4 but is still dispatched, so the peer gets its reply again.
    if (!(oxp_frame_type(f) == OXP_TYPE_CONTROL && oxp_subclass(f) == OXP_ACK) && oxp_oseqno(f) == call->iseqno) {
      call->iseqno = static_cast<uint8_t>(call->iseqno + 1);
    }
    Dispatch(call, f, acked);
    destroy_oxp_frame(f, kTagProcessed);
  }
  // A call that has ended or is ending keeps its reason.
  if (call->no_answer_deadline != 0 && NowMs() >= call->no_answer_deadline && call->state != OXP_STATE_HANGING_UP &&
      call->state != OXP_STATE_TERMINATED) {
    call->no_answer_deadline = 0;
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "NO ANSWER Timeout (TERMINATING) - username:" << call->username << " callno:" << call->callno
                                                           << " peercallno:" << call->remote_callno);
    Terminate(call, OXP_REASON_NO_ANSWER, "No Answer");
  }
  if (call->incoming.count == 0) {
    // Tested only once the incoming list is empty, so waiting frames are handled first. A call in
    // NEW with parked frames stays, since the owner may still validate its key.
    const bool endNow =
        (call->state == OXP_STATE_NEW && call->parked.count == 0) || call->state == OXP_STATE_TERMINATED;
    if (endNow) {
      // Calls that never had an owner end themselves.
      if (call->state == OXP_STATE_NEW || !call->owned) call->destroy = 1;
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "OxpProcessor.Run: Time to Destroy Action : " << call->state << " callno = " << call->callno);
      return -1;
    }
  }
  return static_cast<int>(call->incoming.count);
}

// Gives the time to the earlier of the two deadlines, 0 when it is already due and -1 when none is
// set. With no-answer at 5000 and parking at 3000, the result is 500 at time 2500 and 0 at 3200.
int64_t oxp_processor_ms_to_deadline(const oxp_processor* call) {
  if (call == nullptr) return -1;
  uint64_t next = 0;
  if (call->no_answer_deadline != 0) next = call->no_answer_deadline;
  if (call->park_deadline != 0 && (next == 0 || call->park_deadline < next)) next = call->park_deadline;
  if (next == 0) return -1;
  const uint64_t now = NowMs();
  return next > now ? static_cast<int64_t>(next - now) : 0;
}

void oxp_processor_process_decryption_validation(oxp_engine* e, uint64_t peerKey, const oxp_key_list* keys) {
  auto it = e->peers.find(peerKey);
  if (it == e->peers.end()) return;
  oxp_processor* call = it->second;
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "oxp_processor_process_decryption_validation() frame waiting list size = " << call->parked.count);
  // Only the oldest parked NEW is tried. If it has no key or the wrong one, it alone is destroyed,
  // and the others wait for another validation or the parking deadline.
  oxp_frame* f = oxp_frame_list_take(&call->parked, 0);
  if (f == nullptr) return;
  --e->queued;
  char offered[OXP_TEXT_SIZE];
  if (!OfferedKey(f, offered)) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "oxp_processor_process_decryption_validation() authentication failed, parked frame does NOT contain key "
             "token element");
    destroy_oxp_frame(f, kTagValidation);
    return;
  }
  if (!KeyMatches(offered, keys)) {
    destroy_oxp_frame(f, kTagValidation);
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "oxp_processor_process_decryption_validation() NO matching key to decrypt/authenticate connection");
    return;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "oxp_processor_process_decryption_validation() found matching key to authenticate UNENCRYPTED connection");
  // Set before the frame goes back to the incoming list, so the next run dispatches it without
  // checking its key again.
  call->authenticated = 1;
  call->park_deadline = 0;
  RaiseGlobal(call, OXP_EV_KEY_ACCEPTED);
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "oxp_processor_process_decryption_validation() Key in use now, putting frame back into queue ");
  // The parked frames go before anything that arrived since, oldest first.
  oxp_frame_list later;
  oxp_frame_list_init(&later);
  while (oxp_frame* q = oxp_frame_list_take(&call->incoming, 0)) oxp_frame_list_append(&later, q);
  // With A and B parked and C incoming, A has been taken out and C set aside, so the list becomes
  // A, B, C. Only A is counted again: it left the total when taken, while B and C were counted
  // throughout.
  oxp_frame_list_append(&call->incoming, f);
  ++e->queued;
  while (oxp_frame* q = oxp_frame_list_take(&call->parked, 0)) oxp_frame_list_append(&call->incoming, q);
  while (oxp_frame* q = oxp_frame_list_take(&later, 0)) oxp_frame_list_append(&call->incoming, q);
  Wake(call);
}

// Drops the parked frames but sends the peer nothing. The call is still in NEW, so its next run
// with nothing incoming ends it.
void oxp_processor_reject_key(oxp_engine* e, uint64_t peerKey) {
  auto it = e->peers.find(peerKey);
  if (it == e->peers.end()) return;
  ReleaseParked(it->second, kTagValidation);
  it->second->park_deadline = 0;
}

void oxp_processor_on_transmit_failure(oxp_processor* /*call*/, oxp_frame* /*frame*/) {
  FC_TRACE(FC_TRACE_LIFE, "RX/TX", "oxp_processor_on_transmit_failure() Send Failed");
}

// A HANGUP that was never acknowledged just ends the call, with no second one sent. Any other
// frame that runs out of retransmissions, a PONG included, counts as loss of the peer and hangs
// the call up.
void oxp_processor_on_retransmit_timeout(oxp_processor* call, oxp_frame* frame) {
  if (frame->frame_type == OXP_TYPE_CONTROL && frame->subclass == OXP_HANGUP) {
    call->state = OXP_STATE_TERMINATED;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Retransmission Timeout (TERMINATING) callno = " << call->callno);
    Wake(call);
    return;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "oxp_processor_on_retransmit_timeout() Network Timeout, hanging up!! frameType="
               << int{frame->frame_type} << ", subclass=" << int{frame->subclass});
  // Does nothing when the call is already ending, so the earlier reason stands and the owner is
  // not told twice.
  oxp_processor_hangup(call, "Network Timeout", OXP_REASON_NETWORK_TIMEOUT);
  // The peer is gone and the call is dead: its HANGUP goes out once and is
  // never retransmitted or acknowledged, so the call has ended now.
  call->state = OXP_STATE_TERMINATED;
  Wake(call);
}
