// The jitter buffer's rules one at a time: creation limits, the write
// results, counter steps, late runs, gaps, concealment, mixing and the
// read-side helpers.
#include "oxpmedia/jitterbuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "jb_fixture.h"
#include "oxpaudiocodecs/oxpcodecs_adapters.h"
#include "platform/clock.h"
#include "support/audio_tone.h"
#include "support/trace_capture.h"

namespace {

using jb_test::FramePool;

// 16 kHz PCM, 20 ms packets of 640 bytes, mixing.
oxpmedia_jitterbuf* PcmBuffer(uint32_t expected = 40, uint32_t max = 200, bool raw = false, uint32_t window = 100) {
  return oxpmedia_jitterbuf_create(20, expected, max, window, 1, 20, 32, nullptr, nullptr, nullptr, raw);
}

oxpmedia_jitterbuf_state State(oxpmedia_jitterbuf* jb) {
  oxpmedia_jitterbuf_state s{};
  oxpmedia_jitterbuf_get_state(jb, &s);
  return s;
}

oxpmedia_jitterbuf_stats Stats(oxpmedia_jitterbuf* jb) {
  oxpmedia_jitterbuf_stats s{};
  oxpmedia_jitterbuf_get_stats(jb, &s, false);
  return s;
}

// Reads one 20 ms block; returns its first sample (0: silence).
int16_t ReadBlock(oxpmedia_jitterbuf* jb) {
  std::vector<int16_t> block(320, 0);
  oxpmedia_jitterbuf_read(jb, block.data(), 640, 10000);
  return block[0];
}

class JitterBuffer : public testing::Test {
 protected:
  platform::ScopedFakeClock m_clock{1000000000};
  FramePool m_pool;
};

TEST_F(JitterBuffer, CreationClampsTheJitterAndSizesThePool) {
  struct Case {
    uint32_t min, expected, max, frame;
    uint32_t target, max_size;
    int32_t max_depth;
    uint32_t pool;
    const char* line;
  } cases[] = {
      {20, 40, 200, 20, 80, 200, 25, 45, nullptr},
      {20, 10, 200, 20, 40, 200, 25, 45,
       "JB-create: expected jitter to small, setting to minimum jitter, before: 10 now: 20"},
      // 2 x 30 + 20 exceeds 64: the expected jitter becomes 32 and the
      // maximum size leaves room for the initial target plus one frame.
      {20, 30, 64, 20, 64, 84, 19, 39,
       "JB-create: expected jitter is bigger than half the maximum buffer size, setting to half the maximum, before: "
       "30 now: 32"},
      {10, 20, 100, 10, 40, 100, 25, 45, nullptr},
  };
  for (const Case& c : cases) {
    TraceCapture capture;
    oxpmedia_jitterbuf* jb =
        oxpmedia_jitterbuf_create(c.min, c.expected, c.max, 100, 0, c.frame, 32, nullptr, nullptr, nullptr, false);
    ASSERT_NE(jb, nullptr);
    oxpmedia_jitterbuf_state s = State(jb);
    EXPECT_EQ(s.target_ms, c.target) << c.expected;
    EXPECT_EQ(s.max_size_ms, c.max_size) << c.expected;
    EXPECT_LE(s.target_ms, s.max_size_ms - c.frame);
    EXPECT_EQ(s.max_depth, c.max_depth);
    EXPECT_EQ(s.pool_size, c.pool);
    EXPECT_EQ(s.prebuffering, 1u);
    oxpmedia_jitterbuf_destroy(jb);
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line)) << c.line;
    }
    EXPECT_TRUE(capture.Contains("BF_CREATE: adr=0 mit=" + std::to_string(c.frame)));
  }
  EXPECT_EQ(oxpmedia_jitterbuf_create(20, 40, 200, 100, 0, 0, 32, nullptr, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(oxpmedia_jitterbuf_create(20, 40, 200, 100, 0, 20, 0, nullptr, nullptr, nullptr, false), nullptr);
}

TEST_F(JitterBuffer, WriteResultsAndOwnership) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  EXPECT_EQ(oxpmedia_jitterbuf_write(jb, nullptr, 1), OXPMEDIA_JB_ERR_NO_FRAME);
  EXPECT_EQ(oxpmedia_jitterbuf_write(jb, m_pool.Make(nullptr, 0), 1), 0);
  EXPECT_EQ(m_pool.Outstanding(), 0u);
  EXPECT_EQ(oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(1, 320), 1), 640);
  EXPECT_EQ(m_pool.Outstanding(), 1u);
  oxpmedia_jitterbuf_destroy(jb);
  EXPECT_EQ(m_pool.Outstanding(), 0u);
}

