/*
 * Drives the audio menu pages from two sides: key presses on a menu entry, and role values sent by
 * menu name through the registry. SetUp registers the pages with one factory and then builds both
 * menu trees from it. A choice is followed to the entry marked as current, the stored
 * configuration, the driver and value files on the board root, and the events posted for the
 * display. Values without a menu entry must leave the mark where it was.
 */
#include "ui/pages/audiopages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "core/roles/rolemenus.h"
#include "menu_paths.h"
#include "ui/audio/audiosettingscontroller.h"
#include "ui/audio/sidetonecontrol.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"

namespace {

using audio_test::AudioRoot;
using audio_test::PostedEvents;
using Records = std::vector<std::vector<long>>;

// The station's two trees over the real audio pages, controllers and a
// role registry, on a board root with the audio driver's files.
class AudioPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The flags belong to the class, not to one controller, so they are reset here and in TearDown
    // to keep tests apart.
    MenuController::ResetRefreshFlagsForTests();
    RegisterAudioSettingsMenus(factory, &roles, controller, r.Config());
    RegisterSidetoneMenus(factory, &roles, sidetone, r.Config());
    RegisterHeadsetConnectorMenu(factory, controller, r.Config());
    // The trees take their pages from the factory, so the registrations above must come first.
    ASSERT_TRUE(menus.AddMenuTree(factory, 3, beltpack_top_ref()));
    ASSERT_TRUE(menus.AddMenuTree(factory, 3, beltpack_hidden_top_ref()));
    Use("MENU-TREE");
    // From here on, the recorded writes are those of the test itself.
    r.ClearWrites();
  }
  void TearDown() override { MenuController::ResetRefreshFlagsForTests(); }

  void Use(const char* tree) {
    // GetManager_nolock leaves the locking to its caller, so the menu lock is held across the
    // switch.
    std::lock_guard<MenuLock> guard(menus.GetMenuLock());
    menus.GetManager_nolock().SetCurrentMenuTree(tree);
  }
  // The node at a label path below the current root.
  ModelMenuEntry* Node(const std::vector<std::string>& path) { return menu_paths::NodeAt(menus, path); }
  // The user moves the cursor along the path and presses select on its
  // last entry.
  void Choose(const std::vector<std::string>& path) {
    ModelMenuEntry* entry = Node(path);
    // A failed ASSERT leaves only this helper. The calling test goes on and fails at its own
    // checks too.
    ASSERT_NE(entry, nullptr);
    menu_paths::PointAt(menus, entry);
    // The key is given the zero-based depth of the chosen entry: 2 for a path of three labels.
    ASSERT_TRUE(menus.DispatchKey(static_cast<unsigned>(path.size() - 1), 1));
  }
  // The label of the current entry of a list.
  std::string Current(const std::vector<std::string>& path) { return menu_paths::CurrentLabel(menus, path); }

  // The order matters: sidetone uses r, and controller uses sidetone, r and posted, so each is
  // declared after what it refers to and destroyed before it.
  AudioRoot r;
  PostedEvents posted;
  CLoudestEncoderSideToneControl sidetone{r.Config(), r.audio};
  CBeltpackAudioSettingsController controller{sidetone, r.audio, posted.Poster()};
  MenuFactory factory;
  RoleMenuRegistry roles;
  MenuController menus;
};

TEST_F(AudioPagesTest, ChoosingPlusSixDbWritesBothLimitersAndTellsTheDisplay) {
  Choose({"Audio Settings", "Headphone Limit", "+ 6 dB"});
  // Each record is four little-endian 32-bit integers. The two differ only in the first, 2 and 3,
  // one record for each limiter.
  EXPECT_EQ(r.Records("<4i", kAudioLimiterValuesPath), (Records{{2, 1, -19, 12}, {3, 1, -19, 12}}));
  ASSERT_EQ(posted.events.size(), 1u);
  EXPECT_EQ(posted.events[0]->getKey(), fcEventUI::uiHeadphoneLimiterUpdate);
  EXPECT_EQ(posted.events[0]->GetData(), 6);
  EXPECT_EQ(Current({"Audio Settings", "Headphone Limit"}), "+ 6 dB");
}

