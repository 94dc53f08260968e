// Calls between two OXP endpoints on 127.0.0.1 whose audio paths run on the
// simulated PCM devices: the near side captures a 1 kHz tone, the far side
// plays into <root>/run/pcm-playback.raw. The devices pace the cycles on the
// fake clock, as the board's devices pace the scheduler.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../oxp/manager_harness.h"
#include "../support/audio_tone.h"
#include "directaudio/direct_audio_path_factory.h"
#include "directaudio/oxp_direct_connection.h"
#include "oxp/oxp_manager.h"
#include "oxpmedia/direct_ap.h"
#include "platform/pcm.h"
#include "support/temp_board_root.h"
#include "twfc/fcscheduler.h"

namespace {

using oxp_mgr_test::FreePort;
using oxp_mgr_test::TestManager;

constexpr uint32_t kTalker = 77;  // the near side's user id, carried in its media frames
constexpr double kToneAmplitude = 8000;

// The RMS of the 1 kHz component as a share of the captured tone's RMS.
double ToneLevel(const std::vector<int16_t>& s) {
  return std::sqrt(test_support::TonePower(s.data(), s.size(), 1000, 48000)) / (kToneAmplitude / std::sqrt(2.0));
}

// The client configuration as the host connection manager would hand it.
class FakeClientConfig : public IOXPClientConfig {
 public:
  std::map<std::string, std::string> values;
  bool GetBool(const std::string& key, bool d) const override {
    auto it = values.find(key);
    return it == values.end() ? d : it->second == "true";
  }
  int GetInt(const std::string& key, int d) const override {
    auto it = values.find(key);
    return it == values.end() ? d : std::stoi(it->second);
  }
  std::string GetText(const std::string& key, const std::string& d) const override {
    auto it = values.find(key);
    return it == values.end() ? d : it->second;
  }
};

class FakeDeviceNames : public IOXPAudioDeviceNames {
 public:
  std::string playback = "/dev/pcmrnwout";
  std::string record = "/dev/pcmpnwin";
  std::vector<const OXPConnection*> asked;
  std::string GetPlaybackDeviceName(const OXPConnection& c) override {
    asked.push_back(&c);
    return playback;
  }
  std::string GetRecordDeviceName(const OXPConnection&) override { return record; }
};

// An endpoint whose calls are direct-audio connections, as the client OXP
// manager makes them.
class DirectManager : public TestManager {
 public:
  FakeClientConfig config;
  FakeDeviceNames devices;
  std::shared_ptr<OXPConnection> CreateConnection(OXPProcessorAction* action) override {
    auto c = OXPDirectConnection::Create(*this, action, config, devices, 0x5eed);
    m_last = c;
    return c;
  }
  std::shared_ptr<OXPDirectConnection> Last() { return m_last.lock(); }

 private:
  std::weak_ptr<OXPDirectConnection> m_last;
};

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

  // Replaces the far endpoint by one whose calls are direct connections.
  DirectManager* UseDirectFarSide() {
    b.reset();
    auto m = std::make_unique<DirectManager>();
    m->SetListenInterfaces({"127.0.0.1"});
    m->SetListenPort(FreePort());
    DirectManager* raw = m.get();
    b = std::move(m);
    return b->Start(nullptr) ? raw : nullptr;
  }

