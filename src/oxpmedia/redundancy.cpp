/*
 * Adds XOR parity to outgoing frames and uses it to rebuild lost ones on the receiving side. For
 * layer i the encoder appends the XOR of the frames sent i and 2i before the carrier, so with the
 * carrier and one of those two the decoder can compute the other. The decoder keeps a window of
 * slots ordered by age and tries to fill gaps around each accepted frame. After a call to
 * oxpmedia_recovery_process, the caller fetches the new and rebuilt frames with
 * oxpmedia_recovery_next before passing in another.
 */
#include "oxpmedia/redundancy.h"

#include <cstring>
#include <new>

#include "oxpmedia/media_payload.h"

namespace {

enum : int { kTagRedundancy = 0x133 };

uint8_t* mini_of(oxp_frame* f) { return f->buffer + OXP_MINI_OFFSET; }

// The length field, or -1 when the frame is too short to hold what it
// announces (5 header bytes plus the field's bytes).
int checked_length(oxp_frame* f) {
  // Makes sure the length field itself lies inside the frame before it is read.
  if (f->length < OXP_MINI_OFFSET + OXPMEDIA_LENGTH_BASE) return -1;
  const uint32_t len = oxpmedia_length_field(mini_of(f));
  if (OXP_MINI_OFFSET + OXPMEDIA_LENGTH_BASE + len > f->length) return -1;
  return static_cast<int>(len);
}

}  // namespace

// history[0] is the latest frame added and higher indices are older. Layer i reaches back 2i
// frames, so 3 layers need indices 0 to 6, which is 7 entries.
struct oxpmedia_redundancy_encoder {
  uint32_t layers;
  uint32_t history_size;  // 2L + 1
  oxp_frame* history[2 * OXPMEDIA_RED_MAX_LAYERS + 1];
  uint8_t sequence;
};

oxpmedia_redundancy_encoder* oxpmedia_redundancy_encoder_create(uint32_t layers) {
  if (layers < 1 || layers > OXPMEDIA_RED_MAX_LAYERS) return nullptr;
  // The braces zero the structure: the history starts empty, and the first frame gets sequence
  // number 1.
  auto* enc = new (std::nothrow) oxpmedia_redundancy_encoder{};
  if (enc == nullptr) return nullptr;
  enc->layers = layers;
  enc->history_size = 2 * layers + 1;
  return enc;
}

void oxpmedia_redundancy_encoder_destroy(oxpmedia_redundancy_encoder* enc) {
  if (enc == nullptr) return;
  for (uint32_t k = 0; k < enc->history_size; ++k) {
    if (enc->history[k] != nullptr) destroy_oxp_frame(enc->history[k], kTagRedundancy);
  }
  delete enc;
}

uint32_t oxpmedia_redundancy_layers(const oxpmedia_redundancy_encoder* enc) { return enc != nullptr ? enc->layers : 0; }

