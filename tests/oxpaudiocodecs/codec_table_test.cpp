// The codec table's rows and lookup, and every row carrying a tone end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oxpaudiocodecs/oxpcodecs.h"
#include "support/audio_tone.h"

namespace {

using test_support::DominantFrequency;
using test_support::Rms;
using test_support::Tone;

// Drives the codec table the way a caller does: ids are packed from family, variant, rate and a
// low byte, rows are found by the whole id, and a row's function pointers then create, run and
// destroy a codec. The first tests pin the id layout and which rows and optional operations exist;
// the later ones push a sine through encoder and decoder pairs and measure its pitch and level.
// Lengths given to encode and decode are in bytes, so sample counts are doubled going in and
// halved coming out. Codecs of all families are created with this one configuration.
const oxpcodecs_config kOpus32 = {32, 0, 0, 0};

TEST(CodecId, FieldsLandInTheirBits) {
  uint64_t id = oxpcodecs_make_codec_id(48000, OXPCODECS_FAMILY_OPUS, 0x1234, 0x56);
  // From the top, the id holds 16 bits of family (0x0800), 16 of variant (0x1234), 24 of rate
  // (48000 = 0x00BB80) and the low byte 0x56.
  EXPECT_EQ(id, 0x0800123400BB8056ull);
  EXPECT_EQ(oxpcodecs_codec_id_family(id), OXPCODECS_FAMILY_OPUS);
  EXPECT_EQ(oxpcodecs_codec_id_rate(id), 48000u);
}

// The true cases are 5 PCM, 3 Speex, 1 Opus and 5 WavPack, the same 14 rows the next test counts,
// so a new row means changing both tests. Two families have an id constant but no row here.
TEST(CodecTable, RowsExistOnlyForTheirFamilyAndRate) {
  struct Case {
    uint16_t family;
    uint32_t rate;
    bool found;
  } cases[] = {
      {OXPCODECS_FAMILY_PCM, 8000, true},      {OXPCODECS_FAMILY_PCM, 16000, true},
      {OXPCODECS_FAMILY_PCM, 24000, true},     {OXPCODECS_FAMILY_PCM, 32000, true},
      {OXPCODECS_FAMILY_PCM, 48000, true},     {OXPCODECS_FAMILY_PCM, 44100, false},
      {OXPCODECS_FAMILY_SPEEX, 8000, true},    {OXPCODECS_FAMILY_SPEEX, 16000, true},
      {OXPCODECS_FAMILY_SPEEX, 32000, true},   {OXPCODECS_FAMILY_SPEEX, 24000, false},
      {OXPCODECS_FAMILY_SPEEX, 48000, false},  {OXPCODECS_FAMILY_OPUS, 48000, true},
      {OXPCODECS_FAMILY_OPUS, 16000, false},   {OXPCODECS_FAMILY_OPUS, 24000, false},
      {OXPCODECS_FAMILY_WAVPACK, 8000, true},  {OXPCODECS_FAMILY_WAVPACK, 16000, true},
      {OXPCODECS_FAMILY_WAVPACK, 24000, true}, {OXPCODECS_FAMILY_WAVPACK, 32000, true},
      {OXPCODECS_FAMILY_WAVPACK, 48000, true}, {OXPCODECS_FAMILY_WAVPACK, 44100, false},
      {OXPCODECS_FAMILY_G722, 16000, false},   {OXPCODECS_FAMILY_ACCEPTED_NO_CODEC, 16000, false},
  };
  for (const Case& c : cases) {
    const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(c.rate, c.family, 0, 0));
    // std::hex stays in force on the stream, so std::dec is needed before the rate is printed.
    EXPECT_EQ(row != nullptr, c.found) << std::hex << c.family << std::dec << " at " << c.rate;
    // EXPECT_EQ carries on after a failure, so the row is read only when one was found.
    if (row != nullptr) {
      EXPECT_EQ(oxpcodecs_codec_id_rate(row->codec_id), c.rate);
      EXPECT_EQ(row->unused, nullptr);
    }
  }
  // The whole id counts: a sub-variant or byte finds nothing.
  EXPECT_EQ(oxpcodecs_find(oxpcodecs_make_codec_id(16000, OXPCODECS_FAMILY_PCM, 1, 0)), nullptr);
  EXPECT_EQ(oxpcodecs_find(oxpcodecs_make_codec_id(16000, OXPCODECS_FAMILY_PCM, 0, 1)), nullptr);
}

TEST(CodecTable, OnlyOpusHasRecoveryAndDtxOperations) {
  size_t count = 0;
  const oxpcodecs_entry* table = oxpcodecs_table(&count);
  EXPECT_EQ(count, 14u);
  for (size_t i = 0; i < count; ++i) {
    const oxpcodecs_entry& row = table[i];
    bool opus = oxpcodecs_codec_id_family(row.codec_id) == OXPCODECS_FAMILY_OPUS;
    bool wavpack = oxpcodecs_codec_id_family(row.codec_id) == OXPCODECS_FAMILY_WAVPACK;
    // Comparing presence with the family checks both directions: Opus must have the pointer and
    // the other families must leave it null.
    EXPECT_EQ(row.extra1 != nullptr, opus) << i;
    EXPECT_EQ(row.extra2 != nullptr, opus) << i;
    EXPECT_EQ(row.skip != nullptr, wavpack) << i;
    EXPECT_TRUE(row.encoder_create && row.decoder_create && row.destroy && row.reset && row.encode && row.decode);
  }
}

