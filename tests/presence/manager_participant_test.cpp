// Participant operations and logins of the presence manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager_fixture.h"
#include "presence/manager.h"
#include "support/trace_capture.h"

namespace manager_test {
namespace {

using Presence::PRESENCE_STATUS_INITIALIZING;
using Presence::PRESENCE_STATUS_OFFLINE;
using Presence::PRESENCE_STATUS_ONLINE;
using Hooks = std::vector<std::string>;

// Logins start from one connected server, key 1 at a:1:7:0, and go through either the normal or
// the bypass path. The address decides the server: any a:1:7:x belongs to the one from SetUp,
// while a b:1:7:x has none until a test brings it online. The tests then check what a login, a
// refusal, a repeat or a move leaves in the manager, in the server's participant list and in the
// item's hook record.
class Logins : public ManagerTest {
 protected:
  void SetUp() override { server = Online(1, 0xa); }
  bool LoginAt(const OXPAddress& address, uint32_t key, const std::string& name = "client_oxr.bp.7") {
    return manager.LoginParticipant(address, ParticipantKey(key), name, "Alice");
  }
  bool BypassAt(const OXPAddress& address, uint32_t key, const std::string& name = "client_oxr.bp.7") {
    return manager.LoginParticipantWithServerBypass(address, ParticipantKey(key), name, "Alice");
  }
  FCSharedPtr<TestServer> server;
};

// The second server at b:1:7:0 is there so that the match by address is a real choice and not the
// only candidate. The participant must then be reachable by key, by address and through its
// server's own list.
TEST_F(Logins, ParticipantJoinsTheServerOfItsAddress) {
  Online(2, 0xb);
  ASSERT_TRUE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0x2a));
  auto participant = As<TestParticipant>(manager.GetParticipant(ParticipantKey(0x2a)));
  ASSERT_NE(participant, nullptr);
  EXPECT_EQ(manager.GetParticipant(Addr(0xa, 1, 7, 0x2a)), participant);
  EXPECT_EQ(participant->GetServer(), server);
  EXPECT_EQ(server->GetParticipants().Find(ParticipantKey(0x2a)), participant);
  EXPECT_EQ(participant->GetName(), "client_oxr.bp.7");
  EXPECT_EQ(participant->GetDisplayName(), "Alice");
  EXPECT_EQ(participant->GetStatus(), PRESENCE_STATUS_INITIALIZING);
  // The status hook runs twice during one login, although only the final status can be read
  // afterwards. The exact list also fixes that the server is set before either status change is
  // announced.
  EXPECT_EQ(participant->hooks.Take(), (Hooks{"OnServerSet", "OnStatusChanged", "OnStatusChanged"}));
}

// Each attempt has one reason to fail: the first has a good key but no server at b:1:7:0, the
// other two use key 0 at addresses whose server is online. The traced oxp shows the lookup
// address, with the last group of b:1:7:2a set to zero.
TEST_F(Logins, RefusedWithoutItsServerOrWithKeyZero) {
  test_support::TraceCapture trace(FC_TRACE_ERROR);
  EXPECT_FALSE(LoginAt(Addr(0xb, 1, 7, 0x2a), 0x2a));
  EXPECT_FALSE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0));
  EXPECT_FALSE(BypassAt(Addr(0xa, 1, 7, 0x2b), 0));
  EXPECT_EQ(manager.ParticipantCount(), 0u);
  const std::string lines = trace.Take();
  EXPECT_NE(lines.find("LoginParticipant() Server did not yet register!!!, oxp=b:1:7:0"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Manager::LoginParticipant() refusing login of participant with key"), std::string::npos);
  EXPECT_NE(lines.find("Manager::LoginParticipantWithServerBypass() refusing login of participant with key"),
            std::string::npos);
}

TEST_F(Logins, ASecondLoginAtTheSameAddressChangesNothing) {
  ASSERT_TRUE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0x2a));
  auto first = manager.GetParticipant(ParticipantKey(0x2a));
  const uint32_t version = first->GetDataVersion();
  // An address already in use counts as a successful login, so the result alone doesn't prove that
  // the given key exists. The new key 0x99 and the new name are dropped, and the unchanged data
  // version shows that the first participant wasn't even touched.
  EXPECT_TRUE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0x99, "client_oxr.ms"));
  EXPECT_TRUE(BypassAt(Addr(0xa, 1, 7, 0x2a), 0x98));
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x99)), nullptr);
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x98)), nullptr);
  EXPECT_EQ(manager.GetParticipant(Addr(0xa, 1, 7, 0x2a)), first);
  EXPECT_EQ(first->GetName(), "client_oxr.bp.7");
  EXPECT_EQ(first->GetDataVersion(), version);
  EXPECT_EQ(manager.ParticipantCount(), 1u);
}

