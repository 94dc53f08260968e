// Factor-2 rate change without filtering: upsampling inserts a zero after
// each sample, downsampling keeps every second sample. The media path relies
// on the exact byte counts, so block sizes are recomputed only when they change.
#include "oxpmedia/resampler.h"

#include <cstdlib>

#include "twfc/fctrace.h"

namespace {
const char* const kCategory = "Collections";
}

struct oxpcodecs_resampler {
  void* filter;  // none: the conversion is unfiltered
  int input_samples;
  int output_samples;
  uint32_t input_factor;   // input rate / 8000
  uint32_t output_factor;  // output rate / 8000
  int last_input_bytes;
  int last_output_bytes;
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
  return r;
}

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
  if (r->last_output_bytes >= input_bytes) {
    for (int i = 0; i < r->input_samples && 2 * i + 1 < r->output_samples + 1; ++i) {
      output[2 * i] = input[i];
      if (2 * i + 1 < r->output_samples) output[2 * i + 1] = 0;
    }
  } else {
    for (int i = 0; i < r->output_samples; ++i) output[i] = input[2 * i];
  }
  return r->last_output_bytes;
}

void oxpcodecs_resampler_destroy(oxpcodecs_resampler* r) { std::free(r); }
