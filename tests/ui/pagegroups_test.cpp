// Every page group this station registers in its InitMenus steps, in one
// factory: no callback slot of the trees is claimed by two pages, both trees
// build, and every role value these groups take has a page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "core/roles/rolemenus.h"
#include "keyset_fixture.h"
#include "menu_paths.h"
#include "ui/audio/audiosettingscontroller.h"
#include "ui/audio/sidetonecontrol.h"
#include "ui/menu/menutrees.h"
#include "ui/pages/audiopages.h"
#include "ui/pages/conferencepages.h"
#include "ui/pages/infopages.h"
#include "ui/pages/keysetpages.h"
#include "ui/pages/maintenancepages.h"
#include "ui/pages/settingpages.h"

namespace {

struct Version : ISoftwareVersionSource {
  std::array<uint32_t, 4> GetRunningVersion() const override { return {{1, 0, 0, 7}}; }
};

struct FlasherModes : IUsbFlasherModes {
  void SetKeysetUsbFlasherMode(int, ZEL::usb_flasher_mode) override {}
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int) const override { return ZEL::USB_FLASHER_DISABLED; }
};

// Enough to register the functional test page: no test can be created, and the requests to stop or
// restart services do nothing.
struct NoTests : IFunctionalTestHost {
  std::unique_ptr<IFunctionalTest> CreateTest(int) override { return nullptr; }
  void StopIdleServices() override {}
  void RestartIdleServices() override {}
  void PostToUIThread(std::function<void()>) override {}
  void Pause(int) override {}
};

// Gives fixed answers so that the info page can be built without a powerline chip. The MAC getters
// must fill all six bytes, because the caller passes a bare array.
struct Chip : IPowerlineDeviceInfo {
  std::string GetStateName() const override { return "OK"; }
  std::string GetDeviceMacText() const override { return "00:b0:52:00:00:01"; }
  void GetHostMac(uint8_t mac[6]) const override { std::fill(mac, mac + 6, 0); }
  void GetCcoMac(uint8_t mac[6]) const override { std::fill(mac, mac + 6, 0); }
  int GetRxRate() const override { return -1; }
  int GetTxRate() const override { return -1; }
};

struct NoConferences : IKeysetConferenceInfo {
  bool GetConferenceInfo(const Presence::ConferenceKey&, KeysetConferenceInfo&) const override { return false; }
};

class PageGroupsTest : public keyset_test::KeysetFixture {
 protected:
  // The base fixture goes first, since Build and the registration below use what it sets up. The
  // pages themselves are registered by each test through RegisterAll.
  void SetUp() override {
    KeysetFixture::SetUp();
    MenuController::ResetRefreshFlagsForTests();
    Build();
  }
  void TearDown() override {
    // Menus and factory are released here and not left to the member destructors, which would run
    // only after the base TearDown had taken away the fixture objects the pages refer to. The
    // menus reference is invalid from this line on.
    menusOwner.reset();
    factory.reset();
    MenuController::ResetRefreshFlagsForTests();
    KeysetFixture::TearDown();
  }
  // Puts all groups into one factory, which is what lets an overlap between two groups show up.
  // The calls that receive the role registry can also enter their pages there for the second test;
  // the others serve the menu trees only.
  void RegisterAll() {
    ZELConfig& config = r.Config();
    RegisterAudioSettingsMenus(*factory, &roles, audioSettings, config);
    RegisterSidetoneMenus(*factory, &roles, sidetone, config);
    RegisterHeadsetConnectorMenu(*factory, audioSettings, config);
    RegisterConferenceMenus(*factory, &roles, menus, *list, 3);
    RegisterKeysetMenus(*factory, &roles, menus, *list, pageSettings, conferences, true);
    RegisterEncoderVolumeMenus(*factory, &roles, mainLimiter, *list);
    RegisterUSBFlasherMenu(*factory, &roles, flasherModes);
    RegisterVersionMenus(*factory, version);
    RegisterBeltpackInfoMenus(*factory);
    RegisterIntellonInfoMenu(*factory, chip);
    RegisterTraceLevelsMenu(*factory, config, menus);
    RegisterFunctionalTestsMenu(*factory, tests, "SIM00001");
    RegisterDisplaySettingMenus(*factory, &roles, {choice, choice, choice});
  }

