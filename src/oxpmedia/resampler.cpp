// Factor-2 rate change through a half-band low-pass: upsampling interpolates
// the zero-stuffed signal (gain 2), downsampling removes what would fold
// into the band before every second sample is kept. In a half-band filter
// every second tap is zero except the centre one (exactly 1/2), so both
// directions only compute the 24 non-zero side taps at the lower rate (and
// those are symmetric, so 12 multiplies): polyphase form.
// The media path relies on the exact byte counts, so block sizes are
// recomputed only when they change.
#include "oxpmedia/resampler.h"

#include <cmath>
#include <cstdlib>

#include "twfc/fctrace.h"

namespace {
const char* const kResamplerCategory = "Collections";

// The side taps of the 47-tap half-band filter, doubled, in Q15: they sum to
// exactly 32768, so a constant passes at unit gain. Equiripple design for
// bands 0-10 kHz and 14-24 kHz at 48 kHz, rounded; measured after rounding:
// pass band within +0.006/-0.002 dB, stop band 63.8 dB down.
constexpr int kSideTaps = 24;
constexpr int16_t kSide[kSideTaps] = {-33,   72,    -144, 258,   -429, 679,   -1038, 1558, -2351, 3701, -6661, 20772,
                                      20772, -6661, 3701, -2351, 1558, -1038, 679,   -429, 258,   -144, 72,    -33};
// The centre tap sits this many lower-rate samples behind the newest one.
constexpr int kCentre = kSideTaps / 2 - 1;

// The other ratios (3, 6 and 3/2) run a polyphase low-pass at the rate
// between the two (the higher rate, or 96 kHz for 3/2): K times the lower
// rate with 24 K taps, so every branch has 24 taps like the half-band side.
// Kaiser-windowed sinc, cut-off at the lower rate's Nyquist frequency, with
// the half-band's bands scaled to the lower rate: pass band to 5/12 of the
// lower rate within 0.01 dB, stop band from 7/12 of it at least 60 dB down
// (measured in Q15: +0.006/-0.004 dB, 63 dB).
constexpr int kTapsPerBranch = 24;
constexpr int kMaxTaps = kTapsPerBranch * 6;
constexpr double kKaiserBeta = 6.2;

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50 && term > 1e-17 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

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

  // Polyphase path (ratios other than 2): output = input x up / down.
  bool polyphase;
  int interpolation, decimation;  // the filter's rate over the input's and the output's
  int branch_taps;                // taps of one branch: input samples each output sees
  int phase;                      // of the next output, in steps of the filter's rate past the next input
  // Branch p (0 <= p < interpolation) holds its taps at p * branch_taps,
  // times `interpolation`,
  // in Q15; each branch sums to exactly 32768, so a constant keeps its level.
  int32_t coeff[kMaxTaps];
  int16_t history[2 * kMaxTaps];  // input samples, newest first from `pos`, stored twice
};

namespace {
// The low-pass at k times the lower rate, split into r->up branches.
void DesignBranches(oxpcodecs_resampler* r, int k) {
  const int taps = kTapsPerBranch * k;
  double h[kMaxTaps];
  double sum = 0;
  const double cutoff = 0.5 / k;  // cycles per sample of the filter's rate
  for (int n = 0; n < taps; ++n) {
    const double m = n - (taps - 1) / 2.0;  // even length: no tap sits on the centre
    const double x = 2.0 * n / (taps - 1) - 1.0;
    const double window = BesselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / BesselI0(kKaiserBeta);
    h[n] = std::sin(2.0 * M_PI * cutoff * m) / (M_PI * m) * window;
    sum += h[n];
  }
  r->branch_taps = taps / r->interpolation;
  for (int p = 0; p < r->interpolation; ++p) {
    int32_t* branch = r->coeff + p * r->branch_taps;
    int32_t total = 0;
    int largest = 0;
    for (int j = 0; j < r->branch_taps; ++j) {
      branch[j] = static_cast<int32_t>(std::lround(h[p + j * r->interpolation] / sum * r->interpolation * 32768.0));
      total += branch[j];
      if (std::abs(branch[j]) > std::abs(branch[largest])) largest = j;
    }
    branch[largest] += 32768 - total;  // the rounding's share goes where it matters least
  }
}
}  // namespace