// Edits the frame in place and returns the number of parity blocks appended. It gives -100 for
// null arguments, -1 for a bad length before anything has changed, and -10 if the blocks do not
// fit.
int oxpmedia_redundancy_add(oxpmedia_redundancy_encoder* enc, oxp_frame* frame) {
  if (enc == nullptr || frame == nullptr) return -100;
  const int own_length = checked_length(frame);
  if (own_length < 0) return -1;
  uint8_t* mini = mini_of(frame);
  // Wraps from 255 to 0. The decoder orders frames by this byte.
  enc->sequence = static_cast<uint8_t>(enc->sequence + 1);
  mini[2] = enc->sequence;

  const uint32_t last = enc->history_size - 1;
  // The oldest reference is released before the shift overwrites its pointer.
  if (enc->history[last] != nullptr) destroy_oxp_frame(enc->history[last], kTagRedundancy);
  std::memmove(&enc->history[1], &enc->history[0], last * sizeof(oxp_frame*));
  // The history keeps a reference of its own. Later calls read this frame's payload again, so its
  // bytes must stay unchanged while it is held.
  oxp_frame_increase_access_count(frame, kTagRedundancy);
  enc->history[0] = frame;

  // Blocks go behind the codec payload; anything the frame held there before
  // is overwritten.
  const uint32_t start = OXP_MINI_OFFSET + OXPMEDIA_LENGTH_BASE + static_cast<uint32_t>(own_length);
  uint32_t end = start;
  uint32_t written = 0;
  for (uint32_t i = 1; i <= enc->layers && 2 * i < enc->history_size; ++i) {
    oxp_frame* fa = enc->history[i];
    oxp_frame* fb = enc->history[2 * i];
    // Blocks build up at the start of a stream. With 2 layers, frames 1 and 2 carry none, frames 3
    // and 4 one, and from frame 5 on two.
    if (fa == nullptr || fb == nullptr) break;
    const uint32_t a = oxpmedia_length_field(mini_of(fa));
    const uint32_t b = oxpmedia_length_field(mini_of(fb));
    const uint32_t longest = a > b ? a : b;
    // If one block does not fit, those already written are given up as well: count and length go
    // back to the bare payload. The frame stays in the history and keeps its sequence number.
    if (end + OXPMEDIA_RED_BLOCK_HEADER + longest > OXP_FRAME_CAPACITY) {
      oxpmedia_set_length_field(mini, 0, static_cast<uint32_t>(own_length));
      frame->length = start;
      frame->data_end = static_cast<int32_t>(start);
      return -10;
    }
    uint8_t* out = frame->buffer + end;
    // Packs two 12-bit lengths into three bytes: 0x123 and 0x456 become 12 34 56 in hex.
    out[0] = static_cast<uint8_t>(a >> 4);
    out[1] = static_cast<uint8_t>(((a & 0x0F) << 4) | ((b >> 8) & 0x0F));
    out[2] = static_cast<uint8_t>(b);
    const uint8_t* pa = mini_of(fa) + OXPMEDIA_LENGTH_BASE;
    const uint8_t* pb = mini_of(fb) + OXPMEDIA_LENGTH_BASE;
    const uint32_t shortest = a < b ? a : b;
    uint8_t* x = out + OXPMEDIA_RED_BLOCK_HEADER;
    for (uint32_t k = 0; k < shortest; ++k) x[k] = static_cast<uint8_t>(pa[k] ^ pb[k]);
    // Past the shorter payload the longer one is copied as it is, as if the shorter were padded
    // with zeros. Lengths of 100 and 80 give 80 XORed and 20 plain bytes.
    if (a > b) std::memcpy(x + shortest, pa + shortest, a - shortest);
    if (b > a) std::memcpy(x + shortest, pb + shortest, b - shortest);
    end += OXPMEDIA_RED_BLOCK_HEADER + longest;
    ++written;
  }
  // The count is written after the loop, when the number of blocks is known; the length field
  // still covers the payload alone.
  oxpmedia_set_length_field(mini, written, static_cast<uint32_t>(own_length));
  frame->length = end;
  frame->data_end = static_cast<int32_t>(end);
  return static_cast<int>(written);
}

namespace {

// A slot is parsed when first needed, and the result, including kBad, stands until the slot is
// cleared or refilled.
enum : uint8_t { kUnparsed = 0, kParsed = 1, kBad = 2 };

struct slot_block {
  uint32_t position;  // buffer offset of the XOR bytes
  uint16_t a;         // length field of the frame i earlier
  uint16_t b;         // length field of the frame 2i earlier
};

struct slot {
  oxp_frame* frame;
  uint8_t state;
  uint8_t blocks;
  uint16_t length;  // the frame's own length field
  slot_block block[OXPMEDIA_RED_MAX_LAYERS];
};

}  // namespace

// Slot k stands for sequence number newest - k, modulo 256. occupied counts the slots that hold a
// frame, and for each of them the decoder owns one reference.
struct oxpmedia_recovery_decoder {
  uint32_t window;
  slot* slots;       // slot 0 the newest
  uint8_t* release;  // per slot: ready to hand out
  uint32_t occupied;
  uint8_t newest;
  uint32_t scan;  // next slot to look at in the release scan, counting down; window when done
  oxpmedia_recovery_stats stats;
};

