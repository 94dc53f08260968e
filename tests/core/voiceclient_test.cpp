// The voice client: its reaction to every connection event code per client
// type, the all-disconnected rule, authentication through the handler and
// the client manager, the display-name revert, router audio detection,
// media flags and the call-established check of IsConnected.
#include <map>
#include <set>
#include <sstream>

#include "clientmanager_fixture.h"
#include "platform/pcm.h"
#include "support/data_link_fakes.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fceventmanager.h"
#include "voiceclient_fixture.h"

namespace voicetest {
namespace {

using E = fcEventConnectionOXP;

// An event of the code for connection id 5, with the payload its code
// carries (participant 0x33 on conference 5, link (5, 0x10001)).
std::unique_ptr<fcEventConnectionOXP> MakeEvent(uint32_t code, uint32_t participantKey) {
  // The payload must fit the code, as the event classes differ. Keys show up in decimal in most
  // records: 0x33 as 51 in "status 51", 0x10001 as 65537 in "join 65537:1 auto".
  const ParticipantConfLinkKey part(ParticipantKey(0x33), ConferenceKey(5));
  switch (code) {
    case 5:
    case 6:
      return std::unique_ptr<E>(new CConferenceConfigEvent(5, code, part, 2, "C5", "", 0, 1));
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
      return std::unique_ptr<E>(new CConferenceConnectionEvent(5, code, part, 0));
    case 15:
      return std::unique_ptr<E>(new CParticipantEvent(5, 0x33, 0, 1, 2, false));
    case 17:
    case 18:
      return std::unique_ptr<E>(
          new CConferenceConnectionEvent(5, code, ConferenceConfLinkKey(ConferenceKey(5), ConferenceKey(0x10001)), 0));
    case 33:
      // The one code that uses participantKey. The caller passes the station's own user id, and
      // "Renamed" is meant to differ from the configured name, so a main client has something to
      // revert.
      return std::unique_ptr<E>(new CParticipantDisplayNameEvent(5, participantKey, "Renamed"));
    default:
      // Codes without a payload of their own, and unknown ones, travel as the plain base event
      // with connection id 5.
      return std::unique_ptr<E>(new E(5, 0, code));
  }
}

// An empty list gives an empty string, which is why a row without any reaction reads " |  | ".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Runs each pairing of four client types with the codes 0 to 45, except 24, and compares one line
// of text per pairing: 4 times 45, or 180 rounds. A code missing from both tables has to leave all
// recorders empty, so a new reaction fails here until it gets a row.
TEST_F(VoiceClientTest, EveryCodeReactsPerClientType) {
  const uint32_t userId = (*m_zel)->GetUserId();
  // What a client (joined to conference 5 with request 1) does on each code:
  // commands, posted events and delegate or hook calls, in that order. Codes
  // not listed do nothing for any type; "*" rows hold for every type.
  const std::string pause = "pause 5";
  // Keyed by code and type. In {19, 1} the client sends request 2 for conference 5 on connection
  // 5, posts nothing, and has its delegate join 65537 with request 1. A delegate call made through
  // a UI event shows twice, as "ui" and as the call. The empty rows for {1, 2} and {20, 1} equal
  // the default and just state it.
  std::map<std::pair<uint32_t, int32_t>, std::string> expected = {
      {{0, 1}, "pause 5 | ui | connected"},
      {{0, 2}, "pause 5 |  | "},
      {{0, 3}, " | ui | connected"},
      {{0, 4}, "pause 5 | ui | connected"},
      {{1, 1}, " | ui | disconnected"},
      {{1, 2}, " |  | "},
      {{1, 3}, " | ui | disconnected"},
      {{1, 4}, " | ui | disconnected"},
      // The default role has a keyset with its in-use tally on.
      {{4, 1}, "detection 5 on, conflist 5:0 |  | authenticated 5"},
      // Talking now: the program linked to 5 is joined again.
      {{19, 1}, "update 5:5:2 |  | join 65537:1 auto"},
      {{19, 2}, "update 5:5:2 |  | join 65537:1 auto"},
      {{20, 1}, " |  | "},
      {{31, 1}, " | ui | keepalive missed"},
      {{31, 3}, " | ui | keepalive missed"},
      {{31, 4}, " | ui | keepalive missed"},
      {{32, 1}, " | ui | keepalive recovered"},
      {{32, 3}, " | ui | keepalive recovered"},
      {{32, 4}, " | ui | keepalive recovered"},
      {{33, 1}, " |  | station name " + (*m_zel)->GetStationName()},
  };
  // Keyed by code alone. These reactions must be the same for types 1 to 4.
  const std::map<uint32_t, std::string> everyType = {
      {5, " | add 5, config 5 | "},
      {6, " | confRemove 5 | "},
      {7, " | add 5 | "},
      // Nobody talks in 5: its program plays undimmed.
      {8, " | add 5 | undim 65537"},
      {9, " | add 5 | "},
      {10, " | add 5 | undim 65537"},
      {11, " |  | "},
      {12, " | call 33-5 clear | "},
      {13, " |  | "},
      {15, " |  | status 51"},
      {17, " | link 5-10001 | join 65537:1 auto, full 65537"},
      {43, " |  | presence reset"},
  };
  // A listener in conference 5 and no talker, plus the program link, are set up once and shared by
  // all rounds. The undim and join rows depend on them.
  Member(0x44, 5, Presence::CONF_REQUEST_LISTEN);
  Link(5, 0x10001);
  for (int32_t type = 1; type <= 4; ++type) {
    for (uint32_t code = 0; code <= 45; ++code) {
      if (code == 24) continue;  // asynchronous for the main client: below
      // A new delegate and client for each round keep lasting effects, such as the lost id of code
      // 23, out of the next one. The delegate's client pointer stays null, so a join is recorded
      // but not carried out.
      RecordingDelegate delegate;
      auto client = MakeClient(type, delegate);
      // Gives the client a record of conference 5. The join leaves entries of its own, so the four
      // lists are emptied before the event is sent.
      client->JoinConference(Conference(5), 1, false);
      m_commands->calls.Take();
      TakePosted();
      delegate.calls.Take();
      hooks.calls.Take();
      client->OnConnectionEvent(*MakeEvent(code, userId));
      // Has to come before the delegate's list is read: TakePosted runs the UI events, and only
      // then are calls such as "connected" recorded.
      const std::vector<std::string> posted = TakePosted();
      std::vector<std::string> calls = delegate.calls.Take();
      // Hook calls are put after the delegate's, whatever their real order was.
      for (const auto& h : hooks.calls.Take()) calls.push_back(h);
      const std::string got = Join(m_commands->calls.Take()) + " | " + Join(posted) + " | " + Join(calls);
      std::string want = " |  | ";
      auto e = everyType.find(code);
      if (e != everyType.end()) want = e->second;
      // Looked up second, so a row for one type wins over a row for every type.
      auto t = expected.find({code, type});
      if (t != expected.end()) want = t->second;
      EXPECT_EQ(want, got) << "code " << code << " type " << type;
      if (code == 23) {
        // This code leaves nothing in the recorders; its effect is the connection id being reset.
        EXPECT_EQ(-1, client->myConnectionId.load());
      }
    }
  }
}

// With one client, an event for id 6 belongs to nobody and is logged. Once a second client is
// linked, foreign ids are normal, because that client's events pass by the main client too, and
// the log stays quiet.
TEST_F(VoiceClientTest, EventsOfAnotherConnectionAreDroppedAndLoggedOnlyByALoneMainClient) {
  RecordingDelegate delegate;
  auto main = MakeClient(1, delegate);
  test_support::TraceCapture trace;
  main->OnConnectionEvent(E(6, 0, 0));
  EXPECT_TRUE(trace.Contains("OnConnectionEvent(0) - CONNECTION ID DOESN'T MATCH (myConnectionId=5, eventTaskId=6)"));
  // Dropped means no reaction at all: code 0 with the matching id would have posted a UI event.
  EXPECT_TRUE(TakePosted().empty());
  RecordingDelegate otherDelegate;
  auto other = MakeClient(2, otherDelegate, 6, 0x22);
  main->AddLinkedClient(other);
  // A separate capture, so the line logged above is not found again.
  test_support::TraceCapture quiet;
  main->OnConnectionEvent(E(6, 0, 0));
  EXPECT_FALSE(quiet.Contains("DOESN'T MATCH"));
}

// The rule spans clients that are not linked to each other: AddLinkedClient is not called here,
// yet the last disconnect clears the records of both.
TEST_F(VoiceClientTest, AllClientsDisconnectedForgetTheirConferences) {
  RecordingDelegate d1, d2;
  auto main = MakeClient(1, d1);
  auto other = MakeClient(2, d2, 6, 0x22);
  main->JoinConference(Conference(5), 2, false);
  other->JoinConference(Conference(7), 1, false);
  // One of two disconnected: it keeps its records.
  other->OnConnectionEvent(E(6, 0, E::kDisconnected));
  EXPECT_TRUE(other->HasConference(ConferenceKey(7)));
  // A connect event must not clear anything, even with the other client already disconnected.
  main->OnConnectionEvent(E(5, 0, E::kDataConnected));
  EXPECT_TRUE(main->HasConference(ConferenceKey(5)));
  // Both disconnected: both forget.
  main->OnConnectionEvent(E(5, 0, E::kDisconnected));
  EXPECT_FALSE(main->HasConference(ConferenceKey(5)));
  // This client got no event in this step; its record of conference 7 goes because the main client
  // was the last to disconnect.
  EXPECT_FALSE(other->HasConference(ConferenceKey(7)));
  // A reconnected client leaves the list; a destroyed one leaves only its
  // own entry.
  other->OnConnectionEvent(E(6, 0, E::kDataConnected));
  // Joined again, so there is a record whose loss can be seen.
  other->JoinConference(Conference(7), 1, false);
  // Destroyed while disconnected. Its entry must go with it, so that the remaining client is
  // counted alone and its next disconnect is again the last one.
  main.reset();
  other->OnConnectionEvent(E(6, 0, E::kDisconnected));
  EXPECT_FALSE(other->HasConference(ConferenceKey(7)));
}

// Follows the linked clients through the main client's life: refused when added twice, connected
// with it or on being added later, and disconnected with it.
TEST_F(VoiceClientTest, LinkedClientsFollowTheMainClient) {
  RecordingDelegate d1, d2;
  auto main = MakeClient(1, d1);
  // Id -1 means no connection yet, so a positive id later shows that one was created.
  auto other = MakeClient(2, d2, -1, 0x22);
  test_support::TraceCapture trace;
  main->AddLinkedClient(other);
  // The second add is refused and logged.
  main->AddLinkedClient(other);
  EXPECT_TRUE(trace.Contains("CVoiceClient::AddLinkedClient() ERROR client already present"));
  EXPECT_TRUE(main->AreLinkedClientsConnected() == false);
  // Connecting the main client connects the linked one.
  main->OnConnectionEvent(E(5, 0, E::kDataConnected));
  EXPECT_GT(other->myConnectionId.load(), 0);
  // Delivered by hand with the id just assigned, since the fixture deletes the manager's own
  // events and this client has no subscription. Having an id is not enough: the connected flag is
  // set by this event.
  other->OnConnectionEvent(E(static_cast<uint32_t>(other->myConnectionId.load()), 0, E::kDataConnected));
  EXPECT_TRUE(other->IsConnectedFlag());
  // A client added to a connected main client is connected at once.
  RecordingDelegate d3;
  auto third = MakeClient(4, d3, -1, 0x23);
  main->AddLinkedClient(third);
  // Checked without a further event: the main client is already connected, so adding the client is
  // what creates the connection.
  EXPECT_GT(third->myConnectionId.load(), 0);
  main->OnConnectionEvent(E(5, 0, E::kDisconnected));
  EXPECT_FALSE(other->IsConnectedFlag());
  const auto calls = m_commands->calls.Take();
  // The linked client's id is read after the disconnect, so the check also relies on the id still
  // being in place then.
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "destroy " + std::to_string(other->myConnectionId)));
}

