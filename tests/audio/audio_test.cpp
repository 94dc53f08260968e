/*
 * Checks the gain arithmetic and the binary records that the audio classes write to the driver's
 * control files. The files live in a simulated board root; a Python script decodes them, so the
 * byte layout is verified independently of the C++ structures that produced it. Mixer changes
 * rewrite the whole coefficient record, while stream gains, limiters and the contour filter have a
 * file each. A log of simulated board writes shows how often a file was really written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "audio/caudio.h"
#include "platform/boardio.h"
#include "support/checker.h"
#include "support/sim_root.h"
#include "support/trace_capture.h"

namespace {

// Q15 puts unity at 32767, so -6 dB is 0.5012 * 32767 = 16422. The low end departs from that
// formula: -77 dB would compute to about 4.6 but the table holds 3, and -80 dB and below are
// silent.
TEST(DbToGain, FollowsTheQ15Table) {
  const struct {
    int dB;
    int16_t gain;
  } cases[] = {{-200, 0},
               {-81, 0},
               {-80, 0},
               {-77, 3},
               {-74, 6},
               {-73, 7},
               {-42, 260},
               {-6, 16422},
               {-3, 23197},
               {-1, 29204},
               {0, 32767},
               // Above unity the Q15 value would wrap negative: it stays at unity.
               {1, 32767},
               {6, 32767},
               {40, 32767}};
  for (const auto& c : cases) EXPECT_EQ(DbToGain(c.dB), c.gain) << c.dB << " dB";
}

// Unity is 32 and the result is rounded: 6 dB gives 32 * 1.995 = 63.8, hence 64, and 12 dB gives
// 127.4, hence 127.
TEST(LinearGain, FollowsThe32Scale) {
  EXPECT_EQ(CTDMStream::LinearGain(0.0f), 32);
  EXPECT_EQ(CTDMStream::LinearGain(6.0f), 64);
  EXPECT_EQ(CTDMStream::LinearGain(12.0f), 127);
  EXPECT_EQ(CTDMStream::LinearGain(-6.0f), 16);
  EXPECT_EQ(CTDMStream::LinearGain(-80.0f), 0);
}

// A root with the driver's four control files; records are read back by
// Python's struct module.
class AudioDriverTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    // The files must exist beforehand, because the driver code skips a missing control file
    // instead of creating it.
    for (const char* file :
         {kAudioDriverCoefficientsPath, kAudioLimiterValuesPath, kAudioGainValuesPath, kAudioContourCoefficientsPath}) {
      Write(file, "");
    }
    // Drops earlier entries from the write log so that the counts in a test cover its own writes.
    platform::ClearSimBoardWritesForTests();
  }

  // The record in the file as Python's struct module reads it.
  std::vector<long> Decode(const std::string& format, const char* boardPath) {
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/audio/read_record.py";
    std::string output;
    EXPECT_EQ(RunChecker({"python3", script, format, Path(boardPath)}, &output), 0) << output;
    std::vector<long> values;
    std::istringstream in(output);
    // Reading stops at the first token that is not a number, so unexpected script output gives a
    // short list and the comparison fails.
    for (long v; in >> v;) values.push_back(v);
    return values;
  }
  // 42 little-endian 16-bit values: outputs 0 to 5 by inputs 0 to 6.
  std::vector<long> Coefficients() { return Decode("<42h", kAudioDriverCoefficientsPath); }
  size_t WritesTo(const char* boardPath) {
    size_t n = 0;
    for (const auto& w : platform::GetSimBoardWrites()) n += w.path == boardPath;
    return n;
  }
  // Rows are outputs and columns are inputs. With seven columns, output 2 and input 4 meet at 2 *
  // 7 + 4 = 18.
  static int Cell(int row, int column) { return row * CMixer::kColumns + column; }

  // Each test gets its own object, so its gains start at zero whatever other tests did.
  CAudio m_audio;
};

TEST_F(AudioDriverTest, SetGainChangesOneCellOfTheCoefficientRecord) {
  CMixer& mixer = m_audio.Mixer();
  mixer.SetGain(m_audio.HeadsetOutput(2), m_audio.NetworkInput(4), 32767);
  std::vector<long> expected(42, 0);
  // The record holds the cell gain multiplied by a second Q15 factor of 32767, so full gain loses
  // one step: (32767 * 32767) >> 15 = 32766.
  expected[Cell(2, 4)] = 32766;
  EXPECT_EQ(Coefficients(), expected);
  mixer.SetGain(m_audio.NetworkOutput(4), m_audio.PanelMic(), DbToGain(-6));
  mixer.SetGain(m_audio.HeadsetOutput(0), m_audio.Tone(), -32768);
  expected[Cell(4, 0)] = (32767 * 16422) >> 15;
  expected[Cell(0, 6)] = -32767;
  EXPECT_EQ(Coefficients(), expected);
  // The getter returns the gain as it was set, 16422, while the record carries the scaled 16421.
  EXPECT_EQ(mixer.GetGain(4, 0), 16422);
  EXPECT_EQ(WritesTo(kAudioDriverCoefficientsPath), 3u);
  mixer.ClearGains();
  EXPECT_EQ(Coefficients(), std::vector<long>(42, 0));
}

// Position 15 is the centre with both outputs at full gain. Moving away lowers only the far side,
// and the cases fit 3 dB a step: position 14 gives output 3 -3 dB (23197), position 1 is 14 steps
// away and gives -42 dB (260). The end positions 0 and 30 mute the far side entirely.
TEST_F(AudioDriverTest, BalanceSplitsASourceBetweenHeadsetOutputsTwoAndThree) {
  const struct {
    int input;
    int position;
    int16_t output2, output3;
  } cases[] = {{4, 15, 32767, 32767}, {4, 0, 32767, 0},   {5, 16, 23197, 32767}, {5, 30, 0, 32767},
               {4, 14, 32767, 23197}, {4, 1, 32767, 260}, {5, 29, 260, 32767}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input << " position " << c.position);
    platform::ClearSimBoardWritesForTests();
    m_audio.Mixer().SetBalance(m_audio.NetworkInput(c.input), c.position);
    EXPECT_EQ(m_audio.Mixer().GetGain(2, c.input), c.output2);
    EXPECT_EQ(m_audio.Mixer().GetGain(3, c.input), c.output3);
    const std::vector<long> coefficients = Coefficients();
    ASSERT_EQ(coefficients.size(), 42u);
    EXPECT_EQ(coefficients[Cell(2, c.input)], (32767 * c.output2) >> 15);
    EXPECT_EQ(coefficients[Cell(3, c.input)], (32767 * c.output3) >> 15);
    EXPECT_EQ(WritesTo(kAudioDriverCoefficientsPath), 2u);  // one refresh per cell
  }
}

// Direction is 0 for an output and 1 for an input. Every write replaces the previous record, so
// the file shows just the latest change.
TEST_F(AudioDriverTest, GainRecordsCarryDirectionIndexAndLinearGain) {
  CTDMStream::SetGainBydB(m_audio.HeadsetOutput(2), 0.0f);
  EXPECT_EQ(Decode("<3i", kAudioGainValuesPath), (std::vector<long>{0, 2, 32}));
  CTDMStream::SetGainBydB(m_audio.HeadsetOutput(3), 12.0f);
  EXPECT_EQ(Decode("<3i", kAudioGainValuesPath), (std::vector<long>{0, 3, 127}));
  TraceCapture trace;
  CTDMStream::SetGainBydB(m_audio.PanelMic(), -6.0f);
  EXPECT_EQ(Decode("<3i", kAudioGainValuesPath), (std::vector<long>{1, 0, 16}));
  EXPECT_FLOAT_EQ(m_audio.PanelMic().GetGainDb(), -6.0f);
  EXPECT_TRUE(trace.Contains("CTDMStream::SetGainBydB() new gain values received are 1, 0, 16"));
}

TEST_F(AudioDriverTest, LimiterRecordsCarryTheLimiterOfTheOutput) {
  // Limiter ids are not output indexes throughout: outputs 0 and 1 use limiters 4 and 5, while
  // outputs 2 and 3 use 2 and 3.
  EXPECT_EQ(m_audio.HeadsetOutput(0).Limiter().GetId(), 4);
  EXPECT_EQ(m_audio.HeadsetOutput(1).Limiter().GetId(), 5);
  EXPECT_FALSE(m_audio.HeadsetOutput(2).Limiter().IsEnabled());
  m_audio.HeadsetOutput(2).Limiter().SetLimit(-19, 12);
  // The second value is the enable flag: setting a limit also switches on the limiter that was
  // disabled just above.
  EXPECT_EQ(Decode("<4i", kAudioLimiterValuesPath), (std::vector<long>{2, 1, -19, 12}));
  m_audio.HeadsetOutput(3).Limiter().SetLimit(-31, 12);
  EXPECT_EQ(Decode("<4i", kAudioLimiterValuesPath), (std::vector<long>{3, 1, -31, 12}));
}

TEST_F(AudioDriverTest, ContourFilterOnWritesItsSectionsAndOffWritesZeros) {
  TraceCapture trace;
  m_audio.PanelMic().SetContourFilterState(2);
  const std::vector<long> on = Decode("<21i", kAudioContourCoefficientsPath);
  ASSERT_EQ(on.size(), 21u);
  EXPECT_EQ(on[0], 1);
  EXPECT_EQ(on[1], 618394496);
  const double sections[20] = {0.575924754142761, 1.15184962749481,  0.575924754142761, 0.871728539466858,
                               0.431970596313477, 0.94073,           -1.641662,         0.708096,
                               -1.637284,         0.653205,          0.945976853370667, -1.89195370674133,
                               0.945976853370667, -1.88903307914734, 0.894874334335327, 0.963652729988098,
                               -1.92730557918549, 0.963652729988098, -1.92598402500153, 0.928627133369446};
  // Coefficients are fixed point with 30 fraction bits, which fits magnitudes below 2 into 32
  // bits. The cast truncates toward zero after adding 0.5, so negative values are not rounded to
  // nearest: -10.7 would become -10. The expectation has to use this same arithmetic.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(on[1 + i], static_cast<long>(0.5 + sections[i] * 1073741824.0)) << i;
  EXPECT_TRUE(trace.Contains("(enable=yes --> 20 coefficients)"));
  // Of the modes tried here only 2 enables the filter. The others still write a full record of 21
  // * 4 = 84 bytes, with the enable flag and coefficients at zero.
  for (int mode : {0, 1, 3}) {
    m_audio.PanelMic().SetContourFilterState(mode);
    EXPECT_EQ(Decode("<21i", kAudioContourCoefficientsPath), std::vector<long>(21, 0)) << mode;
    EXPECT_EQ(Read(kAudioContourCoefficientsPath).size(), 84u);
  }
}

// The mixer remembers a gain even when its record cannot be written. Since each write carries the
// full matrix, the first cell reaches the driver together with the second one.
TEST_F(AudioDriverTest, AMissingControlFileIsSkippedAndTheNextWriteCarriesEverything) {
  std::remove(Path(kAudioDriverCoefficientsPath).c_str());
  m_audio.Mixer().SetGain(m_audio.HeadsetOutput(2), m_audio.NetworkInput(4), 32767);
  EXPECT_FALSE(Exists(kAudioDriverCoefficientsPath));
  EXPECT_EQ(WritesTo(kAudioDriverCoefficientsPath), 0u);
  Write(kAudioDriverCoefficientsPath, "");
  m_audio.Mixer().SetGain(m_audio.NetworkOutput(4), m_audio.PanelMic(), 32767);
  std::vector<long> expected(42, 0);
  expected[Cell(2, 4)] = 32766;
  expected[Cell(4, 0)] = 32766;
  EXPECT_EQ(Coefficients(), expected);
}

TEST(AudioAggregate, HoldsTheStreamsOfTheDriver) {
  CAudio& audio = CAudio::Instance();
  EXPECT_EQ(&audio, &CAudio::Instance());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(audio.HeadsetOutput(i).GetIndex(), i);
    EXPECT_EQ(audio.HeadsetOutput(i).GetDirection(), 0);
  }
  EXPECT_EQ(audio.NetworkOutput(5).GetIndex(), 5);
  EXPECT_EQ(audio.PanelMic().GetDirection(), 1);
  EXPECT_EQ(audio.MicInput().GetIndex(), 1);
  EXPECT_EQ(audio.TDMInput(3).GetIndex(), 3);
  EXPECT_EQ(audio.NetworkInput(5).GetIndex(), 5);
  EXPECT_EQ(audio.Tone().GetIndex(), 6);
  // This is the process-wide instance, so the check holds only as long as no test in the same
  // program sets gains on it.
  for (int r = 0; r < CMixer::kRows; ++r) {
    for (int c = 0; c < CMixer::kColumns; ++c) EXPECT_EQ(audio.Mixer().GetGain(r, c), 0);
  }
}

}  // namespace