TEST_F(Logins, StatusAfterLoginByType) {
  struct Case {
    const char* name;
    uint32_t type;
    bool bypass;
    uint32_t status;
  };
  // The type follows from the name, the status from both the name and the path taken. The name
  // client_oxr.qvoxc appears twice for that reason: type 24 both times, but online after a normal
  // login and still initializing after a bypass.
  const Case cases[] = {
      {"client_oxr.qv2", 22, false, PRESENCE_STATUS_ONLINE},
      {"client_oxr.qvoxc", 24, false, PRESENCE_STATUS_ONLINE},
      {"client_oxr.vlm", 29, false, PRESENCE_STATUS_ONLINE},
      {"client_oxr.txbp", 30, false, PRESENCE_STATUS_INITIALIZING},
      {"client_oxr.bpv2", 18, false, PRESENCE_STATUS_INITIALIZING},
      {"client_oxr.qvoxc", 24, true, PRESENCE_STATUS_INITIALIZING},
      {"client_oxr.bp.1", 11, true, PRESENCE_STATUS_INITIALIZING},
  };
  // The id serves as both the key and the last address group, so each row logs in a fresh
  // participant: the first is key 1 at a:1:7:1, the seventh key 7 at a:1:7:7. It must not start at
  // 0, a key that logins refuse, and a reused address would return the earlier participant.
  uint16_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.bypass ? " bypass" : ""));
    const OXPAddress address = Addr(0xa, 1, 7, id);
    // This has to be an assertion that stops the test, because the participant is dereferenced
    // below without a null check.
    ASSERT_TRUE(c.bypass ? BypassAt(address, id, c.name) : LoginAt(address, id, c.name));
    auto participant = manager.GetParticipant(ParticipantKey(id));
    EXPECT_EQ(participant->GetType(), c.type);
    EXPECT_EQ(participant->GetStatus(), c.status);
    ++id;
  }
}

TEST_F(Logins, BypassAdmitsAParticipantWithoutItsServer) {
  ASSERT_TRUE(BypassAt(Addr(0xb, 1, 7, 0x2a), 0x2a));
  auto participant = As<TestParticipant>(manager.GetParticipant(ParticipantKey(0x2a)));
  ASSERT_NE(participant, nullptr);
  EXPECT_EQ(participant->GetServer(), nullptr);
  EXPECT_EQ(participant->GetStatus(), PRESENCE_STATUS_INITIALIZING);
  // Without a server none of the participant's hooks run.
  EXPECT_TRUE(participant->hooks.Take().empty());

  // The bypass only tolerates a missing server. When the server of the address is online, the
  // participant is attached to it as in a normal login.
  ASSERT_TRUE(BypassAt(Addr(0xa, 1, 7, 0x2b), 0x2b));
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x2b))->GetServer(), server);
}

