// The number forms under the coder: 8.8 logarithms, their inverse and the
// one-byte weight form. Every stored value of a packet goes through them.
#include "oxpaudiocodecs/wavpack_core.h"

#include <gtest/gtest.h>

using namespace oxpaudiocodecs::wvcore;

namespace {

// Pins the number conversions to fixed tables, so that a change in rounding shows up as a wrong
// value and not as a slightly different packet. Logarithms are checked forward, backward and as a
// round trip, with negative values mirroring positive ones; weights are checked through their
// stored byte and back. Both forms lose precision, and the tables state exactly where.
TEST(WavpackCore, LogarithmSpotValues) {
  const struct {
    uint32_t value;
    int32_t log;
  } logs[] = {{0, 0},        {1, 256},      {2, 512},        {3, 662},           {4, 768},           {100, 1957},
              {255, 2303},   {256, 2304},   {511, 2559},     {512, 2560},        {1000, 2807},       {32767, 4096},
              {32768, 4096}, {65535, 4352}, {1000000, 5359}, {2147483647, 8192}, {0xff800000u, 8447}};
  for (const auto& c : logs) EXPECT_EQ(Log2(c.value), c.log) << c.value;

  // A power of two 2^k has the logarithm (k + 1) * 256, so 2304 = 9 * 256 gives 2^8 = 256.
  // Logarithms from 0 to 255 give 0.
  const struct {
    int32_t log;
    int32_t value;
  } exps[] = {{0, 0},      {1, 0},      {255, 0},        {256, 1},
              {257, 1},    {512, 2},    {1000, 7},       {2048, 128},
              {2303, 255}, {2304, 256}, {4096, 32768},   {4864, 262144},
              {-256, -1},  {-1000, -7}, {-4096, -32768}, {8447, static_cast<int32_t>(0xff800000u)}};
  for (const auto& c : exps) EXPECT_EQ(Exp2s(c.log), c.value) << c.log;

  // The way back may be off by one: 32767 rounds up to the logarithm 4096, which is 32768.
  const struct {
    int32_t value;
    int32_t log;
    int32_t back;
  } signed_logs[] = {
      {-32768, -4096, -32768}, {-1000, -2807, -1000}, {-115, -2008, -114}, {-1, -256, -1},      {0, 0, 0}, {1, 256, 1},
      {115, 2008, 114},        {195, 2203, 194},      {1000, 2807, 1000},  {32767, 4096, 32768}};
  for (const auto& c : signed_logs) {
    EXPECT_EQ(Log2s(c.value), c.log) << c.value;
    EXPECT_EQ(Exp2s(Log2s(c.value)), c.back) << c.value;
  }
}

TEST(WavpackCore, SmallValuesSurviveTheLogarithmExceptThreeKnownOnes) {
  for (int32_t v = -255; v <= 255; ++v) {
    const int32_t a = v < 0 ? -v : v;
    // The three exceptions lose one towards zero: 115 returns as 114 and -115 as -114.
    const int32_t expected = (a == 115 || a == 195 || a == 230) ? (v < 0 ? v + 1 : v - 1) : v;
    EXPECT_EQ(Exp2s(Log2s(v)), expected) << v;
  }
  // Wild logs from damaged data wrap their shift instead of overflowing it.
  EXPECT_EQ(Exp2s(65535), static_cast<int32_t>(0x1FFu << 22));
}

// Weights clamp to -1024..1024 and are stored in steps of about eight: 100 becomes 12 and returns
// as 97.
TEST(WavpackCore, StoredWeightForm) {
  const struct {
    int32_t weight;
    int8_t stored;
    int32_t restored;
  } cases[] = {{-2000, -128, -1024},
               {-1024, -128, -1024},
               {-1000, -125, -1000},
               {-513, -64, -512},
               {-1, 0, 0},
               {0, 0, 0},
               {1, 0, 0},
               {4, 1, 8},
               {5, 1, 8},
               {100, 12, 97},
               {512, 64, 516},
               {1000, 124, 1000},
               {1023, 127, 1024},
               {1024, 127, 1024},
               {2000, 127, 1024}};
  for (const auto& c : cases) {
    EXPECT_EQ(StoreWeight(c.weight), c.stored) << c.weight;
    EXPECT_EQ(RestoreWeight(StoreWeight(c.weight)), c.restored) << c.weight;
  }
  // Restoring and storing again must give the same byte for all 256 values, so repeated passes do
  // not drift. The int counter lets the loop end after 127.
  for (int b = -128; b <= 127; ++b) EXPECT_EQ(StoreWeight(RestoreWeight(static_cast<int8_t>(b))), b);
}

}  // namespace
