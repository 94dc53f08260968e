/*
 * Wraps one Speex preprocessor state together with the frame size it was made for. Creation fixes
 * the frame size and switches each feature on or off; after that, every run filters one frame in
 * place and keeps the voice decision for a later query. The state carries over from frame to
 * frame, so one filter should see one continuous stream, in order.
 */
#include "oxpmedia/noisefilter.h"

#include <speex/speex_preprocess.h>

#include <new>

#include "twfc/fctrace.h"

namespace {
const char* const kNoiseFilterCategory = "Collections";
}

struct oxpmedia_noise_filter {
  // In samples, not bytes.
  int frame_size;
  SpeexPreprocessState* state;
  int last_vad;
};

oxpmedia_noise_filter* oxpmedia_noise_filter_create(uint32_t frame_duration_ms, uint32_t rate, bool denoise, bool vad,
                                                    bool agc) {
  if (!denoise && !vad && !agc) return nullptr;
  // Whole samples per millisecond: 20 ms at 16000 Hz give 320, while a rate below 1000 gives 0 and
  // no filter.
  int frame_size = static_cast<int>(frame_duration_ms * (rate / 1000));
  if (frame_size <= 0) return nullptr;
  SpeexPreprocessState* st = speex_preprocess_state_init(frame_size, static_cast<int>(rate));
  if (st == nullptr) return nullptr;
  // The voice decision starts at 1, so audio counts as voice until a frame has run.
  auto* f = new (std::nothrow) oxpmedia_noise_filter{frame_size, st, 1};
  if (f == nullptr) {
    // Nothing else holds the state yet, so it must be freed here.
    speex_preprocess_state_destroy(st);
    return nullptr;
  }
  // The ctl calls take their values by pointer, hence the variables.
  int on = 1, off = 0;
  if (denoise) {
    int suppress = -15;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  } else {
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
  }
  if (agc) {
    float level = 8000.0f;
    // Gain limit in dB, then the fastest rise and fall in dB per second: gain drops quicker than
    // it grows.
    int max_gain = 5, increment = 12, decrement = -40;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &max_gain);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_INCREMENT, &increment);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_DECREMENT, &decrement);
  } else {
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  }
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, vad ? &on : &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  FC_TRACE(FC_TRACE_VERBOSE, kNoiseFilterCategory,
           "oxpmedia_config_nf() dsp filter created, frame_duration=" << frame_duration_ms << ", samp_rate=" << rate
                                                                      << ", denoise=" << denoise << ", vad=" << vad
                                                                      << ", agc=" << agc);
  return f;
}

void oxpmedia_noise_filter_destroy(oxpmedia_noise_filter* filter) {
  if (filter == nullptr) return;
  speex_preprocess_state_destroy(filter->state);
  delete filter;
}

int oxpmedia_noise_filter_frame_samples(const oxpmedia_noise_filter* filter) {
  return filter == nullptr ? 0 : filter->frame_size;
}

int oxpmedia_noise_filter_run(oxpmedia_noise_filter* filter, int16_t* samples, int bytes) {
  // A 320-sample frame must arrive as exactly 640 bytes. A refused block leaves both the samples
  // and the last voice decision untouched.
  if (filter == nullptr || samples == nullptr || bytes != filter->frame_size * 2) return -1;
  filter->last_vad = speex_preprocess_run(filter->state, samples);
  return filter->frame_size * 2;
}

int oxpmedia_noise_filter_last_vad(const oxpmedia_noise_filter* filter) {
  // Without a filter the answer is voice, so a caller that skips silence still sends everything.
  return filter == nullptr ? 1 : filter->last_vad;
}