  void TearDown() override {
    for (auto* m : {a.get(), b.get()}) {
      if (m != nullptr) m->DisconnectAll();
    }
    Cycles(200);
    for (auto* m : {a.get(), b.get()}) {
      if (m != nullptr) {
        EXPECT_EQ(0u, m->GetConnectionCount());
      }
    }
    a.reset();
    b.reset();
    Cycles(40);
    // The calls' media processors are torn down on the reaper's thread, and
    // their decoders read the fixture's fake clock until then.
    oxpmedia_retired_settle();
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
      auto far = FarConnection();
      if (c->GetState() == OXPConnection::kConnected && far && far->GetState() == OXPConnection::kConnected) return c;
      Cycles(1);
    }
    return nullptr;
  }

  std::shared_ptr<OXPConnection> FarConnection() {
    if (auto* direct = dynamic_cast<DirectManager*>(b.get())) return direct->Last();
    return b->First();
  }

  // The far side's playback from `from` samples on.
  std::vector<int16_t> FarPlayback(size_t from) {
    std::vector<int16_t> all = test_support::ReadRawSamples(platform::SimPcmPlaybackPath());
    return from < all.size() ? std::vector<int16_t>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<int16_t>{};
  }

  // A second of the far side's playback after a second to settle.
  std::vector<int16_t> SettledSecondPlayed() {
    AudioCycles(375);
    const size_t mark = test_support::ReadRawSamples(platform::SimPcmPlaybackPath()).size();
    AudioCycles(375);
    return FarPlayback(mark);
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
    bool soxPitch;    // sox's rough frequency is meaningful: no rate change, or one by 2
    uint8_t protection = 0;
  } cases[] = {
      {"PCM 48k", OXP_CODEC_PCM, 48000, 768, 16, 0.95, true},
      {"PCM 16k", OXP_CODEC_PCM, 16000, 256, 16, 0.9, false},
      // Resampled by 2 both ways: the whole tone and no image above 23 kHz.
      {"WavPack 24k", OXP_CODEC_WAVPACK, 24000, 384, 16, 0.95, true},
      {"WavPack 48k", OXP_CODEC_WAVPACK, 48000, 768, 16, 0.8, true},
      {"Speex 16k", OXP_CODEC_SPEEX, 16000, 320, 1, 0.5, false},
      {"Opus 48k", OXP_CODEC_OPUS, 48000, 960, 1, 0.5, true},
      {"WavPack 48k, protection level 2", OXP_CODEC_WAVPACK, 48000, 768, 16, 0.8, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OXPConnectionParams params = Params(b->GetListenPort(), c.family, c.rate, c.frameTime, c.fpp);
    params.protection_level = c.protection;
    auto nearConnection = Call(params);
    ASSERT_TRUE(nearConnection);
    auto farConnection = b->First();
    ASSERT_TRUE(farConnection);
    ASSERT_NE(nullptr, farConnection->GetAudioPath());
    farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);

    AudioCycles(375);  // a second to fill the jitter buffer
    size_t mark = test_support::ReadRawSamples(platform::SimPcmPlaybackPath()).size();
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
      if (c.soxPitch) {
        EXPECT_NEAR(1000, stat["Rough frequency"], 60);
      }
    }

    // Half volume for this talker: half the level.
    farConnection->SetVolumeForIncomingUser(kTalker, 1, 5000);
    AudioCycles(40);
    mark = test_support::ReadRawSamples(platform::SimPcmPlaybackPath()).size();
    AudioCycles(375);
    const double half = ToneLevel(FarPlayback(mark));
    EXPECT_NEAR(0.5, half / level, 0.05);

    // Removed, the talker is no longer heard.
    farConnection->SetVolumeForIncomingUser(kTalker, 1, -1);
    AudioCycles(40);
    mark = test_support::ReadRawSamples(platform::SimPcmPlaybackPath()).size();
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

// A station that stops talking pauses its connection's media: what it sends
// stops, what it hears goes on playing.
TEST_F(OxpCallAudio, APausedConnectionStillPlaysWhatItReceives) {
  auto nearConnection = Call(Params(b->GetListenPort(), OXP_CODEC_PCM, 48000, 768, 16));
  ASSERT_TRUE(nearConnection);
  auto farConnection = b->First();
  ASSERT_TRUE(farConnection);
  farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);
  farConnection->PauseMedia();

  AudioCycles(375);  // a second to fill the jitter buffer
  const size_t mark = test_support::ReadRawSamples(platform::SimPcmPlaybackPath()).size();
  AudioCycles(375);
  std::vector<int16_t> played = FarPlayback(mark);
  ASSERT_GE(played.size(), 375u * 128);
  EXPECT_NEAR(1000, test_support::DominantFrequency(played, 48000, 900, 1100), 3);
  EXPECT_GE(ToneLevel(played), 0.95);
  ASSERT_TRUE(nearConnection->HangUp("done"));
}

