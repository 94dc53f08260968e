// The audio path per 2.667 ms block (128 samples at 48 kHz), the budget of
// one scheduler cycle on the station's 528 MHz core:
// - incoming: six talkers' frames received and the playback block mixed,
//   for each codec; and the same for six talkers whose frames arrive in
//   one block, per place in the period of frames and blocks, for the peak
//   block (bench/media/peak_block.py);
// - outgoing: one captured block through gain, energy and the encoder;
// - a whole cycle of one call's audio action (playback and capture);
// - the rate conversion between 48 and 24 kHz alone, per block of 128 or
//   384 samples at 48 kHz, in each direction.
// Instruction counts per block: valgrind --tool=callgrind on this program,
// then tools/callgrind_per_call.py on the *Block functions below.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/direct_ap.h"
#include "oxpmedia/media_payload.h"
#include "oxpmedia/oxp_audio_processor_action.h"
#include "oxpmedia/resampler.h"
#include "platform/clock.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS
#endif

namespace {

constexpr int kBlock = 128;
constexpr int64_t kBlockMicros = 2667;

struct Codec {
  uint16_t family;
  uint32_t external;
  uint32_t frame_ms;
};
const Codec kCodecs[] = {
    {OXPCODECS_FAMILY_PCM, 48000, 16},
    {OXPCODECS_FAMILY_WAVPACK, 24000, 16},
    {OXPCODECS_FAMILY_WAVPACK, 48000, 16},
    {OXPCODECS_FAMILY_OPUS, 48000, 20},
    {OXPCODECS_FAMILY_SPEEX, 16000, 20},
    // The other rates, for the peak block: resampled by 6, 3 and 3/2.
    {OXPCODECS_FAMILY_SPEEX, 8000, 20},
    {OXPCODECS_FAMILY_SPEEX, 32000, 20},
    {OXPCODECS_FAMILY_WAVPACK, 8000, 16},
    {OXPCODECS_FAMILY_PCM, 16000, 16},
    {OXPCODECS_FAMILY_PCM, 32000, 16},
};
const uint32_t kOpusParams[15] = {32, 0, 0, 0};

const uint32_t* Params(const Codec& c) { return c.family == OXPCODECS_FAMILY_OPUS ? kOpusParams : nullptr; }

void Release(void*, oxp_frame* f) { destroy_oxp_frame(f, 0); }

// A sender of talker 9 whose frames are thrown away once sent.
const oxpmedia_call_link kDiscardLink{nullptr,
                                      [](void*, oxp_frame* f) {
                                        Release(nullptr, f);
                                        return true;
                                      },
                                      nullptr};
direct_ap* DiscardingSender(const Codec& c) {
  oxp_frame_manager_create();
  direct_ap* tx = oxpmedia_direct_ap_create(false);
  config_audio_processing(tx, 0, c.frame_ms, 48000, c.external, c.family, 0, Params(c), 0, 0, 0, 0, 0);
  oxpmedia_config_transmission(tx, 0, 0, 1, 9, 0, 0, 1);
  oxpmedia_set_call_link(tx, &kDiscardLink);
  return tx;
}

// One second of a microphone-like capture: a 440 Hz tone with noise.
std::vector<int16_t> CaptureSignal() {
  std::vector<int16_t> signal(48000);
  for (size_t i = 0; i < signal.size(); ++i)
    signal[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * i / 48000.0) + (i * 7919 % 2000) - 1000);
  return signal;
}