// Walks one login through its stages by hand: create the task, step it to Authenticating, hand the
// client the event, wait for the posted verdict and give that back to the client, which passes it
// to the manager.
TEST_F(VoiceClientTest, AuthenticationRunsThroughTheHandlerToTheClientManager) {
  // A connection without a login whose host the application checks.
  clienttest::FakeOxp oxp;
  m_commands->Init(&oxp, 1, 0);
  RecordingDelegate delegate;
  // Starts without an id because the manager chooses it; it is filled in below, before any event
  // is sent, as events with another id are dropped.
  auto main = MakeClient(1, delegate, -1);
  int32_t id = -1;
  ASSERT_TRUE(m_commands->CreateConnection(id, "u", "", "127.0.0.1", 6001, 0x21, "127.0.0.1", 6001,
                                           IClientTask::ConnectionType_NoLogin, -1, 5000, "", ""));
  main->myConnectionId = id;
  bool active = false;
  // One step takes the new task to Authenticating, where it stays until a result arrives.
  m_commands->WithTask(id, [&](IClientTask& t) { active = m_commands->ProcessTask(t); });
  EXPECT_TRUE(active);
  EXPECT_EQ(IClientTask::TaskStatus_Authenticating, m_commands->GetConnectionStatus(id));
  main->OnConnectionEvent(E(static_cast<uint32_t>(id), 0, E::kAuthenticate));
  // The delegate's check runs on another thread, so the result has to be waited for. PostedCount
  // leaves it in place for TakePosted.
  ASSERT_TRUE(WaitFor([&] { return PostedCount() == 1; }));
  const auto posted = TakePosted();
  ASSERT_EQ(std::vector<std::string>{"result " + std::to_string(id) + " good"}, posted);
  // The fixture only stores posted events, so the result is handed to the client here. The status
  // changes with this call and not with the check itself.
  main->OnAuthenticateResult(id, true);
  EXPECT_EQ(IClientTask::TaskStatus_Authenticated, m_commands->GetConnectionStatus(id));
  m_commands->WithTask(id, [&](IClientTask& t) { EXPECT_EQ(IClientTask::kResultAuthenticated, t.GetLastResult()); });

  // A result that arrives after the connection id was reset is dropped.
  test_support::TraceCapture trace;
  main->OnConnectionEvent(E(static_cast<uint32_t>(id), 0, E::kDestroyConnection));
  // A refusal is used on purpose: if it got through, the status below would no longer be
  // Authenticated.
  main->OnAuthenticateResult(id, false);
  EXPECT_TRUE(trace.Contains("CVoiceClient::OnAuthenticateResult - Received result for " + std::to_string(id) +
                             " but connection changed to -1"));
  EXPECT_EQ(IClientTask::TaskStatus_Authenticated, m_commands->GetConnectionStatus(id));
}