TEST_F(JitterBuffer, PrebuffersThenPlaysInSendOrder) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  // Arrival order 0 2 1 3 5 4 6 ...: swapped neighbours, before the counter
  // ever wrapped, play in send order without a gap.
  const uint16_t order[] = {0, 2, 1, 3, 5, 4, 6, 7, 8, 9, 10, 11};
  std::vector<int16_t> played;
  for (uint16_t counter : order) {
    oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(static_cast<int16_t>(counter + 1), 320), counter);
    int16_t tag = ReadBlock(jb);
    if (tag != 0) played.push_back(tag);
    m_clock.AdvanceMs(20);
  }
  for (int i = 0; i < 3; ++i) {
    int16_t tag = ReadBlock(jb);
    if (tag != 0) played.push_back(tag);
  }
  ASSERT_FALSE(played.empty());
  for (size_t i = 1; i < played.size(); ++i) EXPECT_EQ(played[i], played[i - 1] + 1) << i;
  EXPECT_GE(played.back(), 11);
  oxpmedia_jitterbuf_stats s = Stats(jb);
  EXPECT_EQ(s.packets_disordered, 2u);
  EXPECT_GT(s.ret_silence_prebuf, 0u);
  EXPECT_EQ(s.packets_written, 12u);
  oxpmedia_jitterbuf_destroy(jb);
}

TEST_F(JitterBuffer, FirstPlayStartsAtTheTargetDepth) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  for (uint16_t c = 1; c <= 7; ++c) oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(static_cast<int16_t>(c), 320), c);
  // 120 ms piled up before the first play, more than the 80 ms target: the
  // oldest go until half the target is left behind the packet in hand.
  EXPECT_EQ(ReadBlock(jb), 5);
  EXPECT_EQ(Stats(jb).packets_dropped, 4u);
  oxpmedia_jitterbuf_destroy(jb);
}

// A counter of 0 right after a reset gives the send stamp 0, which is not
// after the (zero) last played stamp: such a first packet is dropped as late.
TEST_F(JitterBuffer, FirstPacketWithCounterZeroCountsAsLate) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  for (uint16_t c = 0; c < 4; ++c) oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(static_cast<int16_t>(c + 1), 320), c);
  EXPECT_EQ(ReadBlock(jb), 2);
  EXPECT_EQ(Stats(jb).drops_on_too_late, 1u);
  oxpmedia_jitterbuf_destroy(jb);
}

// Counter wraps: 65534, 65535, 0, 1 continue the send clock; afterwards a
// repeat of 65535 (one step back across the wrap) is late and dropped.
TEST_F(JitterBuffer, CounterWrapAndLatePacketFromBeforeIt) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  std::vector<int16_t> played;
  uint16_t counter = 65530;
  for (int i = 0; i < 12; ++i, ++counter) {
    oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(static_cast<int16_t>(i + 1), 320), counter);
    int16_t tag = ReadBlock(jb);
    if (tag != 0) played.push_back(tag);
    m_clock.AdvanceMs(20);
  }
  for (size_t i = 1; i < played.size(); ++i) EXPECT_EQ(played[i], played[i - 1] + 1);
  EXPECT_GE(played.back(), 10);
  // 65535 again: d = 65535 - 5 > 61440 within the wrap threshold after the wrap.
  oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(99, 320), 65535);
  oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(13, 320), counter);
  for (int i = 0; i < 3; ++i) EXPECT_NE(ReadBlock(jb), 99);
  EXPECT_EQ(Stats(jb).drops_on_too_late, 1u);
  oxpmedia_jitterbuf_destroy(jb);
}

TEST_F(JitterBuffer, SixteenLatePacketsInARowFlush) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  for (uint16_t c = 0; c < 30; ++c) {
    oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(static_cast<int16_t>(c + 1), 320), c);
    ReadBlock(jb);
    m_clock.AdvanceMs(20);
  }
  // Sixteen packets from well before what was played, then two fresh ones.
  for (uint16_t c = 1; c <= 16; ++c) oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(50, 320), c);
  oxpmedia_jitterbuf_get_stats(jb, nullptr, false);
  oxpmedia_jitterbuf_stats before{};
  oxpmedia_jitterbuf_get_stats(jb, &before, true);
  ReadBlock(jb);
  ReadBlock(jb);
  oxpmedia_jitterbuf_stats s = Stats(jb);
  EXPECT_GE(s.drops_on_too_late, 16u);
  EXPECT_EQ(State(jb).depth, 0);
  EXPECT_EQ(State(jb).prebuffering, 1u);
  // The stream then plays again from its next packets.
  std::vector<int16_t> played;
  for (uint16_t c = 30; c < 40; ++c) {
    oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(static_cast<int16_t>(c + 1), 320), c);
    m_clock.AdvanceMs(20);
    int16_t tag = ReadBlock(jb);
    if (tag != 0) played.push_back(tag);
  }
  EXPECT_GE(played.size(), 5u);
  oxpmedia_jitterbuf_destroy(jb);
}