// Encoded frames of a talker's speech-like signal (tone sweep plus noise).
std::vector<std::vector<uint8_t>> EncodedFrames(const Codec& c, uint32_t user, int count) {
  std::vector<std::vector<uint8_t>> frames;
  direct_ap* tx = oxpmedia_direct_ap_create(false);
  config_audio_processing(tx, 0, c.frame_ms, 48000, c.external, c.family, 0, Params(c), 0, 0, 0, 0, 0);
  oxpmedia_config_transmission(tx, 0, 0, 1, user, 0, 0, 1);
  oxpmedia_call_link link{&frames,
                          [](void* ctx, oxp_frame* f) {
                            auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(ctx);
                            out->emplace_back(f->buffer, f->buffer + f->length);
                            destroy_oxp_frame(f, 0);
                            return true;
                          },
                          nullptr};
  oxpmedia_set_call_link(tx, &link);
  uint32_t seed = user * 7919;
  for (int n = 0; static_cast<int>(frames.size()) < count; ++n) {
    oxp_frame* f = new_oxp_frame(0);
    auto* s = reinterpret_cast<int16_t*>(f->buffer + OXPMEDIA_DATA_START);
    for (int i = 0; i < kBlock; ++i) {
      seed = seed * 1103515245u + 12345u;
      const double t = (n * kBlock + i) / 48000.0;
      s[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (300 + 50 * user % 400) * t) +
                                  static_cast<int>((seed >> 16) % 2000) - 1000);
    }
    f->data_start = OXPMEDIA_DATA_START;
    f->data_end = OXPMEDIA_DATA_START + 2 * kBlock;
    oxpmedia_send_audio(tx, f);
  }
  oxpmedia_direct_ap_destroy(tx);
  return frames;
}

oxp_frame* Copy(const std::vector<uint8_t>& bytes) {
  oxp_frame* f = new_oxp_frame(0);
  std::memcpy(f->buffer, bytes.data(), bytes.size());
  f->length = static_cast<uint32_t>(bytes.size());
  return f;
}

// A receiving media processor with six talkers at unity volume, each
// talker's recorded frames, and when the next frames are due.
struct SixTalkers {
  SixTalkers(const Codec& c, int64_t now_us)
      : rx(oxpmedia_direct_ap_create(false)), next_frame_us(now_us), frame_us(static_cast<int>(c.frame_ms * 1000)) {
    config_audio_processing(rx, 1, c.frame_ms, 48000, c.external, c.family, 0, Params(c), 20, 40, 200, 0, 0);
    for (uint32_t u = 1; u <= 6; ++u) {
      talkers.push_back(EncodedFrames(c, u, 50));
      oxpmedia_set_user_volume(rx, u, 1, 10000);
    }
  }
  ~SixTalkers() { oxpmedia_direct_ap_destroy(rx); }
  SixTalkers(const SixTalkers&) = delete;
  SixTalkers& operator=(const SixTalkers&) = delete;

  direct_ap* rx;
  std::vector<std::vector<std::vector<uint8_t>>> talkers;
  std::vector<int16_t> out = std::vector<int16_t>(kBlock);
  int64_t next_frame_us;
  int frame_us;
  size_t index = 0;
};