  audio_test::AudioRoot r;
  audio_test::PostedEvents posted;
  // The members are built in the order they are declared, and later ones hold references to
  // earlier ones: audioSettings needs sidetone, and both need r. Keep this order when adding
  // members; the factory comes last, so it would also be destroyed first.
  CLoudestEncoderSideToneControl sidetone{r.Config(), r.audio};
  CBeltpackAudioSettingsController audioSettings{sidetone, r.audio, posted.Poster()};
  ZELConfigKeysetPageSettings pageSettings{r.Config()};
  NoConferences conferences;
  CVolumeLimiter mainLimiter{nullptr};
  FlasherModes flasherModes;
  Version version;
  Chip chip;
  NoTests tests;
  // One setting serves all three display pages. It always reads 0 and ignores writes, which is
  // enough for registering them.
  FunctionChoiceSetting choice{[] { return 0; }, [](int) {}};
  RoleMenuRegistry roles;
  std::unique_ptr<MenuController> menusOwner = std::make_unique<MenuController>();
  // Bound to the object menusOwner creates, so it must be declared after it.
  MenuController& menus = *menusOwner;
  std::unique_ptr<MenuFactory> factory = std::make_unique<MenuFactory>();
};

TEST_F(PageGroupsTest, NoSlotHasTwoPagesAndBothTreesBuild) {
  RegisterAll();
  for (const MenuCallback* slot : beltpack_tree_callbacks()) {
    TMenuEntries record("x", slot);
    MenuHandler* owner = factory->FindHandler(record);
    // The trees also contain slots of pages that are registered elsewhere; these have no owner
    // here and are passed over.
    if (owner == nullptr) continue;
    // The first owner answers; a second would never be asked.
    std::vector<const MenuHandler*> owners;
    // The factory returns only the first match, so each page is asked directly. A page missing
    // from this list is not counted, so a new page has to be added here for its slots to be
    // checked. The assertion in the loop also proves that every listed page was registered.
    for (const std::type_info* type :
         {&typeid(ConferencesMenu), &typeid(SecondaryTalkActionMenu), &typeid(InterlockMenu), &typeid(InUseTallyMenu),
          &typeid(TalkLatchMenu), &typeid(KeysetInfoMenu), &typeid(USBFlasherMenu), &typeid(EncoderMaximumVolumeMenu),
          &typeid(EncoderMinimumVolumeMenu), &typeid(VersionMenuBase), &typeid(PartInfoMenu),
          &typeid(VoiceClientsInfoMenu), &typeid(IntellonInfoMenu), &typeid(TraceLevelsMenu),
          &typeid(FunctionalTestsMenu), &typeid(HeadphoneLimitMenu), &typeid(SidetoneGainMenu)}) {
      const MenuHandler* page = factory->Find(*type);
      ASSERT_NE(page, nullptr) << type->name();
      if (page->HandlesCallback(slot)) owners.push_back(page);
    }
    // At most one and not exactly one, because the owner the factory found may be a page that is
    // not in the list.
    EXPECT_LE(owners.size(), 1u) << slot->name;
  }
  ASSERT_TRUE(menus.AddMenuTree(*factory, 3, beltpack_top_ref()));
  ASSERT_TRUE(menus.AddMenuTree(*factory, 3, beltpack_hidden_top_ref()));
  {
    std::lock_guard<MenuLock> guard(menus.GetMenuLock());
    // The child labels below are looked up in the current tree, so the main tree has to be
    // selected after both are added.
    menus.GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
  }
  EXPECT_EQ(menu_paths::ChildLabels(menus, {"Beltpack Settings", "Left Keyset"}),
            (std::vector<std::string>{"Channel Assign", "Talk", "Sec. Talk Action", "USB Flasher"}));
  EXPECT_EQ(menu_paths::ChildLabels(menus, {"Beltpack Settings", "Interlock"}),
            (std::vector<std::string>{"Left Talk", "Right Talk"}));
  EXPECT_EQ(menu_paths::ChildLabels(menus, {"Administration", "Software version"})[1], "BP: zel-1.0.0.7");
}

TEST_F(PageGroupsTest, EveryRoleValueOfTheseGroupsHasAPageButAllTalk) {
  RegisterAll();
  // Walks the enum by number, so a value added between the two ends is checked without a change
  // here, while one added outside them is not.
  for (int page = kDisplayBrightnessMenu; page <= kEncoderMaximumVolumeMenu; ++page) {
    const RoleMenuPage p = static_cast<RoleMenuPage>(page);
    // Key brightness and vibrate on call are the UI controllers' pages.
    if (p == kKeyBrightnessMenu || p == kVibrationModeMenu) continue;
    // Works in both directions: every other page must be registered, and kAllTalkAllChannelsMenu
    // must not be, so giving it a page makes this test fail.
    EXPECT_EQ(roles.IsRegistered(p), p != kAllTalkAllChannelsMenu) << RoleMenuPageName(p);
  }
}

}  // namespace
