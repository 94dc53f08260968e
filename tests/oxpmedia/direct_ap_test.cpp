#include "oxpmedia/direct_ap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "../support/audio_tone.h"
#include "decoder_latch.h"
#include "oxp/oxp_frame.h"
#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/media_payload.h"
#include "platform/clock.h"

namespace {

uint8_t* mini(oxp_frame* f) { return f->buffer + OXP_MINI_OFFSET; }

// Collects what a media processor sends and the voice notices it raises.
struct Wire {
  std::deque<oxp_frame*> frames;
  // Sees every frame on its way (the network's view of the payload).
  std::function<void(const oxp_frame*)> tap;
  std::vector<bool> voice;
  bool drop_next = false;
  ~Wire() { Clear(); }
  void Clear() {
    for (oxp_frame* f : frames) destroy_oxp_frame(f, 0);
    frames.clear();
  }
  oxpmedia_call_link Link() {
    return oxpmedia_call_link{this,
                              [](void* c, oxp_frame* f) {
                                static_cast<Wire*>(c)->frames.push_back(f);
                                return true;
                              },
                              [](void* c, bool v) { static_cast<Wire*>(c)->voice.push_back(v); }};
  }
  // Hands every sent frame to the receiver, as the network would (a copy).
  void DeliverTo(direct_ap* rx) {
    while (!frames.empty()) {
      oxp_frame* f = frames.front();
      frames.pop_front();
      if (tap) tap(f);
      if (drop_next) {
        drop_next = false;
        destroy_oxp_frame(f, 0);
        continue;
      }
      oxp_frame* copy = new_oxp_frame(0);
      std::memcpy(copy->buffer, f->buffer, f->length);
      copy->length = f->length;
      destroy_oxp_frame(f, 0);
      oxpmedia_receive_audio(rx, copy);
    }
  }
};

oxp_frame* Block(const int16_t* samples, size_t count) {
  oxp_frame* f = new_oxp_frame(0);
  if (count > 0) std::memcpy(f->buffer + OXPMEDIA_DATA_START, samples, count * 2);
  f->data_start = OXPMEDIA_DATA_START;
  f->data_end = static_cast<int32_t>(OXPMEDIA_DATA_START + count * 2);
  return f;
}

oxp_frame* Block(const std::vector<int16_t>& s) { return Block(s.data(), s.size()); }

class DirectAp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxp_frame_manager_create(); }
  // A destroyed processor is torn down on the reaper's thread, and its
  // decoder may still read the clock and the wire until then: both are the
  // fixture's, so they wait for the teardown.
  void TearDown() override { oxpmedia_retired_settle(); }
  // PCM at 16 kHz both sides, 20 ms frames (640 bytes).
  direct_ap* MakeSender(uint32_t user_id = 0x01020304) {
    direct_ap* ap = oxpmedia_direct_ap_create(false);
    EXPECT_EQ(0, config_audio_processing(ap, 0, 20, 16000, 16000, OXPCODECS_FAMILY_PCM, 0, nullptr, 0, 0, 0, 0, 0));
    oxpmedia_config_transmission(ap, 0x7F000001, 4569, 0x8123, user_id, 2, 7, 1);
    oxpmedia_call_link link = m_wire.Link();
    oxpmedia_set_call_link(ap, &link);
    return ap;
  }
  direct_ap* MakeReceiver(uint16_t family = OXPCODECS_FAMILY_PCM, uint32_t internal = 16000,
                          uint32_t external = 16000) {
    direct_ap* ap = oxpmedia_direct_ap_create(false);
    EXPECT_EQ(0, config_audio_processing(ap, 1, 20, internal, external, family, 0, nullptr, 20, 40, 200, 0, 0));
    return ap;
  }
  platform::ScopedFakeClock m_clock{1000000000};
  Wire m_wire;
};

}  // namespace

TEST_F(DirectAp, FourBlocksMakeOneFrameWithItsHeader) {
  direct_ap* ap = MakeSender();
  std::vector<int16_t> pcm(80);
  for (int b = 0; b < 4; ++b) {
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<int16_t>((k % 2 ? 1 : -1) * 100 * (b + 1));
    EXPECT_EQ(b == 3 ? 1 : 0, oxpmedia_send_audio(ap, Block(pcm)));
  }
  ASSERT_EQ(1u, m_wire.frames.size());
  oxp_frame* f = m_wire.frames.front();
  const uint8_t* m = mini(f);
  oxpmedia_payload p{};
  ASSERT_EQ(0, oxpmedia_payload_parse(m, f->length - OXP_MINI_OFFSET, &p));
  EXPECT_EQ(0x0123, p.callno);  // 15 bits
  EXPECT_EQ(0, p.sequence);
  EXPECT_EQ(640u, p.payload_size);
  EXPECT_EQ(1, p.frame_counter);  // 0 would read as late at a fresh receiver
  EXPECT_EQ(2, p.nq);
  EXPECT_EQ(7, p.u_type);
  EXPECT_EQ(0x01, m[11]);
  EXPECT_EQ(0x04, m[14]);
  // Twelve window values: three frames' worth, of which the last four hold
  // 100..400 with weights 9..12.
  const double expected = (9 * 100 + 10 * 200 + 11 * 300 + 12 * 400) / 78.0;
  EXPECT_NEAR(expected, p.energy, 8);
  EXPECT_EQ(0, std::memcmp(m + 17 + 3 * 160, pcm.data(), 160));
  // The next frame counts on.
  for (int b = 0; b < 4; ++b) oxpmedia_send_audio(ap, Block(pcm));
  ASSERT_EQ(2u, m_wire.frames.size());
  EXPECT_EQ(2, mini(m_wire.frames.back())[6]);
  EXPECT_EQ(1, mini(m_wire.frames.back())[2]);
  oxpmedia_direct_ap_destroy(ap);
}

