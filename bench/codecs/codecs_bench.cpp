// Encode and decode of one 20 ms frame of a speech-band tone mix for every
// row of the codec table. Budget: the audio path runs one frame's coding per
// talker within a 2.667 ms block cycle on a 528 MHz core, so a row's
// encode + decode should stay well under 1 ms here.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "oxpaudiocodecs/oxpcodecs.h"

namespace {

// Times the coding of 20 ms frames, with the benchmark argument choosing the table row. Signal
// makes one second of sound at the row's rate, and the loops cycle through its 50 frames with a
// single encoder or decoder, so codec state carries over from frame to frame as in a stream.
// Decoding works on packets encoded before the clock starts. These settings go to each row,
// whatever its codec family.
const oxpcodecs_config kOpus = {32, 0, 0, 0};

// The three peaks add up to at most 10500, so the sum fits an int16_t without clipping.
std::vector<int16_t> Signal(int rate, size_t samples) {
  std::vector<int16_t> s(samples);
  for (size_t i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / rate;
    s[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1250 * t) +
                                1500 * std::sin(2 * M_PI * 2900 * t));
  }
  return s;
}

// The index wraps at the table's end, so a shorter table repeats rows instead of being read out of
// bounds.
const oxpcodecs_entry& Row(int64_t index) {
  size_t count = 0;
  const oxpcodecs_entry* table = oxpcodecs_table(&count);
  return table[static_cast<size_t>(index) % count];
}

std::string Label(const oxpcodecs_entry& row) {
  const char* name = "?";
  switch (oxpcodecs_codec_id_family(row.codec_id)) {
    case OXPCODECS_FAMILY_PCM:
      name = "pcm";
      break;
    case OXPCODECS_FAMILY_SPEEX:
      name = "speex";
      break;
    case OXPCODECS_FAMILY_OPUS:
      name = "opus";
      break;
    case OXPCODECS_FAMILY_WAVPACK:
      name = "wavpack";
      break;
  }
  return std::string(name) + "/" + std::to_string(oxpcodecs_codec_id_rate(row.codec_id));
}

void BM_Encode20ms(benchmark::State& state) {
  const oxpcodecs_entry& row = Row(state.range(0));
  int rate = static_cast<int>(oxpcodecs_codec_id_rate(row.codec_id));
  // 20 ms is a fiftieth of a second: 320 samples at a rate of 16000.
  size_t frame = static_cast<size_t>(rate / 50);
  std::vector<int16_t> pcm = Signal(rate, frame * 50);
  void* enc = row.encoder_create(&kOpus);
  uint8_t out[3096];
  size_t f = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    // The input length is in bytes, two per sample, while the offset into pcm is in samples.
    int n = row.encode(enc, pcm.data() + (f % 50) * frame, static_cast<int>(frame * 2), out, sizeof(out));
    benchmark::DoNotOptimize(n);
    bytes += n;
    ++f;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(f);
  state.SetLabel(Label(row));
  row.destroy(enc);
}

void BM_Decode20ms(benchmark::State& state) {
  const oxpcodecs_entry& row = Row(state.range(0));
  int rate = static_cast<int>(oxpcodecs_codec_id_rate(row.codec_id));
  size_t frame = static_cast<size_t>(rate / 50);
  std::vector<int16_t> pcm = Signal(rate, frame * 50);
  void* enc = row.encoder_create(&kOpus);
  std::vector<std::vector<uint8_t>> packets;
  for (size_t f = 0; f < 50; ++f) {
    uint8_t out[3096];
    int n = row.encode(enc, pcm.data() + f * frame, static_cast<int>(frame * 2), out, sizeof(out));
    // A failed encode is kept as an empty packet; a negative n would otherwise give an invalid
    // range.
    packets.emplace_back(out, out + (n > 0 ? n : 0));
  }
  row.destroy(enc);
  void* dec = row.decoder_create(&kOpus);
  int16_t decoded[1548];
  size_t f = 0;
  for (auto _ : state) {
    const auto& p = packets[f++ % packets.size()];
    int consumed = 0;
    int n = row.decode(dec, p.data(), static_cast<int>(p.size()), decoded, sizeof(decoded), &consumed);
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(Label(row));
  row.destroy(dec);
}

// Both ends are included, giving 14 rows; a longer table needs a higher end here and below, or its
// last rows go unmeasured.
BENCHMARK(BM_Encode20ms)->DenseRange(0, 13);
BENCHMARK(BM_Decode20ms)->DenseRange(0, 13);

}  // namespace
