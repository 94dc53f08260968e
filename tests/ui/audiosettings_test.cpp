/*
 * Checks the sidetone control and the beltpack audio settings controller against a simulated audio
 * driver. Each test puts values into the stored configuration, calls the class under test and
 * reads back the result as mixer cells, records written to driver paths, the connector file or
 * posted UI events. The audio root holds the configuration, the mixer and the write log that a
 * test's objects share, so tests that count writes clear the log after their preparation.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "keyset_fixture.h"
#include "support/trace_capture.h"
#include "ui/audio/audiosettingscontroller.h"
#include "ui/audio/sidetonecontrol.h"
#include "ui/keysets/encoder.h"
#include "ui/keysets/keysetbuttons.h"
#include "ui/keysets/panelbuttons.h"
#include "ui/keysets/volumetables.h"

namespace {

using audio_test::AudioRoot;
using audio_test::PostedEvents;
using Records = std::vector<std::vector<long>>;

const char* const kBias = "/sys/class/twios/mic_bias/value";
const char* const kMicGain = "/sys/class/twios/mic_gain/value";
// Raw coefficient records hold 42 values as 6 rows of 7, so the panel microphone cell of row r
// sits at r * 7 + 0.
const int kPanelMicColumn = 0;

// A talk key whose state and assignment the test sets.
class StubTalkKey : public CAppTalkButton {
 public:
  using CAppTalkButton::CAppTalkButton;
  // Writes the inherited members directly, so no key event or latch timer is involved. The tests
  // follow it with OnTalkStateChanged or Init, which make the control look at the keys again.
  void Set(bool active, bool isAssigned) {
    m_state = active ? kActive : kInactive;
    assigned = isAssigned;
  }
};

class StubEncoder : public CAppEncoder {
 public:
  using CAppEncoder::CAppEncoder;
  void OnEncoderEvent(int) override {}
  void OnButtonActive() override {}
  void OnButtonInactive() override {}
};

// The sidetone control over two keysets' stub keys and encoders.
class SidetoneTest : public keyset_test::KeysetFixture {
 protected:
  void SetUp() override {
    KeysetFixture::SetUp();
    Build(false);
    for (int i = 0; i < 2; ++i) {
      keys.push_back(std::make_shared<StubTalkKey>(activity, *list, fcEventUI::dplTalk1 + 3 * i));
      encoders.push_back(
          std::make_shared<StubEncoder>(activity, fcEventUI::dplEnc1Button + 3 * i, fcEventUI::dplEnc1 + i));
      sidetone.AddTalkButton(keys.back());
      sidetone.AddEncoder(encoders.back());
    }
  }
  int16_t Cell(int output) { return r.audio.Mixer().GetGain(output, kPanelMicColumn); }
  // Table gains are unsigned while mixer cells are signed 16-bit, hence the casts in the
  // comparisons. The default attenuation of 12 fits a stored sidetone gain of -12 dB.
  uint16_t StepGain(int step, int attenuation = 12) {
    return CVolumeTables::GetTableForAttenuation(attenuation)[step].gain;
  }
  void Talk(int keyset, bool active, bool assigned = true) {
    keys[keyset]->Set(active, assigned);
    sidetone.OnTalkStateChanged();
  }

  AudioRoot r;
  CLoudestEncoderSideToneControl sidetone{r.Config(), r.audio};
  std::vector<std::shared_ptr<StubTalkKey>> keys;
  std::vector<std::shared_ptr<StubEncoder>> encoders;
};

// Mode 0 keeps the sidetone off, mode 1 takes the highest level among encoders whose talk key is
// active, and mode 2 uses step 29 once a key is active. With levels 12 and 20, mode 1 gives 12 for
// the first key alone and 20 for the second or both.
TEST_F(SidetoneTest, ModesFollowTheTalkKeys) {
  r.Config().SetSidetoneGain(-12);
  encoders[0]->SetLevel(12);
  encoders[1]->SetLevel(20);
  struct Case {
    int mode;
    bool talkA, talkB;
    int step;
  };
  const Case cases[] = {
      {0, true, true, 0},   {0, false, false, 0}, {1, false, false, 0}, {1, true, false, 12}, {1, true, true, 20},
      {1, false, true, 20}, {2, false, false, 0}, {2, true, false, 29}, {2, false, true, 29}, {2, true, true, 29},
  };
  for (const Case& c : cases) {
    r.Config().SetSidetoneControl(static_cast<ZEL::sidetone_control>(c.mode));
    keys[0]->Set(c.talkA, true);
    keys[1]->Set(c.talkB, true);
    sidetone.Init(r.Config(), false);
    EXPECT_EQ(sidetone.GetLevel(), c.step) << c.mode << c.talkA << c.talkB;
    EXPECT_EQ(Cell(2), static_cast<int16_t>(StepGain(c.step))) << c.mode << c.talkA << c.talkB;
    EXPECT_EQ(Cell(3), 0) << "not binaural";
  }
}

// The second Init argument makes output 3 follow output 2. Even in non-tracking mode the cells
// stay 0 until a key is active.
TEST_F(SidetoneTest, NonTrackingPressAndReleaseAndTheBinauralOutput) {
  r.Config().SetSidetoneControl(ZEL::SIDETONE_NON_TRACKING);
  r.Config().SetSidetoneGain(0);
  sidetone.Init(r.Config(), true);
  EXPECT_EQ(Cell(2), 0);
  Talk(0, true);
  EXPECT_EQ(Cell(2), static_cast<int16_t>(StepGain(29, 0)));
  EXPECT_EQ(Cell(3), static_cast<int16_t>(StepGain(29, 0)));
  Talk(0, false);
  EXPECT_EQ(Cell(2), 0);
  EXPECT_EQ(Cell(3), 0);
}

// Key 0 is active with the louder encoder, 25, but has no assignment, so the level must come from
// key 1's encoder.
TEST_F(SidetoneTest, AnActiveKeyWithoutAConferenceDoesNotCount) {
  r.Config().SetSidetoneControl(ZEL::SIDETONE_TRACKING);
  sidetone.Init(r.Config(), false);
  encoders[0]->SetLevel(25);
  encoders[1]->SetLevel(9);
  Talk(1, true);
  Talk(0, true, false);
  EXPECT_EQ(sidetone.GetLevel(), 9);
}

// The mixer is written only if the resulting cell value differs. Step 29 stays selected while a
// key talks in mode 2, so -6 to -9 dB changes the value through the table alone and costs one
// write.
TEST_F(SidetoneTest, GainChangesRewriteTheMixerOnlyWhenTheGainChanges) {
  r.Config().SetSidetoneControl(ZEL::SIDETONE_NON_TRACKING);
  r.Config().SetSidetoneGain(-6);
  sidetone.Init(r.Config(), false);
  Talk(0, true);
  r.ClearWrites();
  sidetone.SetSidetoneGain(r.Config(), -6);
  EXPECT_EQ(r.WritesTo(kAudioDriverCoefficientsPath), 0u);
  sidetone.SetSidetoneGain(r.Config(), -9);  // same step 29, another table
  EXPECT_EQ(r.WritesTo(kAudioDriverCoefficientsPath), 1u);
  EXPECT_EQ(Cell(2), static_cast<int16_t>(StepGain(29, 9)));
  EXPECT_EQ(r.Config().GetSidetoneGain(), -9);
  r.ClearWrites();
  sidetone.OnTalkStateChanged();  // nothing moved
  EXPECT_EQ(r.WritesTo(kAudioDriverCoefficientsPath), 0u);
  sidetone.SetSidetoneControl(r.Config(), 2);
  EXPECT_EQ(r.WritesTo(kAudioDriverCoefficientsPath), 0u);
  sidetone.SetSidetoneControl(r.Config(), 0);
  EXPECT_EQ(Cell(2), 0);
  EXPECT_EQ(r.Config().GetSidetoneControl(), ZEL::SIDETONE_DISABLED);
}

// Between two tables the larger attenuation wins, so -4 dB takes 6 and -31 dB takes 80. Anything
// quieter than the last table stays at 80, and the positive gains 1 and 5 are expected to take the
// 3 dB table.
TEST(SidetoneTables, AGainWithoutATableTakesTheNextQuieterOne) {
  test_support::TraceCapture trace;
  struct Case {
    int gain, attenuation;
  } const cases[] = {{0, 0}, {-3, 3}, {-30, 30}, {-80, 80}, {-4, 6}, {-29, 30}, {-31, 80}, {-200, 80}, {5, 3}, {1, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(CSideToneControl::TableForGain(c.gain), CVolumeTables::GetTableForAttenuation(c.attenuation)) << c.gain;
  }
  EXPECT_NE(trace.Text().find("no table for sidetone gain -4 dB, using -6 dB"), std::string::npos) << trace.Text();
}

// The beltpack audio settings controller over its sidetone control.
class AudioSettingsTest : public testing::Test {
 protected:
  AudioRoot r;
  PostedEvents posted;
  CLoudestEncoderSideToneControl sidetone{r.Config(), r.audio};
  CBeltpackAudioSettingsController controller{sidetone, r.audio, posted.Poster()};
};

// Setting the stored limit again neither writes nor posts. A new limit gives a record each for
// outputs 2 and 3, whose third number is the limit minus 25: 6 gives -19 here, 0 gives -25 in the
// start test.
TEST_F(AudioSettingsTest, HeadphoneLimiterWritesBothLimitersAndTellsTheDisplay) {
  const int stored = r.Config().GetHeadphoneLimit();
  controller.SetHeadphoneLimiter(r.Config(), stored);
  EXPECT_EQ(r.WritesTo(kAudioLimiterValuesPath), 0u);
  EXPECT_TRUE(posted.events.empty());
  controller.SetHeadphoneLimiter(r.Config(), 6);
  EXPECT_EQ(r.Records("<4i", kAudioLimiterValuesPath), (Records{{2, 1, -19, 12}, {3, 1, -19, 12}}));
  ASSERT_EQ(posted.events.size(), 1u);
  EXPECT_EQ(posted.events[0]->getKey(), fcEventUI::uiHeadphoneLimiterUpdate);
  EXPECT_EQ(posted.events[0]->GetData(), 6);
  EXPECT_EQ(r.Config().GetHeadphoneLimit(), 6);
}

TEST_F(AudioSettingsTest, ReadersClampWhatARoleCarries) {
  r.Config().SetHeadphoneGain(-3);
  EXPECT_EQ(controller.GetHeadphoneGain(r.Config()), 0);
  r.Config().SetHeadphoneGain(15);
  EXPECT_EQ(controller.GetHeadphoneGain(r.Config()), 12);
  // The role file names only -6, 0, 6 and 12 for the limit.
  EXPECT_EQ(CAudioSettingsController::ClampHeadphoneLimit(20), 12);
  EXPECT_EQ(CAudioSettingsController::ClampHeadphoneLimit(-9), -6);
  EXPECT_EQ(CAudioSettingsController::ClampHeadphoneLimit(6), 6);
}

// 3 lies between -6 and 12, so clamping alone would let it through. It is refused for not being a
// named limit, and neither driver nor configuration takes it.
TEST_F(AudioSettingsTest, ALimitWithoutARoleNameIsRefused) {
  controller.SetHeadphoneLimiter(r.Config(), 3);
  EXPECT_EQ(r.WritesTo(kAudioLimiterValuesPath), 0u);
  EXPECT_NE(r.Config().GetHeadphoneLimit(), 3);
}

TEST_F(AudioSettingsTest, HeadphoneGainGoesToBothHeadsetOutputsOnce) {
  controller.SetHeadphoneGain(r.Config(), 6);
  EXPECT_EQ(r.Records("<3i", kAudioGainValuesPath), (Records{{0, 2, 64}, {0, 3, 64}}));
  r.ClearWrites();
  controller.SetHeadphoneGain(r.Config(), 6);
  EXPECT_EQ(r.WritesTo(kAudioGainValuesPath), 0u);
}

// The two files do not simply mirror each other: type 9 sets both to 1, types 4, 7 and 8 only the
// bias, types 1 and 3 only the gain. Clearing the log in each case lets the one-element lists
// prove a single write per file.
TEST_F(AudioSettingsTest, MicTypeSetsBiasGainFileAndPanelGain) {
  struct Case {
    int type;
    bool contour;
    const char* bias;
    const char* micGain;
    float gainDb;
  } const cases[] = {
      {1, false, "0", "1", 1.0f}, {3, true, "0", "1", -3.0f},   {4, false, "1", "0", 1.0f},
      {7, true, "1", "0", -6.0f}, {8, false, "1", "0", -11.0f}, {9, true, "1", "1", 3.0f},
  };
  for (const auto& c : cases) {
    r.Config().SetMicContourFilterEnabled(c.contour);
    r.ClearWrites();
    controller.SetHeadsetMicType(r.Config(), c.type);
    EXPECT_EQ(r.Values(kBias), std::vector<std::string>{c.bias}) << c.type;
    EXPECT_EQ(r.Values(kMicGain), std::vector<std::string>{c.micGain}) << c.type;
    EXPECT_FLOAT_EQ(r.audio.PanelMic().GetGainDb(), c.gainDb) << c.type;
    EXPECT_EQ(r.Config().GetHeadsetMicType(), c.type);
  }
  // Type 7 with the contour filter: the gain record says -6 dB.
  r.Config().SetMicContourFilterEnabled(true);
  controller.SetHeadsetMicType(r.Config(), 7);
  EXPECT_EQ(r.Records("<3i", kAudioGainValuesPath).back(), (std::vector<long>{1, 0, CTDMStream::LinearGain(-6.0f)}));
  EXPECT_EQ(r.Records("<i20i", kAudioContourCoefficientsPath).back()[0], 1);
}

// A contour record is 21 integers, a leading one that is 1 while the filter is on, then 20
// coefficients. Switching it off zeroes them all and also recomputes the microphone gain.
TEST_F(AudioSettingsTest, ContourFilterOffWritesAZeroFilterAndTheLowerBase) {
  r.Config().SetHeadsetMicType(ZEL::MIC_DYNAMIC_6);
  controller.SetContourFilterEnabled(r.Config(), false);
  EXPECT_FALSE(r.Config().GetMicContourFilterEnabled());
  EXPECT_EQ(r.Records("<i20i", kAudioContourCoefficientsPath).back(), std::vector<long>(21, 0));
  EXPECT_FLOAT_EQ(r.audio.PanelMic().GetGainDb(), -5.0f);
}

// Connector 1 sends both network inputs to both outputs by their stored balance and opens the
// microphone cell of row 5. Connector 0 sends input 4 to output 2 and input 5 to output 3 alone,
// and closes that cell.
TEST_F(AudioSettingsTest, ConnectorsRouteTheNetworkInputsAndTellTheSidetone) {
  CMixer& mixer = r.audio.Mixer();
  r.Config().SetBinauralMode(0, 10);
  r.Config().SetBinauralMode(1, 20);
  controller.SetHeadsetConnector(r.Config(), 1);
  // The connector is stored as four bytes, lowest first. The explicit length is needed because a
  // string built from the literal alone would end at its first zero byte.
  EXPECT_EQ(r.sim.Read("/mnt/flash/.headset"), std::string("\x01\0\0\0", 4));
  EXPECT_TRUE(sidetone.IsBinaural());
  EXPECT_EQ(mixer.GetGain(5, kPanelMicColumn), CMixer::kUnity);
  CMixer expected;
  expected.SetBalance(r.audio.NetworkInput(4), 10);
  expected.SetBalance(r.audio.NetworkInput(5), 20);
  for (int row : {2, 3}) {
    for (int column : {4, 5}) EXPECT_EQ(mixer.GetGain(row, column), expected.GetGain(row, column)) << row << column;
  }
  controller.SetHeadsetConnector(r.Config(), 0);
  EXPECT_EQ(r.sim.Read("/mnt/flash/.headset"), std::string("\0\0\0\0", 4));
  EXPECT_FALSE(sidetone.IsBinaural());
  EXPECT_EQ(mixer.GetGain(5, kPanelMicColumn), 0);
  EXPECT_EQ(mixer.GetGain(2, 4), CMixer::kUnity);
  EXPECT_EQ(mixer.GetGain(3, 4), 0);
  EXPECT_EQ(mixer.GetGain(3, 5), CMixer::kUnity);
  EXPECT_EQ(mixer.GetGain(2, 5), 0);
}

// Connector 1 comes first to open the row 5 cell. Value 2 must then leave it open: index 5 * 7 + 0
// = 35 still reads 32766 in the records written afterwards, where connector 0 would have closed
// it.
TEST_F(AudioSettingsTest, UnknownConnectorChangesOnlyTheFileAndTheBinauralFlag) {
  controller.SetHeadsetConnector(r.Config(), 1);
  r.ClearWrites();
  controller.SetHeadsetConnector(r.Config(), 2);
  EXPECT_EQ(r.sim.Read("/mnt/flash/.headset"), std::string("\x02\0\0\0", 4));
  EXPECT_FALSE(sidetone.IsBinaural());
  // The sidetone rewrote its cells; the routing of the network inputs stayed.
  for (const auto& values : r.Records("<42h", kAudioDriverCoefficientsPath)) {
    EXPECT_EQ(values[5 * 7 + kPanelMicColumn], 32766);
  }
}

TEST_F(AudioSettingsTest, AnOutOfRangeBalanceIsCentredNotFatal) {
  r.Config().SetBinauralMode(0, 99);
  controller.SetHeadsetConnector(r.Config(), 1);
  CMixer expected;
  expected.SetBalance(r.audio.NetworkInput(4), 15);
  EXPECT_EQ(r.audio.Mixer().GetGain(2, 4), expected.GetGain(2, 4));
}

// The settings are stored before Start, which has to fetch them from the configuration. back()
// looks at the newest bias value, so earlier writes during the start do not matter.
TEST_F(AudioSettingsTest, StartBringsTheStoredSettingsToTheDriver) {
  r.Config().SetHeadphoneLimit(0);
  r.Config().SetHeadsetMicType(ZEL::MIC_DYNAMIC_0);
  r.Config().SetSidetoneControl(ZEL::SIDETONE_NON_TRACKING);
  r.Config().SetHeadsetConnector(1);
  keyset_test::FakeActivity activity;
  auto micOn = std::make_shared<CAppVirtualMicOnButton>(activity);
  controller.Start(r.Config(), micOn);
  EXPECT_TRUE(micOn->GetFlags() & CAppVirtualMicOnButton::kMediaControl4);
  EXPECT_EQ(r.Records("<4i", kAudioLimiterValuesPath), (Records{{2, 1, -25, 12}, {3, 1, -25, 12}}));
  EXPECT_EQ(r.Values(kBias).back(), "1");
  EXPECT_EQ(r.audio.Mixer().GetGain(4, kPanelMicColumn), CMixer::kUnity);
  // The stored 5-pin connector wins over the start's default routing.
  EXPECT_EQ(r.audio.Mixer().GetGain(5, kPanelMicColumn), CMixer::kUnity);
  EXPECT_TRUE(sidetone.IsBinaural());
  EXPECT_EQ(sidetone.GetMode(), 2);
}

}  // namespace