oxpmedia_recovery_decoder* oxpmedia_recovery_decoder_create(uint32_t window) {
  // A window of 3 is the smallest that holds a carrier and the two frames its first block covers.
  if (window < 3 || window > 256) return nullptr;
  auto* dec = new (std::nothrow) oxpmedia_recovery_decoder{};
  if (dec == nullptr) return nullptr;
  dec->window = window;
  dec->slots = new (std::nothrow) slot[window]();
  dec->release = new (std::nothrow) uint8_t[window]();
  if (dec->slots == nullptr || dec->release == nullptr) {
    // One of the two arrays may have been allocated; delete[] accepts null for the other.
    delete[] dec->slots;
    delete[] dec->release;
    delete dec;
    return nullptr;
  }
  dec->scan = window;
  return dec;
}

void oxpmedia_recovery_decoder_destroy(oxpmedia_recovery_decoder* dec) {
  if (dec == nullptr) return;
  for (uint32_t k = 0; k < dec->window; ++k) {
    if (dec->slots[k].frame != nullptr) destroy_oxp_frame(dec->slots[k].frame, kTagRedundancy);
  }
  delete[] dec->slots;
  delete[] dec->release;
  delete dec;
}

namespace {

// Forgets the frame without releasing it, so the caller must have destroyed or moved it first.
void clear_slot(slot* s) {
  s->frame = nullptr;
  s->state = kUnparsed;
  s->blocks = 0;
  s->length = 0;
}

// Reads the carrier's length field and parity blocks; everything must lie
// inside the frame, or the slot is marked bad and carries no blocks.
void parse_slot(slot* s) {
  if (s->state != kUnparsed || s->frame == nullptr) return;
  // Marked bad in advance, so that each early return below leaves the slot bad with no blocks.
  s->state = kBad;
  s->blocks = 0;
  oxp_frame* f = s->frame;
  const int len = checked_length(f);
  // Also catches the -1 of a frame shorter than it announces.
  if (len < 2) return;
  const uint32_t count = oxpmedia_redundancy_count(mini_of(f));
  uint32_t pos = OXP_MINI_OFFSET + OXPMEDIA_LENGTH_BASE + static_cast<uint32_t>(len);
  // Rejects a count whose block headers alone would not fit; the loop then checks the parity bytes
  // too.
  if (pos + OXPMEDIA_RED_BLOCK_HEADER * count > f->length) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + OXPMEDIA_RED_BLOCK_HEADER > f->length) return;
    const uint8_t* p = f->buffer + pos;
    // Undoes the encoder's packing: 12 34 56 in hex gives a = 0x123 and b = 0x456.
    const uint16_t a = static_cast<uint16_t>((p[0] << 4) | (p[1] >> 4));
    const uint16_t b = static_cast<uint16_t>(((p[1] & 0x0F) << 8) | p[2]);
    const uint32_t longest = a > b ? a : b;
    if (pos + OXPMEDIA_RED_BLOCK_HEADER + longest > f->length) return;
    s->block[i] = slot_block{pos + OXPMEDIA_RED_BLOCK_HEADER, a, b};
    pos += OXPMEDIA_RED_BLOCK_HEADER + longest;
  }
  s->length = static_cast<uint16_t>(len);
  // Set after the last block has passed, so entries filled before a failure are never used.
  s->blocks = static_cast<uint8_t>(count);
  s->state = kParsed;
}

uint32_t block_count(oxpmedia_recovery_decoder* dec, uint32_t k) {
  slot* s = &dec->slots[k];
  if (s->frame == nullptr) return 0;
  parse_slot(s);
  return s->blocks;
}

