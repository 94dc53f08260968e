// Conference membership of a voice client: records and their requests, the
// programs that follow the conferences linking to them, the dimming of
// programs by IFB links, the links announced to the UI, and the
// configuration and removal events of conferences.
#include "support/trace_capture.h"
#include "voiceclient_fixture.h"

namespace voicetest {
namespace {

using E = fcEventConnectionOXP;

class VoiceClientConferenceTest : public VoiceClientTest {
 protected:
  void SetUp() override {
    main = MakeClient(1, delegate);
    delegate.client = main.get();
  }
  std::vector<std::string> Commands() { return m_commands->calls.Take(); }
  std::vector<std::string> Calls() { return delegate.calls.Take(); }

  RecordingDelegate delegate;
  std::shared_ptr<CVoiceClient> main;
};

TEST_F(VoiceClientConferenceTest, JoinRecordsOnlyWhatWasSentAndRepeatsNothing) {
  main->JoinConference(Conference(5), 2, false);
  EXPECT_EQ(std::vector<std::string>{"update 5:5:2"}, Commands());
  EXPECT_EQ(2, main->GetConferenceRequest(ConferenceKey(5)));
  EXPECT_TRUE(main->IsTalkingInAnyConference());
  // The same request again sends nothing.
  main->JoinConference(Conference(5), 2, false);
  EXPECT_TRUE(Commands().empty());
  // A refused request is not recorded, so it is asked again.
  m_commands->updateResult = false;
  test_support::TraceCapture trace;
  main->JoinConference(Conference(5), 1, false);
  main->JoinConference(Conference(6), 1, false);
  EXPECT_EQ(2, main->GetConferenceRequest(ConferenceKey(5)));
  EXPECT_FALSE(main->HasConference(ConferenceKey(6)));
  EXPECT_TRUE(trace.Contains("UpdateConference failed"));
  m_commands->updateResult = true;
  Commands();
  main->JoinConference(Conference(5), 1, false);
  EXPECT_EQ(std::vector<std::string>{"update 5:5:1"}, Commands());
  EXPECT_FALSE(main->IsTalkingInAnyConference());
  // Refused without a conference or a connection.
  main->JoinConference(nullptr, 1, false);
  main->myConnectionId = -1;
  main->JoinConference(Conference(7), 1, false);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(VoiceClientConferenceTest, ProgramsFollowTheConferencesThatLinkToThem) {
  Link(5, 0x10001);
  Link(6, 0x10001);
  Link(5, 0x10002);
  main->m_programKey = 0x10002;
  main->JoinConference(Conference(5), 2, false);
  EXPECT_EQ((std::vector<std::string>{"join 65537:1 auto", "join 65538:1 auto"}), Calls());
  EXPECT_EQ((std::vector<std::string>{"update 5:5:2", "update 5:65537:1", "update 5:65538:1"}), Commands());
  // A program key never walks links.
  main->JoinConference(Conference(0x10001), 2, false);
  EXPECT_TRUE(Calls().empty());
  main->JoinConference(Conference(0x10001), 1, false);
  main->JoinConference(Conference(6), 1, false);
  Calls();
  Commands();
  // 0x10001 is still linked through 6 when asked to leave it.
  test_support::TraceCapture trace;
  main->LeaveConference(Conference(0x10001));
  EXPECT_TRUE(trace.Contains("Program is still linked through another"));
  EXPECT_TRUE(main->HasConference(ConferenceKey(0x10001)));
  EXPECT_TRUE(Commands().empty());
  // Leaving 5 leaves its programs except the client's own; 0x10001 stays
  // for 6.
  main->LeaveConference(Conference(5));
  EXPECT_EQ(std::vector<std::string>{"leave 65537"}, Calls());
  EXPECT_EQ(std::vector<std::string>{"update 5:5:0"}, Commands());
  EXPECT_TRUE(main->HasConference(ConferenceKey(0x10001)));
  EXPECT_TRUE(main->HasConference(ConferenceKey(0x10002)));
  // Leaving 6 leaves 0x10001 too.
  main->LeaveConference(Conference(6));
  EXPECT_EQ(std::vector<std::string>{"leave 65537"}, Calls());
  EXPECT_FALSE(main->HasConference(ConferenceKey(0x10001)));
  EXPECT_EQ((std::vector<std::string>{"update 5:6:0", "update 5:65537:0"}), Commands());
  // A conference not joined: nothing.
  main->LeaveConference(Conference(9));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(VoiceClientConferenceTest, DimTableOfStatusCodes) {
  // Conference 5 with an IFB link (dim 3) or a plain link to 0x10001; a
  // remote participant talks in 5 or only listens.
  struct Case {
    uint32_t code;
    bool ifb;
    bool talker;
    const char* calls;
  } cases[] = {
      {7, true, true, "dim 3:65537"},
      {7, true, false, ""},
      {7, false, true, ""},
      {9, true, true, "dim 3:65537"},
      {9, false, false, ""},
      {8, true, true, ""},
      {8, true, false, "undim 65537"},
      {8, false, false, "undim 65537"},
      {10, true, true, ""},
      {10, true, false, "undim 65537"},
      {10, false, false, "undim 65537"},
  };
  uint32_t participant = 0x100;
  for (const Case& c : cases) {
    presence->ResetPresenceModel();
    presence->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", client_test::kServerAddress, "1.0");
    Link(5, 0x10001, c.ifb ? 3 : 0x80);
    ++participant;
    Member(participant, 5, c.talker ? Presence::CONF_REQUEST_TALK_LISTEN : Presence::CONF_REQUEST_LISTEN);
    main->ClearConferences();
    main->JoinConference(Conference(5), 1, false);
    Calls();
    TakePosted();
    main->OnConnectionEvent(PartEvent(c.code, participant, 5));
    std::string got;
    for (const auto& call : Calls()) got += call;
    EXPECT_EQ(c.calls, got) << "code " << c.code << " ifb " << c.ifb << " talker " << c.talker;
    EXPECT_EQ(std::vector<std::string>{"add 5"}, TakePosted());
  }
}

TEST_F(VoiceClientConferenceTest, StatusEventsOfProgramsAndDotNamedConferences) {
  Conference(0x10001);
  Conference(5);
  // A listen status of the own participant on a program plays it in full.
  main->OnConnectionEvent(PartEvent(8, 0x21, 0x10001));
  EXPECT_EQ(std::vector<std::string>{"full 65537"}, Calls());
  EXPECT_TRUE(TakePosted().empty());
  // Another participant's status on conference 5 is not own.
  main->OnConnectionEvent(PartEvent(7, 0x33, 5));
  main->OnConnectionEvent(PartEvent(7, 0x21, 5));
  EXPECT_EQ((std::vector<std::string>{"add 5", "add 5 own"}), TakePosted());
  presence->Presence::Manager::AddConference(ConferenceKey(8), ".hidden");
  main->OnConnectionEvent(PartEvent(9, 0x21, 8));
  EXPECT_TRUE(TakePosted().empty());
  test_support::TraceCapture trace;
  main->OnConnectionEvent(PartEvent(9, 0x21, 77));
  EXPECT_TRUE(trace.Contains("Failed to retrieve conf from presence("));
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(VoiceClientConferenceTest, PublishedLinksPostOnlyChanges) {
  Conference(5);
  Conference(0x10001);
  // Not joined and unknown to the model: published as idle.
  main->OnConnectionEvent(LinkEvent(17, 5, 0x10001));
  EXPECT_EQ(std::vector<std::string>{"link 5-10001"}, TakePosted());
  EXPECT_EQ(0x80u, main->GetPublishedLinks()[ConferenceConfLinkKey(ConferenceKey(5), ConferenceKey(0x10001))]);
  main->OnConnectionEvent(LinkEvent(17, 5, 0x10001));
  EXPECT_TRUE(TakePosted().empty());
  // The link appears with another value: posted again.
  Link(5, 0x10001, 3);
  main->OnConnectionEvent(LinkEvent(17, 5, 0x10001));
  EXPECT_EQ(std::vector<std::string>{"link 5-10001"}, TakePosted());
  main->OnConnectionEvent(LinkEvent(18, 5, 0x10001));
  EXPECT_EQ(std::vector<std::string>{"unlink 5-10001"}, TakePosted());
  // Idle for a link never published: nothing.
  main->OnConnectionEvent(LinkEvent(18, 5, 0x10001));
  EXPECT_TRUE(TakePosted().empty());
  main->OnConnectionEvent(LinkEvent(17, 5, 0x10001));
  TakePosted();
  main->UnlinkAllPublished();
  EXPECT_TRUE(main->GetPublishedLinks().empty());
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(VoiceClientConferenceTest, MonitoredLinkJoinsDimsAndLeavesItsProgram) {
  Link(5, 0x10001, 3);
  main->JoinConference(Conference(5), 1, false);
  main->RemoveConference(ConferenceKey(0x10001));
  Calls();
  Commands();
  Member(0x44, 5, Presence::CONF_REQUEST_TALK_LISTEN);
  main->OnConnectionEvent(LinkEvent(17, 5, 0x10001));
  EXPECT_EQ((std::vector<std::string>{"join 65537:1 auto", "dim 3:65537"}), Calls());
  // Joined already, IFB, no talker any more: no volume change.
  ASSERT_TRUE(presence->JoinConference(ParticipantConfLinkKey(ParticipantKey(0x44), ConferenceKey(5)),
                                       Presence::CONF_REQUEST_LISTEN));
  main->OnConnectionEvent(LinkEvent(17, 5, 0x10001));
  EXPECT_TRUE(Calls().empty());
  main->OnConnectionEvent(LinkEvent(18, 5, 0x10001));
  EXPECT_EQ((std::vector<std::string>{"leave 65537", "undim 65537"}), Calls());
  // The client keeps the program while 5, which links to it, is joined.
  EXPECT_TRUE(main->HasConference(ConferenceKey(0x10001)));
  // A dimming link towards a plain conference is never taken for a program.
  Link(5, 6, 3);
  presence->JoinConference(ParticipantConfLinkKey(ParticipantKey(0x44), ConferenceKey(5)),
                           Presence::CONF_REQUEST_LISTEN);
  main->OnConnectionEvent(LinkEvent(17, 5, 6));
  EXPECT_EQ(std::vector<std::string>{"join 6:1 auto"}, Calls());
}

TEST_F(VoiceClientConferenceTest, ConfigurationEventsKeepPermissionFourOut) {
  main->JoinConference(Conference(5), 1, false);
  TakePosted();
  const ParticipantConfLinkKey key(ParticipantKey(0x21), ConferenceKey(5));
  main->OnConnectionEvent(CConferenceConfigEvent(5, E::kConferenceConfigUpdated, key, 4, "C5", "", 0, 1));
  EXPECT_EQ((std::vector<std::string>{"add 5", "config 5"}), TakePosted());
  std::ostringstream dump;
  main->Dump(dump);
  // Not joined: only the menus hear of it.
  Conference(6);
  main->OnConnectionEvent(CConferenceConfigEvent(5, E::kConferenceConfigUpdated,
                                                 ParticipantConfLinkKey(ParticipantKey(0x21), ConferenceKey(6)), 1,
                                                 "C6", "", 0, 1));
  EXPECT_EQ(std::vector<std::string>{"config 6"}, TakePosted());
}

TEST_F(VoiceClientConferenceTest, RemovalAlwaysPostsConfRemoveAndLeavesTheProgram) {
  const ParticipantConfLinkKey key(ParticipantKey(0x21), ConferenceKey(5));
  // Nothing joined: only the removal event.
  main->OnConnectionEvent(CConferenceConfigEvent(5, E::kConferenceConfigRemoved, key, 0, "", "", 0, 1));
  EXPECT_EQ(std::vector<std::string>{"confRemove 5"}, TakePosted());
  EXPECT_TRUE(Calls().empty());
  // A joined program (not ending in 0x98) is left with its conference.
  main->JoinConference(Conference(0x10001), 1, true);
  main->OnConnectionEvent(CConferenceConfigEvent(5, E::kConferenceConfigRemoved, key, 0, "", "", 0, 1));
  EXPECT_EQ(std::vector<std::string>{"leave 65537"}, Calls());
  EXPECT_EQ(std::vector<std::string>{"confRemove 5"}, TakePosted());
  // The client's own program stays.
  main->JoinConference(Conference(0x10001), 1, true);
  main->m_programKey = 0x10001;
  main->OnConnectionEvent(CConferenceConfigEvent(5, E::kConferenceConfigRemoved, key, 0, "", "", 0, 1));
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(std::vector<std::string>{"confRemove 5"}, TakePosted());
}

TEST_F(VoiceClientConferenceTest, VoxMovesEveryJoinedConferenceButPrograms) {
  main->JoinConference(Conference(5), 1, false);
  main->JoinConference(Conference(6), 2, false);
  main->JoinConference(Conference(0x10001), 1, false);
  Commands();
  main->OnConnectionEvent(E(5, 1, E::kVoiceDetected));
  EXPECT_EQ(std::vector<std::string>{"update 5:5:2"}, Commands());
  main->OnConnectionEvent(E(5, 0, E::kSilenceDetected));
  EXPECT_EQ((std::vector<std::string>{"update 5:5:1", "update 5:6:1"}), Commands());
}

// The relays' link services as the station makes them, over the fixture's
// presence model, for the main client's participant.
class PresenceRelayLinks : public IRelayConferenceLinkServices {
 public:
  explicit PresenceRelayLinks(IClient::Manager& presence) : m_presence(presence) {}
  std::shared_ptr<Presence::ParticipantConfLink> GetParticipantConfLink(uint32_t key) override {
    return m_presence.GetParticipantConfLink(ParticipantConfLinkKey(ParticipantKey(0x21), ConferenceKey(key)));
  }
  void UpdateConference(uint32_t, uint32_t, int) override {}
  std::shared_ptr<Presence::ParticipantConfLink> JoinConferenceAndTrackIncomplete(uint32_t key) override {
    return m_presence.JoinConference(ParticipantConfLinkKey(ParticipantKey(0x21), ConferenceKey(key)),
                                     Presence::CONF_REQUEST_LISTEN);
  }

 private:
  IClient::Manager& m_presence;
};

class VoiceClientRelayTest : public VoiceClientConferenceTest {
 protected:
  void SetUp() override {
    // A board with one relay: its talk event targets 5, its call event 6.
    m_root.Write("/proc/cmdline",
                 "bversion=sim dpl_processor_board_type=remotestation dpl_processor_board_version=1 "
                 "serial_number=SIM00001\n");
    BoardIdentity::ResetForTests();
    VoiceClientConferenceTest::SetUp();
    Config::RoleGpio relay;
    relay.type = Config::RoleGpio::RELAY;
    relay.events.resize(3);
    relay.events[1].connections = {ConferenceKey(5)};
    relay.events[2].connections = {ConferenceKey(6)};
    {
      ZELConfig::SettingsWriter w(*m_zel->get());
      w->gpios = {Config::RoleGpio(), relay};
    }
    (*m_zel)->SetRelayConferenceLinkServices(&m_links);
    ASSERT_TRUE(presence->LoginParticipantWithServerBypass(client_test::Addr(0x21), ParticipantKey(0x21),
                                                           "client_oxr.bp", "station"));
    Conference(5);
    Conference(6);
    Conference(7);
  }
  void TearDown() override {
    (*m_zel)->UpdateGpioConferenceLinks(0, false);
    (*m_zel)->SetRelayConferenceLinkServices(nullptr);
  }
  FCSharedPtr<Presence::ParticipantConfLink> Own(uint32_t conference) {
    return presence->GetParticipantConfLink(ParticipantConfLinkKey(ParticipantKey(0x21), ConferenceKey(conference)));
  }
  // The main client joins the conference to talk; the host then reports the
  // station's participant in it.
  void Join(uint32_t conference) {
    main->JoinConference(Conference(conference), 2, false);
    ASSERT_TRUE(presence->JoinConference(ParticipantConfLinkKey(ParticipantKey(0x21), ConferenceKey(conference)),
                                         Presence::CONF_REQUEST_TALK));
    auto link = Own(conference);
    ASSERT_TRUE(link);
    link->SetMuted(false);
  }

  PresenceRelayLinks m_links{*presence.get()};
};

TEST_F(VoiceClientRelayTest, LeavingARelayConferenceKeepsListeningMuted) {
  Join(5);
  Join(6);
  EXPECT_EQ((std::vector<uint32_t>{5, 6}), (*m_zel)->GetGpioConferenceLinkKeys());
  main->LeaveConference(Conference(5));
  main->LeaveConference(Conference(6));
  EXPECT_FALSE(main->HasConference(ConferenceKey(5)));
  for (uint32_t conference : {5u, 6u}) {
    auto link = Own(conference);
    ASSERT_TRUE(link) << conference;
    EXPECT_TRUE(link->IsMuted()) << conference;
    EXPECT_TRUE((*m_zel)->HoldsGpioConferenceLink(link.get())) << conference;
  }
}

TEST_F(VoiceClientRelayTest, AnotherHolderKeepsTheRelayConferenceAudible) {
  Join(5);
  // Someone else on the station still listens on the link.
  FCSharedPtr<Presence::ParticipantConfLink> listener = Own(5);
  main->LeaveConference(Conference(5));
  EXPECT_FALSE(listener->IsMuted());
  EXPECT_TRUE(Own(5));
}

TEST_F(VoiceClientRelayTest, ConferencesNoRelayFollowsAreNotMuted) {
  Join(7);
  main->LeaveConference(Conference(7));
  auto link = Own(7);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->IsMuted());
}

}  // namespace
}  // namespace voicetest
