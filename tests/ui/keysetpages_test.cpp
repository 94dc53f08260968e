/*
 * Builds the station's menu tree over the keyset pages and changes settings in two ways: by
 * selecting entries as a user would, and by calling the role actions that carry values from a
 * role. BuildMenus() creates the keyset list first, then registers the pages against it and makes
 * the tree current. After that, tests read labels, marks and entry states back from the tree and
 * compare them with the fake settings. Entry states are refreshed on demand, so some tests call
 * RefreshAll() before they look.
 */
#include "ui/pages/keysetpages.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/roles/rolemenus.h"
#include "keyset_fixture.h"
#include "menu_paths.h"
#include "oled_screen.h"
#include "runtime/threadrole.h"
#include "support/display_fonts.h"
#include "support/sim_root.h"
#include "ui/keysets/volumetables.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/menuview.h"

namespace {

using keyset_test::KeysetFixture;

class FakePageSettings : public IKeysetPageSettings {
 public:
  // A lookup must not create an entry, because a test takes an empty map as proof that no tally
  // was written.
  bool GetKeysetInUseTally(int keyset) const override { return tallies.count(keyset) != 0 && tallies.at(keyset); }
  void SetKeysetInUseTally(int keyset, bool enabled) override { tallies[keyset] = enabled; }
  bool GetUnlatchOnShiftEnabled() const override { return unlatchOnShift; }
  void SetUnlatchOnShiftEnabled(bool enabled) override { unlatchOnShift = enabled; }
  std::map<int, bool> tallies;
  bool unlatchOnShift = false;
};

class FakeFlasherControl : public IUsbFlasherModes {
 public:
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keyset) const override {
    // A keyset without a stored mode reads as disabled, so a test needs to set just the modes it
    // cares about.
    return modes.count(keyset) ? modes.at(keyset) : ZEL::USB_FLASHER_DISABLED;
  }
  void SetKeysetUsbFlasherMode(int keyset, ZEL::usb_flasher_mode mode) override {
    modes[keyset] = mode;
    // Records each change as keyset and mode, such as "0 0". Modes put straight into the map do
    // not appear here.
    sets.push_back(std::to_string(keyset) + " " + std::to_string(mode));
  }
  std::map<int, ZEL::usb_flasher_mode> modes;
  std::vector<std::string> sets;
};

class FakeConferenceInfo : public IKeysetConferenceInfo {
 public:
  bool GetConferenceInfo(const Presence::ConferenceKey& key, KeysetConferenceInfo& info) const override {
    auto it = conferences.find(key.GetId());
    // On an unknown conference info stays untouched and the result is false, which the information
    // page shows as "##".
    if (it == conferences.end()) return false;
    info = it->second;
    return true;
  }
  std::map<uint32_t, KeysetConferenceInfo> conferences;
};

class LimiterLog : public CVolumeLimiterDelegate {
 public:
  void OnMinimumLimitChanged(int minimum) override { lines.push_back("min " + std::to_string(minimum)); }
  void OnMaximumLimitChanged(int maximum) override { lines.push_back("max " + std::to_string(maximum)); }
  std::vector<std::string> lines;
};

// The station's menu tree over the real keyset pages, a keyset list of two
// keysets over the recording fakes, and a role registry.
class KeysetPagesTest : public KeysetFixture {
 protected:
  void SetUp() override {
    KeysetFixture::SetUp();
    // The refresh flags are static, so they are reset both before and after each test to keep one
    // test from marking entries for the next.
    MenuController::ResetRefreshFlagsForTests();
  }
  void TearDown() override {
    // The menus refer to the keyset list, so they are released before the base fixture takes the
    // list away.
    menus.reset();
    factory.reset();
    MenuController::ResetRefreshFlagsForTests();
    KeysetFixture::TearDown();
  }
  void BuildMenus(bool namedKeysets = true) {
    // Build() has to come first, as the registrations below take the list by reference.
    Build();
    menus = std::make_unique<MenuViewController>(3, 1);
    factory = std::make_unique<MenuFactory>();
    RegisterKeysetMenus(*factory, &roles, *menus, *list, pageSettings, info, namedKeysets);
    RegisterEncoderVolumeMenus(*factory, &roles, mainLimiter, *list);
    RegisterUSBFlasherMenu(*factory, &roles, flasher);
    ASSERT_TRUE(menus->AddMenuTree(*factory, 3, beltpack_top_ref()));
    // The _nolock accessor leaves locking to its caller, so the menu lock is held while the tree
    // is chosen.
    std::lock_guard<MenuLock> guard(menus->GetMenuLock());
    menus->GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
  }

