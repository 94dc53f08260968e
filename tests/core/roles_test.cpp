// Role documents and role settings accessors: start-up from the files in
// flash, applying role documents, the write-back and its report to a
// loopback master station, and the conversions of single settings.
#include <gtest/gtest.h>

#include <functional>

#include "core/config/zelconfig.h"
#include "role_fixture.h"
#include "support/presence_items.h"
#include "support/trace_capture.h"

namespace {

using roletest::HostPeer;
using roletest::Parse;
using roletest::RecordingMenus;
using roletest::RoleDocument;
using roletest::RoleTest;
using roletest::SettingsOf;

// A role from the host: brightness high, gain 3, keyset 0 stacked on two
// channels, keyset 1 on channel 7 in interlock group 2.
const std::string kRole = RoleDocument("Stage left", R"({
    "displayBrightness": "high",
    "headphoneGain": 3,
    "keysets": [
      {"connections": [{"type": "partyline", "id": 5}, {"type": "partyline", "id": 9}],
       "stackedKeyLabel": "Crew", "stackedKeyEnabled": true},
      {"connections": [{"type": "partyline", "id": 7}], "interlockGroup": 2}
    ]})");

TEST(DefaultRolesFileTest, HoldsTheBeltpackDefaultsExactly) {
  JSONDocument file = Parse(roletest::SourceFile("src/core/default_roles.json"));
  ASSERT_TRUE(file.IsObject());
  const JSONValue& roles = file["roles"];
  ASSERT_TRUE(roles.IsArray());
  ASSERT_EQ(roles.Size(), 1u);
  EXPECT_EQ(JSONUtils::GetString(roles[0], "type"), "TB-220");
  EXPECT_EQ(JSONUtils::ToString(roles[0]["settings"], true), roletest::DefaultSettingsText(Config::ROLE_TB220));
}

TEST_F(RoleTest, FirstStartWritesTheLocalFileFromTheDefaultRole) {
  TraceCapture trace;
  ZELConfig& c = StartRoles();
  EXPECT_TRUE(trace.Contains("No default values, generate from defaults"));
  EXPECT_TRUE(trace.Contains("Found 1 default roles"));
  // The file holds that role's settings exactly, in the writer's form.
  EXPECT_EQ(Read(ZELConfig::kLocalValuesFile), roletest::DefaultSettingsText(Config::ROLE_TB220));
  EXPECT_FALSE(Exists(ZELConfig::kRoleValuesFile));
  EXPECT_FALSE(c.IsRoleContextCurrent());
  EXPECT_EQ(c.GetRolesVersion(), 1);
  EXPECT_EQ(c.GetDisplayBrightness(), ZEL::PANEL_BRIGHTNESS_MEDIUM);
}

TEST_F(RoleTest, RefusedLocalFileIsRegeneratedWithItsLogLine) {
  struct Case {
    const char* content;
    const char* line;
  } cases[] = {
      {"", "File not present or no content found in '/mnt/flash/local_values.json'."},
      {"{\"displayBrightness\": ", "Invalid content read from '/mnt/flash/local_values.json'.  data = "},
      {"[1, 2]", "Invalid local values read from file. Will revert to default."},
      {"{\"displayBrightness\": \"blinding\"}", "Invalid local values read from file. Will revert to default."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.content);
    Write(ZELConfig::kLocalValuesFile, k.content);
    TraceCapture trace;
    StartRoles();
    EXPECT_TRUE(trace.Contains(k.line));
    EXPECT_EQ(Read(ZELConfig::kLocalValuesFile), roletest::DefaultSettingsText(Config::ROLE_TB220));
    Stop();
  }
}

