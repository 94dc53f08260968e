// Conference operations of the presence manager: joins and leaves, link
// volumes and indications, conferences, and conference-conference links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager_fixture.h"
#include "presence/manager.h"
#include "support/trace_capture.h"

namespace manager_test {
namespace {

using Presence::CONF_REQUEST_JOIN;
using Presence::CONF_REQUEST_LEAVE;
using Presence::CONF_REQUEST_LISTEN;
using Presence::CONF_REQUEST_TALK;
using Presence::CONF_REQUEST_TALK_LISTEN;
using Presence::confrequest_t;
using Hooks = std::vector<std::string>;

// Gives each test one online server, the participants 0x1a and 0x2b, and an empty journal, so that
// exact journal comparisons see just the test's own actions. The hook lists of alice and bob are
// not emptied here; a test that compares them has to call Take first.
class Conferences : public ManagerTest {
 protected:
  void SetUp() override {
    Online(1, 0xa);
    alice = Login(0x1a);
    bob = Login(0x2b);
    manager.journal.Take();
  }
  FCSharedPtr<TestParticipant> alice;
  FCSharedPtr<TestParticipant> bob;
};

TEST_F(Conferences, JoinLinksParticipantAndConferenceBothWays) {
  auto conference = Conf(5);
  // Take returns the recorded entries and empties the list, so the comparisons below hold nothing
  // from the setup.
  alice->hooks.Take();
  conference->hooks.Take();
  manager.journal.Take();

  auto link = Join(0x1a, 5, CONF_REQUEST_TALK_LISTEN);
  ASSERT_NE(link, nullptr);
  // A new link starts with the requested status, an unknown IFB level and neither call nor RMK
  // set.
  EXPECT_EQ(link->GetStatus(), CONF_REQUEST_TALK_LISTEN);
  EXPECT_EQ(link->GetIfbDim(), Presence::IFB_UNKNOWN);
  EXPECT_FALSE(link->GetCall());
  EXPECT_FALSE(link->GetRMK());
  EXPECT_EQ(link->GetParticipant(), alice);
  EXPECT_EQ(link->GetConference(), conference);
  // The same link object must be reachable three ways: from the participant, from the conference
  // and from the manager's own registry.
  EXPECT_EQ(alice->GetConferenceLinks().Find(link->GetKey()), link);
  EXPECT_TRUE(conference->HasParticipantLink(link->GetKey()));
  EXPECT_EQ(manager.GetParticipantConfLink(LinkKey(0x1a, 5)), link);
  // Both ends are set before the link is registered; the forced status
  // runs the link's status hook even though the status is the one it has.
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnRelationshipsComplete", "OnStatusChanged"}));
  EXPECT_EQ(alice->hooks.Take(), (Hooks{"OnConferenceLinkAdded"}));
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnParticipantLinkAdded 0"}));
  EXPECT_EQ(manager.journal.Take(), (Hooks{"ParticipantConfLink added 1a-5"}));

  // A second join only changes the status of the same link.
  EXPECT_EQ(Join(0x1a, 5, CONF_REQUEST_TALK), link);
  EXPECT_EQ(link->GetStatus(), CONF_REQUEST_TALK);
  EXPECT_EQ(manager.ParticipantLinkCount(), 1u);
  // The earlier Take emptied the list, so a repeated OnRelationshipsComplete would show up here.
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnStatusChanged"}));
}

TEST_F(Conferences, ProgramLinksTellTheConferenceItIsAProgram) {
  auto program = Conf(0x10000);
  program->hooks.Take();
  ASSERT_NE(Join(0x1a, 0x10000, CONF_REQUEST_JOIN), nullptr);
  // The number in the hook tells whether the conference is a program: 1 for 0x10000, against 0 for
  // conference 5 in the test above.
  EXPECT_EQ(program->hooks.Take(), (Hooks{"OnParticipantLinkAdded 1"}));
}

TEST_F(Conferences, UnknownRequestsAndMissingEndsCreateNothing) {
  Conf(5);
  // Both ends exist here, so the refusal can come from the request value alone.
  for (uint32_t request : {4u, 9u, 12u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Join(0x1a, 5, static_cast<confrequest_t>(request)), nullptr) << request;
  }
  EXPECT_EQ(Join(0x77, 5), nullptr);  // unknown participant
  EXPECT_EQ(Join(0x1a, 6), nullptr);  // unknown conference
  EXPECT_EQ(Join(0, 5), nullptr);     // key 0 from a host
  // Tolerating missing ends does not extend to id 0: an unknown id may turn up later, but 0 names
  // no conference.
  EXPECT_EQ(manager.JoinConferenceAllowIncomplete(LinkKey(0x1a, 0), CONF_REQUEST_TALK), nullptr);
  // The null results alone would not reveal a link that was registered and then not returned.
  EXPECT_EQ(manager.ParticipantLinkCount(), 0u);
  EXPECT_TRUE(alice->GetConferenceLinks().IsEmpty());
}

TEST_F(Conferences, IncompleteJoinKeepsALinkWithoutEnds) {
  // Neither participant 0x77 nor conference 5 exists yet, so the link is registered under its key
  // with both ends null.
  auto link = manager.JoinConferenceAllowIncomplete(LinkKey(0x77, 5), CONF_REQUEST_TALK);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetStatus(), CONF_REQUEST_TALK);
  EXPECT_EQ(link->GetIfbDim(), Presence::IFB_UNKNOWN);
  EXPECT_EQ(link->GetParticipant(), nullptr);
  EXPECT_EQ(link->GetConference(), nullptr);
  EXPECT_EQ(manager.GetParticipantConfLink(LinkKey(0x77, 5)), link);

