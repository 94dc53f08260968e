/*
 * Checks stacked groups: conferences that stand for a list of member conferences and pass joins,
 * volume, mute and calls on to them. Each test sets up a group, changes its members or the
 * station's link on it, and reads back what reached the voice calls, events, keyset and host
 * connection. The Take calls empty those records, so where they stand decides what the next check
 * covers. Keyset work is only posted and runs when the test calls DrainUi. Groups 0, 1 and 2 are
 * the conferences 252, 253 and 254, and the recorded events show ids in hex, so 253 reads fd.
 */
#include <atomic>
#include <thread>

#include "station_fixture.h"

namespace station_test {
namespace {

using Strings = std::vector<std::string>;

// Conferences 5 and 6 are announced from the start. Others, such as 7 and 9, are not, so a test
// can name a member that the model does not know yet.
class GroupTest : public StationTest {
 protected:
  GroupTest() {
    LoginStation();
    AddConference(5);
    AddConference(6);
    // Drops the events of the login and of the two conferences, which would otherwise head the
    // first list a test takes.
    events.Take();
  }
  // The station's own link on the group, as the host would make it.
  FCSharedPtr<Presence::ParticipantConfLink> JoinGroup(uint32_t group, Presence::confrequest_t request) {
    // Called again for a group that is already joined, this changes the request on the station's
    // link.
    return manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(group)), request);
  }
};

// In a recorded join the second number is the request: 1 is listen, 2 talk and listen, 3 talk. In
// the group's description a plus behind a member marks it as joined.
TEST_F(GroupTest, SetUpThroughTheRoleMenusCreatesTheGroupAndJoinsItsMembers) {
  menus.SetUpStackedGroup(1, "Stack", {ConferenceKey(5), ConferenceKey(6)});
  auto group = Group(253);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetName(), "Stack");
  // No group link yet: members are joined listening.
  EXPECT_EQ(voice->Take(), (Strings{"join 5 1", "join 6 1"}));
  EXPECT_EQ(events.Take(), (Strings{"config add fd"}));
  EXPECT_EQ(events.groups, (std::vector<const CZELConfGroup*>{group.get()}));
  EXPECT_EQ(Describe(*group), "[fd name=Stack keys = [5+ 6+]]");

  // Again with a new name: renamed, announced, members kept without joins.
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "Renamed", {ConferenceKey(5), ConferenceKey(6)}));
  // The second set-up must rename the existing object and not replace it, so that pointers taken
  // before stay good.
  EXPECT_EQ(Group(253), group);
  EXPECT_EQ(group->GetName(), "Renamed");
  EXPECT_EQ(events.Take(), (Strings{"addupdate fd", "config add fd"}));
  EXPECT_TRUE(voice->Take().empty());
  // Setting the group up again must not register it for events a second time.
  EXPECT_EQ(events.groups.size(), 1u);

  // Index 4 would be conference 252 + 4 = 256. It is refused, and no such conference may be left
  // in the model.
  EXPECT_FALSE(CZELConfGroup::SetUpStackedGroup(4, "Out", {ConferenceKey(5)}));
  EXPECT_EQ(manager->GetConference(ConferenceKey(256)), nullptr);
}

// The model can create conference 254 before anyone configures the group. The object is then
// already usable as a group but receives no events; the set-up has to keep it and register it.
TEST_F(GroupTest, GroupTheModelMadeFirstGetsItsEventsOnceSetUp) {
  auto made = AddConference(254);
  EXPECT_TRUE(events.groups.empty());
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(2, "S", {ConferenceKey(5)}));
  EXPECT_EQ(Group(254), made);
  EXPECT_EQ(events.groups, (std::vector<const CZELConfGroup*>{Group(254).get()}));
  // The test gives up its own pointer, or the group would outlive the reset and the last check
  // could not pass.
  made.reset();
  CZELClientPresence::ResetPresenceModel();
  EXPECT_FALSE(events.groups.empty());  // the posted removal still holds it
  events.configured.clear();            // the UI has handled the removal
  // The registration ends with the group object itself, so the list empties only when the last
  // owner has let go.
  EXPECT_TRUE(events.groups.empty());
}