TEST_F(DirectAp, SendErrorsAndBlockSizes) {
  std::vector<int16_t> pcm(80, 0);
  EXPECT_EQ(OXPMEDIA_ERR_NO_FRAME, oxpmedia_send_audio(nullptr, nullptr));
  EXPECT_EQ(OXPMEDIA_ERR_NO_PROCESSOR, oxpmedia_send_audio(nullptr, Block(pcm)));
  direct_ap* bare = oxpmedia_direct_ap_create(false);
  EXPECT_EQ(OXPMEDIA_ERR_NOT_CONFIGURED, oxpmedia_send_audio(bare, Block(pcm)));
  oxpmedia_config_transmission(bare, 0, 0, 1, 1, 0, 0, 0);
  EXPECT_EQ(OXPMEDIA_ERR_NO_CONFIG, oxpmedia_send_audio(bare, Block(pcm)));
  EXPECT_EQ(-1, config_audio_processing(bare, 0, 20, 16000, 16000, 0x7777, 0, nullptr, 0, 0, 0, 0, 0));
  EXPECT_EQ(OXPMEDIA_ERR_NO_CONFIG, oxpmedia_send_audio(bare, Block(pcm)));
  oxpmedia_direct_ap_destroy(bare);

  direct_ap* ap = MakeSender();
  std::vector<int16_t> b480(240, 0);
  EXPECT_EQ(OXPMEDIA_ERR_BLOCK_SIZE, oxpmedia_send_audio(ap, Block(b480)));
  std::vector<int16_t> b800(400, 5);
  EXPECT_EQ(1, oxpmedia_send_audio(ap, Block(b800)));  // clipped to one whole frame
  ASSERT_EQ(1u, m_wire.frames.size());
  EXPECT_EQ(static_cast<uint32_t>(OXPMEDIA_DATA_START + 640), m_wire.frames.front()->length);
  std::vector<int16_t> empty;
  EXPECT_EQ(0, oxpmedia_send_audio(ap, Block(empty)));
  oxpmedia_direct_ap_destroy(ap);
}

TEST_F(DirectAp, SuppressedSilenceAdvancesTheCounterAndSilenceCarriesTheDefaultEnergy) {
  direct_ap* ap = MakeSender();
  std::vector<int16_t> quiet(80, 0);
  // Without suppression a silent frame goes out with energy default 1.
  for (int b = 0; b < 4; ++b) oxpmedia_send_audio(ap, Block(quiet));
  ASSERT_EQ(1u, m_wire.frames.size());
  EXPECT_EQ(1, mini(m_wire.frames.back())[16]);
  EXPECT_EQ(0, mini(m_wire.frames.back())[15]);
  // Fixed threshold, detection on, mode 1: four silent blocks are one
  // unsent frame.
  oxpmedia_config_silence_suppression(ap, 40, 0, 0, 0, 1, 1);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(0, oxpmedia_send_audio(ap, Block(quiet)));
  EXPECT_EQ(1u, m_wire.frames.size());
  ASSERT_EQ(1u, m_wire.voice.size());
  EXPECT_FALSE(m_wire.voice[0]);
  std::vector<int16_t> loud = test_support::Tone(1000, 16000, 80, 12000);
  int sent = 0;
  for (int b = 0; b < 8; ++b) sent += oxpmedia_send_audio(ap, Block(loud));
  EXPECT_GE(sent, 1);
  ASSERT_GE(m_wire.voice.size(), 2u);
  EXPECT_TRUE(m_wire.voice[1]);
  oxpmedia_payload p{};
  oxp_frame* f = m_wire.frames.back();
  ASSERT_EQ(0, oxpmedia_payload_parse(mini(f), f->length - OXP_MINI_OFFSET, &p));
  EXPECT_GE(p.frame_counter, 3);  // frame 1 sent, frame 2 suppressed
  oxpmedia_direct_ap_destroy(ap);
}

