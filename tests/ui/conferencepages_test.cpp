/*
 * Runs the conference and secondary talk action pages inside a real menu tree and checks the rows,
 * the current entry and the keyset settings that result. Conference events go straight to the
 * page, user choices go through the controller's key dispatch, and role changes call Action.
 * Station and settings fakes are filled before BuildMenus, so that the pages start from them; some
 * tests then change the settings and ask for a refresh.
 */
#include "ui/pages/conferencepages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/roles/rolemenus.h"
#include "core/voice/zelconferenceevents.h"
#include "keyset_fixture.h"
#include "menu_paths.h"
#include "support/presence_items.h"
#include "ui/menu/menutrees.h"

namespace {

using keyset_test::KeysetFixture;

// The station's menu tree over the real conference pages and a keyset list
// of two keysets over the recording fakes. Conference events are handed to
// the page as the UI dispatcher would.
class ConferencePagesTest : public KeysetFixture {
 protected:
  void SetUp() override {
    KeysetFixture::SetUp();
    MenuController::ResetRefreshFlagsForTests();
  }
  // The menus go first, then the factory with its pages, and the base class's keysets last,
  // because the pages were built on both the controller and the keyset list.
  void TearDown() override {
    menus.reset();
    factory.reset();
    MenuController::ResetRefreshFlagsForTests();
    KeysetFixture::TearDown();
  }
  // Builds the keysets, the pages (on a board of that type) and the tree.
  void BuildMenus(int32_t boardType = 3) {
    Build();
    menus = std::make_unique<MenuController>();
    factory = std::make_unique<MenuFactory>();
    auto* page = new ConferencesMenu(*menus, *list, boardType, false);
    factory->Add(page);
    // Borrowed: the page was handed to the factory, so this pointer is not valid after the factory
    // is reset.
    conferences = page;
    auto* secondary = new SecondaryTalkActionMenu(*list);
    factory->Add(secondary);
    ASSERT_TRUE(menus->AddMenuTree(*factory, 3, beltpack_top_ref()));
    std::lock_guard<MenuLock> guard(menus->GetMenuLock());
    menus->GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
  }

  // Keeps one object per key, as presence would. The name counts only on first use; later calls
  // return the existing object whatever name they pass, so a rename needs SetName.
  FCSharedPtr<Presence::Conference> Conference(uint32_t key, const std::string& name) {
    auto& c = presenceItems[key];
    if (!c) {
      Presence::ConferenceData data(name);
      c = std::make_shared<presence_test::TestConference>(Presence::ConferenceKey(key), data);
    }
    return c;
  }
  void Added(uint32_t key, const std::string& name) {
    conferences->OnConferenceConfigEvent(
        ZELConferenceConfigEvent(ZELConferenceConfigEvent::confAddOrUpdate, Conference(key, name), key));
  }
  // The event carries no conference object, so the page has to find the entries by key alone.
  void Removed(uint32_t key) {
    conferences->OnConferenceConfigEvent(ZELConferenceConfigEvent(ZELConferenceConfigEvent::confRemove, {}, key));
  }

  // The "Channel Assign" list of keyset 0 (left) or 1 (right).
  ModelMenuEntry* List(unsigned keyset) {
    return Node({"Beltpack Settings", keyset == 0 ? "Left Keyset" : "Right Keyset", "Channel Assign"});
  }
  ModelMenuEntry* Node(const std::vector<std::string>& path) { return menu_paths::NodeAt(*menus, path); }
  // Rows as the view lists them: "index label" for numbered entries, a
  // leading "-" for hidden ones.
  std::vector<std::string> Rows(unsigned keyset) {
    // Finds the list node before taking the menu lock, then walks its children under it. A hidden
    // conference 7 reads "-7 Stage Left", while an entry with index 0, such as "None", shows no
    // number.
    ModelMenuEntry* list = List(keyset);
    std::lock_guard<MenuLock> guard(menus->GetMenuLock());
    std::vector<std::string> rows;
    for (const ModelMenuEntry* child : list->Children()) {
      std::string row = child->IsVisible() ? "" : "-";
      if (child->index != 0) row += std::to_string(child->index) + " ";
      rows.push_back(row + child->GetLabel());
    }
    return rows;
  }
  std::string Current(const std::vector<std::string>& path) { return menu_paths::CurrentLabel(*menus, path); }
  std::string Current(unsigned keyset) {
    return Current({"Beltpack Settings", keyset == 0 ? "Left Keyset" : "Right Keyset", "Channel Assign"});
  }
  // The user selects the entry of the list (by label).
  void Choose(unsigned keyset, const std::string& label) {
    // Moves the cursor to the entry and dispatches a key, so the choice takes the user's path and
    // not a direct Action call.
    menu_paths::PointAt(
        *menus, Node({"Beltpack Settings", keyset == 0 ? "Left Keyset" : "Right Keyset", "Channel Assign", label}));
    ASSERT_TRUE(menus->DispatchKey(3, 1));
  }
  void RefreshAll() { menus->RefreshEntry(ModelMenuEntry::kCurrentRootId, 0); }

