// The OXP processor: the protocol state of one call (`oxp_processor`), the
// engine of one endpoint (`oxp_engine`: its call table of call numbers 1 to
// 9999, the peer map that routes frames of remote calls, its callbacks and
// settings), the building and answering of full frames, codec negotiation
// and key authentication of incoming calls, and the call's time limits.
// Each endpoint owns one engine, so two endpoints in one process share
// nothing but the frame pool. Each call is driven by a scheduler action that
// the engine's owner creates (IOXPCallDriver); the receiver hands the engine
// frames and the transmitter sends what its calls queue (through
// oxp_transmitter_ops).
//
// Thread rules: everything runs on the scheduler thread, except call-number
// allocation and slot changes, which take the engine's call-table mutex.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "oxp/oxp_frame.h"
#include "oxp/oxp_settings.h"
#include "oxp/oxp_wire.h"

struct oxp_processor;
struct oxp_engine;

// What the processor needs of the scheduler action that drives a call.
class IOXPCallDriver {
 public:
  // Runs the call in the next scheduler cycle; any thread.
  virtual void Wake() = 0;
  // The engine is going away: the driver lets go of the call (the engine
  // destroys it) and ends.
  virtual void AbandonCall() = 0;

 protected:
  ~IOXPCallDriver() = default;
};

// Called when a NEW from an unknown peer opened a call: the owner returns
// the driver it made for the call (linked with oxp_processor_set_action),
// or null, which drops the call and its NEW.
typedef IOXPCallDriver* (*oxp_new_call_fn)(oxp_processor* call, void* context);

// Callback events. 0, 1, 8 and 9 are global, 2 to 7 belong to one call.
enum oxp_event {
  OXP_EV_INCOMING_CALL = 0,   // value: the call's driver (IOXPCallDriver*); result 0 answer, 1 deny, other ringing
  OXP_EV_ACCEPTED_KEYS = 1,   // value: oxp_key_list* to fill
  OXP_EV_CONNECTED = 2,       //
  OXP_EV_TERMINATED = 3,      // the reason is readable from the call
  OXP_EV_DATA_RECEIVED = 4,   // value: the data frame, still owned by the processor
  OXP_EV_MEDIA_RECEIVED = 5,  // value: the mini frame, now owned by the callee
  OXP_EV_VOICE_DETECTED = 6,  // value
  OXP_EV_SILENCE_STATE = 7,   // value, extra
  OXP_EV_KEY_VALIDATION_NEEDED = 8,  // result 0 when the owner will validate, -1 otherwise
  OXP_EV_KEY_ACCEPTED = 9,           //
};

typedef int (*oxp_callback_fn)(oxp_processor* call, void* context, intptr_t value, intptr_t extra);
struct oxp_callback {
  oxp_callback_fn fn;
  void* context;
};

enum oxp_call_state {
  OXP_STATE_NEW = 0,
  OXP_STATE_HANGING_UP = 1,
  OXP_STATE_TERMINATED = 2,
  OXP_STATE_NEW_SENT = 3,
  OXP_STATE_ACCEPTED = 5,
  OXP_STATE_INCOMING_ACCEPTED = 6,
  OXP_STATE_RINGING = 7,
  OXP_STATE_ANSWERED = 8,
  OXP_STATE_CONNECTED = 10,
};

// Reason codes of a call's end.
enum oxp_reason {
  OXP_REASON_NETWORK_TIMEOUT = 0,  // a frame ran out of retransmissions, or a local hang-up with 0
  OXP_REASON_REMOTE_HANGUP = 3,
  OXP_REASON_NO_ANSWER = 5,
  OXP_REASON_NO_CODEC = 12,
  OXP_REASON_DENIED = 14,
  OXP_REASON_CONNECTION_TIMEOUT = 21,
  OXP_REASON_NOT_TERMINATED = 26,
};

enum {
  OXP_NO_ANSWER_MS = 60000,
  OXP_NO_ANSWER_MATRIX_MS = 10000,
  OXP_PARK_MS = 20000,
  OXP_IDLE_MS = 30000,
  OXP_TERMINATED_IDLE_MS = 250,
  OXP_RETRANSMISSIONS = 20,
  OXP_RETRANSMIT_INTERVAL_MS = 1000,
  OXP_MATRIX_NEW_INTERVAL_MS = 200,
  OXP_MAX_DATA = OXP_FRAME_CAPACITY - OXP_FULL_HEADER_SIZE,
  OXP_MEDIA_DESCRIPTION_SIZE = 60,
  OXP_MAX_KEYS = 8,
  // What received frames may hold. A call's action takes up to
  // OXP_STEPS_PER_RUN frames per cycle, as many as the receiver reads, so a
  // peer's own traffic never fills its call's queue; a flood does, and the
  // excess is dropped and counted.
  OXP_STEPS_PER_RUN = 50,
  OXP_CALL_QUEUE_LIMIT = 256,     // frames waiting in one call's queue
  OXP_PARKED_LIMIT = 8,           // NEWs of one call waiting for key validation
  OXP_ENGINE_QUEUE_LIMIT = 2048,  // frames waiting in all calls' queues
  // Calls that a remote NEW opened and that have not connected yet: per
  // source address and in all.
  OXP_HALF_OPEN_PER_SOURCE = 16,
  OXP_HALF_OPEN_LIMIT = 128,
};