TEST_F(Logins, ALoginIntoALeavingServerFailsAndLeavesNothingBehind) {
  // The server is being deleted: torn down, not yet out of its collection.
  ASSERT_TRUE(server->TearDownRelationships(manager));
  EXPECT_FALSE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0x2a));
  EXPECT_FALSE(BypassAt(Addr(0xa, 1, 7, 0x2b), 0x2b));
  // Both paths must leave the participant collection empty. A participant that stayed behind here
  // would belong to a server that is about to go, and that server's deletion would no longer take
  // it along.
  EXPECT_EQ(manager.ParticipantCount(), 0u);
}

TEST_F(Logins, ALoginThatFindsALeavingParticipantFails) {
  ASSERT_TRUE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0x2a));
  auto participant = manager.GetParticipant(ParticipantKey(0x2a));
  // Deleted by another thread: torn down, not yet out of its collection.
  ASSERT_TRUE(participant->TearDownRelationships(manager));
  // Key and address are the same as in the first login, which would normally count as a success. A
  // participant that is already torn down must not be reported as logged in, since it is about to
  // leave the collection.
  EXPECT_FALSE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0x2a));
  EXPECT_FALSE(BypassAt(Addr(0xa, 1, 7, 0x2a), 0x2a));
}

// The manager's collection and the two servers' lists have to agree after a move. The participant
// is added to the new server's list and taken out of the old one, which the deletion at the end
// relies on.
TEST_F(Logins, AParticipantThatMovesLeavesItsOldServer) {
  auto other = Online(2, 0xb);
  ASSERT_TRUE(LoginAt(Addr(0xa, 1, 7, 0x2a), 0x2a));
  // The host reports the same key again at an address of the other server.
  auto participant =
      manager.AddParticipant(ParticipantKey(0x2a), "client_oxr.bp.7", "Alice", Addr(0xb, 1, 7, 0x2a), other);
  EXPECT_EQ(participant->GetServer(), other);
  EXPECT_EQ(other->GetParticipants().Find(ParticipantKey(0x2a)), participant);
  EXPECT_EQ(server->GetParticipants().Find(ParticipantKey(0x2a)), nullptr);
  // Deleting the old server no longer takes the participant along.
  EXPECT_TRUE(manager.DeleteServer(server));
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x2a)), participant);
}

// Two participants, 0x1a and 0x2b, are logged in under the same server, so a test can change one
// and see that the other is left alone. The server must come online first, as a normal login needs
// it. Alice's hook record and the journal are emptied last, so tests see only what they cause
// themselves.
class Participants : public ManagerTest {
 protected:
  void SetUp() override {
    Online(1, 0xa);
    alice = Login(0x1a);
    Login(0x2b);
    alice->hooks.Take();
    manager.journal.Take();
  }
  FCSharedPtr<TestParticipant> alice;
};

TEST_F(Participants, GoingOfflineDeletesTheParticipantWithItsLinks) {
  auto stat = Conf(5);
  auto priv = Conf(0x9001);
  auto link5 = Join(0x1a, 5);
  auto link9001 = Join(0x1a, 0x9001);
  Join(0x2b, 5);
  // Conference 0x77 was never added, so this link stays incomplete. It has no conference to be
  // found through, yet must still go when its participant does.
  manager.JoinConferenceAllowIncomplete(LinkKey(0x1a, 0x77), Presence::CONF_REQUEST_LISTEN);
  alice->hooks.Take();
  stat->hooks.Take();
  link5->hooks.Take();
  manager.journal.Take();

  // The pointers held by the test keep the participant and its links alive after they leave the
  // model, which is why their final state can still be read below.
  ASSERT_TRUE(manager.ModifyParticipantStatus(ParticipantKey(0x1a), PRESENCE_STATUS_OFFLINE));
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x1a)), nullptr);
  EXPECT_EQ(alice->GetStatus(), PRESENCE_STATUS_OFFLINE);
  EXPECT_EQ(alice->GetServer(), nullptr);
  EXPECT_EQ(manager.GetServerFromId(ServerKey(1))->GetParticipants().Find(ParticipantKey(0x1a)), nullptr);
  EXPECT_EQ(link5->GetStatus(), Presence::CONF_REQUEST_LEAVE);
  EXPECT_EQ(link5->hooks.Take(), (Hooks{"OnStatusChanged"}));
  EXPECT_EQ(stat->hooks.Take(), (Hooks{"OnParticipantLinkRemoved"}));
  // Links (the incomplete one too) go before the participant; the
  // conferences stay, even the private one left empty.
  EXPECT_EQ(manager.journal.Take(), (Hooks{"ParticipantConfLink removed 1a-5", "ParticipantConfLink removed 1a-9001",
                                           "ParticipantConfLink removed 1a-77", "Participant removed 1a"}));
  EXPECT_EQ(manager.GetConference(ConferenceKey(0x9001)), priv);
  EXPECT_FALSE(priv->HasParticipantLink(link9001->GetKey()));
  // Four links were made and three belonged to 0x1a; the one left is 2b-5.
  EXPECT_EQ(manager.ParticipantLinkCount(), 1u);
  EXPECT_EQ(alice->hooks.Take().front(), "OnStatusChanged");
}

