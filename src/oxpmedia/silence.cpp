/*
 * Classifies blocks of 16-bit PCM as signal or silence and carries setting changes over to the
 * code that runs the detector. A request stores its settings under the config's lock and raises a
 * flag; apply, called between blocks, takes them over and replaces the detector. Each block's mean
 * deviation from a tracked DC offset becomes a logarithmic level, which is compared with a fixed
 * or self-adjusting threshold. The talk state flips after enough consecutive blocks disagree with
 * it, so short peaks and pauses can be bridged.
 */
#include "oxpmedia/silence.h"

#include <cstdlib>
#include <new>

#include "twfc/fctrace.h"

namespace {

const char* const kSilenceCategory = "Collections";

bool SameDetectorSettings(const oxpmedia_silence_settings& a, const oxpmedia_silence_settings& b) {
  return a.threshold == b.threshold && a.adaptive_period == b.adaptive_period && a.signal_time == b.signal_time &&
         a.silence_time == b.silence_time;
}

void ResetAdaptation(oxpmedia_silence_detector* d) {
  // Starting from the largest value lets the first level above the threshold become the minimum.
  d->min_above = 0xFFFFFFFFu;
  d->max_below = 0;
  d->count_above = 0;
  d->count_below = 0;
}

}  // namespace

// Compares with the settings in effect, not with the previous request. A flag that is already set
// stays set, even if this request returns to the settings in effect.
void oxpmedia_silence_config_request(oxpmedia_silence_config* config, uint32_t threshold, uint32_t adaptive_period,
                                     uint32_t signal_time, uint32_t silence_time, uint32_t detect, uint32_t mode) {
  std::lock_guard<std::mutex> guard(config->lock);
  oxpmedia_silence_settings& r = config->requested;
  r = {mode, detect, threshold, adaptive_period, signal_time, silence_time};
  const oxpmedia_silence_settings& e = config->in_effect;
  bool changed = r.mode != e.mode || r.detect != e.detect;
  // The detector's own settings matter only while a detector runs.
  if ((r.mode == OXPMEDIA_SUPPRESSION_DETECTOR || r.detect != 0) && !SameDetectorSettings(r, e)) changed = true;
  if (changed) config->changed = true;
  FC_TRACE(FC_TRACE_ERROR, kSilenceCategory,
           "oxpmedia_config_silence_suppression() config_changed="
               << (config->changed ? 1 : 0) << " supp=" << mode << " dect=" << detect << " threshold=" << threshold
               << " adapt=" << adaptive_period << " signal_db=" << signal_time << " silence_db=" << silence_time);
}

// True means new settings were taken, even if no detector results. The old detector is deleted, so
// a copy of its pointer must not be kept across this call.
bool oxpmedia_silence_config_apply(oxpmedia_silence_config* config, uint32_t blocks_per_frame,
                                   uint32_t frame_duration_ms, oxpmedia_silence_detector** detector) {
  if (!config->changed.load(std::memory_order_acquire)) return false;
  {
    // A request being written is taken at the next block.
    std::unique_lock<std::mutex> guard(config->lock, std::try_to_lock);
    if (!guard.owns_lock()) return false;
    // Cleared under the lock, so a request arriving afterwards raises the flag again and is not
    // lost.
    config->changed.store(false, std::memory_order_relaxed);
    config->in_effect = config->requested;
  }
  oxpmedia_silence_detector_destroy(*detector);
  *detector = nullptr;
  const oxpmedia_silence_settings& s = config->in_effect;
  if (s.mode == OXPMEDIA_SUPPRESSION_CODEC || (s.mode == OXPMEDIA_SUPPRESSION_NONE && s.detect == 0)) return true;
  if (frame_duration_ms == 0) return true;
  // Rounds down to whole blocks: 200 ms with 2 blocks per 20 ms frame gives 200 * 2 / 20 = 20.
  auto blocks = [&](uint32_t ms) { return ms * blocks_per_frame / frame_duration_ms; };
  // A zero threshold selects the adaptive detector; any other value is converted to the level
  // scale that blocks are measured on.
  if (s.threshold == 0) {
    *detector = oxpmedia_silence_detector_create(true, 0, blocks(s.adaptive_period), blocks(s.signal_time),
                                                 blocks(s.silence_time));
  } else {
    *detector = oxpmedia_silence_detector_create(false, oxpmedia_energy_level(s.threshold), 0, blocks(s.signal_time),
                                                 blocks(s.silence_time));
  }
  return true;
}