TEST_F(RoleTest, StoredLocalAndRoleFilesAreLoadedAndTheRoleUrlChoosesTheCurrentOne) {
  Write(ZELConfig::kLocalValuesFile,
        JSONUtils::ToString(Parse(RoleDocument("l", R"({"headphoneGain": 6})"))["settings"]));
  Write(ZELConfig::kRoleValuesFile,
        JSONUtils::ToString(Parse(RoleDocument("r", R"({"headphoneGain": -3})"))["settings"]));
  ZELConfig& c = StartRoles();
  EXPECT_EQ(c.GetHeadphoneGain(), 6);
  c.SetRoleURL("/api/1/roles/4");
  Stop();
  ZELConfig& again = StartRoles();
  EXPECT_TRUE(again.IsRoleContextCurrent());
  EXPECT_EQ(again.GetHeadphoneGain(), -3);
}

TEST_F(RoleTest, RefusedRoleFileIsLoggedAndNeverWrittenBack) {
  Write(ZELConfig::kRoleValuesFile, R"({"headphoneGain": "loud"})");
  Start();
  Config().SetRoleURL("/api/1/roles/4");
  Stop();
  ZELConfig& c = StartRoles();
  ASSERT_TRUE(c.IsRoleContextCurrent());
  // A change to settings that cannot be written must not replace the file.
  TraceCapture trace;
  c.SetHeadphoneGain(9);
  FlushRoles();
  EXPECT_EQ(Read(ZELConfig::kRoleValuesFile), R"({"headphoneGain": "loud"})");
  EXPECT_TRUE(trace.Contains("do not serialize, file left as it is"));
}

TEST_F(RoleTest, BuiltInLocalRoleChangesNothing) {
  RecordingMenus menus;
  HostPeer host;
  ZELConfig& c = StartRoles();
  FlushRoles();
  c.UpdateDefaultJSON(Parse(R"({ "label": "Local Config", "isDefault": true, "settings": {}})"), menus.registry(),
                      host.client());
  EXPECT_TRUE(menus.Take().empty());
  EXPECT_EQ(c.GetRoleLabel(), "Local Config");
  EXPECT_FALSE(c.IsRoleContextCurrent());
  EXPECT_FALSE(c.GetLocalDelegate().IsDirty());
  EXPECT_FALSE(c.GetRoleDelegate().IsDirty());
}

TEST_F(RoleTest, HostRolePushesChangedValuesToThePagesAndTheSameRoleTwiceWritesNothing) {
  RecordingMenus menus;
  HostPeer host;
  ZELConfig& c = StartRoles();
  c.UpdateDefaultJSON(Parse(kRole), menus.registry(), host.client());
  // The values reach the pages inside one refresh postponement, followed by
  // one general refresh.
  const std::vector<std::string> first = {"postpone",
                                          "DisplayBrightnessMenu -1 255",
                                          "StackedGroup 0 Crew 5 9",
                                          "ConferencesMenu 1 7",
                                          "InterlockMenu 1 2",
                                          "HeadphoneGainMenu -1 3",
                                          "release",
                                          "refresh 0"};
  EXPECT_EQ(menus.Take(), first);
  EXPECT_TRUE(c.IsRoleContextCurrent());
  EXPECT_EQ(c.GetRoleLabel(), "Stage left");
  EXPECT_EQ(c.GetDisplayBrightness(), ZEL::PANEL_BRIGHTNESS_HIGH);
  // Whether the role file is written yet is not checked here: the store's
  // own writer clears the dirty mark before it creates the file, so on a
  // loaded machine neither may be seen. After the flush it must be there.
  FlushRoles();
  EXPECT_TRUE(SettingsOf(Read(ZELConfig::kRoleValuesFile)) ==
              SettingsOf(JSONUtils::ToString(Parse(kRole)["settings"])));

  c.UpdateDefaultJSON(Parse(kRole), menus.registry(), host.client());
  EXPECT_TRUE(menus.Take().empty());
  EXPECT_FALSE(c.GetRoleDelegate().IsDirty());
  EXPECT_FALSE(c.GetLocalDelegate().IsDirty());
}