namespace {

// A 20 ms PCM frame of talker `user` carrying a constant value.
oxp_frame* TalkerFrame(uint32_t user, uint16_t counter, int16_t value, uint16_t energy) {
  oxp_frame* f = new_oxp_frame(0);
  uint8_t* m = mini(f);
  std::vector<int16_t> pcm(320, value);
  std::memcpy(m + OXPMEDIA_HEADER_SIZE, pcm.data(), 640);
  const uint8_t be[4] = {uint8_t(user >> 24), uint8_t(user >> 16), uint8_t(user >> 8), uint8_t(user)};
  uint32_t talker;
  std::memcpy(&talker, be, 4);
  oxpmedia_payload_fill(m, 0, 1, talker, energy);
  oxpmedia_payload_write_header(m, 5, static_cast<uint8_t>(counter), 640, counter);
  f->length = OXPMEDIA_DATA_START + 640;
  return f;
}

}  // namespace

// A new talker's receive chain (decoder, resampler, jitter buffer) is made
// ahead by the decoder thread, so that the first frames of six talkers
// starting together make none on the scheduler thread; a seventh, or a
// talker whose nq deepens its buffer, still gets one made at once, and a
// new configuration replaces the chains made for the old one.
TEST_F(DirectAp, NewTalkersTakeReceiveChainsMadeAhead) {
  direct_ap* rx = MakeReceiver();
  auto stats = [rx] {
    oxpmedia_statistics st{};
    oxpmedia_get_statistics(rx, &st, false);
    return st;
  };
  auto max_size_ms = [rx](uint32_t user) {
    oxpmedia_jitterbuf_state s{};
    EXPECT_TRUE(oxpmedia_get_track_state(rx, user, &s));
    return s.max_size_ms;
  };
  oxpmedia_decode_ahead_settle(rx);
  EXPECT_EQ(6u, stats().spare_chains);
  oxpmedia_test::DecoderLatch latch;
  oxpmedia_set_decoder_gate(rx, &oxpmedia_test::DecoderLatch::Gate, &latch);
  for (uint32_t u = 1; u <= 6; ++u) oxpmedia_receive_audio(rx, TalkerFrame(u, 1, 100, 10));
  EXPECT_EQ(6u, stats().tracks);
  EXPECT_EQ(0u, stats().spare_chains);
  oxp_frame* deep = TalkerFrame(8, 1, 100, 10);
  mini(deep)[7] = 2;  // nq
  oxpmedia_receive_audio(rx, deep);
  oxpmedia_receive_audio(rx, TalkerFrame(7, 1, 100, 10));
  EXPECT_EQ(8u, stats().tracks);
  EXPECT_EQ(200u, max_size_ms(7));
  EXPECT_EQ(320u, max_size_ms(8));
  latch.Open();
  // The latch ends with this test: the decoder thread, once idle, never
  // comes to it again.
  oxpmedia_set_decoder_gate(rx, nullptr, nullptr);
  oxpmedia_decode_ahead_settle(rx);
  EXPECT_EQ(6u, stats().spare_chains);
  // A longer buffer from now on: the chains made before are let go.
  ASSERT_EQ(0, config_audio_processing(rx, 1, 20, 16000, 16000, OXPCODECS_FAMILY_PCM, 0, nullptr, 20, 40, 400, 0, 0));
  oxpmedia_decode_ahead_settle(rx);
  EXPECT_EQ(6u, stats().spare_chains);
  oxpmedia_receive_audio(rx, TalkerFrame(9, 1, 100, 10));
  EXPECT_EQ(400u, max_size_ms(9));
  oxpmedia_direct_ap_destroy(rx);
}

TEST_F(DirectAp, MixesTheSixLoudestOfSevenAtTheirVolumesWithSaturation) {
  struct Talker {
    uint32_t user;
    int16_t value;
    uint16_t energy;
    uint16_t volume;
  };
  const Talker quiet_set[] = {{101, 100, 500, 10000}, {102, 200, 600, 5000},   {103, 400, 700, 20000},
                              {104, 800, 50, 10000},  {105, 1000, 800, 10000}, {106, 30, 900, 10000},
                              {107, 7, 1000, 10000}};
  // Talker 104 is the quietest: left out. 100 + 100 + 800 + 1000 + 30 + 7.
  const int expected_quiet = 100 + 200 * 5000 / 10000 + 400 * 20000 / 10000 + 1000 + 30 + 7;
  const Talker loud_set[] = {{201, 20000, 500, 10000}, {202, 20000, 600, 10000}, {203, -5, 1, 10000},
                             {204, 1, 700, 10000},     {205, 1, 800, 10000},     {206, 1, 900, 10000},
                             {207, 1, 1000, 10000}};
  for (const auto* set : {quiet_set, loud_set}) {
    direct_ap* rx = MakeReceiver();
    for (int k = 0; k < 7; ++k) oxpmedia_set_user_volume(rx, set[k].user, 1, set[k].volume);
    std::vector<int16_t> out(320);
    int produced = 0;
    for (uint16_t n = 1; n < 30; ++n) {
      for (int k = 0; k < 7; ++k) oxpmedia_receive_audio(rx, TalkerFrame(set[k].user, n, set[k].value, set[k].energy));
      m_clock.AdvanceMs(20);
      produced = oxpmedia_get_incoming_audio(rx, out.data(), 640);
    }
    EXPECT_EQ(640, produced);
    if (set == quiet_set) {
      EXPECT_EQ(expected_quiet, out[100]);
    } else {
      EXPECT_EQ(32767, out[100]);  // 40000 saturates
    }
    oxpmedia_statistics st{};
    EXPECT_EQ(0, oxpmedia_get_statistics(rx, &st, false));
    EXPECT_EQ(7u, st.tracks);
    oxpmedia_direct_ap_destroy(rx);
  }
}