  ModelMenuEntry* Node(const std::vector<std::string>& path) { return menu_paths::NodeAt(*menus, path); }
  std::vector<std::string> Labels(const std::vector<std::string>& path) {
    return menu_paths::ChildLabels(*menus, path);
  }
  std::string Current(const std::vector<std::string>& path) { return menu_paths::CurrentLabel(*menus, path); }
  // Moves the cursor along the path and presses select on its last entry.
  void Choose(const std::vector<std::string>& path) {
    ModelMenuEntry* entry = Node(path);
    ASSERT_NE(entry, nullptr);
    menu_paths::PointAt(*menus, entry);
    // The level is the path length less one: selecting "Right Talk" under "Beltpack Settings" and
    // "Interlock" sends 2.
    ASSERT_TRUE(menus->DispatchKey(static_cast<unsigned>(path.size() - 1), 1));
  }
  // The states of the interlock entries ("label state").
  std::vector<std::string> Interlock() {
    // The entry is looked up before the lock is taken; the lock then covers reading the children
    // and their states. A state of 2 marks a keyset in group 1, 1 one outside it, and 0 an entry
    // not refreshed yet.
    ModelMenuEntry* list = Node({"Beltpack Settings", "Interlock"});
    std::lock_guard<MenuLock> guard(menus->GetMenuLock());
    std::vector<std::string> rows;
    for (const ModelMenuEntry* child : list->Children()) {
      rows.push_back(child->GetLabel() + " " + std::to_string(child->state));
    }
    return rows;
  }
  void RefreshAll() { menus->RefreshEntry(ModelMenuEntry::kCurrentRootId, 0); }

  // Keyset 1 talks permanently on conference 8; both keysets are in
  // interlock group 1.
  void PermanentTalkOnTheOtherKeyset() {
    station.Add(7);
    station.Add(8);
    settings.channels[0] = {7};
    settings.channels[1] = {8};
    // The mode and the groups are stored before BuildMenus(), so the list starts with keyset 1
    // already talking. The assertions at the end confirm that starting point before a test relies
    // on it.
    settings.modes[1] = ZEL::PERMANENT;
    settings.groups = {1, 1};
    BuildMenus();
    ASSERT_TRUE(list->IsPermanentlyLatched(1));
    ASSERT_EQ(list->GetInterlockGroup(0), 1);
  }

  FakePageSettings pageSettings;
  FakeFlasherControl flasher;
  FakeConferenceInfo info;
  LimiterLog limiterLog;
  // Takes the address of limiterLog, which must therefore stay declared above it.
  CVolumeLimiter mainLimiter{&limiterLog};
  RoleMenuRegistry roles;
  std::unique_ptr<MenuViewController> menus;
  std::unique_ptr<MenuFactory> factory;
};

TEST_F(KeysetPagesTest, InterlockEntriesAreNamedByTheFlag) {
  struct Case {
    bool named;
    std::vector<std::string> labels;
  } const cases[] = {{true, {"Left Talk", "Right Talk"}}, {false, {"Talk #1", "Talk #2"}}};
  for (const Case& c : cases) {
    BuildMenus(c.named);
    EXPECT_EQ(Labels({"Beltpack Settings", "Interlock"}), c.labels);
    EXPECT_EQ(Current({"Beltpack Settings", "Interlock"}), c.labels[0]);
    // The flag is used at registration, so the second case needs a new fixture. The framework's
    // own TearDown then matches the last SetUp.
    TearDown();
    SetUp();
  }
}

TEST_F(KeysetPagesTest, TogglingAnInterlockEntryMovesItsKeysetInAndOutOfGroupOne) {
  BuildMenus();
  RefreshAll();
  EXPECT_EQ(Interlock(), (std::vector<std::string>{"Left Talk 1", "Right Talk 1"}));
  Choose({"Beltpack Settings", "Interlock", "Right Talk"});
  // Group 0 means no group, so {0, 1} has the right keyset alone in group 1.
  EXPECT_EQ(settings.groups, (std::vector<int>{0, 1}));
  EXPECT_EQ(Interlock(), (std::vector<std::string>{"Left Talk 1", "Right Talk 2"}));
  Choose({"Beltpack Settings", "Interlock", "Right Talk"});
  EXPECT_EQ(settings.groups, (std::vector<int>{0, 0}));
  EXPECT_EQ(Interlock(), (std::vector<std::string>{"Left Talk 1", "Right Talk 1"}));
}