// The default check accepts the host and must leave exactly one line in the log saying so.
TEST_F(VoiceClientTest, WithoutAnUpdateClientTheHostIsAcceptedAndSaidSo) {
  test_support::TraceCapture trace;
  EXPECT_TRUE(CVoiceClient::Delegate::AcceptWithoutSoftwareCheck());
  EXPECT_EQ(1, trace.Count("host accepted without a software check"));
}

// Types 2, 3 and 4 are authenticated within the event call itself, so the status is checked at
// once, without waiting.
TEST_F(VoiceClientTest, LinkedClientTypesBypassTheHostCheck) {
  clienttest::FakeOxp oxp;
  m_commands->Init(&oxp, 1, 0);
  for (int32_t type : {2, 3, 4}) {
    RecordingDelegate delegate;
    int32_t id = -1;
    // The user name differs per round, "u2" to "u4", as connections of earlier rounds are still in
    // the manager.
    ASSERT_TRUE(m_commands->CreateConnection(id, "u" + std::to_string(type), "", "127.0.0.1", 6001, 0x21, "127.0.0.1",
                                             6001, IClientTask::ConnectionType_NoLogin, -1, 5000, "", ""));
    m_commands->WithTask(id, [&](IClientTask& t) { m_commands->ProcessTask(t); });
    auto client = MakeClient(type, delegate, id);
    test_support::TraceCapture trace;
    client->OnConnectionEvent(E(static_cast<uint32_t>(id), 0, E::kAuthenticate));
    EXPECT_TRUE(trace.Contains("process bypass for myConnectionId " + std::to_string(id) + " (i.e. OTHER, PGM or SA)"));
    EXPECT_EQ(IClientTask::TaskStatus_Authenticated, m_commands->GetConnectionStatus(id)) << type;
    // No "authenticate" entry: the delegate must not be asked for these types.
    EXPECT_TRUE(delegate.calls.Take().empty());
  }
}