TEST_F(DirectAp, VolumeSetByUserIdReachesThatTalkersFramesAndZeroFreesTheTrack) {
  direct_ap* rx = MakeReceiver();
  std::vector<int16_t> out(320);
  auto play = [&](uint16_t from, uint16_t to) {
    for (uint16_t n = from; n < to; ++n) {
      oxpmedia_receive_audio(rx, TalkerFrame(0x00ABCDEF, n, 1000, 100));
      m_clock.AdvanceMs(20);
      oxpmedia_get_incoming_audio(rx, out.data(), 640);
    }
  };
  play(1, 10);
  EXPECT_EQ(0, out[10]);  // no volume known: the talker is silent
  oxpmedia_set_user_volume(rx, 0x00ABCDEF, 7, 5000);
  play(10, 20);
  EXPECT_EQ(500, out[10]);
  oxpmedia_set_user_volume(rx, 0x00ABCDEF, 8, 15000);  // the larger of two sources
  play(20, 30);
  EXPECT_EQ(1500, out[10]);
  oxpmedia_remove_user_volume(rx, 0x00ABCDEF, 8);
  play(30, 40);
  EXPECT_EQ(500, out[10]);
  oxpmedia_set_user_volume(rx, 0x00ABCDEF, 7, 0);
  oxpmedia_statistics st{};
  oxpmedia_get_statistics(rx, &st, false);
  EXPECT_EQ(0u, st.tracks);
  play(40, 50);
  oxpmedia_get_statistics(rx, &st, false);
  EXPECT_EQ(1u, st.tracks);
  EXPECT_EQ(0, out[10]);
  oxpmedia_direct_ap_destroy(rx);
}

TEST_F(DirectAp, ShortAndInconsistentFramesAreDropped) {
  direct_ap* rx = MakeReceiver();
  oxp_frame* shorty = TalkerFrame(1, 1, 1, 1);
  shorty->length = OXP_MINI_OFFSET + 17;
  oxpmedia_receive_audio(rx, shorty);
  oxp_frame* lying = TalkerFrame(2, 1, 1, 1);
  oxpmedia_set_length_field(mini(lying), 0, 11);  // too small for its header
  oxpmedia_receive_audio(rx, lying);
  oxpmedia_statistics st{};
  oxpmedia_get_statistics(rx, &st, false);
  EXPECT_EQ(2u, st.frames_received);
  EXPECT_EQ(0u, st.tracks);
  oxpmedia_direct_ap_destroy(rx);
}

namespace {

struct CodecCase {
  const char* name;
  uint16_t family;
  uint32_t internal_rate;
  uint32_t external_rate;
  uint32_t frame_ms;
  uint32_t block_samples;
  double min_level;  // fraction of the sent RMS that must arrive
};

}  // namespace

