// Factor-2 resampling on tones, and the pass-through audio filters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oxpmedia/audiofilter.h"
#include "oxpmedia/resampler.h"
#include "support/audio_tone.h"
#include "support/trace_capture.h"

namespace {

using test_support::Rms;
using test_support::Tone;
using test_support::TonePower;

double Db(double ratio) { return 20 * std::log10(ratio); }

TEST(Resampler, RefusesRatesOtherThanFactorTwo) {
  struct Case {
    uint32_t in, out;
    bool made;
    const char* line;
  } cases[] = {
      {48000, 24000, true, nullptr},
      {24000, 48000, true, nullptr},
      {8000, 16000, true, nullptr},
      {48000, 16000, false, "non-speex resampler only supports factor 2 resampling (48000,16000)"},
      {44100, 22050, false, "input sampling rate NOT a multiple of 8000Hz"},
      {16000, 44100, false, "output sampling rate NOT a multiple of 8000Hz"},
      {16000, 16000, false, "only supports factor 2"},
      {0, 8000, false, "input sampling rate NOT a multiple of 8000Hz"},
  };
  for (const Case& c : cases) {
    TraceCapture capture;
    oxpcodecs_resampler* r = oxpcodecs_resampler_create(c.in, c.out);
    EXPECT_EQ(r != nullptr, c.made) << c.in << "->" << c.out;
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line)) << c.in << "->" << c.out;
    }
    oxpcodecs_resampler_destroy(r);
  }
}

TEST(Resampler, BlockSizesAndSamplePattern) {
  std::vector<int16_t> in(384);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i + 1);
  std::vector<int16_t> out(1600, -7);
  oxpcodecs_resampler* down = oxpcodecs_resampler_create(48000, 24000);
  ASSERT_EQ(oxpcodecs_resampler_process(down, in.data(), 768, out.data(), 3096), 384);
  for (int i = 0; i < 192; ++i) ASSERT_EQ(out[i], in[2 * i]) << i;
  oxpcodecs_resampler* up = oxpcodecs_resampler_create(24000, 48000);
  ASSERT_EQ(oxpcodecs_resampler_process(up, in.data(), 384, out.data(), 3096), 768);
  for (int i = 0; i < 192; ++i) {
    ASSERT_EQ(out[2 * i], in[i]);
    ASSERT_EQ(out[2 * i + 1], 0);
  }
  // A changed block size is picked up; a block that would not fit is refused.
  std::vector<int16_t> big(800, 1);
  std::vector<int16_t> room(1600);
  EXPECT_EQ(oxpcodecs_resampler_process(up, big.data(), 1600, room.data(), 3096), -1);
  EXPECT_EQ(oxpcodecs_resampler_process(up, big.data(), 1500, room.data(), 3096), 3000);
  oxpcodecs_resampler_destroy(down);
  oxpcodecs_resampler_destroy(up);
}

// Downsampling keeps a tone's frequency and level. Upsampling by inserting
// zeros halves the tone's amplitude and mirrors it at the new rate's
// half-band edge (an image at 24000 - f), so the total level drops by 3 dB.
TEST(Resampler, TonesKeepFrequencyAndTheirExpectedLevel) {
  std::vector<int16_t> tone48 = Tone(1000, 48000, 4800, 12000);
  std::vector<int16_t> half(2400);
  oxpcodecs_resampler* down = oxpcodecs_resampler_create(48000, 24000);
  ASSERT_EQ(oxpcodecs_resampler_process(down, tone48.data(), 9600, half.data(), 9600), 4800);
  EXPECT_NEAR(test_support::DominantFrequency(half, 24000, 100, 11000), 1000, 1);
  EXPECT_NEAR(Db(Rms(half) / Rms(tone48)), 0.0, 0.1);

  std::vector<int16_t> tone24 = Tone(1000, 24000, 2400, 12000);
  std::vector<int16_t> doubled(4800);
  oxpcodecs_resampler* up = oxpcodecs_resampler_create(24000, 48000);
  ASSERT_EQ(oxpcodecs_resampler_process(up, tone24.data(), 4800, doubled.data(), 9600), 9600);
  EXPECT_NEAR(Db(Rms(doubled) / Rms(tone24)), -3.01, 0.1);
  double ref = TonePower(tone24.data(), tone24.size(), 1000, 24000);
  EXPECT_NEAR(10 * std::log10(TonePower(doubled.data(), doubled.size(), 1000, 48000) / ref), -6.02, 0.2);
  EXPECT_NEAR(10 * std::log10(TonePower(doubled.data(), doubled.size(), 23000, 48000) / ref), -6.02, 0.2);

  if (test_support::SoxAvailable()) {
    auto stats = test_support::SoxStat(half, 24000);
    ASSERT_TRUE(stats.count("Rough frequency"));
    EXPECT_NEAR(stats["Rough frequency"], 1000, 20);
    EXPECT_NEAR(Db(stats["RMS amplitude"] * 32768 / Rms(tone48)), 0.0, 0.2);
    auto up_stats = test_support::SoxStat(doubled, 48000);
    EXPECT_NEAR(Db(up_stats["RMS amplitude"] * 32768 / Rms(tone24)), -3.01, 0.2);
  }
  oxpcodecs_resampler_destroy(down);
  oxpcodecs_resampler_destroy(up);
}

TEST(AudioFilter, TypesCoefficientsAndPassThrough) {
  TraceCapture capture;
  EXPECT_EQ(oxpaudio_filter_create(2), nullptr);
  oxpaudio_filter* f0 = oxpaudio_filter_create(OXPAUDIO_FILTER_TYPE_0);
  oxpaudio_filter* f3 = oxpaudio_filter_create(OXPAUDIO_FILTER_TYPE_3);
  ASSERT_NE(f0, nullptr);
  ASSERT_NE(f3, nullptr);
  EXPECT_LE(oxpaudio_filter_taps(f0), OXPAUDIO_FILTER_MAX_TAPS);
  EXPECT_GT(oxpaudio_filter_taps(f0), 0);
  std::vector<int16_t> before(oxpaudio_filter_coefficients(f3),
                              oxpaudio_filter_coefficients(f3) + oxpaudio_filter_taps(f3));
  oxpaudio_filter_coeff_factor(f3, 3);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(oxpaudio_filter_coefficients(f3)[i], static_cast<int16_t>(before[i] * 3)) << i;
  }
  std::vector<int16_t> tone = Tone(3000, 48000, 256);
  std::vector<int16_t> copy = tone;
  EXPECT_EQ(oxpaudio_filter_process(f0, copy.data(), 256), 256);
  EXPECT_EQ(copy, tone);
  EXPECT_EQ(oxpaudio_filter_process(nullptr, copy.data(), 256), -1);
  oxpaudio_filter_coeff_factor(nullptr, 2);
  oxpaudio_filter_destroy(nullptr);
  oxpaudio_filter_destroy(f0);
  oxpaudio_filter_destroy(f3);
  EXPECT_TRUE(capture.Contains("oxpaudio_filter_create: could not create filter type 2"));
  EXPECT_TRUE(capture.Contains("oxpaudio_filter_process: NULL filter passed"));
  EXPECT_TRUE(capture.Contains("oxpaudio_filter_coeff_factor: NULL filter passed"));
}

}  // namespace