TEST_F(RoleTest, RefusedRoleSettingsChangeNothing) {
  RecordingMenus menus;
  HostPeer host;
  ZELConfig& c = StartRoles();
  const uint32_t generation = c.GetSettingsGeneration();
  for (const char* document : {R"({"label": "x", "settings": {"displayBrightness": "blinding"}})", R"({"label": "x"})",
                               R"({"label": "x", "settings": [1]})", R"([1])"}) {
    SCOPED_TRACE(document);
    TraceCapture trace;
    c.UpdateDefaultJSON(Parse(document), menus.registry(), host.client());
    EXPECT_TRUE(trace.Contains("Failed to parse role settings."));
  }
  EXPECT_TRUE(menus.Take().empty());
  EXPECT_EQ(c.GetSettingsGeneration(), generation);
  EXPECT_FALSE(c.IsRoleContextCurrent());
  EXPECT_FALSE(c.GetRoleDelegate().IsDirty());
}

TEST_F(RoleTest, UnregisteredPageIsSkippedWithALogLine) {
  RoleMenuRegistry none;
  HostPeer host;
  ZELConfig& c = StartRoles();
  TraceCapture trace;
  c.UpdateDefaultJSON(Parse(kRole), none, host.client());
  EXPECT_TRUE(trace.Contains("no page DisplayBrightnessMenu registered"));
  EXPECT_TRUE(trace.Contains("no conference groups registered, keyset 0 skipped"));
  EXPECT_EQ(c.GetDisplayBrightness(), ZEL::PANEL_BRIGHTNESS_HIGH);
}

TEST_F(RoleTest, StackedUnitStoresPanelSettingsThroughTheSetters) {
  RecordingMenus menus;
  HostPeer host;
  Start().GetConfig()->SetString("Settings", "stacking_mode", "2");
  ZELConfig& c = Config();
  c.SetupConfigsJSON();
  c.UpdateDefaultJSON(Parse(kRole), menus.registry(), host.client());
  for (const std::string& call : menus.Take()) EXPECT_EQ(call.find("DisplayBrightnessMenu"), std::string::npos);
  EXPECT_EQ(c.GetDisplayBrightness(), ZEL::PANEL_BRIGHTNESS_HIGH);
}

TEST_F(RoleTest, UserChangeUnderARoleIsWrittenAndReportedToTheMaster) {
  RecordingMenus menus;
  HostPeer host;
  Start();
  Config().SetConnectionMode(1);
  Config().SetMasterEthernetIpAddr("127.0.0.1");
  Config().SetRoleURL("/api/1/roles/17");
  ZELConfig& c = Config();
  c.SetupConfigsJSON();
  c.UpdateDefaultJSON(Parse(kRole), menus.registry(), host.client());
  FlushRoles();
  HostPeer::Received r;
  ASSERT_TRUE(host.Next(&r));

  c.SetHeadphoneGain(6);
  FlushRoles();
  ASSERT_TRUE(host.Next(&r));
  EXPECT_EQ(r.line, "PUT /api/1/roles/17");
  EXPECT_EQ(r.authorization, std::string("Basic ") + ZELConfig::kDefaultHostCredential);
  EXPECT_EQ(r.contentType, "application/json");
  const std::string file = Read(ZELConfig::kRoleValuesFile);
  EXPECT_EQ(r.body, "{ \"settings\": " + file + " }");
  EXPECT_EQ(JSONUtils::GetInt(Parse(r.body)["settings"], "headphoneGain"), 6);

  // Changing the credential changes what is sent, and it is never logged.
  ASSERT_TRUE(c.SetHostCredential("dXNlcjpvdGhlci1wYXNzd29yZC0x"));
  TraceCapture trace;
  c.SetHeadphoneGain(0);
  FlushRoles();
  ASSERT_TRUE(host.Next(&r));
  EXPECT_EQ(r.authorization, "Basic dXNlcjpvdGhlci1wYXNzd29yZC0x");
  EXPECT_FALSE(trace.Contains("dXNlcjpvdGhlci1wYXNzd29yZC0x"));
}