// Two engines: a 1 kHz tone captured in driver blocks on one side arrives in
// the other side's playback at the same pitch and about the same level.
TEST_F(DirectAp, ToneCrossesTwoEnginesWithEachCodec) {
  const CodecCase cases[] = {
      {"pcm16", OXPCODECS_FAMILY_PCM, 16000, 16000, 20, 80, 0.95},
      {"pcm48", OXPCODECS_FAMILY_PCM, 48000, 48000, 16, 128, 0.95},
      // Resampled to 24 kHz and back: the whole tone, no image at 23 kHz.
      {"wavpack24", OXPCODECS_FAMILY_WAVPACK, 48000, 24000, 16, 128, 0.95},
      {"wavpack48", OXPCODECS_FAMILY_WAVPACK, 48000, 48000, 16, 128, 0.8},
      {"speex16", OXPCODECS_FAMILY_SPEEX, 16000, 16000, 20, 80, 0.5},
      {"opus48", OXPCODECS_FAMILY_OPUS, 48000, 48000, 20, 128, 0.5},  // 7.5 blocks per frame
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    direct_ap* tx = oxpmedia_direct_ap_create(false);
    // Opus runs at 32 kbit/s constant rate; the other codecs take no settings.
    const uint32_t opus[15] = {32, 0, 0, 0};
    const uint32_t* params = c.family == OXPCODECS_FAMILY_OPUS ? opus : nullptr;
    ASSERT_EQ(0, config_audio_processing(tx, 0, c.frame_ms, c.internal_rate, c.external_rate, c.family, 0, params, 0, 0,
                                         0, 0, 0));
    oxpmedia_config_transmission(tx, 0x7F000001, 4569, 7, 42, 0, 1, 1);
    oxpmedia_call_link link = m_wire.Link();
    oxpmedia_set_call_link(tx, &link);
    direct_ap* rx = oxpmedia_direct_ap_create(false);
    ASSERT_EQ(0, config_audio_processing(rx, 1, c.frame_ms, c.internal_rate, c.external_rate, c.family, 0, nullptr, 20,
                                         40, 200, 0, 0));
    oxpmedia_set_user_volume(rx, 42, 1, 10000);

    const size_t total = c.internal_rate * 2;  // two seconds
    std::vector<int16_t> tone = test_support::Tone(1000, static_cast<int>(c.internal_rate), total, 8000);
    std::vector<int16_t> played;
    std::vector<int16_t> block(c.block_samples);
    const int64_t block_us = int64_t{c.block_samples} * 1000000 / c.internal_rate;
    int64_t elapsed_us = 0;
    for (size_t pos = 0; pos + c.block_samples <= total; pos += c.block_samples) {
      ASSERT_GE(oxpmedia_send_audio(tx, Block(tone.data() + pos, c.block_samples)), 0);
      m_wire.DeliverTo(rx);
      elapsed_us += block_us;
      m_clock.clock().Advance(block_us);
      const int n = oxpmedia_get_incoming_audio(rx, block.data(), static_cast<int>(c.block_samples * 2));
      ASSERT_GE(n, 0);
      played.insert(played.end(), block.begin(), block.end());
    }
    // The last second, past the jitter buffer's start.
    std::vector<int16_t> tail(played.end() - c.internal_rate, played.end());
    EXPECT_NEAR(1000, test_support::DominantFrequency(tail, static_cast<int>(c.internal_rate), 900, 1100), 3);
    const double sent_rms = 8000 / std::sqrt(2.0);
    EXPECT_GT(test_support::Rms(tail), c.min_level * sent_rms);
    EXPECT_LT(test_support::Rms(tail), 1.1 * sent_rms);
    // sox's rough frequency counts zero crossings: an image left by the rate
    // conversion would multiply them.
    if (test_support::SoxAvailable()) {
      auto stat = test_support::SoxStat(tail, static_cast<int>(c.internal_rate));
      ASSERT_TRUE(stat.count("Rough frequency"));
      EXPECT_NEAR(1000, stat["Rough frequency"], 60);
      EXPECT_GT(stat["RMS amplitude"], c.min_level * sent_rms / 32768);
    }
    oxpmedia_direct_ap_destroy(tx);
    oxpmedia_direct_ap_destroy(rx);
    m_wire.Clear();
  }
}

TEST_F(DirectAp, RecoveryRebuildsALostFrameBetweenEngines) {
  direct_ap* tx = MakeSender(42);
  direct_ap* rx = MakeReceiver();
  ASSERT_EQ(0, oxpmedia_config_recovery(tx, 1, 12));
  ASSERT_EQ(0, oxpmedia_config_recovery(rx, 1, 12));
  EXPECT_EQ(-1, oxpmedia_config_recovery(rx, 0, 12));  // level 0: no redundancy
  ASSERT_EQ(0, oxpmedia_config_recovery(rx, 1, 12));
  oxpmedia_set_user_volume(rx, 42, 1, 10000);
  std::vector<int16_t> pcm(80, 300);
  for (int n = 0; n < 40; ++n) {
    oxpmedia_send_audio(tx, Block(pcm));
    if (n == 21) m_wire.drop_next = true;
    m_wire.DeliverTo(rx);
  }
  std::ostringstream dump;
  oxpmedia_dump(tx, dump);
  EXPECT_NE(std::string::npos, dump.str().find("\n redundancy: 1"));
  oxpmedia_dump(rx, dump);
  EXPECT_NE(std::string::npos, dump.str().find("\n    packets_written: 10\n"));
  oxpmedia_statistics st{};
  oxpmedia_get_statistics(rx, &st, true);
  EXPECT_EQ(1u, st.rebuilt);
  EXPECT_EQ(1u, st.missing);
  EXPECT_EQ(9u, st.frames_received);
  oxpmedia_direct_ap_destroy(tx);
  oxpmedia_direct_ap_destroy(rx);
}