// Rebuilds slot t from block i of the carrier in slot c and the frame in
// slot o. -> 1 when rebuilt.
int recover(oxpmedia_recovery_decoder* dec, uint32_t t, uint32_t c, uint32_t i, uint32_t o) {
  if (t >= dec->window || c >= dec->window || o >= dec->window) return 0;
  slot* target = &dec->slots[t];
  slot* carrier = &dec->slots[c];
  slot* other = &dec->slots[o];
  // An occupied target is left alone, which lets the rules below try slots without checking them
  // first.
  if (target->frame != nullptr || carrier->frame == nullptr || other->frame == nullptr) return 0;
  parse_slot(carrier);
  if (carrier->state != kParsed || i < 1 || i > carrier->blocks) return 0;
  const slot_block& blk = carrier->block[i - 1];
  const int other_len = checked_length(other->frame);
  uint32_t target_len;
  // A higher slot is older. For carrier c and layer i, slot c + i has length a and slot c + 2i has
  // length b; the caller must pass the one that is not the target as o.
  if (t == c + 2 * i) {
    target_len = blk.b;
    // A different length means that the block was not made from this frame, and the XOR would give
    // garbage.
    if (other_len != blk.a) return -1;
  } else if (t == c + i) {
    target_len = blk.a;
    if (other_len != blk.b) return -1;
  } else {
    return 0;
  }
  if (target_len < 1) return -1;
  oxp_frame* f = new_oxp_frame(kTagRedundancy);
  if (f == nullptr) return 0;
  uint8_t* out = mini_of(f);
  const uint8_t* cm = mini_of(carrier->frame);
  out[0] = cm[0];
  out[1] = cm[1];
  // Counts back from the carrier: carrier 5 and a target two slots older give 3, and carrier 1
  // wraps to 255.
  out[2] = static_cast<uint8_t>(cm[2] - (t - c));
  oxpmedia_set_length_field(out, 0, target_len);
  const uint8_t* bx = carrier->frame->buffer + blk.position;
  const uint8_t* ox = mini_of(other->frame) + OXPMEDIA_LENGTH_BASE;
  const uint32_t shortest = target_len < static_cast<uint32_t>(other_len) ? target_len : other_len;
  uint8_t* dst = out + OXPMEDIA_LENGTH_BASE;
  // The parity XORed with the surviving frame gives the lost one. If the lost payload was the
  // longer, its tail lies unmixed in the block and is copied below.
  for (uint32_t k = 0; k < shortest; ++k) dst[k] = static_cast<uint8_t>(bx[k] ^ ox[k]);
  if (target_len > shortest) std::memcpy(dst + shortest, bx + shortest, target_len - shortest);
  f->length = OXP_MINI_OFFSET + OXPMEDIA_LENGTH_BASE + target_len;
  f->data_start = OXPMEDIA_DATA_START;
  f->data_end = static_cast<int32_t>(f->length);
  f->read_offset = 0;
  f->callno = carrier->frame->callno;
  f->peer_key_lo = carrier->frame->peer_key_lo;
  f->peer_key_hi = carrier->frame->peer_key_hi;
  target->frame = f;
  // A rebuilt frame has no parity blocks, so it can serve as the other frame of a block but not as
  // a carrier.
  target->state = kParsed;
  target->blocks = 0;
  target->length = static_cast<uint16_t>(target_len);
  dec->release[t] = 1;
  ++dec->occupied;
  ++dec->stats.rebuilt;
  return 1;
}

// Folds the -1 of a mismatch into 0, so that the rules can simply add up results.
int rebuild(oxpmedia_recovery_decoder* dec, uint32_t t, uint32_t c, uint32_t i, uint32_t o) {
  return recover(dec, t, c, i, o) == 1 ? 1 : 0;
}

// The arrived frame is the older one of a newer carrier's block. With s = 4 and i = 1, carrier 2
// rebuilds slot 3.
int rule_backward(oxpmedia_recovery_decoder* dec, uint32_t s, uint32_t layers) {
  int n = 0;
  for (uint32_t i = 1; i <= layers && s >= 2 * i; ++i) n += rebuild(dec, s - i, s - 2 * i, i, s);
  return n;
}

