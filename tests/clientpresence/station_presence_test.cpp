/*
 * Drives a manager set up by the fixture through logins, joins, audio changes, resets and server
 * connections. The results are checked in two ways: by the dynamic type and state of the objects
 * the manager returns, and by the lines the fake event sink recorded. Since building up the model
 * may record lines too, tests that compare events exactly call Take once beforehand to discard
 * them. ProgramMuteFor is tested on its own, without a manager, and the link tests then check the
 * mute state on real joins.
 */
#include "station_fixture.h"

namespace station_test {
namespace {

TEST_F(StationTest, FactoriesMakeStationItems) {
  LoginStation();
  EXPECT_NE(std::dynamic_pointer_cast<CZELServer>(manager->GetServerFromId(Presence::ServerKey(1))), nullptr);
  auto participant = std::dynamic_pointer_cast<CZELParticipant>(manager->GetParticipant(ParticipantKey(kStation)));
  ASSERT_NE(participant, nullptr);
  EXPECT_TRUE(participant->IsLocal());
  EXPECT_EQ(manager->m_principalConnectionKey, ParticipantKey(kStation));

  struct Case {
    uint32_t id;
    bool group;
  };
  // Tests both edges of the group range: 252 and 255 give groups, while their neighbours 251 and
  // 256 give plain conferences. A group also passes the cast to CZELConference, so only the second
  // cast tells the two apart.
  for (const Case& c : {Case{251, false}, Case{252, true}, Case{255, true}, Case{256, false}, Case{5, false}}) {
    auto conference = AddConference(c.id);
    ASSERT_NE(std::dynamic_pointer_cast<CZELConference>(conference), nullptr) << c.id;
    EXPECT_EQ(std::dynamic_pointer_cast<CZELConfGroup>(conference) != nullptr, c.group) << c.id;
  }
  // The same participant and request are used for both joins, so the link type can only depend on
  // the conference.
  auto plain = manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(5)),
                                       Presence::CONF_REQUEST_LISTEN);
  auto onGroup = manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(252)),
                                         Presence::CONF_REQUEST_LISTEN);
  EXPECT_NE(std::dynamic_pointer_cast<CZELParticipantConfLink>(plain), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<CZELPartGroupLink>(plain), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<CZELPartGroupLink>(onGroup), nullptr);
  AddConference(0x10001);
  auto program = manager->LinkConferences(Presence::ConferenceConfLinkKey(ConferenceKey(5), ConferenceKey(0x10001)), 0);
  EXPECT_NE(std::dynamic_pointer_cast<CZELConferenceConfLink>(program), nullptr);
}

TEST_F(StationTest, AudioDetectionOnAndOffPostsTwoEvents) {
  auto conference = AddConference(5);
  // Discards whatever adding the conference recorded.
  events.Take();
  conference->SetAudioDetection(ParticipantKey(7), true);
  conference->SetAudioDetection(ParticipantKey(8), true);  // still detected: no event
  // Events mark the change between nobody and somebody talking. 7 on posts "audio 5 1"; 8 on and 7
  // off change nothing because one talker remains; 8 off posts "audio 5 0".
  conference->SetAudioDetection(ParticipantKey(7), false);
  conference->SetAudioDetection(ParticipantKey(8), false);
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"audio 5 1", "audio 5 0"}));
}

TEST(ProgramMute, TableOfBoardsAndParticipantTypes) {
  StationPresenceSettings settings;
  // The two settings have opposite values, so the expected mute shows which one was consulted:
  // false comes from pgmMute, true from saPgmOutputDisabled.
  bool pgmMute = false;
  bool saDisabled = true;
  settings.pgmMute = [&] { return pgmMute; };
  settings.saPgmOutputDisabled = [&] { return saDisabled; };
  struct Case {
    uint32_t type, board;
    bool applies, mute;
  };
  // Type and board have to match as a pair. 12 applies on board 5 and 13 on board 6, but swapping
  // them gives 12/6 and 13/5, which do not apply.
  const Case cases[] = {
      {12, 5, true, false},  {13, 6, true, false},  {16, 8, true, true},   {12, 6, false, false},
      {13, 5, false, false}, {16, 3, false, false}, {11, 3, false, false}, {18, 8, false, false},
  };
  for (const Case& c : cases) {
    bool mute = false;
    EXPECT_EQ(ProgramMuteFor(c.type, c.board, settings, &mute), c.applies) << c.type << "/" << c.board;
    // The mute value is compared only where a rule applies; for the other rows just the return
    // value matters.
    if (c.applies) {
      EXPECT_EQ(mute, c.mute) << c.type << "/" << c.board;
    }
  }
}

