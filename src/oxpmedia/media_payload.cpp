/*
 * Packs and unpacks the 17 bytes in front of the codec payload, and computes levels for their
 * energy field. The two writers touch separate bytes, 7-16 and 0-6, so either may run first. A
 * block's mean level goes into a window, whose weighted mean fits the 16-bit field. All state
 * lives with the caller: the window, which needs a reset before its first value, and the DC
 * estimate.
 */
#include "oxpmedia/media_payload.h"

#include <cstring>

int oxpmedia_payload_parse(const uint8_t* mini, uint32_t size, oxpmedia_payload* out) {
  if (mini == nullptr || size < OXPMEDIA_MIN_FRAME) return -1;
  const uint16_t length = oxpmedia_length_field(mini);
  // The length field must cover the rest of the header, and the frame must
  // hold what it announces; the data end comes from the field, since
  // redundancy blocks may follow the codec payload.
  if (length < OXPMEDIA_HEADER_SIZE - OXPMEDIA_LENGTH_BASE ||
      size < length + static_cast<uint32_t>(OXPMEDIA_LENGTH_BASE))
    return -2;
  out->callno = static_cast<uint16_t>(((mini[0] << 8) | mini[1]) & 0x7FFF);
  out->sequence = mini[2];
  out->redundancy = oxpmedia_redundancy_count(mini);
  out->length = length;
  out->frame_counter = static_cast<uint16_t>((mini[5] << 8) | mini[6]);
  out->nq = mini[7];
  out->u_type = mini[8];
  // Copied without a byte swap, exactly as the fill stores it, so the key matches the id given
  // there; memcpy also copes with the odd offset.
  std::memcpy(&out->talker, mini + 11, 4);
  out->energy = static_cast<uint16_t>((mini[15] << 8) | mini[16]);
  out->payload_offset = OXPMEDIA_HEADER_SIZE;
  out->payload_size = length + OXPMEDIA_LENGTH_BASE - OXPMEDIA_HEADER_SIZE;
  return 0;
}

void oxpmedia_payload_fill(uint8_t* mini, uint8_t nq, uint8_t u_type, uint32_t talker_be, uint16_t energy) {
  mini[7] = nq;
  mini[8] = u_type;
  mini[9] = 0;
  mini[10] = 0;
  std::memcpy(mini + 11, &talker_be, 4);
  mini[15] = static_cast<uint8_t>(energy >> 8);
  mini[16] = static_cast<uint8_t>(energy);
}

void oxpmedia_payload_write_header(uint8_t* mini, uint16_t callno, uint8_t sequence, uint32_t payload_size,
                                   uint16_t frame_counter) {
  mini[0] = static_cast<uint8_t>((callno >> 8) & 0x7F);
  mini[1] = static_cast<uint8_t>(callno);
  mini[2] = sequence;
  // 160 codec bytes give a length of 172, from which the parser gets 160 back. Payloads above 4083
  // bytes would overflow the 12 bits.
  oxpmedia_set_length_field(mini, 0, payload_size + OXPMEDIA_HEADER_SIZE - OXPMEDIA_LENGTH_BASE);
  mini[5] = static_cast<uint8_t>(frame_counter >> 8);
  mini[6] = static_cast<uint8_t>(frame_counter);
}

void oxpmedia_energy_window_reset(oxpmedia_energy_window* w, uint32_t blocks_per_frame) {
  uint32_t size = 3 * blocks_per_frame;
  if (size > OXPMEDIA_ENERGY_WINDOW_MAX) size = OXPMEDIA_ENERGY_WINDOW_MAX;
  // Keeps the modulo in put and value away from zero.
  if (size == 0) size = 3;
  w->size = size;
  w->position = 0;
  std::memset(w->values, 0, sizeof(w->values));
}

void oxpmedia_energy_window_put(oxpmedia_energy_window* w, uint32_t energy) {
  w->values[w->position] = static_cast<uint16_t>(energy > 0xFFFF ? 0xFFFF : energy);
  w->position = (w->position + 1) % w->size;
}

uint16_t oxpmedia_energy_window_value(const oxpmedia_energy_window* w) {
  uint64_t sum = 0;
  uint64_t weights = 0;
  for (uint32_t k = 0; k < w->size; ++k) {
    const uint32_t weight = k + 1;
    // Position holds the oldest value, so k runs from oldest to newest: 10, 20, 40 give (10 + 40 +
    // 120) / 6 = 28.
    sum += static_cast<uint64_t>(weight) * w->values[(w->position + k) % w->size];
    weights += weight;
  }
  return weights == 0 ? 0 : static_cast<uint16_t>(sum / weights);
}

uint32_t oxpmedia_block_energy(const int16_t* samples, uint32_t count, int32_t* dc) {
  if (count == 0) return 0;
  int32_t d = *dc;
  uint64_t sum = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t s = samples[k];
    // d is the DC level times 32768 and moves 1/256 of the way to each sample. From d = 0, a
    // sample of 1000 makes it 128000, a level of 3, so the deviation is 997.
    d += ((s * 32768) - d) >> 8;
    const int32_t dev = s - d / 32768;
    sum += static_cast<uint32_t>(dev < 0 ? -dev : dev);
  }
  *dc = d;
  return static_cast<uint32_t>(sum / count);
}
