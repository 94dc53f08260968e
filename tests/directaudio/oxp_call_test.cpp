// Calls between two OXP endpoints on 127.0.0.1 whose audio paths run on the
// simulated PCM devices: the near side captures a 1 kHz tone, the far side
// plays into <root>/run/pcm-playback.raw. The devices pace the cycles on the
// fake clock, as the board's devices pace the scheduler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "../oxp/manager_harness.h"
#include "../support/audio_tone.h"
#include "directaudio/direct_audio_path_factory.h"
#include "oxp/oxp_manager.h"
#include "platform/pcm.h"
#include "support/temp_board_root.h"
#include "twfc/fcscheduler.h"

namespace {

using oxp_mgr_test::FreePort;
using oxp_mgr_test::TestManager;

constexpr uint32_t kTalker = 77;  // the near side's user id, carried in its media frames
constexpr double kToneAmplitude = 8000;

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The RMS of the 1 kHz component as a share of the captured tone's RMS.
double ToneLevel(const std::vector<int16_t>& s) {
  return std::sqrt(test_support::TonePower(s.data(), s.size(), 1000, 48000)) / (kToneAmplitude / std::sqrt(2.0));
}

class OxpCallAudio : public TempBoardRoot {
 protected:
  static void SetUpTestSuite() { oxp_frame_manager_create(); }

  void SetUp() override {
    TempBoardRoot::SetUp();
    platform::SimPcmCapture tone;
    tone.kind = platform::SimPcmCapture::kTone;
    tone.toneAmplitude = kToneAmplitude;
    platform::SetSimPcmCapture(tone);
    // The near side talks on the "ext" devices; the far side only listens.
    nearFactory = std::make_unique<DirectAudioPathFactory>(
        OXPDirectAudioSettings{}, 3, OXPDirectAudioDevices{"/dev/pcmrnwoutext", "/dev/pcmpnwinext"});
    farFactory = std::make_unique<DirectAudioPathFactory>(OXPDirectAudioSettings{}, 3,
                                                          OXPDirectAudioDevices{"/dev/pcmrnwout", "/dev/null"});
    a = MakeManager(*nearFactory);
    b = MakeManager(*farFactory);
    ASSERT_TRUE(a->Start(nullptr));
    ASSERT_TRUE(b->Start(nullptr));
  }

  void TearDown() override {
    for (auto* m : {a.get(), b.get()}) {
      if (m != nullptr) m->DisconnectAll();
    }
    Cycles(200);
    for (auto* m : {a.get(), b.get()}) {
      if (m != nullptr) EXPECT_EQ(0u, m->GetConnectionCount());
    }
    a.reset();
    b.reset();
    Cycles(40);
    EXPECT_EQ(0u, oxp_processor_call_count());
    platform::SetSimPcmCapture(platform::SimPcmCapture{});
    TempBoardRoot::TearDown();
  }

  std::unique_ptr<TestManager> MakeManager(IOXPAudioPathFactory& factory) {
    auto m = std::make_unique<TestManager>();
    m->SetListenInterfaces({"127.0.0.1"});
    m->SetListenPort(FreePort());
    m->SetAudioPathFactory(&factory);
    return m;
  }

  // Scheduler cycles; once a call plays, its device transfers move the
  // clock by a block each, so the step only matters before that.
  void Cycles(int n, int stepMs = 3) {
    for (int i = 0; i < n; ++i) {
      m_clock.AdvanceMs(stepMs);
      FCScheduler::Instance().RunCycle();
    }
  }
  void AudioCycles(int n) {
    for (int i = 0; i < n; ++i) FCScheduler::Instance().RunCycle();
  }

  std::shared_ptr<OXPConnection> Call(const OXPConnectionParams& p) {
    auto c = a->ContactRemoteOXP(p, 0);
    if (!c) return nullptr;
    for (int i = 0; i < 2000; ++i) {
      auto far = b->First();
      if (c->GetState() == OXPConnection::kConnected && far && far->GetState() == OXPConnection::kConnected) return c;
      Cycles(1);
    }
    return nullptr;
  }

  // The far side's playback from `from` samples on.
  std::vector<int16_t> FarPlayback(size_t from) {
    std::vector<int16_t> all = ReadRaw(platform::SimPcmPlaybackPath());
    return from < all.size() ? std::vector<int16_t>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<int16_t>{};
  }

