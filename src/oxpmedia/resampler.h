// Rate conversion by exactly 2 between a call's internal (device) rate and
// its network rate, on 16-bit mono PCM. Equal rates need no resampler.
// Both directions run one 47-tap linear-phase half-band low-pass (pass band
// to 10/48 of the higher rate within 0.01 dB, stop band from 14/48 of it at
// least 60 dB down), which delays the signal by 23 samples of the higher
// rate (0.48 ms at 48 kHz). The filter's history is kept between blocks, so
// a stream may be cut into blocks of any even number of samples.
// Thread rules: one resampler per direction or receive track, used by one thread.
#pragma once

#include <cstdint>

struct oxpcodecs_resampler;

// None when a rate is not a multiple of 8000 or the larger is not twice the smaller.
oxpcodecs_resampler* oxpcodecs_resampler_create(uint32_t input_rate, uint32_t output_rate);
// -> output bytes, or -1 when they would exceed the capacity. Never allocates.
int oxpcodecs_resampler_process(oxpcodecs_resampler* resampler, const int16_t* input, int input_bytes, int16_t* output,
                                int output_capacity);
void oxpcodecs_resampler_destroy(oxpcodecs_resampler* resampler);
