// Several threads add, update, visit and remove in one collection while
// items change and links come and go. Meant for the ThreadSanitizer build,
// where a missing lock shows as a data race; every build checks that the
// collection stays consistent and that nothing waits for itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#include "support/presence_items.h"
#include "support/presence_json.h"

using namespace Presence;
using namespace presence_test;

namespace {

constexpr uint32_t kKeys = 48;
constexpr int kRounds = 1500;

ConferenceKey KeyOf(uint32_t n) { return ConferenceKey(0x9000 + n % kKeys); }

struct CountingVisitor : CollectionIteratorDelegate<Conference> {
  bool Visit(FCSharedPtr<Conference>& item) override {
    names += item->GetName().size();
    ++count;
    return true;
  }
  size_t names = 0;
  size_t count = 0;
};

TEST(CollectionStress, AddUpdateVisitAndRemoveFromManyThreads) {
  ConferenceCollection collection;
  ParticipantConfLinkCollection links;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;

  // Writers: add or merge records (half versioned), rename, change audio.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      for (int i = 0; i < kRounds; ++i) {
        const ConferenceKey key = KeyOf(random());
        ConferenceData data("w" + std::to_string(t) + "-" + std::to_string(i));
        data.SetVersion(random() % 2 ? 0 : static_cast<uint32_t>(i));
        FCSharedPtr<Conference> conference = collection.AddOrUpdate(key, data);
        if (!conference) continue;  // a clear that closed it never happens here
        if (conference->GetKey() != key) failed = true;
        conference->SetName("n" + std::to_string(i % 7));
        conference->SetAudioDetection(ParticipantKey(1 + t), i % 2 == 0);
      }
    });
  }
  // Link users: attach and detach participant links on the conferences.
  threads.emplace_back([&] {
    std::mt19937 random(7);
    for (int i = 0; i < kRounds; ++i) {
      FCSharedPtr<Conference> conference = collection.Find(KeyOf(random()));
      if (!conference) continue;
      ParticipantConfLinkData data(random() % 4, IFB_UNKNOWN, false, false);
      auto link =
          links.AddOrUpdate(ParticipantConfLinkKey(ParticipantKey(1 + random() % 5), conference->GetKey()), data);
      if (link->GetConference() == nullptr) link->SetConference(conference);
      if (link->GetConference() == conference) {
        conference->AddParticipant(link);
        link->SetCall(i % 3 == 0);
        conference->GetCallingLink();
        conference->RemoveParticipant(link);
      }
      links.Remove(link);
    }
  });
  // Readers: visit, iterate, serialise and print.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds / 2; ++i) {
        CountingVisitor visitor;
        collection.iterateCollection(visitor);
        size_t iterated = 0;
        {
          CollectionIterator<Conference> it(collection);
          while (it.HasNext()) {
            FCSharedPtr<Conference> conference = it.GetNext();
            std::ostringstream out;
            conference->PrintOn(out);
            uint32_t a, b, c, d;
            conference->GetParticipantStatistics(a, b, c, d);
            ++iterated;
          }
        }
        if (iterated > kKeys || visitor.count > kKeys) failed = true;
        if (FCSharedPtr<Conference> any = collection.Find(KeyOf(i + t))) {
          test_support::ToJsonText([&](JSONValue& o, JSONAllocator& a) { any->SerializeTo(o, a); });
        }
      }
    });
  }
  // Remover: single removals and, now and then, a clear that keeps it open.
  threads.emplace_back([&] {
    std::mt19937 random(11);
    for (int i = 0; i < kRounds; ++i) {
      if (i % 200 == 199) {
        collection.RemoveAll(false);
        continue;
      }
      if (FCSharedPtr<Conference> conference = collection.Find(KeyOf(random()))) collection.Remove(conference);
    }
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_FALSE(failed.load());
  CountingVisitor visitor;
  collection.iterateCollection(visitor);
  EXPECT_EQ(visitor.count, collection.GetCount());
  EXPECT_LE(collection.GetCount(), kKeys);
  EXPECT_FALSE(collection.IsClosed());
}

TEST(CollectionStress, ConcurrentAddsOfOneNewKeyMakeOneItem) {
  for (int round = 0; round < 20; ++round) {
    ConferenceCollection collection;
    std::vector<FCSharedPtr<Conference>> results(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        ConferenceData data("same");
        results[t] = collection.AddOrUpdate(ConferenceKey(0x9100), data);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
    EXPECT_EQ(collection.GetCount(), 1u);
    // One addition; the others were updates (whose notifications may come
    // first, as all of them run after the lock is released; other threads
    // may hold the lock meanwhile, which marks the record LOCKED).
    const auto notifications = collection.notifications.Take();
    EXPECT_EQ(std::count_if(notifications.begin(), notifications.end(),
                            [](const std::string& n) { return n.rfind("added priv-key[ 9100 ]", 0) == 0; }),
              1);
    EXPECT_EQ(notifications.size(), results.size());
  }
}

TEST(CollectionStress, ProgramFlagsSettleWhileLinksChange) {
  MiniModel model;
  auto conference = model.AddConference(5);
  std::vector<FCSharedPtr<Conference>> programs;
  for (uint32_t p = 0; p < 4; ++p) programs.push_back(model.AddConference(0x10001 + p));
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        auto link = model.Link(conference, programs[t], i % 2 ? 1 : IFB_UNKNOWN);
        link->SetIfbDim(i % 3 ? 2 : IFB_UNKNOWN);
        conference->HasProgramLink();
        conference->HasIFBLink(conference->GetKey());
        model.DeleteConfConfLink(link);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All links are gone: the last refresh leaves both flags clear.
  EXPECT_FALSE(conference->HasConferenceLinks());
  conference->RefreshProgramLinkFlags();
  EXPECT_FALSE(conference->HasProgramLink());
  EXPECT_FALSE(conference->IsProgramLinkIFB());
}

}  // namespace
