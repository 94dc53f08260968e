// The jitter buffer of one receive track: media frames in as they arrive,
// a continuous stream of 16-bit PCM blocks out. It rebuilds each packet's
// send time from the 16-bit frame counter, orders packets by it, measures the
// inter-arrival jitter and adapts its depth, drops late and surplus packets,
// waits for or conceals missing ones, and decodes and resamples a packet only
// when it is played.
// Thread rules: every operation takes the buffer's own mutex; write runs on
// the receiving thread, read/peek/skip on the playing thread. The per-block
// path does not allocate: packet elements come from a pool sized at creation.
#pragma once

#include <cstdint>

#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/mediaframe.h"
#include "oxpmedia/resampler.h"

struct oxpmedia_jitterbuf;

// The statistics record, in this order.
struct oxpmedia_jitterbuf_stats {
  uint32_t packets_written;     // wr
  uint32_t packets_read;        // rd
  uint32_t packets_dropped;     // d1: in total (flush, overflow, allocation failure, head drops)
  uint32_t packets_disordered;  // d2
  uint32_t drops_on_too_late;   // d3
  uint32_t drops_on_exceed;     // d4
  uint32_t drops_on_reduction;  // d5
  uint32_t out_of_packets;      // op
  uint32_t ret_silence_prebuf;  // sp
  uint32_t ret_silence_gap;     // sg
  uint32_t jitter_accum;        // ja
  uint32_t jitter_val_cnt;      // jc
  uint32_t jitter_max;          // jm
  uint32_t buffered_accum;      // ac
  uint32_t buffered_count;      // cn
  uint32_t buffered_min;        // mi
  uint32_t buffered_max;        // mx
};

enum : int {
  OXPMEDIA_JB_ERR_NO_FRAME = -10,
  OXPMEDIA_JB_ERR_NO_ELEMENT = -100,
};

// Takes ownership of the decoder state and the resampler (also on failure).
// None for a frame duration or a byte rate of 0.
oxpmedia_jitterbuf* oxpmedia_jitterbuf_create(uint32_t min_jitter_ms, uint32_t expected_jitter_ms, uint32_t max_size_ms,
                                              uint32_t reduction_window, uint32_t delete_on_reduction,
                                              uint32_t frame_duration_ms, uint32_t bytes_per_ms,
                                              const oxpcodecs_entry* decoder_row, void* decoder_state,
                                              oxpcodecs_resampler* resampler, bool raw);
void oxpmedia_jitterbuf_destroy(oxpmedia_jitterbuf* jb);
// Always takes the frame. -> payload length, 0 for an empty payload (restart
// mark), -10 without a frame, -100 when no element could be had.
int oxpmedia_jitterbuf_write(oxpmedia_jitterbuf* jb, oxpmedia_frame* frame, uint16_t frame_counter);
// Mixes (or, raw, copies) up to length bytes into output at volume/10000.
// -> bytes produced.
int oxpmedia_jitterbuf_read(oxpmedia_jitterbuf* jb, int16_t* output, int length, uint32_t volume);
// Energy of the packet that would play next, or -1.
int oxpmedia_jitterbuf_peek_energy(oxpmedia_jitterbuf* jb);
// Consumes the next packet without playing it: 1 when one was consumed.
int oxpmedia_jitterbuf_skip_packet(oxpmedia_jitterbuf* jb);
// Decoding ahead of play-out. Talkers whose frames arrive together would
// all decode in the block where their audio runs out (an Opus or Speex
// frame costs up to a quarter of a block's share of the core, six of them
// more than a block). The next chunk may be decoded ahead when it is known
// without a decision of the play-out: while a chunk plays, the rest of the
// packet or the packet queued right after the one that plays; at a start
// (the stream's first packet, the first after a pause or a restart mark),
// the head, while pre-buffering waits. The read still takes its packets
// when it always did and plays the chunk decoded ahead only if it takes
// that packet: no delay is added and nothing else changes. The decoder runs under the buffer's lock, so any
// thread may decode ahead.
// A Speex or Opus decoder also decodes the packets that play-out drops
// before it saw them (their audio unused), in send order: it predicts each
// frame from the ones before and would otherwise drift from the sender's
// encoder. Whichever side decodes next does this first.
// -> the bytes of the playing chunk still to play when a decode ahead is
// possible (the smallest is the most urgent), 0 when dropped packets wait
// for the decoder, else -1.
int oxpmedia_jitterbuf_ahead_need(oxpmedia_jitterbuf* jb);
// Decodes the dropped packets the decoder has not seen and the next chunk
// ahead. -> whether it decoded anything.
bool oxpmedia_jitterbuf_decode_ahead(oxpmedia_jitterbuf* jb);
// Of the buffers given, the index of the one to decode ahead first, or -1.
int oxpmedia_jitterbuf_most_urgent(oxpmedia_jitterbuf* const* buffers, int count);
// Copies the statistics (and zeroes them with reset): 0, or -1.
int oxpmedia_jitterbuf_get_stats(oxpmedia_jitterbuf* jb, oxpmedia_jitterbuf_stats* stats, bool reset);
void oxpmedia_jitterbuf_reset(oxpmedia_jitterbuf* jb);

// Read-only view of the adaptive state, for diagnostics and tests.
struct oxpmedia_jitterbuf_state {
  uint32_t target_ms;
  uint32_t max_size_ms;
  uint32_t expected_x2_ms;
  int32_t depth;
  int32_t max_depth;
  uint32_t pool_size;        // elements made at creation; the pool never grows
  uint32_t pool_drops;       // packets dropped because no element was left
  uint32_t decoded_ahead;    // chunks decoded ahead of their play-out
  uint32_t decoded_at_play;  // chunks decoded by the read that plays them
  uint32_t caught_up;        // packets dropped from play-out, decoded to keep the decoder in step
  uint32_t catchup_lost;     // dropped packets a stateful decoder never saw (too many at once)
  uint32_t prebuffering;
  uint32_t buffered_bytes;
};
void oxpmedia_jitterbuf_get_state(oxpmedia_jitterbuf* jb, oxpmedia_jitterbuf_state* state);
