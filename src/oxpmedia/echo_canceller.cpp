/*
 * Runs each captured sample through Filter, which subtracts the echo estimated from the reference,
 * through Nlp, which clips or fades, or through both in that order.
 * oxpmedia_line_echo_canceler_process assembles the reference from two played frames and passes it
 * in up to two runs to ec_do_set_params, which applies pending parameters before looping over the
 * samples. State carries over from sample to sample in one oxpmedia_lec, so runs must arrive in
 * stream order. ResetState zeroes the taps too, so loading the saved ones has to come after it.
 */
#include "oxpmedia/echo_canceller.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace {
const char* const kEchoCategory = "Collections";
const char* const kTapsFile = "/mnt/flash/taps";
enum : uint32_t { kFieldWidth = 12 };

uint32_t HighestBit(uint32_t v) {
  uint32_t b = 0;
  while (v >>= 1) ++b;
  return b;
}

// Clamps where a plain cast would wrap: 40000 becomes 32767, not -25536.
int16_t SaturateSum(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
}  // namespace

struct oxpmedia_lec {
  uint32_t mode;
  uint32_t n;
  uint32_t log2n;
  // Start of the window used to train the taps. It moves only while adapting, so it agrees with
  // position only because ResetState sets both to n - 1 when adaptation starts.
  uint32_t update_index;
  int32_t power;
  bool adapting;
  uint32_t position;
  int16_t* history;  // 2N: each sample twice, so N in a row are contiguous
  int16_t* taps;
  bool far_end_talk;
  int32_t ratio;
  bool nlp_active;
  int32_t att_ratio;
  uint32_t shift;  // averaging shift w
  int32_t noise_threshold;
  int32_t attenuation;
  // Each accumulator holds its level scaled by 2^shift (2^14 for noise), so fractions lost in the
  // rounded level still count later.
  int32_t ref_acc, ref_level;
  int32_t err_acc, err_level;
  int32_t noise_acc, noise_level;
  int32_t fade_counter;
  int32_t fade_period;
  int32_t fade_step;
  int32_t full_divisor;
  int32_t divisor;
  bool pending;
  uint32_t p_mode, p_ratio, p_att_ratio, p_avg, p_noise, p_att, p_fade;
};