// The scheduler loop as the station runs it (a pause after every cycle that
// did not start the cycle timer): once a call plays, the playback device
// paces every cycle, 375 cycles a second at 128 samples and 48 kHz, with no
// pause between them.
TEST_F(OxpCallAudio, ThePlaybackDevicePacesEveryCycle) {
  auto nearConnection = Call(Params(b->GetListenPort(), OXP_CODEC_PCM, 48000, 768, 16));
  ASSERT_TRUE(nearConnection);
  AudioCycles(10);
  auto scheduledSecond = [this] {
    int cycles = 0, pauses = 0;
    const int64_t start = m_clock.clock().NowMicros();
    while (m_clock.clock().NowMicros() - start < 1000000) {
      ++cycles;
      if (FCScheduler::Instance().RunCycle()) {
        ++pauses;
        m_clock.AdvanceMs(10);  // what Run's pause costs
      }
    }
    return std::make_pair(cycles, pauses);
  };
  for (int second = 0; second < 3; ++second) {
    const auto [cycles, pauses] = scheduledSecond();
    EXPECT_NEAR(375, cycles, 1) << second;
    EXPECT_EQ(0, pauses) << second;
  }
  ASSERT_TRUE(nearConnection->HangUp("done"));
  nearConnection.reset();
  Cycles(200);
}

// A call answered by a direct connection: its audio action is named after
// the user, its devices are the ones the manager names for it, its media
// settings come from the client configuration, and the tone plays.
TEST_F(OxpCallAudio, DirectConnectionPlaysOnTheDevicesItsManagerNames) {
  DirectManager* far = UseDirectFarSide();
  ASSERT_NE(nullptr, far);
  // The client manager's cycle; the near side's devices run at it too.
  ASSERT_TRUE(FCScheduler::Instance().SetSchedulerIntervalInMs(3));
  far->devices.record = "/dev/null";  // listens only
  far->config.values = {{"lecTail", "128"},
                        {"lineEchoSignalDelay", "0"},
                        {"jbExpectedJitter", "24"},
                        {"jbMaximumBuffer", "96"},
                        {"txPacketEnergyAlwaysNonZero", "true"},
                        {"echoCancelation", "true"}};
  auto nearConnection = Call(Params(b->GetListenPort(), OXP_CODEC_PCM, 48000, 768, 16));
  ASSERT_TRUE(nearConnection);
  std::shared_ptr<OXPDirectConnection> farConnection = far->Last();
  ASSERT_TRUE(farConnection);
  EXPECT_EQ(0x5eed, farConnection->GetValue());
  ASSERT_EQ(1u, far->devices.asked.size());
  EXPECT_EQ(farConnection.get(), far->devices.asked[0]);

  auto* action = dynamic_cast<DirectAudioProcessor*>(farConnection->GetAudioPath());
  ASSERT_NE(nullptr, action);
  EXPECT_EQ("OXPAudio_oxr.7.station", action->GetName());
  auto* driver = dynamic_cast<OXPDirectAudioDriver*>(action->GetAudioDriver());
  ASSERT_NE(nullptr, driver);
  EXPECT_EQ("/dev/pcmrnwout", driver->GetPlaybackDevice());
  EXPECT_EQ("/dev/null", driver->GetRecordDevice());
  EXPECT_TRUE(driver->IsOpen());
  EXPECT_EQ(256, driver->GetPlaybackBlockBytes());  // 3 ms cycles

  const OXPMediaConfiguration& m = farConnection->GetMediaConfiguration();
  EXPECT_EQ(24, m.jitter_expected);
  EXPECT_EQ(96, m.jitter_max);
  EXPECT_EQ(0, m.jitter_min);                      // absent keys keep their defaults
  EXPECT_EQ(250, m.jitter_reduce_waiting_period);  // not the connection's own 300
  EXPECT_EQ(1u, m.energy_default);
  EXPECT_TRUE(farConnection->IsEchoCancelation());

  farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);
  std::vector<int16_t> played = SettledSecondPlayed();
  ASSERT_GE(played.size(), 375u * 128);
  EXPECT_NEAR(1000, test_support::DominantFrequency(played, 48000, 900, 1100), 3);
  EXPECT_GE(ToneLevel(played), 0.95);

  // The echo-canceller requests reach the call's driver: without
  // "lineEchoCancelation" there is none until an update makes one.
  EXPECT_FALSE(driver->HasEchoCanceller());
  const int echo[8] = {1, 1, 4, 4, 10, 60, 7, 72000};
  farConnection->UpdateEchoCancel(echo);
  EXPECT_TRUE(driver->HasEchoCanceller());
  farConnection->ResetEchoCancel(0);
  EXPECT_EQ((168000 + 127) / 128, driver->LiveAdaptationBlocks());

  ASSERT_TRUE(nearConnection->HangUp("done"));
  Cycles(200);
  EXPECT_EQ(OXPConnection::kDisconnected, farConnection->GetState());
}

