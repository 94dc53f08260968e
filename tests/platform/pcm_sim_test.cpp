#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/pcm.h"
#include "platform/runner.h"
#include "support/sim_root.h"

namespace {

class SimPcm : public testsupport::SimRootTest {
 protected:
  void TearDown() override {
    platform::SetSimPcmRate(0);
    platform::SetSimPcmCapture(platform::SimPcmCapture{});
  }
  // When block n of `samples` samples is due after the first transfer began.
  static int64_t Due(uint64_t n, int samples, int rate) {
    return static_cast<int64_t>((n * static_cast<uint64_t>(samples) * 1000000 + rate - 1) / rate);
  }
  platform::ScopedFakeClock m_clock{5000000};
};

// Block n is done at start + n x period whatever the caller spends between
// transfers, short or (now and then) longer than a period: the 2666.67 us
// period is not rounded per block, and a late block does not push the rest.
TEST_F(SimPcm, BlocksAreDoneOnTheDeviceScheduleWithoutDrift) {
  struct Case {
    bool capture;
    int rate;
    int samples;
  } cases[] = {{false, 48000, 128}, {true, 48000, 128}, {false, 48000, 768}, {true, 24000, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + (c.capture ? " capture" : " playback"));
    platform::SetSimPcmRate(c.rate);
    auto stream = platform::OpenPcm(c.capture ? "/dev/pcmpnwin" : "/dev/pcmrnwout", c.capture);
    ASSERT_NE(nullptr, stream);
    int samples = c.samples;
    ASSERT_TRUE(stream->SetBlockSamples(&samples));
    std::vector<int16_t> block(static_cast<size_t>(c.samples), 0);
    const int64_t period = Due(1, c.samples, c.rate);
    const int64_t start = m_clock.clock().NowMicros();
    const int blocks = c.rate * 10 / c.samples;  // ten seconds
    for (int n = 1; n <= blocks; ++n) {
      const int bytes =
          c.capture ? stream->Read(block.data(), block.size() * 2) : stream->Write(block.data(), block.size() * 2);
      ASSERT_EQ(c.samples * 2, bytes);
      const int64_t now = m_clock.clock().NowMicros();
      // Done at its due time, or at once when the caller came after it.
      const int64_t due = start + Due(static_cast<uint64_t>(n), c.samples, c.rate);
      ASSERT_GE(now, due) << n;
      if (n % 7 != 1) {
        ASSERT_EQ(due, now) << n;
      }
      // Processing: mostly a little, after every 7th block more than a period.
      m_clock.clock().Advance(n % 7 == 0 ? period + period / 2 : (n * 37) % (period / 2));
    }
    // Ten seconds of audio took ten seconds (and the last processing).
    EXPECT_LT(m_clock.clock().NowMicros() - (start + 10000000), period);
    int value = 0;  // the last block's end
    ASSERT_TRUE(stream->GetCycleTimerValue(&value));
    EXPECT_EQ(static_cast<uint32_t>(start + 10000000), static_cast<uint32_t>(value));
  }
}

// A process that stalls far beyond the driver's buffering (a debugger, a
// stopped process) gets a new schedule instead of a burst of old blocks.
TEST_F(SimPcm, AStalledCallerStartsANewSchedule) {
  auto stream = platform::OpenPcm("/dev/pcmrnwout", false);
  ASSERT_NE(nullptr, stream);
  std::vector<int16_t> block(128, 0);
  for (int n = 0; n < 10; ++n) ASSERT_EQ(256, stream->Write(block.data(), 256));
  m_clock.AdvanceMs(5000);
  const int64_t resumed = m_clock.clock().NowMicros();
  ASSERT_EQ(256, stream->Write(block.data(), 256));
  EXPECT_EQ(resumed + 2667, m_clock.clock().NowMicros());
  ASSERT_EQ(256, stream->Write(block.data(), 256));
  EXPECT_EQ(resumed + 5334, m_clock.clock().NowMicros());
}

// The devices run at the rate of the audio driver the board loaded: the
// station's own driver load (its board type and version) decides it, as
// the driver does on the board, so a 24 kHz audio path plays at its pitch.
TEST_F(SimPcm, DevicesRunAtTheRateOfTheLoadedAudioDriver) {
  EXPECT_EQ(48000, platform::SimPcmRate());  // no driver loaded
  ASSERT_TRUE(
      platform::Runner()
          .Run(platform::LoadModuleCommand("/usr/sbin/drivers/audio.ko",
                                           "dpl_processor_board_type=beltpack_arm dpl_processor_board_version=1"))
          .ok());
  EXPECT_EQ(Read("/sys/module/audio/parameters/dpl_processor_board_type"), "beltpack_arm\n");
  EXPECT_EQ(24000, platform::SimPcmRate());

  // A 1000 Hz tone read at the device's rate: 24 samples a period, and a
  // block of 64 samples takes 2667 us.
  platform::SimPcmCapture tone;
  tone.kind = platform::SimPcmCapture::kTone;
  tone.toneHz = 1000;
  platform::SetSimPcmCapture(tone);
  auto capture = platform::OpenPcm("/dev/pcmpnwin", true);
  ASSERT_NE(nullptr, capture);
  int samples = 64;
  ASSERT_TRUE(capture->SetBlockSamples(&samples));
  std::vector<int16_t> block(64);
  const int64_t start = m_clock.clock().NowMicros();
  ASSERT_EQ(128, capture->Read(block.data(), 128));
  EXPECT_EQ(start + 2667, m_clock.clock().NowMicros());
  EXPECT_EQ(0, block[0]);
  EXPECT_EQ(0, block[12]);  // half a period
  EXPECT_EQ(block[1], block[25]);
  EXPECT_GT(block[6], 7900);  // a quarter period: the peak

  // Playback keeps the same pace.
  auto playback = platform::OpenPcm("/dev/pcmrnwout", false);
  ASSERT_NE(nullptr, playback);
  const int64_t before = m_clock.clock().NowMicros();
  for (int n = 0; n < 9; ++n) ASSERT_EQ(128, playback->Write(block.data(), 128));
  EXPECT_EQ(before + 24000, m_clock.clock().NowMicros());

  // A tool or test that sets a rate gets it; 0 follows the driver again.
  platform::SetSimPcmRate(48000);
  EXPECT_EQ(48000, platform::SimPcmRate());
  platform::SetSimPcmRate(0);
  EXPECT_EQ(24000, platform::SimPcmRate());
}

TEST(SimPcmDriverRate, FollowsTheBoardTypeAndVersionOfTheDriver) {
  const struct {
    const char* type;
    int version;
    int rate;
  } cases[] = {{"beltpack_arm", 0, 24000},  {"beltpack_arm", 4, 24000},   {"remotestation", 0, 48000},
               {"remotestation", 1, 24000}, {"speakerstation", 2, 24000}, {"userstation", 0, 48000},
               {"masterstation", 3, 48000}, {"optioncard-4W", 1, 48000},  {"", 1, 48000}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.rate, platform::SimPcmDriverRate(c.type, c.version)) << c.type << " " << c.version;
  }
}

}  // namespace