TEST_F(RoleTest, StaleLocalAndClientlessWritesReportNothing) {
  HostPeer host;
  Start();
  Config().SetConnectionMode(1);
  Config().SetMasterEthernetIpAddr("127.0.0.1");
  Config().SetRoleURL("/api/1/roles/17");
  ZELConfig& c = Config();
  c.SetupConfigsJSON();
  ZELConfig::RoleUpdateDelegate& role = c.GetRoleDelegate();
  {
    TraceCapture trace;
    role.OnWritten("{}", c.GetSettingsGeneration());
    EXPECT_TRUE(trace.Contains("Dropping role update to /api/1/roles/17, since client is null"));
  }
  role.UseHttpClient(host.client());
  {
    TraceCapture trace;
    role.OnWritten("{}", c.GetSettingsGeneration() + 1);
    EXPECT_TRUE(trace.Contains("Dropping role update because the settings are stale :2 vs 1"));
  }
  c.SetRoleURL(c.GetDefaultRoleURL());
  {
    TraceCapture trace;
    role.OnWritten("{}", c.GetSettingsGeneration());
    EXPECT_TRUE(trace.Contains("Dropping role update to local because the role was changed to local"));
  }
  // Only the fresh report under a host role reaches the master.
  c.SetRoleURL("/api/1/roles/17");
  role.OnWritten("{}", c.GetSettingsGeneration());
  HostPeer::Received r;
  ASSERT_TRUE(host.Next(&r));
  EXPECT_EQ(r.body, "{ \"settings\": {} }");
  EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(RoleTest, RoleUrlHelpers) {
  ZELConfig& c = StartRoles();
  EXPECT_EQ(ZELConfig::GetRoleIdFromURI(ZELConfig::MakeRoleURI(17)), 17u);
  EXPECT_EQ(ZELConfig::GetRoleIdFromURI("local"), 0u);
  EXPECT_EQ(ZELConfig::MakeConnectionURI(42), "/api/1/connections/42");
  EXPECT_TRUE(c.IsUsingLocalConfig());
  EXPECT_TRUE(c.SetRoleURL("/api/1/roles/3"));
  EXPECT_FALSE(c.SetRoleURL("/api/1/roles/3"));
  EXPECT_FALSE(c.IsUsingLocalConfig());
  c.SetRoleLabel("Stage");
  EXPECT_TRUE(c.SetDefaultRoleURL("/api/1/roles/3"));
  EXPECT_TRUE(c.IsUsingLocalConfig());
  EXPECT_EQ(c.GetRoleLabel(), "local");
}

// --- accessors ---

class RoleAccessorTest : public RoleTest {
 protected:
  void SetUp() override {
    RoleTest::SetUp();
    StartRoles();
    FlushRoles();
  }
  bool Dirty() { return Config().GetLocalDelegate().IsDirty(); }
};

TEST_F(RoleAccessorTest, ConvertedSettingsAndUnchangedValuesMarkNothing) {
  ZELConfig& c = Config();
  c.SetHotMicGain(3);
  c.SetPgmIfbDimLevel(6);
  c.SetLoudspeakerDimLevel(4);
  c.SetAllTalkBtnModeAll(true);
  c.SetMenuLocked(true);
  EXPECT_TRUE(Dirty());
  FlushRoles();
  JSONDocument file = Parse(Read(ZELConfig::kLocalValuesFile));
  EXPECT_EQ(c.GetHotMicGain(), 3);
  EXPECT_EQ(c.GetPgmIfbDimLevel(), 6);
  EXPECT_EQ(c.GetLoudspeakerDimLevel(), 4);
  EXPECT_TRUE(c.IsAllTalkBtnModeAll());
  EXPECT_TRUE(c.IsMenuLocked());
  EXPECT_FALSE(JSONUtils::GetBool(file, "menuAccessEnabled"));
  {
    ZELConfig::SettingsReader r(c);
    EXPECT_EQ(r->hotMicGain, 9);
    EXPECT_EQ(r->pgmIfbDimLevel, -6);
    EXPECT_EQ(r->loudspeakerDimLevel, -4);
    EXPECT_EQ(r->allTalkBtnMode, ZEL::ALL_TALK_ALL);
  }
  c.SetHotMicGain(3);
  c.SetPgmIfbDimLevel(6);
  c.SetMenuLocked(true);
  c.SetHeadphoneGain(c.GetHeadphoneGain());
  c.SetMicHeadroom(12);
  EXPECT_FALSE(Dirty());
}

// Values handed to the setters by the host, the web pages or the menus: a
// number without a name is refused with a line and the settings stay
// writable (a nameless value used to end the station at the next write).
TEST_F(RoleAccessorTest, SettersRefuseValuesWithoutANameAndTheSettingsStayWritable) {
  ZELConfig& c = Config();
  struct Case {
    const char* setter;
    std::function<void(int)> set;
  } cases[] = {
      {"SetDisplayBrightness", [&](int v) { c.SetDisplayBrightness(v); }},
      {"SetKeyBrightness", [&](int v) { c.SetKeyBrightness(v); }},
      {"SetScreensaverMode", [&](int v) { c.SetScreensaverMode(v); }},
      {"SetHeadphoneLimit", [&](int v) { c.SetHeadphoneLimit(v); }},
      {"SetHeadsetMicType", [&](int v) { c.SetHeadsetMicType(v); }},
      {"SetSidetoneControl", [&](int v) { c.SetSidetoneControl(v); }},
      {"SetLoudspeakerMute", [&](int v) { c.SetLoudspeakerMute(v); }},
      {"SetKeysetTalkBtnMode", [&](int v) { c.SetKeysetTalkBtnMode(0, v); }},
      {"SetKeysetUsbFlasherMode", [&](int v) { c.SetKeysetUsbFlasherMode(1, v); }},
      {"SetKeysetSecondaryTalkAction", [&](int v) { c.SetKeysetSecondaryTalkAction(1, v); }},
  };
  for (const Case& k : cases) {
    for (int value : {-1, 77, 1 << 20}) {
      TraceCapture trace;
      k.set(value);
      EXPECT_EQ(trace.Count(std::string("ZELConfig::") + k.setter + "() refused " + std::to_string(value) +
                            ": not a role value"),
                1)
          << k.setter << " " << value;
      EXPECT_FALSE(Dirty()) << k.setter << " " << value;
    }
  }
  // A named value still goes through, and the file is written.
  c.SetHeadphoneLimit(c.GetHeadphoneLimit() == 0 ? 6 : 0);
  EXPECT_TRUE(Dirty());
  FlushRoles();
  EXPECT_EQ(JSONUtils::GetString(Parse(Read(ZELConfig::kLocalValuesFile)), "headphoneLimit"),
            std::to_string(c.GetHeadphoneLimit()));
}

TEST_F(RoleAccessorTest, LabelsFallBackWhenTheRoleGivesNone) {
  ZELConfig& c = Config();
  EXPECT_EQ(c.GetProgramLabel(), c.GetStationName());
  EXPECT_EQ(c.GetStageAnnounceLabel(), "Stage Announce");
  c.SetProgramLabel(c.GetStationName());
  EXPECT_FALSE(Dirty());
  c.SetProgramLabel("PGM");
  EXPECT_EQ(c.GetProgramLabel(), "PGM");
}

TEST_F(RoleAccessorTest, KeysetChannelIdsStackedAndNot) {
  RecordingMenus menus;
  HostPeer host;
  ZELConfig& c = Config();
  c.UpdateDefaultJSON(Parse(kRole), menus.registry(), host.client());
  EXPECT_EQ(c.GetKeysetChannelId(0).GetId(), 252u);
  EXPECT_EQ(c.GetStackedKeyLabel(0), "Crew");
  EXPECT_EQ(c.GetKeysetChannelId(1).GetId(), 7u);
  Config::ConnectionList channels;
  c.GetKeysetChannels(0, channels);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[1].GetId(), 9u);

  // Assigning a channel to the stacked keyset ends the stacking.
  c.AssignChannelToKeyset(0, Presence::ConferenceKey(11));
  EXPECT_EQ(c.GetKeysetChannelId(0).GetId(), 11u);
  c.GetKeysetChannels(0, channels);
  EXPECT_EQ(channels.size(), 1u);
  c.AssignChannelToKeyset(1, Presence::ConferenceKey(8));
  EXPECT_EQ(c.GetKeysetChannelId(1).GetId(), 8u);
  // A private conference is no channel of a keyset.
  c.AssignChannelToKeyset(1, Presence::ConferenceKey(0x9001));
  EXPECT_EQ(c.GetKeysetChannelId(1).GetId(), 8u);

  c.SetKeysetInterlockGroup(1, 4);
  c.SetKeysetTalkBtnMode(1, ZEL::NON_LATCHING);
  EXPECT_EQ(c.GetKeysetInterlockGroup(1), 4);
  EXPECT_EQ(c.GetKeysetTalkBtnMode(1), ZEL::NON_LATCHING);
  EXPECT_TRUE(c.IsAnyKeysetInUseTally());
  c.SetKeysetInUseTally(0, false);
  c.SetKeysetInUseTally(1, false);
  EXPECT_FALSE(c.IsAnyKeysetInUseTally());
}

