// The beltpack level: its keysets on the voice clients, its keyset hooks,
// and its reconnection request, over the station fixture
// with a UI that records what the keysets show.
#include "application/appbeltpack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/app_fixture.h"
#include "application/beltpack_fakes.h"
#include "audio/caudio.h"
#include "core/hostlink/clientconfig.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "twfc/fcconfig.h"
#include "ui/audio/sidetonecontrol.h"
#include "ui/keyset_fakes.h"
#include "ui/keysets/interlockgroups.h"
#include "ui/menu/menucontroller.h"
#include "ui/pages/audiopages.h"
#include "ui/pages/maintenancepages.h"
#include "ui/pages/settingpages.h"
#include "ui/pages/stationpages.h"

namespace {

using namespace app_test;
using namespace beltpack_test;

class TestBeltpack : public CAppBeltpack {
 public:
  using CAppBeltpack::CAppBeltpack;
  // Runs before the base class's destructor, so background work ends while the beltpack is still
  // whole.
  ~TestBeltpack() override { StopBackgroundWork(); }
  // What Init does with the voice clients, without the client core.
  void MakeClients(bool otherClient) {
    // A null second delegate means there is no other client. The clients have to exist before the
    // keysets are bound to them, and the list is initialised once they are bound.
    CreateVoiceClients(&GetPrimaryDelegate(), otherClient ? &GetSecondaryDelegate() : nullptr);
    BindKeysetVoiceClients();
    GetKeysetList()->Init();
  }
};

// The beltpack gets pointers to the fakes and the other members here, so it has to go before them.
// TearDown therefore resets app first, and app is also declared last.
class BeltpackTest : public AppFixture {
 protected:
  // The interlock groups are shared by the whole process. They are cleared before and after each
  // test so that no keyset of another test takes part.
  void SetUp() override { InterlockGroups::ResetForTests(); }
  void TearDown() override {
    app.reset();
    InterlockGroups::ResetForTests();
  }
  // Builds the beltpack on the fakes and makes its clients at once. Without a factory no pages are
  // registered, which is what most keyset tests need.
  void Make(bool otherClient, MenuFactory* factory = nullptr) {
    BeltpackParts parts;
    parts.audio = &audio;
    parts.menuFactory = factory;
    parts.network = &network;
    parts.programLevel = &programLevel;
    parts.updateClient = &updateClient;
    parts.ui = &ui;
    app = std::make_unique<TestBeltpack>(MakeServices(), parts);
    app->MakeClients(otherClient);
  }
  // The beltpack with pages: with keysetUi the test's UI, without it the
  // beltpack's own controller.
  void MakeWithMenus(bool keysetUi) {
    // MakeClients is left to the test here, since pages can be checked without voice clients.
    BeltpackParts parts;
    parts.audio = &audio;
    parts.ui = keysetUi ? &ui : nullptr;
    parts.menuFactory = &factory;
    parts.roleMenus = &roles;
    app = std::make_unique<TestBeltpack>(MakeServices(), parts);
  }
  const KeysetVoiceClientPtr& ClientOf(unsigned index) { return app->GetKeysetList()->Keyset(index).GetVoiceClient(); }
  int32_t ConnectionOf(unsigned index) { return ClientOf(index)->GetConnectionId(); }

