#include "oxpmedia/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/temp_board_root.h"

namespace {

class EchoCanceller : public TempBoardRoot {};

double Power(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return sum / static_cast<double>(to - from);
}

}  // namespace

TEST_F(EchoCanceller, TapsFileIsByteExactAndLoadsBack) {
  oxpmedia_lec* lec = oxpmedia_line_echo_canceler_create(true, false, 3, 4, 4, 10, 60, 7, 72000);
  ASSERT_NE(nullptr, lec);
  uint32_t n = 0;
  int16_t* taps = oxpmedia_line_echo_canceler_taps(lec, &n);
  ASSERT_EQ(3u, n);
  taps[0] = 5;
  taps[1] = -3;
  taps[2] = 0;
  ASSERT_TRUE(oxpmedia_line_echo_canceler_save_taps(lec));
  const std::string expected = "\n          5          -3           0";
  EXPECT_EQ(expected, Read("/mnt/flash/taps"));
  EXPECT_EQ(36u, expected.size());
  oxpmedia_line_echo_canceler_destroy(lec);

  // A new filter-mode canceller starts from the file.
  lec = oxpmedia_line_echo_canceler_create(true, false, 3, 4, 4, 10, 60, 7, 72000);
  taps = oxpmedia_line_echo_canceler_taps(lec, &n);
  EXPECT_EQ(5, taps[0]);
  EXPECT_EQ(-3, taps[1]);
  oxpmedia_line_echo_canceler_destroy(lec);

  // Nine taps: separators change after every eighth.
  lec = oxpmedia_line_echo_canceler_create(false, true, 9, 4, 4, 10, 60, 7, 72000);
  taps = oxpmedia_line_echo_canceler_taps(lec, &n);
  for (int k = 0; k < 9; ++k) taps[k] = static_cast<int16_t>(k * 1000 - 32768 / 4);
  ASSERT_TRUE(oxpmedia_line_echo_canceler_save_taps(lec));
  const std::string nine = Read("/mnt/flash/taps");
  EXPECT_EQ(108u, nine.size());
  EXPECT_EQ('\n', nine[96]);
  EXPECT_EQ(' ', nine[84]);
  oxpmedia_line_echo_canceler_destroy(lec);
}

TEST_F(EchoCanceller, TapsFileOfAnotherLengthIsRefused) {
  Write("/mnt/flash/taps", "\n          5          -3           0");
  for (uint32_t n : {2u, 4u}) {
    oxpmedia_lec* lec = oxpmedia_line_echo_canceler_create(true, false, n, 4, 4, 10, 60, 7, 72000);
    ASSERT_NE(nullptr, lec);
    uint32_t count = 0;
    const int16_t* taps = oxpmedia_line_echo_canceler_taps(lec, &count);
    for (uint32_t k = 0; k < count; ++k) EXPECT_EQ(0, taps[k]) << n;
    EXPECT_FALSE(oxpmedia_line_echo_canceler_load_taps(lec));
    oxpmedia_line_echo_canceler_destroy(lec);
  }
  EXPECT_EQ(nullptr, oxpmedia_line_echo_canceler_create(false, false, 64, 4, 4, 10, 60, 7, 72000));
}

