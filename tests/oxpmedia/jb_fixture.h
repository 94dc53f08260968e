// Test frames for the jitter buffer (a pool that notices leaks and double
// releases) and a trace-driven simulator: a talker sends tagged 20 ms PCM
// packets, a network trace delays, drops, reorders and bunches them, and a
// player reads blocks at the device's pace on the fake clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "oxpmedia/jitterbuf.h"
#include "platform/clock.h"

namespace jb_test {

class FramePool {
 public:
  FramePool() = default;
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool() { EXPECT_EQ(Outstanding(), 0u) << "frames not released"; }

  // A frame with the payload behind a 20-byte media header whose last two
  // bytes are the energy.
  oxpmedia_frame* Make(const uint8_t* payload, size_t bytes, uint16_t energy = 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    Slot* slot = nullptr;
    if (!m_free.empty()) {
      slot = m_free.back();
      m_free.pop_back();
    } else {
      m_slots.push_back(std::make_unique<Slot>());
      slot = m_slots.back().get();
    }
    slot->held = true;
    oxpmedia_frame& f = slot->frame;
    f.buffer = slot->bytes;
    f.data_start = 20;
    f.buffer[18] = static_cast<uint8_t>(energy >> 8);
    f.buffer[19] = static_cast<uint8_t>(energy);
    if (bytes > sizeof(slot->bytes) - 20) bytes = sizeof(slot->bytes) - 20;
    if (bytes > 0) std::memcpy(f.buffer + 20, payload, bytes);
    f.data_end = static_cast<int32_t>(20 + bytes);
    f.read_offset = 0;
    f.release = &FramePool::Release;
    f.owner = this;
    ++m_outstanding;
    return &f;
  }
  // PCM packet whose samples all carry the value.
  oxpmedia_frame* MakePcm(int16_t value, size_t samples, uint16_t energy = 0) {
    std::vector<int16_t> pcm(samples, value);
    return Make(reinterpret_cast<const uint8_t*>(pcm.data()), samples * 2, energy);
  }
  size_t Outstanding() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outstanding;
  }
  size_t DoubleReleases() const { return m_double; }

 private:
  struct Slot {
    oxpmedia_frame frame;
    uint8_t bytes[3096];
    bool held;
  };
  static void Release(oxpmedia_frame* f) {
    auto* pool = static_cast<FramePool*>(f->owner);
    std::lock_guard<std::mutex> guard(pool->m_lock);
    Slot* slot = reinterpret_cast<Slot*>(f);
    if (!slot->held) {
      ++pool->m_double;
      ADD_FAILURE() << "frame released twice";
      return;
    }
    slot->held = false;
    --pool->m_outstanding;
    pool->m_free.push_back(slot);
  }
  // Frames are released on whichever thread drops them last.
  std::mutex m_lock;
  std::vector<std::unique_ptr<Slot>> m_slots;
  std::vector<Slot*> m_free;
  size_t m_outstanding = 0;
  size_t m_double = 0;
};

// One packet of the talker: its index in the stream, frame counter, send
// time and arrival time (ms since the trace start).
struct Arrival {
  uint32_t index;
  uint16_t counter;
  int64_t sent;
  int64_t arrives;
};

struct TraceSpec {
  uint32_t packets = 1500;  // 30 s of 20 ms packets
  uint16_t first_counter = 0;
  int64_t base_delay = 40;   // ms
  int64_t jitter = 0;        // uniform extra delay 0..jitter ms
  double loss = 0;           // independent loss
  double reorder = 0;        // chance to swap with the next packet
  int64_t stall_every = 0;   // ms between network stalls (0: none)
  int64_t stall_length = 0;  // ms a stall holds packets, released in a burst
  uint32_t seed = 1;
};

inline std::vector<Arrival> MakeTrace(const TraceSpec& spec) {
  std::mt19937 rng(spec.seed);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int64_t> extra(0, spec.jitter);
  std::vector<Arrival> trace;
  for (uint32_t i = 0; i < spec.packets; ++i) {
    int64_t sent = 20 * static_cast<int64_t>(i);
    int64_t arrives = sent + spec.base_delay + (spec.jitter > 0 ? extra(rng) : 0);
    if (spec.stall_every > 0) {
      int64_t phase = arrives % spec.stall_every;
      if (phase < spec.stall_length) arrives += spec.stall_length - phase;
    }
    if (chance(rng) < spec.loss) continue;
    trace.push_back({i, static_cast<uint16_t>(spec.first_counter + i), sent, arrives});
  }
  for (size_t i = 0; i + 1 < trace.size(); ++i) {
    if (chance(rng) < spec.reorder) {
      std::swap(trace[i].arrives, trace[i + 1].arrives);
      if (trace[i].arrives == trace[i + 1].arrives) trace[i + 1].arrives += 1;
    }
  }
  std::stable_sort(trace.begin(), trace.end(),
                   [](const Arrival& a, const Arrival& b) { return a.arrives < b.arrives; });
  return trace;
}

// Tags: packet i's samples all hold 1 + i % 30000.
inline int16_t TagOf(uint32_t index) { return static_cast<int16_t>(1 + index % 30000); }

struct Played {
  int64_t at;     // ms since the trace start
  int32_t index;  // -1: silence
};

struct SimResult {
  std::vector<Played> blocks;
  std::vector<int64_t> first_played_at;  // per packet index, -1 when never played
  oxpmedia_jitterbuf_stats stats{};
};

// Runs a trace through a buffer: packets are written when they arrive, and
// every block_ms the player reads one block of 16 kHz audio. Time starts at
// the clock's current value.
inline SimResult RunTrace(oxpmedia_jitterbuf* jb, FramePool& pool, platform::FakeClock& clock,
                          const std::vector<Arrival>& trace, uint32_t total_packets, int64_t block_ms = 5,
                          int64_t tail_ms = 1000) {
  SimResult result;
  result.first_played_at.assign(total_packets, -1);
  int64_t end = trace.empty() ? tail_ms : trace.back().arrives + tail_ms;
  size_t next = 0;
  const int block_bytes = static_cast<int>(32 * block_ms);
  std::vector<int16_t> block(static_cast<size_t>(block_bytes / 2));
  for (int64_t t = 0; t <= end; ++t) {
    while (next < trace.size() && trace[next].arrives <= t) {
      const Arrival& a = trace[next++];
      EXPECT_EQ(oxpmedia_jitterbuf_write(jb, pool.MakePcm(TagOf(a.index), 320), a.counter), 640);
    }
    if (t % block_ms == 0) {
      std::fill(block.begin(), block.end(), 0);
      oxpmedia_jitterbuf_read(jb, block.data(), block_bytes, 10000);
      int32_t index = -1;
      if (block[0] != 0) {
        // The tag names the packet; recover the full index from the sender's
        // progress at this time.
        int64_t latest = t / 20;
        int64_t base = latest - (latest % 30000);
        int64_t candidate = base + block[0] - 1;
        if (candidate > latest) candidate -= 30000;
        index = static_cast<int32_t>(candidate);
        if (index >= 0 && static_cast<uint32_t>(index) < total_packets && result.first_played_at[index] < 0) {
          result.first_played_at[index] = t;
        }
      }
      result.blocks.push_back({t, index});
    }
    clock.AdvanceMs(1);
  }
  oxpmedia_jitterbuf_get_stats(jb, &result.stats, false);
  return result;
}

}  // namespace jb_test