  // Once both ends exist a plain join finds the same link; attaching the
  // ends is the client layer's work.
  Conf(5);
  EXPECT_EQ(Join(0x1a, 5), manager.JoinConference(LinkKey(0x1a, 5), CONF_REQUEST_TALK));
  // The two links are 77-5 from the incomplete join and 1a-5, which both joins above share.
  EXPECT_EQ(manager.ParticipantLinkCount(), 2u);
}

TEST_F(Conferences, LeavingTheLastParticipantDeletesAllButStaticConferences) {
  struct Case {
    uint32_t conference;
    bool deleted;
  };
  // 252 and 255 are static by their id range as well, yet they go with their last participant
  // because they are stacked. Only the plain static ids 5 and 0x8FFF stay.
  const Case cases[] = {{5, false},     {0x8FFF, false}, {252, true},    {255, true},
                        {0x9001, true}, {0xFFFF, true},  {0x10000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conference);
    auto conference = Conf(c.conference);
    auto link = Join(0x1a, c.conference);
    manager.journal.Take();
    conference->hooks.Take();
    alice->hooks.Take();

    // The out parameter hands back the link after the manager has dropped it, so a caller can
    // still read its final status.
    FCSharedPtr<Presence::ParticipantConfLink> removed;
    EXPECT_TRUE(manager.LeaveConference(LinkKey(0x1a, c.conference), &removed));
    EXPECT_EQ(removed, link);
    EXPECT_EQ(link->GetStatus(), CONF_REQUEST_LEAVE);
    EXPECT_EQ(manager.GetParticipantConfLink(LinkKey(0x1a, c.conference)), nullptr);
    EXPECT_TRUE(alice->GetConferenceLinks().IsEmpty());
    EXPECT_EQ(alice->hooks.Take(), (Hooks{"OnConferenceLinkRemoval"}));
    // Without flags ToString gives bare hexadecimal, the form the journal uses: 0x9001 becomes
    // 9001 and its link 1a-9001.
    const std::string key = ConferenceKey(c.conference).ToString();
    if (c.deleted) {
      EXPECT_EQ(manager.GetConference(ConferenceKey(c.conference)), nullptr);
      // The order matters: the link leaves the registry before the conference does, and the
      // conference sees its link removed before it is torn down.
      EXPECT_EQ(manager.journal.Take(), (Hooks{"ParticipantConfLink removed 1a-" + key, "Conference removed " + key}));
      EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnParticipantLinkRemoved", "OnTearDown"}));
    } else {
      // Comparing with the original pointer also rules out a conference that was deleted and
      // created again.
      EXPECT_EQ(manager.GetConference(ConferenceKey(c.conference)), conference);
      EXPECT_EQ(manager.journal.Take(), (Hooks{"ParticipantConfLink removed 1a-" + key}));
      EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnParticipantLinkRemoved"}));
    }
  }
}

TEST_F(Conferences, APrivateConferenceStaysUntilItsLastParticipantLeaves) {
  Conf(0x9001);
  Join(0x1a, 0x9001);
  Join(0x2b, 0x9001);
  // Bob's link still holds the conference, so alice's leave removes nothing but her own link.
  EXPECT_TRUE(manager.LeaveConference(LinkKey(0x1a, 0x9001)));
  EXPECT_NE(manager.GetConference(ConferenceKey(0x9001)), nullptr);
  // A request 0 is a leave.
  EXPECT_EQ(Join(0x2b, 0x9001, CONF_REQUEST_LEAVE), nullptr);
  EXPECT_EQ(manager.GetConference(ConferenceKey(0x9001)), nullptr);
  EXPECT_EQ(manager.ParticipantLinkCount(), 0u);
}

TEST_F(Conferences, LeavingALinkThatNeverExistedSucceeds) {
  Conf(6);
  // The variable starts with a real link, so the null below proves that the call clears it when
  // there is nothing to remove.
  FCSharedPtr<Presence::ParticipantConfLink> removed = Join(0x1a, 6);
  ASSERT_NE(removed, nullptr);
  EXPECT_TRUE(manager.LeaveConference(LinkKey(0x1a, 5), &removed));
  EXPECT_EQ(removed, nullptr);
  EXPECT_TRUE(manager.LeaveConference(LinkKey(0, 0)));
}

TEST_F(Conferences, ProgramVolumeAndMuteApplyToEveryProgramOfTheParticipant) {
  Conf(5);
  Conf(0x10000);
  Conf(0x10001);
  auto conferenceLink = Join(0x1a, 5);
  auto program1 = Join(0x1a, 0x10000);
  auto program2 = Join(0x1a, 0x10001);
  auto othersProgram = Join(0x2b, 0x10000);
  // The joins have already run hooks on these links; emptying the lists lets the later comparisons
  // show volume changes alone.
  for (auto& link : {conferenceLink, program1, program2, othersProgram}) link->hooks.Take();

  // The key names 0x10001, but a program id stands for all programs of that participant, so
  // 0x10000 changes as well. Conference 5 and bob's link to the same program keep volume 0.
  manager.SetConferenceVolume(LinkKey(0x1a, 0x10001), 7000, true);
  EXPECT_EQ(program1->GetVolume(), 7000);
  EXPECT_EQ(program2->GetVolume(), 7000);
  EXPECT_EQ(conferenceLink->GetVolume(), 0);
  EXPECT_EQ(othersProgram->GetVolume(), 0);
  // The hook carries the previous volume, not the new one: 0 here, and 7000 when the dim below
  // lowers it to 500.
  EXPECT_EQ(program1->hooks.Take(), (Hooks{"OnVolumeChanged 0"}));

  // An id that is no program addresses a single link, so the programs keep 7000.
  manager.SetConferenceVolume(LinkKey(0x1a, 5), 3000, false);
  EXPECT_EQ(conferenceLink->GetVolume(), 3000);
  EXPECT_EQ(program1->GetVolume(), 7000);
  EXPECT_TRUE(conferenceLink->hooks.Take().empty());  // no notification asked for

  manager.MuteConference(LinkKey(0x1a, 0x10000));
  EXPECT_TRUE(program1->IsMuted());
  EXPECT_TRUE(program2->IsMuted());
  EXPECT_FALSE(conferenceLink->IsMuted());
  EXPECT_FALSE(othersProgram->IsMuted());
  // Muting leaves the stored volume alone and forces just the effective one to 0, which is why
  // unmuting brings back 7000 without setting it again.
  EXPECT_EQ(program2->GetEffectiveVolume(), 0);
  manager.UnMuteConference(LinkKey(0x1a, 0x10000));
  EXPECT_FALSE(program2->IsMuted());
  EXPECT_EQ(program2->GetEffectiveVolume(), 7000);

  manager.MuteConference(LinkKey(0x1a, 5));
  EXPECT_TRUE(conferenceLink->IsMuted());
  EXPECT_FALSE(program1->IsMuted());

  program1->hooks.Take();
  // Unlike SetConferenceVolume, dimming touches the named program alone: program1 drops to 500
  // while program2 stays at 7000.
  manager.SetDimProgramVolume(LinkKey(0x1a, 0x10000), 500);
  EXPECT_EQ(program1->GetVolume(), 500);
  EXPECT_EQ(program2->GetVolume(), 7000);
  EXPECT_EQ(program1->hooks.Take(), (Hooks{"OnVolumeChanged 7000"}));

  // Unknown links change nothing and do not fail.
  manager.SetConferenceVolume(LinkKey(0x1a, 6), 1, true);
  manager.SetConferenceVolume(LinkKey(0x77, 0x10000), 1, true);
  manager.MuteConference(LinkKey(0x77, 6));
  manager.SetDimProgramVolume(LinkKey(0x77, 0x10000), 1);
}

TEST_F(Conferences, CallRemoteMicKillAndEventIndications) {
  Conf(5);
  auto link = Join(0x1a, 5);
  link->hooks.Take();

  EXPECT_TRUE(manager.IncomingCallFromParticipant(LinkKey(0x1a, 5), true));
  EXPECT_TRUE(link->GetCall());
  // This call carries no on or off value; each one flips the indication, so the second clears what
  // the first set. The call indication above is given its state explicitly.
  EXPECT_TRUE(manager.IncomingRMKFromParticipant(LinkKey(0x1a, 5)));
  EXPECT_TRUE(link->GetRMK());
  EXPECT_TRUE(manager.IncomingRMKFromParticipant(LinkKey(0x1a, 5)));
  EXPECT_FALSE(link->GetRMK());
  // A value no expected result uses, so a call that fails to write the output is noticed.
  uint32_t changed = 0xdead;
  EXPECT_TRUE(manager.IncomingEventFromParticipant(LinkKey(0x1a, 5), 3, 0xFFFFFFFF, &changed));
  EXPECT_EQ(changed, 3u);
  // The output holds the bits that differ from the previous state: going from 3 to 2 clears bit 0,
  // so changed is 1 while the stored events are 2.
  EXPECT_TRUE(manager.IncomingEventFromParticipant(LinkKey(0x1a, 5), 2, 0xFFFFFFFF, &changed));
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(link->GetEvents(), 2u);
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnCallIndicationChanged", "OnRMKIndication", "OnRMKIndication",
                                       "OnConferenceEvents", "OnConferenceEvents"}));

  // The capture starts after the successful calls, so the text it returns comes from the three
  // calls on the unregistered link 1a-6.
  test_support::TraceCapture trace(FC_TRACE_ERROR);
  EXPECT_FALSE(manager.IncomingCallFromParticipant(LinkKey(0x1a, 6), true));
  EXPECT_FALSE(manager.IncomingRMKFromParticipant(LinkKey(0x1a, 6)));
  EXPECT_FALSE(manager.IncomingEventFromParticipant(LinkKey(0x1a, 6), 1, 1, &changed));
  EXPECT_EQ(changed, 1u);  // left alone
  const std::string lines = trace.Take();
  EXPECT_NE(lines.find("is currently not registered with presence"), std::string::npos) << lines;
}