// A member can be named before its conference exists. It counts as a member at once, but it is
// joined only when an add-or-update configuration event for it arrives.
TEST_F(GroupTest, UnannouncedMemberIsJoinedOnlyOnItsConfigurationEvent) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(0, "S", {ConferenceKey(5), ConferenceKey(7)}));
  auto group = Group(252);
  EXPECT_EQ(voice->Take(), (Strings{"join 5 1"}));
  // The missing plus shows that 7 is noted but not joined.
  EXPECT_EQ(Describe(*group), "[fc name=S keys = [5+ 7]]");
  EXPECT_TRUE(group->IsMember(ConferenceKey(7)));

  auto seven = AddConference(7);
  EXPECT_TRUE(voice->Take().empty());  // the model addition alone joins nothing
  group->OnConferenceConfigEvent(ConferenceConfigType::kRemove, seven);
  EXPECT_TRUE(voice->Take().empty());
  group->OnConferenceConfigEvent(ConferenceConfigType::kAddOrUpdate, seven);
  EXPECT_EQ(voice->Take(), (Strings{"join 7 1"}));
  group->OnConferenceConfigEvent(ConferenceConfigType::kAddOrUpdate, seven);             // already joined
  group->OnConferenceConfigEvent(ConferenceConfigType::kAddOrUpdate, AddConference(8));  // not a member
  EXPECT_TRUE(voice->Take().empty());
  EXPECT_EQ(Describe(*group), "[fc name=S keys = [5+ 7+]]");
}

// From {5, 6} to {6, 7}: 6 stays without a new join, 7 is joined at once, and 5 stops being a
// member at once but is left only after the keyset has been asked. The second update drops 6,
// which another keyset still uses, so no leave follows.
TEST_F(GroupTest, UpdateKeepsJoinsAddsAndLeavesOnlyUnsharedMembers) {
  AddConference(7);
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6)}));
  auto group = Group(253);
  group->SetKeyset(&keyset);
  voice->Take();
  // The second event comes from setting the keyset, since a first set-up alone announces only the
  // added configuration.
  EXPECT_EQ(events.Take(), (Strings{"config add fd", "addupdate fd"}));

  group->UpdateStackedGroup("S", {ConferenceKey(6), ConferenceKey(7)});
  EXPECT_EQ(voice->Take(), (Strings{"join 7 1"}));
  EXPECT_FALSE(group->IsMember(ConferenceKey(5)));
  // The keyset decides on its own thread whether 5 is still used.
  EXPECT_EQ(events.DrainUi(), 1u);
  EXPECT_EQ(voice->Take(), (Strings{"leave 5"}));
  EXPECT_EQ(keyset.calls, (Strings{"pgmupdate"}));

  keyset.sharedConference = 6;  // another keyset is bound to 6
  group->UpdateStackedGroup("S", {ConferenceKey(7)});
  events.DrainUi();
  EXPECT_TRUE(voice->Take().empty());
}

// Whether a dropped member's conference may be left is for the keyset to decide. With none set
// there is nobody to ask, so nothing is posted and the station stays in conference 5.
TEST_F(GroupTest, UnjoinWithoutKeysetKeepsTheMemberJoined) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6)}));
  voice->Take();
  Group(253)->UpdateStackedGroup("S", {ConferenceKey(6)});
  EXPECT_EQ(events.DrainUi(), 0u);
  EXPECT_TRUE(voice->Take().empty());
}

