// Factor-2 resampling on tones, and the pass-through audio filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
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

// What the factor-2 path gave before the other ratios came (see
// FactorTwoOutputIsUnchanged).
constexpr uint64_t kDownChecksum = 8686272878907740760ull, kUpChecksum = 8356734816695268676ull;

TEST(Resampler, MakesTheRatiosTwoThreeSixAndThreeHalvesOnly) {
  struct Case {
    uint32_t in, out;
    bool made;
    const char* line;
  } cases[] = {
      {48000, 24000, true, nullptr},
      {24000, 48000, true, nullptr},
      {8000, 16000, true, nullptr},
      {48000, 16000, true, nullptr},
      {16000, 48000, true, nullptr},
      {48000, 8000, true, nullptr},
      {8000, 48000, true, nullptr},
      {48000, 32000, true, nullptr},
      {32000, 48000, true, nullptr},
      {24000, 8000, true, nullptr},
      {32000, 8000, false, "non-speex resampler only supports factors 2, 3, 6 and 3/2 resampling (32000,8000)"},
      {48000, 40000, false, "only supports factors 2, 3, 6 and 3/2"},
      {44100, 22050, false, "input sampling rate NOT a multiple of 8000Hz"},
      {16000, 44100, false, "output sampling rate NOT a multiple of 8000Hz"},
      {16000, 16000, false, "only supports factors"},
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

// Runs a whole signal through a new resampler in blocks of the given sizes
// (cycled), checking every block's byte count.
std::vector<int16_t> Convert(uint32_t in_rate, uint32_t out_rate, const std::vector<int16_t>& in,
                             const std::vector<size_t>& blocks = {384}) {
  oxpcodecs_resampler* r = oxpcodecs_resampler_create(in_rate, out_rate);
  EXPECT_NE(r, nullptr);
  std::vector<int16_t> out;
  std::vector<int16_t> room(6 * *std::max_element(blocks.begin(), blocks.end()) + 8);
  size_t pos = 0;
  for (size_t b = 0; r != nullptr && pos < in.size(); ++b) {
    size_t n = std::min(blocks[b % blocks.size()], in.size() - pos);
    int bytes = static_cast<int>(2 * n);
    // A block of a whole number of periods of the two rates converts to its
    // exact share; others to that share rounded either way.
    const uint64_t exact = static_cast<uint64_t>(n) * out_rate;
    int got = oxpcodecs_resampler_process(r, in.data() + pos, bytes, room.data(), static_cast<int>(2 * room.size()));
    if (exact % in_rate == 0) {
      EXPECT_EQ(got, static_cast<int>(2 * (exact / in_rate))) << "block of " << n;
    } else {
      EXPECT_NEAR(got, 2.0 * static_cast<double>(exact) / in_rate, 2.0) << "block of " << n;
    }
    if (got < 0) break;
    out.insert(out.end(), room.begin(), room.begin() + got / 2);
    pos += n;
  }
  oxpcodecs_resampler_destroy(r);
  return out;
}

TEST(Resampler, BlockSizesCapacityAndFilterDelay) {
  std::vector<int16_t> in(384, 1000);
  std::vector<int16_t> out(1600, -7);
  oxpcodecs_resampler* down = oxpcodecs_resampler_create(48000, 24000);
  ASSERT_EQ(oxpcodecs_resampler_process(down, in.data(), 768, out.data(), 3096), 384);
  oxpcodecs_resampler* up = oxpcodecs_resampler_create(24000, 48000);
  ASSERT_EQ(oxpcodecs_resampler_process(up, in.data(), 384, out.data(), 3096), 768);
  // A changed block size is picked up; a block that would not fit is refused.
  std::vector<int16_t> big(800, 1);
  std::vector<int16_t> room(1600);
  EXPECT_EQ(oxpcodecs_resampler_process(up, big.data(), 1600, room.data(), 3096), -1);
  EXPECT_EQ(oxpcodecs_resampler_process(up, big.data(), 1500, room.data(), 3096), 3000);
  EXPECT_EQ(oxpcodecs_resampler_process(nullptr, big.data(), 1500, room.data(), 3096), -1);
  oxpcodecs_resampler_destroy(down);
  oxpcodecs_resampler_destroy(up);

  // Up: a constant stays constant once the filter has filled (no zero between
  // samples), and an impulse comes out 23 samples later at its own height.
  std::vector<int16_t> level = Convert(24000, 48000, std::vector<int16_t>(96, 1000));
  for (size_t i = 48; i < level.size(); ++i) ASSERT_EQ(level[i], 1000) << i;
  std::vector<int16_t> impulse(48, 0);
  impulse[0] = 20000;
  std::vector<int16_t> response = Convert(24000, 48000, impulse);
  EXPECT_EQ(std::max_element(response.begin(), response.end()) - response.begin(), 23);
  EXPECT_EQ(response[23], 20000);
  // Down: samples alternating in sign (24 kHz at 48 kHz) are removed, not
  // folded to a constant by keeping every second one; a constant passes.
  std::vector<int16_t> nyquist(384);
  for (size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 == 0 ? 12000 : -12000;
  std::vector<int16_t> removed = Convert(48000, 24000, nyquist);
  for (size_t i = 24; i < removed.size(); ++i) ASSERT_EQ(removed[i], 0) << i;
  std::vector<int16_t> kept = Convert(48000, 24000, std::vector<int16_t>(384, -1000));
  for (size_t i = 24; i < kept.size(); ++i) ASSERT_EQ(kept[i], -1000) << i;
}

// Tones in the pass band keep their frequency and level both ways; the
// upsampling image (at the lower rate minus the tone) and what a
// downsampling would fold into the band are at least 50 dB down.
TEST(Resampler, TonesPassAndImagesAndAliasesAreRemoved) {
  struct Case {
    bool up;
    double hz;        // tone at the input
    double out_hz;    // where it lands at the output
    double gain_db;   // expected level change of that component
    double image_hz;  // an unwanted component, 0 for none
  } cases[] = {
      {true, 300, 300, 0, 23700},   {true, 1000, 1000, 0, 23000}, {true, 3000, 3000, 0, 21000},
      {true, 8000, 8000, 0, 16000}, {false, 300, 300, 0, 0},      {false, 1000, 1000, 0, 0},
      {false, 3000, 3000, 0, 0},    {false, 8000, 8000, 0, 0},    {false, 16000, 8000, -50, 0},
      {false, 20000, 4000, -50, 0}, {false, 14500, 9500, -50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.up ? "up " : "down ") + std::to_string(static_cast<int>(c.hz)) + " Hz");
    const int in_rate = c.up ? 24000 : 48000;
    const int out_rate = c.up ? 48000 : 24000;
    std::vector<int16_t> in = Tone(c.hz, in_rate, static_cast<size_t>(in_rate) / 5, 12000);
    std::vector<int16_t> out = Convert(in_rate, out_rate, in, {128, 256, 384});
    // 100 ms after the filter has filled: whole periods of every tone here.
    const size_t skip = static_cast<size_t>(out_rate) / 50;
    const size_t n = static_cast<size_t>(out_rate) / 10;
    ASSERT_GE(out.size(), skip + n);
    const int16_t* tail = out.data() + skip;
    double ref = TonePower(in.data() + in.size() / 2, static_cast<size_t>(in_rate) / 10, c.hz, in_rate);
    double got_db = 10 * std::log10(TonePower(tail, n, c.out_hz, out_rate) / ref);
    if (c.gain_db < 0) {
      EXPECT_LE(got_db, c.gain_db);
      continue;
    }
    EXPECT_NEAR(got_db, c.gain_db, 0.2);
    EXPECT_NEAR(Db(Rms(tail, n) / Rms(in)), 0.0, 0.2);
    if (c.image_hz > 0) {
      EXPECT_LE(10 * std::log10(TonePower(tail, n, c.image_hz, out_rate) / ref), -50);
    }
  }
}

// The independent check of what a listener gets at the 24 kHz network rate
// and back at the device rate: the tone's pitch and level.
TEST(Resampler, SoxHearsTheToneBothWays) {
  if (!test_support::SoxAvailable()) GTEST_SKIP() << "no sox";
  std::vector<int16_t> tone48 = Tone(1000, 48000, 9600, 12000);
  std::vector<int16_t> half = Convert(48000, 24000, tone48, {128});
  std::vector<int16_t> doubled = Convert(24000, 48000, half, {64});
  for (const auto& [samples, rate] : {std::pair{&half, 24000}, std::pair{&doubled, 48000}}) {
    auto stats = test_support::SoxStat(*samples, rate);
    ASSERT_TRUE(stats.count("Rough frequency")) << rate;
    EXPECT_NEAR(stats["Rough frequency"], 1000, 20) << rate;
    EXPECT_NEAR(Db(stats["RMS amplitude"] * 32768 / Rms(tone48)), 0.0, 0.2) << rate;
  }
}

// The history carries across blocks: however a stream is cut, the output is
// the same sample for sample.
TEST(Resampler, BlocksSplitDifferentlyGiveTheSameOutput) {
  std::vector<int16_t> signal = Tone(700, 48000, 4800, 9000);
  std::vector<int16_t> high = Tone(9100, 48000, 4800, 6000);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>(signal[i] + high[i]);
  for (bool up : {true, false}) {
    SCOPED_TRACE(up ? "up" : "down");
    const uint32_t in_rate = up ? 24000 : 48000;
    const uint32_t out_rate = up ? 48000 : 24000;
    std::vector<int16_t> whole = Convert(in_rate, out_rate, signal, {4800});
    EXPECT_EQ(Convert(in_rate, out_rate, signal, {128}), whole);
    EXPECT_EQ(Convert(in_rate, out_rate, signal, {384, 2, 256, 46, 128}), whole);
  }
}

// A full-scale square wave overshoots after the filter: the result clips at
// the 16-bit limits instead of wrapping to the other sign.
TEST(Resampler, OvershootSaturates) {
  std::vector<int16_t> square(960);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 96) % 2 == 0 ? 32767 : -32768;
  for (bool up : {true, false}) {
    SCOPED_TRACE(up ? "up" : "down");
    std::vector<int16_t> out = Convert(up ? 24000 : 48000, up ? 48000 : 24000, square);
    const size_t period = up ? 384 : 96;  // output samples per square period
    const size_t delay = up ? 23 : 12;
    bool clipped = false;
    for (size_t i = delay + period / 8; i < out.size(); ++i) {
      size_t phase = (i - delay) % period;
      if (phase < period / 8 || (phase > period / 2 - period / 8 && phase < period / 2 + period / 8)) continue;
      ASSERT_EQ(out[i] > 0, phase < period / 2) << i;
      clipped = clipped || out[i] == 32767 || out[i] == -32768;
    }
    EXPECT_TRUE(clipped);
  }
}

// The device's 48 kHz to and from every other network rate. Tones in the
// pass band (to 5/12 of the lower rate) keep their level within 0.05 dB;
// an upsampling's images and what a downsampling would fold back into the
// band (from 7/12 of the lower rate on) are at least 60 dB down.
TEST(Resampler, EveryNetworkRateToAndFromTheDeviceRate) {
  for (const uint32_t low : {8000u, 16000u, 24000u, 32000u}) {
    const double pass_edge = low * 5.0 / 12, stop_edge = low * 7.0 / 12;
    for (const bool up : {true, false}) {
      SCOPED_TRACE(std::to_string(low) + (up ? " up" : " down"));
      const int in_rate = static_cast<int>(up ? low : 48000);
      const int out_rate = static_cast<int>(up ? 48000 : low);
      // Whole periods in the measured 100 ms: no leakage between the tone and its images.
      for (const double hz : {300.0, 1000.0, std::floor(pass_edge / 100) * 100}) {
        SCOPED_TRACE(hz);
        std::vector<int16_t> in = Tone(hz, in_rate, static_cast<size_t>(in_rate) / 4, 12000);
        std::vector<int16_t> out = Convert(static_cast<uint32_t>(in_rate), static_cast<uint32_t>(out_rate), in,
                                           {static_cast<size_t>(in_rate) / 375});
        ASSERT_EQ(out.size(), in.size() * static_cast<size_t>(out_rate) / static_cast<size_t>(in_rate));
        const size_t skip = static_cast<size_t>(out_rate) / 50, n = static_cast<size_t>(out_rate) / 10;
        const double ref = TonePower(in.data() + skip, n * in.size() / out.size(), hz, in_rate);
        EXPECT_NEAR(10 * std::log10(TonePower(out.data() + skip, n, hz, out_rate) / ref), 0.0, 0.05);
        if (up) {
          // The images of the tone around the lower rate and its multiples.
          for (double k = low; k - hz < 24000; k += low) {
            for (const double image : {k - hz, k + hz}) {
              if (image >= 24000) continue;
              EXPECT_LE(10 * std::log10(TonePower(out.data() + skip, n, image, out_rate) / ref), -60) << image;
            }
          }
        }
      }
      if (!up) {
        // Tones above the stop edge, up to the device's Nyquist frequency,
        // fold to (tone mod low) mirrored into the band.
        for (double hz = stop_edge; hz < 24000; hz += 1379) {
          std::vector<int16_t> in = Tone(hz, 48000, 12000, 12000);
          std::vector<int16_t> out = Convert(48000, low, in, {128});
          double folded = std::fmod(hz, static_cast<double>(low));
          if (folded > low / 2.0) folded = low - folded;
          const size_t skip = low / 50;
          const double ref = TonePower(in.data(), in.size(), hz, 48000);
          EXPECT_LE(
              10 * std::log10(TonePower(out.data() + skip, out.size() - skip, folded, static_cast<int>(low)) / ref),
              -60)
              << hz << " Hz folds to " << folded;
        }
      }
      // However the stream is cut, the output is the same sample for sample.
      std::vector<int16_t> signal = Tone(700, in_rate, static_cast<size_t>(in_rate) / 10, 9000);
      std::vector<int16_t> whole =
          Convert(static_cast<uint32_t>(in_rate), static_cast<uint32_t>(out_rate), signal, {signal.size()});
      EXPECT_EQ(Convert(static_cast<uint32_t>(in_rate), static_cast<uint32_t>(out_rate), signal, {128}), whole);
      EXPECT_EQ(
          Convert(static_cast<uint32_t>(in_rate), static_cast<uint32_t>(out_rate), signal, {384, 2, 256, 46, 128}),
          whole);
      // A constant passes at its level once the filter has filled.
      std::vector<int16_t> level = Convert(static_cast<uint32_t>(in_rate), static_cast<uint32_t>(out_rate),
                                           std::vector<int16_t>(static_cast<size_t>(in_rate) / 50, -1000));
      for (size_t i = level.size() / 2; i < level.size(); ++i) ASSERT_EQ(level[i], -1000) << i;
    }
  }
}

// The factor-2 path is the one calls have used so far: its output stays the
// same to the bit (checksums of a tone pair through it both ways).
TEST(Resampler, FactorTwoOutputIsUnchanged) {
  std::vector<int16_t> signal = Tone(700, 48000, 4800, 9000);
  std::vector<int16_t> high = Tone(9100, 48000, 4800, 6000);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>(signal[i] + high[i]);
  auto checksum = [](const std::vector<int16_t>& v) {
    uint64_t h = 1469598103934665603ull;
    for (int16_t x : v) h = (h ^ static_cast<uint16_t>(x)) * 1099511628211ull;
    return h;
  };
  const std::vector<int16_t> down = Convert(48000, 24000, signal, {128});
  EXPECT_EQ(kDownChecksum, checksum(down));
  EXPECT_EQ(kUpChecksum, checksum(Convert(24000, 48000, down, {64})));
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
