// The beltpack's menus as the application builds them: every page whose
// services the station has is reachable in the trees and takes its role
// values; a page that waits for a missing service leaves its lines out.
#include "application/beltpackpages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/app_fixture.h"
#include "application/appbeltpack.h"
#include "audio/caudio.h"
#include "core/roles/rolemenus.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "network/networkmonitor.h"
#include "network/networksettings.h"
#include "network_fakes.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/trace_capture.h"
#include "ui/keyset_fakes.h"
#include "ui/keysets/interlockgroups.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/menuview.h"
#include "ui/pages/conferencepages.h"
#include "ui/pages/infopages.h"
#include "ui/pages/keysetpages.h"
#include "ui/pages/maintenancepages.h"
#include "ui/pages/masterpages.h"
#include "ui/pages/networkpages.h"
#include "ui/pages/rolespage.h"
#include "ui/pages/stationpages.h"
#include "ui/pages/statuspages.h"

namespace {

using namespace app_test;

// What the user sees: the first shown node of each label on a path (null
// when a label is not shown), and the labels of its shown children. Both
// "Networking" branches are built; the first refresh hides the one that
// does not fit the link, and the settings branch comes first.
ModelMenuEntry* ShownNodeAt(MenuController& menus, const std::vector<std::string>& path) {
  std::lock_guard<MenuLock> guard(menus.GetMenuLock());
  ModelMenuEntry* node = menus.GetManager_nolock().GetCurrentMenu();
  for (const std::string& label : path) {
    ModelMenuEntry* next = nullptr;
    for (ModelMenuEntry* child : node->Children()) {
      if (next == nullptr && child->IsVisible() && child->GetLabel() == label) next = child;
    }
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node;
}

std::vector<std::string> Shown(MenuController& menus, const std::vector<std::string>& path) {
  std::vector<std::string> labels;
  ModelMenuEntry* node = ShownNodeAt(menus, path);
  EXPECT_NE(node, nullptr) << (path.empty() ? "" : path.back());
  if (node == nullptr) return labels;
  std::lock_guard<MenuLock> guard(menus.GetMenuLock());
  for (const ModelMenuEntry* child : node->Children())
    if (child->IsVisible()) labels.push_back(child->GetLabel());
  return labels;
}

class TestBeltpack : public CAppBeltpack {
 public:
  using CAppBeltpack::CAppBeltpack;
  ~TestBeltpack() override { StopBackgroundWork(); }
};

class BeltpackPagesTest : public AppFixture {
 protected:
  void SetUp() override {
    InterlockGroups::ResetForTests();
    testsupport::InstallDisplayFonts(m_root.root());
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    ThreadedDisplayWriter::Create(1);
  }
  void TearDown() override {
    if (app && app->GetController()) app->GetController()->GetMenuViewController().Stop();
    app.reset();
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
    InterlockGroups::ResetForTests();
  }
  // The station as zel makes it: its own UI controller over the factory.
  void MakeOwnUI() {
    BeltpackParts parts;
    parts.audio = &audio;
    parts.menuFactory = &factory;
    parts.roleMenus = &roles;
    app = std::make_unique<TestBeltpack>(MakeServices(), parts);
    ASSERT_NE(nullptr, app->GetController());
  }
  MenuController& Menus() { return app->GetController()->GetMenuViewController(); }
  bool Has(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }

  // The process's network settings controller (outlives the factory's
  // pages, which hold it).
  struct NetworkParts {
    static NetworkMonitor::Options Offline() {
      NetworkMonitor::Options options;
      options.startThread = false;
      return options;
    }
    NetworkMonitor monitor{Offline()};
    network_test::FakeStore store;
    network_test::FakeInterfaces interfaces;
    CNetworkSettingsController settings{{store, interfaces, monitor, [](int) {}, 0}};
  };

  CAudio audio;
  std::unique_ptr<NetworkParts> network;
  MenuFactory factory;
  RoleMenuRegistry roles;
  std::unique_ptr<TestBeltpack> app;
};

TEST_F(BeltpackPagesTest, ThePagesWithTheirServicesAreReachableInTheMainMenu) {
  MakeOwnUI();
  MenuController& menus = Menus();
  const std::vector<std::string> top = Shown(menus, {});
  ASSERT_FALSE(top.empty());
  EXPECT_EQ("Roles", top.front());
  for (const char* label :
       {"Audio Settings", "Beltpack Settings", "Display Settings", "Networking", "Administration", "Diagnostics"})
    EXPECT_TRUE(Has(top, label)) << label;
  // The station name editor sits in the "Networking" branch chosen by link
  // type.
  EXPECT_EQ(Shown(menus, {"Networking", "Preferences", "Hostname"}), (std::vector<std::string>{"Name Edit"}));
  for (const char* keyset : {"Left Keyset", "Right Keyset"}) {
    EXPECT_EQ(Shown(menus, {"Beltpack Settings", keyset}),
              (std::vector<std::string>{"Channel Assign", "Talk", "Sec. Talk Action", "USB Flasher"}))
        << keyset;
    EXPECT_EQ(Shown(menus, {"Beltpack Settings", keyset, "Talk"}),
              (std::vector<std::string>{"Latching", "Non-Latching", "Permanent", "Disabled"}));
    EXPECT_EQ(Shown(menus, {"Beltpack Settings", keyset, "USB Flasher"}),
              (std::vector<std::string>{"Disabled", "Blinking", "Solid"}));
    // The conference list starts with its "None" entry.
    const std::vector<std::string> channels = Shown(menus, {"Beltpack Settings", keyset, "Channel Assign"});
    ASSERT_FALSE(channels.empty());
    EXPECT_EQ("None", channels.front());
  }
  EXPECT_EQ(Shown(menus, {"Diagnostics", "Hardware", "Main PCB"}).size(), 2u);
  EXPECT_EQ(Shown(menus, {"Diagnostics", "Keysets", "Keyset 1"}).size(), 6u);
  // The factory tests start from the hidden menu.
  EXPECT_NE(nullptr, factory.Find<FunctionalTestsMenu>());
  menus.SetCurrentMenuTree("HIDDEN-MENU-TREE");
  EXPECT_EQ(Shown(menus, {"Functional Tests", "Front Panel Tests"}), (std::vector<std::string>{"Start"}));
  EXPECT_EQ(Shown(menus, {"Functional Tests", "Audio Tests"}), (std::vector<std::string>{"Start"}));
  menus.SetCurrentMenuTree("MENU-TREE");
  EXPECT_NE(nullptr, factory.Find<RolesMenu>());
  EXPECT_NE(nullptr, factory.Find<ServersMenu>());
  EXPECT_NE(nullptr, factory.Find<EncoderMaximumVolumeMenu>());
  EXPECT_NE(nullptr, factory.Find<EncoderMinimumVolumeMenu>());
  EXPECT_NE(nullptr, factory.Find<InterlockMenu>());
  EXPECT_NE(nullptr, factory.Find<InUseTallyMenu>());
  EXPECT_NE(nullptr, factory.Find<KeysetInfoMenu>());
  EXPECT_NE(nullptr, factory.Find<NetworkingModeMenu>());
}

TEST_F(BeltpackPagesTest, PagesWaitingForAMissingServiceLeaveTheirLinesOut) {
  MakeOwnUI();
  MenuController& menus = Menus();
  for (const std::type_info* type : {&typeid(IntellonInfoMenu), &typeid(MasterStationsMenu), &typeid(VersionMenuBase),
                                     &typeid(NetworkInfoMenu), &typeid(DHCPMenu), &typeid(NetworkConfigMenu)})
    EXPECT_FALSE(factory.IsRegistered(*type)) << type->name();
  // The containers stay; the lines of the missing pages are not built.
  EXPECT_TRUE(Shown(menus, {"Networking", "Preferences", "DHCP"}).empty());
  EXPECT_EQ(Shown(menus, {"Networking", "Pair to Station"}), (std::vector<std::string>{"By Address"}));
  EXPECT_TRUE(Shown(menus, {"Administration", "Software version"}).empty());
  EXPECT_TRUE(Shown(menus, {"Diagnostics", "Powerline"}).empty());
  EXPECT_TRUE(Shown(menus, {"Diagnostics", "Networking", "Ethernet"}).empty());
}

TEST_F(BeltpackPagesTest, EachMissingServiceIsLoggedOnceWithThePagesThatWaitForIt) {
  test_support::TraceCapture capture;
  MakeOwnUI();
  for (const char* line :
       {"the powerline lines wait for the powerline manager",
        "the software version lines wait for the software version record",
        "the main station choice waits for the pairing monitor and discovery",
        "the address editors, DHCP, SSH and TFTP switches and the network status lines wait for the network "
        "settings controller"})
    EXPECT_EQ(capture.Count(line), 1) << line;
}

// With the process's network settings controller the "Networking" settings
// and the network status lines are built; only the twhcp lines still wait.
TEST_F(BeltpackPagesTest, TheNetworkSettingsControllersPagesAreReachable) {
  network = std::make_unique<NetworkParts>();
  test_support::TraceCapture capture;
  BeltpackParts parts;
  parts.audio = &audio;
  parts.menuFactory = &factory;
  parts.roleMenus = &roles;
  parts.networkSettings = &network->settings;
  app = std::make_unique<TestBeltpack>(MakeServices(), parts);
  ASSERT_NE(nullptr, app->GetController());
  MenuController& menus = Menus();
  for (const std::type_info* type : {&typeid(DHCPMenu), &typeid(NetworkConfigMenu), &typeid(SSHMenu),
                                     &typeid(TFTPServerMenu), &typeid(NetworkInfoMenu)})
    EXPECT_TRUE(factory.IsRegistered(*type)) << type->name();
  EXPECT_EQ(Shown(menus, {"Networking", "Preferences", "DHCP"}), (std::vector<std::string>{"Enabled", "Disabled"}));
  EXPECT_EQ(Shown(menus, {"Diagnostics", "Networking", "Ethernet"}).size(), 5u);
  EXPECT_EQ(capture.Count("the twhcp address and router lines wait for the twhcp client"), 1);
  EXPECT_EQ(capture.Count("wait for the network settings controller"), 0);
}

TEST_F(BeltpackPagesTest, EveryRoleValueButAllTalkReachesAPage) {
  MakeOwnUI();
  for (int page = kDisplayBrightnessMenu; page <= kEncoderMaximumVolumeMenu; ++page) {
    const RoleMenuPage p = static_cast<RoleMenuPage>(page);
    EXPECT_EQ(roles.IsRegistered(p), p != kAllTalkAllChannelsMenu) << RoleMenuPageName(p);
  }
}

TEST_F(BeltpackPagesTest, WithoutItsOwnControllerTheStationKeepsOnlyThePagesItCanServe) {
  keyset_test::FakeActivity ui;
  BeltpackParts parts;
  parts.audio = &audio;
  parts.ui = &ui;
  parts.menuFactory = &factory;
  parts.roleMenus = &roles;
  app = std::make_unique<TestBeltpack>(MakeServices(), parts);
  EXPECT_NE(nullptr, factory.Find<TraceLevelsMenu>());
  EXPECT_NE(nullptr, factory.Find<PartInfoMenu>());
  EXPECT_NE(nullptr, factory.Find<NetworkingModeMenu>());
  EXPECT_EQ(nullptr, factory.Find<ConferencesMenu>());
  EXPECT_EQ(nullptr, factory.Find<RolesMenu>());
  EXPECT_EQ(nullptr, factory.Find<USBFlasherMenu>());
  EXPECT_EQ(nullptr, factory.Find<EncoderMaximumVolumeMenu>());
}

// The application hands the servers page to "Name Edit" as the hosts it
// knows: a name a known host has is refused ("Label Exists"), and taken once
// the host is gone.
TEST_F(BeltpackPagesTest, ANameAKnownHostHasGivesLabelExistsAndOnceTheHostIsGoneItIsStored) {
  MakeOwnUI();
  auto* servers = factory.Find<ServersMenu>();
  auto* page = factory.Find<StationNameMenu>();
  ASSERT_NE(nullptr, servers);
  ASSERT_NE(nullptr, page);
  auto op = [page](int code, int argument) {
    MenuHandler::TCallbackParams params;
    params.op = code;
    params.argument = argument;
    page->Invoke(&menucb::StationNameMenu::EditNameCb, params);
  };
  // Clear (the default text "A"), then past the end three times: "Save".
  auto typeDefaultNameAndSave = [&] {
    op(MenuHandler::kDraw, 0);
    op(MenuHandler::kApply, 1), op(MenuHandler::kApply, 1);
    for (int i = 0; i < 3; ++i) op(MenuHandler::kScroll, 1);
    ASSERT_EQ(page->GetEditor().GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
    op(MenuHandler::kApply, 1);
  };
  DeviceHostEvent host;
  host.hostId = 7;
  host.name = "A";
  host.address = "10.1.1.7";
  servers->OnStationInfoEvent(host);
  const std::string before = Config().GetStationName();
  ASSERT_NE("A", before);

  typeDefaultNameAndSave();
  EXPECT_EQ(page->GetEditor().GetState(), CEntryComponent::STATE_DUPLICATE_MODE);
  EXPECT_EQ(before, Config().GetStationName());

  host.type = DeviceHostEvent::kRemoved;
  servers->OnStationInfoEvent(host);
  op(MenuHandler::kCursor, 0);  // the cursor left: the refused edit is dropped
  typeDefaultNameAndSave();
  EXPECT_EQ(page->GetEditor().GetState(), CEntryComponent::STATE_DISPLAY_LABEL_MODE);
  EXPECT_EQ("A", Config().GetStationName());
  RunPostedUiWork();
  EXPECT_EQ("A", page->GetEditor().GetValue());
}

}  // namespace