// Member 9 is in the list but has no conference, so the exact join and call lists below must not
// name it.
TEST_F(GroupTest, GroupLinkChangesReachEveryMember) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6), ConferenceKey(9)}));
  voice->Take();
  auto link = JoinGroup(253, Presence::CONF_REQUEST_LISTEN);
  // A join on a group's id must give this link type, because it is the one that hands its changes
  // on to the members.
  ASSERT_NE(std::dynamic_pointer_cast<CZELPartGroupLink>(link), nullptr);
  voice->Take();

  JoinGroup(253, Presence::CONF_REQUEST_TALK_LISTEN);           // talk on the stacked key
  EXPECT_EQ(voice->Take(), (Strings{"join 5 2", "join 6 2"}));  // 9 is not announced

  manager->MuteConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(253)));
  auto calls = voice->Take();
  // Only the presence of both mutes is checked here; the next test compares the full list.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "mute 5 1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "mute 6 1"), calls.end());

  Group(253)->CallMembers(true);
  EXPECT_EQ(voice->Take(), (Strings{"call 5 1", "call 6 1"}));
}

// The group link's status, volume and mute reach the member conferences;
// none of them goes out as the group's own volume or mute message.
TEST_F(GroupTest, GroupLinkChangesGoToTheMembersAndNeverToTheHost) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6)}));
  voice->Take();
  connections[0]->TakeSent();
  const ParticipantConfLinkKey groupLink(ParticipantKey(kStation), ConferenceKey(253));
  // Moves the clock on by a step, not to a fixed time; the clock counts in microseconds, hence the
  // factor 1000. The repeated passes let a timer run that was started by another one in an earlier
  // pass.
  const auto at = [this](int64_t ms) {
    clock.clock().Advance(ms * 1000);
    for (int pass = 0; pass < 8; ++pass) FCTimerList::Instance().ProcessDue();
  };

  JoinGroup(253, Presence::CONF_REQUEST_LISTEN);
  // The members were already joined listening at set-up. They are joined again when the group link
  // appears, because the request now comes from that link.
  EXPECT_EQ(voice->Take(), (Strings{"join 5 1", "join 6 1"}));
  manager->SetConferenceVolume(groupLink, 3000, true);
  EXPECT_EQ(voice->Take(), (Strings{"volume 5 3000", "volume 6 3000"}));
  manager->MuteConference(groupLink);
  EXPECT_EQ(voice->Take(), (Strings{"mute 5 1", "mute 6 1"}));
  manager->UnMuteConference(groupLink);
  EXPECT_EQ(voice->Take(), (Strings{"mute 5 0", "mute 6 0"}));
  JoinGroup(253, Presence::CONF_REQUEST_TALK);
  EXPECT_EQ(voice->Take(), (Strings{"join 5 3", "join 6 3"}));
  at(5000);  // past the time a settled volume would go out
  // Anything left in the record is a failure, and the loop names each message instead of giving
  // only a count.
  for (const auto& sent : connections[0]->TakeSent()) {
    ADD_FAILURE() << "sent to the host: command " << sent.message.command << " " << sent.message.value1 << ", "
                  << sent.message.value2;
  }
}

// Without a group link there is no volume or mute state to copy, so the member stays pending. The
// event has to come again once the link exists; it then brings the member to the link's 400 and
// its unmuted state.
TEST_F(GroupTest, PendingMemberGetsVolumeAndMuteOnceTheGroupLinkExists) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5)}));
  auto group = Group(253);
  group->SetKeyset(&keyset);
  voice->Take();
  // No group link yet: postponed.
  group->OnConferenceEvent(ConferenceEventType::kAddUpdate, ConferenceKey(5), false);
  EXPECT_TRUE(voice->Take().empty());

  auto link = JoinGroup(253, Presence::CONF_REQUEST_LISTEN);
  link->StoreVolume(400);
  // Emptied after the volume is stored, so the 400 seen below can only come from the conference
  // event.
  voice->Take();
  group->OnConferenceEvent(ConferenceEventType::kAddUpdate, ConferenceKey(5), false);
  EXPECT_EQ(voice->Take(), (Strings{"volume 5 400", "mute 5 0"}));
  events.DrainUi();
  EXPECT_EQ(keyset.calls, (Strings{"pgmupdate"}));
  // Applied once only.
  group->OnConferenceEvent(ConferenceEventType::kAddUpdate, ConferenceKey(5), false);
  EXPECT_TRUE(voice->Take().empty());
}