TEST_F(JitterBuffer, LongArrivalGapResetsTheTarget) {
  oxpmedia_jitterbuf* jb = PcmBuffer(40, 400);
  uint16_t c = 0;
  // Packets in pairs 80 ms apart: a doubled jitter well above the target.
  for (int i = 0; i < 20; ++i) {
    oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(1, 320), c++);
    oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(1, 320), c++);
    for (int r = 0; r < 2; ++r) {
      m_clock.AdvanceMs(20);
      ReadBlock(jb);
    }
    m_clock.AdvanceMs(0);
  }
  uint32_t grown = State(jb).target_ms;
  EXPECT_GT(grown, 80u);
  m_clock.AdvanceMs(201);  // longer than 10 packet durations
  oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(1, 320), static_cast<uint16_t>(c + 10));
  EXPECT_EQ(State(jb).target_ms, 80u);
  oxpmedia_jitterbuf_destroy(jb);
}

TEST_F(JitterBuffer, OverflowDropsTheOldestWithoutGrowingThePool) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  uint32_t pool = State(jb).pool_size;
  for (uint16_t c = 0; c < 200; ++c) oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(1, 320), c);
  oxpmedia_jitterbuf_state s = State(jb);
  EXPECT_LE(s.depth, s.max_depth + 1);
  EXPECT_EQ(s.pool_size, pool);
  EXPECT_EQ(s.pool_drops, 0u);  // the overflow check keeps the queue within the pool
  EXPECT_GE(Stats(jb).packets_dropped, 200u - static_cast<uint32_t>(s.max_depth) - 1);
  oxpmedia_jitterbuf_destroy(jb);
}

TEST_F(JitterBuffer, MixingSaturatesAndRawCopies) {
  struct Case {
    int16_t dst, src;
    uint32_t volume;
    int16_t out;
  } cases[] = {
      {30000, 10000, 10000, 32767},
      {-30000, -10000, 10000, -32767},
      {100, -32768, 10000, -32668},
      {5, 1234, 10000, 1239},
      {5, 1234, 0, 5},
      {0, -3, 5000, -1},
  };
  for (const Case& c : cases) {
    oxpmedia_jitterbuf* jb = PcmBuffer();
    for (uint16_t n = 1; n <= 3; ++n) oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(c.src, 320), n);
    std::vector<int16_t> block(320, c.dst);
    EXPECT_EQ(oxpmedia_jitterbuf_read(jb, block.data(), 640, c.volume), 640);
    EXPECT_EQ(block[0], c.out) << c.dst << " + " << c.src << " at " << c.volume;
    oxpmedia_jitterbuf_destroy(jb);
  }
  // Running dry: the mixing buffer leaves the rest as it was, the raw one zero-fills.
  for (bool raw : {false, true}) {
    oxpmedia_jitterbuf* jb = PcmBuffer(40, 200, raw);
    for (uint16_t n = 1; n <= 3; ++n) oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(11, 320), n);
    std::vector<int16_t> block(1000, 7);
    EXPECT_EQ(oxpmedia_jitterbuf_read(jb, block.data(), 2000, 10000), 2000);
    EXPECT_EQ(block[0], raw ? 11 : 18);
    EXPECT_EQ(block[999], raw ? 0 : 7);
    oxpmedia_jitterbuf_destroy(jb);
  }
}

TEST_F(JitterBuffer, PeekSkipAndStatistics) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  EXPECT_EQ(oxpmedia_jitterbuf_peek_energy(jb), -1);
  EXPECT_EQ(oxpmedia_jitterbuf_skip_packet(jb), 0);
  oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(1, 320, 1234), 1);
  EXPECT_EQ(oxpmedia_jitterbuf_peek_energy(jb), 1234);
  // Still pre-buffering: nothing to skip yet.
  EXPECT_EQ(oxpmedia_jitterbuf_skip_packet(jb), 0);
  oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(2, 320, 99), 2);
  EXPECT_EQ(oxpmedia_jitterbuf_skip_packet(jb), 0);
  oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(3, 320, 5), 3);
  EXPECT_EQ(oxpmedia_jitterbuf_skip_packet(jb), 1);
  EXPECT_EQ(oxpmedia_jitterbuf_peek_energy(jb), 99);
  EXPECT_EQ(ReadBlock(jb), 2);

  EXPECT_EQ(oxpmedia_jitterbuf_get_stats(nullptr, nullptr, false), -1);
  EXPECT_EQ(oxpmedia_jitterbuf_get_stats(jb, nullptr, false), -1);
  oxpmedia_jitterbuf_stats s{};
  ASSERT_EQ(oxpmedia_jitterbuf_get_stats(jb, &s, true), 0);
  EXPECT_EQ(s.packets_written, 3u);
  EXPECT_EQ(s.packets_read, 2u);
  EXPECT_EQ(s.buffered_count, 1u);
  ASSERT_EQ(oxpmedia_jitterbuf_get_stats(jb, &s, false), 0);
  EXPECT_EQ(s.packets_written, 0u);
  EXPECT_EQ(s.buffered_min, 0xFFFFFFu);
  EXPECT_EQ(s.buffered_max, 0u);
  oxpmedia_jitterbuf_destroy(jb);
}

