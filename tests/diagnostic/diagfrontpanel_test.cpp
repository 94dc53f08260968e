// The front-panel factory test driven by an operator script: the steps the
// board version chooses, the answers in the report, the LEDs and the motor
// it drives, the encoders it waits for, and an LED whose driver is missing.
#include "diagnostic/diagfrontpanel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diagnostic_fixture.h"

namespace diagnostic_test {
namespace {

// Each test queues the operator's keys and encoder turns in the fake clock, lets RunWhole step the
// front-panel test until it is done, then checks the report, the recorded board writes and the
// hold flag. Script order is vital: the clock hands out records strictly from the front of its
// queue, so one key too many or too few shifts the answers after it. The helpers below queue the
// shared later stages behind status-line texts, which keeps them from being used up by an earlier
// step.
enum { kOption = 2, kMenu = 3, kCallA = 7, kTalkA = 8, kCallB = 10, kTalkB = 11, kUp = 23, kDown = 24 };

// Keeps the whole sequence of changes instead of the last value, so a hold that is set twice or
// released early shows up in the comparison.
class HoldFlag : public IDiagnosticHoldFlag {
 public:
  void SetHold(bool hold) override { changes.push_back(hold); }
  std::vector<bool> changes;
};

class FrontPanelTest : public DiagnosticTest {
 protected:
  std::string Report() const { return Read("/mnt/tests/TB-330_SIM00001_test_report_00000001_front_panel.txt"); }
  // Matches a complete report line by requiring a newline on both sides. That is why a search for
  // "Front Panel Test #1" does not hit "Front Panel Test #101".
  bool Shown(int line, const std::string& text) const {
    return Report().find("\n" + std::to_string(line) + " - " + text + "\n") != std::string::npos;
  }
  // The encoders: A up by 3 and 2, then down by 5; B never turned, the menu
  // key skips it.
  void TurnEncoders() {
    // The gate belongs to the next queued record only; the two turns after it wait simply because
    // they stand behind it. The running value goes 3, 5, 0, which meets the up target of 5 and
    // then the down target of 0.
    clock.When("Front Panel Test #301");
    clock.Turn(25, 3);
    clock.Turn(25, 2);
    clock.Turn(25, -5);
    clock.When("Front Panel Test #302");
    clock.Tap(kMenu);
  }
  // Only for boards that run the headset steps. Queued elsewhere, its first gate would never open
  // and every later record would stay stuck behind it.
  void FailHeadset() {
    clock.When("Insert H/S simulator");
    clock.Tap(kMenu);
    clock.When("Remove H/S simulator");
    clock.Tap(kMenu);
  }
  // The display (three good answers) and the motor (off good, on failed,
  // off good).
  void DisplayAndVibrator() {
    clock.When("Front Panel Test #501");
    // The first three taps answer the display questions, and the last three the motor: Call A is
    // good, Menu fails the motor-on step.
    for (int key : {kCallA, kCallA, kCallA, kCallA, kMenu, kCallA}) clock.Tap(key);
  }
  HoldFlag hold;
};

TEST_F(FrontPanelTest, AVersion1BoardTestsSingleLedsEncodersHeadsetDisplayAndMotor) {
  // Menu good, option failed (menu), then the keyset keys good.
  for (int key : {kMenu, kMenu, kCallA, kTalkA, kCallB, kTalkB}) clock.Tap(key);
  TurnEncoders();
  // No headset simulator here: both detection steps fail by the menu key.
  FailHeadset();
  DisplayAndVibrator();
  const int steps = RunWhole(std::make_unique<CDiagFrontPanel>(owner, &hold));

  // The failures sit at index 1 (Option LED), 8 and 9 (headset) and 14 (motor on). Encoder B,
  // skipped with the menu key, still counts as a pass at index 7.
  EXPECT_EQ(Results(Report()),
            (std::vector<std::string>{"PASS", "FAIL", "PASS", "PASS", "PASS", "PASS", "PASS", "PASS", "FAIL", "FAIL",
                                      "PASS", "PASS", "PASS", "PASS", "FAIL", "PASS"}));
  EXPECT_EQ(steps, 17) << "one call per question and encoder, then the final message";
  EXPECT_EQ(clock.Left(), 0u);
  // The Menu LED is confirmed with the Menu key itself, so its fail key is Talk(L); the Option LED
  // can use Menu for failure.
  for (const auto& [line, text] : std::vector<std::pair<int, std::string>>{
           {0, "Front Panel Tests ..."}, {0, "Front Panel Test #101"},   {1, "Menu "},
           {2, "Press 'Menu'"},          {3, "Press Talk(L) (if fail)"}, {1, "Option "},
           {3, "Press Menu (if fail)"},  {0, "Front Panel Test #106"},   {0, "Front Panel Test #301"},
           {2, "Value is 5 (up to 5)"},  {2, "Value is 0 (down to 0)"},  {2, "Channel 2 Encoder"},
           {1, "Insert H/S simulator"},  {1, "Remove H/S simulator"},    {0, "Front Panel Test #402"},
           {1, "OLED clear ?"},          {1, "OLED invert ?"},           {0, "Front Panel Test #503"},
           {1, "Vibrator ON ?"},         {0, "Front Panel Test #703"},   {0, "Tests are done."},
       }) {
    EXPECT_TRUE(Shown(line, text)) << line << " - " << text;
  }
  EXPECT_FALSE(Shown(0, "Front Panel Test #1")) << "no RGB steps on version 1";
  // Each key LED lit white in its turn and dark again.
  for (const char* led : {"led_menu", "led_opt", "led_call_a", "led_talk_a", "led_call_b", "led_talk_b"}) {
    const std::vector<std::string> red = WritesTo(std::string("/sys/class/twios/") + led + "_red/value");
    EXPECT_NE(std::find(red.begin(), red.end(), "15"), red.end()) << led;
    EXPECT_NE(red.back(), "15") << led << " is left dark";
  }
  EXPECT_EQ(WritesTo("/sys/class/twios/haptic/value"), (std::vector<std::string>{"0", "1", "0"}));
  // One hold for the whole run, released by the time RunWhole returns.
  EXPECT_EQ(hold.changes, (std::vector<bool>{true, false}));
}

TEST_F(FrontPanelTest, AVersion2BoardTestsEachRgbLedInThreeColoursAndTheProgramKeys) {
  // Must come before the test object is built, because the steps depend on the board version.
  SetBoardVersion(2);
  // Every LED is confirmed with its own key, once per colour, giving 18 passes.
  for (int key : {kMenu, kOption, kCallA, kTalkA, kCallB, kTalkB}) {
    for (int colour = 0; colour < 3; ++colour) clock.Tap(key);
  }
  clock.Tap(kUp);
  clock.Tap(kMenu);
  TurnEncoders();
  DisplayAndVibrator();
  const int steps = RunWhole(std::make_unique<CDiagFrontPanel>(owner, &hold));

  const std::vector<std::string> results = Results(Report());
  ASSERT_EQ(results.size(), 28u) << "18 colours, 2 program keys, 2 encoders, 3 display and 3 motor steps";
  // Besides Button Down, the other failure is the motor-on answer at index 26.
  EXPECT_EQ(std::count(results.begin(), results.end(), "FAIL"), 2);
  EXPECT_EQ(results[19], "FAIL") << "Button Down failed";
  EXPECT_EQ(steps, 29);
  EXPECT_EQ(clock.Left(), 0u);
  for (const auto& [line, text] : std::vector<std::pair<int, std::string>>{
           {1, "Menu RED ?"},
           {1, "Menu BLUE ?"},
           {1, "Menu GREEN ?"},
           {3, "Press Option (if fail)"},
           {1, "Ch. 2 Talk GREEN ?"},
           {0, "Front Panel Test #18"},
           {1, "Please press on button"},
           {2, "Button Down"},
           {0, "Front Panel Test #202"},
           {0, "Front Panel Test #302"},
       }) {
    EXPECT_TRUE(Shown(line, text)) << line << " - " << text;
  }
  EXPECT_FALSE(Shown(1, "Insert H/S simulator")) << "no headset step on version 2";
  // Red, blue, green of the menu key at the active brightness.
  const auto red = WritesTo("/sys/class/twios/led_menu_red/value");
  const auto blue = WritesTo("/sys/class/twios/led_menu_blue/value");
  const auto green = WritesTo("/sys/class/twios/led_menu_green/value");
  EXPECT_NE(std::find(red.begin(), red.end(), "15"), red.end());
  EXPECT_NE(std::find(blue.begin(), blue.end(), "15"), blue.end());
  EXPECT_NE(std::find(green.begin(), green.end(), "15"), green.end());
}

TEST_F(FrontPanelTest, AnLedWithoutItsDriverIsReportedAndTheTestGoesOn) {
  // Removes just the red value file; the green and blue ones of the same LED stay in place.
  std::filesystem::remove(Path("/sys/class/twios/led_call_b_red/value"));
  // Menu in fifth place fails the Call B LED, while the other five are confirmed with their own
  // keys.
  for (int key : {kMenu, kOption, kCallA, kTalkA, kMenu, kTalkB}) clock.Tap(key);
  TurnEncoders();
  FailHeadset();
  DisplayAndVibrator();
  // Read from the fake clock, which a sleep advances by its full length. Sleeps of a second or
  // more deliver no record, so such a pause uses up no answers.
  const int64_t start = clock.NowMicros();
  RunWhole(std::make_unique<CDiagFrontPanel>(owner, &hold));
  EXPECT_GE(clock.NowMicros() - start, 5000000) << "the failure stays on the screen for 5 s";
  EXPECT_TRUE(Shown(0, "Failed to open"));
  EXPECT_TRUE(Shown(2, "/sys/class/twios/led_call_b"));
  EXPECT_TRUE(Shown(3, "Restart in 5 sec."));
  const std::vector<std::string> results = Results(Report());
  ASSERT_EQ(results.size(), 16u);
  EXPECT_EQ(results[4], "FAIL") << "the operator fails the dark LED";
}

TEST_F(FrontPanelTest, OnAnotherBoardNothingIsTested) {
  Write("/proc/cmdline",
        "console=ttymxc0,115200 dpl_processor_board_type=oxr dpl_processor_board_version=1 "
        "serial_number=SIM00001\n");
  BoardIdentity::ResetForTests();
  // No script is queued, so a single question would go unanswered. The one call is the final
  // message, and the run also works without a hold flag.
  EXPECT_EQ(RunWhole(std::make_unique<CDiagFrontPanel>(owner, nullptr)), 1);
  EXPECT_TRUE(Results(Report()).empty());
  EXPECT_TRUE(Shown(0, "Tests are done."));
}

}  // namespace
}  // namespace diagnostic_test
