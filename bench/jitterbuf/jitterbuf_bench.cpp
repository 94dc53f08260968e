// The jitter buffer per packet: one write and the reads that play it, in
// order and reordered, raw PCM and through the WavPack decoder; and the
// delay the buffer adds on traces of rising jitter (counters, in ms).
// Budget: write + read of a packet is a small part of one 2.667 ms block
// cycle even with six talkers; the added delay stays near twice the jitter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/jitterbuf.h"
#include "platform/clock.h"

namespace {

// Frames recycled through a fixed ring: the measured path allocates nothing.
class Frames {
 public:
  explicit Frames(size_t count) : m_slots(count) {
    for (auto& s : m_slots) m_free.push_back(&s);
  }
  oxpmedia_frame* Take(const uint8_t* payload, size_t bytes, uint16_t tag) {
    Slot* s = m_free.back();
    m_free.pop_back();
    s->frame.buffer = s->bytes;
    s->frame.data_start = 20;
    s->frame.data_end = static_cast<int32_t>(20 + bytes);
    s->frame.read_offset = 0;
    s->frame.release = &Frames::Release;
    s->frame.owner = this;
    std::memcpy(s->bytes + 20, payload, bytes);
    s->bytes[18] = static_cast<uint8_t>(tag >> 8);  // energy field
    s->bytes[19] = static_cast<uint8_t>(tag);
    return &s->frame;
  }

 private:
  struct Slot {
    oxpmedia_frame frame;
    uint8_t bytes[3096];
  };
  static void Release(oxpmedia_frame* f) {
    auto* self = static_cast<Frames*>(f->owner);
    self->m_free.push_back(reinterpret_cast<Slot*>(f));
  }
  std::vector<Slot> m_slots;
  std::vector<Slot*> m_free;
};

// state.range(0): 0 in order, 1 neighbours swapped. range(1): 0 PCM mixing
// at 16 kHz, 1 WavPack at 24 kHz resampled to 48 kHz.
void BM_WriteReadPerPacket(benchmark::State& state) {
  platform::FakeClock clock(1000000000);
  platform::SetClockForTests(&clock);
  bool reorder = state.range(0) != 0;
  bool wavpack = state.range(1) != 0;
  oxpmedia_jitterbuf* jb;
  std::vector<uint8_t> payload;
  int block_bytes;
  int packet_bytes;  // played audio per packet
  if (wavpack) {
    const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(24000, OXPCODECS_FAMILY_WAVPACK, 0, 0));
    void* enc = row->encoder_create(nullptr);
    std::vector<int16_t> pcm(480);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * ((i / 20) % 2 ? 1 : -1));
    uint8_t out[3096];
    int n = row->encode(enc, pcm.data(), 960, out, sizeof(out));
    row->destroy(enc);
    payload.assign(out, out + n);
    jb = oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 96, row, row->decoder_create(nullptr),
                                   oxpcodecs_resampler_create(24000, 48000), false);
    block_bytes = 256;  // 128 samples at 48 kHz, the board's block
    packet_bytes = 1920;
  } else {
    payload.assign(640, 0x11);
    jb = oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 32, nullptr, nullptr, nullptr, false);
    block_bytes = 160;
    packet_bytes = 640;
  }
  Frames frames(128);
  std::vector<int16_t> block(static_cast<size_t>(block_bytes / 2));
  uint16_t counter = 1;
  // Prime to the target depth.
  for (int i = 0; i < 4; ++i) oxpmedia_jitterbuf_write(jb, frames.Take(payload.data(), payload.size(), 0), counter++);
  int phase = 0;
  int due = 0;
  for (auto _ : state) {
    uint16_t c = counter;
    if (reorder) c = (phase % 2 == 0) ? static_cast<uint16_t>(counter + 1) : static_cast<uint16_t>(counter - 1);
    oxpmedia_jitterbuf_write(jb, frames.Take(payload.data(), payload.size(), 0), c);
    ++counter;
    ++phase;
    // The device's blocks need not divide a packet: read what is due.
    for (due += packet_bytes; due >= block_bytes; due -= block_bytes) {
      std::fill(block.begin(), block.end(), 0);
      benchmark::DoNotOptimize(oxpmedia_jitterbuf_read(jb, block.data(), block_bytes, 10000));
    }
    clock.AdvanceMs(20);
  }
  oxpmedia_jitterbuf_stats stats{};
  oxpmedia_jitterbuf_get_stats(jb, &stats, false);
  state.counters["dropped"] = stats.packets_dropped;
  state.counters["read"] = stats.packets_read;
  oxpmedia_jitterbuf_destroy(jb);
  platform::SetClockForTests(nullptr);
}
BENCHMARK(BM_WriteReadPerPacket)->ArgsProduct({{0, 1}, {0, 1}});