  FakeNetwork network;
  FakeProgramLevel programLevel;
  FakeSoftwareCheck updateClient;
  keyset_test::FakeActivity ui;
  CAudio audio;
  MenuFactory factory;
  RoleMenuRegistry roles;
  std::unique_ptr<TestBeltpack> app;
};

TEST_F(BeltpackTest, WithTheOtherClientTheSecondKeysetTalksThroughIt) {
  Make(true);
  // The ids are set after the keysets were bound, so reading 7 and 9 back shows that a keyset asks
  // its client each time and keeps no copy from the binding.
  app->GetMainClient()->myConnectionId = 7;
  app->GetOtherClient()->myConnectionId = 9;
  ASSERT_TRUE(ClientOf(0) && ClientOf(1));
  EXPECT_EQ(7, ConnectionOf(0));
  EXPECT_EQ(9, ConnectionOf(1));
}

TEST_F(BeltpackTest, WithoutTheOtherClientBothKeysetsUseTheMainClient) {
  Make(false);
  app->GetMainClient()->myConnectionId = 7;
  EXPECT_EQ(7, ConnectionOf(0));
  EXPECT_EQ(7, ConnectionOf(1));
  // Both keysets hold the same client object, not two clients that happen to have the same id.
  EXPECT_EQ(ClientOf(0), ClientOf(1));
}

TEST_F(BeltpackTest, TheMainClientsDelegateReachesTheBeltpacksParts) {
  Make(false);
  app->GetPrimaryDelegate().OnConnected();
  // The whole list is compared, so the order of the three network calls is checked as well as
  // their presence.
  EXPECT_EQ((std::vector<std::string>{"plStatistics false", "pairStatus true", "monitorConnected"}), network.calls);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(fcEventUI::uiPairStatusUpdate, posted.back()->getKey());
  EXPECT_EQ(3, posted.back()->GetData());
  app->GetPrimaryDelegate().OnProgramConferenceUpdated(Presence::ProgramKey(0x10001));
  // 0x10001 is 65536 + 1 = 65537, the decimal form that the fake records.
  EXPECT_EQ(std::vector<std::string>{"program 65537"}, programLevel.calls);
  // The main client's delegate starts the software check, which the count on the next line shows,
  // and answers false. The other client's delegate answers true.
  EXPECT_FALSE(app->GetPrimaryDelegate().Authenticate());
  EXPECT_EQ(1, updateClient.verifies);
  EXPECT_TRUE(app->GetSecondaryDelegate().Authenticate());
}

TEST_F(BeltpackTest, AReconnectionRequestWithEveryLinkDownChangesNothing) {
  Make(false);
  // No link has been set up in the fake yet, so the request must end without a network call. The
  // same request is repeated below with Ethernet up, to show that the link state makes the
  // difference.
  app->OnReconnectRequest(fcEventUI(fcEventUI::uiReconnect));
  EXPECT_TRUE(network.calls.empty());
  network.states[IBeltpackNetwork::kEthernet] = IBeltpackNetwork::kLinkUp;
  app->OnReconnectRequest(fcEventUI(fcEventUI::uiReconnect));
  ASSERT_EQ(1u, network.calls.size());
  // A position of 0 means that the recorded call starts with "attempt "; what follows it is left
  // open.
  EXPECT_EQ(0u, network.calls[0].find("attempt "));
}

TEST_F(BeltpackTest, KeysetsAreReportedAsJson) {
  Make(false);
  JSONDocument document;
  // The document has to be an object before members can be added to it. The values come from its
  // own allocator and so live as long as it does.
  document.SetObject();
  app->KeysetsToJson(document, document.GetAllocator());
  ASSERT_TRUE(document.HasMember("keysets"));
  EXPECT_EQ(2u, document["keysets"].Size());
}

TEST_F(BeltpackTest, TheBeltpacksPagesAreRegisteredWithTheirRoleSettings) {
  MakeWithMenus(true);
  // These pages are there as soon as the beltpack is constructed with a factory. The station name
  // page is only looked up after InitMenus below.
  EXPECT_NE(nullptr, factory.Find<TraceLevelsMenu>());
  EXPECT_NE(nullptr, factory.Find<HeadsetConnectorMenu>());
  EXPECT_NE(nullptr, factory.Find<HeadphoneLimitMenu>());
  EXPECT_NE(nullptr, factory.Find<SidetoneGainMenu>());
  // Role settings reach the pages; the relays bracket a role update.
  for (RoleMenuPage page : {kHeadphoneLimitMenu, kHeadphoneGainMenu, kSidetoneControlMenu, kSidetoneGainMenu,
                            kHeadsetMicTypeMenu, kMicContourFilterMenu})
    EXPECT_TRUE(roles.IsRegistered(page)) << RoleMenuPageName(page);
  EXPECT_EQ(&app->Controls().Relays(), roles.RelayControl());

  MenuController menus;
  app->InitMenus(menus, factory, *app->GetKeysetList(), true, false);
  ASSERT_NE(nullptr, factory.Find<StationNameMenu>());
  // A name set through the REST side shows in the page's editor.
  app->SetStationName("Stage Left");
  // The new name travels to the page as an executable event in posted, so the editor shows it only
  // after this call.
  RunPostedUiWork();
  EXPECT_EQ("Stage Left", factory.Find<StationNameMenu>()->GetEditor().GetValue());
  menus.Stop();
}

TEST_F(BeltpackTest, WithAMenuFactoryTheBeltpackBuildsItsOwnFrontPanel) {
  // The display has to be ready before the beltpack builds its controller: fonts in this test's
  // root, a fresh simulated screen, no fonts kept from another root, and then the display writer.
  testsupport::InstallDisplayFonts(m_root.root());
  platform::ResetSimOledForTests();
  MFont::ResetForTests();
  ThreadedDisplayWriter::Create(1);
  // With a menu factory but no UI in the parts, the beltpack makes its own controller.
  MakeWithMenus(false);
  ASSERT_NE(nullptr, app->GetController());
  ASSERT_NE(nullptr, app->GetProgramLevel());
  // The controller's, the client level's, the display's and the beltpack's
  // pages, each once.
  EXPECT_NE(nullptr, factory.Find<VibrationModeMenu>());
  EXPECT_NE(nullptr, factory.Find<ResetToDefaultsMenu>());
  EXPECT_NE(nullptr, factory.Find<KeyBrightnessMenu>());
  EXPECT_NE(nullptr, factory.Find<StationNameMenu>());
  EXPECT_NE(nullptr, factory.Find<DisplayBrightnessMenu>());
  EXPECT_NE(nullptr, factory.Find<FlippableDisplayMenu>());
  EXPECT_NE(nullptr, factory.Find<ScreenSaverMenu>());
  EXPECT_NE(nullptr, factory.Find<TraceLevelsMenu>());
  EXPECT_NE(nullptr, factory.Find<HeadsetConnectorMenu>());
  // Role settings reach the display pages, and a role update postpones the
  // menu refreshes through the controller's menu.
  for (RoleMenuPage page :
       {kDisplayBrightnessMenu, kFlippableDisplayMenu, kScreenSaverMenu, kKeyBrightnessMenu, kVibrationModeMenu})
    EXPECT_TRUE(roles.IsRegistered(page)) << RoleMenuPageName(page);
  EXPECT_EQ(&app->GetController()->GetMenuViewController(), roles.RefreshControl());
  // The keysets are the controller's.
  app->MakeClients(false);
  EXPECT_EQ(2u, app->GetKeysetList()->GetCount());
  // Taken down in reverse: the menus stop while the controller still exists, the beltpack goes
  // next, and then the writer and the fonts it drew with. TearDown's reset of app then finds a
  // null pointer.
  app->GetController()->GetMenuViewController().Stop();
  app.reset();
  ThreadedDisplayWriter::DestroyForTests();
  MFont::ResetForTests();
}

TEST_F(BeltpackTest, EachPageTypeIsRegisteredOnce) {
  // The fixture's threads are running: a fork of this process carries none of
  // them (and the ARM emulator fails such a fork), so the child starts anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs only in the child process, so app and factory stay untouched here. Make already
  // registers the pages through the constructor; the second registration must end the process with
  // a message that matches the pattern.
  EXPECT_DEATH(
      {
        Make(false, &factory);
        app->RegisterBeltpackMenus(factory);
      },
      "RegisterNewPage.*TraceLevelsMenu");
}

TEST_F(BeltpackTest, WithoutAUiTheStationHasNoKeysets) {
  BeltpackParts parts;
  // With neither a UI nor a menu factory there is nothing to show keysets on, so GetKeysetList
  // returns null and the "keysets" member is left out altogether, not written as an empty list.
  parts.audio = &audio;
  app = std::make_unique<TestBeltpack>(MakeServices(), parts);
  EXPECT_EQ(nullptr, app->GetKeysetList());
  JSONDocument document;
  document.SetObject();
  app->KeysetsToJson(document, document.GetAllocator());
  EXPECT_FALSE(document.HasMember("keysets"));
  // These two calls have no result to check; they only have to return when there are no keysets
  // and no network part.
  app->OnConnectionDestroyed();
  app->OnReconnectRequest(fcEventUI(fcEventUI::uiReconnect));
}

}  // namespace
