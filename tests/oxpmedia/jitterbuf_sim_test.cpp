// Trace-driven runs of the jitter buffer: network traces with jitter, loss,
// reordering, stalls and counter wraps, checked for continuity, completeness,
// added delay and statistics; gaps, late runs and a clock past 50 days.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <vector>

#include "jb_fixture.h"
#include "oxpmedia/jitterbuf.h"
#include "platform/clock.h"

namespace {

using jb_test::Arrival;
using jb_test::FramePool;
using jb_test::MakeTrace;
using jb_test::RunTrace;
using jb_test::SimResult;
using jb_test::TraceSpec;

oxpmedia_jitterbuf* NormalBuffer() {
  // The media path's defaults for a 20 ms frame at 16 kHz: 20 ms minimum,
  // 40 ms expected, 200 ms maximum, reduction after 100 writes.
  return oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 32, nullptr, nullptr, nullptr, false);
}

struct Figures {
  double played_share;
  double mean_added_delay;  // play start minus arrival, ms
  int backward_steps;
  int mid_stream_silence;  // silent blocks between the first play and the last arrival
};

Figures Measure(const SimResult& r, const std::vector<Arrival>& trace) {
  Figures f{};
  int last = -1;
  for (const auto& b : r.blocks) {
    if (b.index < 0) continue;
    if (b.index < last) ++f.backward_steps;
    last = b.index;
  }
  int64_t first_play = -1;
  for (const auto& b : r.blocks) {
    if (b.index >= 0) {
      first_play = b.at;
      break;
    }
  }
  int64_t last_arrival = trace.empty() ? 0 : trace.back().arrives;
  for (const auto& b : r.blocks) {
    if (b.index < 0 && first_play >= 0 && b.at > first_play && b.at < last_arrival) ++f.mid_stream_silence;
  }
  size_t played = 0;
  double delay = 0;
  for (const Arrival& a : trace) {
    int64_t at = r.first_played_at[a.index];
    if (at < 0) continue;
    ++played;
    delay += static_cast<double>(at - a.arrives);
  }
  f.played_share = trace.empty() ? 0 : static_cast<double>(played) / static_cast<double>(trace.size());
  f.mean_added_delay = played == 0 ? 0 : delay / static_cast<double>(played);
  return f;
}

struct Scenario {
  const char* name;
  TraceSpec spec;
  double min_played_share;  // of the packets that arrived
  double max_added_delay;   // ms
  int silence_allowance;    // 5 ms blocks beyond the four per lost packet
};

class JitterBufferSim : public testing::TestWithParam<Scenario> {
 protected:
  platform::ScopedFakeClock m_clock{5000000000};
  FramePool m_pool;
};