  platform::ScopedFakeClock m_clock{7000000000};
  std::unique_ptr<DirectAudioPathFactory> nearFactory, farFactory;
  std::unique_ptr<TestManager> a, b;
};

OXPConnectionParams Params(uint16_t port, uint16_t family, uint16_t rate, uint16_t frameTime, uint16_t fpp) {
  OXPConnectionParams p;
  p.userid = kTalker;
  p.username = "oxr.7.station";
  p.display_name = "Beltpack 7";
  p.media_server = "127.0.0.1";
  p.media_port = port;
  p.key_token = kOxpDefaultCallKey;
  p.calling_name = "bp7";
  p.codec_family = family;
  p.sampling_rate = rate;
  p.frame_size = frameTime;
  p.frame_time = frameTime;
  p.frames_per_packet = fpp;
  // Codec parameter words: bit rate (kbit/s), VBR, in-band FEC, DTX.
  const uint32_t words[4] = {64, 0, 0, 0};
  std::memcpy(p.media_description, words, sizeof(words));
  return p;
}

}  // namespace

// Each codec that carries audio: the tone arrives at its pitch and level,
// and a volume set through the far connection for the talker's user id
// plays at that volume.
TEST_F(OxpCallAudio, ToneCrossesTheCallAtPitchLevelAndVolume) {
  struct Case {
    const char* name;
    uint16_t family, rate, frameTime, fpp;
    double minLevel;  // share of the sent tone at unity volume
    bool sameRate;    // no resampling: sox's rough frequency is meaningful
  } cases[] = {
      {"PCM 48k", OXP_CODEC_PCM, 48000, 768, 16, 0.95, true},
      {"WavPack 48k", OXP_CODEC_WAVPACK, 48000, 768, 16, 0.8, true},
      {"Speex 16k", OXP_CODEC_SPEEX, 16000, 320, 1, 0.5, false},
      {"Opus 48k", OXP_CODEC_OPUS, 48000, 960, 1, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nearConnection = Call(Params(b->GetListenPort(), c.family, c.rate, c.frameTime, c.fpp));
    ASSERT_TRUE(nearConnection);
    auto farConnection = b->First();
    ASSERT_TRUE(farConnection);
    ASSERT_NE(nullptr, farConnection->GetAudioPath());
    farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);

    AudioCycles(375);  // a second to fill the jitter buffer
    size_t mark = ReadRaw(platform::SimPcmPlaybackPath()).size();
    AudioCycles(375);
    std::vector<int16_t> unity = FarPlayback(mark);
    ASSERT_GE(unity.size(), 375u * 128);
    EXPECT_NEAR(1000, test_support::DominantFrequency(unity, 48000, 900, 1100), 3);
    const double level = ToneLevel(unity);
    EXPECT_GE(level, c.minLevel);
    EXPECT_LE(level, 1.05);
    if (test_support::SoxAvailable()) {
      auto stat = test_support::SoxStat(unity, 48000);
      EXPECT_GT(stat["RMS amplitude"], 0.8 * c.minLevel * kToneAmplitude / std::sqrt(2.0) / 32768);
      if (c.sameRate) EXPECT_NEAR(1000, stat["Rough frequency"], 60);
    }

    // Half volume for this talker: half the level.
    farConnection->SetVolumeForIncomingUser(kTalker, 1, 5000);
    AudioCycles(40);
    mark = ReadRaw(platform::SimPcmPlaybackPath()).size();
    AudioCycles(375);
    const double half = ToneLevel(FarPlayback(mark));
    EXPECT_NEAR(0.5, half / level, 0.05);

    // Removed, the talker is no longer heard.
    farConnection->SetVolumeForIncomingUser(kTalker, 1, -1);
    AudioCycles(40);
    mark = ReadRaw(platform::SimPcmPlaybackPath()).size();
    AudioCycles(100);
    EXPECT_LT(ToneLevel(FarPlayback(mark)), 0.01);

    ASSERT_TRUE(nearConnection->HangUp("done"));
    farConnection.reset();
    nearConnection.reset();
    Cycles(200);
    EXPECT_EQ(0u, a->GetConnectionCount());
    EXPECT_EQ(0u, b->GetConnectionCount());
  }
}