TEST_F(AudioPagesTest, TheTreesMarkTheStoredSettings) {
  // The default role: limit 0, gain 0, sidetone -12 tracking, dynamic 0 dB.
  EXPECT_EQ(Current({"Audio Settings", "Headphone Limit"}), "  0 dB");
  EXPECT_EQ(Current({"Audio Settings", "Sidetone Gain"}), "-12 dB");
  EXPECT_EQ(Current({"Audio Settings", "Sidetone Control"}), "Tracking");
  EXPECT_EQ(Current({"Audio Settings", "HS Mic Type"}), "Dynamic (0dB)");
  Use("HIDDEN-MENU-TREE");
  EXPECT_EQ(Current({"HS connector"}), "4-pin headset");
}

TEST_F(AudioPagesTest, RoleValuesMoveTheMarks) {
  roles.Call(kHeadphoneLimitMenu, -1, 12);
  // The limit of 12 belongs to the entry labelled Off, as -80 does for the sidetone gain below.
  EXPECT_EQ(Current({"Audio Settings", "Headphone Limit"}), "Off");
  EXPECT_EQ(r.Config().GetHeadphoneLimit(), 12);
  // Makes the zero count below cover only the call with 3.
  r.ClearWrites();
  roles.Call(kHeadphoneLimitMenu, -1, 3);  // no entry: nothing happens
  EXPECT_EQ(Current({"Audio Settings", "Headphone Limit"}), "Off");
  EXPECT_EQ(r.WritesTo(kAudioLimiterValuesPath), 0u);

  roles.Call(kSidetoneGainMenu, -1, -80);
  EXPECT_EQ(Current({"Audio Settings", "Sidetone Gain"}), "Off");
  EXPECT_EQ(r.Config().GetSidetoneGain(), -80);
  EXPECT_EQ(sidetone.GetVolumeTable(), CSideToneControl::TableForGain(-80));
  roles.Call(kSidetoneGainMenu, -1, -7);  // off the table: the page ignores it
  EXPECT_EQ(Current({"Audio Settings", "Sidetone Gain"}), "Off");

  roles.Call(kSidetoneControlMenu, -1, 2);
  EXPECT_EQ(Current({"Audio Settings", "Sidetone Control"}), "Non-Tracking");
  roles.Call(kSidetoneControlMenu, -1, 3);
  // 3 has no entry, so both the mark and the stored value stay at Non-Tracking.
  EXPECT_EQ(Current({"Audio Settings", "Sidetone Control"}), "Non-Tracking");
  EXPECT_EQ(r.Config().GetSidetoneControl(), ZEL::SIDETONE_NON_TRACKING);

  roles.Call(kHeadsetMicTypeMenu, -1, 1);
  EXPECT_EQ(Current({"Audio Settings", "HS Mic Type"}), "Electret (-15dB)");
  EXPECT_EQ(r.Values("/sys/class/twios/mic_bias/value").back(), "0");

  roles.Call(kHeadphoneGainMenu, -1, 9);
  EXPECT_EQ(Current({"Audio Settings", "Headphone Gain"}), "+   9 dB");
  EXPECT_EQ(r.Config().GetHeadphoneGain(), 9);
}

TEST_F(AudioPagesTest, ContourFilterAndConnectorChoices) {
  // Switched off first, so that the later true must come from the second call and not from a
  // default.
  roles.Call(kMicContourFilterMenu, -1, 0);
  EXPECT_FALSE(r.Config().GetMicContourFilterEnabled());
  roles.Call(kMicContourFilterMenu, -1, 1);
  EXPECT_TRUE(r.Config().GetMicContourFilterEnabled());
  Use("HIDDEN-MENU-TREE");
  Choose({"HS connector", "5-pin headset"});
  // The length is given because the string contains zero bytes, at the first of which a plain
  // literal would end.
  EXPECT_EQ(r.sim.Read("/mnt/flash/.headset"), std::string("\x01\0\0\0", 4));
  EXPECT_TRUE(sidetone.IsBinaural());
}

TEST(AudioPagesRegistrationDeathTest, ASecondRegistrationIsFatal) {
  // The objects are built inside the block, so they exist only in the child process that dies. The
  // pattern is matched against what that process writes to stderr.
  EXPECT_DEATH(
      {
        AudioRoot r;
        CLoudestEncoderSideToneControl sidetone(r.Config(), r.audio);
        MenuFactory factory;
        RegisterSidetoneMenus(factory, nullptr, sidetone, r.Config());
        RegisterSidetoneMenus(factory, nullptr, sidetone, r.Config());
      },
      "IsRegistered");
}

}  // namespace