namespace {

// Clamps values Nlp cannot work with: shift 0 would make its 1 << (w - 1) a negative shift,
// attenuation 0 would divide by zero. The fade has 128 steps: attenuation 8 and fade 8000 give
// full_divisor 1024 and fade_step 62, and 128 decrements of 7 bring the divisor to 128, which is
// unity gain.
void ApplyNlpParams(oxpmedia_lec* s, uint32_t ratio, uint32_t att_ratio, uint32_t avg_weight, uint32_t noise,
                    uint32_t att, uint32_t fade) {
  s->ratio = static_cast<int32_t>(ratio);
  s->att_ratio = static_cast<int32_t>(att_ratio);
  s->shift = avg_weight < 1 ? 1 : (avg_weight > 30 ? 30 : avg_weight);
  s->noise_threshold = static_cast<int32_t>(noise);
  s->attenuation = att < 1 ? 1 : static_cast<int32_t>(att);
  s->fade_period = static_cast<int32_t>(fade);
  s->fade_step = static_cast<int32_t>(fade / 128);
  s->full_divisor = s->attenuation * 128;
}

// Reads n and full_divisor, so both must be set first. Power is cleared together with the history
// it is derived from; adapting and the parameters are kept.
void ResetState(oxpmedia_lec* s) {
  s->divisor = s->full_divisor;
  s->ref_acc = s->ref_level = s->err_acc = s->err_level = 0;
  s->noise_acc = s->noise_level = 0;
  s->fade_counter = 0;
  s->far_end_talk = false;
  s->nlp_active = false;
  s->update_index = s->n - 1;
  s->power = 0;
  std::memset(s->taps, 0, s->n * sizeof(int16_t));
  std::memset(s->history, 0, 2 * s->n * sizeof(int16_t));
  s->position = s->n - 1;
}

int16_t Filter(oxpmedia_lec* s, int16_t r, int16_t d) {
  const int32_t x = r >> 1;
  const uint32_t n = s->n;
  if (s->adapting) {
    // This slot holds the sample from n calls ago. It must be read before it is overwritten, so
    // that its square can leave the running power.
    const int32_t old = s->history[s->position];
    const int32_t round = s->log2n > 0 ? (1 << (s->log2n - 1)) : 0;
    s->power += (x * x - old * old + round) >> s->log2n;
    if (s->power < 0) s->power = 0;
  }
  // The double write makes the n samples from position on contiguous without wrap handling. As
  // position counts down, h[0] is the newest sample and h[k] the one k calls older.
  s->history[s->position] = static_cast<int16_t>(x);
  s->history[s->position + n] = static_cast<int16_t>(x);
  const int16_t* h = s->history + s->position;
  int32_t y = 0;
  for (uint32_t k = 0; k < n; ++k) y += static_cast<int32_t>(s->taps[k]) * h[k];
  s->position = s->position == 0 ? n - 1 : s->position - 1;
  const int32_t e = (d >> 1) - (y >> 15);
  if (s->adapting) {
    // The 64 keeps the divisor above zero when the reference is silent.
    const int32_t big_p = s->power + 64;
    // Scales a small positive error up so that the integer division does not yield zero. For e =
    // 100 and big_p = 1000 the highest bits are 6 and 9, so p is 4 and step is 1600 / 1000 = 1.
    // The later shift takes p out again: with n = 256 it is 27 - 8 - 4 = 15, and a reference
    // sample of 1000 moves its tap by 1000.
    int32_t p = static_cast<int32_t>(HighestBit(static_cast<uint32_t>(big_p))) -
                static_cast<int32_t>(HighestBit(static_cast<uint32_t>(e))) + 1;
    if (p < 0) p = 0;
    int64_t step = (static_cast<int64_t>(e) * (int64_t{1} << p)) / big_p;
    const int32_t shift = 27 - static_cast<int32_t>(s->log2n) - p;
    step = shift >= 0 ? step * (int64_t{1} << shift) : step >> -shift;
    // Position has already moved on, but update_index still marks the window just filtered, so
    // each tap is corrected with the sample it was multiplied by.
    const int16_t* u = s->history + s->update_index;
    for (uint32_t k = 0; k < n; ++k) {
      // 16384 rounds to nearest. A change of 65535 already spans the whole tap range, so the limit
      // loses nothing and keeps the sum within 32 bits.
      const int64_t delta = (step * u[k] + 16384) >> 15;
      s->taps[k] =
          SaturateSum(static_cast<int32_t>(s->taps[k] + (delta > 65535 ? 65535 : (delta < -65535 ? -65535 : delta))));
    }
    s->update_index = s->update_index == 0 ? n - 1 : s->update_index - 1;
  }
  return SaturateSum(2 * e);
}

// Compares smoothed reference and residual levels to decide who talks. During far-end talk the
// residual is clipped to the noise level; otherwise a loud residual passes unchanged, while a
// quiet one trains the noise level and is faded in.
int16_t Nlp(oxpmedia_lec* s, int16_t r_in, int16_t e_in) {
  const int32_t r = r_in >> 1;
  int32_t e = e_in >> 1;
  const uint32_t w = s->shift;
  // Exponential average with weight 2^-w. With w = 5 and |r| constant at 320 after a reset,
  // ref_acc runs 320, 630 and ref_level 10, 20, rising towards 320.
  s->ref_acc += std::abs(r) - s->ref_level;
  s->ref_level = (s->ref_acc + (1 << (w - 1))) >> w;
  s->err_acc += std::abs(e) - s->err_level;
  s->err_level = (s->err_acc + (1 << (w - 1))) >> w;
  if (s->far_end_talk) {
    // Hysteresis against flicker: with ratio 4 and err_level 100, far-end talk starts above a
    // ref_level of 400 but ends only below 300.
    if (s->ref_level < (s->ratio - 1) * s->err_level) {
      s->far_end_talk = false;
      s->nlp_active = false;
    }
  } else if (s->ref_level > s->ratio * s->err_level) {
    s->far_end_talk = true;
  }
  if (s->far_end_talk && !s->nlp_active && s->ref_level > s->att_ratio * s->err_level) s->nlp_active = true;
  if (s->far_end_talk) {
    if (e > s->noise_level) e = s->noise_level;
    if (e < -s->noise_level) e = -s->noise_level;
    if (s->nlp_active) {
      if (s->attenuation != 1) e /= s->attenuation;
      // Rearms the fade, so that after far-end talk the gain climbs from 1 / attenuation instead
      // of jumping to full.
      s->fade_counter = 0;
      s->divisor = s->full_divisor;
    }
  } else if (s->err_level >= s->noise_threshold) {
    // A loud residual cancels the rest of the fade, so near-end speech is not attenuated.
    s->fade_counter = s->fade_period;
  } else {
    if (std::abs(e) < s->noise_threshold) {
      s->noise_acc += std::abs(e) - s->noise_level;
      s->noise_level = (s->noise_acc + 8192) >> 14;
    }
    if (s->fade_counter < s->fade_period) {
      e = (e * 128) / s->divisor;
      ++s->fade_counter;
      // Periods below 128 give a fade_step of 0, which must not reach the modulo; the gain then
      // stays at 1 / attenuation until the period is over.
      if (s->fade_step > 0 && s->fade_counter % s->fade_step == 0 && s->divisor > 128) s->divisor -= s->attenuation - 1;
    }
  }
  return SaturateSum(2 * e);
}

}  // namespace

