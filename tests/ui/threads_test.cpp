/*
 * Runs conference events from a second thread against key events and UI work posted by the test
 * thread, then checks that no press was lost and no state got stuck. Both sides work on one pair
 * of keysets that use conferences 5 and 6. The main loop drains the UI dispatcher every 50 rounds,
 * and the results are read after the join and a last drain, when nothing is left in flight.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "keyset_fixture.h"
#include "support/wait.h"
#include "test_clock.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/uithreadcall.h"

namespace {

using namespace keyset_test;

// Conference events arrive from the IP side (another thread) while key
// events and UI work run on the real UI dispatcher: every keyset change
// happens there, the delegate's queued requests are shared under its mutex.
class KeysetThreads : public KeysetFixture {};

// Waits up to 10000 ms for an empty call to run on the UI thread, behind the work queued before
// it. False means the call did not complete in time.
bool Drain() {
  std::string ignored;
  return CallOnUIThread([] { return std::string(); }, 10000, ignored);
}

TEST_F(KeysetThreads, ConferenceEventsFromAnotherThreadWhileKeysArrive) {
  settings.channels = {{5}, {6}};
  settings.modes = {ZEL::NON_LATCHING, ZEL::NON_LATCHING};
  station.Add(5);
  station.Add(6);
  CUIExecutableEvents executables;
  Build(true, true);
  for (unsigned i = 0; i < 2; ++i) K(i).talkKey->Enable();
  constexpr int kRounds = 400;
  std::atomic<bool> lastCall{false};

  std::thread ipSide([&] {
    fcEventManager& manager = fcEventManager::Instance();
    // A round starts once no more than 200 UI events are queued, so this thread cannot flood the
    // dispatcher.
    for (int i = 0; i < kRounds; ++i) {
      while (manager.GetQueuedCount(fcEvent::CLASS_UI) > 200) std::this_thread::yield();
      list->OnConferenceAddUpdateEvent(Presence::ConferenceKey(5), i % 2 == 0);
      list->HandleConferenceCallEvent(Presence::ConferenceKey(6), i % 3 == 0);
      // The last round is 399, a multiple of 3, so this ends as true.
      lastCall = i % 3 == 0;
      if (i % 50 == 0) list->OnConferenceRMKEvent(Presence::ConferenceKey(5));
      delegate->OnConferenceAddUpdateEvent(Presence::ConferenceKey(5));
      delegate->JoinPendingConference(7, Presence::ConferenceKey(9));
    }
  });

  int presses = 0;
  for (int i = 0; i < kRounds; ++i) {
    const int id = i % 2 == 0 ? fcEventUI::dplTalk1 : fcEventUI::dplTalk2;
    fcEventManager::PostEvent(new fcEventUI(id, 0, 1), true);
    fcEventManager::PostEvent(new fcEventUI(id, 1, 2), true);
    if (id == fcEventUI::dplTalk1) ++presses;
    PostExecutableToUIThread([this, i] { list->OnMuteKey(0, i % 2 == 0); });
    if (i % 50 == 49) {
      ASSERT_TRUE(Drain());
    }
  }
  // Join first, then drain: after the join this thread can queue nothing more, so one drain covers
  // all its requests.
  ipSide.join();
  ASSERT_TRUE(Drain());
  for (unsigned i = 0; i < 2; ++i) K(i).talkKey->Disable();

  // Even rounds press the first talk key, which makes 200 of the 400 rounds, and each press must
  // have joined conference 5 once.
  EXPECT_EQ(static_cast<int>(log.With("join 5 2").size()), presses);
  EXPECT_FALSE(K(0).IsTalking());
  EXPECT_FALSE(K(1).IsTalking());
  EXPECT_FALSE(K(0).callIndicator);
  EXPECT_EQ(K(1).callIndicator, lastCall.load());
  EXPECT_EQ(log.With("mute").size() + log.With("unmute").size() >= static_cast<size_t>(kRounds), true);
}

}  // namespace
