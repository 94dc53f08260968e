// Rate conversion between a call's internal (device) rate and its network
// rate, on 16-bit mono PCM, by 2, 3, 6 or 3/2 (48 kHz to and from 24, 16, 8
// and 32 kHz). Equal rates need no resampler.
// By 2, both directions run one 47-tap linear-phase half-band low-pass (pass
// band to 10/48 of the higher rate within 0.01 dB, stop band from 14/48 of
// it at least 60 dB down), which delays the signal by 23 samples of the
// higher rate (0.48 ms at 48 kHz). The other ratios run a polyphase low-pass
// with the same bands relative to the lower rate (pass band to 5/12 of it,
// stop band from 7/12 of it), 24 taps per output sample.
// The filter's history is kept between blocks, so a stream may be cut into
// blocks of any size (by 2: of any even number of samples). By 3/2, 3 and 6
// a block that is not a whole number of periods of both rates gives its
// share rounded up or down by the phase it starts at; any run of whole
// periods gives the exact share.
// Thread rules: one resampler per direction or receive track, used by one thread.
#pragma once

#include <cstdint>

struct oxpcodecs_resampler;

// None when a rate is not a multiple of 8000 or the ratio is not 2, 3, 6 or 3/2.
oxpcodecs_resampler* oxpcodecs_resampler_create(uint32_t input_rate, uint32_t output_rate);
// -> output bytes, or -1 when they would exceed the capacity. Never allocates.
int oxpcodecs_resampler_process(oxpcodecs_resampler* resampler, const int16_t* input, int input_bytes, int16_t* output,
                                int output_capacity);
void oxpcodecs_resampler_destroy(oxpcodecs_resampler* resampler);
// The output bytes of `input_bytes` in, rounded up (never below what a
// process call of that input gives).
int oxpcodecs_resampler_output_bound(const oxpcodecs_resampler* resampler, int input_bytes);
// The input bytes that give at most `output_bytes` out, rounded up.
int oxpcodecs_resampler_input_for(const oxpcodecs_resampler* resampler, int output_bytes);