TEST_F(JitterBuffer, ResetDropsEverythingAndStartsOver) {
  oxpmedia_jitterbuf* jb = PcmBuffer();
  for (uint16_t c = 0; c < 4; ++c) oxpmedia_jitterbuf_write(jb, m_pool.MakePcm(1, 320), c);
  std::vector<int16_t> half(100);
  oxpmedia_jitterbuf_read(jb, half.data(), 200, 10000);  // a packet partly played
  oxpmedia_jitterbuf_reset(jb);
  EXPECT_EQ(m_pool.Outstanding(), 0u);
  EXPECT_EQ(State(jb).depth, 0);
  EXPECT_EQ(State(jb).prebuffering, 1u);
  oxpmedia_jitterbuf_destroy(jb);
}

// Opus at 48 kHz with in-band FEC: one missing packet is rebuilt from the
// next one's FEC copy; two missing leave silence while the buffer waits.
class JitterBufferConcealment : public JitterBuffer {
 protected:
  void SetUp() override {
    oxpcodecs_config config = {24, 0, 1, 0};
    void* enc = oxpcodecs_opus_enc_create(&config);
    std::vector<int16_t> tone = test_support::Tone(600, 48000, 960 * 30, 8000);
    for (size_t at = 0; at < tone.size(); at += 960) {
      uint8_t out[1500];
      int n = oxpcodecs_opus_encode(enc, tone.data() + at, 1920, out, sizeof(out));
      ASSERT_GT(n, 0);
      m_packets.emplace_back(out, out + n);
    }
    oxpcodecs_opus_destroy(enc);
    const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(48000, OXPCODECS_FAMILY_OPUS, 0, 0));
    m_jb = oxpmedia_jitterbuf_create(20, 40, 200, 100, 0, 20, 96, row, row->decoder_create(nullptr), nullptr, false);
  }
  void TearDown() override { oxpmedia_jitterbuf_destroy(m_jb); }
  // Sends the packets but the lost ones, one per 20 ms, reading one block
  // per 20 ms; returns the RMS of each block read.
  std::vector<double> Run(const std::vector<uint16_t>& lost) {
    std::vector<double> levels;
    for (uint16_t i = 0; i < m_packets.size(); ++i) {
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) {
        oxpmedia_jitterbuf_write(m_jb, m_pool.Make(m_packets[i].data(), m_packets[i].size()), i);
      }
      std::vector<int16_t> block(960, 0);
      oxpmedia_jitterbuf_read(m_jb, block.data(), 1920, 10000);
      levels.push_back(test_support::Rms(block));
      m_clock.AdvanceMs(20);
    }
    return levels;
  }
  std::vector<std::vector<uint8_t>> m_packets;
  oxpmedia_jitterbuf* m_jb = nullptr;
};

TEST_F(JitterBufferConcealment, OneMissingPacketIsConcealed) {
  TraceCapture capture;
  std::vector<double> levels = Run({12});
  // After pre-buffering every block carries the tone, the lost one too.
  size_t first = 0;
  while (first < levels.size() && levels[first] == 0) ++first;
  ASSERT_LT(first, 5u);
  for (size_t i = first; i < levels.size(); ++i) EXPECT_GT(levels[i], 1500) << "block " << i;
  EXPECT_TRUE(capture.Contains("JB-Process-next/CC: Got Missed"));
  EXPECT_EQ(Stats(m_jb).ret_silence_gap, 0u);
}

TEST_F(JitterBufferConcealment, TwoMissingPacketsWaitInSilence) {
  std::vector<double> levels = Run({12, 13});
  size_t first = 0;
  while (first < levels.size() && levels[first] == 0) ++first;
  int silent_after_start = 0;
  for (size_t i = first; i < levels.size(); ++i) silent_after_start += levels[i] == 0 ? 1 : 0;
  EXPECT_GE(silent_after_start, 1);
  EXPECT_GT(Stats(m_jb).ret_silence_gap, 0u);
  EXPECT_GT(levels.back(), 1500);
}

}  // namespace

namespace {

// Write on the receiving thread while another thread plays, peeks and skips:
// the buffer's own lock keeps the queue sound, every packet is counted as
// played or dropped, and every frame comes back exactly once.
TEST(JitterBufferThreads, WriterAndReaderOnTwoThreads) {
  platform::ScopedFakeClock clock{1000000000};
  jb_test::FramePool pool;
  oxpmedia_jitterbuf* jb = oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 32, nullptr, nullptr, nullptr, false);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<int16_t> block(80);
    for (int i = 0; !done.load(); ++i) {
      oxpmedia_jitterbuf_read(jb, block.data(), 160, 10000);
      oxpmedia_jitterbuf_peek_energy(jb);
      if (i % 50 == 0) oxpmedia_jitterbuf_skip_packet(jb);
    }
  });
  for (uint16_t c = 1; c <= 20000; ++c) {
    oxpmedia_jitterbuf_write(jb, pool.MakePcm(3, 320), c % 7 == 0 ? static_cast<uint16_t>(c + 1) : c);
    if (c % 4 == 0) clock.AdvanceMs(20);
  }
  done = true;
  reader.join();
  oxpmedia_jitterbuf_stats s{};
  oxpmedia_jitterbuf_get_stats(jb, &s, false);
  EXPECT_EQ(s.packets_written, 20000u);
  oxpmedia_jitterbuf_state st{};
  oxpmedia_jitterbuf_get_state(jb, &st);
  // The packet being played when the reader stopped is in none of these.
  uint32_t accounted = s.packets_read + s.packets_dropped + static_cast<uint32_t>(st.depth);
  EXPECT_LE(accounted, 20000u);
  EXPECT_GE(accounted + 1, 20000u);
  oxpmedia_jitterbuf_destroy(jb);
  EXPECT_EQ(pool.Outstanding(), 0u);
}

}  // namespace