oxpmedia_lec* oxpmedia_line_echo_canceler_create(bool with_filter, bool with_nlp, uint32_t taps, uint32_t ratio,
                                                 uint32_t att_ratio, uint32_t avg_weight, uint32_t noise_threshold,
                                                 uint32_t attenuation, uint32_t fade_period) {
  const uint32_t mode = (with_filter ? OXPMEDIA_LEC_FILTER : 0) | (with_nlp ? OXPMEDIA_LEC_NLP : 0);
  if (mode == 0 || taps == 0 || taps > 4096) return nullptr;
  auto* s = new (std::nothrow) oxpmedia_lec{};
  if (s == nullptr) return nullptr;
  s->history = new (std::nothrow) int16_t[2 * taps]();
  s->taps = new (std::nothrow) int16_t[taps]();
  if (s->history == nullptr || s->taps == nullptr) {
    oxpmedia_line_echo_canceler_destroy(s);
    return nullptr;
  }
  s->mode = mode;
  s->n = taps;
  s->log2n = HighestBit(taps);
  ApplyNlpParams(s, ratio, att_ratio, avg_weight, noise_threshold, attenuation, fade_period);
  ResetState(s);
  // A failed load does not fail creation: the taps stay zero and Filter subtracts nothing.
  if (mode & OXPMEDIA_LEC_FILTER) oxpmedia_line_echo_canceler_load_taps(s);
  FC_TRACE(FC_TRACE_DETAIL, kEchoCategory,
           "oxpmedia_line_echo_canceler_create() LEC instance CREATED successfully \nmode="
               << mode << " tail=" << taps << " nlp_ratio=" << ratio << " nlp_att_ratio=" << att_ratio
               << " nlp_avg_weight=" << avg_weight << " nlp_noise_thr=" << noise_threshold << " nlp_att=" << attenuation
               << " nlp_fade_period=" << fade_period);
  return s;
}

void oxpmedia_line_echo_canceler_destroy(oxpmedia_lec* lec) {
  if (lec == nullptr) return;
  delete[] lec->history;
  delete[] lec->taps;
  delete lec;
}

void ec_set_params(oxpmedia_lec* lec, uint32_t mode, uint32_t ratio, uint32_t att_ratio, uint32_t avg_weight,
                   uint32_t noise_threshold, uint32_t attenuation, uint32_t fade_period) {
  if (lec == nullptr) return;
  lec->p_mode = mode;
  lec->p_ratio = ratio;
  lec->p_att_ratio = att_ratio;
  lec->p_avg = avg_weight;
  lec->p_noise = noise_threshold;
  lec->p_att = attenuation;
  lec->p_fade = fade_period;
  lec->pending = true;
  FC_TRACE(FC_TRACE_VERBOSE, kEchoCategory,
           "ec_set_params() params set, mode=" << mode << " ratio=" << ratio << " att_ratio=" << att_ratio
                                               << " avg_weight=" << avg_weight << " noise_thr=" << noise_threshold
                                               << " att=" << attenuation << " fade_period=" << fade_period);
}

