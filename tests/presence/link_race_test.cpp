// Links of a conference change while other threads read them: walks must
// never take a collection's lock twice (a queued writer would stop both), and
// the conference's derived state (program-link flags, audio set) must match
// the links once the threads are done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "support/presence_items.h"
#include "support/wait.h"

using namespace Presence;
using namespace presence_test;

namespace {

// A stuck thread cannot be joined; the binary ends with a clear message
// instead of hanging until the CTest time-out.
void JoinOrAbort(std::vector<std::thread>& threads, const std::function<bool()>& done, const char* what) {
  if (!WaitFor(done, std::chrono::seconds(60))) {
    std::fprintf(stderr, "%s: the threads stopped making progress (deadlock)\n", what);
    std::fflush(stderr);
    std::abort();
  }
  for (auto& t : threads) t.join();
}

TEST(ConferenceLinkLocking, ReadersWalkTheLinksWhileWritersQueueUp) {
  MiniModel model;
  auto conference = model.AddConference(5);
  std::vector<FCSharedPtr<TestConfConfLink>> links;
  for (uint32_t p = 1; p <= 4; ++p) links.push_back(model.Link(conference, model.AddConference(0x10000 + p), 0));

  constexpr int kReaders = 3;
  constexpr int kReads = 20000;
  std::atomic<int> readersDone{0};
  std::atomic<bool> stopWriter{false};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        std::vector<FCSharedPtr<ConfConfLink>> seen;
        conference->GetConferenceLinks(seen);
        if (seen.size() < 3 || seen.size() > 4) wrong = true;
      }
      ++readersDone;
    });
  }
  // The writer keeps asking for the exclusive lock, so that one is queued
  // whenever a reader is between two lock calls.
  threads.emplace_back([&] {
    for (size_t i = 0; !stopWriter; ++i) {
      const auto& link = links[i % links.size()];
      conference->RemoveConference(link);
      conference->AddConference(link);
    }
  });
  const bool finished = WaitFor([&] { return readersDone == kReaders; }, std::chrono::seconds(60));
  stopWriter = true;
  JoinOrAbort(
      threads, [&] { return finished; }, "GetConferenceLinks under a queued writer");
  EXPECT_FALSE(wrong);
  EXPECT_TRUE(conference->HasProgramLink());
}

// The rounds are short: waiting by sleeps would cost more than the work.
bool SpinUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ConferenceLinkLocking, AProgramLinkAddedDuringARefreshKeepsItsFlag) {
  MiniModel model;
  auto conference = model.AddConference(5);
  auto leaving = model.Link(conference, model.AddConference(0x10001), 0);
  auto joining = model.Link(conference, model.AddConference(0x10002), 1);
  conference->RemoveConference(joining);
  ASSERT_TRUE(conference->HasProgramLink());
  ASSERT_FALSE(conference->IsProgramLinkIFB());

  // Each round one thread removes a link (which recomputes the flags) while
  // the other adds the IFB link; the flags must then describe the IFB link.
  constexpr int kRounds = 3000;
  std::atomic<int> go{0};
  std::atomic<int> done{0};
  auto worker = [&](const std::function<void()>& step) {
    for (int round = 1; round <= kRounds; ++round) {
      while (go.load() < round) std::this_thread::yield();
      step();
      ++done;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(worker, [&] { conference->RemoveConference(leaving); });
  threads.emplace_back(worker, [&] { conference->AddConference(joining); });
  int stale = 0;
  for (int round = 1; round <= kRounds; ++round) {
    go = round;
    if (!SpinUntil([&] { return done.load() == 2 * round; })) break;
    if (!conference->HasProgramLink() || !conference->IsProgramLinkIFB()) ++stale;
    conference->RemoveConference(joining);
    conference->AddConference(leaving);
  }
  go = kRounds;
  JoinOrAbort(
      threads, [&] { return done.load() == 2 * kRounds; }, "program-link flag race");
  EXPECT_EQ(stale, 0) << "rounds that lost the added link's flags";
}

// A participant whose link-removal hook runs a step of the test.
class HookedParticipant : public TestParticipant {
 public:
  using TestParticipant::TestParticipant;
  std::function<void()> onRemoval;
  void OnConferenceLinkRemoval(const FCSharedPtr<ParticipantConfLink>& link) override {
    TestParticipant::OnConferenceLinkRemoval(link);
    if (onRemoval) onRemoval();
  }
};

TEST(ConferenceLinkLocking, DetectionSwitchedOnWhileTheLinkLeavesDoesNotStayInTheConference) {
  MiniModel model;
  ParticipantData data("client_oxr.bp.1", "P1", OXPAddress::FromGroups(0xa, 1, 7, 1), 4, 0);
  auto participant = std::make_shared<HookedParticipant>(ParticipantKey(1), data);
  ASSERT_TRUE(model.participants.AddOrUpdate(participant));
  auto conference = model.AddConference(5);
  auto link = model.Join(participant, conference, CONF_REQUEST_TALK_LISTEN);
  conference->hooks.Take();

  // The detection arrives after the removal looked at it and before the link
  // is gone: exactly the window of another thread.
  participant->onRemoval = [&] { participant->SetAudioDetection(true); };
  participant->RemoveConference(link);
  participant->onRemoval = nullptr;

  EXPECT_TRUE(participant->IsAudioDetected());
  EXPECT_FALSE(conference->IsAudioDetected());
  const std::vector<std::string> hooks = conference->hooks.Take();
  ASSERT_FALSE(hooks.empty());
  EXPECT_EQ(hooks.back(), "OnAudioDetectionChanged 0");
  conference->RemoveParticipant(link);
}

TEST(ConferenceLinkLocking, DetectionAndLeavingRaceWithoutLeavingAStaleAudioSet) {
  MiniModel model;
  auto participant = model.AddParticipant(1);
  auto conference = model.AddConference(5);
  auto link = model.Join(participant, conference, CONF_REQUEST_TALK_LISTEN);

  // Each round one thread switches detection on while the other takes the
  // link out of the participant; a participant without the link must not
  // stay in the conference's audio set.
  constexpr int kRounds = 3000;
  std::atomic<int> go{0};
  std::atomic<int> done{0};
  auto worker = [&](const std::function<void()>& step) {
    for (int round = 1; round <= kRounds; ++round) {
      while (go.load() < round) std::this_thread::yield();
      step();
      ++done;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(worker, [&] { participant->SetAudioDetection(true); });
  threads.emplace_back(worker, [&] { participant->RemoveConference(link); });
  int stale = 0;
  for (int round = 1; round <= kRounds; ++round) {
    go = round;
    if (!SpinUntil([&] { return done.load() == 2 * round; })) break;
    if (conference->IsAudioDetected()) ++stale;
    conference->SetAudioDetection(participant->GetKey(), false);
    participant->SetAudioDetection(false);
    participant->AddConference(link);
  }
  go = kRounds;
  JoinOrAbort(
      threads, [&] { return done.load() == 2 * kRounds; }, "audio detection race");
  EXPECT_EQ(stale, 0) << "rounds that left the participant in the audio set";
  conference->RemoveParticipant(link);
}

}  // namespace