TEST_F(KeysetPagesTest, RoleActionsMoveTheMarks) {
  // Set before the menus are built, so that the first mark already comes from the stored mode.
  flasher.modes[0] = ZEL::USB_FLASHER_SOLID;
  BuildMenus();
  EXPECT_EQ(Current({"Beltpack Settings", "Left Keyset", "USB Flasher"}), "Solid");

  roles.Call(kTalkLatchMenu, 0, ZEL::NON_LATCHING);
  // The mark must move without a refresh, and just for the addressed keyset; the right one stays
  // on "Latching".
  EXPECT_EQ(Current({"Beltpack Settings", "Left Keyset", "Talk"}), "Non-Latching");
  EXPECT_EQ(Current({"Beltpack Settings", "Right Keyset", "Talk"}), "Latching");
  EXPECT_EQ(settings.modes[0], ZEL::NON_LATCHING);

  roles.Call(kUSBFlasherMenu, 0, 7);  // an unknown mode turns the light off
  EXPECT_EQ(Current({"Beltpack Settings", "Left Keyset", "USB Flasher"}), "Disabled");
  EXPECT_EQ(flasher.sets, (std::vector<std::string>{"0 0"}));
  roles.Call(kUSBFlasherMenu, 1, 1);
  EXPECT_EQ(Current({"Beltpack Settings", "Right Keyset", "USB Flasher"}), "Blinking");

  roles.Call(kInterlockMenu, 1, 1);
  EXPECT_EQ(settings.groups, (std::vector<int>{0, 1}));
  // No RefreshAll() ran here, so the left entry still has state 0; the role action updates the
  // entry it concerns.
  EXPECT_EQ(Interlock(), (std::vector<std::string>{"Left Talk 0", "Right Talk 2"}));
  roles.Call(kInterlockMenu, 1, 0);
  EXPECT_EQ(settings.groups, (std::vector<int>{0, 0}));
  EXPECT_EQ(Interlock(), (std::vector<std::string>{"Left Talk 0", "Right Talk 1"}));

  roles.Call(kInUseTallyMenu, 1, 1);
  EXPECT_TRUE(pageSettings.GetKeysetInUseTally(1));
  // Both the stored setting and the live keyset have to follow, or the tally would take effect no
  // sooner than the next start.
  EXPECT_TRUE(K(1).tallyEnabled);
  roles.Call(kInUseTallyMenu, 1, 0);
  EXPECT_FALSE(pageSettings.GetKeysetInUseTally(1));
  EXPECT_FALSE(K(1).tallyEnabled);

  // This setting belongs to no single keyset, hence -1.
  roles.Call(kTalkLatchUnlatchOnShift, -1, 1);
  EXPECT_TRUE(pageSettings.unlatchOnShift);
}

TEST_F(KeysetPagesTest, TalkLatchStatesOutsideOneToFourChangeNothing) {
  BuildMenus();
  settings.writes.clear();
  // Values just below and just above the valid range of 1 to 4, and a negative one.
  for (int state : {0, 5, -1}) roles.Call(kTalkLatchMenu, 0, state);
  EXPECT_TRUE(settings.writes.empty());
  EXPECT_EQ(Current({"Beltpack Settings", "Left Keyset", "Talk"}), "Latching");
}

TEST_F(KeysetPagesTest, RoleValuesForAKeysetTheStationLacksAreSkipped) {
  BuildMenus();
  settings.writes.clear();
  for (RoleMenuPage page :
       {kTalkLatchMenu, kInterlockMenu, kInUseTallyMenu, kEncoderMaximumVolumeMenu, kEncoderMinimumVolumeMenu}) {
    // The station has keysets 0 and 1, so 2 is the first index too high and -1 is too low.
    roles.Call(page, 2, 1);
    roles.Call(page, -1, 1);
  }
  EXPECT_TRUE(settings.writes.empty());
  EXPECT_TRUE(pageSettings.tallies.empty());
}

