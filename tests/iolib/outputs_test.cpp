/*
 * Drives key LEDs, haptic motor, buzzer, USB power switch and voltage readings against driver
 * files in a simulated root. The fixture makes the files and clears the write record; a test then
 * calls a device object and checks either the record, which shows order and count, or the files,
 * which show the last value left. The key brightness choice lives outside the objects, so it is
 * reset before and after each test. The power monitor tests stand apart: one checks the
 * conversions alone, the other reads two ADC files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "iolib/cgpo.h"
#include "platform/boardio.h"
#include "support/sim_root.h"
#include "support/trace_capture.h"

namespace {

// Built by count and character, because a std::string made from the literal "\0" would stop at the
// NUL and be empty.
const std::string kNul(1, '\0');

// A root with the I/O driver's files of the six key LEDs, the haptic motor
// and the USB power switch, and an empty write record.
class OutputsTest : public testsupport::SimRootTest {
 protected:
  // The files must exist before a device opens them, since a missing one makes the open fail. The
  // record is cleared last, so a test sees just its own writes.
  void SetUp() override {
    for (const char* led : {"led_opt", "led_talk_a", "led_talk_b", "led_call_a", "led_call_b", "led_menu"}) {
      for (const char* colour : {"red", "green", "blue"}) {
        Write(std::string("/sys/class/twios/") + led + "_" + colour + "/value", "");
      }
    }
    Write("/sys/class/twios/haptic/value", "");
    Write("/sys/class/twios/usb_flash/value", "");
    platform::ClearSimBoardWritesForTests();
    SetKeyBrightnessChoice(0);
  }
  // The choice outlives the fixture object and would otherwise carry over into the next test.
  void TearDown() override { SetKeyBrightnessChoice(0); }

  // The values written, in order, to files whose path starts with the prefix.
  std::vector<std::string> Writes(const std::string& prefix) {
    // A path shorter than the prefix compares unequal, so it is left out.
    // "/sys/class/twios/led_call_a" takes in the red, green and blue files of that key but not
    // those of led_call_b.
    std::vector<std::string> out;
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path.compare(0, prefix.size(), prefix) == 0) out.push_back(w.bytes);
    }
    return out;
  }
  std::vector<std::string> LedWrites() { return Writes("/sys/class/twios/led_call_a"); }
  // The three channel values of the LED as its files show them now.
  std::vector<std::string> Shown(const std::string& led) {
    std::vector<std::string> out;
    for (const char* colour : {"red", "green", "blue"}) {
      out.push_back(Read("/sys/class/twios/" + led + "_" + colour + "/value"));
    }
    return out;
  }
  // The ASSERT returns from this helper only, so the calling test runs on after a failed open.
  // Clearing afterwards keeps writes made while opening out of the counts.
  void OpenCallA(C3LEDButton& led) {
    ASSERT_TRUE(led.Open(GetGpoPath(GPO_LED_CALL_A)));
    platform::ClearSimBoardWritesForTests();
  }
};

TEST_F(OutputsTest, ScaledColourWritesEachChannelAsTextWithNul) {
  C3LEDButton led;
  OpenCallA(led);
  // Level 8 turns the look 14, 4, 0 into 7, 2, 0. At level 2 red shows 1 and green 0, so fractions
  // are dropped rather than rounded.
  led.SetFullLook(14, 4, 0);
  led.SetColour(8);
  EXPECT_EQ(LedWrites(), (std::vector<std::string>{"7" + kNul, "2" + kNul, "0" + kNul}));
  EXPECT_TRUE(led.IsLit());
  led.SetColour(16);
  led.SetColour(2);
  // Each write lands at offset 0 and truncates: the files show the last one.
  EXPECT_EQ(Shown("led_call_a"), (std::vector<std::string>{"1" + kNul, "0" + kNul, "0" + kNul}));
  led.SetColour(LED_COLOUR_OFF);
  EXPECT_EQ(Shown("led_call_a"), (std::vector<std::string>(3, "0" + kNul)));
}

TEST_F(OutputsTest, FixedColoursWriteOnlyTheFullAndAlternateLooks) {
  C3LEDButton led;
  OpenCallA(led);
  led.SetFixedColours(true);
  led.SetFullLook(14, 4, 0);
  led.SetAltLook(5, 1, 0);
  // Level 7 is neither the full nor the alternate look, so nothing reaches the files, yet the key
  // still counts as lit.
  led.SetColour(7);
  EXPECT_TRUE(LedWrites().empty());
  EXPECT_TRUE(led.IsLit());
  led.SetColour(LED_COLOUR_FULL);
  led.SetColour(LED_COLOUR_ALT);
  // These values carry no trailing NUL, unlike the scaled colours and the off state.
  EXPECT_EQ(LedWrites(), (std::vector<std::string>{"14", "4", "0", "5", "1", "0"}));
}

TEST_F(OutputsTest, IdleOfAKeyDarkWhenIdleWritesOffAndClearsTheLevels) {
  C3LEDButton led;
  OpenCallA(led);
  led.SetFixedColours(true);
  led.SetFullLook(10, 0, 0);
  led.SetAltLook(1, 0, 0);
  led.ShowActive();
  EXPECT_TRUE(led.IsLit());
  // ShowActive has written by now; clearing leaves just the writes of ShowIdle to compare.
  platform::ClearSimBoardWritesForTests();
  led.SetDarkWhenIdle(true);
  led.ShowIdle();
  EXPECT_EQ(LedWrites(), (std::vector<std::string>(3, "0" + kNul)));
  EXPECT_FALSE(led.IsLit());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(led.Channel(i).GetLevel(), 0);
  // Not dark when idle: the alternate look, marks cleared, levels kept.
  C3LEDButton other;
  ASSERT_TRUE(other.Open(GetGpoPath(GPO_LED_TALK_A)));
  other.SetFixedColours(true);
  other.SetAltLook(1, 0, 0);
  other.ShowIdle();
  EXPECT_EQ(Shown("led_talk_a"), (std::vector<std::string>{"1", "0", "0"}));
  EXPECT_FALSE(other.IsLit());
  // Nothing here sets a level on this key, so 15 is the level it came with. The dark key above had
  // its levels put to 0 instead.
  EXPECT_EQ(other.Channel(0).GetLevel(), 15);
}

TEST_F(OutputsTest, TallyLooksFollowTheKeyBrightness) {
  // Both looks have zero green and blue, so the red channel alone tells them apart: 10 is the full
  // look, 1 the alternate, 0 off.
  struct Case {
    int choice;
    bool talking;
    const char* bright;  // red channel after ShowTallyBright
    const char* dim;     // red channel after ShowTallyDim
  } cases[] = {
      {0, true, "10", "1"},     // 15/2: full, then idle
      {0, false, "1", "0\0"},   // 15/2 not talking: alternate, then off
      {1, true, "10", "0\0"},   // 15/off: idle is off
      {2, true, "0\0", "0\0"},  // 2/off: both off
      {3, true, "0\0", "0\0"},  // off/off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "choice " << c.choice << " talking " << c.talking);
    SetKeyBrightnessChoice(c.choice);
    C3LEDButton led;
    OpenCallA(led);
    led.SetFixedColours(true);
    led.SetFullLook(10, 0, 0);
    led.SetAltLook(1, 0, 0);
    led.SetTalkingMark(c.talking);
    led.ShowTallyBright();
    // The table holds C strings, which end at the first NUL, so an off entry reads as plain "0".
    // The NUL that the off state writes has to be added back here; "10" and "1" stay as they are.
    const std::string bright = c.bright[0] == '0' && c.bright[1] == '\0' ? "0" + kNul : c.bright;
    EXPECT_EQ(Shown("led_call_a")[0], bright);
    led.ShowTallyDim();
    const std::string dim = c.dim[0] == '0' && c.dim[1] == '\0' ? "0" + kNul : c.dim;
    EXPECT_EQ(Shown("led_call_a")[0], dim);
  }
}

TEST_F(OutputsTest, KeyBrightnessChoicesSetTheirPairs) {
  // Active brightness first, idle second; -1 stands for off.
  const int pairs[4][2] = {{15, 2}, {15, -1}, {2, -1}, {-1, -1}};
  for (int choice = 0; choice < 4; ++choice) {
    SetKeyBrightnessChoice(choice);
    EXPECT_EQ(GetActiveKeyBrightness(), pairs[choice][0]);
    EXPECT_EQ(GetIdleKeyBrightness(), pairs[choice][1]);
  }
  // One past the last choice: the active brightness is expected to be off.
  SetKeyBrightnessChoice(4);
  EXPECT_EQ(GetActiveKeyBrightness(), -1);
}

TEST_F(OutputsTest, LedChannelWritesItsStateAndLevel) {
  CLED channel;
  ASSERT_TRUE(channel.Open("/sys/class/twios/led_menu_red/value"));
  channel.Write(true);
  EXPECT_TRUE(channel.IsLit());
  channel.SetLevel(7);
  channel.Write(false);
  EXPECT_FALSE(channel.IsLit());
  // The first byte follows the state, 0xfe after Write(true) and 0xff after Write(false). The
  // second is the level: 0x0f is 15, held before SetLevel, and 0x07 is the 7 set afterwards. These
  // are raw bytes, not digits.
  EXPECT_EQ(Writes("/sys/class/twios/led_menu_red"), (std::vector<std::string>{"\xfe\x0f", "\xff\x07"}));
}

TEST_F(OutputsTest, UsbPowerAndVibratorWriteTheirCharacters) {
  CUSBPOWER usb;
  usb.Off();
  usb.On();
  // Five calls add only three writes, 11, 12 and 13, so two of the modes write nothing.
  for (int mode : {1, 2, 3, 4, 0}) usb.SetMode(mode);
  EXPECT_EQ(Writes("/sys/class/twios/usb_flash"), (std::vector<std::string>{"0", "1", "11", "12", "13"}));
  usb.On();
  // The file held two characters before; a single "1" shows that the older text was cut off.
  EXPECT_EQ(Read("/sys/class/twios/usb_flash/value"), "1");
  Vibrator motor;
  ASSERT_TRUE(motor.Open());
  motor.On();
  motor.Off();
  EXPECT_EQ(Writes("/sys/class/twios/haptic"), (std::vector<std::string>{"1", "0"}));
}

TEST_F(OutputsTest, AMissingFileReportsOnceAndLaterWritesAreSkipped) {
  // Green is missing: red opens, green fails, blue is not tried.
  std::remove(Path("/sys/class/twios/led_talk_b_green/value").c_str());
  // Capture starts before the objects exist, because the buzzer has no separate Open call and its
  // error line must be caught as well.
  testing::internal::CaptureStdout();
  C3LEDButton led;
  EXPECT_FALSE(led.Open(GetGpoPath(GPO_LED_TALK_B)));
  C3LEDButton keyset3;
  EXPECT_FALSE(keyset3.Open(GetGpoPath(GPO_LED_TALK_C)));  // "???" on this board
  CBUZZER buzzer;
  led.SetFullLook(14, 4, 0);
  led.SetColour(8);
  led.ShowIdle();
  keyset3.ShowActive();
  buzzer.On();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Error opening CGPO device /sys/class/twios/led_talk_b_green/value - "), std::string::npos);
  EXPECT_NE(printed.find("Error opening CGPO device ???_red/value - "), std::string::npos);
  EXPECT_NE(printed.find("Error opening CGPO device ??? - "), std::string::npos);
  size_t lines = 0;
  for (char ch : printed) lines += ch == '\n';
  // One line for each of the three failed opens. The later colour, idle, active and buzzer calls
  // must add none.
  EXPECT_EQ(lines, 3u) << printed;
  EXPECT_FALSE(Exists("/sys/class/twios/led_talk_b_green/value"));
  // Only the red channel of the open one was written; nothing else.
  EXPECT_EQ(Writes("/").size(), 2u);
  // SetColour and ShowIdle each write red once. The prefix "/" above matches every absolute path,
  // so the two totals agree only if no other file was written.
  EXPECT_EQ(Writes("/sys/class/twios/led_talk_b_red").size(), 2u);
  CGPO closed;
  EXPECT_EQ(closed.Write('1'), -1);
}

TEST_F(OutputsTest, AMissingUsbPowerFileIsLogged) {
  std::remove(Path("/sys/class/twios/usb_flash/value").c_str());
  TraceCapture trace;
  testing::internal::CaptureStdout();
  CUSBPOWER usb;
  // On after the failed open must leave the write record empty.
  usb.On();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(trace.Contains("CUSBPOWER::CUSBPOWER - failed to open !!!"));
  EXPECT_TRUE(Writes("/").empty());
}

TEST(PowerMonitor, ConvertsTheRawReadings) {
  struct Case {
    int32_t raw;
    // Positive readings scale as raw / 3400 * 30 and stop at 30 V: 1700 gives 15, and 4095 still
    // gives 30. Negative ones start 300 higher and run from -30 to 0: 2000 gives -30 + 1700 / 3400
    // * 30 = -15. Readings up to 300 stay at -30, those from 3700 at 0.
    float volts;
  } positive[] = {{0, 0.0f}, {1700, 15.0f}, {3399, 3399.0f / 3400 * 30}, {3400, 30.0f}, {4095, 30.0f}},
    negative[] = {{0, -30.0f},
                  {300, -30.0f},
                  {301, -30.0f + 1.0f / 3400 * 30},
                  {2000, -15.0f},
                  {3699, -30.0f + 3399.0f / 3400 * 30},
                  {3700, 0.0f},
                  {4095, 0.0f}};
  for (const Case& c : positive) EXPECT_FLOAT_EQ(CPOWERMON::PositiveVolts(c.raw), c.volts) << c.raw;
  for (const Case& c : negative) EXPECT_FLOAT_EQ(CPOWERMON::NegativeVolts(c.raw), c.volts) << c.raw;
}

class PowerMonitorTest : public testsupport::SimRootTest {};

TEST_F(PowerMonitorTest, ReadsTheTwoAdcFiles) {
  const std::string dir = "/sys/bus/iio/devices/iio:device0/";
  struct Case {
    // The middle case ends its numbers with a newline, which must not disturb the reading.
    const char* plus;
    const char* minus;
    float expectPlus, expectMinus;
  } cases[] = {{"3400", "300", 30.0f, -30.0f}, {"1700\n", "2000\n", 15.0f, -15.0f}, {"0", "3700", 0.0f, 0.0f}};
  for (const Case& c : cases) {
    Write(dir + "in_voltage2_raw", c.plus);
    Write(dir + "in_voltage3_raw", c.minus);
    // No case expects 1 V, so an output left unwritten shows up as a failure.
    float plus = 1, minus = 1;
    TraceCapture trace;
    CPOWERMON::ReadVoltage(CPOWERMON::LINEA_INDEX, &plus, &minus);
    EXPECT_FLOAT_EQ(plus, c.expectPlus);
    EXPECT_FLOAT_EQ(minus, c.expectMinus);
    EXPECT_TRUE(trace.Contains("ReadVoltage - positive_int=")) << trace.Text();
  }
  std::remove(Path(dir + "in_voltage2_raw").c_str());
  TraceCapture trace;
  float plus = 1, minus = 1;
  CPOWERMON::ReadVoltage(CPOWERMON::LINEA_INDEX, &plus, &minus);
  EXPECT_FLOAT_EQ(plus, 0.0f);
  EXPECT_TRUE(trace.Contains("CPOWERMON::ReadVoltage() cannot read /sys/bus/iio/devices/iio:device0/in_voltage2_raw"));
  EXPECT_EQ(ReadFrontPanelADC(), 0);
}

}  // namespace