// The arrived frame is the younger one of a newer carrier's block. With s = 3 and i = 2, carrier 1
// rebuilds slot 5.
int rule_middle(oxpmedia_recovery_decoder* dec, uint32_t s, uint32_t layers) {
  int n = 0;
  for (uint32_t i = 1; i <= layers && s >= i && s + i < dec->window; ++i) n += rebuild(dec, s + i, s - i, i, s);
  return n;
}

// The arrived frame is the carrier. The first pass climbs, so that slot s + 2 rebuilt with i = 1
// can help to rebuild s + 4 with i = 2.
int rule_forward(oxpmedia_recovery_decoder* dec, uint32_t s, uint32_t layers) {
  int n = 0;
  for (uint32_t i = 1; i <= layers && s + 2 * i < dec->window; ++i) n += rebuild(dec, s + 2 * i, s, i, s + i);
  // Keeps s + 2i inside the window: with 8 slots and s = 1, top is 3 and reaches slot 7. The pass
  // then runs downwards, so that s + 2 rebuilt with i = 2 can serve i = 1.
  uint32_t top = (dec->window - s - 1) / 2;
  if (top > layers) top = layers;
  for (uint32_t i = top; i >= 1; --i) n += rebuild(dec, s + i, s, i, s + 2 * i);
  return n;
}

// Uses two neighbouring carriers, p for even k and p + 1 for odd k. The helper slot is newer than
// the target, so it may have been rebuilt a step earlier. For k = 5, carrier p + 1 with layer 2
// uses slot p + 3. Two such carriers can thus fill up to 2 * layers missing frames in a row.
int rule_pair(oxpmedia_recovery_decoder* dec, uint32_t p, uint32_t layers) {
  int n = 0;
  for (uint32_t k = 2; k <= 2 * layers + 1 && p + k < dec->window; ++k)
    n += rebuild(dec, p + k, p + (k % 2), k / 2, p + (k + 1) / 2);
  return n;
}

}  // namespace