  std::unique_ptr<MenuController> menus;
  std::unique_ptr<MenuFactory> factory;
  ConferencesMenu* conferences = nullptr;
  std::map<uint32_t, FCSharedPtr<Presence::Conference>> presenceItems;
};

TEST_F(ConferencePagesTest, EachListStartsWithNoneAsItsCurrentEntry) {
  BuildMenus();
  EXPECT_EQ(Rows(0), (std::vector<std::string>{"None"}));
  EXPECT_EQ(Rows(1), (std::vector<std::string>{"None"}));
  EXPECT_EQ(Current(0), "None");
  EXPECT_NE(conferences->NoneNode(0), 0u);
  EXPECT_NE(conferences->NoneNode(1), conferences->NoneNode(0));
}

// The conferences arrive as 9, 7, 3 but are listed by number. The map counts one entry per
// conference and list, 3 * 2 = 6, and leaves out the "None" rows.
TEST_F(ConferencePagesTest, ANewConferenceIsListedInBothListsAndCurrentOnlyForItsKeyset) {
  station.Add(7);
  settings.channels[1] = {7};
  BuildMenus();
  Added(9, "Lighting");
  Added(7, "Stage Left");
  Added(3, "Production");
  const std::vector<std::string> rows{"None", "3 Production", "7 Stage Left", "9 Lighting"};
  EXPECT_EQ(Rows(0), rows);
  EXPECT_EQ(Rows(1), rows);
  EXPECT_EQ(Current(0), "None");
  EXPECT_EQ(Current(1), "Stage Left");
  EXPECT_EQ(conferences->Map().Size(), 6u);
  EXPECT_TRUE(settings.writes.empty()) << "listing assigns nothing";
}

// By name "Aardvark" would come first, but the number decides. The name passed to Added has no
// effect here, since SetName has already changed the shared object.
TEST_F(ConferencePagesTest, ARenameKeepsTheNumberOrderAndChangesBothRows) {
  BuildMenus();
  Added(3, "Production");
  Added(7, "Stage Left");
  Conference(7, "")->SetName("Aardvark");
  Added(7, "Aardvark");
  const std::vector<std::string> rows{"None", "3 Production", "7 Aardvark"};
  EXPECT_EQ(Rows(0), rows);
  EXPECT_EQ(Rows(1), rows);
  EXPECT_EQ(conferences->Map().Size(), 4u) << "an update adds no entry";
}

// Conference 252 is the group of keyset 0. Its name replaces "None", and 7 is hidden although the
// keyset has it as a channel, because only 3 is a member. The right list stays as it was. After
// the group is removed and the stacked flag cleared, the refresh has to undo the name, the hiding
// and the read-only mode.
TEST_F(ConferencePagesTest, AStackedGroupNamesTheListMakesItReadOnlyAndShowsOnlyItsMembers) {
  station.Add(3);
  station.Add(7);
  station.Add(252)->members = {3};
  settings.stacked = {true, false};
  settings.channels[0] = {3, 7};
  BuildMenus();
  Added(3, "Production");
  Added(7, "Stage Left");
  Added(252, "Stack A");
  RefreshAll();
  ModelMenuEntry* left = List(0);
  EXPECT_EQ(Rows(0), (std::vector<std::string>{"Stack A", "3 Production", "-7 Stage Left"}));
  EXPECT_EQ(Rows(1), (std::vector<std::string>{"None", "3 Production", "7 Stage Left"}));
  EXPECT_EQ(left->selectionMode, TMenuEntries::kReadOnly);
  EXPECT_EQ(List(1)->selectionMode, TMenuEntries::kSingleChoice);

  Removed(252);
  settings.stacked = {false, false};
  RefreshAll();
  EXPECT_EQ(Rows(0), (std::vector<std::string>{"None", "3 Production", "7 Stage Left"}));
  EXPECT_EQ(left->selectionMode, TMenuEntries::kSingleChoice);
}

// Group numbers count up from 252 by keyset, so 255 belongs to keyset 255 - 252 = 3.
TEST_F(ConferencePagesTest, AGroupOfAKeysetTheStationLacksIsIgnored) {
  BuildMenus();
  Added(255, "Stack D");  // keyset 3: not on a beltpack
  EXPECT_EQ(Rows(0), (std::vector<std::string>{"None"}));
  EXPECT_EQ(Rows(1), (std::vector<std::string>{"None"}));
}

TEST_F(ConferencePagesTest, RemovingAConferenceRemovesItsEntries) {
  BuildMenus();
  Added(3, "Production");
  Added(7, "Stage Left");
  Removed(3);
  EXPECT_EQ(Rows(0), (std::vector<std::string>{"None", "7 Stage Left"}));
  EXPECT_EQ(Rows(1), (std::vector<std::string>{"None", "7 Stage Left"}));
  EXPECT_EQ(conferences->Map().Size(), 2u);
  Removed(70000);  // not a menu conference
  EXPECT_EQ(conferences->Map().Size(), 2u);
}

TEST_F(ConferencePagesTest, ChoosingAConferenceOrNoneAssignsIt) {
  station.Add(7);
  BuildMenus();
  Added(7, "Stage Left");
  Choose(0, "Stage Left");
  EXPECT_EQ(settings.channels[0], (std::vector<uint32_t>{7}));
  EXPECT_EQ(Current(0), "Stage Left");
  Choose(0, "None");
  EXPECT_TRUE(settings.channels[0].empty());
  EXPECT_EQ(Current(0), "None");
}

// The first argument of Action is the keyset, the second the conference, where 0 stands for
// "None".
TEST_F(ConferencePagesTest, ARoleAssignmentMovesTheMarkAndNoneClearsIt) {
  station.Add(3);
  station.Add(7);
  BuildMenus();
  Added(3, "Production");
  Added(7, "Stage Left");
  conferences->Action(1, 7);
  EXPECT_EQ(Current(1), "Stage Left");
  EXPECT_EQ(Current(0), "None");
  EXPECT_EQ(settings.channels[1], (std::vector<uint32_t>{7}));
  conferences->Action(1, 0);
  EXPECT_EQ(Current(1), "None");
  EXPECT_TRUE(settings.channels[1].empty());
}

// The assignment is stored even though 9 has no row yet. Until the row exists the list must show
// no mark at all, since "None" would be untrue; creating the row then sets the mark from the
// stored channel.
TEST_F(ConferencePagesTest, AnUnlistedRoleAssignmentClearsTheMarksUntilItsEntryIsCreatedSelected) {
  station.Add(9);
  BuildMenus();
  Added(3, "Production");
  conferences->Action(0, 9);
  EXPECT_EQ(settings.channels[0], (std::vector<uint32_t>{9}));
  EXPECT_EQ(Current(0), "") << "no entry marked";
  EXPECT_EQ(Current(1), "None");
  EXPECT_EQ(List(0)->cursorId, 0u);
  Added(9, "Interviews");
  EXPECT_EQ(Current(0), "Interviews");
  EXPECT_EQ(Current(1), "None");
}

// Keyset 0 joins the conference keyset 1 is already on and takes over its level, 22 in place of
// 15. Board type 3 leaves the mute alone, while type 2 in the next test copies it with the same
// settings.
TEST_F(ConferencePagesTest, ASharedConferenceCopiesTheOtherKeysetsLevelButOnTheBeltpackNotItsMute) {
  station.Add(7);
  settings.channels[1] = {7};
  settings.levels = {15, 22};
  settings.mutes = {1};
  BuildMenus(3);
  Added(7, "Stage Left");
  Choose(0, "Stage Left");
  EXPECT_EQ(log.With("k0 level"), (std::vector<std::string>{"k0 level 22"}));
  EXPECT_TRUE(log.With("k0 encoderMute").empty());
}

TEST_F(ConferencePagesTest, OtherBoardsCopyTheMuteToo) {
  station.Add(7);
  settings.channels[1] = {7};
  settings.levels = {15, 22};
  settings.mutes = {1};
  BuildMenus(2);
  Added(7, "Stage Left");
  Choose(0, "Stage Left");
  EXPECT_EQ(log.With("k0 encoderMute"), (std::vector<std::string>{"k0 encoderMute 1"}));
}

// Both keysets already have conference 7 when it appears. The first keyset's level wins, not the
// louder one: keyset 1 goes from 20 to 12. Clearing the log drops whatever building the menus
// recorded.
TEST_F(ConferencePagesTest, ANewConferenceAlignsTheLevelsOfTheKeysetsOnIt) {
  station.Add(7);
  settings.channels[0] = {7};
  settings.channels[1] = {7};
  settings.levels = {12, 20};
  BuildMenus();
  log.Clear();
  Added(7, "Stage Left");
  EXPECT_EQ(log.With("k1 level"), (std::vector<std::string>{"k1 level 12"}));
  EXPECT_TRUE(log.With("k0 level").empty());
}

TEST_F(ConferencePagesTest, SecondaryTalkActionMarksAndAppliesTheEntry) {
  BuildMenus();
  auto* page = factory->Find<SecondaryTalkActionMenu>();
  ASSERT_NE(page, nullptr);
  settings.writes.clear();
  page->Action(1, 2);
  EXPECT_EQ(Current({"Beltpack Settings", "Right Keyset", "Sec. Talk Action"}), "Control Event 1");
  EXPECT_EQ(Current({"Beltpack Settings", "Left Keyset", "Sec. Talk Action"}), "Unassigned");
  EXPECT_EQ(settings.writes, (std::vector<std::string>{"action 1 2"}));
  // Action 4 has no entry, so the count stays at the one write made above.
  page->Action(1, 4);  // no such action
  EXPECT_EQ(settings.writes.size(), 1u);
}

// Conferences come, change names and go on the UI thread while another
// thread refreshes the lists as the refresh thread does (ThreadSanitizer
// checks the node-to-conference map between them).
TEST_F(ConferencePagesTest, ConferenceEventsWhileAnotherThreadRefreshes) {
  BuildMenus();
  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  std::thread refresher([&] {
    while (!done.load()) {
      menus->RefreshEntry(ModelMenuEntry::kCurrentRootId, 0);
      passes.fetch_add(1);
    }
  });
  // Keys run from 10 to 16, and every third round ends with a removal. Each key's state is decided
  // by its last round, 193 to 199; rounds 194 and 197 remove theirs, so five conferences remain,
  // giving 10 map entries and 1 + 10 / 2 = 6 rows.
  for (int round = 0; round < 200; ++round) {
    const uint32_t key = 10 + static_cast<uint32_t>(round % 7);
    Added(key, "Conf " + std::to_string(round));
    // Renames the shared object while the refresher may be reading it; the event that follows
    // reports the change.
    Conference(key, "")->SetName("Renamed " + std::to_string(round));
    Added(key, "");
    if (round % 3 == 2) Removed(key);
  }
  while (passes.load() < 10) std::this_thread::yield();
  // Set only after ten refresh passes, so the two threads have really met. The join comes before
  // the rows are read, which leaves the final comparison without a concurrent refresh.
  done = true;
  refresher.join();
  const std::vector<std::string> rows = Rows(0);
  EXPECT_EQ(rows.front(), "None");
  EXPECT_EQ(rows.size(), 1 + conferences->Map().Size() / 2);
  EXPECT_EQ(Rows(1), rows);
}

// Uses a controller, factory and registry of its own, because registration itself is under test.
// The last call names keyset 5 and must return without writing a setting.
TEST_F(ConferencePagesTest, RegistrationRegistersBothActionsButNoAllTalkPage) {
  Build();
  MenuController controller;
  MenuFactory pages;
  RoleMenuRegistry roles;
  RegisterConferenceMenus(pages, &roles, controller, *list, 3);
  EXPECT_TRUE(pages.IsRegistered(typeid(ConferencesMenu)));
  EXPECT_TRUE(pages.IsRegistered(typeid(SecondaryTalkActionMenu)));
  EXPECT_TRUE(roles.IsRegistered(kConferencesMenu));
  EXPECT_TRUE(roles.IsRegistered(kSecondaryTalkActionMenu));
  EXPECT_FALSE(roles.IsRegistered(kAllTalkAllChannelsMenu));
  roles.Call(kConferencesMenu, 5, 7);  // a keyset the station lacks: logged, nothing done
  EXPECT_TRUE(settings.writes.empty());
}

}  // namespace
