// The audio factory test driven by an operator script: its 29 steps and the
// 8 answers in the report, the keyset volumes it sets, and its own talk on
// the first keyset (LED, media, conference request).
#include "diagnostic/diagaudio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/caudio.h"
#include "diagnostic_fixture.h"
#include "ui/keysets/volumetables.h"

namespace diagnostic_test {
namespace {

enum { kOption = 2, kMenu = 3, kTalkA = 8 };

class FakeAudioStation : public IAudioTestStation {
 public:
  void SetKeysetVolume(unsigned index, uint16_t percent) override {
    calls.push_back("volume " + std::to_string(index) + " " + std::to_string(percent));
  }
  void ResumeOutgoingMedia() override { calls.push_back("resume"); }
  void PauseOutgoingMedia() override { calls.push_back("pause"); }
  void JoinKeysetConference(unsigned index, int32_t request) override {
    calls.push_back("join " + std::to_string(index) + " " + std::to_string(request));
  }
  std::vector<std::string> calls;
};

class AudioTest : public DiagnosticTest {
 protected:
  std::string Report() const { return Read("/mnt/tests/TB-330_SIM00001_test_report_00000001_audio.txt"); }
  FakeAudioStation station;
  CAudio audio;
};

TEST_F(AudioTest, ARunWalksTheStepsSetsVolumesAndTalksOnTheFirstKeyset) {
  // Info steps go on with the menu key; questions: menu good, option fail.
  // Step 19 (talk) is ended by the talk key, step 24 by the menu key.
  for (int step = 0; step < CDiagAudio::kSteps; ++step) {
    const CDiagAudio::Kind kind = CDiagAudio::kTable[step].kind;
    if (kind == CDiagAudio::kQuestion) {
      clock.Tap(step == 9 || step == 26 ? kOption : kMenu);
    } else {
      clock.Tap(step == 19 ? kTalkA : kMenu);
    }
  }
  auto test = std::make_unique<CDiagAudio>(owner, station, audio);
  const int steps = RunWhole(std::move(test));
  EXPECT_EQ(steps, 30) << "29 steps, then the final message";
  EXPECT_EQ(clock.Left(), 0u);

  const std::string report = Report();
  EXPECT_EQ(Results(report),
            (std::vector<std::string>{"PASS", "PASS", "FAIL", "PASS", "PASS", "PASS", "PASS", "FAIL"}));
  for (const char* line :
       {"0 - Audio Tests ...", "0 - Audio Test #1", "1 - Pair with TSX over PL", "3 - Press Menu to continue",
        "1 - Is H/S LED ON @ TSX ?", "2 - Press Menu (if good)", "3 - Press Option (if fail)",
        "3 - Waiting TALK1 or Menu...", "0 - Audio Test #29", "2 - from TSX, UUT and AP", "0 - Tests are done."}) {
    EXPECT_NE(report.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  const std::string max = std::to_string(CVolumeTables::GetPercentValue(29));
  const std::string mid = std::to_string(CVolumeTables::GetPercentValue(14));
  EXPECT_EQ(station.calls, (std::vector<std::string>{"volume 0 " + max, "volume 1 " + max, "volume 0 " + mid,
                                                     "volume 1 " + mid, "resume", "join 0 2", "join 0 1", "pause"}));
  // The talk LED in the talk key's red, then its idle look.
  EXPECT_EQ(WritesTo("/sys/class/twios/led_talk_a_red/value"), (std::vector<std::string>{"10", "1"}));
  EXPECT_EQ(WritesTo("/sys/class/twios/led_talk_a_green/value"), (std::vector<std::string>{"0", "0"}));
  for (int output : {2, 3}) {
    EXPECT_TRUE(audio.HeadsetOutput(output).Limiter().IsEnabled());
    EXPECT_EQ(audio.HeadsetOutput(output).Limiter().GetThreshold(), -13);
    EXPECT_EQ(audio.HeadsetOutput(output).Limiter().GetParameter(), 12);
  }
}

TEST_F(AudioTest, TheMenuKeyAlsoStartsTheTalkStep) {
  auto test = std::make_unique<CDiagAudio>(owner, station, audio);
  test->OpenTestReport("SIM00001");
  test->Setup();
  for (int step = 0; step < 19; ++step) clock.Tap(kMenu);
  for (int step = 0; step < 19; ++step) test->Diagnose();
  clock.Tap(kMenu);
  test->Diagnose();
  EXPECT_EQ(test->GetStep(), 20);
  ASSERT_GE(station.calls.size(), 2u);
  EXPECT_EQ(station.calls[station.calls.size() - 2], "resume");
  EXPECT_EQ(station.calls.back(), "join 0 2");
}

}  // namespace
}  // namespace diagnostic_test
