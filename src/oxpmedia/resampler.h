// Rate conversion by exactly 2 between a call's internal (device) rate and
// its network rate, on 16-bit mono PCM. Equal rates need no resampler.
// Thread rules: one resampler per direction or receive track, used by one thread.
#pragma once

#include <cstdint>

struct oxpcodecs_resampler;

// None when a rate is not a multiple of 8000 or the larger is not twice the smaller.
oxpcodecs_resampler* oxpcodecs_resampler_create(uint32_t input_rate, uint32_t output_rate);
// -> output bytes, or -1 when they would exceed the capacity.
int oxpcodecs_resampler_process(oxpcodecs_resampler* resampler, const int16_t* input, int input_bytes, int16_t* output,
                                int output_capacity);
void oxpcodecs_resampler_destroy(oxpcodecs_resampler* resampler);