namespace {

// A decoder that reports audio but consumes nothing: each packet still plays
// once, instead of its bytes being decoded again and again.
int DecodeWithoutConsuming(void*, const uint8_t*, int, int16_t* out, int capacity, int* consumed) {
  if (capacity < 640) return -1;
  for (int i = 0; i < 320; ++i) out[i] = 9;
  *consumed = 0;
  return 640;
}
void DestroyNothing(void*) {}

TEST(JitterBufferDecoder, PacketPlaysOnceWhateverTheDecoderConsumed) {
  platform::ScopedFakeClock clock{1000000000};
  jb_test::FramePool pool;
  static int dummy_state;
  oxpcodecs_entry row{};
  row.decode = DecodeWithoutConsuming;
  row.destroy = DestroyNothing;
  oxpmedia_jitterbuf* jb = oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 32, &row, &dummy_state, nullptr, false);
  for (uint16_t c = 1; c <= 3; ++c) oxpmedia_jitterbuf_write(jb, pool.MakePcm(1, 100), c);
  int audible = 0;
  for (int i = 0; i < 10; ++i) {
    std::vector<int16_t> block(320, 0);
    oxpmedia_jitterbuf_read(jb, block.data(), 640, 10000);
    if (block[0] == 9) ++audible;
  }
  EXPECT_EQ(audible, 3);
  oxpmedia_jitterbuf_destroy(jb);
}

// A packet's audio may be more than an OXP frame's 3096 bytes once
// resampled: a 60 ms frame at 8 kHz is 5760 bytes at 48 kHz. It plays
// whole, with all its samples, as a 20 ms frame does.
TEST(JitterBufferDecoder, SixtyMillisecondFramesAt8kHzPlayWhole) {
  for (uint16_t family : {OXPCODECS_FAMILY_PCM, OXPCODECS_FAMILY_WAVPACK}) {
    SCOPED_TRACE(testing::Message() << "family " << family);
    platform::ScopedFakeClock clock{1000000000};
    FramePool pool;
    const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(8000, family, 0, 0));
    ASSERT_NE(row, nullptr);
    const oxpcodecs_config settings{};
    void* encoder = row->encoder_create(&settings);
    oxpmedia_jitterbuf* jb = oxpmedia_jitterbuf_create(20, 40, 400, 100, 1, 60, 96, row, row->decoder_create(nullptr),
                                                       oxpcodecs_resampler_create(8000, 48000), false);
    ASSERT_NE(jb, nullptr);
    const std::vector<int16_t> pcm(480, 4000);
    int64_t produced = 0, loud = 0;
    for (int block = 0; block < 600; ++block) {  // 1.6 s: ten packets, then silence
      if (block % 45 == 0 && block / 45 < 10) {
        uint8_t payload[3000];
        const int n = row->encode(encoder, pcm.data(), 960, payload, sizeof(payload));
        ASSERT_GT(n, 0);
        oxpmedia_jitterbuf_write(jb, pool.Make(payload, static_cast<size_t>(n), 1000),
                                 static_cast<uint16_t>(block / 45 + 1));
      }
      clock.clock().Advance(2667);
      std::vector<int16_t> out(128, 0);
      produced += oxpmedia_jitterbuf_read(jb, out.data(), 256, 10000);
      loud += std::count_if(out.begin(), out.end(), [](int16_t v) { return v > 3000; });
    }
    EXPECT_EQ(10u, Stats(jb).packets_read);
    EXPECT_EQ(10 * 5760, produced);
    EXPECT_GT(loud, 10 * 2880 - 500);  // the low-pass's edges aside
    oxpmedia_jitterbuf_destroy(jb);
    row->destroy(encoder);
  }
}

}  // namespace

