// Gains in dB, block energy and level, the talk-burst decision, the
// suppression settings, and the noise filter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "oxpmedia/gains.h"
#include "oxpmedia/noisefilter.h"
#include "oxpmedia/silence.h"
#include "support/audio_tone.h"
#include "support/trace_capture.h"

namespace {

using test_support::Rms;
using test_support::Tone;

// Unity is 32767, not 32768. The first factor is 10^(dB/20) times that, rounded: 6 dB gives
// 1.99526 * 32767 = 65378.8, so 65379. The second column fits the first times 10000 / 32768,
// rounded: 16422 gives 5011.6, so 5012. At 20 dB that would be 99997, more than 16 bits hold, and
// the value stops at 65535.
TEST(Gains, TableOfFactors) {
  struct Case {
    float db;
    uint32_t q15;
    uint16_t per_10000;
  } cases[] = {
      {0, 32767, 10000}, {6, 65379, 19952}, {-6, 16422, 5012}, {-80, 3, 1}, {20, 327670, 65535},
  };
  for (const Case& c : cases) {
    oxpmedia_gain_record r = oxpmedia_gain_record_for(c.db);
    EXPECT_EQ(r.factor_q15, c.q15) << c.db;
    EXPECT_EQ(r.per_10000, c.per_10000) << c.db;
  }
}

// Gain and offset of one direction add up in dB before the factor is worked out: 3 + 3 gives the 6
// dB factor, -10 + 4 the -6 dB one. The output is checked again after the input setters because
// the two directions must not affect each other.
TEST(Gains, SettersSumGainAndOffsetPerDirection) {
  TraceCapture capture;
  oxpmedia_gains* g = oxpmedia_gains_create();
  EXPECT_EQ(g->input.factor_q15, 32767u);
  EXPECT_EQ(g->output.factor_q15, 32767u);
  oxpmedia_gains_set_input_gain(g, 3);
  oxpmedia_gains_set_input_offset_gain(g, 3);
  EXPECT_FLOAT_EQ(g->input.total_db, 6.0f);
  EXPECT_EQ(g->input.factor_q15, 65379u);
  EXPECT_EQ(g->output.factor_q15, 32767u);
  oxpmedia_gains_set_output_gain(g, -10);
  oxpmedia_gains_set_output_offset_gain(g, 4);
  EXPECT_FLOAT_EQ(g->output.total_db, -6.0f);
  EXPECT_EQ(g->output.factor_q15, 16422u);
  EXPECT_TRUE(capture.Contains("oxpmedia_set_input_offset_gain() - configured gain=3 offset=3 TOT:6"));
  // A setter traces the total as it stands at that call, so this one is -10: the offset of 4 was
  // set afterwards.
  EXPECT_TRUE(capture.Contains("oxpmedia_set_output_gain() - configured gain=-10 offset=0 TOT:-10"));
  oxpmedia_gains_destroy(g);
}

TEST(Gains, ApplyScalesTonesAndClampsSymmetrically) {
  std::vector<int16_t> tone = Tone(1000, 16000, 1600, 4000);
  std::vector<int16_t> louder = tone;
  oxpmedia_gain_apply(oxpmedia_gain_record_for(6).factor_q15, louder.data(), 1600);
  EXPECT_NEAR(20 * std::log10(Rms(louder) / Rms(tone)), 6.0, 0.05);
  std::vector<int16_t> same = tone;
  // The unity factor must leave samples bit-exact. A plain truncating shift by 15 would not: 4000
  // * 32767 / 32768 is 3999.88 and would come out as 3999.
  oxpmedia_gain_apply(32767, same.data(), 1600);
  EXPECT_EQ(same, tone);
  int16_t extremes[] = {20000, -20000, -32768, 1};
  // 20000 scales to about 39905 and is held at 32767. The negative limit is -32767, so -32768 is
  // never produced. The last sample shows truncation: 1 * 1.995 stays 1.
  oxpmedia_gain_apply(65379, extremes, 4);
  EXPECT_EQ(extremes[0], 32767);
  EXPECT_EQ(extremes[1], -32767);
  EXPECT_EQ(extremes[2], -32767);
  EXPECT_EQ(extremes[3], 1);
}

// The levels follow mu-law segments, with 132 added to the energy first: 120 gives 252, the last
// step of segment 0 (15), while 124 gives 256, the first step of segment 1 (16). From 32635
// upwards the level stays at 127.
TEST(SilenceLevel, MuLawLevelsOfEnergies) {
  struct Case {
    uint32_t energy;
    uint32_t level;
  } cases[] = {{0, 0}, {3, 0}, {120, 15}, {124, 16}, {1000, 49}, {32635, 127}, {100000, 127}};
  for (const Case& c : cases) EXPECT_EQ(oxpmedia_energy_level(c.energy), c.level) << c.energy;
  uint32_t previous = 0;
  // A stride of 7 is below the narrowest mu-law step of 8, so no level is jumped over, and the
  // range runs on into the saturated end.
  for (uint32_t e = 0; e < 40000; e += 7) {
    uint32_t level = oxpmedia_energy_level(e);
    ASSERT_GE(level, previous) << e;
    previous = level;
  }
}

// Lengths are in bytes, so 320 means 160 samples. Without a detector the call only measures: it
// returns 1 for a block and -1 for an empty one. The caller owns the DC estimate and passes it
// back in, which lets it build up across blocks.
TEST(SilenceEnergy, MeanAbsoluteAfterTheDcTracker) {
  std::vector<int16_t> zeros(160, 0);
  uint32_t energy = 99;
  int32_t dc = 0;
  EXPECT_EQ(oxpmedia_silence_detector_process(nullptr, zeros.data(), 320, &energy, &dc), 1);
  EXPECT_EQ(energy, 0u);
  EXPECT_EQ(oxpmedia_silence_detector_process(nullptr, zeros.data(), 0, &energy, &dc), -1);
  // A constant offset is tracked away over time; a tone's mean absolute value
  // is 2/pi of its amplitude.
  std::vector<int16_t> offset(160, 1000);
  for (int i = 0; i < 50; ++i) oxpmedia_silence_detector_process(nullptr, offset.data(), 320, &energy, &dc);
  EXPECT_LT(energy, 5u);
  // The estimate has settled near 1000 by now and would shift the tone's mean, so it starts over.
  dc = 0;
  std::vector<int16_t> tone = Tone(1000, 16000, 1600, 10000);
  oxpmedia_silence_detector_process(nullptr, tone.data(), 3200, &energy, &dc);
  EXPECT_NEAR(energy, 10000 * 2 / M_PI, 150);
}

TEST(SilenceDetector, HoldsTurnIntoTransitions) {
  oxpmedia_silence_config config{};
  oxpmedia_silence_detector* det = nullptr;
  // With 20 ms blocks the times become block counts: 10 ms of signal rounds down to a hold of 0,
  // and 400 ms of silence to 20.
  oxpmedia_silence_config_request(&config, 500, 800, 10, 400, 1, OXPMEDIA_SUPPRESSION_DETECTOR);
  ASSERT_TRUE(oxpmedia_silence_config_apply(&config, 1, 20, &det));
  ASSERT_NE(det, nullptr);
  EXPECT_EQ(det->signal_hold, 0u);
  EXPECT_EQ(det->silence_hold, 20u);
  EXPECT_EQ(det->threshold, oxpmedia_energy_level(500));
  std::vector<int16_t> loud = Tone(1000, 16000, 320, 8000);
  std::vector<int16_t> quiet(320, 0);
  uint32_t energy;
  int32_t dc = 0;
  TraceCapture capture;
  // A signal hold of 0 opens the burst on the first loud block. The silence hold then covers 19
  // quiet blocks, and the 20th ends the burst.
  EXPECT_EQ(oxpmedia_silence_detector_process(det, loud.data(), 640, &energy, &dc), 1);
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(oxpmedia_silence_detector_process(det, quiet.data(), 640, &energy, &dc), 1) << i;
  }
  EXPECT_EQ(oxpmedia_silence_detector_process(det, quiet.data(), 640, &energy, &dc), 0);
  // A loud block in the quiet run does not restart the count.
  EXPECT_EQ(oxpmedia_silence_detector_process(det, loud.data(), 640, &energy, &dc), 1);
  EXPECT_TRUE(capture.Contains("Silence Detector transition: inTalkBurst=0, log_level=0, threshold="));
  oxpmedia_silence_detector_destroy(det);
}