// The group does not call the keyset from the thread that delivers the event. It posts the work,
// and DrainUi then runs it in the order of the events.
TEST_F(GroupTest, CallsAndRemoteMicKillsGoToTheKeysetOnTheUiThread) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5)}));
  auto group = Group(253);
  // No keyset: only logged.
  group->OnConferenceEvent(ConferenceEventType::kCall, ConferenceKey(5), true);
  group->OnConferenceEvent(ConferenceEventType::kRemoteMicKill, ConferenceKey(5), false);
  EXPECT_EQ(events.DrainUi(), 0u);

  group->SetKeyset(&keyset);
  group->OnConferenceEvent(ConferenceEventType::kCall, ConferenceKey(5), true);
  group->OnConferenceEvent(ConferenceEventType::kRemoteMicKill, ConferenceKey(5), false);
  group->OnConferenceEvent(ConferenceEventType::kCall, ConferenceKey(6), true);  // not a member
  EXPECT_TRUE(keyset.calls.empty());                                             // nothing on the calling thread
  // Two tasks for the two events of member 5; the event for conference 6 posts none.
  EXPECT_EQ(events.DrainUi(), 2u);
  EXPECT_EQ(keyset.calls, (Strings{"callsignal 5 1", "rmk 5"}));
}

// The group has audio while at least one member has. It announces only the first on and the last
// off, so fd appears twice among the six events.
TEST_F(GroupTest, GroupAudioFollowsAnyMember) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6)}));
  auto group = Group(253);
  auto five = manager->GetConference(ConferenceKey(5));
  auto six = manager->GetConference(ConferenceKey(6));
  events.Take();

  // The state is set on the member first and then reported to the group by hand, so each step can
  // be checked on its own.
  five->SetAudioDetection(ParticipantKey(7), true);
  group->OnConferenceAudioEvent(ConferenceKey(5), true);
  six->SetAudioDetection(ParticipantKey(8), true);
  group->OnConferenceAudioEvent(ConferenceKey(6), true);
  EXPECT_TRUE(group->IsAudioDetected());

  five->SetAudioDetection(ParticipantKey(7), false);
  group->OnConferenceAudioEvent(ConferenceKey(5), false);
  EXPECT_TRUE(group->IsAudioDetected());
  // If the group took its own off event for a member's, it could go silent while 6 still has
  // audio.
  group->OnConferenceAudioEvent(ConferenceKey(253), false);  // its own event is ignored
  EXPECT_TRUE(group->IsAudioDetected());

  six->SetAudioDetection(ParticipantKey(8), false);
  group->OnConferenceAudioEvent(ConferenceKey(6), false);
  EXPECT_FALSE(group->IsAudioDetected());
  EXPECT_EQ(events.Take(), (Strings{"audio 5 1", "audio fd 1", "audio 6 1", "audio 5 0", "audio 6 0", "audio fd 0"}));
}

TEST_F(GroupTest, ControlEventsMarkTheOwnMemberLinks) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6)}));
  // This link has to be made explicitly: the joins at set-up go to the voice calls and create no
  // link of the station in the model.
  auto own5 = manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(5)),
                                      Presence::CONF_REQUEST_LISTEN);
  connections[0]->TakeSent();
  Group(253)->OnControlEventChanged(0, true);  // 6 has no own link: logged
  EXPECT_NE(own5->GetEvents(), 0u);
  EXPECT_EQ(connections[0]->TakeSent().size(), 2u);
  // Refused even though 5 still has its link, so the empty record shows that no member was
  // reached.
  Group(253)->OnControlEventChanged(7, true);  // refused
  EXPECT_TRUE(connections[0]->TakeSent().empty());
}