// The first request sets a mark and later ones are swallowed, even when they ask for the opposite:
// on followed by off sends a single "detection 5 on".
TEST_F(VoiceClientTest, RouterAudioDetectionIsSentOnceUntilTheNextAuthentication) {
  RecordingDelegate delegate;
  auto main = MakeClient(1, delegate);
  main->EnableRouterAudioDetection(true);
  main->EnableRouterAudioDetection(false);
  EXPECT_EQ(std::vector<std::string>{"detection 5 on"}, m_commands->calls.Take());
  // The default role has a keyset with its in-use tally on: the
  // authentication asks again and keeps the mark.
  main->OnConnectionEvent(E(5, 0, E::kAuthenticated));
  EXPECT_EQ((std::vector<std::string>{"detection 5 on", "conflist 5:0"}), m_commands->calls.Take());
  main->EnableRouterAudioDetection(false);
  // Empty because the authentication sent its own request and left the mark set.
  EXPECT_TRUE(m_commands->calls.Take().empty());
  // The option cards never touch it.
  RecordingDelegate d2;
  // Created directly, since MakeClient has no way to pass board type 5.
  auto card = CVoiceClient::Create(&hooks, &d2, ParticipantKey(0x21), 1, Services(5));
  card->myConnectionId = 5;
  card->EnableRouterAudioDetection(true);
  card->OnConnectionEvent(E(5, 0, E::kAuthenticated));
  card->EnableRouterAudioDetection(true);
  // Two direct requests and one authentication together leave a single detection command, followed
  // by the request for the conference list.
  EXPECT_EQ((std::vector<std::string>{"detection 5 on", "conflist 5:0"}), m_commands->calls.Take());
}