// Where the driver's two directions go: the client configuration's test
// files (read and written by the driver's own threads) before the devices
// the manager names.
TEST_F(OxpCallAudio, DirectConnectionPrefersTheConfiguredTestFiles) {
  struct Case {
    const char* outputFile;
    const char* inputFile;
    const char* playback;
    const char* record;
    bool blocking;  // either direction on a device
  } cases[] = {
      {"", "", "/dev/pcmrnwout", "/dev/pcmpnwin", true},
      {"/tmp/out.raw", "", "/tmp/out.raw", "/dev/pcmpnwin", true},
      {"", "/tmp/in.wav", "/dev/pcmrnwout", "/tmp/in.wav", true},
      {"/tmp/out.raw", "/tmp/in.wav", "/tmp/out.raw", "/tmp/in.wav", false},
  };
  OXPManager manager;
  FakeClientConfig config;
  FakeDeviceNames devices;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.outputFile) + "|" + c.inputFile);
    config.values.clear();
    if (*c.outputFile != 0) config.values["outputFile"] = c.outputFile;
    if (*c.inputFile != 0) config.values["inputFile"] = c.inputFile;
    auto connection = OXPDirectConnection::Create(manager, nullptr, config, devices);
    OXPDirectAudioDriver driver(3, OXPDirectAudioSettings{});
    connection->OnOpeningAudioDriver(&driver);
    EXPECT_EQ(c.playback, driver.GetPlaybackDevice());
    EXPECT_EQ(c.record, driver.GetRecordDevice());
    EXPECT_EQ(c.blocking, driver.IsBlocking());
    connection->OnDisconnected();
  }
  EXPECT_EQ(0u, manager.GetConnectionCount());
}

// The driver's settings: the client configuration's values, and without
// them its defaults, under which no echo canceller is made.
TEST(DirectAudioSettings, ReadFromTheClientConfiguration) {
  FakeClientConfig config;
  OXPDirectAudioSettings d = ReadDirectAudioSettings(config);
  EXPECT_EQ(48000, d.driverSamplingRate);
  EXPECT_FALSE(d.lineEchoCancelation);
  EXPECT_EQ(-1, d.lecTail);
  EXPECT_EQ(-1, d.lineEchoSignalDelay);
  EXPECT_EQ(4u, d.lecNlpRatio);
  EXPECT_EQ(72000u, d.lecNlpFadePeriod);
  EXPECT_EQ(24000, d.codecSamplingRate);
  EXPECT_FALSE(d.lineFFTDetection);
  EXPECT_FALSE(d.highpassEnabled);
  config.values = {{"driverSamplingRate", "24000"}, {"lineEchoCancelation", "true"},
                   {"lecWithNlp", "true"},          {"lecTail", "256"},
                   {"lineEchoSignalDelay", "1000"}, {"lecNlpAtt", "-3"},
                   {"codecSamplingRate", "16000"},  {"highpassEnabled", "true"}};
  OXPDirectAudioSettings s = ReadDirectAudioSettings(config);
  EXPECT_EQ(16000, s.codecSamplingRate);
  EXPECT_TRUE(s.highpassEnabled);
  EXPECT_EQ(24000, s.driverSamplingRate);
  EXPECT_TRUE(s.lineEchoCancelation);
  EXPECT_TRUE(s.lecWithNlp);
  EXPECT_FALSE(s.lecWithFilter);
  EXPECT_EQ(256, s.lecTail);
  EXPECT_EQ(1000, s.lineEchoSignalDelay);
  EXPECT_EQ(0u, s.lecNlpAtt);  // a negative count is no attenuation step, not 4 billion
  OXPDirectAudioDriver driver(8, s);
  EXPECT_TRUE(driver.HasEchoCanceller());
  EXPECT_EQ(384, driver.GetCaptureBlockBytes());  // 24 kHz halves the block
  OXPDirectAudioDriver none(8, d);
  EXPECT_FALSE(none.HasEchoCanceller());
}

