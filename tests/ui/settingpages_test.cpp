/*
 * Checks that the setting pages turn a value into a marked menu entry and a write to their
 * setting, and that values with no entry do nothing. A recording setting stands behind the pages,
 * so a test drives a page through Action and then compares the list of writes with the child the
 * parent entry marks as current. One test swaps the recorder for a real display object and follows
 * the value through the writer thread to the simulated OLED. The last registers the display pages
 * and reaches one through the role registry. Pages go into a factory before the menu tree is built
 * from it.
 */
#include "ui/pages/settingpages.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/roles/rolemenus.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "menu_fixture.h"
#include "platform/oled.h"
#include "support/sim_root.h"
#include "ui/menu/menutrees.h"

namespace {

using namespace menu_test;

// Get returns the last value set, so a page that reads its setting back after a write sees the new
// one. The list keeps each write in order, which exposes a repeated or unwanted Set that the value
// alone would hide.
class RecordingSetting : public IChoiceSetting {
 public:
  explicit RecordingSetting(int v) : value(v) {}
  int Get() override { return value; }
  void Set(int v) override {
    value = v;
    written.push_back(v);
  }
  int value;
  std::vector<int> written;
};

// The pages over a small tree that uses the station's own callback slots.
class SettingPagesTest : public MenuFixture {
 protected:
  ModelMenuEntry* Build(MenuHandler* settingPage, const TMenuEntries& root) {
    factory.Add(settingPage);
    return Tree(controller, root);
  }
  // Turns the id held by the parent into a position among its children, so expectations can be
  // written as indexes. The 99 for no match lies outside every index the tests expect, so a lost
  // mark fails the comparison.
  static unsigned CurrentIndex(ModelMenuEntry* parent) {
    const auto& kids = parent->Children();
    for (size_t i = 0; i < kids.size(); ++i) {
      if (kids[i]->GetId() == parent->currentId) return static_cast<unsigned>(i);
    }
    return 99;
  }
  MenuController controller;
};

TEST_F(SettingPagesTest, EachChoicePageMarksTheValueInForceAndAppliesRoleValues) {
  // Each row carries a start value and the index it must mark, a value to apply with its index,
  // and a value the page must ignore. Indexes follow the order of the records, not the size of the
  // values: brightness 85 marks 2 (Low) and 255 marks 0 (High).
  struct Row {
    const char* what;
    std::function<MenuHandler*(IChoiceSetting&)> make;
    TMenuEntries records;
    int initial;
    unsigned initialMark;
    int roleValue;
    unsigned roleMark;
    int ignored;
  };
  // The ignored values are ones without an entry. For the rotate page 7 is refused although it is
  // non-zero, unlike the vibration page, which takes a non-zero value as on.
  const Row rows[] = {
      {"display brightness", [](IChoiceSetting& s) { return new ::DisplayBrightnessMenu(s); },
       TMenuEntries("OLED Brightness", {TMenuEntries("High", &menucb::DisplayBrightnessMenu::SetHighCb),
                                        TMenuEntries("Medium", &menucb::DisplayBrightnessMenu::SetMediumCb),
                                        TMenuEntries("Low", &menucb::DisplayBrightnessMenu::SetLowCb)}),
       85, 2, 255, 0, 100},
      {"key brightness", [](IChoiceSetting& s) { return new ::KeyBrightnessMenu(s); },
       TMenuEntries("Key Brightness", {TMenuEntries("High/Low", &menucb::KeyBrightnessMenu::SetHighLowCb),
                                       TMenuEntries("High/Off", &menucb::KeyBrightnessMenu::SetHighOffCb),
                                       TMenuEntries("Low/Off", &menucb::KeyBrightnessMenu::SetLowOffCb),
                                       TMenuEntries("Off/Off", &menucb::KeyBrightnessMenu::SetOffOffCb)}),
       2, 2, 3, 3, 4},
      {"rotate display", [](IChoiceSetting& s) { return new ::FlippableDisplayMenu(s); },
       TMenuEntries("Rotate Display", {TMenuEntries("Enabled", &menucb::FlippableDisplayMenu::SetEnabledCb),
                                       TMenuEntries("Disabled", &menucb::FlippableDisplayMenu::SetDisabledCb)}),
       0, 1, 1, 0, 7},
      {"screen saver", [](IChoiceSetting& s) { return new ::ScreenSaverMenu(s); },
       TMenuEntries("Screensaver", {TMenuEntries("Channel", &menucb::ScreenSaverMenu::SetChannelCb),
                                    TMenuEntries("Hostname", &menucb::ScreenSaverMenu::SetHostnameCb),
                                    TMenuEntries("Role", &menucb::ScreenSaverMenu::SetRoleCb),
                                    TMenuEntries("Blank", &menucb::ScreenSaverMenu::SetBlankCb),
                                    TMenuEntries("Disabled", &menucb::ScreenSaverMenu::SetDisabledCb)}),
       3, 2, 1, 1, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts with cleared refresh flags and its own factory and controller, so one page's
    // state can't carry over to the next row.
    MenuController::ResetRefreshFlagsForTests();
    MenuFactory localFactory;
    MenuController localController;
    RecordingSetting setting(row.initial);
    // The makers return the general handler type so that the rows can share one signature; the
    // cast gives access to Action.
    auto* settingPage = static_cast<ChoiceSettingPage*>(row.make(setting));
    localFactory.Add(settingPage);
    ASSERT_TRUE(localController.AddMenuTree(localFactory, 3, TMenuEntries("ROOT", {row.records})));
    ModelMenuEntry* parent;
    {
      // The lock covers only the lookup of the parent entry and is released at the end of the
      // block, before Action is called. The tree has one record under ROOT, hence child 0.
      std::lock_guard<MenuLock> guard(localController.GetMenuLock());
      localController.GetManager_nolock().SetCurrentMenuTree("ROOT");
      parent = localController.GetManager_nolock().GetCurrentMenu()->Children()[0];
    }
    EXPECT_EQ(CurrentIndex(parent), row.initialMark);
    settingPage->Action(row.roleValue);
    // Comparing the whole list also shows that building the tree and marking the first entry wrote
    // nothing to the setting.
    EXPECT_EQ(setting.written, std::vector<int>{row.roleValue});
    EXPECT_EQ(CurrentIndex(parent), row.roleMark);
    // An unknown value must leave both sides alone: still one write, and the mark stays where the
    // role value put it.
    settingPage->Action(row.ignored);
    EXPECT_EQ(setting.written.size(), 1u);
    EXPECT_EQ(CurrentIndex(parent), row.roleMark);
  }
}

// Both entries share one callback and differ only in their value: On carries 1 and Off is given
// none. The setting receives 0 or 1, so Action(5) is written as 1 and marks On, index 0.
TEST_F(SettingPagesTest, VibrateOnCallChoosesByTheEntrysValue) {
  RecordingSetting setting(1);
  auto* vibration = new VibrationModeMenu(setting);
  ModelMenuEntry* root =
      Build(vibration,
            TMenuEntries("ROOT", {TMenuEntries("Vibrate On Call",
                                               {TMenuEntries("On", &menucb::VibrationModeMenu::SetVibrationCb, 1),
                                                TMenuEntries("Off", &menucb::VibrationModeMenu::SetVibrationCb)})}));
  ModelMenuEntry* parent = root->Children()[0];
  EXPECT_EQ(CurrentIndex(parent), 0u);
  vibration->Action(0);
  EXPECT_EQ(setting.written, std::vector<int>{0});
  EXPECT_EQ(CurrentIndex(parent), 1u);
  vibration->Action(5);  // any non-zero value is on
  EXPECT_EQ(setting.written, (std::vector<int>{0, 1}));
  EXPECT_EQ(CurrentIndex(parent), 0u);
}

// The brightness choices reach the simulated OLED.
class BrightnessOnTheOledTest : public testsupport::SimRootTest {};

TEST_F(BrightnessOnTheOledTest, ChoicesReachTheDisplayAndAnUnknownValueDoesNot) {
  platform::ResetSimOledForTests();
  // The writer is created before the display and destroyed after the block that holds the display,
  // page and controller has ended, so none of them outlives it.
  ThreadedDisplayWriter::Create(1);
  {
    ZELDisplay display(0);
    // Both lambdas hold the display by reference. It is declared first in the block and so is
    // destroyed after the setting that uses it.
    FunctionChoiceSetting brightness([&] { return display.GetBrightness(); }, [&](int v) { display.SetBrightness(v); });
    MenuController::ResetRefreshFlagsForTests();
    MenuFactory localFactory;
    MenuController localController;
    auto* page = new ::DisplayBrightnessMenu(brightness);
    localFactory.Add(page);
    ASSERT_TRUE(localController.AddMenuTree(
        localFactory, 3,
        TMenuEntries("ROOT", {TMenuEntries("OLED Brightness",
                                           {TMenuEntries("High", &menucb::DisplayBrightnessMenu::SetHighCb),
                                            TMenuEntries("Medium", &menucb::DisplayBrightnessMenu::SetMediumCb),
                                            TMenuEntries("Low", &menucb::DisplayBrightnessMenu::SetLowCb)})})));
    // Brightness travels through the writer's own thread, so the test waits until it is idle
    // before it reads the OLED record. Without the wait the record could still hold the previous
    // value.
    for (int value : {255, 170, 85}) {
      page->Action(value);
      ThreadedDisplayWriter::Get()->WaitIdle();
      EXPECT_EQ(platform::GetSimOledRecord(0).brightness, value);
    }
    // 100 matches no choice, so the OLED keeps 85, the last value of the loop. The wait gives a
    // wrongly sent value time to arrive and be noticed.
    page->Action(100);
    ThreadedDisplayWriter::Get()->WaitIdle();
    EXPECT_EQ(platform::GetSimOledRecord(0).brightness, 85);
  }
  ThreadedDisplayWriter::DestroyForTests();
  MenuController::ResetRefreshFlagsForTests();
}

TEST(DisplaySettingMenusTest, RegistrationAddsTheDisplayPagesAndRoleSettingsReachThem) {
  MenuController::ResetRefreshFlagsForTests();
  // The three recorders are told apart by their place in the list passed to the registration:
  // display brightness, rotation, screen saver.
  RecordingSetting display(255), rotate(0), saver(1);
  MenuFactory factory;
  MenuController controller;
  RoleMenuRegistry roles;
  RegisterDisplaySettingMenus(factory, &roles, {display, rotate, saver});
  EXPECT_EQ(factory.Size(), 3u);
  for (RoleMenuPage page : {kDisplayBrightnessMenu, kFlippableDisplayMenu, kScreenSaverMenu}) {
    EXPECT_TRUE(roles.IsRegistered(page)) << RoleMenuPageName(page);
  }
  // The UI controllers' own pages are theirs to register.
  EXPECT_FALSE(roles.IsRegistered(kKeyBrightnessMenu));
  EXPECT_FALSE(roles.IsRegistered(kVibrationModeMenu));
  ASSERT_TRUE(controller.AddMenuTree(
      factory, 3,
      TMenuEntries("ROOT",
                   {TMenuEntries("Screensaver", {TMenuEntries("Disabled", &menucb::ScreenSaverMenu::SetDisabledCb),
                                                 TMenuEntries("Hostname", &menucb::ScreenSaverMenu::SetHostnameCb),
                                                 TMenuEntries("Channel", &menucb::ScreenSaverMenu::SetChannelCb),
                                                 TMenuEntries("Role", &menucb::ScreenSaverMenu::SetRoleCb),
                                                 TMenuEntries("Blank", &menucb::ScreenSaverMenu::SetBlankCb)})})));
  // The call goes through the registry rather than the page, and the recorder shows that its last
  // argument, 3, is what reaches the screen saver setting.
  roles.Call(kScreenSaverMenu, -1, 3);
  EXPECT_EQ(saver.written, std::vector<int>({3}));
  controller.Stop();
  MenuController::ResetRefreshFlagsForTests();
}

}  // namespace