TEST_F(RoleAccessorTest, GuardedKeysetIndexIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Config().GetKeysetChannelId(2), "");
  EXPECT_DEATH(Config().GetKeysetMinimumVolume(-1), "");
}

TEST_F(RoleAccessorTest, ProgramAssignmentsStayOrderedAndEveryChangeMarksTheFile) {
  ZELConfig& c = Config();
  for (uint32_t key : {7u, 3u, 5u, 5u}) c.AddProgramAssignment(Presence::ConferenceKey(key));
  Config::ConnectionList keys;
  c.GetProgramAssignments(keys);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].GetId(), 3u);
  EXPECT_EQ(keys[1].GetId(), 5u);
  EXPECT_EQ(keys[2].GetId(), 7u);
  // A program or a private conference is no static conference: refused.
  c.AddProgramAssignment(Presence::ConferenceKey(0x10005));
  c.AddProgramAssignment(Presence::ConferenceKey(0x9000));
  c.GetProgramAssignments(keys);
  EXPECT_EQ(keys.size(), 3u);
  FlushRoles();
  c.RemoveProgramAssignment(Presence::ConferenceKey(9));
  EXPECT_TRUE(Dirty());
  c.RemoveProgramAssignment(Presence::ConferenceKey(5));
  c.GetProgramAssignments(keys);
  EXPECT_EQ(keys.size(), 2u);
}