TEST_P(JitterBufferSim, PlaysTheTraceInOrder) {
  const Scenario& s = GetParam();
  std::vector<Arrival> trace = MakeTrace(s.spec);
  oxpmedia_jitterbuf* jb = NormalBuffer();
  SimResult r = RunTrace(jb, m_pool, m_clock.clock(), trace, s.spec.packets);
  Figures f = Measure(r, trace);
  std::printf("%s: jitter %lld ms, played %.1f%%, added delay %.1f ms, mid-stream silent blocks %d\n", s.name,
              static_cast<long long>(s.spec.jitter), 100 * f.played_share, f.mean_added_delay, f.mid_stream_silence);
  EXPECT_EQ(f.backward_steps, 0);
  EXPECT_GE(f.played_share, s.min_played_share);
  EXPECT_LE(f.mean_added_delay, s.max_added_delay);
  EXPECT_GE(f.mean_added_delay, 0.0);
  // Without concealment (PCM) each lost packet is 20 ms of silence.
  int lost = static_cast<int>(s.spec.packets - trace.size());
  EXPECT_LE(f.mid_stream_silence, 4 * lost + s.silence_allowance);
  // The statistics agree with the trace.
  EXPECT_EQ(r.stats.packets_written, trace.size());
  EXPECT_EQ(r.stats.jitter_val_cnt, trace.size());
  EXPECT_GE(r.stats.packets_dropped, r.stats.drops_on_too_late + r.stats.drops_on_exceed);
  EXPECT_LE(r.stats.packets_read + r.stats.packets_dropped, r.stats.packets_written);
  // A reordered pair measures the send interval plus the arrival swap.
  int64_t reorder_allowance = s.spec.reorder > 0 ? 2 * (s.spec.jitter + 20) + 40 : 0;
  EXPECT_LE(r.stats.jitter_max, static_cast<uint32_t>(s.spec.jitter + s.spec.stall_length + 20 + reorder_allowance));
  EXPECT_LE(r.stats.buffered_min, r.stats.buffered_max);
  EXPECT_EQ(r.stats.buffered_count, r.blocks.size());
  EXPECT_LE(r.stats.buffered_accum / r.stats.buffered_count, 32u * 200);
  // The start waits for packets (unless a stall delivers the first ones in a burst).
  if (s.spec.stall_every == 0) {
    EXPECT_GT(r.stats.ret_silence_prebuf, 0u);
  }
  EXPECT_GT(r.stats.out_of_packets, 0u);  // the end
  bool can_disorder = s.spec.reorder > 0 || s.spec.jitter > 20;
  if (!can_disorder) {
    EXPECT_EQ(r.stats.packets_disordered, 0u);
  } else if (s.spec.reorder > 0) {
    EXPECT_GT(r.stats.packets_disordered, 0u);
  }
  // Uniform extra delay on 0..J: consecutive packets differ by J/3 on average.
  double mean_jitter = static_cast<double>(r.stats.jitter_accum) / r.stats.jitter_val_cnt;
  EXPECT_LE(mean_jitter, s.spec.jitter / 3.0 + 4 + (s.spec.reorder > 0 ? 10 : 0) + s.spec.stall_length / 10.0);
  oxpmedia_jitterbuf_destroy(jb);
  EXPECT_EQ(m_pool.Outstanding(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, JitterBufferSim,
    testing::Values(Scenario{"clean", {1500, 1, 40, 0, 0, 0, 0, 0, 1}, 0.99, 60, 0},
                    Scenario{"jitter30", {1500, 1, 40, 30, 0, 0, 0, 0, 2}, 0.97, 90, 20},
                    Scenario{"jitter60_loss3", {1500, 1, 40, 60, 0.03, 0, 0, 0, 3}, 0.95, 150, 120},
                    Scenario{"reorder10", {1500, 1, 40, 10, 0, 0.10, 0, 0, 4}, 0.98, 80, 20},
                    Scenario{"stalls", {1500, 1, 40, 5, 0, 0, 2000, 120, 5}, 0.95, 200, 60},
                    Scenario{"counter_wrap", {1500, 65000, 40, 20, 0.01, 0.02, 0, 0, 6}, 0.96, 80, 80}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Talk spurts 1 s apart: each gap restarts the jitter measurement, the target
// returns to twice the expected jitter and every spurt plays.
TEST(JitterBufferGaps, TargetResetsAfterEachGap) {
  platform::ScopedFakeClock clock{5000000000};
  FramePool pool;
  oxpmedia_jitterbuf* jb = NormalBuffer();
  uint16_t counter = 1;
  std::vector<int16_t> block(80);
  for (int spurt = 0; spurt < 10; ++spurt) {
    int played = 0;
    for (int t = 0; t < 400; ++t) {
      if (t % 20 == 0 && t < 200) {
        // Rough arrivals inside the spurt: pairs of packets.
        if (t % 40 == 0) {
          oxpmedia_jitterbuf_write(jb, pool.MakePcm(5, 320), counter++);
          oxpmedia_jitterbuf_write(jb, pool.MakePcm(5, 320), counter++);
          if (t == 0) {
            oxpmedia_jitterbuf_state s{};
            oxpmedia_jitterbuf_get_state(jb, &s);
            EXPECT_EQ(s.target_ms, 80u) << "spurt " << spurt;
          }
        }
      }
      if (t % 5 == 0) {
        std::fill(block.begin(), block.end(), 0);
        oxpmedia_jitterbuf_read(jb, block.data(), 160, 10000);
        if (block[0] != 0) ++played;
      }
      clock.AdvanceMs(1);
    }
    EXPECT_GE(played, 30) << "spurt " << spurt;  // most of the 10 packets (40 blocks)
    // The sender's counter runs on through the silence (suppressed frames count).
    counter = static_cast<uint16_t>(counter + 30);
    clock.AdvanceMs(600);
  }
  oxpmedia_jitterbuf_destroy(jb);
}

// The talker restarts with its counter 1500 behind, without an empty frame.
// Before the counter ever wrapped such a step reads as a jump forward; after
// a wrap the packets are late, and once the queue holds nothing else the
// play-out clock starts over. Either way the buffer follows within a few
// hundred ms (the fill level must not count the time since the newest
// packet by send time, which the restarted stream never supersedes).
TEST(JitterBufferLateRun, FollowsACounterThatJumpsBack) {
  for (uint16_t first : {uint16_t{1}, uint16_t{65000}}) {
    platform::ScopedFakeClock clock{5000000000};
    FramePool pool;
    TraceSpec spec{1300, first, 40, 10, 0, 0, 0, 0, 7};
    std::vector<Arrival> trace = MakeTrace(spec);
    for (Arrival& a : trace) {
      if (a.index >= 800) a.counter = static_cast<uint16_t>(a.counter - 1500);
    }
    oxpmedia_jitterbuf* jb = NormalBuffer();
    SimResult r = RunTrace(jb, pool, clock.clock(), trace, spec.packets);
    EXPECT_LT(r.stats.drops_on_exceed, 5u) << first;
    int64_t resumed = -1;
    for (const auto& b : r.blocks) {
      if (b.index >= 800) {
        resumed = b.at;
        break;
      }
    }
    ASSERT_GE(resumed, 0) << "the restarted stream never played, first counter " << first;
    EXPECT_LT(resumed - (800 * 20 + 40), 600) << first;
    int played_after = 0;
    for (uint32_t i = 840; i < spec.packets; ++i) played_after += r.first_played_at[i] >= 0 ? 1 : 0;
    EXPECT_GE(played_after, 440) << first;
    oxpmedia_jitterbuf_destroy(jb);
  }
}

// The monotonic clock crosses 2^32 ms (49.7 days) during a call: nothing
// about the stream changes.
TEST(JitterBufferLongRun, ClockCrossing49Point7Days) {
  platform::ScopedFakeClock clock{(4294967296LL - 10000) * 1000};
  FramePool pool;
  TraceSpec spec{1500, 1, 40, 20, 0.01, 0.02, 0, 0, 8};
  std::vector<Arrival> trace = MakeTrace(spec);
  oxpmedia_jitterbuf* jb = NormalBuffer();
  SimResult r = RunTrace(jb, pool, clock.clock(), trace, spec.packets);
  Figures f = Measure(r, trace);
  EXPECT_EQ(f.backward_steps, 0);
  EXPECT_GE(f.played_share, 0.97);
  EXPECT_GT(clock.clock().NowMicros() / 1000, 4294967296LL);
  oxpmedia_jitterbuf_destroy(jb);
}

// A talker that speaks in short spurts for more than 50 days: its frame
// counter keeps running through the silences, so the reconstructed send
// time passes 4,000,000,000 ms; every spurt still plays.
TEST(JitterBufferLongRun, SendTimePastFiftyDays) {
  platform::ScopedFakeClock clock{1000000000};
  FramePool pool;
  oxpmedia_jitterbuf* jb = NormalBuffer();
  const int64_t gap_frames = 65536 + 100;  // 1312 s of silence per gap
  uint16_t counter = 1;
  std::vector<int16_t> block(80);
  int64_t sent_ms = 0;
  int failing_spurts = 0;
  int spurts = 0;
  for (; sent_ms < 4400000000LL; ++spurts) {
    int played = 0;
    for (int t = 0; t < 400; ++t) {
      if (t % 20 == 0 && t < 160) {
        oxpmedia_jitterbuf_write(jb, pool.MakePcm(9, 320), counter++);
        sent_ms += 20;
      }
      if (t % 5 == 0) {
        std::fill(block.begin(), block.end(), 0);
        oxpmedia_jitterbuf_read(jb, block.data(), 160, 10000);
        if (block[0] != 0) ++played;
      }
      clock.AdvanceMs(1);
    }
    if (played < 20) ++failing_spurts;  // 8 packets are 32 blocks
    counter = static_cast<uint16_t>(counter + gap_frames - 20);
    sent_ms += (gap_frames - 20) * 20;
    clock.AdvanceMs((gap_frames - 20) * 20);
  }
  EXPECT_GT(spurts, 3000);
  EXPECT_EQ(failing_spurts, 0);
  EXPECT_GE(clock.clock().NowMicros() / 1000 / 86400000, 50);
  oxpmedia_jitterbuf_destroy(jb);
}

}  // namespace
