// Cost of the packet WavPack codec on the audio path: encode and decode of
// one block at the sizes calls use (64, 128, 384 samples; 384 is 16 ms at
// 24 kHz), the first block of a stream (which chooses and trains the
// decorrelation passes), and the coded size against 16-bit PCM.
//
// Instruction counts: run under callgrind with the collection limited to the
// one-block functions, as bench/wavpack/callgrind.sh does; each benchmark
// prints its call count at exit so that the script can divide.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "oxpaudiocodecs/wavpack.h"

using namespace oxpaudiocodecs;

namespace {

const WavpackConfig kStation{4.0f, 0.0f, 0x208};

// A voiced-speech stand-in: two formant-like tones under a syllable envelope,
// plus breath noise.
std::vector<int32_t> SpeechLike(size_t count, double rate) {
  std::vector<int32_t> out(count);
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    const double t = i / rate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    const double voice = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 880 * t + 1.0);
    x = 1664525u * x + 1013904223u;
    const int32_t noise = static_cast<int32_t>(x >> 23) - 256;
    out[i] = static_cast<int32_t>(envelope * voice) + noise;
  }
  return out;
}

struct Calls {
  const char* name;
  unsigned long count = 0;
  explicit Calls(const char* n) : name(n) {}
  ~Calls() {
    if (std::getenv("ZEL_BENCH_CALLS") != nullptr) std::fprintf(stderr, "calls %s %lu\n", name, count);
  }
};
Calls g_encode_calls("EncodeOneBlock");
Calls g_decode_calls("DecodeOneBlock");
Calls g_first_calls("EncodeFirstBlock");

__attribute__((noinline)) int32_t EncodeOneBlock(WavpackContext* encoder, const int32_t* samples, uint32_t count,
                                                 uint8_t* out) {
  ++g_encode_calls.count;
  return WavpackPackSamplesForStream(encoder, samples, count, out, 1500);
}

__attribute__((noinline)) uint32_t DecodeOneBlock(WavpackContext* decoder, const uint8_t* packet, uint32_t length,
                                                  int32_t* out, uint32_t maximum) {
  ++g_decode_calls.count;
  uint32_t consumed = 0;
  return WavpackUnpackSamplesFromPacket(decoder, packet, length, out, maximum, &consumed);
}

__attribute__((noinline)) int32_t EncodeFirstBlock(const int32_t* samples, uint32_t count, uint8_t* out) {
  ++g_first_calls.count;
  WavpackContext* encoder = WavpackOpenFileOutput(&kStation);
  const int32_t n = WavpackPackSamplesForStream(encoder, samples, count, out, 1500);
  WavpackCloseFile(encoder);
  return n;
}

double RateFor(uint32_t block) { return block == 384 ? 24000.0 : 8000.0; }

// Steady-state encode: the stream runs on through a second of audio.
void BM_WavpackEncode(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  const std::vector<int32_t> signal = SpeechLike(block * 64, RateFor(block));
  WavpackContext* encoder = WavpackOpenFileOutput(&kStation);
  uint8_t out[1500];
  size_t frame = 0, bytes = 0, packets = 0;
  WavpackPackSamplesForStream(encoder, signal.data(), block, out, 1500);  // passes chosen before timing
  for (auto _ : state) {
    frame = (frame + 1) % 64;
    const int32_t n = EncodeOneBlock(encoder, signal.data() + frame * block, block, out);
    bytes += static_cast<size_t>(n);
    ++packets;
    benchmark::DoNotOptimize(out);
  }
  WavpackCloseFile(encoder);
  state.SetItemsProcessed(static_cast<int64_t>(packets) * block);
  state.counters["bytes_per_packet"] = packets ? static_cast<double>(bytes) / packets : 0;
  state.counters["size_vs_pcm"] = packets ? static_cast<double>(bytes) / (packets * block * 2.0) : 0;
}
BENCHMARK(BM_WavpackEncode)->Arg(64)->Arg(128)->Arg(384);

void BM_WavpackDecode(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  const std::vector<int32_t> signal = SpeechLike(block * 64, RateFor(block));
  WavpackContext* encoder = WavpackOpenFileOutput(&kStation);
  std::vector<std::vector<uint8_t>> packets;
  uint8_t out[1500];
  for (size_t f = 0; f < 64; ++f) {
    const int32_t n = WavpackPackSamplesForStream(encoder, signal.data() + f * block, block, out, 1500);
    packets.emplace_back(out, out + n);
  }
  WavpackCloseFile(encoder);
  WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
  std::vector<int32_t> samples(block);
  size_t frame = 0;
  for (auto _ : state) {
    frame = frame % 63 + 1;  // the first packet carries the configuration: skip it
    const auto& p = packets[frame];
    benchmark::DoNotOptimize(DecodeOneBlock(decoder, p.data(), static_cast<uint32_t>(p.size()), samples.data(), block));
  }
  WavpackCloseFile(decoder);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
}
BENCHMARK(BM_WavpackDecode)->Arg(64)->Arg(128)->Arg(384);

// The first block of a stream: open, dynamic-shaping warm-up, pass choice
// and training, median priming, then the block itself.
void BM_WavpackFirstBlock(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  const std::vector<int32_t> signal = SpeechLike(block, RateFor(block));
  uint8_t out[1500];
  for (auto _ : state) benchmark::DoNotOptimize(EncodeFirstBlock(signal.data(), block, out));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
}
BENCHMARK(BM_WavpackFirstBlock)->Arg(64)->Arg(128)->Arg(384);

}  // namespace