TEST_F(Conferences, AddingAnExistingConferenceRenamesIt) {
  auto conference = Conf(5, "Production");
  EXPECT_EQ(manager.didAddConference, 1);
  conference->hooks.Take();
  // Adding under the same name returns the existing conference and runs no hook; OnNameChanged
  // follows a real change of name, as with Stage below.
  EXPECT_EQ(manager.AddConference(ConferenceKey(5), "Production"), conference);
  EXPECT_TRUE(conference->hooks.Take().empty());
  EXPECT_EQ(manager.AppendConference(ConferenceKey(5), "Stage"), conference);
  EXPECT_EQ(conference->GetName(), "Stage");
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnNameChanged"}));
  // The counter moves for new conferences and not for renames, so it is still 1 from the first
  // Conf call.
  EXPECT_EQ(manager.didAddConference, 1);

  auto program = manager.AppendConference(ConferenceKey(0x10002), "Program");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(manager.didAddConference, 2);

  EXPECT_EQ(manager.AddConference(ConferenceKey(0), "none"), nullptr);
  EXPECT_EQ(manager.AppendConference(ConferenceKey(0), "none"), nullptr);
  // The two are 5 and 0x10002; the refused id 0 left nothing behind.
  EXPECT_EQ(manager.ConferenceCount(), 2u);
}