// One block of the incoming path: new frames of the talkers whose frame is
// due, then the mix of one playback block.
}  // namespace
namespace media_bench {
__attribute__((noinline)) int IncomingBlock(SixTalkers& six, int64_t now_us) {
  if (now_us >= six.next_frame_us) {
    six.next_frame_us += six.frame_us;
    for (auto& frames : six.talkers) {
      oxp_frame* f = Copy(frames[six.index % frames.size()]);
      // The recorded frames repeat; their counter must go on, or every
      // repetition would arrive as a late frame.
      const uint16_t counter = static_cast<uint16_t>(six.index + 1);
      f->buffer[OXP_MINI_OFFSET + 5] = static_cast<uint8_t>(counter >> 8);
      f->buffer[OXP_MINI_OFFSET + 6] = static_cast<uint8_t>(counter);
      oxpmedia_receive_audio(six.rx, f);
    }
    ++six.index;
  }
  return oxpmedia_get_incoming_audio(six.rx, six.out.data(), 2 * kBlock);
}
}  // namespace media_bench
namespace {
using media_bench::IncomingBlock;

void BM_IncomingSixTalkers(benchmark::State& state) {
  const Codec& c = kCodecs[state.range(0)];
  oxp_frame_manager_create();
  platform::ScopedFakeClock clock{1000000000};
  SixTalkers six(c, clock.clock().NowMicros());
  for (auto _ : state) {
    clock.clock().Advance(kBlockMicros);
    benchmark::DoNotOptimize(IncomingBlock(six, clock.clock().NowMicros()));
    // The decoder thread's share is its own: not this thread's block.
    state.PauseTiming();
    oxpmedia_decode_ahead_settle(six.rx);
    state.ResumeTiming();
  }
  state.SetLabel(c.family == OXPCODECS_FAMILY_PCM     ? "pcm48"
                 : c.family == OXPCODECS_FAMILY_OPUS  ? "opus48"
                 : c.family == OXPCODECS_FAMILY_SPEEX ? "speex16"
                 : c.external == 24000                ? "wavpack24"
                                                      : "wavpack48");
}
BENCHMARK(BM_IncomingSixTalkers)->DenseRange(0, 4);

}  // namespace
namespace media_bench {
// The peak block, not only the average: six talkers whose frames arrive in
// the same block (as when one host relays them), with the blocks told apart
// by their place in the period after which frames and blocks line up again
// (6 blocks for 16 ms frames, 15 for 20 ms). Each place is its own function,
// so callgrind counts each apart; the largest is the peak block.
constexpr int kMaxPhases = 15;
volatile int g_phaseMark = 0;
template <int Phase>
__attribute__((noinline)) int IncomingPhase(SixTalkers& six, int64_t now_us) {
  g_phaseMark = Phase;  // keeps the compiler from folding the places into one
  return IncomingBlock(six, now_us);
}
template <int... P>
int IncomingAtPhase(int phase, std::integer_sequence<int, P...>, SixTalkers& six, int64_t now_us) {
  int result = 0;
  ((phase == P ? (result = IncomingPhase<P>(six, now_us), 0) : 0), ...);
  return result;
}
}  // namespace media_bench
namespace {

void BM_IncomingSixAlignedTalkersByPhase(benchmark::State& state) {
  const Codec& c = kCodecs[state.range(0)];
  oxp_frame_manager_create();
  platform::ScopedFakeClock clock{1000000000};
  const int64_t start = clock.clock().NowMicros();
  SixTalkers six(c, start);
  // Blocks after which a frame starts on a block's start again.
  const int period = static_cast<int>(std::lcm(c.frame_ms * 48, static_cast<uint32_t>(kBlock)) / kBlock);
  int64_t block = 0;
  for (auto _ : state) {
    ++block;
    // Exact block times (2666.67 us), so the places in the period never drift.
    clock.clock().Advance(start + block * kBlock * 1000000 / 48000 - clock.clock().NowMicros());
    benchmark::DoNotOptimize(media_bench::IncomingAtPhase(static_cast<int>(block % period),
                                                          std::make_integer_sequence<int, media_bench::kMaxPhases>{},
                                                          six, clock.clock().NowMicros()));
    // The decoder thread decodes ahead between blocks, as it does between
    // the device's blocks on the board.
    oxpmedia_decode_ahead_settle(six.rx);
  }
}
// 100 periods of 15 blocks (250 of 6): the places are counted alike often.
BENCHMARK(BM_IncomingSixAlignedTalkersByPhase)->DenseRange(0, 9)->Iterations(1500);

}  // namespace
namespace media_bench {
// The worst single block, not only the worst place in the period: six
// talkers through a scripted timeline, one playback block per iteration,
// and under callgrind the instructions of every block apart
// (bench/media/worst_block.py). Cases:
// 0 start: six new talkers whose first frames arrive in the same block;
// 1 resume: six talkers that pause (their counters go on, as silence
//   suppression does) and resume in the same block;
// 2 join: the six join one by one, 40 blocks apart.
enum PlayoutCase { kStart = 0, kResume = 1, kJoin = 2 };
constexpr int kRoundBlocks[] = {150, 1500, 250};

struct Timeline {
  Timeline(const Codec& c, PlayoutCase kind) : codec(c), kind(kind), frame_us(static_cast<int64_t>(c.frame_ms) * 1000) {
    for (uint32_t u = 1; u <= 6; ++u) talkers.push_back(EncodedFrames(c, u, 50));
  }
  // Where the chunks were decoded: ahead (on the decoder thread) or by the
  // playback mix.
  void Tally() {
    for (uint32_t u = 1; u <= 6 && rx != nullptr; ++u) {
      oxpmedia_jitterbuf_state st{};
      if (!oxpmedia_get_track_state(rx, u, &st)) continue;
      decoded_ahead += st.decoded_ahead;
      decoded_at_play += st.decoded_at_play;
    }
  }
  // A fresh receiver (start and join: every round's talkers are new).
  void NewRound(int64_t now_us) {
    Tally();
    if (rx != nullptr) oxpmedia_direct_ap_destroy(rx);
    rx = oxpmedia_direct_ap_create(false);
    config_audio_processing(rx, 1, codec.frame_ms, 48000, codec.external, codec.family, 0, Params(codec), 20, 40, 200,
                            0, 0);
    for (uint32_t u = 1; u <= 6; ++u) oxpmedia_set_user_volume(rx, u, 1, 10000);
    // The call's configuration comes before its talkers' frames: the
    // decoder thread has made its spare receive chains by then.
    oxpmedia_decode_ahead_settle(rx);
    round_start_us = now_us;
    for (int t = 0; t < 6; ++t) due_us[t] = now_us + (kind == kJoin ? t * 40 * kBlockMicros : 0);
    counter = 1;
  }
  ~Timeline() { oxpmedia_direct_ap_destroy(rx); }
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  bool Talking(int64_t now_us) const {
    // 300 ms of speech, 300 ms of pause.
    return kind != kResume || ((now_us - round_start_us) / 300000) % 2 == 0;
  }