// The client's task loop changes volumes, gains, pauses and echo-canceller
// requests while the scheduler thread plays the call (run it under
// ThreadSanitizer); afterwards the call plays as set.
TEST_F(OxpCallAudio, ControlsFromTheClientThreadWhileTheCallPlays) {
  auto nearConnection = Call(Params(b->GetListenPort(), OXP_CODEC_WAVPACK, 48000, 768, 16));
  ASSERT_TRUE(nearConnection);
  auto farConnection = FarConnection();
  ASSERT_TRUE(farConnection);
  farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);
  std::atomic<bool> stop{false};
  std::thread client([&] {
    const int echo[8] = {1, 0, 4, 4, 10, 60, 7, 72000};
    for (int k = 0; !stop.load(); ++k) {
      farConnection->SetVolumeForIncomingUser(kTalker, 1 + k % 3, k % 2 ? 5000 : -1);
      farConnection->SetOutputGain(k % 6);
      farConnection->SetInputGain(-(k % 6));
      nearConnection->SetInputGainOffset(k % 3);
      if (k % 2) {
        farConnection->PauseMedia();
      } else {
        farConnection->ResumeMedia();
      }
      nearConnection->SetSilenceDetectParameters(0, 800, 10, 400, k % 2 != 0, false, false);
      farConnection->ResetEchoCancel(k % 3 ? 0 : 200);
      farConnection->UpdateEchoCancel(echo);
      OXPMediaStatistics statistics;
      farConnection->GetMediaStatistics(&statistics, k % 5 == 0);
    }
  });
  AudioCycles(375);
  stop = true;
  client.join();

  for (uint32_t source = 2; source <= 3; ++source) farConnection->SetVolumeForIncomingUser(kTalker, source, -1);
  farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);
  farConnection->SetOutputGain(0);
  farConnection->ResumeMedia();
  nearConnection->SetInputGain(0);
  nearConnection->SetInputGainOffset(0);
  nearConnection->SetSilenceDetectParameters(0, 800, 10, 400, false, false, false);
  std::vector<int16_t> played = SettledSecondPlayed();
  ASSERT_GE(played.size(), 375u * 128);
  EXPECT_NEAR(1000, test_support::DominantFrequency(played, 48000, 900, 1100), 3);
  EXPECT_GE(ToneLevel(played), 0.8);
  ASSERT_TRUE(nearConnection->HangUp("done"));
}

// The call's end reaches the audio path on the owner's thread (the
// manager's disconnect by user name) while the scheduler plays the call:
// the driver stops between two blocks and the far playback ends.
TEST_F(OxpCallAudio, AudioPathStopsWhenDisconnectedFromAnotherThread) {
  auto nearConnection = Call(Params(b->GetListenPort(), OXP_CODEC_PCM, 48000, 768, 16));
  ASSERT_TRUE(nearConnection);
  auto farConnection = FarConnection();
  farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);
  AudioCycles(100);
  IOXPAudioPath* path = farConnection->GetAudioPath();
  std::atomic<bool> cycling{false}, done{false};
  std::thread owner([&] {
    while (!cycling.load()) {
    }
    path->OnCallDisconnected();
    done = true;
  });
  for (int k = 0; k < 20 || !done.load(); ++k) {
    AudioCycles(1);
    cycling = true;
  }
  owner.join();
  const size_t stopped = test_support::ReadRawSamples(platform::SimPcmPlaybackPath()).size();
  Cycles(100);
  EXPECT_EQ(stopped, test_support::ReadRawSamples(platform::SimPcmPlaybackPath()).size());
  ASSERT_TRUE(nearConnection->HangUp("done"));
}