void oxpmedia_line_echo_canceler_update(oxpmedia_lec* lec, bool with_filter, bool with_nlp, uint32_t ratio,
                                        uint32_t att_ratio, uint32_t avg_weight, uint32_t noise_threshold,
                                        uint32_t attenuation, uint32_t fade_period) {
  if (lec == nullptr) return;
  const uint32_t mode = (with_filter ? OXPMEDIA_LEC_FILTER : 0) | (with_nlp ? OXPMEDIA_LEC_NLP : 0);
  ec_set_params(lec, mode, ratio, att_ratio, avg_weight, noise_threshold, attenuation, fade_period);
  FC_TRACE(FC_TRACE_DETAIL, kEchoCategory,
           "oxpmedia_line_echo_canceler_update() LEC instance updated \nmode="
               << mode << " nlp_ratio=" << ratio << " nlp_att_ratio=" << att_ratio << " nlp_avg_weight=" << avg_weight
               << " nlp_noise_thr=" << noise_threshold << " nlp_att=" << attenuation
               << " nlp_fade_period=" << fade_period);
}

int ec_do_set_params(oxpmedia_lec* s, const int16_t* reference, const int16_t* near, int16_t* output, int count) {
  if (s == nullptr || count <= 0) return 0;
  if (s->pending) {
    s->pending = false;
    s->mode = s->p_mode;
    ApplyNlpParams(s, s->p_ratio, s->p_att_ratio, s->p_avg, s->p_noise, s->p_att, s->p_fade);
    // Clears the taps as well, hence the load after it. Taps trained but not saved are gone once
    // new parameters are applied.
    ResetState(s);
    if (s->mode & OXPMEDIA_LEC_FILTER) oxpmedia_line_echo_canceler_load_taps(s);
    FC_TRACE(FC_TRACE_VERBOSE, kEchoCategory, "ec_do_set_params() done");
  }
  switch (s->mode) {
    case 4:
      for (int i = 0; i < count; ++i) output[i] = Filter(s, reference[i], near[i]);
      return count;
    case 6:
      for (int i = 0; i < count; ++i) {
        const int16_t e = Filter(s, reference[i], near[i]);
        // While training, the bare residual is output, and Nlp's levels and fade stand still.
        output[i] = s->adapting ? e : Nlp(s, reference[i], e);
      }
      return count;
    case 2:
      for (int i = 0; i < count; ++i) output[i] = Nlp(s, reference[i], near[i]);
      return count;
    default:
      return 0;
  }
}

// With block_bytes 160 and older_bytes 40, samples is 80 and k is 20: the reference is
// older[60..79], then newer[0..59]. Both runs share the filter state, so it sees one unbroken
// signal. A silent reference is still processed and output written; only the return value differs.
// An unsupported mode processes nothing and ends as -1.
int oxpmedia_line_echo_canceler_process(oxpmedia_lec* lec, const int16_t* older, const int16_t* newer,
                                        const int16_t* captured, int16_t* output, int block_bytes, int older_bytes) {
  if (lec == nullptr || older == nullptr || newer == nullptr || captured == nullptr || output == nullptr) return -1;
  if (older_bytes > block_bytes || older_bytes < 0) return -99;
  const int samples = block_bytes / 2;
  const int k = older_bytes / 2;
  bool heard = false;
  for (int i = samples - k; i < samples; ++i) heard = heard || older[i] != 0;
  for (int i = 0; i < samples - k; ++i) heard = heard || newer[i] != 0;
  int done = 0;
  if (k > 0) done += ec_do_set_params(lec, older + samples - k, captured, output, k);
  if (samples - k > 0) done += ec_do_set_params(lec, newer, captured + k, output + k, samples - k);
  if (done != samples) return -1;
  return heard ? 1 : 0;
}

void oxpmedia_line_echo_canceler_reset(oxpmedia_lec* lec) {
  if (lec != nullptr) ResetState(lec);
}