TEST_F(Conferences, DeletingAConference) {
  auto stat = Conf(5);
  auto priv = Conf(0x9001);
  Join(0x1a, 0x9001);
  Join(0x2b, 0x9001);
  Conf(0x10000);
  // This link is all that keeps 0x10000 busy, since no participant joins that program.
  manager.LinkConferences(ConfLinkKey(0x9001, 0x10000), 1);

  // Without force: a static one stays (empty or not), a busy one stays.
  EXPECT_FALSE(manager.DeleteConference(stat, false));
  EXPECT_EQ(manager.GetConference(ConferenceKey(5)), stat);
  EXPECT_FALSE(manager.DeleteConference(ConferenceKey(0x9001), false));
  EXPECT_EQ(manager.ParticipantLinkCount(), 2u);
  EXPECT_FALSE(manager.DeleteConference(ConferenceKey(0x10000), false));  // holds a conference link
  // Force overrides the static and busy checks but cannot delete what does not exist: an unknown
  // key and a null pointer both return false.
  EXPECT_FALSE(manager.DeleteConference(ConferenceKey(0x4444), true));
  EXPECT_FALSE(manager.DeleteConference(FCSharedPtr<Presence::Conference>(), true));

  // With force the links go first, from every collection that held them.
  manager.journal.Take();
  EXPECT_TRUE(manager.DeleteConference(priv, true));
  EXPECT_EQ(manager.GetConference(ConferenceKey(0x9001)), nullptr);
  EXPECT_EQ(manager.ParticipantLinkCount(), 0u);
  EXPECT_EQ(manager.ConferenceLinkCount(), 0u);
  EXPECT_TRUE(alice->GetConferenceLinks().IsEmpty());
  EXPECT_TRUE(bob->GetConferenceLinks().IsEmpty());
  // Conference links go first, then the participant links by ascending key, and the conference
  // last, when nothing refers to it any more.
  EXPECT_EQ(manager.journal.Take(), (Hooks{"ConfConfLink removed 9001-10000", "ParticipantConfLink removed 1a-9001",
                                           "ParticipantConfLink removed 2b-9001", "Conference removed 9001"}));
  // Force removes a static conference too, although the same call without it was refused above.
  EXPECT_TRUE(manager.DeleteConference(stat, true));
  EXPECT_EQ(manager.GetConference(ConferenceKey(5)), nullptr);
}

