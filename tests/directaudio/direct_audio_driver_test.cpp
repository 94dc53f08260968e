/*
 * Drives the direct audio driver and the action built on it against simulated PCM devices. A
 * captured tone goes through ReadAudio, in one test also through a sending and a receiving media
 * processor, then into WriteAudio, and the tests look for it in the playback file. Each transfer
 * moves the fake clock, so the tests measure audio time, not machine time. The capture setting is
 * shared by the devices, so it has to be in place before the driver that should use it is started.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/audio_tone.h"
#include "directaudio/direct_audio_processor.h"
#include "directaudio/oxp_direct_audio_driver.h"
#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/direct_ap.h"
#include "oxpmedia/media_payload.h"
#include "platform/clock.h"
#include "support/temp_board_root.h"

namespace {

class DirectAudio : public TempBoardRoot {
 protected:
  // The tests and the driver take frames from this manager, so it has to exist before the first
  // test.
  static void SetUpTestSuite() { oxp_frame_manager_create(); }
  // The capture setting outlives a test, so it goes back to its default here; otherwise the next
  // test would start with this one's tone.
  void TearDown() override { platform::SetSimPcmCapture(platform::SimPcmCapture{}); }
  platform::ScopedFakeClock m_clock{1000000000};
};

// Kept at namespace scope so that the timer starter, a lambda without captures, can store into it.
uint64_t g_timerValue = 0;

}  // namespace

// Blocks are 16-bit samples and only roughly the cycle's length: 3 ms gives 256 bytes, 128 samples
// or 2.67 ms at 48 kHz, and 5 ms gives 256 samples or 5.33 ms. Half the rate halves the bytes.
TEST_F(DirectAudio, BlockSizesAndEchoReferenceLayout) {
  OXPDirectAudioSettings s;
  struct Case {
    int cycleMs;
    int rate;
    int bytes;
  } cases[] = {{3, 48000, 256}, {5, 48000, 512},   {8, 48000, 768},
               {8, 24000, 384}, {16, 48000, 1536}, {24, 48000, 2304}};
  for (const Case& c : cases) {
    s.driverSamplingRate = c.rate;
    OXPDirectAudioDriver d(c.cycleMs, s);
    EXPECT_EQ(c.bytes, d.GetCaptureBlockBytes()) << c.cycleMs;
    EXPECT_EQ(c.bytes, d.GetPlaybackBlockBytes());
  }
  s = OXPDirectAudioSettings{};
  s.lineEchoCancelation = true;
  s.lecWithFilter = true;
  // The delay counts samples. An 8 ms block has 384, so 1000 is two whole blocks and 232 samples
  // over: the reference straddles blocks 2 and 3, and the older one supplies 232 * 2 = 464 bytes.
  s.lineEchoSignalDelay = 1000;
  OXPDirectAudioDriver d(8, s);
  ASSERT_TRUE(d.HasEchoCanceller());
  EXPECT_EQ(2, d.NewerReferenceIndex());
  EXPECT_EQ(3, d.OlderReferenceIndex());
  EXPECT_EQ(464, d.OlderFrameBytes());
  EXPECT_EQ(1, d.ResetEchoCancel(0));
  // 168000 samples in blocks of 384 are 437.5, rounded up to 438.
  EXPECT_EQ(438, d.LiveAdaptationBlocks());
  s.lineEchoSignalDelay = 4000;
  OXPDirectAudioDriver far(8, s);
  EXPECT_FALSE(far.HasEchoCanceller());  // too big a shift
}

// The sim devices keep the board's pace: 375 blocks of 128 samples per
// second; playback lands under the board root.
TEST_F(DirectAudio, SimDevicesPaceTheBlocksAndRecordPlayback) {
  platform::SimPcmCapture tone;
  tone.kind = platform::SimPcmCapture::kTone;
  platform::SetSimPcmCapture(tone);
  OXPDirectAudioDriver d(3, OXPDirectAudioSettings{});
  d.SetPlaybackDevice("/dev/pcmrnwout", true);
  d.SetRecordDevice("/dev/pcmpnwin", true);
  d.SetCycleTimerStarter([](uint64_t v) { g_timerValue = v; });
  ASSERT_TRUE(d.Start(false));
  const int64_t start = m_clock.clock().NowMicros();
  std::vector<int16_t> captured;
  for (int k = 0; k < 375; ++k) {
    oxp_frame* f = d.ReadAudio();
    ASSERT_NE(nullptr, f);
    const auto* s = reinterpret_cast<const int16_t*>(f->buffer + f->data_start);
    // The samples are copied out before WriteAudio, which takes the frame over; the test neither
    // frees nor reads it afterwards.
    captured.insert(captured.end(), s, s + 128);
    EXPECT_TRUE(d.WriteAudio(f));  // play what was captured
  }
  // 375 * 128 samples are exactly one second at 48 kHz; the tolerance is little more than one
  // block of 2667 microseconds.
  EXPECT_NEAR(1000000, m_clock.clock().NowMicros() - start, 3000);
  // Each block hands the cycle timer the time it was done (low 32 bits).
  EXPECT_EQ(static_cast<uint32_t>(m_clock.clock().NowMicros()), g_timerValue);
  EXPECT_NEAR(1000, test_support::DominantFrequency(captured, 48000, 900, 1100), 2);
  d.Stop();
  std::vector<int16_t> played = test_support::ReadRawSamples(platform::SimPcmPlaybackPath());
  ASSERT_EQ(captured.size(), played.size());
  EXPECT_EQ(captured, played);

  // A record device that cannot be opened fails the whole start, while /dev/null is accepted and
  // simply yields no frames.
  OXPDirectAudioDriver bad(3, OXPDirectAudioSettings{});
  bad.SetPlaybackDevice("/dev/pcmrnwout", true);
  bad.SetRecordDevice("/dev/nosuchpcm", true);
  EXPECT_FALSE(bad.Start(false));
  OXPDirectAudioDriver mute(3, OXPDirectAudioSettings{});
  mute.SetPlaybackDevice("/dev/pcmrnwout", true);
  mute.SetRecordDevice("/dev/null", true);
  EXPECT_TRUE(mute.Start(false));  // no capture, still a driver
  EXPECT_EQ(nullptr, mute.ReadAudio());
  mute.Stop();
}

// Two engines on the sim devices: the far side's capture is a 1 kHz tone;
// the near side's playback file carries it at the same pitch.
TEST_F(DirectAudio, ToneFromOneEngineReachesTheOthersPlaybackFile) {
  platform::SimPcmCapture tone;
  tone.kind = platform::SimPcmCapture::kTone;
  tone.toneAmplitude = 8000;
  platform::SetSimPcmCapture(tone);
  OXPDirectAudioDriver far(3, OXPDirectAudioSettings{});
  far.SetPlaybackDevice("/dev/pcmrnwoutext", true);
  far.SetRecordDevice("/dev/pcmpnwin", true);
  ASSERT_TRUE(far.Start(false));
  // Changed only now, between the two starts: the far driver keeps the tone it was started with,
  // and the near one opens with silence. The tone in the playback file can then only have come
  // over the link.
  platform::SetSimPcmCapture(platform::SimPcmCapture{});  // the near microphone is silent
  OXPDirectAudioDriver nearDriver(3, OXPDirectAudioSettings{});
  nearDriver.SetPlaybackDevice("/dev/pcmrnwout", true);
  nearDriver.SetRecordDevice("/dev/pcmpnwinext", true);
  ASSERT_TRUE(nearDriver.Start(false));

  // Stands in for the network: the link's callback gets this vector back as its context and queues
  // each sent frame, and the loop below empties it every cycle.
  std::vector<oxp_frame*> wire;
  oxpmedia_call_link link{&wire,
                          [](void* c, oxp_frame* f) {
                            static_cast<std::vector<oxp_frame*>*>(c)->push_back(f);
                            return true;
                          },
                          nullptr};
  direct_ap* tx = oxpmedia_direct_ap_create(false);
  ASSERT_EQ(0, config_audio_processing(tx, 0, 16, 48000, 24000, OXPCODECS_FAMILY_WAVPACK, 0, nullptr, 0, 0, 0, 0, 0));
  oxpmedia_config_transmission(tx, 0, 0, 1, 5, 0, 0, 1);
  oxpmedia_set_call_link(tx, &link);
  direct_ap* rx = oxpmedia_direct_ap_create(false);
  ASSERT_EQ(0,
            config_audio_processing(rx, 1, 16, 48000, 24000, OXPCODECS_FAMILY_WAVPACK, 0, nullptr, 20, 40, 200, 0, 0));
  // The 5 matches the one given to tx above. At 10000 the tone plays at its full level, which the
  // amplitude check at the end relies on.
  oxpmedia_set_user_volume(rx, 5, 1, 10000);
  for (int k = 0; k < 750; ++k) {  // two seconds of cycles
    oxp_frame* mix = new_oxp_frame(0);
    const int n = oxpmedia_get_incoming_audio(rx, reinterpret_cast<int16_t*>(mix->buffer + OXPMEDIA_DATA_START), 256);
    mix->data_start = OXPMEDIA_DATA_START;
    // Until rx has audio to give, n may be zero or less. The mix is then empty rather than of
    // negative length, and is still written, so the file gets a full block for every cycle.
    mix->data_end = OXPMEDIA_DATA_START + (n > 0 ? n : 0);
    nearDriver.WriteAudio(mix);
    // Nobody takes the near capture, so the test frees it; the other frames pass to the call they
    // are given to.
    if (oxp_frame* c = nearDriver.ReadAudio()) destroy_oxp_frame(c, 0);
    if (oxp_frame* c = far.ReadAudio()) oxpmedia_send_audio(tx, c);
    for (oxp_frame* f : wire) oxpmedia_receive_audio(rx, f);
    wire.clear();
  }
  far.Stop();
  nearDriver.Stop();
  oxpmedia_direct_ap_destroy(tx);
  oxpmedia_direct_ap_destroy(rx);
  std::vector<int16_t> played = test_support::ReadRawSamples(platform::SimPcmPlaybackPath());
  ASSERT_EQ(750u * 128, played.size());
  // Only the last of the two seconds is judged, so the silence and settling at the start do not
  // lower the level.
  std::vector<int16_t> tail(played.end() - 48000, played.end());
  EXPECT_NEAR(1000, test_support::DominantFrequency(tail, 48000, 900, 1100), 2);
  // The whole amplitude survives the 24 kHz network rate, with no image
  // above the band to shift sox's zero-crossing pitch.
  EXPECT_NEAR(1.0, std::sqrt(test_support::TonePower(tail.data(), tail.size(), 1000, 48000)) / (8000 / std::sqrt(2.0)),
              0.05);
  if (test_support::SoxAvailable()) {
    auto stat = test_support::SoxStat(tail, 48000);
    // sox reports levels as a share of full scale: 8000 / sqrt(2) / 32768 is about 0.173, so the
    // limit is about 0.164.
    EXPECT_GT(stat["RMS amplitude"], 0.95 * 8000 / std::sqrt(2.0) / 32768);
    EXPECT_NEAR(1000, stat["Rough frequency"], 60);
  }
}

namespace {

// The least a connection must offer the action: mode 2 is the driver's own loop-back, and without
// a driver manager the action runs a driver of its own.
class HeadsetConnection : public IOXPAudioConnection {
 public:
  uint64_t GetRemoteOxpAddress() const override { return 42; }
  int GetLoopBackMode() const override { return 2; }
  int GetConnectionType() const override { return 0; }
  // Called while the action opens its driver, the last moment to name the devices.
  void OnOpeningAudioDriver(OXPMediaAudioDriver* driver) override {
    auto* d = static_cast<OXPDirectAudioDriver*>(driver);
    d->SetPlaybackDevice("/dev/pcmrnwout", true);
    d->SetRecordDevice("/dev/pcmpnwin", true);
  }
  IOXPAudioDriverManager* GetAudioDriverManager() override { return nullptr; }
};

}  // namespace

// The action on the headset in driver loop-back: the microphone's tone is
// played back, one block per cycle, at the device's pace.
TEST_F(DirectAudio, ActionLoopsTheMicrophoneToTheHeadset) {
  platform::SimPcmCapture tone;
  tone.kind = platform::SimPcmCapture::kTone;
  platform::SetSimPcmCapture(tone);
  auto connection = std::make_shared<HeadsetConnection>();
  DirectAudioProcessor action(connection, true, "headset", 3, OXPDirectAudioSettings{});
  // Creates and opens the driver, asking the connection for its devices on the way; Run needs it
  // open.
  action.Initializing();
  ASSERT_TRUE(action.GetAudioDriver()->IsOpen());
  const int64_t start = m_clock.clock().NowMicros();
  for (int k = 0; k < 375; ++k) ASSERT_TRUE(action.Run());
  EXPECT_NEAR(1000000, m_clock.clock().NowMicros() - start, 3000);  // 375 cycles a second
  action.OnDisconnected();
  std::vector<int16_t> played = test_support::ReadRawSamples(platform::SimPcmPlaybackPath());
  // Exactly one block for each Run: none lost, repeated or added by the disconnect.
  ASSERT_EQ(375u * 128, played.size());
  EXPECT_NEAR(1000, test_support::DominantFrequency(played, 48000, 900, 1100), 2);
}
