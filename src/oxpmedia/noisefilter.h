// The noise filter of outgoing audio: the Speex preprocessor with denoise,
// voice activity detection and automatic gain control.
// Thread rules: owned by one media processor, run on its sending thread.
#pragma once

#include <cstdint>

struct oxpmedia_noise_filter;

// None when all three are off or the preprocessor cannot be made.
oxpmedia_noise_filter* oxpmedia_noise_filter_create(uint32_t frame_duration_ms, uint32_t rate, bool denoise, bool vad,
                                                    bool agc);
void oxpmedia_noise_filter_destroy(oxpmedia_noise_filter* filter);
int oxpmedia_noise_filter_frame_samples(const oxpmedia_noise_filter* filter);
// Processes exactly one frame in place: -> frame bytes, or -1 for a block of
// another size (the preprocessor reads whole frames only).
int oxpmedia_noise_filter_run(oxpmedia_noise_filter* filter, int16_t* samples, int bytes);
// The preprocessor's voice decision of the last frame (1 voice, 0 silence; 1 without VAD).
int oxpmedia_noise_filter_last_vad(const oxpmedia_noise_filter* filter);
