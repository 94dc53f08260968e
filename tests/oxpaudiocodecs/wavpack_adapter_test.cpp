// The WavPack rows' adapter over the packet codec: limits, clamping, skip.
#include <gtest/gtest.h>

#include <vector>

#include "oxpaudiocodecs/oxpcodecs_adapters.h"
#include "support/audio_tone.h"

namespace {

class WavpackAdapter : public testing::Test {
 protected:
  void SetUp() override {
    m_enc = oxpcodecs_wavpack_enc_create(nullptr);
    m_dec = oxpcodecs_wavpack_dec_create(nullptr);
    ASSERT_NE(m_enc, nullptr);
    ASSERT_NE(m_dec, nullptr);
  }
  void TearDown() override {
    oxpcodecs_wavpack_destroy(m_enc);
    oxpcodecs_wavpack_destroy(m_dec);
  }
  void* m_enc = nullptr;
  void* m_dec = nullptr;
};

TEST_F(WavpackAdapter, EncodeLimits) {
  std::vector<int16_t> pcm = test_support::Tone(1000, 48000, 4097);
  uint8_t out[3096];
  testing::internal::CaptureStdout();
  EXPECT_EQ(oxpcodecs_wavpack_encode(m_enc, pcm.data(), 8194, out, sizeof(out)), -1);
  // The codec wants 1500 bytes of room; its refusal becomes the adapter's codec error.
  EXPECT_EQ(oxpcodecs_wavpack_encode(m_enc, pcm.data(), 640, out, 1499), -2);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("\noxpcodecs_wavpack_encode() nbr_src_samples=4097 too high"), std::string::npos);
  EXPECT_NE(printed.find("\noxpcodecs_wavpack_encode() WavpackPackSamplesForStream returned encoded_length=-1"),
            std::string::npos);
  // An odd byte count codes the whole samples only.
  int n = oxpcodecs_wavpack_encode(m_enc, pcm.data(), 641, out, sizeof(out));
  ASSERT_GT(n, 0);
  int16_t decoded[400];
  int consumed = 0;
  EXPECT_EQ(oxpcodecs_wavpack_decode(m_dec, out, n, decoded, sizeof(decoded), &consumed), 640);
  EXPECT_EQ(consumed, n);
}

TEST_F(WavpackAdapter, DecodeClampsAndHonoursCapacity) {
  // A full-scale square wave through the lossy mode: the 32-bit samples
  // narrow to 16 bits without wrapping to the other sign.
  std::vector<int16_t> square(384);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 == 0 ? 32767 : -32768;
  uint8_t out[3096];
  int16_t decoded[384];
  for (int round = 0; round < 5; ++round) {
    int n = oxpcodecs_wavpack_encode(m_enc, square.data(), 768, out, sizeof(out));
    ASSERT_GT(n, 0);
    int consumed = 0;
    ASSERT_EQ(oxpcodecs_wavpack_decode(m_dec, out, n, decoded, sizeof(decoded), &consumed), 768);
    for (size_t i = 4; i < square.size(); ++i) {
      if (i % 24 < 4 || i % 24 > 20) continue;  // edges ring
      EXPECT_EQ(decoded[i] > 0, square[i] > 0) << "round " << round << " sample " << i << " " << decoded[i];
    }
    // Only the first samples when the output is small.
    EXPECT_EQ(oxpcodecs_wavpack_decode(m_dec, out, n, decoded, 100, &consumed), 100);
    EXPECT_EQ(consumed, n);
  }
}

TEST_F(WavpackAdapter, SkipReportsTheSamplesAndBadPacketsFail) {
  std::vector<int16_t> pcm = test_support::Tone(700, 24000, 384);
  uint8_t out[3096];
  int n = oxpcodecs_wavpack_encode(m_enc, pcm.data(), 768, out, sizeof(out));
  ASSERT_GT(n, 0);
  int consumed = 0;
  EXPECT_EQ(oxpcodecs_wavpack_skip(m_dec, out, n, &consumed), 768);
  EXPECT_EQ(consumed, n);
  testing::internal::CaptureStdout();
  EXPECT_EQ(oxpcodecs_wavpack_skip(m_dec, out, 10, &consumed), -2);
  int16_t decoded[384];
  EXPECT_EQ(oxpcodecs_wavpack_decode(m_dec, out, 10, decoded, sizeof(decoded), &consumed), -2);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("\noxpcodecs_wavpack_skip() WavpackSkipSamples returned res="), std::string::npos);
  EXPECT_NE(printed.find("\noxpcodecs_wavpack_decode() WavpackUnpackSamples returned res="), std::string::npos);
}

}  // namespace
