// The codec table: one row per (family, rate) the media path can code, each a
// set of plain functions with one calling convention. The media path looks a
// row up per direction when a call connects and keeps it for the call.
// Thread rules: the table is constant; a codec state belongs to one call's
// media path (only the Opus adapter tolerates a destroy racing a coding call).
#pragma once

#include <cstddef>
#include <cstdint>

// Codec families: the same 16-bit values as the capability bits of a call.
enum : uint16_t {
  OXPCODECS_FAMILY_ACCEPTED_NO_CODEC = 0x0004,
  OXPCODECS_FAMILY_G722 = 0x0020,
  OXPCODECS_FAMILY_PCM = 0x0040,
  OXPCODECS_FAMILY_WAVPACK = 0x0100,
  OXPCODECS_FAMILY_SPEEX = 0x0200,
  OXPCODECS_FAMILY_OPUS = 0x0800,
};

// Decode results of every adapter.
enum : int {
  OXPCODECS_ERR_BUFFER = -1,  // output too small or state unusable
  OXPCODECS_ERR_CODEC = -2,   // the codec refused the data
};

// Modes of the Opus decode with recovery (extra 1).
enum : int {
  OXPCODECS_DECODE_NORMAL = 0,
  OXPCODECS_DECODE_FEC = 1,             // decode the in-band FEC copy of the packet before
  OXPCODECS_DECODE_FEC_IF_PRESENT = 2,  // the same, only when the packet carries one
};

// The leading four words of a call's media description: the Opus encoder
// settings. The other rows ignore them.
struct oxpcodecs_config {
  uint32_t bitrate_kbps;
  uint32_t vbr;         // non-zero: variable bit rate
  uint32_t inband_fec;  // non-zero: in-band forward error correction
  uint32_t dtx;         // non-zero: discontinuous transmission
};

typedef void* (*oxpcodecs_create_fn)(const oxpcodecs_config* config);
typedef void (*oxpcodecs_state_fn)(void* state);
// -> bytes written, or negative.
typedef int (*oxpcodecs_encode_fn)(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity);
// -> PCM bytes produced, or negative; *consumed = encoded bytes used.
typedef int (*oxpcodecs_decode_fn)(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity,
                                   int* consumed);
// -> PCM bytes skipped without producing them, or -2.
typedef int (*oxpcodecs_skip_fn)(void* state, const uint8_t* in, int in_len, int* consumed);
// Decode with a recovery mode (OXPCODECS_DECODE_*): the concealment operation.
typedef int (*oxpcodecs_decode_mode_fn)(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity,
                                        int* consumed, int mode);
// -> 1 while the encoder judges the stream silent (nothing worth sending).
typedef int (*oxpcodecs_query_fn)(void* state);

struct oxpcodecs_entry {
  uint64_t codec_id;
  oxpcodecs_create_fn encoder_create;
  oxpcodecs_create_fn decoder_create;
  oxpcodecs_state_fn destroy;
  oxpcodecs_state_fn reset;
  oxpcodecs_encode_fn encode;
  oxpcodecs_decode_fn decode;
  oxpcodecs_skip_fn skip;
  oxpcodecs_decode_mode_fn extra1;  // decode with recovery mode (Opus)
  oxpcodecs_query_fn extra2;        // DTX state (Opus)
  void* unused;
};

// Bits 48-63 family, 32-47 sub-variant, 8-31 rate in Hz, 0-7 a byte.
uint64_t oxpcodecs_make_codec_id(uint32_t rate, uint16_t family, uint16_t sub_variant, uint8_t byte);
inline uint16_t oxpcodecs_codec_id_family(uint64_t id) { return static_cast<uint16_t>(id >> 48); }
inline uint32_t oxpcodecs_codec_id_rate(uint64_t id) { return static_cast<uint32_t>(id >> 8) & 0xFFFFFF; }

// The row with exactly this id, or null.
const oxpcodecs_entry* oxpcodecs_find(uint64_t codec_id);
// The whole table (for listings and tests).
const oxpcodecs_entry* oxpcodecs_table(size_t* count);

// Bytes of one 20 ms Speex frame at this quality and rate (8000 narrowband,
// 32000 ultra-wideband, anything else wideband); 0 when no encoder could be made.
int oxpcodecs_speex_get_frame_bytes(int quality, int rate);

// Self-delimiting length field in front of every Opus packet of a payload.
// Writes n and returns the field size (out needs room for 8 bytes).
int oxpcodecs_opus_write_length(uint8_t* out, int n);
// Reads a field: returns its size and sets *length, or -1 when the input ends
// inside the field or the value is beyond any packet size.
int oxpcodecs_opus_read_length(const uint8_t* in, int in_len, int* length);
// Size of the field that oxpcodecs_opus_write_length would write for n.
int oxpcodecs_opus_length_size(int n);