  const Codec& codec;
  PlayoutCase kind;
  int64_t frame_us;
  std::vector<std::vector<std::vector<uint8_t>>> talkers;
  direct_ap* rx = nullptr;
  int64_t round_start_us = 0;
  int64_t due_us[6] = {};
  uint16_t counters[6] = {};
  uint16_t counter = 1;
  uint64_t decoded_ahead = 0;
  uint64_t decoded_at_play = 0;
  std::vector<int16_t> out = std::vector<int16_t>(kBlock);
};

__attribute__((noinline)) int TalkersBlock(Timeline& tl, int64_t now_us) {
  for (int t = 0; t < 6; ++t) {
    while (now_us >= tl.due_us[t]) {
      tl.due_us[t] += tl.frame_us;
      // Each frame period advances the counter, sent or not.
      const uint16_t counter = ++tl.counters[t];
      if (!tl.Talking(tl.due_us[t] - tl.frame_us)) continue;
      const auto& frames = tl.talkers[static_cast<size_t>(t)];
      oxp_frame* f = Copy(frames[counter % frames.size()]);
      f->buffer[OXP_MINI_OFFSET + 5] = static_cast<uint8_t>(counter >> 8);
      f->buffer[OXP_MINI_OFFSET + 6] = static_cast<uint8_t>(counter);
      oxpmedia_receive_audio(tl.rx, f);
    }
  }
  return oxpmedia_get_incoming_audio(tl.rx, tl.out.data(), 2 * kBlock);
}
}  // namespace media_bench
namespace {

void BM_PlayoutBlocks(benchmark::State& state) {
  const Codec& c = kCodecs[state.range(0)];
  const auto kind = static_cast<media_bench::PlayoutCase>(state.range(1));
  oxp_frame_manager_create();
  platform::ScopedFakeClock clock{1000000000};
  const int64_t start = clock.clock().NowMicros();
  media_bench::Timeline tl(c, kind);
  int64_t block = 0;
  for (auto _ : state) {
    if (block % media_bench::kRoundBlocks[kind] == 0) {
      state.PauseTiming();
      for (int t = 0; t < 6; ++t) tl.counters[t] = 0;
      tl.NewRound(clock.clock().NowMicros());
      state.ResumeTiming();
    }
    ++block;
    clock.clock().Advance(start + block * kBlock * 1000000 / 48000 - clock.clock().NowMicros());
    benchmark::DoNotOptimize(media_bench::TalkersBlock(tl, clock.clock().NowMicros()));
    state.PauseTiming();
    // Each block's instructions apart (only inside TalkersBlock is counted).
    CALLGRIND_DUMP_STATS;
    // The decoder thread decodes between blocks, as it does while the
    // playing thread waits for the device.
    oxpmedia_decode_ahead_settle(tl.rx);
    state.ResumeTiming();
  }
  tl.Tally();
  state.counters["decoded_ahead"] = static_cast<double>(tl.decoded_ahead);
  state.counters["decoded_at_play"] = static_cast<double>(tl.decoded_at_play);
  static const char* const kCases[] = {"start", "resume", "join"};
  state.SetLabel(kCases[kind]);
}
// 1500 blocks (4 s) per codec and case.
BENCHMARK(BM_PlayoutBlocks)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})->Iterations(1500);

}  // namespace
namespace media_bench {
__attribute__((noinline)) int OutgoingBlock(direct_ap* tx, const int16_t* samples) {
  oxp_frame* f = new_oxp_frame(0);
  std::memcpy(f->buffer + OXPMEDIA_DATA_START, samples, 2 * kBlock);
  f->data_start = OXPMEDIA_DATA_START;
  f->data_end = OXPMEDIA_DATA_START + 2 * kBlock;
  return oxpmedia_send_audio(tx, f);
}
}  // namespace media_bench
namespace {
using media_bench::OutgoingBlock;

void BM_SendAudio(benchmark::State& state) {
  const Codec& c = kCodecs[state.range(0)];
  direct_ap* tx = DiscardingSender(c);
  const std::vector<int16_t> signal = CaptureSignal();
  size_t pos = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(OutgoingBlock(tx, signal.data() + pos));
    pos = (pos + kBlock) % (signal.size() - kBlock);
  }
  oxpmedia_direct_ap_destroy(tx);
}
BENCHMARK(BM_SendAudio)->DenseRange(0, 4);

}  // namespace
namespace media_bench {
// The same outgoing block under three names, so that instruction counts
// come apart by the block's place in the Opus frame: the block that
// completes a frame, the block four later (where an encoded frame is
// collected and sent), and every other block. The marker keeps the compiler
// from folding the three into one.
volatile int g_blockKind = 0;
__attribute__((noinline)) int OpusFrameBlock(direct_ap* tx, const int16_t* samples) {
  g_blockKind = 1;
  return OutgoingBlock(tx, samples);
}
__attribute__((noinline)) int OpusSendBlock(direct_ap* tx, const int16_t* samples) {
  g_blockKind = 2;
  return OutgoingBlock(tx, samples);
}
__attribute__((noinline)) int OpusOtherBlock(direct_ap* tx, const int16_t* samples) {
  g_blockKind = 3;
  return OutgoingBlock(tx, samples);
}
}  // namespace media_bench
namespace {

// Opus at 48 kHz, 20 ms frames of 7.5 blocks: the per-block worst case.
void BM_SendAudioOpusBlocks(benchmark::State& state) {
  const Codec& c = kCodecs[3];
  direct_ap* tx = DiscardingSender(c);
  const std::vector<int16_t> signal = CaptureSignal();
  const uint64_t frameSamples = 960;
  uint64_t block = 0;
  uint64_t lastFrameBlock = ~uint64_t{0};
  size_t pos = 0;
  for (auto _ : state) {
    const bool completes = (block + 1) * kBlock / frameSamples > block * kBlock / frameSamples;
    if (completes) {
      lastFrameBlock = block;
      benchmark::DoNotOptimize(media_bench::OpusFrameBlock(tx, signal.data() + pos));
    } else if (block == lastFrameBlock + 4) {
      benchmark::DoNotOptimize(media_bench::OpusSendBlock(tx, signal.data() + pos));
    } else {
      benchmark::DoNotOptimize(media_bench::OpusOtherBlock(tx, signal.data() + pos));
    }
    ++block;
    pos = (pos + kBlock) % (signal.size() - kBlock);
  }
  oxpmedia_direct_ap_destroy(tx);
}
// A fixed count: 200 frames, so that the rare blocks are counted often enough.
BENCHMARK(BM_SendAudioOpusBlocks)->Iterations(1500);

// One call's audio action with a device that needs no waiting: capture
// hands out a block of the signal, playback takes the mix.
class BenchDriver : public OXPMediaAudioDriver {
 public:
  ~BenchDriver() override { Stop(); }
  bool OnOpenAudioPlayback() override { return true; }
  bool OnOpenAudioCapture() override { return true; }
  int GetCaptureBlockBytes() const override { return 2 * kBlock; }
  int GetPlaybackBlockBytes() const override { return 2 * kBlock; }

