// Loss protection of media frames by XOR parity carried in later frames.
// The sender appends to each frame up to L parity blocks; block i is the XOR
// of the frames sent i and 2i frames earlier, so one lost frame can be
// rebuilt from a later frame's block and one more frame. The receiver keeps
// a window of recent frames by sequence number, rebuilds what the blocks
// allow, and hands frames on oldest first.
// Thread rules: an encoder and a decoder each belong to one thread (the
// sending and the receiving path of one call). Neither allocates after
// creation except the frames it rebuilds, which come from the frame pool.
#pragma once

#include <cstdint>

#include "oxp/oxp_frame.h"

enum {
  OXPMEDIA_RED_MAX_LAYERS = 15,
  OXPMEDIA_RED_BLOCK_HEADER = 3,
};

struct oxpmedia_redundancy_encoder;
struct oxpmedia_recovery_decoder;

// None for a layer count outside 1..15.
oxpmedia_redundancy_encoder* oxpmedia_redundancy_encoder_create(uint32_t layers);
void oxpmedia_redundancy_encoder_destroy(oxpmedia_redundancy_encoder* enc);
uint32_t oxpmedia_redundancy_layers(const oxpmedia_redundancy_encoder* enc);
// Numbers the frame, keeps a hold on it and appends the parity blocks the
// history allows. -> blocks appended; -100 without frame or encoder, -1 for
// a frame without a valid length field, -10 when the blocks do not fit (the
// frame then goes out unprotected).
int oxpmedia_redundancy_add(oxpmedia_redundancy_encoder* enc, oxp_frame* frame);

// None for a window below 3 frames.
oxpmedia_recovery_decoder* oxpmedia_recovery_decoder_create(uint32_t window);
void oxpmedia_recovery_decoder_destroy(oxpmedia_recovery_decoder* dec);
// Takes the caller's hold on the frame in every case. -> frames now ready
// for oxpmedia_recovery_next (0 when the frame was dropped as too old);
// -100 without decoder or frame, -10 for a frame too short for its header.
int oxpmedia_recovery_process(oxpmedia_recovery_decoder* dec, oxp_frame* frame);
// The next ready frame, oldest first, with a hold for the caller; or null.
oxp_frame* oxpmedia_recovery_next(oxpmedia_recovery_decoder* dec);

struct oxpmedia_recovery_stats {
  uint32_t out_of_order;
  uint32_t too_late;
  uint32_t missing;
  uint32_t rebuilt;
};
void oxpmedia_recovery_get_stats(oxpmedia_recovery_decoder* dec, oxpmedia_recovery_stats* stats, bool reset);