TEST_F(Conferences, LinkingConferencesSetsTheProgramFlags) {
  auto conference = Conf(5);
  auto program = Conf(0x10001);
  auto link = As<TestConfConfLink>(manager.LinkConferences(ConfLinkKey(5, 0x10001), 1));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetConference(), conference);
  EXPECT_EQ(link->GetProgram(), program);
  EXPECT_TRUE(conference->HasProgramLink());
  EXPECT_TRUE(conference->IsProgramLinkIFB());
  // The flag describes the conference side only: the program holds the same link in its collection
  // but does not count as having a program link.
  EXPECT_FALSE(program->HasProgramLink());
  EXPECT_TRUE(program->HasConferenceLink(link->GetKey()));
  EXPECT_EQ(manager.GetConfConfLink(ConfLinkKey(5, 0x10001)), link);

  // Linking again updates the same link.
  link->hooks.Take();
  // IFB_UNKNOWN replaces the level 1 given before. The link remains a program link, but the
  // conference must recompute its IFB flag to false.
  EXPECT_EQ(manager.LinkConferences(ConfLinkKey(5, 0x10001), Presence::IFB_UNKNOWN), link);
  EXPECT_EQ(link->GetIfbDim(), Presence::IFB_UNKNOWN);
  EXPECT_TRUE(conference->HasProgramLink());
  EXPECT_FALSE(conference->IsProgramLinkIFB());
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnIFBDimLevelChanged"}));
  EXPECT_EQ(manager.ConferenceLinkCount(), 1u);

  EXPECT_TRUE(manager.UnlinkConferences(ConfLinkKey(5, 0x10001)));
  EXPECT_FALSE(conference->HasProgramLink());
  EXPECT_FALSE(program->HasConferenceLinks());
  // The test still holds the link object, so this shows that unlinking also clears the link's
  // pointer to its conference and does not merely drop it from the registry.
  EXPECT_EQ(link->GetConference(), nullptr);
  EXPECT_EQ(manager.ConferenceLinkCount(), 0u);
  // A second unlink reports false, whereas LeaveConference returns true for a participant link
  // that is not there.
  EXPECT_FALSE(manager.UnlinkConferences(ConfLinkKey(5, 0x10001)));
}