TEST_F(Participants, StatusDisplayNameAndIndications) {
  EXPECT_TRUE(manager.ModifyParticipantStatus(ParticipantKey(0x1a), 6));
  EXPECT_EQ(alice->GetStatus(), 6u);
  FCSharedPtr<Presence::Participant> touched;
  EXPECT_TRUE(manager.SetParticipantDisplayName(ParticipantKey(0x1a), "Alice B", &touched));
  EXPECT_EQ(touched, alice);
  EXPECT_EQ(alice->GetDisplayName(), "Alice B");
  EXPECT_TRUE(manager.SetParticipantEvents(ParticipantKey(0x1a), 0x4, 0x4));
  EXPECT_EQ(alice->GetEvents(), 0x4u);
  EXPECT_TRUE(manager.SetParticipantExternalConnectionStatus(ParticipantKey(0x1a), 5));
  EXPECT_EQ(alice->GetExternalConnectionStatus(), 5);
  EXPECT_TRUE(manager.SetParticipantPotentiallyOffline(ParticipantKey(0x1a), true));
  EXPECT_TRUE(alice->IsPotentiallyOffline());
  // Five successful calls give five hooks in call order. Marking the participant as potentially
  // offline has no hook of its own and shows up as a second OnStatusChanged.
  EXPECT_EQ(alice->hooks.Take(), (Hooks{"OnStatusChanged", "OnDisplayNameChanged", "OnParticipantEvents",
                                        "OnExternalConnectionStatus", "OnStatusChanged"}));

  // Audio detection reaches the conferences the participant talks in.
  auto talk = Conf(5);
  auto listen = Conf(6);
  Join(0x1a, 5, Presence::CONF_REQUEST_TALK);
  Join(0x1a, 6, Presence::CONF_REQUEST_LISTEN);
  EXPECT_TRUE(manager.SetParticipantAudioDetection(ParticipantKey(0x1a), true));
  EXPECT_TRUE(alice->IsAudioDetected());
  EXPECT_TRUE(talk->IsAudioDetected());
  EXPECT_FALSE(listen->IsAudioDetected());
  // Going offline also withdraws the audio detection from the conference. Otherwise the conference
  // would go on showing a talker who is no longer in the model.
  EXPECT_TRUE(manager.SetParticipantOffline(ParticipantKey(0x1a)));
  EXPECT_FALSE(talk->IsAudioDetected());
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x1a)), nullptr);
}

