// The client level of the application over the real configuration, presence
// model and voice clients, with a recording client manager, a recording
// event sink and a loopback host for the label updates.
#include "application/appclient.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/app_fixture.h"
#include "application/bootoverlay.h"
#include "clientpresence/zelclientpresence.h"
#include "core/hostlink/connectionevents.h"
#include "core/role_fixture.h"
#include "core/voice/zelconferenceevents.h"
#include "core/voiceclient_fixture.h"
#include "http/engine/server.h"
#include "http/framework_fakes.h"
#include "http/router.h"
#include "presence/conference.h"
#include "support/trace_capture.h"
#include "twfc/systemutils.h"

namespace {

using namespace app_test;

// The beltpack level's part, recorded.
class TestAppClient : public CAppClient {
 public:
  using CAppClient::CAppClient;
  // Stopped here, in the most derived destructor, because the overrides and the calls vector are
  // gone once the base destructor runs; work still running then would call into a half-destroyed
  // object.
  ~TestAppClient() override { StopBackgroundWork(); }
  // Passing null as secondary gives a station without the other client, and GetOtherClient() is
  // then empty.
  void MakeClients(CVoiceClient::Delegate* primary, CVoiceClient::Delegate* secondary) {
    CreateVoiceClients(primary, secondary);
  }
  void KeysetsToJson(JSONValue&, TarnwickMemoryPoolAllocator&) override {}
  bool DumpScreen(std::ostream&, bool) override { return true; }
  void OnConferenceAddUpdate(const ZELConferenceAddUpdateEvent& e) override {
    calls.push_back("addUpdate " + std::to_string(e.GetConferenceKey()));
  }
  void OnConferenceCall(const ZELConferenceCallEvent&) override { calls.push_back("call"); }
  void OnConferenceRMK(const ZELConferenceRMKEvent&) override { calls.push_back("rmk"); }
  void OnConnectionDestroyed() override { calls.push_back("connectionDestroyed"); }
  void RefreshAssignmentStates() override { calls.push_back("refresh"); }
  void OnConferenceConfigAddUpdate(const ZELConferenceConfigEvent& e) override {
    calls.push_back("configAdd " + std::to_string(e.GetConferenceKey()));
  }
  void OnConferenceConfigRemove(const ZELConferenceConfigEvent& e) override {
    calls.push_back("configRemove " + std::to_string(e.GetConferenceKey()));
  }
  void DelayedInit() override {}
  // The swap leaves the record empty, so each expectation compares just the calls made since the
  // previous Take().
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};

class AppClientTest : public AppFixture {
 protected:
  // Has to run before anything else in a test, since app is null until then. The secondary
  // delegate is handed over only on request, which decides whether the other client exists.
  void Make(bool otherClient) {
    app = std::make_unique<TestAppClient>(MakeServices());
    app->MakeClients(&m_primary, otherClient ? &m_secondary : nullptr);
  }
  // Declared in the derived fixture, so it is destroyed before the members of AppFixture, among
  // them the delegates its voice clients were given.
  std::unique_ptr<TestAppClient> app;
};

TEST_F(AppClientTest, VoiceClientsGetTheirDevicesNamesAndLinks) {
  Make(true);
  const auto& main = app->GetMainClient();
  const auto& other = app->GetOtherClient();
  // The checks below dereference both clients, so a missing one has to end the test here.
  ASSERT_TRUE(main && other);
  EXPECT_EQ("/dev/pcmrnwout", main->m_playbackDeviceName);
  EXPECT_EQ("/dev/pcmpnwin", main->m_recordDeviceName);
  EXPECT_EQ(Config().GetUserName(), main->myUsername);
  EXPECT_EQ(Config().GetUserId(), main->m_participantKey.GetId());
  EXPECT_EQ("/dev/pcmrnwoutext", other->m_playbackDeviceName);
  EXPECT_EQ("/dev/pcmpnwinext", other->m_recordDeviceName);
  EXPECT_EQ(OtherName(), other->myUsername);
  EXPECT_EQ(Config().GetOtherUserId(), other->m_participantKey.GetId());
  EXPECT_EQ(Config().GetUserId(), app->GetMainParticipantKey().GetId());
  EXPECT_FALSE(app->ChangeState(0));
  EXPECT_FALSE(app->ChangeState(3));
}

TEST_F(AppClientTest, ANewConnectionGoesToTheClientOfItsUserName) {
  Make(true);
  // The two ids differ, so a connection handed to the wrong client shows up in the comparisons
  // below.
  app->OnConnectionEvent(CNewConnectionEvent(7, Config().GetUserName()));
  app->OnConnectionEvent(CNewConnectionEvent(9, OtherName()));
  EXPECT_EQ(7, app->GetMainClient()->myConnectionId.load());
  EXPECT_EQ(9, app->GetOtherClient()->myConnectionId.load());
  test_support::TraceCapture trace;
  // A name that belongs to neither client is logged once, and the ids 7 and 9 have to survive it.
  app->OnConnectionEvent(CNewConnectionEvent(11, "somebody"));
  EXPECT_EQ(1u, trace.LinesWith("Username Unknown: somebody").size());
  EXPECT_EQ(7, app->GetMainClient()->myConnectionId.load());
  EXPECT_EQ(9, app->GetOtherClient()->myConnectionId.load());
}

TEST_F(AppClientTest, WithoutTheOtherClientItsUserNameIsUnknown) {
  Make(false);
  EXPECT_FALSE(app->GetOtherClient());
  test_support::TraceCapture trace;
  app->OnConnectionEvent(CNewConnectionEvent(9, OtherName()));
  EXPECT_EQ(1u, trace.LinesWith("Username Unknown: " + OtherName()).size());
  // -1 is the id of a client that has no connection yet: the main client must not pick up
  // connection 9 just because the other client is absent.
  EXPECT_EQ(-1, app->GetMainClient()->myConnectionId.load());
}

TEST_F(AppClientTest, ConnectionCodesWithoutReactionAreQuietAndUnknownOnesLogged) {
  Make(false);
  {
    test_support::TraceCapture trace;
    // Each block has its own capture, so the line logged for code 99 below cannot mix with the
    // silence expected here.
    for (uint32_t code : {4u, 9u, 13u, 15u, 17u, 22u}) app->OnConnectionEvent(fcEventCommandOXP(7, code));
    EXPECT_TRUE(trace.LinesWith("Unsupported subclass").empty());
  }
  {
    test_support::TraceCapture trace;
    app->OnConnectionEvent(fcEventCommandOXP(7, 99));
    EXPECT_EQ(1u, trace.LinesWith("CAppClient::OnConnectionEvent: Unsupported subclass (99)").size());
  }
  // A destroyed connection reaches the keysets on the UI thread.
  app->OnConnectionEvent(fcEventCommandOXP(7, fcEventCommandOXP::kDestroyConnection));
  // Handling the event only queues the work. The record stays empty until the posted UI work is
  // run, which proves that the keysets are not called directly from the connection event.
  EXPECT_TRUE(app->Take().empty());
  RunPostedUiWork();
  EXPECT_EQ(std::vector<std::string>{"connectionDestroyed"}, app->Take());
}

TEST_F(AppClientTest, AssignmentStatesAreRecomputedOnceAfterEachConnectionOrRoleChange) {
  Make(false);
  // The conference pointer is null on purpose: for an add, the key alone has to be enough.
  const auto add = [this](uint32_t key) {
    app->OnDefaultConferenceConfigEvent(
        ZELConferenceConfigEvent(ZELConferenceConfigEvent::confAddOrUpdate, nullptr, key));
  };
  add(5);
  add(6);
  add(0x9001);  // not a static conference: ignored
  // The refresh comes before the first add and is not repeated: key 5 triggers it, key 6 finds it
  // done, and 0x9001 leaves no entry at all.
  EXPECT_EQ((std::vector<std::string>{"refresh", "configAdd 5", "configAdd 6"}), app->Take());
  // The station reconnects: the next conference recomputes the states again.
  app->OnConnectionEvent(CNewConnectionEvent(12, Config().GetUserName()));
  add(5);
  add(6);
  EXPECT_EQ((std::vector<std::string>{"refresh", "configAdd 5", "configAdd 6"}), app->Take());
  // Either code makes the recomputation due again, just as the new connection did, so each pass
  // expects exactly one refresh ahead of its add.
  for (uint32_t code : {1u, 34u}) {
    app->OnConnectionEvent(fcEventCommandOXP(12, code));
    add(7);
    EXPECT_EQ((std::vector<std::string>{"refresh", "configAdd 7"}), app->Take()) << code;
  }
}

TEST_F(AppClientTest, ARemovedConferenceIsForgottenByBothClientsAndTheModel) {
  Make(true);
  const auto conference = AddConference(5);
  // The ids are set directly, in place of the new-connection events that would normally assign
  // them.
  app->GetMainClient()->myConnectionId = 7;
  app->GetOtherClient()->myConnectionId = 9;
  app->GetMainClient()->JoinConference(conference, 2, false);
  app->GetOtherClient()->JoinConference(conference, 1, false);
  // Without this check the expectations after the removal could pass merely because the join had
  // not taken effect.
  ASSERT_TRUE(app->GetMainClient()->HasConference(ConferenceKey(5)));
  app->OnDefaultConferenceConfigEvent(ZELConferenceConfigEvent(ZELConferenceConfigEvent::confRemove, conference, 5));
  EXPECT_EQ(std::vector<std::string>{"configRemove 5"}, app->Take());
  EXPECT_FALSE(app->GetMainClient()->HasConference(ConferenceKey(5)));
  EXPECT_FALSE(app->GetOtherClient()->HasConference(ConferenceKey(5)));
  EXPECT_FALSE(m_presence->GetConference(ConferenceKey(5)));
}

TEST_F(AppClientTest, ARemovalOvertakenByTheConferenceAnnouncedAgainKeepsTheNewOne) {
  Make(false);
  // old and renewed share key 5 but are different objects, which is the situation when a removal
  // is delivered after the same conference has been announced again.
  const auto old = AddConference(5);
  ASSERT_TRUE(m_presence->DeleteConference(ConferenceKey(5), true));
  const auto renewed = AddConference(5);
  app->GetMainClient()->myConnectionId = 7;
  app->GetMainClient()->JoinConference(renewed, 2, false);
  // The event carries the old object. Going by key 5 alone would delete the renewed conference, so
  // the handler has to tell the objects apart and drop the event, without even a configRemove call
  // to the keysets.
  app->OnDefaultConferenceConfigEvent(ZELConferenceConfigEvent(ZELConferenceConfigEvent::confRemove, old, 5));
  EXPECT_TRUE(app->Take().empty());
  EXPECT_EQ(renewed, m_presence->GetConference(ConferenceKey(5)));
  EXPECT_TRUE(app->GetMainClient()->HasConference(ConferenceKey(5)));
}

TEST_F(AppClientTest, AConferenceLinkOfAnotherProgramChangesNothing) {
  Make(false);
  // The beltpack's configured program id is 0.
  ASSERT_EQ(0u, Config().GetProgramConferenceKey().GetId());
  // The link names program 0x10001 (65537) while the configured program is 0, so neither value of
  // the event's flag may lead to an assignment or a command.
  app->OnConferenceLinkEvent(
      ZELConferenceLinkEvent(false, ConferenceConfLinkKey(ConferenceKey(5), ConferenceKey(0x10001))));
  app->OnConferenceLinkEvent(
      ZELConferenceLinkEvent(true, ConferenceConfLinkKey(ConferenceKey(5), ConferenceKey(0x10001))));
  EXPECT_TRUE(Assignments().empty());
  EXPECT_TRUE(m_commands->calls.Take().empty());
}

TEST_F(AppClientTest, WithoutAProgramClientTheIfbLevelIsNotSent) {
  Make(false);
  test_support::TraceCapture trace;
  // The level 40 is dropped with a single log line, and the client manager receives no command.
  app->SendConfConfLink(40);
  EXPECT_EQ(1u, trace.LinesWith("no program client on this station, nothing sent").size());
  EXPECT_TRUE(m_commands->calls.Take().empty());
}

TEST_F(AppClientTest, ApplyConfigsWithTheCurrentUsbLoggingStateDoesNothing) {
  Make(false);
  // The state is read first so that the document can ask for exactly what is already set. The
  // Audio section holds the opposite value under the same key: with logging on, General says 1 and
  // Audio says 0, so reading the wrong section would cause a change.
  const bool current = SystemUtils::GetIsUSBLoggingEnabled();
  JSONDocument document;
  document.Parse(current ? R"({"General":{"usb_logging":1,"other":2},"Audio":{"usb_logging":0}})"
                         : R"({"General":{"usb_logging":0,"other":2},"Audio":{"usb_logging":1}})");
  // Only the checks of the state may run, never a change of the rule.
  const auto changes = [this] {
    // Counts every logged command that does not begin with the iptables check. The log is
    // cumulative, so the count matters only as a comparison before and after ApplyConfigs.
    std::istringstream in(m_root.Read("/var/log/commands.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find("iptables -C ") == 0 ? 0 : 1;
    return count;
  };
  const int before = changes();
  test_support::TraceCapture trace;
  app->ApplyConfigs(document);
  EXPECT_TRUE(trace.LinesWith("ApplyConfigs").empty());
  EXPECT_EQ(current, SystemUtils::GetIsUSBLoggingEnabled());
  EXPECT_EQ(before, changes());
  // Malformed documents are ignored.
  for (const char* text : {"[]", R"({"General":3})", R"({"General":{"usb_logging":"yes"}})"}) {
    // The three texts fail at different depths: the root is not an object, the section is not an
    // object, and the value is not a number.
    JSONDocument bad;
    bad.Parse(text);
    app->ApplyConfigs(bad);
  }
  EXPECT_EQ(current, SystemUtils::GetIsUSBLoggingEnabled());
}

TEST_F(AppClientTest, FrontPanelButtonsPostUrgentKeyEvents) {
  Make(false);
  app->FrontPanelButtons(66, 2, 1);
  app->FrontPanelButtons(65, 5, 1);
  // Two calls but a single event: one of the two button codes posts nothing. The assertion also
  // guards the indexing below.
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(72, posted[0]->getKey());
  EXPECT_TRUE(postedUrgent[0]);
}

TEST_F(AppClientTest, ASecondValidAddressRePublishesOnTheSameRegistration) {
  Make(false);
  app->OnValidIpAddrEvent(fcEventUI(fcEventUI::uiValidIpAddrObtained, 0));
  // Kept to compare identity after the second event. An equal address alone could be reused
  // memory, so the count of registrations made is checked as well.
  discovery::IPairingRegistration* first = app->Pairing().GetRegistration();
  app->OnValidIpAddrEvent(fcEventUI(fcEventUI::uiValidIpAddrObtained, 1));
  EXPECT_EQ(first, app->Pairing().GetRegistration());
  EXPECT_EQ(1, registrationsMade);
  ASSERT_EQ(2u, registered.size());
  // The flag follows the event's data: 0 published false, and 1 publishes true on the same
  // registration.
  EXPECT_FALSE(registered[0].powerlineAdapter);
  EXPECT_TRUE(registered[1].powerlineAdapter);
  EXPECT_EQ(18u, registered[1].endpointType);
}

TEST_F(AppClientTest, TheDumpNamesTheClientsThisStationLacks) {
  Make(false);
  std::ostringstream out;
  app->DumpVoiceClients(out);
  const std::string text = out.str();
  EXPECT_NE(std::string::npos, text.find("\nMain VoiceClient "));
  // The search above matches a null main client too, so this one rules that out. The leading
  // newline ties each name to the start of a line.
  EXPECT_EQ(std::string::npos, text.find("\nMain VoiceClient ( null )"));
  EXPECT_NE(std::string::npos, text.find("\nOther VoiceClient ( null )"));
  EXPECT_NE(std::string::npos, text.find("\nProgram VoiceClient ( null )"));
  EXPECT_NE(std::string::npos, text.find("\nSA VoiceClient ( null )"));
}

class LabelUpdateTest : public AppClientTest {
 protected:
  // The address and the credential are configured before the web server is started, and the HTTP
  // client that sends the labels is expected to exist only after that.
  void SetUp() override {
    Make(false);
    Config().SetConnectionMode(1);
    ASSERT_TRUE(Config().SetMasterEthernetIpAddr("127.0.0.1"));
    ASSERT_TRUE(Config().SetHostCredential("YWUkaM59x0YpbvG0"));
    ASSERT_TRUE(app->StartWebServer());
    ASSERT_NE(nullptr, app->GetHttpClient());
  }
  // Constructed with the fixture, hence before SetUp(), so the peer exists before a label can be
  // sent to it.
  roletest::HostPeer host;
};

TEST_F(LabelUpdateTest, AConferenceLabelIsPutToItsConnection) {
  app->SendConfToOXR(ConferenceKey(12), "Stage");
  roletest::HostPeer::Received request;
  // The request arrives over a real loopback connection; if none comes, the fields compared below
  // would hold nothing, so the test ends here.
  ASSERT_TRUE(host.Next(&request));
  EXPECT_EQ("PUT /api/1/connections/12", request.line);
  EXPECT_EQ(R"({"label":"Stage"})", request.body);
  EXPECT_EQ("application/json", request.contentType);
  // The configured credential is sent exactly as stored, behind the Basic scheme name.
  EXPECT_EQ("Basic YWUkaM59x0YpbvG0", request.authorization);
}

TEST_F(LabelUpdateTest, AProgramLabelIsPutToThePrograms) {
  // 65537 is 0x10001, a program's key. Unlike conference 12 above, whose id is part of the path, a
  // program's id travels in the body as a string. The quotes in the label check the JSON escaping.
  app->SendConfToOXR(ConferenceKey(65537), "PGM \"A\"");
  roletest::HostPeer::Received request;
  ASSERT_TRUE(host.Next(&request));
  EXPECT_EQ("PUT /_api/programs", request.line);
  EXPECT_EQ(R"({"label":"PGM \"A\"","id":"65537"})", request.body);
}

TEST_F(AppClientTest, TheRestRoutesReachTheApplicationUntilItClosesThem) {
  Make(false);
  const std::string credential = "dGVzdDpyZXN0";  // base64 of test:rest
  Config().SetHostCredential(credential);
  const http::RouteNode* root = app->BuildRestRoutes();
  // Each call builds a fresh request and writer and goes straight to the router without a socket.
  // The header repeats the configured credential, so a refusal cannot come from the login.
  auto reconnect = [&] {
    http_test::FakeRequestContext context(http::POST, "/_api/reconnect", "");
    context.m_headers.emplace_back("Authorization", "Basic " + credential);
    http_test::RecordingWriter writer;
    http::Router::Dispatch(root, context, writer);
    return writer.m_status;
  };
  EXPECT_EQ(200, reconnect());
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(fcEventUI::uiReconnect, posted[0]->getKey());
  EXPECT_EQ(1, posted[0]->GetData());
  // The levels close the gate before their parts go: the request is refused
  // and nothing reaches the application.
  app->CloseRest();
  // The same route tree is dispatched again, so the 503 comes from the closed gate and not from a
  // route that has disappeared.
  EXPECT_EQ(503, reconnect());
  // Still the single event of the first request.
  EXPECT_EQ(1u, posted.size());
}

}  // namespace
