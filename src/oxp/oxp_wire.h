// The OXP wire format: the 14-byte header of a full frame, the frame types
// and subclasses, the information elements (IEs) of control frames with
// their parser and writers, and the codec family codes the IEs carry.
// All multi-byte header fields are big-endian; IEs 29 and 41 are
// little-endian, as every OXP endpoint sends them.
//
// Thread rules: plain functions on frames the caller holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oxp/oxp_frame.h"

// Frame types and subclasses.
enum : uint8_t {
  OXP_TYPE_CALL_CONTROL = 4,
  OXP_TYPE_CONTROL = 6,
  OXP_TYPE_DATA = 7,

  OXP_NEW = 1,
  OXP_PING = 2,
  OXP_PONG = 3,
  OXP_ACK = 4,
  OXP_HANGUP = 5,
  OXP_REJECT = 6,
  OXP_ACCEPT = 7,
  OXP_LAG_RQ = 11,
  OXP_LAG_RP = 12,

  OXP_CALL_RINGING = 3,
  OXP_CALL_ANSWER = 4,

  OXP_DATA_TYPE = 1,
};

// Information element numbers.
enum : uint8_t {
  IE_MATRIX_CALL = 1,
  IE_UNUSED_2 = 2,
  IE_CALLING_NAME = 4,
  IE_UNUSED_5 = 5,
  IE_USERNAME = 6,
  IE_CAPABILITY = 8,
  IE_FORMAT = 9,
  IE_VERSION = 11,
  IE_UNUSED_13 = 13,
  IE_CAUSE = 22,
  IE_PROVISIONING = 29,
  IE_SAMPLINGRATE = 41,
  IE_CAUSECODE = 42,
  IE_KEY_TOKEN = 44,
  IE_AUTH_KEY = 45,
  IE_PROTECTIONLEVEL = 52,
  IE_USERID = 53,
  IE_BITRATE = 54,
  IE_DISPLAY_NAME = 55,
};

// Codec family codes of IEs 8 and 9 and of the codec table.
enum : uint32_t {
  OXP_CODEC_0004 = 0x0004,  // accepted in negotiation; no codec exists for it
  OXP_CODEC_G722 = 0x0020,  // offered; no codec exists for it
  OXP_CODEC_PCM = 0x0040,
  OXP_CODEC_WAVPACK = 0x0100,
  OXP_CODEC_SPEEX = 0x0200,
  OXP_CODEC_OPUS = 0x0800,
  OXP_DEFAULT_CAPABILITY = 0x0B64,
};

// Cause codes of IE 42.
enum : uint8_t {
  OXP_CAUSE_NETWORK_TIMEOUT = 3,
  OXP_CAUSE_HANGUP = 16,
  OXP_CAUSE_DENIED_RECEIVED = 43,
  OXP_CAUSE_NO_CODEC = 58,
};

enum {
  OXP_PROTOCOL_VERSION = 2,
  OXP_MAX_CALLNO = 9999,
  OXP_CALL_SLOTS = 10000,
  OXP_TEXT_SIZE = 80,  // text fields of a call: at most 79 characters and a zero
};

// The result of parsing all IEs of one frame. Texts point into the frame
// (terminated in place by the parser) and stay valid as long as the frame.
struct oxp_ies {
  const char* matrix_call;
  const char* ie2;
  const char* calling_name;
  const char* ie5;
  const char* username;
  uint32_t capability;
  uint32_t format;
  uint16_t version;
  const char* ie13;
  const char* cause;
  uint16_t frame_size;
  uint16_t frame_time;
  uint16_t frames_per_packet;
  uint16_t sampling_rate;
  uint8_t causecode;
  const char* key_token;
  const char* auth_key;
  uint8_t protection_level;
  uint32_t userid;
  uint16_t bitrate;
  const char* display_name;  // "" when absent
};

// Header fields of a full frame.
inline uint16_t oxp_get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t oxp_get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void oxp_put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void oxp_put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t oxp_src_callno(const oxp_frame* f) { return oxp_get16(f->buffer) & 0x7FFF; }
inline uint16_t oxp_dst_callno(const oxp_frame* f) { return oxp_get16(f->buffer + 2) & 0x7FFF; }
inline bool oxp_is_retransmission(const oxp_frame* f) { return (f->buffer[2] & 0x80) != 0; }
inline uint32_t oxp_timestamp(const oxp_frame* f) { return oxp_get32(f->buffer + 6); }
inline uint8_t oxp_oseqno(const oxp_frame* f) { return f->buffer[10]; }
inline uint8_t oxp_iseqno(const oxp_frame* f) { return f->buffer[11]; }
inline uint8_t oxp_frame_type(const oxp_frame* f) { return f->buffer[12]; }
inline uint8_t oxp_subclass(const oxp_frame* f) { return f->buffer[13]; }

// Writes the 14-byte header and sets the length to 14.
void oxp_write_full_header(oxp_frame* frame, uint16_t srcCallno, uint16_t dstCallno, uint32_t timestamp, uint8_t oseqno,
                           uint8_t iseqno, uint8_t type, uint8_t subclass);
// Copies the header fields into the frame's descriptor (type, subclass,
// time stamp, sequence numbers), as done when a frame is queued for sending.
void oxp_copy_header_fields(oxp_frame* frame);

// Parses every IE of a received full frame. Writes into the frame: each IE's
// type byte becomes 0 (terminating the previous text) and a 0 goes behind
// the last IE. Only frames from the network may be parsed: a frame that
// fills its whole buffer, or was built locally and is still to be sent,
// must not be handed to it. Fails on a length overrun or a stray last byte
// (fields parsed so far stay filled) and on a frame without room behind it.
bool oxp_parse_ies(oxp_ies* out, oxp_frame* frame);

// Copies the first text IE of that number, with a zero, into dest. False,
// leaving dest untouched, when it is absent, not a text IE, or does not fit.
// Does not alter the frame.
bool oxp_ie_get_text(const oxp_frame* frame, uint8_t ie, char* dest, size_t destSize);

// Writers of a frame under construction. Each refuses (false, frame
// unchanged) an IE that would not fit in the frame's capacity.
bool oxp_ie_append_raw(oxp_frame* frame, uint8_t ie, const void* data, size_t length);
bool oxp_ie_append_u32(oxp_frame* frame, uint8_t ie, uint32_t value);
bool oxp_ie_append_u16(oxp_frame* frame, uint8_t ie, uint16_t value);
bool oxp_ie_append_byte(oxp_frame* frame, uint8_t ie, uint8_t value);
bool oxp_ie_append_text(oxp_frame* frame, uint8_t ie, const char* text);
bool oxp_ie_append_samplingrate(oxp_frame* frame, uint16_t hz);
bool oxp_ie_append_provisioning(oxp_frame* frame, uint16_t frameSize, uint16_t frameTime, uint16_t framesPerPacket);