TEST(SilenceDetector, AdaptiveThresholdSeedsAndFollowsTheNoiseFloor) {
  oxpmedia_silence_config config{};
  oxpmedia_silence_detector* det = nullptr;
  // A requested threshold of 0 selects the adaptive one, and its 800 ms period makes a window of
  // 40 blocks. Detection is on, so a detector exists even though suppression is off.
  oxpmedia_silence_config_request(&config, 0, 800, 40, 200, 1, OXPMEDIA_SUPPRESSION_NONE);  // holds 2 and 10 blocks
  ASSERT_TRUE(oxpmedia_silence_config_apply(&config, 1, 20, &det));
  ASSERT_NE(det, nullptr);
  EXPECT_EQ(det->adaptive, 1u);
  EXPECT_EQ(det->window, 40u);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 300);
  // The generator is shared by reference, so each block continues the noise sequence; an amplitude
  // of 0 gives noise alone.
  auto block = [&](double tone_amp) {
    std::vector<int16_t> b = Tone(800, 16000, 320, tone_amp);
    for (auto& s : b) s = static_cast<int16_t>(s + noise(rng));
    return b;
  };
  uint32_t energy;
  int32_t dc = 0;
  std::vector<int16_t> first = block(0);
  // The first block only seeds the threshold, at half its own level, and does not count towards
  // the signal hold. That is why the next block, i = 0 below, still returns 0 and the one after it
  // returns 1.
  EXPECT_EQ(oxpmedia_silence_detector_process(det, first.data(), 640, &energy, &dc), 0);
  EXPECT_EQ(det->threshold, oxpmedia_energy_level(energy) / 2);
  uint32_t seeded = det->threshold;
  // A steady floor above the threshold: each all-above window moves the
  // threshold a quarter of the way up to the quietest block of the window.
  for (int i = 0; i < 200; ++i) {
    auto b = block(0);
    EXPECT_EQ(oxpmedia_silence_detector_process(det, b.data(), 640, &energy, &dc), i < 1 ? 0 : 1) << i;
  }
  EXPECT_GT(det->threshold, seeded + 3);
  EXPECT_LE(det->threshold, oxpmedia_energy_level(energy));
  // Quiet: silence after the 10-block hold, and an all-below window pulls the
  // threshold down to just above the quiet level.
  std::vector<int16_t> quiet(320, 0);
  // Holds the index of the first silent block only, counted from 0, so 9 means the tenth quiet
  // block.
  int first_silent = -1;
  for (int i = 0; i < 60; ++i) {
    if (oxpmedia_silence_detector_process(det, quiet.data(), 640, &energy, &dc) == 0 && first_silent < 0) {
      first_silent = i;
    }
  }
  EXPECT_EQ(first_silent, 9);
  EXPECT_LT(det->threshold, seeded);
  // A talk spurt starts after the 2-block signal hold.
  int results[3];
  for (int& r : results) {
    auto b = block(8000);
    r = oxpmedia_silence_detector_process(det, b.data(), 640, &energy, &dc);
  }
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(results[2], 1);
  oxpmedia_silence_detector_destroy(det);
}

