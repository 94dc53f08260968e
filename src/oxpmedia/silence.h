// Silence detection on captured blocks: the block energy (after a DC
// tracker), its logarithmic level, and the talk-burst decision with fixed or
// adaptive threshold and hold times. Also the suppression settings of a call
// as requested and in effect.
// Thread rules: owned by one media processor, used under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

enum : uint32_t {
  OXPMEDIA_SUPPRESSION_NONE = 0,
  OXPMEDIA_SUPPRESSION_DETECTOR = 1,  // suppress blocks the detector judges silent
  OXPMEDIA_SUPPRESSION_CODEC = 2,     // suppress frames the codec judges silent
};

struct oxpmedia_silence_settings {
  uint32_t mode;
  uint32_t detect;           // report voice and silence to the protocol
  uint32_t threshold;        // 0: adaptive
  uint32_t adaptive_period;  // ms
  uint32_t signal_time;      // ms
  uint32_t silence_time;     // ms
};

// Requested from the client's thread, applied by the sending thread at its
// next block; the lock guards both settings and is only tried by the
// sender, which never waits for it.
struct oxpmedia_silence_config {
  oxpmedia_silence_settings requested;
  oxpmedia_silence_settings in_effect;  // written by the sender under the lock
  std::atomic<bool> changed;
  std::mutex lock;
};

struct oxpmedia_silence_detector {
  uint32_t adaptive;
  uint32_t in_talk_burst;
  uint32_t threshold;     // level 0..127
  uint32_t window;        // blocks
  uint32_t signal_hold;   // blocks
  uint32_t silence_hold;  // blocks
  uint32_t min_above;
  uint32_t max_below;
  uint32_t count_above;
  uint32_t count_below;
  uint32_t transition_count;
};

// Stores the requested settings and flags a change that takes effect at the
// next outgoing block.
void oxpmedia_silence_config_request(oxpmedia_silence_config* config, uint32_t threshold, uint32_t adaptive_period,
                                     uint32_t signal_time, uint32_t silence_time, uint32_t detect, uint32_t mode);
// Puts a flagged change into effect: replaces *detector (none for mode 2 or
// with neither suppression nor detection). Times become blocks as
// time x blocks per frame / frame duration. Returns whether a change took effect.
bool oxpmedia_silence_config_apply(oxpmedia_silence_config* config, uint32_t blocks_per_frame,
                                   uint32_t frame_duration_ms, oxpmedia_silence_detector** detector);

oxpmedia_silence_detector* oxpmedia_silence_detector_create(bool adaptive, uint32_t threshold_level, uint32_t window,
                                                            uint32_t signal_hold, uint32_t silence_hold);
void oxpmedia_silence_detector_destroy(oxpmedia_silence_detector* detector);

// G.711 mu-law code of an energy, inverted: 0..127, rising with the logarithm.
uint32_t oxpmedia_energy_level(uint32_t energy);

// Measures the block (always, also without a detector) and decides:
// 1 voice, 0 silence, -1 no data. *dc is the caller's DC tracker.
int oxpmedia_silence_detector_process(oxpmedia_silence_detector* detector, const int16_t* samples, int bytes,
                                      uint32_t* energy, int32_t* dc);