TEST_F(KeysetPagesTest, PermanentTalkIsRefusedBesideAnotherPermanentKeysetOfGroupOne) {
  PermanentTalkOnTheOtherKeyset();
  settings.writes.clear();
  Choose({"Beltpack Settings", "Left Keyset", "Talk", "Permanent"});
  // Keyset 1 already talks permanently in the same group, and an interlock group cannot hold two
  // such talks. The selection must leave both the settings and the mark as they were, and the role
  // action below meets the same refusal.
  EXPECT_TRUE(settings.writes.empty());
  EXPECT_EQ(settings.modes[0], ZEL::LATCHING);
  EXPECT_EQ(Current({"Beltpack Settings", "Left Keyset", "Talk"}), "Latching");
  roles.Call(kTalkLatchMenu, 0, ZEL::PERMANENT);
  EXPECT_TRUE(settings.writes.empty());
  EXPECT_EQ(Current({"Beltpack Settings", "Left Keyset", "Talk"}), "Latching");

  RefreshAll();
  ModelMenuEntry* permanent = Node({"Beltpack Settings", "Left Keyset", "Talk", "Permanent"});
  EXPECT_EQ(permanent->fontType, 1);
  EXPECT_EQ(permanent->selectionMode, TMenuEntries::kReadOnly);
  // The keyset that holds the permanent talk is not blocked by itself.
  EXPECT_EQ(Node({"Beltpack Settings", "Right Keyset", "Talk", "Permanent"})->fontType, 0);

  // Out of the group the keyset may talk permanently again.
  roles.Call(kInterlockMenu, 0, 0);
  RefreshAll();
  // The same entry object is checked again: a refresh has to undo both the italics and the
  // read-only mode, not just set them.
  EXPECT_EQ(permanent->fontType, 0);
  EXPECT_EQ(permanent->selectionMode, TMenuEntries::kSingleChoice);
  Choose({"Beltpack Settings", "Left Keyset", "Talk", "Permanent"});
  EXPECT_EQ(settings.modes[0], ZEL::PERMANENT);
}

TEST_F(KeysetPagesTest, LeavingTheGroupIsRefusedWhileBothKeysetsTalkPermanently) {
  station.Add(7);
  station.Add(8);
  settings.channels[0] = {7};
  settings.channels[1] = {8};
  // Both talk permanently from the start, which is allowed because neither is in group 1 yet.
  settings.modes = {ZEL::PERMANENT, ZEL::PERMANENT};
  BuildMenus();
  RefreshAll();
  // Neither keyset is in a group: joining is allowed for the first one...
  Choose({"Beltpack Settings", "Interlock", "Right Talk"});
  EXPECT_EQ(settings.groups, (std::vector<int>{0, 1}));
  RefreshAll();
  // ...and the other, outside the group, is drawn in italics and stays out.
  EXPECT_EQ(Node({"Beltpack Settings", "Interlock", "Left Talk"})->fontType, 1);
  // Joining would put a second permanent talk into group 1, so the selection has no effect.
  Choose({"Beltpack Settings", "Interlock", "Left Talk"});
  EXPECT_EQ(settings.groups, (std::vector<int>{0, 1}));
}

TEST_F(KeysetPagesTest, KeysetInformationLinesWithAndWithoutAConference) {
  station.Add(7);
  settings.channels[0] = {7};
  KeysetConferenceInfo stage;
  stage.name = "Stage Left";
  stage.talkers = 2;
  stage.devices = 1;
  stage.mainStations = 1;
  stage.twoWire = 3;
  stage.fourWire = 0;
  // Conference 7 is the only one with data. Keyset 1 therefore shows its numbers, including a real
  // zero for 4-Wire, while keyset 2 shows placeholders.
  info.conferences[7] = stage;
  BuildMenus();
  EXPECT_EQ(Labels({"Diagnostics", "Keysets", "Keyset 1"}),
            (std::vector<std::string>{"Name: Stage Left", "Talkers: 2", "Devices: 1", "MainStations: 1", "2-Wire:3",
                                      "4-Wire:0"}));
  EXPECT_EQ(Labels({"Diagnostics", "Keysets", "Keyset 2"}),
            (std::vector<std::string>{"Name: ##", "Talkers: ##", "Devices: ##", "MainStations: ##", "2-Wire: ##",
                                      "4-Wire: ##"}));
  // The lines follow the conference at their timed refresh.
  info.conferences[7].talkers = 5;
  // The timed refresh is the MenuRefresh thread's work.
  ScopedThreadRole refreshThread(ThreadRole::kMenuRefresh);
  // The labels are stored text: the change from 2 to 5 talkers becomes visible through this pass.
  EXPECT_TRUE(menus->RunTimedRefreshPass());
  EXPECT_EQ(Labels({"Diagnostics", "Keysets", "Keyset 1"})[1], "Talkers: 5");
}