namespace {

// The host connection manager's shared audio service: it records the calls
// registered with it and lets their actions finish when told to.
class FakeAudioService : public IOXPAudioDriverManager {
 public:
  std::map<uint64_t, void*> calls;
  std::vector<uint64_t> deregistered;
  int mayFinishAsked = 0;
  bool agree = false;
  bool RegisterCall(uint64_t address, void* mediaProcessor) override {
    calls[address] = mediaProcessor;
    return true;
  }
  bool DeregisterCall(uint64_t address) override {
    deregistered.push_back(address);
    return calls.erase(address) == 1;
  }
  uint32_t GetRouterSamplingRate() override { return 24000; }
  uint32_t GetMatrixSamplingRate() override { return 16000; }
  bool MayFinish(uint64_t) override {
    ++mayFinishAsked;
    return agree;
  }
};

}  // namespace

// With a shared audio service the far call's action only keeps the media
// processor the service mixes: it is registered under the call's address,
// the service's rate sets the call's audio rate, and after the call the
// action stays until the service lets it finish.
TEST_F(OxpCallAudio, SharedAudioServiceKeepsTheActionUntilItAgrees) {
  FakeAudioService service;
  b.reset();
  b = MakeManager(*farFactory);
  ASSERT_TRUE(b->Start(&service));
  auto nearConnection = Call(Params(b->GetListenPort(), OXP_CODEC_WAVPACK, 24000, 384, 16));
  ASSERT_TRUE(nearConnection);
  auto farConnection = FarConnection();
  auto* action = dynamic_cast<OXPAudioProcessorAction*>(farConnection->GetAudioPath());
  ASSERT_NE(nullptr, action);
  EXPECT_EQ(nullptr, action->GetAudioDriver());
  EXPECT_TRUE(action->IsSuspended());
  const uint64_t address = farConnection->GetRemoteOXPAddress();
  ASSERT_EQ(1u, service.calls.count(address));
  EXPECT_EQ(static_cast<void*>(action->GetDirectAp()), service.calls[address]);
  EXPECT_EQ(0u, action->GetDriverSamplingRate());  // the service's rate applies

  // The service plays the media processor at its 24 kHz: the tone arrives
  // there at its pitch.
  farConnection->SetVolumeForIncomingUser(kTalker, 1, 10000);
  std::vector<int16_t> mixed;
  for (int k = 0; k < 375; ++k) {
    AudioCycles(1);
    int16_t block[64];  // 24 kHz: 64 samples per block
    const int n = oxpmedia_get_incoming_audio(action->GetDirectAp(), block, sizeof(block));
    if (n > 0) mixed.insert(mixed.end(), block, block + n / 2);
  }
  ASSERT_GE(mixed.size(), 375u * 64 / 2);
  std::vector<int16_t> tail(mixed.end() - 12000, mixed.end());
  EXPECT_NEAR(1000, test_support::DominantFrequency(tail, 24000, 900, 1100), 3);

  ASSERT_TRUE(nearConnection->HangUp("done"));
  farConnection.reset();
  Cycles(100);
  EXPECT_EQ(0u, b->GetConnectionCount());
  EXPECT_EQ(std::vector<uint64_t>{address}, service.deregistered);
  const int asked = service.mayFinishAsked;
  EXPECT_GT(asked, 10);  // asked every cycle, still alive
  service.agree = true;
  Cycles(5);
  const int last = service.mayFinishAsked;
  Cycles(20);
  EXPECT_EQ(last, service.mayFinishAsked);  // finished and gone
}
