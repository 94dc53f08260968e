/*
 * Checks that talking on one conference of an interlock group ends the talk on the other, and that
 * an overwritten latch can come back afterwards. Keys or direct reports tell InterlockGroups what
 * happened, the group acts on the keysets through the delegate, and the delegate's own reports
 * change the group again. The result is read from the group's fields, the join requests in the log
 * and the talk key of keyset A. The group is reached through static calls, so its state is not
 * owned by a test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "keyset_fixture.h"
#include "support/trace_capture.h"
#include "test_clock.h"

namespace {

using namespace keyset_test;
using Presence::ConferenceKey;
using Strings = std::vector<std::string>;

// Keyset A on conference a = 3, keyset B on b = 4, both in interlock group 1,
// with the real delegate: the group's behaviour rests on the reports the
// delegate makes back into it.
class InterlockTest : public KeysetFixture {
 public:
  // The settings and the three conferences are in place before Build creates the keysets.
  // Conference 5 belongs to no keyset, which leaves it free for the test that joins it by hand.
  void Make(ZEL::latching_state a, ZEL::latching_state b) {
    settings.channels = {{3}, {4}};
    settings.modes = {a, b};
    settings.groups = {1, 1};
    station.Add(3);
    station.Add(4);
    station.Add(5);
    Build();
  }
  InterlockGroup& G() { return InterlockGroups::Group(); }
  // Press and release follow each other directly, which a LATCHING key takes as a tap: talk stays
  // on after the release.
  void Tap(unsigned i) {
    K(i).Press();
    K(i).Release();
  }
};

struct GroupState {
  uint32_t t, l;
  bool lp;
  uint32_t ll;
  bool llp;
};

struct Scenario {
  const char* name;
  ZEL::latching_state a, b;
  std::function<void(InterlockTest&)> steps;
  GroupState end;
  // The order counts. The first number in a request is the conference; the second is 2 when talk
  // starts and 1 when it ends.
  Strings joins;  // requests at the voice client during the steps
  bool aLatched;
};

class InterlockScenarios : public InterlockTest, public testing::WithParamInterface<Scenario> {};

TEST_P(InterlockScenarios, EndInTheGroupStateAndRequestsOfTheRules) {
  const Scenario& s = GetParam();
  Make(s.a, s.b);
  s.steps(*this);
  EXPECT_EQ(G().t.GetId(), s.end.t);
  EXPECT_EQ(G().l.GetId(), s.end.l);
  EXPECT_EQ(G().lp, s.end.lp);
  EXPECT_EQ(G().ll.GetId(), s.end.ll);
  EXPECT_EQ(G().llp, s.end.llp);
  EXPECT_EQ(log.With("join"), s.joins);
  // Keyset A counts as latched when its talk key is latched and active at the same time.
  EXPECT_EQ(K(0).IsTalkLatched() && K(0).IsTalkKeyActive(), s.aLatched);
}

// The tests are named by index, such as scenario0, because the descriptions contain blanks and
// punctuation that a test name cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Group1, InterlockScenarios,
    testing::Values(Scenario{"B talks while a is latched: a delatched and remembered",
                             ZEL::LATCHING,
                             ZEL::NON_LATCHING,
                             [](InterlockTest& t) {
                               // The tap sends "join 3 2" and no "join 3 1", since the latch keeps
                               // talk on. Pressing B then ends 3 before 4 starts, so the two never
                               // talk together.
                               t.Tap(0);
                               t.K(1).Press();
                             },
                             {4, 0, false, 3, false},
                             {"join 3 2", "join 3 1", "join 4 2"},
                             false},
                    Scenario{"B releases: a relatched",
                             ZEL::LATCHING,
                             ZEL::NON_LATCHING,
                             [](InterlockTest& t) {
                               t.Tap(0);
                               t.K(1).Press();
                               // The release ends the talk on 4 first and then starts 3 again
                               // without any key on A.
                               t.K(1).Release();
                             },
                             {3, 3, false, 0, false},
                             {"join 3 2", "join 3 1", "join 4 2", "join 4 1", "join 3 2"},
                             true},
                    Scenario{"talking on the remembered conference clears it",
                             ZEL::LATCHING,
                             ZEL::NON_LATCHING,
                             [](InterlockTest& t) {
                               t.Tap(0);
                               t.K(1).Press();
                               // B is still held, so the "join 4 1" comes from the group and not
                               // from a release. Key A is down but not released, hence it does not
                               // count as latched.
                               t.K(0).Press();
                             },
                             {3, 0, false, 0, false},
                             {"join 3 2", "join 3 1", "join 4 2", "join 4 1", "join 3 2"},
                             false},
                    Scenario{"a permanent latch overwritten is remembered as permanent and restored",
                             ZEL::PERMANENT,
                             ZEL::LATCHING,
                             [](InterlockTest& t) {
                               // Drops what was logged while the keysets were built with a
                               // permanent latch, so the expected requests cover the steps alone.
                               t.log.Clear();
                               // The reports for 4 are made directly, without pressing key B. That
                               // is why the requests show the effect on 3 and nothing for 4.
                               InterlockGroups::OnTalkLatched(ConferenceKey(4), false);
                               EXPECT_EQ(t.G().ll.GetId(), 3u);
                               EXPECT_TRUE(t.G().llp);
                               InterlockGroups::OnTalkUnlatched(ConferenceKey(4), false);
                               InterlockGroups::OnTalkRelease(ConferenceKey(3));
                             },
                             {3, 3, true, 0, false},
                             {"join 3 1", "join 3 2"},
                             true},
                    Scenario{"all-talk is ignored by the group",
                             ZEL::LATCHING,
                             ZEL::NON_LATCHING,
                             [](InterlockTest& t) {
                               t.Tap(0);
                               // Conference 4 starts and stops with all-talk, while no request is
                               // sent for 3: it is already talking and its latch survives.
                               t.delegate->OnAllTalk(*t.list, true);
                               t.delegate->OnAllTalk(*t.list, false);
                             },
                             {3, 3, false, 0, false},
                             {"join 3 2", "join 4 2", "join 4 1"},
                             true},
                    Scenario{"leaving with the latched conference releases it",
                             ZEL::LATCHING,
                             ZEL::NON_LATCHING,
                             [](InterlockTest& t) {
                               t.Tap(0);
                               // Leaving sets the group's values back but sends no request, and
                               // key A stays latched. A second attempt returns false because 3 is
                               // no longer a member.
                               EXPECT_TRUE(InterlockGroups::LeaveGroup(1, ConferenceKey(3)));
                               EXPECT_FALSE(t.G().IsMember(ConferenceKey(3)));
                               EXPECT_FALSE(InterlockGroups::LeaveGroup(1, ConferenceKey(3)));
                             },
                             {0, 0, false, 0, false},
                             {"join 3 2"},
                             true}),
    [](const testing::TestParamInfo<Scenario>& info) { return "scenario" + std::to_string(info.index); });

TEST_F(InterlockTest, OnlyGroupOneExistsAndAConferenceJoinsOnce) {
  Make(ZEL::LATCHING, ZEL::LATCHING);
  EXPECT_TRUE(G().IsMember(ConferenceKey(3)));
  EXPECT_FALSE(InterlockGroups::JoinGroup(2, ConferenceKey(5)));
  EXPECT_FALSE(G().IsMember(ConferenceKey(5)));
  EXPECT_FALSE(InterlockGroups::LeaveGroup(2, ConferenceKey(3)));
  // Capturing starts before the join so that the membership trace written by it is caught.
  TraceCapture trace;
  EXPECT_TRUE(InterlockGroups::JoinGroup(1, ConferenceKey(5)));
  EXPECT_FALSE(InterlockGroups::JoinGroup(1, ConferenceKey(5)));
  EXPECT_TRUE(trace.Contains("JoinGroup Group 1 membership:"));
  EXPECT_TRUE(trace.Contains("5: 1a2b"));
}

// Conference 9 is not a member, so its reports leave the group at 0 and send no request. The log
// is empty from the start, as building with two LATCHING keysets sends none.
TEST_F(InterlockTest, ReportsForConferencesOutsideTheGroupChangeNothing) {
  Make(ZEL::LATCHING, ZEL::LATCHING);
  InterlockGroups::OnTalk(ConferenceKey(9));
  InterlockGroups::OnTalkLatched(ConferenceKey(9), true);
  EXPECT_EQ(G().t.GetId(), 0u);
  EXPECT_EQ(G().l.GetId(), 0u);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(InterlockTest, AKeysetThatChangesGroupLeavesAndJoins) {
  Make(ZEL::LATCHING, ZEL::LATCHING);
  // Group 0 means no group: conference 4 leaves group 1 and the new number is written to the
  // settings. Going back to 1 makes it a member again.
  EXPECT_TRUE(list->UpdateKeysetInterlockGroup(1, 0));
  EXPECT_FALSE(G().IsMember(ConferenceKey(4)));
  EXPECT_EQ(settings.groups[1], 0);
  list->UpdateKeysetInterlockGroup(1, 1);
  EXPECT_TRUE(G().IsMember(ConferenceKey(4)));
}

TEST(InterlockDeathTest, TalkBeforeBindingIsFatal) {
  InterlockGroups::ResetForTests();
  InterlockGroups::Group().members[ConferenceKey(3)];
  // With 4 already set here, the talk on 3 has another conference to deal with, and that takes the
  // delegate which was never bound.
  InterlockGroups::Group().t = ConferenceKey(4);
  InterlockGroups::Group().members[ConferenceKey(4)];
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        InterlockGroups::OnTalk(ConferenceKey(3));
      },
      "m_pDelegate != NULL");
  InterlockGroups::ResetForTests();
}

}  // namespace
