// Factor-2 rate change through a half-band low-pass: upsampling interpolates
// the zero-stuffed signal (gain 2), downsampling removes what would fold
// into the band before every second sample is kept. In a half-band filter
// every second tap is zero except the centre one (exactly 1/2), so both
// directions only compute the 24 non-zero side taps at the lower rate (and
// those are symmetric, so 12 multiplies): polyphase form.
// The media path relies on the exact byte counts, so block sizes are
// recomputed only when they change.
#include "oxpmedia/resampler.h"

#include <cstdlib>

#include "twfc/fctrace.h"

namespace {
const char* const kCategory = "Collections";

// The side taps of the 47-tap half-band filter, doubled, in Q15: they sum to
// exactly 32768, so a constant passes at unit gain. Equiripple design for
// bands 0-10 kHz and 14-24 kHz at 48 kHz, rounded; measured after rounding:
// pass band within +0.006/-0.002 dB, stop band 63.8 dB down.
constexpr int kSideTaps = 24;
constexpr int16_t kSide[kSideTaps] = {-33,   72,    -144, 258,   -429, 679,   -1038, 1558, -2351, 3701, -6661, 20772,
                                      20772, -6661, 3701, -2351, 1558, -1038, 679,   -429, 258,   -144, 72,    -33};
// The centre tap sits this many lower-rate samples behind the newest one.
constexpr int kCentre = kSideTaps / 2 - 1;

int16_t Saturate(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// Side-tap sum over a window whose element i is the sample i steps back.
int64_t SideSum(const int16_t* w) {
  int64_t acc = 0;
  // Unrolled, the taps become immediates and the loop control goes.
#pragma GCC unroll 12
  for (int i = 0; i < kSideTaps / 2; ++i) {
    acc += static_cast<int64_t>(kSide[i]) * (static_cast<int32_t>(w[i]) + w[kSideTaps - 1 - i]);
  }
  return acc;
}
}  // namespace

struct oxpcodecs_resampler {
  int input_samples;
  int output_samples;
  uint32_t input_factor;   // input rate / 8000
  uint32_t output_factor;  // output rate / 8000
  int last_input_bytes;
  int last_output_bytes;
  bool up;
  // Lower-rate history, newest first from index `pos`: each sample is stored
  // twice (pos and pos + kSideTaps) so the window never wraps.
  int pos;
  int16_t line[2 * kSideTaps];  // up: input samples; down: even input samples
  int16_t odd[2 * kSideTaps];   // down: odd input samples, for the centre tap
};

oxpcodecs_resampler* oxpcodecs_resampler_create(uint32_t input_rate, uint32_t output_rate) {
  if (input_rate == 0 || input_rate % 8000 != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxpcodecs_resampler_create() creation failed!! input sampling rate NOT a multiple of 8000Hz");
    return nullptr;
  }
  if (output_rate == 0 || output_rate % 8000 != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxpcodecs_resampler_create() creation failed!! output sampling rate NOT a multiple of 8000Hz");
    return nullptr;
  }
  if (input_rate != 2 * output_rate && output_rate != 2 * input_rate) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxpcodecs_resampler_create: non-speex resampler only supports factor "
                 << 2 << " resampling (" << input_rate << "," << output_rate << ")");
    return nullptr;
  }
  auto* r = static_cast<oxpcodecs_resampler*>(std::calloc(1, sizeof(oxpcodecs_resampler)));
  if (r == nullptr) return nullptr;
  r->input_factor = input_rate / 8000;
  r->output_factor = output_rate / 8000;
  r->last_input_bytes = -1;
  r->up = output_rate > input_rate;
  return r;
}

namespace {
// Stores one lower-rate sample (and, downsampling, its odd partner) as the
// newest and returns the window that starts with it.
const int16_t* Push(oxpcodecs_resampler* r, int16_t sample, int16_t odd) {
  r->pos = (r->pos == 0 ? kSideTaps : r->pos) - 1;
  r->line[r->pos] = r->line[r->pos + kSideTaps] = sample;
  r->odd[r->pos] = r->odd[r->pos + kSideTaps] = odd;
  return r->line + r->pos;
}
}  // namespace

int oxpcodecs_resampler_process(oxpcodecs_resampler* r, const int16_t* input, int input_bytes, int16_t* output,
                                int output_capacity) {
  if (r == nullptr || input_bytes < 0) return -1;
  if (input_bytes != r->last_input_bytes) {
    r->last_input_bytes = input_bytes;
    r->input_samples = input_bytes / 2;
    r->last_output_bytes = static_cast<int>(r->output_factor * static_cast<uint32_t>(input_bytes) / r->input_factor);
    r->output_samples = r->last_output_bytes / 2;
  }
  if (r->last_output_bytes > output_capacity) return -1;
  if (r->up) {
    // Of each output pair the first is the side-tap sum, the second only
    // meets the centre tap: the input sample kCentre steps back.
    for (int i = 0; i < r->input_samples && 2 * i < r->output_samples; ++i) {
      const int16_t* w = Push(r, input[i], 0);
      output[2 * i] = Saturate((SideSum(w) + (1 << 14)) >> 15);
      if (2 * i + 1 < r->output_samples) output[2 * i + 1] = w[kCentre];
    }
  } else {
    // The gain-2 taps and the centre tap (1/2 = 32768 in Q16) scale back by 2^16.
    for (int i = 0; i < r->output_samples && 2 * i + 1 < r->input_samples + 1; ++i) {
      int16_t odd = 2 * i + 1 < r->input_samples ? input[2 * i + 1] : 0;
      const int16_t* w = Push(r, input[2 * i], odd);
      int64_t acc = SideSum(w) + static_cast<int64_t>(r->odd[r->pos + kCentre + 1]) * 32768;
      output[i] = Saturate((acc + (1 << 15)) >> 16);
    }
  }
  return r->last_output_bytes;
}

void oxpcodecs_resampler_destroy(oxpcodecs_resampler* r) { std::free(r); }