namespace {

// A decoder whose 20 ms of 48 kHz audio carries the packet's 16-bit tag in
// every sample, and that counts its decodes.
int g_decodes = 0;
int DecodeTagged(void*, const uint8_t* in, int in_len, int16_t* out, int capacity, int* consumed) {
  if (capacity < 1920 || in_len < 2) return -1;
  int16_t tag;
  std::memcpy(&tag, in, 2);
  for (int i = 0; i < 960; ++i) out[i] = tag;
  *consumed = in_len;
  ++g_decodes;
  return 1920;
}

struct TaggedTalkers {
  explicit TaggedTalkers(int count) {
    row.decode = DecodeTagged;
    row.destroy = DestroyNothing;
    for (int t = 0; t < count; ++t) {
      buffers.push_back(oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 96, &row, &state, nullptr, false));
    }
  }
  ~TaggedTalkers() {
    for (oxpmedia_jitterbuf* jb : buffers) oxpmedia_jitterbuf_destroy(jb);
  }
  // Talker t's packet k, unless it is lost.
  void Send(jb_test::FramePool& pool, int t, uint16_t k) {
    const int16_t tag = static_cast<int16_t>(100 * (t + 1) + k % 100);
    oxpmedia_jitterbuf_write(buffers[static_cast<size_t>(t)],
                             pool.Make(reinterpret_cast<const uint8_t*>(&tag), 2, 1000), k);
  }
  oxpcodecs_entry row{};
  int state = 0;
  std::vector<oxpmedia_jitterbuf*> buffers;
};

// Runs talkers whose 20 ms packets arrive together (some lost, the first
// talker pausing in the middle) against a player of 128-sample blocks on the fake clock. With
// decode ahead, one talker's next packet is decoded after each block.
// Returns each talker's played samples; *most is the most decodes any one
// block made once play-out runs, *crowded the blocks with more than one.
std::vector<std::vector<int16_t>> PlayAligned(int talkers, bool ahead, int* most, int* crowded) {
  platform::ScopedFakeClock clock{1000000000};
  jb_test::FramePool pool;
  TaggedTalkers tt(talkers);
  std::vector<std::vector<int16_t>> played(static_cast<size_t>(talkers));
  const int64_t start = clock.clock().NowMicros();
  uint16_t next_packet = 1;
  *most = 0;
  *crowded = 0;
  for (int64_t block = 0; block < 1500; ++block) {  // four seconds
    const int64_t now = start + block * 128 * 1000000 / 48000;
    clock.clock().Advance(now - clock.clock().NowMicros());
    while (start + int64_t{next_packet} * 20000 <= now) {
      const uint16_t k = next_packet++;
      for (int t = 0; t < talkers; ++t) {
        // A loss now and then, and the first talker pauses.
        if ((k + 5 * t) % 37 == 0 || (t == 0 && k > 80 && k < 95)) continue;
        tt.Send(pool, t, k);
      }
    }
    const int before = g_decodes;
    for (int t = 0; t < talkers; ++t) {
      std::vector<int16_t> out(128, 0);
      oxpmedia_jitterbuf_read(tt.buffers[static_cast<size_t>(t)], out.data(), 256, 10000);
      played[static_cast<size_t>(t)].insert(played[static_cast<size_t>(t)].end(), out.begin(), out.end());
    }
    if (ahead) {
      const int urgent = oxpmedia_jitterbuf_most_urgent(tt.buffers.data(), talkers);
      if (urgent >= 0) oxpmedia_jitterbuf_decode_ahead(tt.buffers[static_cast<size_t>(urgent)]);
    }
    if (block > 150) *most = std::max(*most, g_decodes - before);
    if (block > 150 && g_decodes - before > 1) ++*crowded;
  }
  return played;
}

// Decoding ahead changes when a packet is decoded, never what plays: the
// same samples, losses and the pause included.
TEST(JitterBufferDecodeAhead, PlaysWhatThePlayerWouldHavePlayedAnyway) {
  int most = 0, crowded = 0;
  const auto now = PlayAligned(1, false, &most, &crowded);
  const auto ahead = PlayAligned(1, true, &most, &crowded);
  ASSERT_EQ(now.size(), ahead.size());
  EXPECT_EQ(now[0], ahead[0]);
  EXPECT_GT(std::count(ahead[0].begin(), ahead[0].end(), 0), 0);  // the pause is heard
  EXPECT_GT(std::count(ahead[0].begin(), ahead[0].end(), 105), 0);
}

// Six talkers whose packets arrive in the same block: decoded when needed,
// all six decode in one block every frame; decoded ahead, one a block while
// the buffers hold the next packets early enough. When they have shrunk to
// the packet in play, the next ones arrive a block or two before they are
// due and a few still meet in one block. Every talker plays the same audio
// either way.
TEST(JitterBufferDecodeAhead, SixAlignedTalkersSpreadTheirDecodes) {
  int most_now = 0, most_ahead = 0, crowded_now = 0, crowded_ahead = 0;
  const auto now = PlayAligned(6, false, &most_now, &crowded_now);
  const auto ahead = PlayAligned(6, true, &most_ahead, &crowded_ahead);
  EXPECT_EQ(6, most_now);
  EXPECT_GE(crowded_now, 150);  // every frame
  EXPECT_LE(most_ahead, 4);
  EXPECT_LT(crowded_ahead, crowded_now);
  EXPECT_EQ(now, ahead);
}