TEST_F(Participants, UnknownParticipantsAreRefused) {
  const ParticipantKey unknown(0x77);
  // The output starts out as a real participant, so the null check below proves that a failed call
  // clears it and doesn't leave the caller with an old one.
  FCSharedPtr<Presence::Participant> touched = alice;
  test_support::TraceCapture trace(0xFF);
  EXPECT_FALSE(manager.ModifyParticipantStatus(unknown, 4));
  EXPECT_FALSE(manager.SetParticipantOffline(unknown));
  EXPECT_FALSE(manager.SetParticipantPotentiallyOffline(unknown, true));
  EXPECT_FALSE(manager.SetParticipantDisplayName(unknown, "x", &touched));
  EXPECT_EQ(touched, nullptr);
  EXPECT_FALSE(manager.SetParticipantEvents(unknown, 1, 1));
  EXPECT_FALSE(manager.SetParticipantExternalConnectionStatus(unknown, 1));
  EXPECT_FALSE(manager.SetParticipantAudioDetection(unknown, true));
  EXPECT_FALSE(manager.DeleteParticipant(unknown));
  EXPECT_FALSE(manager.DeleteParticipantConfLink(LinkKey(0x77, 5)));
  EXPECT_FALSE(manager.DeleteParticipantConfLink(FCSharedPtr<Presence::ParticipantConfLink>()));
  EXPECT_EQ(manager.AddParticipant(ParticipantKey(0), "n", "d", Addr(0xa, 1, 7, 9), nullptr), nullptr);
  const std::string lines = trace.Take();
  EXPECT_NE(lines.find("ModifyParticipantStatus() Participant is not registered with presence, id= part-key[ 77 ]"),
            std::string::npos)
      << lines;
  EXPECT_EQ(manager.ParticipantCount(), 2u);
}

TEST_F(Participants, AnExistingLinkIsReturnedUnchanged) {
  auto conference = Conf(5);
  auto link = Join(0x1a, 5, Presence::CONF_REQUEST_TALK);
  link->hooks.Take();
  const uint32_t version = link->GetDataVersion();
  // The pair of participant and conference identifies the link, so a second one is not created.
  // The new request is ignored too: the link stays at talk although listen was passed, with no
  // hook and no new data version.
  EXPECT_EQ(manager.AddParticipantConfLink(Presence::CONF_REQUEST_LISTEN, alice, conference), link);
  EXPECT_EQ(link->GetStatus(), Presence::CONF_REQUEST_TALK);
  EXPECT_EQ(link->GetDataVersion(), version);
  EXPECT_TRUE(link->hooks.Take().empty());
}

TEST_F(Participants, DeletingIncompleteLinksTakesOnlyThoseOfTheParticipant) {
  Conf(5);
  auto complete = Join(0x1a, 5);
  // Having no incomplete link to delete is still a success, and the complete link 1a-5 is not
  // counted among them.
  EXPECT_TRUE(manager.DeleteIncompleteParticipantConfLink(ParticipantKey(0x1a)));
  EXPECT_EQ(manager.ParticipantLinkCount(), 1u);

  manager.JoinConferenceAllowIncomplete(LinkKey(0x1a, 0x66), Presence::CONF_REQUEST_TALK);
  manager.JoinConferenceAllowIncomplete(LinkKey(0x1a, 0x10007), Presence::CONF_REQUEST_LISTEN);
  manager.JoinConferenceAllowIncomplete(LinkKey(0x2b, 0x66), Presence::CONF_REQUEST_TALK);
  // This link is incomplete for the opposite reason: conference 5 exists but participant 0x88 does
  // not. Of the five links now present, 1a-66 and 1a-10007 are deleted; 1a-5, 2b-66 and 88-5
  // remain.
  manager.JoinConferenceAllowIncomplete(LinkKey(0x88, 5), Presence::CONF_REQUEST_TALK);
  manager.journal.Take();
  EXPECT_TRUE(manager.DeleteIncompleteParticipantConfLink(ParticipantKey(0x1a)));
  EXPECT_EQ(manager.journal.Take(),
            (Hooks{"ParticipantConfLink removed 1a-66", "ParticipantConfLink removed 1a-10007"}));
  EXPECT_EQ(manager.GetParticipantConfLink(LinkKey(0x1a, 5)), complete);
  EXPECT_EQ(manager.ParticipantLinkCount(), 3u);
}

}  // namespace
}  // namespace manager_test