TEST_F(RoleTest, RelayTargetsAndOptoValues) {
  // A remote station: one relay on the board, its role read from flash.
  SetBoardType("remotestation");
  Write(ZELConfig::kLocalValuesFile, roletest::DefaultSettingsText(Config::ROLE_TR440));
  ZELConfig& c = StartRoles();
  Config::RoleGpioEvent talk1;
  talk1.value = ZEL::GPIO_TALK1;
  talk1.values = {ZEL::GPIO_TALK1};
  Config::RoleGpio opto;
  opto.events = {talk1};
  auto relay = [](uint32_t talk, uint32_t call) {
    Config::RoleGpio r;
    r.type = Config::RoleGpio::RELAY;
    r.events.resize(3);
    r.events[1].connections = {Presence::ConferenceKey(talk)};
    r.events[2].connections = {Presence::ConferenceKey(call)};
    return r;
  };
  {
    ZELConfig::SettingsWriter w(c);
    // Optos in the first half, relays in the second; only the board's one
    // relay counts.
    w->gpios = {opto, Config::RoleGpio(), relay(5, 6), relay(8, 9)};
  }
  EXPECT_EQ(c.GetGpioEventValues(0), std::vector<ZEL::gpio_state>{ZEL::GPIO_TALK1});
  EXPECT_TRUE(c.GetGpioEventValues(1).empty());
  EXPECT_TRUE(c.GetGpioEventValues(9).empty());
  EXPECT_TRUE(c.IsTalkTarget(Presence::ConferenceKey(5)));
  EXPECT_TRUE(c.IsCallTarget(Presence::ConferenceKey(6)));
  EXPECT_FALSE(c.IsCallTarget(Presence::ConferenceKey(5)));
  EXPECT_FALSE(c.IsTalkTarget(Presence::ConferenceKey(8)));
}