// Takes over the frame whatever the result: -100 for null arguments, -10 for a frame too short, 0
// for one older than the window, otherwise 1 plus the number rebuilt.
int oxpmedia_recovery_process(oxpmedia_recovery_decoder* dec, oxp_frame* frame) {
  if (frame == nullptr) return -100;
  if (dec == nullptr) {
    destroy_oxp_frame(frame, kTagRedundancy);
    return -100;
  }
  // Frames released by the previous call but not fetched lose their flag here and are not handed
  // out later.
  std::memset(dec->release, 0, dec->window);
  dec->scan = dec->window;
  if (frame->length < OXP_MINI_OFFSET + 3) {
    destroy_oxp_frame(frame, kTagRedundancy);
    return -10;
  }
  const uint8_t sequence = mini_of(frame)[2];
  const uint32_t n = dec->window;
  int32_t d = 0;
  if (dec->occupied > 0) {
    const uint32_t back = static_cast<uint8_t>(dec->newest - sequence);
    // Reads the byte difference as signed, positive meaning older. Newest 5 and sequence 3 give 2;
    // newest 254 and sequence 1 give 253, hence -3, three frames newer.
    d = back < 128 ? static_cast<int32_t>(back) : static_cast<int32_t>(back) - 256;
  }
  if (dec->occupied == 0) {
    dec->newest = sequence;
    clear_slot(&dec->slots[0]);
    dec->slots[0].frame = frame;
    dec->release[0] = 1;
    dec->occupied = 1;
  } else if (d >= static_cast<int32_t>(n)) {
    ++dec->stats.out_of_order;
    ++dec->stats.too_late;
    destroy_oxp_frame(frame, kTagRedundancy);
    return 0;
  } else if (d < 0) {
    const uint32_t shift = static_cast<uint32_t>(-d);
    // Releases the frames that the shift pushes out: with 8 slots and a shift of 2, slots 6 and 7.
    for (uint32_t k = (shift >= n ? 0 : n - shift); k < n; ++k) {
      if (dec->slots[k].frame != nullptr) {
        destroy_oxp_frame(dec->slots[k].frame, kTagRedundancy);
        clear_slot(&dec->slots[k]);
        --dec->occupied;
      }
    }
    if (shift < n) {
      std::memmove(&dec->slots[shift], &dec->slots[0], (n - shift) * sizeof(slot));
      // These pointers now live in higher slots, so the old entries are cleared without destroying
      // the frames.
      for (uint32_t k = 0; k < shift; ++k) clear_slot(&dec->slots[k]);
    } else {
      for (uint32_t k = 0; k < n; ++k) clear_slot(&dec->slots[k]);
    }
    dec->slots[0].frame = frame;
    dec->release[0] = 1;
    ++dec->occupied;
    dec->newest = sequence;
    // The numbers jumped over count as missing: from 5 to 8 the shift is 3 and two are added.
    dec->stats.missing += shift - 1;
    d = 0;
  } else {
    slot* s = &dec->slots[d];
    if (s->frame == nullptr) {
      clear_slot(s);
      s->frame = frame;
      dec->release[d] = 1;
      ++dec->occupied;
      if (d > 0) {
        ++dec->stats.out_of_order;
        // A frame older than the first one seen was never counted missing.
        if (dec->stats.missing > 0) --dec->stats.missing;
      }
    } else {
      // The slot holds a duplicate or a rebuilt frame. The arrival replaces it, since it may carry
      // parity blocks that a rebuilt one lacks, but no release flag is set, so the same audio is
      // not handed out twice.
      destroy_oxp_frame(s->frame, kTagRedundancy);
      clear_slot(s);
      s->frame = frame;
      if (d > 0) ++dec->stats.out_of_order;
    }
  }

  const uint32_t s = static_cast<uint32_t>(d);
  int rebuilt = 0;
  const uint32_t layers = block_count(dec, s);
  // A full window has no gap to fill, and excluding the last slot keeps the look at s + 1 below
  // within the array.
  if (dec->occupied < n && layers > 0 && s != n - 1) {
    if (s == 0) {
      // Slot 0 has no newer carriers, so the backward and middle rules would find nothing here.
      if (dec->slots[1].frame != nullptr && block_count(dec, 1) == layers) {
        rebuilt += rule_pair(dec, 0, layers);
      } else {
        rebuilt += rule_forward(dec, 0, layers);
      }
    } else if (dec->slots[s + 1].frame != nullptr && block_count(dec, s + 1) == layers) {
      rebuilt += rule_pair(dec, s, layers);
      rebuilt += rule_backward(dec, s, layers);
    } else if (dec->slots[s - 1].frame == nullptr) {
      rebuilt += rule_backward(dec, s, layers);
      rebuilt += rule_middle(dec, s, layers);
      rebuilt += rule_forward(dec, s, layers);
    } else if (block_count(dec, s - 1) == layers) {
      // The newer neighbour is the first carrier of the pair; the arrived frame is the second.
      rebuilt += rule_pair(dec, s - 1, layers);
      rebuilt += rule_backward(dec, s, layers);
    } else {
      rebuilt += rule_backward(dec, s, layers);
      rebuilt += rule_middle(dec, s, layers);
      rebuilt += rule_forward(dec, s, layers);
    }
  }
  return 1 + rebuilt;
}

oxp_frame* oxpmedia_recovery_next(oxpmedia_recovery_decoder* dec) {
  if (dec == nullptr) return nullptr;
  while (dec->scan > 0) {
    // Starts at the oldest slot and counts down to 0, so frames come out in sequence order.
    const uint32_t k = --dec->scan;
    if (dec->release[k] && dec->slots[k].frame != nullptr) {
      dec->release[k] = 0;
      // The caller gets a reference of its own to destroy; the window keeps its own for further
      // rebuilding.
      oxp_frame_increase_access_count(dec->slots[k].frame, kTagRedundancy);
      return dec->slots[k].frame;
    }
  }
  return nullptr;
}

void oxpmedia_recovery_get_stats(oxpmedia_recovery_decoder* dec, oxpmedia_recovery_stats* stats, bool reset) {
  if (dec == nullptr || stats == nullptr) return;
  *stats = dec->stats;
  if (reset) dec->stats = oxpmedia_recovery_stats{};
}
