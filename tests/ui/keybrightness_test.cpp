// The "Key Brightness" choices down to the values written to the key LEDs
// of the simulated board.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iolib/cgpo.h"
#include "keyset_fixture.h"
#include "platform/boardio.h"
#include "support/sim_root.h"
#include "test_clock.h"
#include "twfc/fcevent.h"
#include "ui/keysets/keysetbuttons.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"
#include "ui/pages/settingpages.h"

namespace {

using Lines = std::vector<std::string>;

class KeyBrightnessTest : public keyset_test::KeysetFixture {
 protected:
  void SetUp() override {
    KeysetFixture::SetUp();
    for (const char* colour : {"red", "green", "blue"}) {
      // The LED's three colour files are created before the button that writes to them.
      root.Write(std::string("/sys/class/twios/led_talk_a_") + colour + "/value", "");
    }
    // The brightness choice is set by a free function and outlasts the fixture, so it is put back
    // to 0 here and again in TearDown.
    SetKeyBrightnessChoice(0);
    settings.channels[0] = {5};
    station.Add(5);
    Build();
    talk = std::make_shared<CFlippableAppTalkButton>(activity, *list, fcEventUI::dplTalk1, fcEventUI::dplTalk1);
    talk->Enable();
    talk->SetAssigned(true);
  }
  void TearDown() override {
    // The button refers to the activity and the keyset list, so it is disabled and released before
    // the base fixture takes them down.
    talk->Disable();
    talk.reset();
    SetKeyBrightnessChoice(0);
    KeysetFixture::TearDown();
  }
  // The last red value written to the talk key's LED.
  static std::string LastRed() {
    std::string last;
    // Writes are recorded in order, so the last match is the current level. The result is empty
    // when nothing was written since the log was cleared, so a row cannot pass on an old value.
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path == "/sys/class/twios/led_talk_a_red/value") last = w.bytes;
    }
    return last;
  }

  testsupport::SimRoot root;
  std::shared_ptr<CFlippableAppTalkButton> talk;
};

TEST_F(KeyBrightnessTest, EachChoiceSetsTheIdleAndActiveLevelsOfTheKeys) {
  // The station's setting: the choice for the keys, then the keys redrawn.
  FunctionChoiceSetting brightness([&] { return activity.brightnessChoice; },
                                   [&](int choice) {
                                     // The new level has to be set before UpdateLED, or the key
                                     // would be redrawn with the previous one.
                                     activity.brightnessChoice = choice;
                                     SetKeyBrightnessChoice(choice);
                                     talk->UpdateLED();
                                   });
  MenuController::ResetRefreshFlagsForTests();
  MenuFactory factory;
  MenuController controller;
  auto* page = new KeyBrightnessMenu(brightness);
  factory.Add(page);
  ASSERT_TRUE(controller.AddMenuTree(
      factory, 3,
      TMenuEntries("ROOT", {TMenuEntries("Key Brightness",
                                         {TMenuEntries("High/Low", &menucb::KeyBrightnessMenu::SetHighLowCb),
                                          TMenuEntries("High/Off", &menucb::KeyBrightnessMenu::SetHighOffCb),
                                          TMenuEntries("Low/Off", &menucb::KeyBrightnessMenu::SetLowOffCb),
                                          TMenuEntries("Off/Off", &menucb::KeyBrightnessMenu::SetOffOffCb)})})));
  // The driver writes an off channel as "0" with its terminating zero byte.
  const std::string off("0", 2);
  // The choices follow the order of the menu entries. "High/Low", for example, is choice 0 and
  // writes "10" while talking and "1" when idle.
  struct Row {
    int choice;
    std::string idle;
    std::string active;
  } rows[] = {{0, "1", "10"}, {1, off, "10"}, {2, off, "1"}, {3, off, off}};
  for (const Row& r : rows) {
    // With the log cleared, the idle level found next must come from the redraw that the choice
    // itself causes.
    platform::ClearSimBoardWritesForTests();
    page->Action(r.choice);
    EXPECT_EQ(activity.brightnessChoice, r.choice);
    EXPECT_EQ(LastRed(), r.idle) << "idle, choice " << r.choice;
    // The second argument is 0 for a press and 1 for a release. The first press shows the active
    // level, its release latches talk, and the second press and release end it, which brings the
    // idle level back.
    talk->OnKeyEvent(fcEventUI(fcEventUI::dplTalk1, 0, 1));
    EXPECT_EQ(LastRed(), r.active) << "talking, choice " << r.choice;
    talk->OnKeyEvent(fcEventUI(fcEventUI::dplTalk1, 1, 2));  // a tap latches
    talk->OnKeyEvent(fcEventUI(fcEventUI::dplTalk1, 0, 1));
    talk->OnKeyEvent(fcEventUI(fcEventUI::dplTalk1, 1, 2));  // and the next releases
    EXPECT_EQ(LastRed(), r.idle) << "idle again, choice " << r.choice;
  }
  // A value the menu does not offer changes nothing.
  platform::ClearSimBoardWritesForTests();
  page->Action(7);
  EXPECT_EQ(activity.brightnessChoice, 3);
  EXPECT_TRUE(platform::GetSimBoardWrites().empty());
  // The controller is stopped before the shared refresh flags are reset and before the local
  // setting and its callbacks are destroyed.
  controller.Stop();
  MenuController::ResetRefreshFlagsForTests();
}

}  // namespace
