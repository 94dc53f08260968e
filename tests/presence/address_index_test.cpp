// The presence manager's index of participants by OXP address: it must give
// the answer of a walk of the participant collection in key order (the
// lowest key among participants sharing an address) whatever path changed
// the model, and it must be safe to ask from anywhere, also while the
// collection's lock is held and writers wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager_fixture.h"
#include "presence/addressindex.h"
#include "presence/manager.h"
#include "support/wait.h"

namespace manager_test {
namespace {

using Presence::FindParticipantByOXPAddress;
using Presence::Participant;
using Presence::ParticipantData;

// Runs body on a thread of its own and stops the whole test program when it
// has not finished within a minute: a lock that waits for itself would
// otherwise hang the run instead of failing it.
void FinishesOrAborts(const char* what, const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    body();
    done = true;
  });
  if (!WaitFor([&] { return done.load(); }, std::chrono::minutes(1))) {
    std::fprintf(stderr, "%s: still waiting after a minute, a lock waits for itself\n", what);
    std::abort();
  }
  runner.join();
}

// Participants of the server a:1:7:0 are a:1:7:d.
OXPAddress At(uint16_t d) { return Addr(0xa, 1, 7, d); }

enum class Op {
  Login,          // LoginParticipant(address, key)
  Bypass,         // LoginParticipantWithServerBypass(address, key)
  Add,            // AddParticipant: adds, or merges the address into the participant of that key
  HostMerge,      // a host record merged straight into the collection, as the host handlers do
  LateMerge,      // a record older than the participant's, which the merge refuses
  Replace,        // a ready item stored in place of the participant of that key
  Delete,         // DeleteParticipant(key)
  Reset,          // the model reset: the collection emptied and left open
  ServerOffline,  // the server leaves with all its participants
};

struct Step {
  Op op;
  uint32_t key;
  OXPAddress address;
};

struct Probe {
  OXPAddress address;
  uint32_t key;  // 0: nobody
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Probe> probes;
  size_t participants;
};

class AddressIndex : public ManagerTest {
 protected:
  void SetUp() override { server = Online(1, 0xa); }

  void Apply(const Step& step) {
    const ParticipantKey key(step.key);
    const std::string name = "client_oxr.bp." + std::to_string(step.key);
    switch (step.op) {
      case Op::Login:
        manager.LoginParticipant(step.address, key, name, "P");
        break;
      case Op::Bypass:
        manager.LoginParticipantWithServerBypass(step.address, key, name, "P");
        break;
      case Op::Add:
        ASSERT_NE(manager.AddParticipant(key, name, "P", step.address, server), nullptr);
        break;
      case Op::HostMerge: {
        ParticipantData data(name, "P", step.address, Presence::PRESENCE_STATUS_ONLINE, 0);
        ASSERT_NE(manager.Participants().AddOrUpdate(key, data), nullptr);
        break;
      }
      case Op::LateMerge: {
        FCSharedPtr<Participant> participant = manager.GetParticipant(key);
        ASSERT_NE(participant, nullptr);
        // A local change makes the participant's record newer than the host's.
        participant->SetDisplayName("renamed " + name);
        ASSERT_GT(participant->GetDataVersion(), 1u);
        ParticipantData data(name, "P", step.address, Presence::PRESENCE_STATUS_ONLINE, 0);
        data.SetVersion(participant->GetDataVersion() - 1);
        manager.Participants().AddOrUpdate(key, data);
        break;
      }
      case Op::Replace: {
        ParticipantData data(name, "P", step.address, Presence::PRESENCE_STATUS_ONLINE, 0);
        ASSERT_TRUE(manager.Participants().AddOrUpdate(std::make_shared<TestParticipant>(key, data)));
        break;
      }
      case Op::Delete:
        manager.DeleteParticipant(key);
        break;
      case Op::Reset:
        manager.Participants().RemoveAll(false);
        break;
      case Op::ServerOffline:
        ASSERT_TRUE(manager.ServerOffline("10.0.0.10"));
        break;
    }
  }

  // The index's answer for every address against a walk of the collection.
  void ExpectAgreesWithWalk(const std::set<uint64_t>& addresses, const std::string& where) {
    for (uint64_t value : addresses) {
      const OXPAddress address(value);
      EXPECT_EQ(manager.GetParticipant(address), FindParticipantByOXPAddress(manager.Participants(), address))
          << where << ", address " << address;
    }
  }

  FCSharedPtr<TestServer> server;
};