 protected:
  oxp_frame* InternalRead() override {
    oxp_frame* f = new_oxp_frame(0);
    auto* s = reinterpret_cast<int16_t*>(f->buffer + OXPMEDIA_DATA_START);
    for (int i = 0; i < kBlock; ++i) s[i] = static_cast<int16_t>(4000 * std::sin(0.13 * (m_n++)));
    f->data_start = OXPMEDIA_DATA_START;
    f->data_end = OXPMEDIA_DATA_START + 2 * kBlock;
    return f;
  }
  bool InternalWrite(oxp_frame* f) override {
    destroy_oxp_frame(f, 0);
    return true;
  }

 private:
  uint64_t m_n = 0;
};

class BenchConnection : public IOXPAudioConnection {
 public:
  uint64_t GetRemoteOxpAddress() const override { return 1; }
  int GetLoopBackMode() const override { return 0; }
  int GetConnectionType() const override { return 0; }
  void OnOpeningAudioDriver(OXPMediaAudioDriver*) override {}
  IOXPAudioDriverManager* GetAudioDriverManager() override { return nullptr; }
};

class BenchAction : public OXPAudioProcessorAction {
 public:
  using OXPAudioProcessorAction::OXPAudioProcessorAction;
  OXPMediaAudioDriver* CreateAudioDriver() override { return new BenchDriver(); }
};

}  // namespace
namespace media_bench {
__attribute__((noinline)) bool CycleBlock(OXPAudioProcessorAction* action) { return action->Run(); }
}  // namespace media_bench
namespace {
using media_bench::CycleBlock;

// The station's default call: WavPack at 24 kHz, 16 ms frames, one talker.
void BM_SchedulerCycleOneCall(benchmark::State& state) {
  oxp_frame_manager_create();
  platform::ScopedFakeClock clock{1000000000};
  const Codec& c = kCodecs[1];
  auto connection = std::make_shared<BenchConnection>();
  BenchAction action(connection, true, "bench");
  action.Initializing();
  direct_ap* ap = action.GetDirectAp();
  config_audio_processing(ap, 0, c.frame_ms, 48000, c.external, c.family, 0, nullptr, 0, 0, 0, 0, 0);
  config_audio_processing(ap, 1, c.frame_ms, 48000, c.external, c.family, 0, nullptr, 20, 40, 200, 0, 0);
  oxpmedia_config_transmission(ap, 0, 0, 1, 9, 0, 0, 1);
  oxpmedia_call_link link{nullptr,
                          [](void*, oxp_frame* f) {
                            Release(nullptr, f);
                            return true;
                          },
                          nullptr};
  oxpmedia_set_call_link(ap, &link);
  oxpmedia_set_user_volume(ap, 3, 1, 10000);
  std::vector<std::vector<uint8_t>> far = EncodedFrames(c, 3, 50);
  int64_t next = clock.clock().NowMicros();
  size_t index = 0;
  for (auto _ : state) {
    clock.clock().Advance(kBlockMicros);
    if (clock.clock().NowMicros() >= next) {
      next += c.frame_ms * 1000;
      oxpmedia_receive_audio(ap, Copy(far[index++ % far.size()]));
    }
    benchmark::DoNotOptimize(CycleBlock(&action));
  }
  action.OnDisconnected();
}
BENCHMARK(BM_SchedulerCycleOneCall);

}  // namespace
namespace media_bench {
__attribute__((noinline)) int ResampleBlock(oxpcodecs_resampler* r, const int16_t* in, int in_bytes, int16_t* out) {
  return oxpcodecs_resampler_process(r, in, in_bytes, out, 2 * 384);
}
}  // namespace media_bench
namespace {

// Arguments: 0 = 48 to 24 kHz (capture to the network), 1 = 24 to 48 kHz
// (a receive track to playback); samples per block at 48 kHz.
void BM_Resample(benchmark::State& state) {
  const bool up = state.range(0) == 1;
  const int block48 = static_cast<int>(state.range(1));
  const int in_samples = up ? block48 / 2 : block48;
  oxpcodecs_resampler* r = up ? oxpcodecs_resampler_create(24000, 48000) : oxpcodecs_resampler_create(48000, 24000);
  std::vector<int16_t> signal(48000);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>(9000 * std::sin(0.13 * i));
  std::vector<int16_t> out(384);
  size_t pos = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(media_bench::ResampleBlock(r, signal.data() + pos, 2 * in_samples, out.data()));
    pos = (pos + in_samples) % (signal.size() - in_samples);
  }
  oxpcodecs_resampler_destroy(r);
}
BENCHMARK(BM_Resample)->ArgsProduct({{0, 1}, {128, 384}});

}  // namespace
