// The station name editor as the running station wires it: the application
// registers the servers page and hands it to "Name Edit" as the hosts it
// knows, so a name a known host already has is refused ("Label Exists").
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/app_fixture.h"
#include "application/appbeltpack.h"
#include "audio/caudio.h"
#include "core/rolemenus.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "ui/interlockgroups.h"
#include "ui/masterpages.h"
#include "ui/menutrees.h"
#include "ui/menuview.h"
#include "ui/stationpages.h"

namespace {

using namespace app_test;

class TestBeltpack : public CAppBeltpack {
 public:
  using CAppBeltpack::CAppBeltpack;
  ~TestBeltpack() override { StopBackgroundWork(); }
};

// The beltpack as zel makes it: its own UI controller over the factory.
class StationNameWiringTest : public AppFixture {
 protected:
  void SetUp() override {
    InterlockGroups::ResetForTests();
    testsupport::InstallDisplayFonts(m_root.root());
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    ThreadedDisplayWriter::Create(1);
    BeltpackParts parts;
    parts.audio = &audio;
    parts.menuFactory = &factory;
    parts.roleMenus = &roles;
    app = std::make_unique<TestBeltpack>(MakeServices(), parts);
    ASSERT_NE(nullptr, app->GetController());
  }
  void TearDown() override {
    if (app && app->GetController()) app->GetController()->GetMenuViewController().Stop();
    app.reset();
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
    InterlockGroups::ResetForTests();
  }
  // One step of the menu protocol on "Name Edit" (no display: nothing drawn).
  void Op(StationNameMenu& page, int op, int argument = 0) {
    MenuHandler::TCallbackParams params;
    params.op = op;
    params.argument = argument;
    page.Invoke(&menucb::StationNameMenu::EditNameCb, params);
  }
  // Clear (the default text "A"), then past the end three times: "Save".
  void TypeDefaultNameAndSave(StationNameMenu& page) {
    Op(page, MenuHandler::kDraw);
    Op(page, MenuHandler::kApply, 1), Op(page, MenuHandler::kApply, 1);
    for (int i = 0; i < 3; ++i) Op(page, MenuHandler::kScroll, 1);
    ASSERT_EQ(page.GetEditor().GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
    Op(page, MenuHandler::kApply, 1);
  }

  CAudio audio;
  MenuFactory factory;
  RoleMenuRegistry roles;
  std::unique_ptr<TestBeltpack> app;
};

TEST_F(StationNameWiringTest, ANameAKnownHostHasGivesLabelExistsAndOnceTheHostIsGoneItIsStored) {
  auto* servers = factory.Find<ServersMenu>();
  auto* page = factory.Find<StationNameMenu>();
  ASSERT_NE(nullptr, servers);
  ASSERT_NE(nullptr, page);
  DeviceHostEvent host;
  host.hostId = 7;
  host.name = "A";
  host.address = "10.1.1.7";
  servers->OnStationInfoEvent(host);
  const std::string before = Config().GetStationName();
  ASSERT_NE("A", before);

  TypeDefaultNameAndSave(*page);
  EXPECT_EQ(page->GetEditor().GetState(), CEntryComponent::STATE_DUPLICATE_MODE);
  EXPECT_EQ(before, Config().GetStationName());

  // The host goes away: the same name is now the station's.
  host.type = DeviceHostEvent::kRemoved;
  servers->OnStationInfoEvent(host);
  Op(*page, MenuHandler::kCursor, 0);  // the cursor left: the refused edit is dropped
  TypeDefaultNameAndSave(*page);
  EXPECT_EQ(page->GetEditor().GetState(), CEntryComponent::STATE_DISPLAY_LABEL_MODE);
  EXPECT_EQ("A", Config().GetStationName());
  RunPostedUiWork();
  EXPECT_EQ("A", page->GetEditor().GetValue());
}

}  // namespace