TEST_F(AddressIndex, AgreesWithAWalkOfTheCollectionAfterEveryStep) {
  const OXPAddress unset(OXPAddress::kUnset);
  const std::vector<Case> cases = {
      {"the lowest key of a shared address answers, the next one once it goes",
       {{Op::Add, 5, At(3)}, {Op::Add, 2, At(3)}, {Op::Add, 9, At(3)}, {Op::Delete, 2, {}}},
       {{At(3), 5}},
       2},
      {"a login at a shared address finds the lowest key and adds nobody",
       {{Op::Add, 5, At(3)}, {Op::Add, 2, At(3)}, {Op::Login, 7, At(3)}, {Op::Bypass, 8, At(3)}},
       {{At(3), 2}},
       2},
      {"a merge moves a participant to its new address",
       {{Op::Login, 4, At(4)}, {Op::Add, 4, At(6)}, {Op::Login, 5, At(4)}},
       {{At(4), 5}, {At(6), 4}},
       2},
      {"moving onto the address of a lower key leaves that key the answer",
       {{Op::Login, 2, At(3)}, {Op::Login, 4, At(4)}, {Op::Add, 4, At(3)}},
       {{At(3), 2}, {At(4), 0}},
       2},
      {"the lower key moving away hands the address to the higher",
       {{Op::Login, 2, At(3)}, {Op::Login, 4, At(4)}, {Op::Add, 4, At(3)}, {Op::Add, 2, At(5)}},
       {{At(3), 4}, {At(5), 2}},
       2},
      {"a merge straight into the collection is followed too",
       {{Op::Login, 4, At(4)}, {Op::HostMerge, 4, At(6)}, {Op::HostMerge, 9, At(6)}},
       {{At(4), 0}, {At(6), 4}},
       2},
      {"a refused late merge keeps the old address",
       {{Op::Login, 4, At(4)}, {Op::LateMerge, 4, At(6)}},
       {{At(4), 4}, {At(6), 0}},
       1},
      {"a ready item replacing a stale one of the same key",
       {{Op::Login, 4, At(4)}, {Op::Replace, 4, At(6)}, {Op::Replace, 7, At(6)}},
       {{At(4), 0}, {At(6), 4}},
       2},
      {"deleted, then logged in again under another key",
       {{Op::Login, 1, At(1)}, {Op::Delete, 1, {}}, {Op::Login, 8, At(1)}},
       {{At(1), 8}},
       1},
      {"the model reset forgets every address and logins fill it again",
       {{Op::Login, 1, At(1)}, {Op::Login, 2, At(2)}, {Op::Reset, 0, {}}, {Op::Login, 3, At(1)}},
       {{At(1), 3}, {At(2), 0}},
       1},
      {"a server going offline takes its participants' addresses along",
       {{Op::Login, 1, At(1)}, {Op::Login, 2, At(2)}, {Op::ServerOffline, 0, {}}, {Op::Bypass, 3, At(2)}},
       {{At(1), 0}, {At(2), 3}},
       1},
      {"the unset address is looked up like any other",
       {{Op::Add, 6, unset}, {Op::Add, 3, unset}, {Op::Add, 3, At(3)}},
       {{unset, 6}, {At(3), 3}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.ClearModel();
    server = Online(1, 0xa);
    std::set<uint64_t> addresses;
    for (const Step& step : c.steps) addresses.insert(step.address.GetValue());
    for (const Probe& probe : c.probes) addresses.insert(probe.address.GetValue());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Apply(c.steps[i]);
      ExpectAgreesWithWalk(addresses, "after step " + std::to_string(i + 1));
    }
    for (const Probe& probe : c.probes) {
      FCSharedPtr<Participant> found = manager.GetParticipant(probe.address);
      EXPECT_EQ(found ? found->GetKey().GetId() : 0u, probe.key) << probe.address;
    }
    EXPECT_EQ(manager.ParticipantCount(), c.participants);
  }
}

TEST(AddressIndexAttach, LearnsTheItemsAlreadyInTheCollection) {
  ParticipantCollection participants;
  ParticipantData first("a", "A", At(1), Presence::PRESENCE_STATUS_ONLINE, 0);
  ParticipantData second("b", "B", At(2), Presence::PRESENCE_STATUS_ONLINE, 0);
  FCSharedPtr<Participant> a = participants.AddOrUpdate(ParticipantKey(1), first);
  FCSharedPtr<Participant> b = participants.AddOrUpdate(ParticipantKey(2), second);

  Presence::ParticipantAddressIndex index;
  participants.AttachIndex(&index);
  EXPECT_EQ(index.Find(At(1)), a);
  EXPECT_EQ(index.Find(At(2)), b);

  participants.Remove(a);
  EXPECT_EQ(index.Find(At(1)), nullptr);
  participants.AttachIndex(nullptr);
}

// Calls back into the test from the hook that a merge runs while the
// collection is held in upgrade mode.
class HookedParticipant : public TestParticipant {
 public:
  using TestParticipant::TestParticipant;
  void OnStatusChanged() override {
    TestParticipant::OnStatusChanged();
    if (armed.exchange(false)) onStatusChanged();
  }
  std::function<void()> onStatusChanged;
  std::atomic<bool> armed{false};
};

TEST(AddressIndexLocks, AHookUnderTheCollectionLockLooksUpAnAddressWhileAWriterWaits) {
  TestManager manager(false);
  manager.m_factory.CreateParticipantCollection = [](Presence::Manager&) {
    return new TestCollection<Participant, HookedParticipant>;
  };
  manager.CreateCollections();
  OXPAddress serverAddress = At(0);
  ASSERT_TRUE(manager.ServerOnline("10.0.0.10", serverAddress, "2.1", "host", ServerKey(1)));
  ASSERT_TRUE(manager.LoginParticipant(At(1), ParticipantKey(1), "client_oxr.bp.1", "P1"));
  ASSERT_TRUE(manager.LoginParticipant(At(2), ParticipantKey(2), "client_oxr.bp.2", "P2"));
  auto hooked = std::dynamic_pointer_cast<HookedParticipant>(manager.GetParticipant(ParticipantKey(2)));
  ASSERT_NE(hooked, nullptr);

  boost::shared_mutex& lock = manager.Participants().GetLock();
  FCSharedPtr<Participant> found;
  std::thread writer;
  hooked->onStatusChanged = [&] {
    // A writer queues behind the merge's upgrade lock; from then on no new
    // shared lock is granted, so a look-up that took one would wait forever.
    writer = std::thread([&] {
      lock.lock();
      lock.unlock();
    });
    ASSERT_TRUE(WaitFor([&] {
      if (!lock.try_lock_shared()) return true;
      lock.unlock_shared();
      return false;
    }));
    found = manager.GetParticipant(At(1));
  };
  hooked->armed = true;
  FinishesOrAborts("the look-up from a hook", [&] {
    // The host reports participant 2 online: a merge that changes its status.
    ParticipantData data("client_oxr.bp.2", "P2", At(2), Presence::PRESENCE_STATUS_ONLINE, 0);
    manager.Participants().AddOrUpdate(ParticipantKey(2), data);
    if (writer.joinable()) writer.join();
  });

  EXPECT_EQ(found, manager.GetParticipant(ParticipantKey(1)));
  EXPECT_NE(found, nullptr);
}

// Host writers move, add and remove participants while other threads log in
// and walk the collection under its shared lock, asking the index from inside
// the walk. Writers therefore queue behind readers all the time: nothing may
// wait for itself, and the index must end up as a walk would answer.
TEST_F(AddressIndex, StaysRightWhileWritersQueueBehindReadersThatLogIn) {
  constexpr uint32_t kKeys = 24;
  constexpr uint16_t kAddresses = 32;
  constexpr int kRounds = 1500;
  std::atomic<int> writersLeft{2};

  auto writer = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < kRounds; ++round) {
      const ParticipantKey key(1 + random() % kKeys);
      const OXPAddress address = At(static_cast<uint16_t>(1 + random() % kAddresses));
      switch (random() % 8) {
        case 0:
        case 1:
        case 2: {
          ParticipantData data("client_oxr.bp.1", "P", address, Presence::PRESENCE_STATUS_ONLINE, 0);
          manager.Participants().AddOrUpdate(key, data);
          break;
        }
        case 3:
        case 4:
          manager.AddParticipant(key, "client_oxr.bp.1", "P", address, server);
          break;
        case 5:
        case 6:
          manager.DeleteParticipant(key);
          break;
        default:
          if (round % 50 == 0) manager.Participants().RemoveAll(false);
          break;
      }
    }
    --writersLeft;
  };
  auto login = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (writersLeft.load() > 0) {
      const ParticipantKey key(1 + random() % kKeys);
      const OXPAddress address = At(static_cast<uint16_t>(1 + random() % kAddresses));
      if (random() % 2) {
        manager.LoginParticipant(address, key, "client_oxr.bp.1", "P");
      } else {
        manager.LoginParticipantWithServerBypass(address, key, "client_oxr.qv2", "P");
      }
    }
  };
  std::atomic<long> foundInWalk{0};
  auto walker = [&] {
    while (writersLeft.load() > 0) {
      manager.Participants().ForEach([&](const FCSharedPtr<Participant>& participant) {
        if (manager.GetParticipant(participant->GetOXPAddress())) ++foundInWalk;
        return true;
      });
    }
  };

  FinishesOrAborts("the storm", [&] {
    std::vector<std::thread> threads;
    threads.emplace_back(writer, 1u);
    threads.emplace_back(writer, 2u);
    threads.emplace_back(login, 3u);
    threads.emplace_back(login, 4u);
    threads.emplace_back(walker);
    for (auto& thread : threads) thread.join();
  });

  std::set<uint64_t> addresses;
  for (uint16_t d = 0; d <= kAddresses + 1; ++d) addresses.insert(At(d).GetValue());
  ExpectAgreesWithWalk(addresses, "after the storm");
  // Every participant left is found by its address, as itself or as a lower
  // key of the same address.
  for (const auto& participant : TestManager::Snapshot(manager.Participants())) {
    FCSharedPtr<Participant> found = manager.GetParticipant(participant->GetOXPAddress());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetOXPAddress(), participant->GetOXPAddress());
    EXPECT_FALSE(participant->GetKey() < found->GetKey());
  }
  EXPECT_GT(foundInWalk.load(), 0);
}

}  // namespace
}  // namespace manager_test