TEST(SilenceConfig, ChangeDetection) {
  // Rows read mode, detect, threshold, adaptive period, signal time, silence time.
  struct Case {
    oxpmedia_silence_settings in_effect;
    oxpmedia_silence_settings requested;
    bool changed;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, true},
      {{2, 0, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0}, true},
      // Detector settings count only while a detector runs.
      {{2, 0, 100, 0, 0, 0}, {2, 0, 200, 0, 0, 0}, false},
      {{1, 0, 100, 0, 0, 0}, {1, 0, 200, 0, 0, 0}, true},
      {{0, 1, 100, 800, 10, 400}, {0, 1, 100, 800, 10, 401}, true},
  };
  for (const Case& c : cases) {
    oxpmedia_silence_config config{};
    // Writing the settings in effect directly stands in for an earlier apply, so no detector
    // exists yet and one found afterwards was made by this request.
    config.in_effect = c.in_effect;
    const auto& r = c.requested;
    oxpmedia_silence_config_request(&config, r.threshold, r.adaptive_period, r.signal_time, r.silence_time, r.detect,
                                    r.mode);
    EXPECT_EQ(config.changed, c.changed) << r.mode << " " << r.detect << " " << r.threshold;
    oxpmedia_silence_detector* det = nullptr;
    EXPECT_EQ(oxpmedia_silence_config_apply(&config, 1, 20, &det), c.changed);
    // Mode 2 and "neither suppression nor detection" run no detector.
    bool wants_detector = r.mode == 1 || (r.mode == 0 && r.detect != 0);
    if (c.changed) {
      EXPECT_EQ(det != nullptr, wants_detector);
    }
    // For mode 2 rows the pointer is still null here, so the test relies on destroy accepting
    // null.
    oxpmedia_silence_detector_destroy(det);
  }
}

