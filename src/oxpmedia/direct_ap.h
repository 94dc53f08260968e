// The media processor of one call: captured blocks in, media frames out to
// the call's protocol processor; received media frames in, one receive track
// (jitter buffer, decoder, resampler) per remote talker, and the mix of the
// six loudest talkers at their volumes out to the playback device.
// Thread rules: sending and receiving run on the scheduler thread, the
// playback mix on the thread that plays, volume setters on the connection
// manager's thread. The processor's own decoder thread decodes the talkers'
// next frames ahead of their play-out (outside the processor's mutex, under
// the jitter buffer's), so that talkers whose frames arrive together do not
// all decode in one playback block; the mix decodes only what the decoder
// thread has not reached. The processor's mutex guards the track map, the
// volume map and the track pool; a jitter buffer's own mutex is taken after
// it. New tracks are made outside the processor's mutex.
// The per-block paths do not allocate: tracks, frame views and scratch
// buffers are made at creation or configuration.
#pragma once

#include <cstdint>
#include <ostream>

#include "oxp/oxp_frame.h"
#include "oxpmedia/gains.h"
#include "oxpmedia/jitterbuf.h"

struct direct_ap;
struct oxp_processor;

// Where the media processor meets its call's protocol processor. The
// connection binds it (oxpmedia_set_processor binds the OXP processor's own
// operations); tests bind their own.
struct oxpmedia_call_link {
  void* context;
  // Takes the frame in every case; false when it could not be queued.
  bool (*send)(void* context, oxp_frame* frame);
  // voice true: the talker started speaking; false: went silent.
  void (*voice)(void* context, bool voice);
};

enum : int {
  OXPMEDIA_ERR_NO_FRAME = -120,
  OXPMEDIA_ERR_NO_PROCESSOR = -100,
  OXPMEDIA_ERR_NOT_CONFIGURED = -10,
  OXPMEDIA_ERR_NO_CONFIG = -5,
  OXPMEDIA_ERR_OUT_OF_FRAMES = -3,
  OXPMEDIA_ERR_BLOCK_SIZE = -2,
  OXPMEDIA_ERR_OVERFLOW = -8,
  OXPMEDIA_MAX_MIXED = 6,
  OXPMEDIA_TRACK_POOL = 80,
  OXPMEDIA_UNITY_VOLUME = 10000,
};

direct_ap* oxpmedia_direct_ap_create(bool oxc32, intptr_t codec_option = 0);
// Returns at once: the processor's threads are joined and its memory freed
// on the process's media reaper thread (a call ends on the scheduler
// thread, which must not wait for a decode or an encode to finish). The
// processor must not be used afterwards.
void oxpmedia_direct_ap_destroy(direct_ap* ap);
// Waits until every processor destroyed so far is torn down (tests).
void oxpmedia_retired_settle();
void oxpmedia_set_processor(direct_ap* ap, oxp_processor* processor);
void oxpmedia_set_call_link(direct_ap* ap, const oxpmedia_call_link* link);

// direction 1 incoming, 0 outgoing. 0, or -1 when no codec row matches (the
// direction is then left without a configuration).
int config_audio_processing(direct_ap* ap, int direction, uint32_t frame_ms, uint32_t internal_rate,
                            uint32_t external_rate, uint16_t codec_family, uint16_t codec_sub, const uint32_t* params,
                            uint32_t jitter_min, uint32_t jitter_expected, uint32_t jitter_max,
                            uint32_t reduction_window, uint32_t delete_on_reduction);
void oxpmedia_config_transmission(direct_ap* ap, uint32_t remote_address, uint16_t remote_port, uint16_t callno,
                                  uint32_t user_id, uint8_t nq, uint8_t u_type, uint8_t energy_default);
void oxpmedia_config_silence_suppression(direct_ap* ap, uint32_t threshold, uint32_t adaptive_period,
                                         uint32_t signal_time, uint32_t silence_time, uint32_t detect, uint32_t mode);
// 0, -1 when the filter cannot be made for the outgoing configuration.
int oxpmedia_config_nf(direct_ap* ap, bool denoise, bool vad, bool agc);
// -> 0; -1 when no encoder can be made (layers outside 1..15), -2 no decoder (window < 3).
int oxpmedia_config_recovery(direct_ap* ap, uint32_t layers, uint32_t window);
void oxpmedia_set_input_gain(direct_ap* ap, int db);
void oxpmedia_set_input_offset_gain(direct_ap* ap, int db);
void oxpmedia_set_output_gain(direct_ap* ap, int db);
void oxpmedia_set_output_offset_gain(direct_ap* ap, int db);
void oxpmedia_pause_incoming(direct_ap* ap);
void oxpmedia_resume_incoming(direct_ap* ap);
void oxpmedia_pause_outgoing(direct_ap* ap);
void oxpmedia_resume_outgoing(direct_ap* ap);

// One captured block: samples from data_start to data_end. Takes the frame.
// -> 1 frame sent, 0 absorbed, negative error (codes above).
int oxpmedia_send_audio(direct_ap* ap, oxp_frame* frame);
// A received mini frame (at buffer offset 3, `length` covering it). Takes it.
void oxpmedia_receive_audio(direct_ap* ap, oxp_frame* frame);
// Mixes one playback block. -> bytes produced, -1 without output.
int oxpmedia_get_incoming_audio(direct_ap* ap, int16_t* output, int length_bytes);
// Waits until the decoder thread has decoded ahead all it can (tests and
// benchmarks: what it does in the background is then done).
void oxpmedia_decode_ahead_settle(direct_ap* ap);
// Tests: the decoder thread calls gate(context) each time it wakes, before
// it decodes; a gate that blocks makes the decoder thread late (or busy).
void oxpmedia_set_decoder_gate(direct_ap* ap, void (*gate)(void* context), void* context);

// talker: the user id as the connection knows it (host order).
void oxpmedia_set_user_volume(direct_ap* ap, uint32_t user_id, uint64_t source_key, uint16_t volume);
void oxpmedia_remove_user_volume(direct_ap* ap, uint32_t user_id, uint64_t source_key);

struct oxpmedia_statistics {
  uint64_t elapsed_ms;
  uint32_t frames_received;
  uint32_t frames_sent;
  uint32_t out_of_order;
  uint32_t too_late;
  uint32_t missing;
  uint32_t rebuilt;
  uint32_t packets_dropped;
  uint32_t drops_on_exceed;
  uint32_t drops_on_too_late;
  uint32_t drops_on_reduction;
  uint32_t packets_disordered;
  uint32_t jitter_max;
  uint32_t jitter_average;
  uint32_t buffered_average_ms;
  uint32_t buffered_max_ms;
  uint32_t tracks;
  uint32_t spare_chains;  // receive chains made ahead for talkers still to come
};
int oxpmedia_get_statistics(direct_ap* ap, oxpmedia_statistics* stats, bool reset);
// The jitter buffer state of a talker's receive track (diagnostics and
// tests). False when the talker has no track.
bool oxpmedia_get_track_state(direct_ap* ap, uint32_t user_id, oxpmedia_jitterbuf_state* state);
void oxpmedia_dump(direct_ap* ap, std::ostream& out);