namespace {

struct RowCase {
  const char* name;
  uint16_t family;
  uint32_t rate;      // the network rate of the row
  uint32_t frame_ms;  // frame time the call is placed with
  double min_level;   // share of the sent tone's RMS that must arrive
};

// Every row of the codec table, as a station uses it: 128-sample blocks at
// the device's 48 kHz on both sides, the row's rate on the network.
const RowCase kRows[] = {
    {"pcm/8000", OXPCODECS_FAMILY_PCM, 8000, 16, 0.95},
    {"pcm/16000", OXPCODECS_FAMILY_PCM, 16000, 16, 0.95},
    {"pcm/24000", OXPCODECS_FAMILY_PCM, 24000, 16, 0.95},
    {"pcm/32000", OXPCODECS_FAMILY_PCM, 32000, 16, 0.95},
    {"pcm/48000", OXPCODECS_FAMILY_PCM, 48000, 16, 0.95},
    {"speex/8000", OXPCODECS_FAMILY_SPEEX, 8000, 20, 0.5},
    {"speex/16000", OXPCODECS_FAMILY_SPEEX, 16000, 20, 0.6},
    {"speex/32000", OXPCODECS_FAMILY_SPEEX, 32000, 20, 0.6},
    {"opus/48000", OXPCODECS_FAMILY_OPUS, 48000, 20, 0.8},
    {"wavpack/8000", OXPCODECS_FAMILY_WAVPACK, 8000, 16, 0.9},
    {"wavpack/16000", OXPCODECS_FAMILY_WAVPACK, 16000, 16, 0.9},
    {"wavpack/24000", OXPCODECS_FAMILY_WAVPACK, 24000, 16, 0.9},
    {"wavpack/32000", OXPCODECS_FAMILY_WAVPACK, 32000, 16, 0.9},
    {"wavpack/48000", OXPCODECS_FAMILY_WAVPACK, 48000, 16, 0.8},
};

// One side of a call: its media processor configured both ways, its
// outgoing frames collected for the other side.
struct Side {
  Side(const RowCase& row, bool caller, uint32_t user) {
    ap = oxpmedia_direct_ap_create(false);
    // Only the caller's owner hands the media path parameter words (Opus:
    // bit rate, VBR, FEC, DTX); the answering side has none.
    const uint32_t words[15] = {32, 0, 0, 0};
    const uint32_t* params = caller ? words : nullptr;
    EXPECT_EQ(0,
              config_audio_processing(ap, 1, row.frame_ms, 48000, row.rate, row.family, 0, params, 20, 40, 200, 0, 0));
    EXPECT_EQ(0, config_audio_processing(ap, 0, row.frame_ms, 48000, row.rate, row.family, 0, params, 0, 0, 0, 0, 0));
    oxpmedia_config_transmission(ap, 0x7F000001, 4569, caller ? 1 : 2, user, 0, 1, 1);
    oxpmedia_call_link link = wire.Link();
    oxpmedia_set_call_link(ap, &link);
  }
  ~Side() { oxpmedia_direct_ap_destroy(ap); }
  direct_ap* ap;
  Wire wire;
  std::vector<int16_t> played;
};

}  // namespace

// A call on every row of the codec table, both ways at once: the caller
// sends a 1 kHz tone and so does the side that answered. On the network the
// tone is at the row's rate (a peer decodes it at 1 kHz), and each side
// hears the other's at its pitch and level, without images of the rate
// conversion.
TEST_F(DirectAp, EveryCodecRowCarriesAToneBothWaysAtTheDeviceRate) {
  constexpr size_t kBlock = 128;
  constexpr int64_t kBlockUs = 2667;
  const double sent_rms = 8000 / std::sqrt(2.0);
  for (const RowCase& row : kRows) {
    SCOPED_TRACE(row.name);
    Side caller(row, true, 41), answerer(row, false, 42);
    oxpmedia_set_user_volume(caller.ap, 42, 1, 10000);
    oxpmedia_set_user_volume(answerer.ap, 41, 1, 10000);
    // An independent decoder of each direction's payload, at the row's rate.
    const oxpcodecs_entry* codec = oxpcodecs_find(oxpcodecs_make_codec_id(row.rate, row.family, 0, 0));
    ASSERT_NE(nullptr, codec);
    std::vector<int16_t> on_wire[2];
    void* decoders[2] = {codec->decoder_create(nullptr), codec->decoder_create(nullptr)};
    for (int d = 0; d < 2; ++d) {
      void* decoder = decoders[d];
      Wire& wire = d == 0 ? caller.wire : answerer.wire;
      std::vector<int16_t>* out = &on_wire[d];
      wire.tap = [codec, decoder, out](const oxp_frame* f) {
        oxpmedia_payload p{};
        ASSERT_EQ(0, oxpmedia_payload_parse(f->buffer + OXP_MINI_OFFSET, f->length - OXP_MINI_OFFSET, &p));
        const uint8_t* in = f->buffer + OXP_MINI_OFFSET + p.payload_offset;
        int left = static_cast<int>(p.payload_size);
        int16_t pcm[2880];
        while (left > 0) {
          int consumed = 0;
          const int n = codec->decode(decoder, in, left, pcm, sizeof(pcm), &consumed);
          ASSERT_GT(n, 0);
          ASSERT_GT(consumed, 0);
          out->insert(out->end(), pcm, pcm + n / 2);
          in += consumed;
          left -= consumed;
        }
      };
    }
    const size_t total = 48000 * 2;  // two seconds
    std::vector<int16_t> tone = test_support::Tone(1000, 48000, total, 8000);
    std::vector<int16_t> block(kBlock);
    for (size_t pos = 0; pos + kBlock <= total; pos += kBlock) {
      for (Side* s : {&caller, &answerer}) ASSERT_GE(oxpmedia_send_audio(s->ap, Block(tone.data() + pos, kBlock)), 0);
      caller.wire.DeliverTo(answerer.ap);
      answerer.wire.DeliverTo(caller.ap);
      m_clock.clock().Advance(kBlockUs);
      for (Side* s : {&caller, &answerer}) {
        ASSERT_GE(oxpmedia_get_incoming_audio(s->ap, block.data(), static_cast<int>(kBlock * 2)), 0);
        s->played.insert(s->played.end(), block.begin(), block.end());
      }
    }
    for (int d = 0; d < 2; ++d) {
      SCOPED_TRACE(d == 0 ? "caller's payload" : "answerer's payload");
      ASSERT_GT(on_wire[d].size(), row.rate);
      std::vector<int16_t> tail(on_wire[d].end() - row.rate / 2, on_wire[d].end());
      const double level =
          std::sqrt(test_support::TonePower(tail.data(), tail.size(), 1000, static_cast<int>(row.rate))) / sent_rms;
      EXPECT_GT(level, row.min_level);
      EXPECT_LT(level, 1.05);
    }
    for (Side* s : {&answerer, &caller}) {
      SCOPED_TRACE(s == &answerer ? "caller to answerer" : "answerer to caller");
      std::vector<int16_t> tail(s->played.end() - 12000, s->played.end());  // the last 250 ms
      EXPECT_NEAR(1000, test_support::DominantFrequency(tail, 48000, 900, 1100), 4);
      const double level = std::sqrt(test_support::TonePower(tail.data(), tail.size(), 1000, 48000)) / sent_rms;
      EXPECT_GT(level, row.min_level);
      EXPECT_LT(level, 1.05);
      // What is not the tone (codec noise, images, folded alias) is small.
      const double rest = test_support::Rms(tail) * test_support::Rms(tail) / (sent_rms * sent_rms) - level * level;
      EXPECT_LT(rest, row.family == OXPCODECS_FAMILY_SPEEX ? 0.1 : 0.01);
    }
    caller.wire.tap = nullptr;
    answerer.wire.tap = nullptr;
    for (void* decoder : decoders) codec->destroy(decoder);
  }
}