// Three cases: the own key with the configured name, another participant's key, and the own key
// with a foreign name. Only the last one calls the hook, and with the configured name, not the
// received one.
TEST_F(VoiceClientTest, DisplayNameOfTheStationIsRevertedOnlyWhenItDiffers) {
  RecordingDelegate delegate;
  auto main = MakeClient(1, delegate);
  const uint32_t userId = (*m_zel)->GetUserId();
  const std::string name = (*m_zel)->GetStationName();
  main->OnConnectionEvent(CParticipantDisplayNameEvent(5, userId, name));
  EXPECT_TRUE(hooks.calls.Take().empty());
  main->OnConnectionEvent(CParticipantDisplayNameEvent(5, userId + 1, "Someone"));
  EXPECT_TRUE(hooks.calls.Take().empty());
  test_support::TraceCapture trace;
  main->OnConnectionEvent(CParticipantDisplayNameEvent(5, userId, "Hijacked"));
  EXPECT_EQ(std::vector<std::string>{"station name " + name}, hooks.calls.Take());
  EXPECT_TRUE(trace.Contains("CVoiceClient::OnParticipantDisplayNameUpdate - revert endpoint label to " + name));
}

// The sending flag depends on the manager's answer and not on the request: a refused resume leaves
// the client paused.
TEST_F(VoiceClientTest, MediaFlagFollowsWhatTheManagerDid) {
  RecordingDelegate delegate;
  auto client = MakeClient(1, delegate);
  client->ResumeOutgoingMedia();
  EXPECT_TRUE(client->IsSending());
  std::ostringstream dump;
  client->JoinConference(Conference(5), 2, false);
  client->Dump(dump);
  // The participant key is printed in hex, so 0x21 appears as 21. TALKING goes with request 2, and
  // autoJoin:0 is the false passed to the join.
  EXPECT_EQ("( connID:5 part-key[ 21 ] OUTGOING_MEDIA TALKING )\n--> [5 confRequest:2 autoJoin:0 ]", dump.str());
  client->PauseOutgoingMedia();
  EXPECT_FALSE(client->IsSending());
  // The manager refuses from here on. The client was paused just before, so a flag that turned
  // true would show the answer being ignored.
  m_commands->resumeResult = false;
  test_support::TraceCapture trace;
  client->ResumeOutgoingMedia();
  EXPECT_FALSE(client->IsSending());
  EXPECT_TRUE(trace.Contains("CVoiceClient::ResumeOutgoingMedia() ResumeMedia failed ( myConnectionId = 5 )."));
  std::ostringstream paused;
  client->Dump(paused);
  EXPECT_NE(std::string::npos, paused.str().find(" PAUSE_MEDIA"));
}

