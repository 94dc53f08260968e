/*
 * Drives the station name editor and the reset page through the same callbacks the menu uses, with
 * fakes for the name store and the known hosts. Operations such as draw, scroll and apply move the
 * editor through its states, and the tests compare the edited text, the editor state and the names
 * stored. The last test registers the page and checks that a posted name change event makes it
 * read the store again.
 */
#include "ui/pages/stationpages.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "oled_screen.h"
#include "support/wait.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"

namespace {

// Reading cuts the name to 16 characters while writing keeps it whole, so a test can tell a
// shortened display from a shortened store.
class FakeNameStore : public IStationNameStore {
 public:
  std::string GetStationName() override { return name.substr(0, 16); }
  void SetStationName(const std::string& n) override {
    stored.push_back(n);
    name = n;
  }
  std::string name = "TB-330_5a4500";
  std::vector<std::string> stored;
};

class FakeHosts : public IKnownHosts {
 public:
  bool HasHostNamed(const std::string& n) override { return names.count(n) != 0; }
  std::set<std::string> names;
};

class StationNameMenuTest : public oled_test::OledTest {
 protected:
  // Sends one operation through the name callback, as a menu entry would, with the fixture's
  // display to draw on. The result tells whether the page accepted it.
  bool Op(int op, int argument = 0) {
    MenuHandler::TCallbackParams params;
    params.op = op;
    params.argument = argument;
    params.display = display.get();
    return page.Invoke(&menucb::StationNameMenu::EditNameCb, params);
  }
  // The text being edited, which can differ from GetValue, the name the editor was loaded with.
  std::string Typed() {
    std::string text;
    page.GetEditor().PopulateComponentName(text);
    return text;
  }