// Six talkers whose frames arrive in the same block, as when one host
// relays them: the decoder thread decodes their frames ahead of play-out,
// their first frames included, so the playback mix (the scheduler thread's
// share of a block) decodes none of them, not even in the block where all
// six start to play, and every talker is still heard.
TEST_F(DirectAp, SixAlignedTalkersAreDecodedOffThePlaybackThread) {
  for (const RowCase& row : kRows) {
    if (row.family != OXPCODECS_FAMILY_OPUS && row.family != OXPCODECS_FAMILY_SPEEX) continue;
    SCOPED_TRACE(row.name);
    // Each talker's frames, recorded once from its own sender.
    std::vector<std::deque<oxp_frame*>> frames(6);
    for (uint32_t t = 0; t < 6; ++t) {
      Side talker(row, true, 100 + t);
      std::vector<int16_t> tone = test_support::Tone(500 + 100 * t, 48000, 48000, 4000);
      for (size_t pos = 0; pos + 128 <= tone.size(); pos += 128) {
        oxpmedia_send_audio(talker.ap, Block(tone.data() + pos, 128));
      }
      frames[t].swap(talker.wire.frames);
    }
    Side listener(row, false, 42);
    for (uint32_t t = 0; t < 6; ++t) oxpmedia_set_user_volume(listener.ap, 100 + t, 1, 10000);
    const int64_t start = m_clock.clock().NowMicros();
    int64_t next_frame = start;
    std::vector<int16_t> block(128);
    std::vector<int16_t> played;
    for (int64_t b = 1; b <= 300; ++b) {  // 0.8 s
      m_clock.clock().Advance(start + b * 128 * 1000000 / 48000 - m_clock.clock().NowMicros());
      while (next_frame <= m_clock.clock().NowMicros() && !frames[0].empty()) {
        next_frame += row.frame_ms * 1000;
        for (auto& f : frames) {
          Wire one;
          one.frames.push_back(f.front());
          f.pop_front();
          one.DeliverTo(listener.ap);
        }
      }
      ASSERT_GE(oxpmedia_get_incoming_audio(listener.ap, block.data(), 256), 0);
      played.insert(played.end(), block.begin(), block.end());
      oxpmedia_decode_ahead_settle(listener.ap);
    }
    for (uint32_t t = 0; t < 6; ++t) {
      oxpmedia_jitterbuf_state s{};
      ASSERT_TRUE(oxpmedia_get_track_state(listener.ap, 100 + t, &s));
      EXPECT_EQ(0u, s.decoded_at_play) << "talker " << t;
      EXPECT_GT(s.decoded_ahead, 25u) << "talker " << t;
      // Heard: its tone is in the last 200 ms of the mix.
      std::vector<int16_t> tail(played.end() - 9600, played.end());
      const double level = std::sqrt(test_support::TonePower(tail.data(), tail.size(), 500 + 100 * t, 48000));
      EXPECT_GT(level, 0.4 * 4000 / std::sqrt(2.0)) << "talker " << t;
    }
    for (auto& f : frames) {
      for (oxp_frame* x : f) destroy_oxp_frame(x, 0);
    }
  }
}