// A 60 s trace with uniform jitter of state.range(0) ms: the mean delay from
// arrival to play-out, and the share of packets played.
void BM_AddedDelayAgainstJitter(benchmark::State& state) {
  int64_t jitter = state.range(0);
  double added = 0, played_share = 0, target = 0;
  for (auto _ : state) {
    platform::FakeClock clock(1000000000);
    platform::SetClockForTests(&clock);
    oxpmedia_jitterbuf* jb = oxpmedia_jitterbuf_create(20, 40, 300, 100, 1, 20, 32, nullptr, nullptr, nullptr, false);
    Frames frames(256);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int64_t> extra(0, jitter);
    const uint32_t packets = 3000;
    std::vector<std::pair<int64_t, uint32_t>> arrivals;
    for (uint32_t i = 0; i < packets; ++i) arrivals.push_back({20 * i + 40 + (jitter ? extra(rng) : 0), i});
    std::stable_sort(arrivals.begin(), arrivals.end());
    std::vector<int64_t> first_play(packets, -1);
    std::vector<int16_t> block(80);
    std::vector<uint8_t> payload(640, 0);
    size_t next = 0;
    for (int64_t t = 0; t < 20 * static_cast<int64_t>(packets) + 1000; ++t) {
      while (next < arrivals.size() && arrivals[next].first <= t) {
        uint32_t index = arrivals[next++].second;
        // Tag: the first sample carries index + 1 (16 bits are plenty here).
        std::vector<int16_t> pcm(320, static_cast<int16_t>(index % 30000 + 1));
        std::memcpy(payload.data(), pcm.data(), 640);
        oxpmedia_jitterbuf_write(jb, frames.Take(payload.data(), 640, static_cast<uint16_t>(pcm[0])),
                                 static_cast<uint16_t>(index + 1));
      }
      if (t % 5 == 0) {
        std::fill(block.begin(), block.end(), 0);
        oxpmedia_jitterbuf_read(jb, block.data(), 160, 10000);
        if (block[0] > 0) {
          uint32_t index = static_cast<uint32_t>(block[0] - 1);
          if (index < packets && first_play[index] < 0) first_play[index] = t;
        }
      }
      if (t == 30000) {
        oxpmedia_jitterbuf_state s{};
        oxpmedia_jitterbuf_get_state(jb, &s);
        target = s.target_ms;
      }
      clock.AdvanceMs(1);
    }
    double sum = 0;
    uint32_t played = 0;
    for (const auto& a : arrivals) {
      if (first_play[a.second] < 0) continue;
      sum += static_cast<double>(first_play[a.second] - a.first);
      ++played;
    }
    added = played ? sum / played : 0;
    played_share = static_cast<double>(played) / packets;
    oxpmedia_jitterbuf_destroy(jb);
    platform::SetClockForTests(nullptr);
  }
  state.counters["jitter_ms"] = static_cast<double>(jitter);
  state.counters["added_delay_ms"] = added;
  state.counters["target_ms"] = target;
  state.counters["played"] = played_share;
}
BENCHMARK(BM_AddedDelayAgainstJitter)
    ->Arg(0)
    ->Arg(10)
    ->Arg(20)
    ->Arg(40)
    ->Arg(80)
    ->Arg(120)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