TEST_F(Conferences, ConferenceLinksWithAMissingEnd) {
  Conf(5);
  // Conference 5 exists but program 0x10001 does not, and a plain link needs both.
  EXPECT_EQ(manager.LinkConferences(ConfLinkKey(5, 0x10001), 1), nullptr);
  EXPECT_EQ(manager.LinkConferences(ConfLinkKey(0, 0x10001), 1), nullptr);
  EXPECT_EQ(manager.AddConfConfLinkImpl(ConfLinkKey(5, 0), 1, true), nullptr);  // key 0 from a host
  EXPECT_EQ(manager.ConferenceLinkCount(), 0u);

  // The final true permits missing ends. Although conference 5 exists, the link is attached to
  // neither side, so the conference's program flag stays false.
  auto link = manager.AddConfConfLinkImpl(ConfLinkKey(5, 0x10001), 1, true);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetConference(), nullptr);
  EXPECT_EQ(link->GetProgram(), nullptr);
  EXPECT_FALSE(manager.GetConference(ConferenceKey(5))->HasProgramLink());
  // A link without ends can still be found and deleted by its key.
  EXPECT_TRUE(manager.DeleteConfConfLink(ConfLinkKey(5, 0x10001)));
}

TEST_F(Conferences, LinksRefusedByAnEndAreRolledBack) {
  // A conference that is leaving the model takes no more links.
  auto conference = Conf(0x9001);
  Conf(0x10000);
  // The teardown is called directly instead of through DeleteConference, so that the joins and
  // links below meet a conference that refuses them.
  ASSERT_TRUE(conference->TearDownRelationships(manager));
  EXPECT_EQ(Join(0x1a, 0x9001), nullptr);
  EXPECT_EQ(manager.GetParticipantConfLink(LinkKey(0x1a, 0x9001)), nullptr);
  // Alice would have accepted the link, so her side must be undone as well as the manager's
  // registration.
  EXPECT_TRUE(alice->GetConferenceLinks().IsEmpty());
  EXPECT_EQ(manager.LinkConferences(ConfLinkKey(0x9001, 0x10000), 1), nullptr);
  EXPECT_EQ(manager.ConferenceLinkCount(), 0u);
  // The program end was willing too and must not keep half a link after the other end refused it.
  EXPECT_FALSE(manager.GetConference(ConferenceKey(0x10000))->HasConferenceLinks());
}

}  // namespace
}  // namespace manager_test
