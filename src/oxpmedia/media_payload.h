// The media payload of a mini frame: the 17 bytes in front of the codec
// payload that let the receiver place a frame (sequence, frame counter), add
// delay for the sender's link (nq), tell talkers apart (u_id) and pick the
// loudest talkers without decoding (energy). Offsets count from the first
// byte of the mini frame on the wire, which sits at buffer offset 3 of an
// oxp_frame. Multi-byte fields are big-endian.
#pragma once

#include <cstdint>

#include "oxp/oxp_frame.h"

enum {
  OXPMEDIA_HEADER_SIZE = 17,                                     // mini-frame bytes before the codec payload
  OXPMEDIA_MIN_FRAME = 18,                                       // the smallest frame that carries audio
  OXPMEDIA_LENGTH_BASE = 5,                                      // the length field counts from this offset
  OXPMEDIA_DATA_START = OXP_MINI_OFFSET + OXPMEDIA_HEADER_SIZE,  // buffer offset of the first codec byte
  OXPMEDIA_MAX_LENGTH = 0x0FFF,
  OXPMEDIA_ENERGY_WINDOW_MAX = 30,
};

// The fields of a parsed media payload.
struct oxpmedia_payload {
  uint16_t callno;         // 15 bits
  uint8_t sequence;        // byte 2
  uint8_t redundancy;      // blocks announced in the high nibble of byte 3
  uint16_t length;         // 12-bit length field
  uint16_t frame_counter;  // bytes 5-6
  uint8_t nq;
  uint8_t u_type;
  uint32_t talker;  // bytes 11-14 read as a native value: the key of tracks and volumes
  uint16_t energy;
  uint32_t payload_offset;  // mini-frame offset of the codec payload (17)
  uint32_t payload_size;    // codec payload bytes (length field - 12)
};

// Parses the mini frame of `size` bytes. 0, or -1 when shorter than 18
// bytes, -2 when its length field does not fit its header or the frame.
int oxpmedia_payload_parse(const uint8_t* mini, uint32_t size, oxpmedia_payload* out);

// The 12-bit length field of a mini frame (bytes 3-4).
inline uint16_t oxpmedia_length_field(const uint8_t* mini) {
  return static_cast<uint16_t>(((mini[3] & 0x0F) << 8) | mini[4]);
}
inline void oxpmedia_set_length_field(uint8_t* mini, uint32_t redundancy, uint32_t length) {
  mini[3] = static_cast<uint8_t>(((redundancy & 0x0F) << 4) | ((length >> 8) & 0x0F));
  mini[4] = static_cast<uint8_t>(length);
}
inline uint8_t oxpmedia_redundancy_count(const uint8_t* mini) { return static_cast<uint8_t>(mini[3] >> 4); }

// Bytes 7-16: link quality, participant type, the talker id as stored
// (`talker_be` holds the user id already in network order), energy.
void oxpmedia_payload_fill(uint8_t* mini, uint8_t nq, uint8_t u_type, uint32_t talker_be, uint16_t energy);
// Bytes 0-6: call number, sequence, redundancy count 0 and the length of
// `payload_size` codec bytes, frame counter.
void oxpmedia_payload_write_header(uint8_t* mini, uint16_t callno, uint8_t sequence, uint32_t payload_size,
                                   uint16_t frame_counter);

// Sliding window of block energies; the newest value weighs most so that the
// energy a frame announces follows the talker's latest level.
struct oxpmedia_energy_window {
  uint16_t values[OXPMEDIA_ENERGY_WINDOW_MAX];
  uint32_t size;
  uint32_t position;  // where the next value goes: also the oldest value
};
// Three values per frame's worth of blocks, at most 30; all zero.
void oxpmedia_energy_window_reset(oxpmedia_energy_window* w, uint32_t blocks_per_frame);
void oxpmedia_energy_window_put(oxpmedia_energy_window* w, uint32_t energy);
// Sum(w*e)/Sum(w), weights 1 (oldest) to size (newest); low 16 bits.
uint16_t oxpmedia_energy_window_value(const oxpmedia_energy_window* w);

// Mean absolute deviation from a slow DC estimate `dc` (kept by the caller
// across blocks), in linear sample units.
uint32_t oxpmedia_block_energy(const int16_t* samples, uint32_t count, int32_t* dc);