TEST_F(KeysetPagesTest, VolumeLimitsOfTheMainControlAndOfEachKeyset) {
  BuildMenus();
  roles.Call(kEncoderMaximumVolumeSetValue, 0, 20);
  roles.Call(kEncoderMaximumVolumeSetValue, 1, 25);
  roles.Call(kEncoderMaximumVolumeSetValue, 2, 10);  // no such control
  roles.Call(kEncoderMinimumVolumeSetValue, 0, 3);
  roles.Call(kEncoderMinimumVolumeSetValue, 1, 5);
  // Control 0 asked for 20 and control 1 for 25. The request for control 2 must be dropped, or the
  // maximum would now be 10.
  EXPECT_EQ(mainLimiter.GetMaximum(), 25) << "control 1 stays in force";
  EXPECT_EQ(mainLimiter.GetMinimum(), 5);

  log.Clear();
  // The menu values address a keyset's own limiter, unlike the SetValue ones above, which act on
  // the main control.
  roles.Call(kEncoderMaximumVolumeMenu, 1, 18);
  roles.Call(kEncoderMinimumVolumeMenu, 0, 4);
  EXPECT_EQ(list->GetVolumeLimiter(1).GetMaximum(), 18);
  EXPECT_EQ(list->GetVolumeLimiter(0).GetMinimum(), 4);
  // Setting keyset 0's minimum must leave its maximum at the full range, and keyset 1's limit of
  // 18 must not spill over.
  EXPECT_EQ(list->GetVolumeLimiter(0).GetMaximum(), CVolumeTables::MAX_VOLUME);
  EXPECT_EQ(log.With("k1 maximum"), (std::vector<std::string>{"k1 maximum 18"}));
}

TEST_F(KeysetPagesTest, RegistrationCoversEveryKeysetRoleValue) {
  BuildMenus();
  for (RoleMenuPage page : {kTalkLatchMenu, kUSBFlasherMenu, kInterlockMenu, kInUseTallyMenu, kEncoderMinimumVolumeMenu,
                            kEncoderMaximumVolumeMenu, kEncoderMinimumVolumeSetValue, kEncoderMaximumVolumeSetValue,
                            kTalkLatchUnlatchOnShift}) {
    EXPECT_TRUE(roles.IsRegistered(page)) << RoleMenuPageName(page);
  }
  // Nine role values but seven registered menus, so the two counts have to be maintained
  // separately.
  EXPECT_EQ(factory->Size(), 7u);
}

// The "Talk" list of the left keyset while "Permanent" is refused.
TEST_F(KeysetPagesTest, ARefusedPermanentEntryIsDrawnInItalics) {
  // The fonts are installed in a simulated root, and the cached fonts and the screen are reset, so
  // that the picture depends on this test alone.
  testsupport::SimRoot sim;
  testsupport::InstallDisplayFonts(sim.root());
  platform::ResetSimOledForTests();
  MFont::ResetForTests();
  ThreadedDisplayWriter::Create(1);
  {
    // The inner scope ends the display's life before the writer it draws through is destroyed.
    ZELDisplay display(0);
    PermanentTalkOnTheOtherKeyset();
    RefreshAll();
    // The cursor on "Non-Latching", so the italic row is not highlighted.
    menu_paths::PointAt(*menus, Node({"Beltpack Settings", "Left Keyset", "Talk", "Non-Latching"}));
    menus->Draw(3, display);
    oled_test::ExpectGoldenScreen(oled_test::ReadScreen(), "menu_permanent_refused");
    // Released here, while the display still exists, instead of waiting for TearDown.
    menus.reset();
  }
  ThreadedDisplayWriter::DestroyForTests();
  // Drops fonts loaded from the simulated root, which disappears with this test.
  MFont::ResetForTests();
}

}  // namespace