// What the engine dropped to stay bounded, and what it holds now.
struct oxp_engine_stats {
  uint64_t stray_frames;     // frames of unknown peers that were not a NEW
  uint64_t queue_drops;      // frames refused by a full call queue or the engine's limit
  uint64_t parked_drops;     // NEWs not parked for want of room
  uint64_t half_open_drops;  // NEWs refused for too many half-open calls
  uint32_t queued;           // frames in the calls' queues and parked lists
  uint32_t half_open;        // calls opened by a remote NEW and not connected yet
};

struct oxp_key_list {
  int count;
  char keys[OXP_MAX_KEYS][OXP_TEXT_SIZE];
};

// What the processor needs of the transmitter. The transmitter installs it;
// tests install a carrier of their own.
struct oxp_transmitter_ops {
  // Queues a full frame for sending (ownership passes).
  bool (*queue_full_frame)(void* context, oxp_frame* frame);
  // Sends a mini frame at once and releases it whatever the outcome.
  bool (*send_frame_now)(void* context, oxp_frame* frame);
  // Retires the sent frames the received frame acknowledges
  // (oxp_delete_acked_frames on the sent list).
  int (*delete_acked_frames)(void* context, const oxp_frame* received);
  void* context;
};

// Parameters of an outgoing call.
struct oxp_call_params {
  uint32_t userid;
  const char* username;
  const char* media_server;  // dotted IPv4 address or host name
  uint16_t media_port;
  const char* key_token;
  const char* auth_key;  // may be null
  uint8_t protection_level;
  const char* calling_name;
  uint16_t codec_family;
  uint16_t sampling_rate;
  uint16_t frame_size;
  uint16_t frame_time;
  uint16_t frames_per_packet;
  void* media_description;  // 60-byte record allocated with new uint8_t[]; ownership passes
  const char* display_name;
};

struct oxp_processor {
  oxp_callback callbacks[6];  // events 2 to 7
  int32_t state;
  oxp_frame_list incoming;
  // The owner's request to end the call, set from any thread (a connection
  // destroyed off the scheduler thread); everything else here belongs to the
  // scheduler thread.
  std::atomic<uint8_t> destroy;
  uint16_t callno;
  uint8_t dead;
  uint64_t peer_key;
  sockaddr_in peer_addr;
  uint16_t remote_callno;
  uint8_t oseqno;
  uint8_t iseqno;
  uint32_t last_timestamp;
  uint64_t no_answer_deadline;  // monotonic ms, 0 = none
  uint32_t userid;
  uint32_t nq;
  char username[OXP_TEXT_SIZE];
  uint8_t authenticated;
  uint8_t encryption_on;
  char key_token[OXP_TEXT_SIZE];
  char auth_key[OXP_TEXT_SIZE];
  void* cipher;
  oxp_frame_list parked;
  uint64_t park_deadline;  // monotonic ms, 0 = none
  uint8_t protection_level;
  char calling_name[OXP_TEXT_SIZE];
  uint32_t capability;
  uint32_t format;
  uint16_t sampling_rate;
  uint8_t* media_description;
  uint16_t frame_size;
  uint16_t frame_time;
  uint16_t frames_per_packet;
  int32_t reason;
  char reason_text[OXP_TEXT_SIZE];
  IOXPCallDriver* action;
  uint32_t connection_kind;  // 1 = call to a matrix intercom system
  char display_name[OXP_TEXT_SIZE];
  // An owner (the connection) exists once the call was started outgoing or
  // offered to the incoming-call callback; calls that never had one end
  // themselves.
  uint8_t owned;
  oxp_engine* engine;  // the endpoint the call belongs to
  // Opened by a remote NEW and not connected yet: counted against the
  // limits of its source address.
  uint8_t half_open;
};

// An endpoint's engine: an empty call table (numbers start from the clock)
// and the frame manager. settings may be null (defaults).
oxp_engine* oxp_engine_create(const oxp_processor_settings* settings);
// Destroys all calls (the peer map first; a call's driver is told to let go
// of it) and the engine.
void oxp_engine_destroy(oxp_engine* engine);
// Sets global event 0, 1, 8 or 9 of the engine; false for any other event.
bool oxp_engine_set_callback(oxp_engine* engine, int event, oxp_callback_fn fn, void* context);
// Who creates the driver of a call that an unknown peer's NEW opened.
void oxp_engine_set_new_call_handler(oxp_engine* engine, oxp_new_call_fn fn, void* context);
void oxp_processor_set_default_capability(oxp_engine* engine, uint32_t capability);
void oxp_processor_set_transmitter(oxp_engine* engine, const oxp_transmitter_ops* ops);

