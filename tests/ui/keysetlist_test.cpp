/*
 * Exercises the keyset list and its delegate through recording fakes, comparing the exact text
 * lines each action leaves in the log. The list tests cover talk, latching, calls and conference
 * events for two keysets, which mirror each other when they share a channel. The delegate tests
 * look at what happens below that: queued joins, replayed mute and volume, remote mic kill,
 * all-talk and control events. Settings and station conferences are filled in before Build().
 * Conference events are posted rather than run at once, so their effects show up after
 * RunPosted().
 */
#include <gtest/gtest.h>

#include "keyset_fixture.h"
#include "support/trace_capture.h"
#include "test_clock.h"

namespace {

using namespace keyset_test;
using Strings = std::vector<std::string>;

class KeysetListTest : public KeysetFixture {
 protected:
  // Both keysets on conference 5 (one role channel).
  void SharedChannel(ZEL::latching_state mode) {
    // The conference is added to the station before Build(), since a channel whose conference is
    // unknown cannot be bound.
    settings.channels = {{5}, {5}};
    settings.modes = {mode, mode};
    station.Add(5);
    Build();
  }
};

TEST_F(KeysetListTest, ATalkPressOnASharedConferenceSendsOneTalkAndTheReleaseOneListen) {
  SharedChannel(ZEL::NON_LATCHING);
  K(0).Press();
  EXPECT_EQ(log.With("join"), Strings{"join 5 2"});
  EXPECT_EQ(log.With("k1"), Strings{"k1 show 0 1"});  // mirrored: talk, not latched
  EXPECT_EQ(log.With("hook"), Strings{"hook talkStarted"});
  // Keyset 1 follows by mirroring alone: it counts as talking although the log holds a single join
  // for the two of them.
  EXPECT_TRUE(K(1).IsTalking());
  log.Clear();
  TestClock().AdvanceMs(2000);
  K(0).Release();
  EXPECT_EQ(log.With("join"), Strings{"join 5 1"});
  EXPECT_EQ(log.With("hook"), Strings{"hook talkEnded"});
  EXPECT_FALSE(K(0).IsTalking());
  EXPECT_FALSE(K(1).IsTalking());
  EXPECT_FALSE(K(1).IsTalkKeyActive());
}

TEST_F(KeysetListTest, AMomentaryTalkOnAnUnsharedChannelEndsInOneRelease) {
  settings.channels = {{5}, {6}};
  settings.modes = {ZEL::NON_LATCHING, ZEL::NON_LATCHING};
  station.Add(5);
  station.Add(6);
  Build();
  K(0).Press();
  // No time passes between press and release. In latching mode this tap would latch, but here it
  // must end the talk.
  K(0).Release();
  EXPECT_EQ(log.With("join"), (Strings{"join 5 2", "join 5 1"}));
  // Keyset 1 is on conference 6, so nothing is mirrored to it.
  EXPECT_TRUE(log.With("k1").empty());
}

TEST_F(KeysetListTest, ALatchOnASharedRoleChannelReachesTheOtherKeyset) {
  SharedChannel(ZEL::LATCHING);
  K(0).Press();
  K(0).Release();  // a tap: latched
  EXPECT_TRUE(K(0).IsTalkLatched());
  EXPECT_TRUE(K(1).IsTalkLatched());
  // The latch owner is the index of the keyset whose key made the latch, so both keysets report 0;
  // -1 means that nobody holds one.
  EXPECT_EQ(list->GetLatchOwner(0), 0);
  EXPECT_EQ(list->GetLatchOwner(1), 0);
  EXPECT_EQ(log.With("join"), Strings{"join 5 2"});
  log.Clear();
  // The next tap on the first releases both.
  K(0).Press();
  K(0).Release();
  EXPECT_EQ(log.With("join"), Strings{"join 5 1"});
  EXPECT_FALSE(K(1).IsTalkKeyActive());
  EXPECT_EQ(list->GetLatchOwner(0), -1);
  EXPECT_EQ(list->GetLatchOwner(1), -1);
}

TEST_F(KeysetListTest, ReleasingTheMirroredKeysetReleasesTheOwnersTalk) {
  SharedChannel(ZEL::LATCHING);
  K(0).Press();
  K(0).Release();
  log.Clear();
  K(1).Press();  // ignored: latched
  K(1).Release();
  // The release on keyset 1 ends a talk that keyset 0 owns, with one listen request for the
  // conference, and clears the state of both keysets and the owner.
  EXPECT_EQ(log.With("join"), Strings{"join 5 1"});
  EXPECT_FALSE(K(0).IsTalking());
  EXPECT_FALSE(K(0).IsTalkKeyActive());
  EXPECT_FALSE(K(1).IsTalkKeyActive());
  EXPECT_EQ(list->GetLatchOwner(0), -1);
}

TEST_F(KeysetListTest, LeavingPermanentTalkReleasesOnlyWhenNoOtherKeysetHoldsIt) {
  struct Case {
    const char* name;
    std::vector<ZEL::latching_state> modes;
    std::vector<std::vector<uint32_t>> channels;
    Strings joins;
  } cases[] = {
      {"only permanent holder", {ZEL::PERMANENT, ZEL::NON_LATCHING}, {{5}, {6}}, {"join 5 1"}},
      {"another keyset holds state 4", {ZEL::PERMANENT, ZEL::PERMANENT}, {{5}, {5}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp has already run when the body starts, so each case tears down first and then builds
    // anew. The last SetUp is paired with the framework's own TearDown.
    TearDown();
    SetUp();
    settings.modes = c.modes;
    settings.channels = c.channels;
    settings.writes.clear();
    station.Add(5);
    station.Add(6);
    Build();
    EXPECT_TRUE(K(0).IsTalkLatched());
    list->SetLatching(0, ZEL::NON_LATCHING);
    // In the first case keyset 0 alone talks on 5, so leaving permanent mode sends "join 5 1". In
    // the second, keyset 1 still talks permanently on 5 and the request must stay away.
    EXPECT_EQ(log.With("join"), c.joins);
    EXPECT_EQ(settings.modes[0], ZEL::NON_LATCHING);
    EXPECT_EQ(log.With("k0 latching"), Strings{"k0 latching 2"});
  }
}

TEST_F(KeysetListTest, SetLatchingToTheStoredStateDoesNothing) {
  SharedChannel(ZEL::LATCHING);
  settings.writes.clear();
  list->SetLatching(0, ZEL::LATCHING);
  // An unchanged state must cause neither a settings write nor a request, or the shared talk would
  // be disturbed for nothing.
  EXPECT_TRUE(settings.writes.empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(KeysetListTest, SetLatchingToPermanentTalksAndLatches) {
  settings.channels = {{5}, {6}};
  station.Add(5);
  station.Add(6);
  Build();
  list->SetLatching(1, ZEL::PERMANENT);
  // The mode change itself starts the talk; no key is pressed.
  EXPECT_EQ(log.With("join"), Strings{"join 6 2"});
  EXPECT_TRUE(delegate->IsRecordedLatched(Presence::ConferenceKey(6)));
  EXPECT_TRUE(list->IsPermanentlyLatched(1));
  // A permanently latched keyset's release does nothing.
  EXPECT_FALSE(list->OnTalkInactive(true, false, 1));
  EXPECT_FALSE(list->OnTalkLatch(1, false));
}

TEST_F(KeysetListTest, AssigningAnUnknownConferenceRestoresTheOldChannel) {
  settings.channels = {{5}, {6}};
  station.Add(5);
  station.Add(6);
  Build();
  list->AssignChannelToKeyset(0, Presence::ConferenceKey(9));
  // The new channel is stored first and rolled back once 9 proves unknown. The settings end on 5
  // again, but the keyset has left 5 and stays bound to nothing, with key 0.
  EXPECT_EQ(settings.writes, (Strings{"channel 0 9", "channel 0 5"}));
  EXPECT_EQ(settings.channels[0], std::vector<uint32_t>{5});
  EXPECT_EQ(K(0).GetConferenceKey().GetId(), 0u);
  EXPECT_EQ(log.With("leave"), Strings{"leave 5"});
  // A known conference is joined in listen.
  settings.writes.clear();
  station.Add(9);
  list->AssignChannelToKeyset(0, Presence::ConferenceKey(9));
  EXPECT_EQ(settings.writes, (Strings{"channel 0 9"}));
  EXPECT_EQ(K(0).GetConferenceKey().GetId(), 9u);
  // Request 1: a newly assigned channel starts in listen, never in talk.
  EXPECT_EQ(log.With("join").back(), "join 9 1");
}

TEST_F(KeysetListTest, ACallOffWaitsForTheOtherKeysetOnTheConference) {
  SharedChannel(ZEL::LATCHING);
  list->OnCallKey(0, true);
  // Keyset 1's pressed key and, further down, its held call each keep the conference's call alive.
  // The first two call-offs from keyset 0 are therefore swallowed, and the third one is sent.
  K(1).callPressed = true;
  list->OnCallKey(0, false);
  EXPECT_EQ(log.With("call"), Strings{"call 7 5 1"});
  K(1).callPressed = false;
  K(1).callHeld = true;
  list->OnCallKey(0, false);
  EXPECT_EQ(log.With("call"), Strings{"call 7 5 1"});
  K(1).callHeld = false;
  list->OnCallKey(0, false);
  EXPECT_EQ(log.With("call"), (Strings{"call 7 5 1", "call 7 5 0"}));
  // One indicator line after three attempts.
  EXPECT_EQ(log.With("k0 callIndicator"), Strings{"k0 callIndicator"});
}

TEST_F(KeysetListTest, ACallOnAStackedGroupCallsItsMembers) {
  settings.stacked = {true, false};
  settings.channels = {{5, 6}, {7}};
  // Conference 252 stands for the stack of 5 and 6, so a call goes to the group as a whole and not
  // to each member.
  station.Add(252)->members = {5, 6};
  station.Add(7);
  Build();
  list->OnCallKey(0, true);
  list->OnCallKey(0, false);
  EXPECT_EQ(log.With("group"), (Strings{"group 252 call 1", "group 252 call 0"}));
  // Conference 6 counts because it is a member of keyset 0's stack, even though the keyset itself
  // is bound to the group.
  EXPECT_EQ(list->CountKeysetsOnConference(Presence::ConferenceKey(6), -1), 1);
  EXPECT_EQ(list->CountKeysetsOnConference(Presence::ConferenceKey(8), -1), 0);
}

TEST_F(KeysetListTest, InitSetsUpStackedGroupsAndInterlockGroups) {
  settings.stacked = {false, true};
  settings.channels = {{5}, {6, 7}};
  settings.groups = {0, 1};
  station.Add(5);
  station.Add(253);
  // With false, the group setup is left for the explicit call below, whose single log line can
  // then be compared alone.
  Build(false);
  list->SetupConferenceGroups();
  EXPECT_EQ(log.lines, Strings{"stacked 1 STACK1 6 7"});
  EXPECT_EQ(list->GetInterlockGroup(1), 1);
}

TEST_F(KeysetListTest, ConferenceEventsOutsideTheStaticRangeAreIgnored) {
  SharedChannel(ZEL::LATCHING);
  list->OnConferenceAddUpdateEvent(Presence::ConferenceKey(0), true);
  list->OnConferenceAddUpdateEvent(Presence::ConferenceKey(0x9000), true);
  // Neither id 0 nor 0x9000 may even be posted, so the check comes before a valid event is sent.
  EXPECT_TRUE(posted.empty());
  list->OnConferenceAddUpdateEvent(Presence::ConferenceKey(5), true);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(log.lines.empty());  // nothing touches a keyset before the UI thread runs it
  RunPosted();
  EXPECT_EQ(log.lines, (Strings{"k0 view", "k0 resend", "k1 view", "k1 resend", "hook conferenceUpdated"}));
}

TEST_F(KeysetListTest, CallAndRemoteMicKillEventsRunOnTheUiThread) {
  SharedChannel(ZEL::LATCHING);
  K(0).Press();
  K(0).Release();  // latched talk
  log.Clear();
  // This event and the next just queue work. The indicator and the talk stay as they are until
  // RunPosted(), because keysets belong to the UI thread.
  list->HandleConferenceCallEvent(Presence::ConferenceKey(5), true);
  list->OnConferenceRMKEvent(Presence::ConferenceKey(5));
  EXPECT_FALSE(K(0).callIndicator);
  EXPECT_TRUE(log.lines.empty());
  RunPosted();
  EXPECT_TRUE(K(0).callIndicator);
  EXPECT_TRUE(K(1).callIndicator);
  EXPECT_FALSE(K(0).IsTalking());
  EXPECT_FALSE(K(1).IsTalkKeyActive());
  // Only listen requests: each key's release repeats it, the voice client
  // sends a repeat of a recorded request no further.
  const Strings joins = log.With("join");
  ASSERT_FALSE(joins.empty());
  for (const std::string& j : joins) EXPECT_EQ(j, "join 5 1");
}

TEST_F(KeysetListTest, RemovingAConferenceLeavesItAndProgramKeysRefreshOnly) {
  settings.channels = {{5}, {6}};
  station.Add(5);
  station.Add(6);
  Build();
  list->OnConferenceConfigRemoveEvent(Presence::ConferenceKey(0x10001));
  // 0x10001 is no conference of a keyset, so its removal must not make a keyset leave.
  EXPECT_TRUE(log.With("leave").empty());
  list->OnConferenceConfigRemoveEvent(Presence::ConferenceKey(5));
  EXPECT_EQ(log.With("leave"), Strings{"leave 5"});
  EXPECT_EQ(K(0).GetConferenceKey().GetId(), 0u);
  // The role still names 5: its configuration event binds it again.
  log.Clear();
  // This call does more than answer: it binds the keyset whose role names the conference. The same
  // call further down returns false because nothing is left to bind.
  EXPECT_TRUE(list->IsNewAssignment(Presence::ConferenceKey(5)));
  // Bound in listen, and the release of its talk asks listen once more.
  EXPECT_EQ(log.With("join"), (Strings{"join 5 1", "join 5 1"}));
  EXPECT_FALSE(list->IsNewAssignment(Presence::ConferenceKey(5)));
}

TEST_F(KeysetListTest, SmallQueriesAndSettings) {
  SharedChannel(ZEL::LATCHING);
  // Index 2 is one past the last keyset. This query answers with LATCHING_DISABLED, whereas
  // OnTalkActive ends the program for the same index.
  EXPECT_EQ(list->GetLatchingState(2), ZEL::LATCHING_DISABLED);
  EXPECT_EQ(list->GetLatchingState(1), ZEL::LATCHING);
  EXPECT_FALSE(list->IsKeySetTalkBusy(0));
  EXPECT_FALSE(list->IsKeySetTalkBusy(1));
  EXPECT_TRUE(list->IsTalkAllowed(1));
  list->SyncKeysetVolume(0, 20);
  list->SyncKeysetMute(1, true);
  // A sync goes to the other keysets on the channel and skips its source: level 20 from keyset 0
  // reaches k1, mute from keyset 1 reaches k0.
  EXPECT_EQ(log.lines, (Strings{"k1 level 20", "k0 encoderMute 1"}));
  EXPECT_EQ(list->GetLinkedVoiceClients(Presence::ConferenceKey(5)).size(), 1u);
  EXPECT_TRUE(list->GetLinkedVoiceClients(Presence::ConferenceKey(0)).empty());
}

TEST_F(KeysetListTest, ChangingTheSecondaryActionWhileTalkingMovesTheControlEvent) {
  SharedChannel(ZEL::NON_LATCHING);
  presence.conferences = {{5, true}};
  list->UpdateKeysetSecondaryTalkAction(0, ZEL::SECONDARY_CONTROL_EVENT1);
  EXPECT_TRUE(log.With("talkEvent").empty());  // not talking: only stored
  K(0).Press();
  EXPECT_EQ(log.With("talkEvent"), Strings{"talkEvent 1a2b 5 1"});
  list->UpdateKeysetSecondaryTalkAction(0, ZEL::SECONDARY_CALL);
  // Replacing the action in mid-talk must first switch the old event off, or the host would see it
  // stay on. The new action, a call, then starts as a call hold.
  EXPECT_EQ(log.With("talkEvent"), (Strings{"talkEvent 1a2b 5 1", "talkEvent 1a2b 5 0"}));
  EXPECT_EQ(log.With("k0 callHold"), Strings{"k0 callHold 1"});
  EXPECT_EQ(settings.writes.back(), "action 0 1");
}

TEST(KeysetListDeathTest, AnIndexOutOfRangeIsFatal) {
  // The interlock groups are static state, and this test has no fixture to reset them, so it does
  // so before and after.
  InterlockGroups::ResetForTests();
  Log log;
  FakeSettings settings(2);
  FakeStationPresence station(log);
  FakePresenceModel presence(log);
  FakeClientManager manager(log);
  FakeActivity activity;
  KeysetVoiceClientPtr client;
  auto* delegate = new TestDelegate(client, {station, presence, manager, settings}, log);
  TestKeysetList list(delegate, 2, {settings, station, nullptr}, activity, log, client);
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        list.OnTalkActive(2);
      },
      "OnTalkActive: keysetIndex < N");
  InterlockGroups::ResetForTests();
}

// ---- The delegate -------------------------------------------------------------

class DelegateTest : public KeysetFixture {
 protected:
  // Conferences 3 and 7 are bound to keysets. Conference 9 is deliberately unknown, so tests can
  // add it later or watch it wait.
  void TwoConferences() {
    settings.channels = {{3}, {7}};
    station.Add(3);
    station.Add(7);
    Build();
  }
};

TEST_F(DelegateTest, AJoinForAnUnknownConferenceIsQueuedReplacedAndErased) {
  TwoConferences();
  uint32_t request = 0;
  delegate->SetTalk(*list, Presence::ConferenceKey(9), true);
  // One pending join is kept per conference and the latest request wins: talk (2) is replaced by
  // listen (1), and a request of 0 removes the entry.
  ASSERT_TRUE(delegate->GetPendingJoin(Presence::ConferenceKey(9), request));
  EXPECT_EQ(request, 2u);
  delegate->SetTalk(*list, Presence::ConferenceKey(9), false);
  ASSERT_TRUE(delegate->GetPendingJoin(Presence::ConferenceKey(9), request));
  EXPECT_EQ(request, 1u);
  delegate->SetProxyRequest(*list, Presence::ConferenceKey(9), 0);
  EXPECT_FALSE(delegate->GetPendingJoin(Presence::ConferenceKey(9), request));
  EXPECT_TRUE(log.With("join").empty());
}

TEST_F(DelegateTest, AQueuedJoinIsSentWhenItsConferenceArrivesOnTheOwnConnection) {
  TwoConferences();
  delegate->SetTalk(*list, Presence::ConferenceKey(9), true);
  delegate->JoinPendingConference(7, Presence::ConferenceKey(9));  // not in the model yet: stays
  EXPECT_EQ(delegate->GetPendingJoinCount(), 1u);
  station.Add(9);
  // Connection 8 is not the one the join was queued on, so the entry must survive this attempt
  // although the conference now exists.
  delegate->JoinPendingConference(8, Presence::ConferenceKey(9));  // another connection
  EXPECT_EQ(delegate->GetPendingJoinCount(), 1u);
  delegate->JoinPendingConference(7, Presence::ConferenceKey(9));
  EXPECT_EQ(log.With("join"), Strings{"join 9 2"});
  EXPECT_EQ(delegate->GetPendingJoinCount(), 0u);
}

TEST_F(DelegateTest, MuteAndVolumeWithoutALinkAreSentNowAndReplayedOnce) {
  TwoConferences();
  // Only conference 3 has a link. Requests for 7 are sent at once and also remembered for when its
  // link appears.
  presence.conferences = {{3, true}};
  list->OnMuteKey(1, true);
  list->OnConferenceVolumeUpdate(1, 4239);
  list->OnMuteKey(0, false);  // linked: sent, not queued
  EXPECT_EQ(log.With("mute"), Strings{"mute 7 7"});
  EXPECT_EQ(log.With("volume"), Strings{"volume 7 7 4239 1"});
  delegate->OnConferenceAddUpdateEvent(Presence::ConferenceKey(3));
  EXPECT_EQ(log.With("mute").size(), 1u);
  delegate->OnConferenceAddUpdateEvent(Presence::ConferenceKey(7));
  // The second event must replay nothing. Two lines each therefore mean one immediate send and one
  // replay.
  delegate->OnConferenceAddUpdateEvent(Presence::ConferenceKey(7));
  EXPECT_EQ(log.With("mute"), (Strings{"mute 7 7", "mute 7 7"}));
  EXPECT_EQ(log.With("volume"), (Strings{"volume 7 7 4239 1", "volume 7 7 4239 1"}));
  EXPECT_EQ(log.With("unmute"), Strings{"unmute 7 3"});
}

TEST_F(DelegateTest, MuteAndVolumeNeedAKeyAndAClient) {
  TwoConferences();
  TraceCapture trace;
  // Key 0 fails the key check and the null client fails the client check; each leaves a trace and
  // sends nothing.
  delegate->SetMute(primary, Presence::ConferenceKey(0), true);
  delegate->SetVolume(nullptr, Presence::ConferenceKey(3), 100);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(trace.Contains("SetMute called with invalid key"));
  EXPECT_TRUE(trace.Contains("voice client not yet created for VOLUME"));
}

TEST_F(DelegateTest, RemoteMicKillOnTheKeysetsConferencesOrOnAll) {
  TwoConferences();
  presence.conferences = {{3, true}, {7, false}, {9, true}, {0x9000, true}};
  {
    TraceCapture trace;
    settings.rmkMode = ZEL::RMK_VISIBLE;
    delegate->OnRMKButton(*list);
    EXPECT_TRUE(trace.Contains("CUIKeysetDefaultDelegate::OnRMKButton: RMK on 2 conferences"));
  }
  // Conference 7 has no active link, so an update to listen comes before its kill. Conferences 9
  // and 0x9000 are on no keyset and are left alone.
  EXPECT_EQ(log.lines, (Strings{"rmk 7 3", "update 7 7 1", "rmk 7 7"}));
  log.Clear();
  settings.rmkMode = ZEL::RMK_ALL;
  delegate->OnRMKButton(*list);
  // Now 9 is included as well, and an update to 0 follows its kill; 0x9000 is still passed over.
  EXPECT_EQ(log.lines, (Strings{"rmk 7 3", "update 7 7 1", "rmk 7 7", "rmk 7 9", "update 7 9 0"}));
}

TEST_F(DelegateTest, WithoutAPrimaryClientRemoteMicKillAndAllTalkOnlyLog) {
  TwoConferences();
  // The rest of the setup stays valid, so the missing client is the sole reason that nothing is
  // sent.
  primary.reset();
  presence.conferences = {{9, true}};
  TraceCapture trace;
  delegate->OnRMKButton(*list);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(trace.Count("m_voiceClient not yet created"), 1);
}

TEST_F(DelegateTest, AllTalkSkipsKeysetConferencesAndLatchedOnes) {
  TwoConferences();
  presence.conferences = {{3, true}, {7, true}, {9, true}, {11, true}, {12, false}, {0x9000, true}};
  delegate->SetLatch(*list, Presence::ConferenceKey(9), true, false);
  log.Clear();
  settings.allTalkAll = false;  // visible only: 12 is not linked
  delegate->OnAllTalk(*list, true);
  // The keysets talk through their keys, without interlock or mirroring.
  EXPECT_EQ(log.With("join"), (Strings{"join 3 2", "join 7 2"}));
  // Conference 11 is the one left over: 3 and 7 go through their keysets, 9 is latched, 12 is not
  // linked and 0x9000 is out of range. Latching 9 first matters, since the later all-talk off
  // would otherwise cut its talk.
  EXPECT_EQ(log.With("update"), Strings{"update 7 11 3"});
  EXPECT_TRUE(K(0).IsTalking());
  log.Clear();
  delegate->OnAllTalk(*list, false);
  EXPECT_EQ(log.With("join"), (Strings{"join 3 1", "join 7 1"}));
  EXPECT_EQ(log.With("update"), Strings{"update 7 11 0"});
  EXPECT_FALSE(delegate->IsAllTalkInProgress());
}

TEST_F(DelegateTest, AnUnknownRequestIsLoggedAndNotSent) {
  TwoConferences();
  TraceCapture trace;
  // 7 is no known request, whereas 0 becomes a leave and 11 is passed on as a join.
  delegate->SetRequest(primary, station.GetConference(Presence::ConferenceKey(3)), 7);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(trace.LinesWith("SetRequest Failed to unknown status:7").size(), 1u) << trace.Text();
  delegate->SetRequest(primary, station.GetConference(Presence::ConferenceKey(3)), 0);
  delegate->SetRequest(primary, station.GetConference(Presence::ConferenceKey(3)), 11);
  EXPECT_EQ(log.lines, (Strings{"leave 3", "join 3 11"}));
}

TEST_F(DelegateTest, ControlEventsGoToTheHostAndTheLinkOrAreLoggedWithoutIt) {
  TwoConferences();
  presence.conferences = {{3, true}};
  TraceCapture trace;
  delegate->OnControlEvent(K(0), 1, true);
  delegate->OnControlEvent(K(1), 0, true);
  // Event 1 reaches the host as a control event and event 0 as a talk event. Conference 7 has no
  // link, so its event has no link bit and a trace instead.
  EXPECT_EQ(log.lines, (Strings{"controlEvent 1a2b 3 1", "linkBit 1 3 1", "talkEvent 1a2b 7 1"}));
  EXPECT_TRUE(trace.Contains("OnControlEvent Missing participant-conf link key=1a2b-7"));
}

}  // namespace