// Records the requests; knows a link for the conference 5 only.
class FakeLinkServices : public IRelayConferenceLinkServices {
 public:
  std::shared_ptr<Presence::ParticipantConfLink> GetParticipantConfLink(uint32_t key) override {
    return key == 5 ? existing : nullptr;
  }
  void UpdateConference(uint32_t connection, uint32_t key, int mode) override {
    calls.push_back("update " + std::to_string(connection) + " " + std::to_string(key) + " " + std::to_string(mode));
  }
  std::shared_ptr<Presence::ParticipantConfLink> JoinConferenceAndTrackIncomplete(uint32_t key) override {
    calls.push_back("join " + std::to_string(key));
    made = Make(key);
    return made;
  }
  static std::shared_ptr<Presence::ParticipantConfLink> Make(uint32_t key) {
    Presence::ParticipantConfLinkData data(0, 0, false, false);
    return std::make_shared<presence_test::TestParticipantConfLink>(
        Presence::ParticipantConfLinkKey(Presence::ParticipantKey(0x1234), Presence::ConferenceKey(key)), data);
  }
  std::shared_ptr<Presence::ParticipantConfLink> existing = Make(5);
  std::shared_ptr<Presence::ParticipantConfLink> made;
  std::vector<std::string> calls;
};

TEST_F(RoleTest, RelayConferencesAreJoinedMutedWhileConnected) {
  SetBoardType("remotestation");
  Write(ZELConfig::kLocalValuesFile, roletest::DefaultSettingsText(Config::ROLE_TR440));
  ZELConfig& c = StartRoles();
  Config::RoleGpio relay;
  relay.type = Config::RoleGpio::RELAY;
  relay.events.resize(3);
  relay.events[1].connections = {Presence::ConferenceKey(6), Presence::ConferenceKey(5)};
  relay.events[2].connections = {Presence::ConferenceKey(6)};
  {
    ZELConfig::SettingsWriter w(c);
    w->gpios = {Config::RoleGpio(), relay};
  }
  {
    TraceCapture trace;
    c.UpdateGpioConferenceLinks(3, true);
    EXPECT_TRUE(trace.Contains("no conference services installed"));
  }
  FakeLinkServices services;
  c.SetRelayConferenceLinkServices(&services);
  c.UpdateGpioConferenceLinks(3, true);
  EXPECT_EQ(c.GetGpioConnectionKey(), 3u);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"update 3 6 1", "join 6"}));
  ASSERT_TRUE(services.made);
  EXPECT_TRUE(services.made->IsMuted());
  EXPECT_EQ(c.GetGpioConferenceLinkKeys(), (std::vector<uint32_t>{5, 6}));
  c.UpdateGpioConferenceLinks(3, false);
  EXPECT_EQ(c.GetGpioConnectionKey(), 0u);
  EXPECT_TRUE(c.GetGpioConferenceLinkKeys().empty());
  c.SetRelayConferenceLinkServices(nullptr);
}

}  // namespace