oxpcodecs_resampler* oxpcodecs_resampler_create(uint32_t input_rate, uint32_t output_rate) {
  if (input_rate == 0 || input_rate % 8000 != 0) {
    FC_TRACE(FC_TRACE_ERROR, kResamplerCategory,
             "oxpcodecs_resampler_create() creation failed!! input sampling rate NOT a multiple of 8000Hz");
    return nullptr;
  }
  if (output_rate == 0 || output_rate % 8000 != 0) {
    FC_TRACE(FC_TRACE_ERROR, kResamplerCategory,
             "oxpcodecs_resampler_create() creation failed!! output sampling rate NOT a multiple of 8000Hz");
    return nullptr;
  }
  const uint32_t low = input_rate < output_rate ? input_rate : output_rate;
  const uint32_t high = input_rate < output_rate ? output_rate : input_rate;
  // The filter runs at k times the lower rate.
  const int k = high == 2 * low ? 2 : high == 3 * low ? 3 : high == 6 * low ? 6 : 2 * high == 3 * low ? 3 : 0;
  if (k == 0) {
    FC_TRACE(FC_TRACE_ERROR, kResamplerCategory,
             "oxpcodecs_resampler_create: non-speex resampler only supports factors 2, 3, 6 and 3/2 resampling ("
                 << input_rate << "," << output_rate << ")");
    return nullptr;
  }
  auto* r = static_cast<oxpcodecs_resampler*>(std::calloc(1, sizeof(oxpcodecs_resampler)));
  if (r == nullptr) return nullptr;
  r->input_factor = input_rate / 8000;
  r->output_factor = output_rate / 8000;
  r->last_input_bytes = -1;
  r->up = output_rate > input_rate;
  if (high != 2 * low) {
    r->polyphase = true;
    const uint32_t filter_rate = low * static_cast<uint32_t>(k);
    r->interpolation = static_cast<int>(filter_rate / input_rate);
    r->decimation = static_cast<int>(filter_rate / output_rate);
    DesignBranches(r, k);
  }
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

namespace {
// Each input sample is stored as the newest; every output whose position
// falls between it and the next one is its branch's sum over the window.
// A block's output count follows the phase (at 3/2, 128 samples give 85 or
// 86), but any run of whole periods gives the exact share, so a frame of a
// whole number of milliseconds always converts to its exact size.
int PolyphaseProcess(oxpcodecs_resampler* r, const int16_t* input, int samples, int16_t* output, int output_capacity) {
  const int64_t reach = static_cast<int64_t>(samples) * r->interpolation - r->phase;
  const int count = reach > 0 ? static_cast<int>((reach + r->decimation - 1) / r->decimation) : 0;
  if (2 * count > output_capacity) return -1;
  const int width = r->branch_taps;
  int produced = 0;
  for (int i = 0; i < samples; ++i) {
    r->pos = (r->pos == 0 ? width : r->pos) - 1;
    r->history[r->pos] = r->history[r->pos + width] = input[i];
    const int16_t* w = r->history + r->pos;
    for (; r->phase < r->interpolation; r->phase += r->decimation) {
      const int32_t* c = r->coeff + r->phase * width;
      int64_t acc = 0;
      for (int j = 0; j < width; ++j) acc += static_cast<int64_t>(c[j]) * w[j];
      output[produced++] = Saturate((acc + (1 << 14)) >> 15);
    }
    r->phase -= r->interpolation;
  }
  return 2 * produced;
}
}  // namespace

int oxpcodecs_resampler_process(oxpcodecs_resampler* r, const int16_t* input, int input_bytes, int16_t* output,
                                int output_capacity) {
  if (r == nullptr || input_bytes < 0) return -1;
  if (r->polyphase) return PolyphaseProcess(r, input, input_bytes / 2, output, output_capacity);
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

// A polyphase block gives its share rounded up or down by its phase: one
// sample more than the exact share at most.
int oxpcodecs_resampler_output_bound(const oxpcodecs_resampler* r, int input_bytes) {
  if (r == nullptr || input_bytes <= 0) return 0;
  const uint64_t samples =
      (uint64_t{r->output_factor} * static_cast<uint64_t>(input_bytes / 2) + r->input_factor - 1) / r->input_factor;
  return static_cast<int>(2 * (samples + 1));
}

int oxpcodecs_resampler_input_for(const oxpcodecs_resampler* r, int output_bytes) {
  if (r == nullptr || output_bytes <= 0) return 0;
  const uint64_t samples =
      (uint64_t{r->input_factor} * static_cast<uint64_t>(output_bytes / 2) + r->output_factor - 1) / r->output_factor;
  return static_cast<int>(2 * samples);
}