// The group itself is not linked to 0x10001; its flags come from its members, here from 6 alone.
// Link type 0 shows as PGM and type 1 as IFB, and adding the second leaves the first in place.
TEST_F(GroupTest, ProgramAndIfbLinksOfAnyMemberShowOnTheGroup) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6)}));
  auto group = Group(253);
  EXPECT_FALSE(group->HasProgramLink());
  AddConference(0x10001);
  ASSERT_NE(manager->LinkConferences(Presence::ConferenceConfLinkKey(ConferenceKey(6), ConferenceKey(0x10001)), 0),
            nullptr);
  EXPECT_TRUE(group->HasProgramLink());
  EXPECT_FALSE(group->HasIFBLink());
  EXPECT_EQ(Describe(*group), "[fd name=S keys = [5+ 6+] PGM]");
  manager->LinkConferences(Presence::ConferenceConfLinkKey(ConferenceKey(6), ConferenceKey(0x10001)), 1);
  EXPECT_TRUE(group->HasIFBLink());
  EXPECT_EQ(Describe(*group), "[fd name=S keys = [5+ 6+] PGM IFB]");
}

// The group is announced as removed just like the ordinary conferences, and the presence event
// follows only after all the removals.
TEST_F(GroupTest, ResetAnnouncesAndDropsTheGroup) {
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5)}));
  events.Take();
  CZELClientPresence::ResetPresenceModel();
  EXPECT_EQ(events.Take(), (Strings{"config remove 5", "config remove 6", "config remove fd", "presence 1 10.0.0.1"}));
  EXPECT_EQ(manager->GetConference(ConferenceKey(253)), nullptr);
}

// Set-ups and group-link changes on one thread, dumps and member
// look-ups on others: the group lock never waits on a collection lock that
// a dump holds while it asks the group for its program links.
TEST_F(GroupTest, SetUpsLinkChangesAndDumpsRunTogether) {
  AddConference(7);
  ASSERT_TRUE(CZELConfGroup::SetUpStackedGroup(1, "S", {ConferenceKey(5), ConferenceKey(6)}));
  JoinGroup(253, Presence::CONF_REQUEST_LISTEN);
  // The dumper runs until it is told to stop, so it overlaps all 200 set-ups and all 200 link
  // changes. A lock conflict would show as a test that never ends.
  std::atomic<bool> stop{false};
  std::thread dumper([&] {
    while (!stop.load()) {
      std::ostringstream out;
      manager->PrintOn(out, true, Presence::Manager::DUMP_TEXT);
    }
  });
  // The volumes run from 100 to 299 without a repeat, so each call is a real change that has to go
  // out to the members.
  std::thread linker([&] {
    for (int i = 0; i < 200; ++i) {
      manager->SetConferenceVolume(ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(253)),
                                   static_cast<uint16_t>(100 + i), true);
      Group(253)->CallMembers(i % 2 == 0);
    }
  });
  // Even rounds set {6} and odd ones {5, 7}. From the second round on no member is kept, so each
  // round both drops and adds members while the other threads read the list.
  for (int i = 0; i < 200; ++i) {
    CZELConfGroup::SetUpStackedGroup(1, "S",
                                     i % 2 ? std::vector<ConferenceKey>{ConferenceKey(5), ConferenceKey(7)}
                                           : std::vector<ConferenceKey>{ConferenceKey(6)});
    AddConference(static_cast<uint32_t>(20 + i % 10));  // a writer on the conference collection
  }
  linker.join();
  // Set only after the linker has ended, so that dumps go on for as long as anything changes.
  stop.store(true);
  dumper.join();
  // The last round, 199, is odd and leaves {5, 7}, so it is 7 that satisfies the check.
  EXPECT_TRUE(Group(253)->IsMember(ConferenceKey(6)) || Group(253)->IsMember(ConferenceKey(7)));
}

}  // namespace
}  // namespace station_test