oxp_processor* new_oxp_processor(oxp_engine* engine, uint16_t callno);
void destroy_oxp_processor(oxp_processor* call);
// The next free call number, 0 when none is free.
uint16_t oxp_processor_allocate_callno(oxp_engine* engine);

// Sets event 2 to 7 of the call; false for any other event.
bool oxp_processor_set_callback(oxp_processor* call, int event, oxp_callback_fn fn, void* context);
void oxp_processor_clear_callbacks(oxp_processor* call);

void oxp_processor_set_connection_kind(oxp_processor* call, uint32_t kind);
void oxp_processor_set_nq(oxp_processor* call, uint32_t nq);
void oxp_processor_set_action(oxp_processor* call, IOXPCallDriver* action);
// Setting the destroy flag also wakes the call, so it ends in the next cycle.
void oxp_processor_set_destroy(oxp_processor* call, bool destroy);
bool oxp_processor_get_destroy(const oxp_processor* call);
// The system has no cipher: switching encryption on is a programming error
// (fatal assertion); switching it off is accepted.
void oxp_processor_set_encryption(oxp_processor* call, bool on);
// Raises a per-call event for the media path (voice detected, silence
// state); false when the event is not one of the call's or has no callback.
bool oxp_processor_raise_event(oxp_processor* call, int event, intptr_t value, intptr_t extra);

// Accessors.
oxp_processor* oxp_processor_by_callno(const oxp_engine* engine, uint16_t callno);
uint16_t oxp_processor_remote_callno_of(const oxp_engine* engine, uint16_t callno);
bool oxp_processor_dead_of(const oxp_engine* engine, uint16_t callno);
uint32_t oxp_processor_remote_ip(const oxp_processor* call);  // host order
const char* oxp_processor_remote_ip_text(const oxp_processor* call, char* out, size_t size);
uint16_t oxp_processor_remote_port(const oxp_processor* call);
uint16_t oxp_processor_codec_family(const oxp_processor* call);
// The number of live calls of the engine.
uint32_t oxp_processor_call_count(const oxp_engine* engine);
// Full frames dropped because they named a call from another peer.
uint64_t oxp_processor_foreign_frames(const oxp_engine* engine);
oxp_engine_stats oxp_engine_get_stats(const oxp_engine* engine);

// Starts an outgoing call (sends the NEW).
bool oxp_processor_call(oxp_processor* call, const oxp_call_params* params);
// With hold null: sends ANSWER and enters state 8. Always true.
bool oxp_processor_answer(oxp_processor* call, const void* hold);
// Local hang-up with a text and a reason. Always true.
bool oxp_processor_hangup(oxp_processor* call, const char* text, int reason);
// Queues a data frame (sent once); returns the length, or -1 when the bytes
// do not fit in one frame.
int oxp_processor_send_data(oxp_processor* call, const void* bytes, size_t length);
// Numbers and queues a data frame whose payload (from offset 14) and length
// the caller filled in; takes the frame. Scheduler thread.
void oxp_processor_send_data_frame(oxp_processor* call, oxp_frame* frame);
bool oxp_processor_send_media_frame(oxp_processor* call, oxp_frame* frame);
void oxp_processor_deliver_media_frame(oxp_engine* engine, uint64_t peerKey, oxp_frame* frame);

// A received full frame (ownership passes); false when it was dropped.
bool oxp_processor_process_protocolframe(oxp_engine* engine, uint64_t peerKey, oxp_frame* frame,
                                         const sockaddr_in* sender);
// One step of the call; frames still queued, or -1 when the call has ended.
int oxp_processor_run(oxp_processor* call);
// Milliseconds from now until the call's next deadline (no-answer, parked
// frames), or -1 without one; the action sleeps no longer than this.
int64_t oxp_processor_ms_to_deadline(const oxp_processor* call);

void oxp_processor_process_decryption_validation(oxp_engine* engine, uint64_t peerKey, const oxp_key_list* keys);
void oxp_processor_reject_key(oxp_engine* engine, uint64_t peerKey);
void oxp_processor_on_transmit_failure(oxp_processor* call, oxp_frame* frame);
void oxp_processor_on_retransmit_timeout(oxp_processor* call, oxp_frame* frame);

// The peer key of a sender and its call number.
uint64_t oxp_peer_key(const sockaddr_in& sender, uint16_t callno);