  FakeNameStore store;
  FakeHosts hosts;
  StationNameMenu page{store, hosts};
};

TEST_F(StationNameMenuTest, DrawShowsTheStoredNameCutToSixteenAndALockedPageRefusesEditing) {
  store.name = "A-very-long-station-name";
  EXPECT_TRUE(Op(MenuHandler::kDraw));
  EXPECT_EQ(page.GetEditor().GetValue(), "A-very-long-stat");
  EXPECT_EQ(page.GetEditor().GetTitle(), "[Press to Edit]");
  // Locking changes the title at the next draw. Apply and scroll are then refused, and the editor
  // stays in state 0.
  page.SetEditable(false);
  EXPECT_TRUE(Op(MenuHandler::kDraw));
  EXPECT_EQ(page.GetEditor().GetTitle(), "[Locked]");
  EXPECT_FALSE(Op(MenuHandler::kApply, 1));
  EXPECT_FALSE(Op(MenuHandler::kScroll, 1));
  EXPECT_EQ(page.GetEditor().GetState(), 0);
}

TEST_F(StationNameMenuTest, AKnownHostNameIsRefusedAndANewNameIsStored) {
  store.name = "Desk";
  hosts.names = {"Dess"};
  Op(MenuHandler::kDraw);
  Op(MenuHandler::kApply, 1), Op(MenuHandler::kScroll, -1);  // the last cell
  Op(MenuHandler::kApply, 1), Op(MenuHandler::kScroll, -1);  // 'k' -> 'j'
  Op(MenuHandler::kApply, 1);
  ASSERT_EQ(Typed(), "Desj");
  // The clash is added only after the name is typed, so the refusal must come from the check made
  // when Save is applied.
  hosts.names.insert("Desj");
  for (int i = 0; i < 3; ++i) Op(MenuHandler::kScroll, 1);
  Op(MenuHandler::kApply, 1);
  EXPECT_EQ(page.GetEditor().GetState(), CEntryComponent::STATE_DUPLICATE_MODE);
  EXPECT_TRUE(store.stored.empty());
  Op(MenuHandler::kDraw);  // a repaint keeps the refused edit on screen
  EXPECT_EQ(Typed(), "Desj");

  // With the clash gone, the same edit can be saved without retyping: moving off Save and back,
  // then applying, stores it.
  hosts.names.clear();
  Op(MenuHandler::kScroll, -1), Op(MenuHandler::kScroll, 1), Op(MenuHandler::kScroll, 1), Op(MenuHandler::kScroll, 1);
  Op(MenuHandler::kApply, 1);
  EXPECT_EQ(store.stored, std::vector<std::string>{"Desj"});
  page.OnStationNameChange();
  EXPECT_EQ(page.GetEditor().GetValue(), "Desj");
}

TEST_F(StationNameMenuTest, AnEmptyNameIsInvalidAndLeavingDropsTheEdit) {
  Op(MenuHandler::kDraw);
  Op(MenuHandler::kApply, 1), Op(MenuHandler::kApply, 1);    // Clear: "A"
  Op(MenuHandler::kApply, 1), Op(MenuHandler::kScroll, -9);  // fast: 27 back from 'A' (26) wraps to the blank
  Op(MenuHandler::kApply, 1);
  ASSERT_EQ(Typed(), " ");
  // Past the end: a second blank, then both blanks go and Save is focused.
  Op(MenuHandler::kScroll, 1), Op(MenuHandler::kScroll, 1);
  ASSERT_EQ(page.GetEditor().GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
  Op(MenuHandler::kApply, 1);
  EXPECT_EQ(page.GetEditor().GetState(), CEntryComponent::STATE_EMPTY_MODE);
  EXPECT_TRUE(store.stored.empty());
  // Leaving the entry returns the editor to state 0 and brings back the stored name, so the
  // refused blank isn't kept.
  EXPECT_TRUE(Op(MenuHandler::kCursor, 0));
  EXPECT_EQ(page.GetEditor().GetState(), 0);
  EXPECT_EQ(page.GetEditor().GetValue(), "TB-330_5a4500");
}

TEST(ResetToDefaultsMenuTest, ShowsResettingThenResetsOnTheUIThread) {
  MenuController::ResetRefreshFlagsForTests();
  int resets = 0;
  std::vector<std::function<void()>> posted;
  // The second function only collects the work, so the test can look at the page between the
  // request and the reset.
  ResetToDefaultsMenu page([&] { ++resets; }, [&](std::function<void()> work) { posted.push_back(std::move(work)); });
  MenuHandler::TCallbackParams params;
  params.op = MenuHandler::kQuery;
  EXPECT_FALSE(page.Invoke(&menucb::ResetToDefaultsMenu::ProcessActionCb, params));
  params.op = MenuHandler::kApply;
  params.text = "Reset Now";
  EXPECT_TRUE(page.Invoke(&menucb::ResetToDefaultsMenu::ProcessActionCb, params));
  EXPECT_EQ(params.text, "Resetting...");
  EXPECT_EQ(resets, 0);
  // The text has already changed while the reset is still waiting in the queue, so the user can
  // see it before the work runs.
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_EQ(resets, 1);
  MenuController::ResetRefreshFlagsForTests();
}

TEST(StationMenusTest, RegistrationAddsTheNamePageWhichFollowsNameChanges) {
  CUIExecutableEvents executables;
  FakeNameStore store;
  FakeHosts hosts;
  MenuFactory factory;
  StationNameMenu* page = RegisterStationNameMenu(factory, store, hosts);
  EXPECT_EQ(factory.Size(), 1u);
  EXPECT_EQ(factory.Find<StationNameMenu>(), page);
  store.name = "Camera 2";
  // The event is handled on another thread, so the name is polled until it matches rather than
  // checked once.
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiStationNameChange), false);
  // Read on the UI thread, where the page lives.
  EXPECT_TRUE(WaitFor([&] {
    std::string value;
    CallOnUIThread([&] { return page->GetEditor().GetValue(); }, 1000, value);
    return value == "Camera 2";
  }));
}

}  // namespace