// Every row: a 1 kHz tone in 20 ms frames comes out at 1 kHz and close to its
// level (the lossy codecs after their start-up frames).
TEST(CodecTable, EveryRowCarriesAToneAtItsRate) {
  size_t count = 0;
  const oxpcodecs_entry* table = oxpcodecs_table(&count);
  for (size_t r = 0; r < count; ++r) {
    const oxpcodecs_entry& row = table[r];
    int rate = static_cast<int>(oxpcodecs_codec_id_rate(row.codec_id));
    SCOPED_TRACE(testing::Message() << "row " << r << " family " << std::hex << oxpcodecs_codec_id_family(row.codec_id)
                                    << std::dec << " rate " << rate);
    void* enc = row.encoder_create(&kOpus32);
    void* dec = row.decoder_create(&kOpus32);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    // 20 ms is a fiftieth of a second: 160 samples at 8000 Hz, 960 at 48000 Hz.
    size_t frame = static_cast<size_t>(rate / 50);
    std::vector<int16_t> input = Tone(1000, rate, frame * 25);
    std::vector<int16_t> output;
    for (size_t f = 0; f < 25; ++f) {
      uint8_t packet[3096];
      int n = row.encode(enc, input.data() + f * frame, static_cast<int>(frame * 2), packet, sizeof(packet));
      ASSERT_GT(n, 0) << "frame " << f;
      // 1548 samples are 3096 bytes; the longest frame, 960 samples at 48 kHz, takes 1920.
      int16_t pcm[1548];
      int consumed = 0;
      int got = row.decode(dec, packet, n, pcm, sizeof(pcm), &consumed);
      ASSERT_EQ(got, static_cast<int>(frame * 2)) << "frame " << f;
      // The decoder must use up exactly one packet, or a caller walking a buffer of packets would
      // lose its place.
      EXPECT_EQ(consumed, n);
      output.insert(output.end(), pcm, pcm + got / 2);
    }
    // Skip the first 100 ms: codec start-up and delay.
    std::vector<int16_t> settled(output.begin() + static_cast<long>(frame * 5), output.end());
    // The upper bound keeps the search under half the sample rate; at 8000 Hz it is min(3000,
    // 3999) = 3000.
    EXPECT_NEAR(DominantFrequency(settled, rate, 500, std::min(3000, rate / 2 - 1)), 1000.0, 2.0);
    // A sine of peak 10000 has an RMS of about 7071, so the 3 dB allowed either way accepts
    // roughly 5006 to 9988.
    double ratio_db = 20 * std::log10(Rms(settled) / (10000 / std::sqrt(2.0)));
    EXPECT_NEAR(ratio_db, 0.0, 3.0);
    row.destroy(enc);
    row.destroy(dec);
  }
}

// Repeats the tone check with an outside tool as the judge, so a mistake in the local frequency
// and RMS helpers cannot hide a codec error. One rate stands for each family.
TEST(CodecTable, ToneThroughEachCodecFamilyChecksOutWithSox) {
  if (!test_support::SoxAvailable()) GTEST_SKIP() << "sox not installed";
  struct Case {
    uint16_t family;
    int rate;
  } cases[] = {{OXPCODECS_FAMILY_PCM, 16000},
               {OXPCODECS_FAMILY_SPEEX, 16000},
               {OXPCODECS_FAMILY_OPUS, 48000},
               {OXPCODECS_FAMILY_WAVPACK, 24000}};
  for (const Case& c : cases) {
    const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(c.rate, c.family, 0, 0));
    ASSERT_NE(row, nullptr);
    void* enc = row->encoder_create(&kOpus32);
    void* dec = row->decoder_create(&kOpus32);
    size_t frame = static_cast<size_t>(c.rate / 50);
    std::vector<int16_t> input = Tone(1000, c.rate, frame * 50);
    std::vector<int16_t> output;
    for (size_t f = 0; f < 50; ++f) {
      uint8_t packet[3096];
      int n = row->encode(enc, input.data() + f * frame, static_cast<int>(frame * 2), packet, sizeof(packet));
      int16_t pcm[1548];
      int consumed = 0;
      int got = row->decode(dec, packet, n, pcm, sizeof(pcm), &consumed);
      ASSERT_GT(got, 0);
      // The codecs still run on the first five frames, 100 ms, but their output is left out, so
      // sox measures the remaining 45.
      if (f >= 5) output.insert(output.end(), pcm, pcm + got / 2);
    }
    auto stats = test_support::SoxStat(output, c.rate);
    // Stops before the readings below are used when sox gave none.
    ASSERT_TRUE(stats.count("RMS amplitude")) << "sox gave no stat";
    EXPECT_NEAR(stats["Rough frequency"], 1000, 30) << std::hex << c.family;
    // sox states amplitude as a fraction of full scale, so 32768 brings it back to 16-bit units:
    // about 0.216 becomes 7071.
    EXPECT_NEAR(20 * std::log10(stats["RMS amplitude"] * 32768 / (10000 / std::sqrt(2.0))), 0.0, 3.0);
    row->destroy(enc);
    row->destroy(dec);
  }
}

}  // namespace