void oxpmedia_line_echo_canceler_start_adaptation(oxpmedia_lec* lec) {
  if (lec == nullptr) return;
  // Training starts from zero taps, with update_index back in step with position.
  ResetState(lec);
  lec->adapting = true;
}

void oxpmedia_line_echo_canceler_stop_adaptation(oxpmedia_lec* lec) {
  if (lec == nullptr) return;
  lec->adapting = false;
  oxpmedia_line_echo_canceler_save_taps(lec);
}

bool oxpmedia_line_echo_canceler_save_taps(oxpmedia_lec* lec) {
  if (lec == nullptr) return false;
  FC_TRACE(FC_TRACE_VERBOSE, kEchoCategory, "ec_save_filter() storing taps in file");
  std::string text;
  text.reserve(lec->n * kFieldWidth + 1);
  char field[kFieldWidth + 8];
  for (uint32_t k = 0; k < lec->n; ++k) {
    // Each field is one separator plus the value right-aligned in 11 characters, so 256 taps take
    // 3072 bytes. The loader relies on this width.
    std::snprintf(field, sizeof(field), "%c%11ld", k % 8 == 0 ? '\n' : ' ', static_cast<long>(lec->taps[k]));
    text += field;
  }
  FILE* f = std::fopen(platform::BoardPath(kTapsFile).c_str(), "w");
  if (f == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kEchoCategory, "(!!) echo_c_save_filter() file open failed");
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing flushes buffered data and can fail too. It stands first so that the file is closed
  // even after a short write.
  return std::fclose(f) == 0 && ok;
}

bool oxpmedia_line_echo_canceler_load_taps(oxpmedia_lec* lec) {
  if (lec == nullptr) return false;
  FC_TRACE(FC_TRACE_VERBOSE, kEchoCategory, "echo_c_load_filter() loading taps from file");
  FILE* f = std::fopen(platform::BoardPath(kTapsFile).c_str(), "r");
  if (f == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kEchoCategory, "(!!) echo_c_load_filter() file open failed");
    return false;
  }
  // A scratch array, so that a file with the wrong number of taps leaves the current ones
  // untouched.
  int16_t* loaded = new (std::nothrow) int16_t[lec->n];
  uint32_t count = 0;
  bool too_many = false;
  char field[kFieldWidth + 1];
  while (loaded != nullptr && std::fread(field, 1, kFieldWidth, f) == kFieldWidth) {
    // Tested after a further full field was read: exactly n fields pass, and one more is refused
    // before it is written past the array.
    if (count == lec->n) {
      too_many = true;
      break;
    }
    field[kFieldWidth] = '\0';
    const long v = std::strtol(field + 1, nullptr, 10);
    loaded[count++] = SaturateSum(static_cast<int32_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)));
  }
  std::fclose(f);
  bool ok = false;
  if (too_many) {
    FC_TRACE(FC_TRACE_ERROR, kEchoCategory, "(!!) echo_can_load_filter() tooo many taps in file");
  } else if (loaded != nullptr && count == lec->n) {
    std::memcpy(lec->taps, loaded, lec->n * sizeof(int16_t));
    ok = true;
  } else {
    FC_TRACE(FC_TRACE_ERROR, kEchoCategory,
             "echo_c_load_filter() number of taps in file does not match configuration! configured: "
                 << lec->n << ", found: " << count);
  }
  delete[] loaded;
  return ok;
}

void oxpmedia_line_echo_canceler_start_recording(oxpmedia_lec*) {}
void oxpmedia_line_echo_canceler_stop_recording(oxpmedia_lec*) {}

// Returns the live array, not a copy: writes affect the next filtered sample, and the pointer dies
// with the canceller.
int16_t* oxpmedia_line_echo_canceler_taps(oxpmedia_lec* lec, uint32_t* count) {
  if (lec == nullptr) return nullptr;
  if (count != nullptr) *count = lec->n;
  return lec->taps;
}

void oxpmedia_line_echo_canceler_state(const oxpmedia_lec* s, oxpmedia_lec_state* out) {
  if (s == nullptr || out == nullptr) return;
  *out = oxpmedia_lec_state{s->mode,      s->adapting,    s->far_end_talk, s->nlp_active,  s->ref_level,
                            s->err_level, s->noise_level, s->divisor,      s->fade_counter};
}