class RemoteStationTest : public StationTest {
 protected:
  // Board 8 is the one on which the mute table lets saPgmOutputDisabled decide, for type 16.
  RemoteStationTest() : StationTest(8) {}
};

TEST_F(RemoteStationTest, OwnListeningProgramLinkIsMutedWhenTheRoleDisablesTheOutput) {
  // Set before the join, because the mute state is read from the link straight afterwards.
  saDisabled = true;
  LoginStation("sa");
  AddConference(0x10001);
  AddConference(5);
  auto program = manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(0x10001)),
                                         Presence::CONF_REQUEST_LISTEN);
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(program->IsMuted());
  auto conference = manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(5)),
                                            Presence::CONF_REQUEST_LISTEN);
  EXPECT_FALSE(conference->IsMuted());  // not a program
}

// The same login and join as in the board 8 test, but on the default board 3. The fixture's
// pgmMute also returns true, so the link stays open although both settings ask for mute.
TEST_F(StationTest, BeltpackProgramLinkIsNeverMuted) {
  saDisabled = true;
  LoginStation("sa");
  AddConference(0x10001);
  auto program = manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(0x10001)),
                                         Presence::CONF_REQUEST_LISTEN);
  ASSERT_NE(program, nullptr);
  EXPECT_FALSE(program->IsMuted());
}

TEST_F(StationTest, ResetAnnouncesEveryConferenceAndServerAndEmptiesTheModel) {
  AddConference(5);
  AddConference(6);
  events.Take();
  CZELClientPresence::ResetPresenceModel();
  // The order is part of the check: conferences by ascending id, then the server.
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"config remove 5", "config remove 6", "presence 1 10.0.0.1"}));
  EXPECT_EQ(manager->GetConference(ConferenceKey(5)), nullptr);
  EXPECT_EQ(manager->GetConference(ConferenceKey(6)), nullptr);
  EXPECT_EQ(manager->GetServerFromId(Presence::ServerKey(1)), nullptr);
}

TEST_F(StationTest, ConferenceReannouncedBeforeTheUiDrainsSurvivesTheLateRemoval) {
  AddConference(5);
  AddConference(6);
  CZELClientPresence::ResetPresenceModel();
  // Holding the old objects keeps their addresses in use, so the new conference 5 cannot be
  // mistaken for the removed one.
  auto removed5 = events.configured.at(0);
  auto removed6 = events.configured.at(1);
  auto again = AddConference(5);  // the host re-announces 5 after the reset
  // A removal is out of date once the manager holds a different object under the key. 5 was
  // replaced, so its removal no longer counts; 6 is still absent, so its removal does. Passing the
  // object that is held now also counts as current.
  EXPECT_FALSE(CZELClientPresence::IsRemovalCurrent(ConferenceKey(5), removed5));
  EXPECT_TRUE(CZELClientPresence::IsRemovalCurrent(ConferenceKey(6), removed6));
  EXPECT_TRUE(CZELClientPresence::IsRemovalCurrent(ConferenceKey(5), again));
  EXPECT_EQ(CZELClientPresence::GetConference(ConferenceKey(5)), again);
}

TEST_F(StationTest, LinkMasterIsTheServerOfThePrincipalParticipant) {
  // Server 1 already exists, but with nobody logged in there is no principal participant to lead
  // to a master.
  EXPECT_FALSE(CZELClientPresence::HasConnectedLinkMaster());
  manager->AddServer(Presence::ServerKey(2), "other", "10.0.0.2", OXPAddress::FromGroups(0xb, 1, 7, 0), "1.0");
  LoginStation();
  auto master = std::dynamic_pointer_cast<CZELServer>(manager->GetServerFromId(Presence::ServerKey(1)));
  auto other = std::dynamic_pointer_cast<CZELServer>(manager->GetServerFromId(Presence::ServerKey(2)));
  ASSERT_TRUE(master && other);
  EXPECT_TRUE(master->IsLinkMaster());
  EXPECT_FALSE(other->IsLinkMaster());
  // Known but not connected yet.
  EXPECT_FALSE(CZELClientPresence::HasConnectedLinkMaster());
  OXPAddress address = client_test::kServerAddress;
  // Only server 1 is brought online. Server 2 stays merely known, so the check for connected
  // members remains false.
  ASSERT_TRUE(manager->ServerOnline("10.0.0.1", address, "1.0", "host", Presence::ServerKey(1)));
  EXPECT_TRUE(CZELClientPresence::HasConnectedLinkMaster());
  EXPECT_FALSE(CZELClientPresence::HasConnectedLinkMembers());
}

}  // namespace
}  // namespace station_test