// A listener whose decoder thread is late (held from the start): the mix
// decodes every frame at need, and the packets play-out drops (a burst at
// the start, a stall of the network) still reach the stateful Speex decoder
// in order, so the tone keeps its pitch and level.
TEST_F(DirectAp, SpeexToneKeepsItsPitchWhenTheDecoderThreadIsLateAndPacketsAreDropped) {
  const double sent_rms = 8000 / std::sqrt(2.0);
  for (const RowCase& row : kRows) {
    if (row.family != OXPCODECS_FAMILY_SPEEX) continue;
    SCOPED_TRACE(row.name);
    oxpmedia_test::DecoderLatch latch;
    {
      Side caller(row, true, 41), listener(row, false, 42);
      oxpmedia_set_decoder_gate(listener.ap, &oxpmedia_test::DecoderLatch::Gate, &latch);
      oxpmedia_set_user_volume(listener.ap, 41, 1, 10000);
      const std::vector<int16_t> tone = test_support::Tone(1000, 48000, 48000 * 4, 8000);
      std::vector<int16_t> block(128);
      const int64_t start = m_clock.clock().NowMicros();
      for (size_t pos = 0; pos + 128 <= tone.size(); pos += 128) {
        ASSERT_GE(oxpmedia_send_audio(caller.ap, Block(tone.data() + pos, 128)), 0);
        m_clock.clock().Advance(2667);
        // The network holds the first 160 ms, and again 1.5 s to 1.8 s.
        const int64_t ms = (m_clock.clock().NowMicros() - start) / 1000;
        if (ms >= 160 && !(ms >= 1500 && ms < 1800)) caller.wire.DeliverTo(listener.ap);
        ASSERT_GE(oxpmedia_get_incoming_audio(listener.ap, block.data(), 256), 0);
        listener.played.insert(listener.played.end(), block.begin(), block.end());
      }
      EXPECT_TRUE(latch.WaitEntered());
      oxpmedia_jitterbuf_state state{};
      ASSERT_TRUE(oxpmedia_get_track_state(listener.ap, 41, &state));
      EXPECT_EQ(0u, state.decoded_ahead);
      EXPECT_GT(state.caught_up, 0u);
      std::vector<int16_t> tail(listener.played.end() - 48000, listener.played.end());
      EXPECT_NEAR(1000, test_support::DominantFrequency(tail, 48000, 500, 1100), 4);
      const double level = std::sqrt(test_support::TonePower(tail.data(), tail.size(), 1000, 48000)) / sent_rms;
      EXPECT_GT(level, row.min_level);
      EXPECT_LT(test_support::Rms(tail), 1.1 * sent_rms);
      latch.Open();
    }
    oxpmedia_retired_settle();
  }
}

namespace {

// A fake clock that, once armed, looks from another thread whether the
// media processor's lock is free the first time it is read: a new talker's
// jitter buffer reads it while it is made.
class ProbingClock : public platform::Clock {
 public:
  explicit ProbingClock(direct_ap* ap) : m_ap(ap) {}
  int64_t NowMicros() const override {
    if (m_armed.exchange(false)) {
      m_probe = std::async(std::launch::async, [this] {
        oxpmedia_statistics st{};
        oxpmedia_get_statistics(m_ap, &st, false);  // takes the processor's lock
      });
      // Only a lock held by this thread keeps the probe waiting; the bound
      // just ends the test instead of hanging it (the probe is collected
      // once the lock is let go).
      m_lockWasFree = m_probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    return m_fake.NowMicros();
  }
  void SleepMicros(int64_t micros) override { m_fake.SleepMicros(micros); }
  void Arm() { m_armed = true; }
  bool LockWasFree() const { return m_lockWasFree; }

 private:
  direct_ap* m_ap;
  platform::FakeClock m_fake{1000000000};
  mutable std::atomic<bool> m_armed{false};
  mutable bool m_lockWasFree = false;
  mutable std::future<void> m_probe;
};

}  // namespace

// The playback mix takes the processor's lock every block; a new talker's
// resampler, decoder and jitter buffer (a decoder costs far more than a
// block's share of the core) are made without it.
TEST_F(DirectAp, NewTalkersTrackIsMadeWithoutTheMixLock) {
  direct_ap* rx = MakeReceiver(OXPCODECS_FAMILY_SPEEX, 48000, 32000);
  // The chains made ahead are ready (on a slow machine the decoder thread may
  // not have made them yet): the talker's frame takes one.
  oxpmedia_decode_ahead_settle(rx);
  ProbingClock clock(rx);
  platform::SetClockForTests(&clock);
  clock.Arm();
  oxpmedia_receive_audio(rx, TalkerFrame(5, 1, 100, 7));
  platform::SetClockForTests(&m_clock.clock());
  EXPECT_TRUE(clock.LockWasFree());
  oxpmedia_statistics st{};
  oxpmedia_get_statistics(rx, &st, false);
  EXPECT_EQ(1u, st.tracks);
  oxpmedia_direct_ap_destroy(rx);
}
