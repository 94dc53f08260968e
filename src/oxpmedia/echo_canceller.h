// Line echo canceller of the headset path: an adaptive FIR filter in fixed
// point (normalised LMS) models the echo from the played signal (the
// reference, delayed by the driver) to the captured signal and subtracts it;
// a non-linear processor then clips and fades what remains while only the
// far end talks. Trained taps are kept in the flash file "/mnt/flash/taps",
// from which every canceller in filter mode starts.
// Thread rules: one canceller per driver, run on the scheduler thread; new
// parameters are stored as pending and picked up by the next block.
#pragma once

#include <cstdint>

enum : uint32_t {
  OXPMEDIA_LEC_FILTER = 4,
  OXPMEDIA_LEC_NLP = 2,
};

struct oxpmedia_lec;

// None without filter and NLP (or for zero taps).
oxpmedia_lec* oxpmedia_line_echo_canceler_create(bool with_filter, bool with_nlp, uint32_t taps, uint32_t ratio,
                                                 uint32_t att_ratio, uint32_t avg_weight, uint32_t noise_threshold,
                                                 uint32_t attenuation, uint32_t fade_period);
void oxpmedia_line_echo_canceler_destroy(oxpmedia_lec* lec);
void oxpmedia_line_echo_canceler_update(oxpmedia_lec* lec, bool with_filter, bool with_nlp, uint32_t ratio,
                                        uint32_t att_ratio, uint32_t avg_weight, uint32_t noise_threshold,
                                        uint32_t attenuation, uint32_t fade_period);
// One block of `block_bytes` captured bytes; the reference is the last
// `older_bytes` of the older played frame followed by the start of the newer
// one. -> 1 use the output, 0 the reference was silent, -1 mismatch, -99
// when the older part exceeds the block.
int oxpmedia_line_echo_canceler_process(oxpmedia_lec* lec, const int16_t* older, const int16_t* newer,
                                        const int16_t* captured, int16_t* output, int block_bytes, int older_bytes);
void oxpmedia_line_echo_canceler_reset(oxpmedia_lec* lec);
void oxpmedia_line_echo_canceler_start_adaptation(oxpmedia_lec* lec);
// Stops adapting and saves the taps.
void oxpmedia_line_echo_canceler_stop_adaptation(oxpmedia_lec* lec);
bool oxpmedia_line_echo_canceler_save_taps(oxpmedia_lec* lec);
bool oxpmedia_line_echo_canceler_load_taps(oxpmedia_lec* lec);
void oxpmedia_line_echo_canceler_start_recording(oxpmedia_lec* lec);
void oxpmedia_line_echo_canceler_stop_recording(oxpmedia_lec* lec);

// Stores new parameters; they take effect at the next processed block.
void ec_set_params(oxpmedia_lec* lec, uint32_t mode, uint32_t ratio, uint32_t att_ratio, uint32_t avg_weight,
                   uint32_t noise_threshold, uint32_t attenuation, uint32_t fade_period);
// -> samples processed (0 for a mode other than 2, 4 and 6).
int ec_do_set_params(oxpmedia_lec* lec, const int16_t* reference, const int16_t* near, int16_t* output, int count);

// For diagnosis and tests: the taps (Q15) and the state the NLP works with.
int16_t* oxpmedia_line_echo_canceler_taps(oxpmedia_lec* lec, uint32_t* count);
struct oxpmedia_lec_state {
  uint32_t mode;
  bool adapting;
  bool far_end_talk;
  bool nlp_active;
  int32_t reference_level;
  int32_t error_level;
  int32_t noise_level;
  int32_t divisor;
  int32_t fade_counter;
};
void oxpmedia_line_echo_canceler_state(const oxpmedia_lec* lec, oxpmedia_lec_state* state);