oxpmedia_silence_detector* oxpmedia_silence_detector_create(bool adaptive, uint32_t threshold_level, uint32_t window,
                                                            uint32_t signal_hold, uint32_t silence_hold) {
  auto* d = new (std::nothrow) oxpmedia_silence_detector();
  if (d == nullptr) return nullptr;
  d->adaptive = adaptive ? 1 : 0;
  d->threshold = threshold_level;
  d->window = window;
  d->signal_hold = signal_hold;
  d->silence_hold = silence_hold;
  ResetAdaptation(d);
  return d;
}

void oxpmedia_silence_detector_destroy(oxpmedia_silence_detector* detector) { delete detector; }

// Maps energy to 0..127, 16 steps per doubling segment. Energy 1000 gives 250 + 33 = 283, which
// lies in segment 3 with step 1, so level 49; energy 0 gives level 0.
uint32_t oxpmedia_energy_level(uint32_t energy) {
  static const uint32_t kSegmentEnds[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
  uint32_t value = energy / 4;
  if (value > 8159) value = 8159;
  value += 33;
  uint32_t segment = 0;
  while (segment < 8 && value > kSegmentEnds[segment]) ++segment;
  if (segment >= 8) return 0x7F;
  // The mu-law code of a positive value is this inverted; the level is the
  // code inverted again.
  return (segment << 4) | ((value >> (segment + 1)) & 0x0F);
}

// Without a detector, energy and DC are still measured and the block counts as signal. The caller
// keeps the DC value between blocks; with a null pointer tracking restarts at zero.
int oxpmedia_silence_detector_process(oxpmedia_silence_detector* d, const int16_t* samples, int bytes, uint32_t* energy,
                                      int32_t* dc) {
  int count = bytes / 2;
  if (samples == nullptr || count <= 0) return -1;
  int32_t tracker = dc != nullptr ? *dc : 0;
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    int64_t s = samples[i];
    // The tracker is in Q15 and moves 1/256 of the remaining distance per sample: from zero, a
    // sample of 256 moves it to 32768, an offset of 1.
    tracker += static_cast<int32_t>((s * 32768 - tracker) >> 8);
    int64_t diff = s - tracker / 32768;
    sum += static_cast<uint64_t>(diff < 0 ? -diff : diff);
  }
  if (dc != nullptr) *dc = tracker;
  uint32_t e = static_cast<uint32_t>(sum / static_cast<uint64_t>(count));
  if (energy != nullptr) *energy = e;
  if (d == nullptr) return 1;

  uint32_t level = oxpmedia_energy_level(e);
  if (d->adaptive != 0 && d->threshold == 0) {
    // The first audible block seeds the adaptive threshold.
    if (level > 1) d->threshold = level / 2;
    return 0;
  }
  bool above = level > d->threshold;
  // Counts consecutive disagreeing blocks; with a hold of 5 the fifth flips the state, and one
  // agreeing block restarts the count.
  if (above != (d->in_talk_burst != 0)) {
    ++d->transition_count;
    uint32_t hold = d->in_talk_burst != 0 ? d->silence_hold : d->signal_hold;
    if (d->transition_count >= hold) {
      d->in_talk_burst = d->in_talk_burst != 0 ? 0 : 1;
      d->transition_count = 0;
      FC_TRACE(FC_TRACE_PROTOCOL, kSilenceCategory,
               "Silence Detector transition: inTalkBurst=" << d->in_talk_burst << ", log_level=" << level
                                                           << ", threshold=" << d->threshold);
      // Levels gathered before the flip are dropped; the current block is then the first one
      // counted in the new window.
      ResetAdaptation(d);
    }
  } else {
    d->transition_count = 0;
  }
  if (d->adaptive != 0) {
    if (above) {
      ++d->count_above;
      if (level < d->min_above) d->min_above = level;
    } else {
      ++d->count_below;
      if (level > d->max_below) d->max_below = level;
    }
    // Evaluated one block past the window, so a single outlier is tolerated: with a window of 50,
    // 50 of 51 blocks must agree.
    if (d->count_above + d->count_below > d->window) {
      if (d->count_above >= d->window) {
        // Rises by a quarter of the gap to the quietest block above: threshold 20 and minimum 40
        // give 25. A gap below 4 changes nothing.
        uint32_t step = (d->min_above - d->threshold) / 4;
        if (step != 0) d->threshold += step;
      } else if (d->count_below >= d->window) {
        // Moves halfway towards the loudest block below, plus one: threshold 20 and maximum 10
        // give 16.
        d->threshold = (d->threshold + d->max_below) / 2 + 1;
      } else if (d->count_above > d->count_below) {
        d->threshold += 1;
      }
      ResetAdaptation(d);
    }
  }
  return d->in_talk_burst != 0 ? 1 : 0;
}