// For the main client the connected flag is not enough: its own participant must be in the
// presence model with a live connection whose call is established. Each condition is taken away in
// turn.
TEST_F(VoiceClientTest, IsConnectedAsksTheCallOfTheStationsDataLink) {
  RecordingDelegate delegate;
  auto main = MakeClient(1, delegate);
  main->OnConnectionEvent(E(5, 0, E::kDataConnected));
  // No participant in the presence model yet.
  EXPECT_FALSE(main->IsConnected());
  datalink_test::RecordingEndpoint endpoint;
  auto call = std::make_shared<datalink_test::FakeOxpCall>(7);
  auto connection = std::make_shared<OxpDataConnection>(endpoint, 7, call);
  {
    client_test::ProcessingThreadRole role;
    // Logged in under 0x21, the key MakeClient gives the main client, so this is the participant
    // it finds.
    ASSERT_TRUE(presence->LoginParticipant(client_test::Addr(0x21), connection, client_test::Task(0x21, 1, "bp")));
  }
  EXPECT_TRUE(main->IsConnected());
  // The connection stays in place; just the call reports that it is down.
  call->established = false;
  EXPECT_FALSE(main->IsConnected());
  // The other types answer from their flag.
  RecordingDelegate d2;
  // Same key as the main client, and the call is still down, so a true answer below can only come
  // from the flag.
  auto other = MakeClient(2, d2, 6, 0x21);
  other->OnConnectionEvent(E(6, 0, E::kDataConnected));
  EXPECT_TRUE(other->IsConnected());
  // Gives up the test's reference. The call is set to established again, so the false below must
  // come from the connection being gone.
  connection.reset();
  call->established = true;
  EXPECT_FALSE(main->IsConnected());
}

// The one test here whose client gets its events from the event manager instead of by direct
// calls.
TEST_F(VoiceClientTest, SubscribedClientGetsEventsAndTeardownLeavesNothingBehind) {
  RecordingDelegate delegate;
  CVoiceClientServices services = Services();
  services.subscribe = true;
  auto client = CVoiceClient::Create(&hooks, &delegate, ParticipantKey(0x21), 2, services);
  client->myConnectionId = 9;
  fcPostEvent(new E(9, 0, E::kDestroyConnection));
  // Delivery happens on another thread, so the reset of the id is polled for.
  EXPECT_TRUE(WaitFor([&] { return client->myConnectionId.load() == -1; }));
  std::weak_ptr<CVoiceClient> weak = client;
  client.reset();
  // Dropping the test's pointer must destroy the client: a subscription that held a shared pointer
  // would keep it alive and fail here.
  EXPECT_TRUE(weak.expired());
  // An event after the teardown finds no client.
  fcPostEvent(new E(9, 0, E::kDestroyConnection));
  fcEventManager& events = fcEventManager::Instance();
  // Waits until the queue is empty, so the late event is taken off while the fixture still exists.
  EXPECT_TRUE(WaitFor([&] { return events.GetQueuedCount(fcEvent::CLASS_IP) == 0; }));
}

// The second argument of OpenPcm selects recording when true and playback when false. Each name
// must open one way and refuse the other, which would reveal swapped names.
TEST_F(VoiceClientTest, StationDevicesOpenInTheirDirection) {
  for (int32_t type : {1, 2}) {
    RecordingDelegate delegate;
    auto client = MakeClient(type, delegate);
    client->UseStationDevices();
    EXPECT_TRUE(platform::OpenPcm(client->m_playbackDeviceName, false)) << client->m_playbackDeviceName;
    EXPECT_TRUE(platform::OpenPcm(client->m_recordDeviceName, true)) << client->m_recordDeviceName;
    // The other way round the devices refuse.
    EXPECT_FALSE(platform::OpenPcm(client->m_playbackDeviceName, true));
    EXPECT_FALSE(platform::OpenPcm(client->m_recordDeviceName, false));
  }
}

}  // namespace
}  // namespace voicetest