// A stream's first chunk is decoded ahead too: at its start, after a pause
// and after a restart mark, the decoder (run after every arrival, as the
// decoder thread is) has decoded the chunk before the block that plays it,
// so that talkers starting together do not all decode in that block.
TEST(JitterBufferDecodeAhead, FirstChunkOfAStreamIsDecodedBeforeItsPlayOutBlock) {
  enum Start { kFirst, kAfterPause, kAfterRestartMark };
  for (Start start : {kFirst, kAfterPause, kAfterRestartMark}) {
    SCOPED_TRACE(testing::Message() << "start " << start);
    platform::ScopedFakeClock clock{1000000000};
    jb_test::FramePool pool;
    TaggedTalkers tt(1);
    oxpmedia_jitterbuf* jb = tt.buffers[0];
    const int64_t t0 = clock.clock().NowMicros();
    // Talks 0.5 s (packets 1 to 25), then, for the later starts, pauses
    // 0.5 s (its counter goes on) or restarts its stream, and talks again.
    auto talking = [&](uint16_t k) { return start == kFirst ? k <= 25 : (k <= 25 || k > 50); };
    uint16_t next = 1;
    int starts = 0, silent_blocks = 0;
    for (int64_t block = 0; block < 600; ++block) {
      clock.clock().Advance(t0 + block * 128 * 1000000 / 48000 - clock.clock().NowMicros());
      while (t0 + int64_t{next} * 20000 <= clock.clock().NowMicros()) {
        const uint16_t k = next++;
        if (!talking(k)) continue;
        if (start == kAfterRestartMark && k == 51) oxpmedia_jitterbuf_write(jb, pool.Make(nullptr, 0), k);
        tt.Send(pool, 0, start == kAfterRestartMark && k > 50 ? static_cast<uint16_t>(k - 50) : k);
        oxpmedia_jitterbuf_decode_ahead(jb);
      }
      const int before = g_decodes;
      std::vector<int16_t> out(128, 0);
      oxpmedia_jitterbuf_read(jb, out.data(), 256, 10000);
      const bool plays = out[0] != 0;
      if (plays && silent_blocks > 0) {
        ++starts;
        EXPECT_EQ(before, g_decodes) << "the first block of start " << starts << " decoded";
      }
      silent_blocks = plays ? 0 : silent_blocks + 1;
      oxpmedia_jitterbuf_decode_ahead(jb);
    }
    EXPECT_EQ(start == kFirst ? 1 : 2, starts);
    EXPECT_EQ(0u, State(jb).decoded_at_play);
  }
}

// At a start the head is decoded ahead; a packet that then arrives out of
// order in front of it plays first, and the head still plays its chunk
// decoded ahead: every packet decoded once, played once, in order.
TEST(JitterBufferDecodeAhead, PacketArrivingInFrontOfTheStartIsDecodedOnce) {
  platform::ScopedFakeClock clock{1000000000};
  jb_test::FramePool pool;
  TaggedTalkers tt(1);
  oxpmedia_jitterbuf* jb = tt.buffers[0];
  const int before = g_decodes;
  std::vector<int16_t> played;
  uint16_t next = 3;
  for (int block = 0; block < 150; ++block) {
    const int64_t ms = block * 8 / 3;
    // Packet 2 arrives at 0 ms, packet 1 at 10 ms, then 3 to 6 every 20 ms.
    if (block == 0) tt.Send(pool, 0, 2);
    if (block == 4) tt.Send(pool, 0, 1);
    if (next <= 6 && ms >= 40 + 20 * (next - 3)) tt.Send(pool, 0, next++);
    oxpmedia_jitterbuf_decode_ahead(jb);
    clock.clock().Advance(2667);
    std::vector<int16_t> out(128, 0);
    oxpmedia_jitterbuf_read(jb, out.data(), 256, 10000);
    for (int16_t v : out) {
      if (v != 0 && (played.empty() || played.back() != v)) played.push_back(v);
    }
  }
  EXPECT_EQ((std::vector<int16_t>{101, 102, 103, 104, 105, 106}), played);
  EXPECT_EQ(6, g_decodes - before);
}

}  // namespace