// White noise played, its echo (two reflections) captured: after two
// seconds of adaptation the fixed filter takes the echo down by the figure
// below, and a silent reference leaves the captured block as it is.
TEST_F(EchoCanceller, AdaptedFilterRemovesASyntheticEcho) {
  oxpmedia_lec* lec = oxpmedia_line_echo_canceler_create(true, false, 128, 4, 4, 10, 60, 7, 72000);
  ASSERT_NE(nullptr, lec);
  const int block = 384;
  const size_t total = 48000 * 3;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<int16_t> ref(total + block), cap(total), out(total);
  for (auto& s : ref) s = static_cast<int16_t>(std::lround(std::max(-30000.0, std::min(30000.0, noise(rng)))));
  // Captured sample i hears reference i: 0.5 at 12 samples, -0.25 at 40.
  for (size_t i = 0; i < total; ++i) {
    const double e = (i >= 12 ? 0.5 * ref[i - 12] : 0) - (i >= 40 ? 0.25 * ref[i - 40] : 0);
    cap[i] = static_cast<int16_t>(std::lround(e));
  }
  oxpmedia_line_echo_canceler_start_adaptation(lec);
  std::vector<int16_t> zeros(block, 0);
  for (size_t pos = 0; pos + block <= total; pos += block) {
    if (pos == 48000 * 2 / block * block) oxpmedia_line_echo_canceler_stop_adaptation(lec);
    const int16_t* older = pos >= static_cast<size_t>(block) ? &ref[pos - block] : zeros.data();
    ASSERT_EQ(1, oxpmedia_line_echo_canceler_process(lec, older, &ref[pos], &cap[pos], &out[pos], block * 2, 0));
  }
  const size_t from = 48000 * 2 + 384;
  const double reduction_db = 10 * std::log10(Power(cap, from, total) / Power(out, from, total));
  RecordProperty("echo_reduction_db", std::to_string(reduction_db));
  EXPECT_GT(reduction_db, 25.0);

  std::vector<int16_t> speech(block, 1234), result(block, 0);
  EXPECT_EQ(0, oxpmedia_line_echo_canceler_process(lec, zeros.data(), zeros.data(), speech.data(), result.data(),
                                                   block * 2, 100));
  EXPECT_EQ(-99, oxpmedia_line_echo_canceler_process(lec, zeros.data(), zeros.data(), speech.data(), result.data(),
                                                     block * 2, block * 2 + 2));
  oxpmedia_line_echo_canceler_destroy(lec);
}

TEST_F(EchoCanceller, NlpFarEndTalkAndFade) {
  // NLP only, ratio 4, averaging shift 1 (levels follow the signal quickly).
  oxpmedia_lec* lec = oxpmedia_line_echo_canceler_create(false, true, 8, 4, 4, 1, 60, 7, 72000);
  oxpmedia_lec_state st{};
  oxpmedia_line_echo_canceler_state(lec, &st);
  EXPECT_EQ(896, st.divisor);
  std::vector<int16_t> ref(64), near(64), out(64);
  auto run = [&](int16_t r, int16_t e) {
    std::fill(ref.begin(), ref.end(), r);
    std::fill(near.begin(), near.end(), e);
    ec_do_set_params(lec, ref.data(), near.data(), out.data(), 64);
    oxpmedia_line_echo_canceler_state(lec, &st);
  };
  run(2000, 400);  // reference 5x the error: far-end talk on
  EXPECT_TRUE(st.far_end_talk);
  run(2000, 600);  // 3.33x: stays on (goes off only below 3x)
  EXPECT_TRUE(st.far_end_talk);
  run(2000, 700);  // 2.86x: off
  EXPECT_FALSE(st.far_end_talk);
  // Far end alone (error a tenth of the reference): clipped and attenuated
  // at the full divisor.
  run(2000, 200);
  EXPECT_TRUE(st.nlp_active);
  EXPECT_EQ(896, st.divisor);
  // Then quiet on both sides: the attenuation fades by 6 every 562 samples.
  std::vector<int16_t> r2(1124, 0), n2(1124, 10), o2(1124);
  ec_do_set_params(lec, r2.data(), n2.data(), o2.data(), 1124);
  oxpmedia_line_echo_canceler_state(lec, &st);
  EXPECT_FALSE(st.far_end_talk);
  EXPECT_EQ(890, st.divisor);
  ec_do_set_params(lec, r2.data(), n2.data(), o2.data(), 562);
  oxpmedia_line_echo_canceler_state(lec, &st);
  EXPECT_EQ(884, st.divisor);
  oxpmedia_line_echo_canceler_destroy(lec);
}