// The filter works in place on whole frames, 20 ms at 16 kHz being 320 samples or 640 bytes;
// another length is refused with -1. With denoise, vad and agc all off there is nothing to create.
TEST(NoiseFilter, DenoiseLowersSteadyNoiseAndVadJudgesSilence) {
  EXPECT_EQ(oxpmedia_noise_filter_create(20, 16000, false, false, false), nullptr);
  TraceCapture capture;
  oxpmedia_noise_filter* f = oxpmedia_noise_filter_create(20, 16000, true, true, false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(oxpmedia_noise_filter_frame_samples(f), 320);
  std::vector<int16_t> block(320);
  EXPECT_EQ(oxpmedia_noise_filter_run(f, block.data(), 318), -1);
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 800);
  double in_rms = 0, out_rms = 0;
  for (int i = 0; i < 150; ++i) {
    for (auto& s : block) s = static_cast<int16_t>(noise(rng));
    // Measured before the run, which overwrites the block.
    double before = Rms(block);
    ASSERT_EQ(oxpmedia_noise_filter_run(f, block.data(), 640), 640);
    // The first 100 blocks, two seconds, give the noise estimate time to settle; the -6 dB limit,
    // about half the amplitude, applies to the last 50.
    if (i >= 100) {
      in_rms += before;
      out_rms += Rms(block);
    }
  }
  EXPECT_LT(20 * std::log10(out_rms / in_rms), -6.0);
  EXPECT_EQ(oxpmedia_noise_filter_last_vad(f), 1);
  std::fill(block.begin(), block.end(), 0);
  // The verdict is read only after 20 zero blocks, so it may take up to 400 ms to turn from voice
  // to silence.
  for (int i = 0; i < 20; ++i) oxpmedia_noise_filter_run(f, block.data(), 640);
  EXPECT_EQ(oxpmedia_noise_filter_last_vad(f), 0);
  oxpmedia_noise_filter_destroy(f);
  EXPECT_TRUE(
      capture.Contains("oxpmedia_config_nf() dsp filter created, frame_duration=20, samp_rate=16000, "
                       "denoise=1, vad=1, agc=0"));
}

}  // namespace