namespace {

// Speex predicts each frame from the ones before: a decoder that misses a
// packet its sender encoded drifts from the encoder, and a steady tone then
// swells and slides off its pitch (a 1 kHz tone came out near 680 Hz at
// five times its level). Play-out drops packets when a burst arrives at the
// start and after a network stall; those must still reach the decoder, once
// and in order, whether the decoder thread decodes ahead in time or is late
// and the read decodes at need.
enum class Decoder { kLate, kAheadAfterEachBlock, kAheadAnytime };

const oxpcodecs_entry* g_speex_row = nullptr;
int g_speex_decodes = 0;
int CountedSpeexDecode(void* state, const uint8_t* in, int in_len, int16_t* out, int capacity, int* consumed) {
  ++g_speex_decodes;
  return g_speex_row->decode(state, in, in_len, out, capacity, consumed);
}

struct SpeexRun {
  std::vector<int16_t> played;
  oxpmedia_jitterbuf_stats stats;
  oxpmedia_jitterbuf_state state;
  int decodes;
};

SpeexRun PlaySpeexWithDrops(uint32_t rate, Decoder decoder) {
  platform::ScopedFakeClock clock{1000000000};
  FramePool pool;
  g_speex_row = oxpcodecs_find(oxpcodecs_make_codec_id(rate, OXPCODECS_FAMILY_SPEEX, 0, 0));
  oxpcodecs_entry row = *g_speex_row;
  row.decode = CountedSpeexDecode;
  g_speex_decodes = 0;
  const oxpcodecs_config settings{};
  void* encoder = row.encoder_create(&settings);
  oxpmedia_jitterbuf* jb = oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 96, &row, row.decoder_create(nullptr),
                                                     oxpcodecs_resampler_create(rate, 48000), false);
  const size_t frame = rate / 50;
  const std::vector<int16_t> tone = test_support::Tone(1000, static_cast<int>(rate), frame * 200, 8000);
  std::mt19937 rng(7);
  const int64_t start = clock.clock().NowMicros();
  uint16_t next = 1;
  SpeexRun run{};
  for (int64_t block = 0; block < 1700; ++block) {  // 4.5 s of 128-sample blocks: all of it plays
    const int64_t now = start + block * 128 * 1000000 / 48000;
    clock.clock().Advance(now - clock.clock().NowMicros());
    const int64_t now_ms = (now - start) / 1000;
    // Packets leave every 20 ms; the first eight arrive at once at 160 ms,
    // and those sent during a stall from 1.5 s to 1.8 s arrive together.
    while (next * frame <= tone.size()) {
      const int64_t sent = 20 * int64_t{next};
      const int64_t arrives = next <= 8 ? 160 : (sent >= 1500 && sent < 1800) ? 1800 : sent;
      if (arrives > now_ms) break;
      uint8_t payload[400];
      const int n =
          row.encode(encoder, tone.data() + (next - 1) * frame, static_cast<int>(frame * 2), payload, sizeof(payload));
      oxpmedia_jitterbuf_write(jb, pool.Make(payload, static_cast<size_t>(n), 1000), next);
      ++next;
      if (decoder == Decoder::kAheadAnytime && rng() % 2 == 0) oxpmedia_jitterbuf_decode_ahead(jb);
    }
    if (decoder == Decoder::kAheadAnytime && rng() % 2 == 0) oxpmedia_jitterbuf_decode_ahead(jb);
    std::vector<int16_t> out(128, 0);
    oxpmedia_jitterbuf_read(jb, out.data(), 256, 10000);
    run.played.insert(run.played.end(), out.begin(), out.end());
    if (decoder == Decoder::kAheadAfterEachBlock || (decoder == Decoder::kAheadAnytime && rng() % 2 == 0)) {
      oxpmedia_jitterbuf_decode_ahead(jb);
    }
  }
  oxpmedia_jitterbuf_get_stats(jb, &run.stats, false);
  oxpmedia_jitterbuf_get_state(jb, &run.state);
  run.decodes = g_speex_decodes;
  oxpmedia_jitterbuf_destroy(jb);
  row.destroy(encoder);
  return run;
}

TEST(JitterBufferDecodeAhead, SpeexPacketsDroppedFromPlayOutStillReachTheDecoder) {
  const double sent_rms = 8000 / std::sqrt(2.0);
  for (uint32_t rate : {8000u, 16000u, 32000u}) {
    for (Decoder decoder : {Decoder::kLate, Decoder::kAheadAfterEachBlock, Decoder::kAheadAnytime}) {
      SCOPED_TRACE(testing::Message() << "speex/" << rate << " decoder " << static_cast<int>(decoder));
      const SpeexRun run = PlaySpeexWithDrops(rate, decoder);
      ASSERT_GE(run.stats.packets_dropped, 3u);  // the scenario really drops
      // Every packet that arrived was decoded, and none twice.
      ASSERT_EQ(0, run.state.depth);
      EXPECT_EQ(static_cast<uint32_t>(run.decodes), run.stats.packets_written);
      EXPECT_EQ(0u, run.state.catchup_lost);
      if (decoder == Decoder::kLate) {
        EXPECT_GT(run.state.caught_up, 0u);
      }
      // A second well past the stall, before the tone ends (at 4 s).
      std::vector<int16_t> tail(run.played.begin() + 139200, run.played.begin() + 187200);
      EXPECT_NEAR(1000, test_support::DominantFrequency(tail, 48000, 500, 1100), 4);
      const double level = std::sqrt(test_support::TonePower(tail.data(), tail.size(), 1000, 48000)) / sent_rms;
      EXPECT_GT(level, 0.5);
      EXPECT_LT(test_support::Rms(tail), 1.1 * sent_rms);
    }
  }
}

}  // namespace
