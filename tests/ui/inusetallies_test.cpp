/*
 * Checks when a conference's tally goes on and off: audio is reported at once, while its end is
 * reported after a hold of 2000 ms counted in ticks. Most tests call the handlers directly, so
 * each OnTick stands for 500 ms and no real time passes. The last test sends the same sequence
 * through the event manager and therefore has to wait for the reports and guard them with a lock.
 */
#include "ui/keysets/inusetallies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keyset_fakes.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"

namespace {

using Presence::ConferenceKey;

class RecordingTallyDelegate : public InUseTallyDelegate {
 public:
  void UpdateTally(const ConferenceKey& key, bool active) override {
    reports.push_back(std::to_string(key.GetId()) + (active ? " on" : " off"));
  }
  std::vector<std::string> reports;
};

class InUseTalliesTest : public testing::Test {
 protected:
  keyset_test::Log log;
  keyset_test::FakePresenceModel presence{log};
  RecordingTallyDelegate delegate;
  // Members are initialised in the order of their declaration, so the log, the presence model and
  // the delegate have to stand above the tallies built from them.
  std::shared_ptr<InUseTallies> tallies = std::make_shared<InUseTallies>(delegate, presence);
  using Reports = std::vector<std::string>;
};

TEST_F(InUseTalliesTest, HoldTimeline) {
  tallies->AddConference(ConferenceKey(5));
  EXPECT_TRUE(delegate.reports.empty());
  tallies->OnConferenceAudio(ConferenceKey(5), true);
  EXPECT_EQ(delegate.reports, Reports{"5 on"});
  tallies->OnTick();
  tallies->OnConferenceAudio(ConferenceKey(5), false);  // t = 0
  // The ticks at 500, 1000 and 1500 leave the tally on, and the fourth, at 2000, turns it off. A
  // further tick must not report the end again.
  for (int t = 500; t <= 1500; t += 500) {
    tallies->OnTick();
    EXPECT_TRUE(tallies->IsOn(ConferenceKey(5))) << t;
    EXPECT_EQ(delegate.reports, Reports{"5 on"}) << t;
  }
  tallies->OnTick();  // hold 500 left: this tick ends it
  EXPECT_EQ(delegate.reports, (Reports{"5 on", "5 off"}));
  EXPECT_FALSE(tallies->IsOn(ConferenceKey(5)));
  tallies->OnTick();
  EXPECT_EQ(delegate.reports.size(), 2u);
}

TEST_F(InUseTalliesTest, AudioBackWithinTheHoldReportsNothing) {
  tallies->AddConference(ConferenceKey(5));
  tallies->OnConferenceAudio(ConferenceKey(5), true);
  delegate.reports.clear();
  tallies->OnConferenceAudio(ConferenceKey(5), false);
  tallies->OnTick();
  tallies->OnConferenceAudio(ConferenceKey(5), true);
  // Six ticks are 3000 ms, longer than the hold. An old hold that was still running would have
  // ended the tally by then.
  for (int i = 0; i < 6; ++i) tallies->OnTick();
  EXPECT_TRUE(delegate.reports.empty());
  EXPECT_TRUE(tallies->IsOn(ConferenceKey(5)));
}

TEST_F(InUseTalliesTest, AddAndRemove) {
  // The audio is already there before the tally exists, so AddConference has to take the first
  // state from the presence model and report it without an event.
  presence.audio.insert(7);
  tallies->AddConference(ConferenceKey(7));
  EXPECT_EQ(delegate.reports, Reports{"7 on"});
  tallies->AddConference(ConferenceKey(7));
  EXPECT_EQ(delegate.reports, (Reports{"7 on", "7 on"}));
  // A tally that is off is not reported again.
  tallies->AddConference(ConferenceKey(8));
  tallies->AddConference(ConferenceKey(8));
  EXPECT_EQ(delegate.reports.size(), 2u);

  // Removing a tally that is on reports off immediately, without the hold; removing one that is
  // off reports nothing.
  tallies->RemoveConference(ConferenceKey(7));
  EXPECT_EQ(delegate.reports.back(), "7 off");
  EXPECT_FALSE(tallies->HasTally(ConferenceKey(7)));
  tallies->RemoveConference(ConferenceKey(8));
  EXPECT_EQ(delegate.reports.size(), 3u);

  TraceCapture trace;
  tallies->RemoveConference(ConferenceKey(8));
  EXPECT_TRUE(trace.Contains("RemoveConference no tally for 8"));
}

TEST_F(InUseTalliesTest, AudioOfAnotherConferenceChangesNothing) {
  tallies->AddConference(ConferenceKey(5));
  tallies->OnConferenceAudio(ConferenceKey(6), true);
  EXPECT_TRUE(delegate.reports.empty());
  EXPECT_FALSE(tallies->HasTally(ConferenceKey(6)));
}

// The UI events reach the tallies through the event manager.
TEST_F(InUseTalliesTest, FollowsUIEvents) {
  // Reports may arrive on the event manager's thread while the test polls the count, so both sides
  // take the mutex.
  struct LockedDelegate : InUseTallyDelegate {
    void UpdateTally(const ConferenceKey& key, bool active) override {
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back(std::to_string(key.GetId()) + (active ? " on" : " off"));
    }
    size_t Count() {
      std::lock_guard<std::mutex> lock(mutex);
      return reports.size();
    }
    std::mutex mutex;
    std::vector<std::string> reports;
  } locked;
  auto live = std::make_shared<InUseTallies>(locked, presence);
  live->AddConference(ConferenceKey(9));
  live->Subscribe();
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiConferenceAudio, 1, 9), false);
  ASSERT_TRUE(WaitFor([&] { return locked.Count() == 1; }));
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiConferenceAudio, 0, 9), false);
  // Four ticks use up the whole hold, just as in the direct calls.
  for (int i = 0; i < 4; ++i) fcEventManager::PostEvent(new fcEventUI(fcEventUI::ui500msTick, i), false);
  ASSERT_TRUE(WaitFor([&] { return locked.Count() == 2; }));
  // Unsubscribing comes before the reports are read without the lock and before the local delegate
  // goes out of scope.
  live->Unsubscribe();
  EXPECT_EQ(locked.reports, (Reports{"9 on", "9 off"}));
}

}  // namespace
