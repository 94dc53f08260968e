/*
 * Checks how a keyed, lock-guarded collection of presence items adds, merges, visits, removes and
 * closes. The fixture turns small numbers into private keys from 0x9000 and feeds records through
 * AddOrUpdate, while the notification log and the captured trace show what the collection did and
 * whether its lock was free. Tests of concurrent access rest on CollectionIterator holding the
 * shared lock for as long as it lives. The last two tests work without the fixture: one on
 * conferences that refuse removal, one on misuse that ends the process.
 */
#include "presence/collection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/presence_items.h"
#include "support/trace_capture.h"

using namespace Presence;
using namespace presence_test;

namespace {

// Records the keys it is shown; stops after `limit` items.
struct KeyVisitor : CollectionIteratorDelegate<Conference> {
  // With the default of SIZE_MAX the visitor sees the whole collection.
  explicit KeyVisitor(size_t limit = SIZE_MAX) : limit(limit) {}
  bool Visit(FCSharedPtr<Conference>& item) override {
    keys.push_back(item->GetKey().GetId());
    // The key is recorded before the limit is tested: a limit of 2 returns true for the first item
    // and false for the second, and a limit of 0 would still record one key.
    return keys.size() < limit;
  }
  size_t limit;
  std::vector<uint32_t> keys;
};

class CollectionTest : public ::testing::Test {
 protected:
  // Private conference keys: no keep rule applies to them.
  static ConferenceKey Key(uint32_t n) { return ConferenceKey(0x9000 + n); }
  // Version 0 is accepted by a merge whatever the stored version is, so calls that leave it out
  // always update an existing item. Tests about refusal pass a version.
  FCSharedPtr<Conference> Add(uint32_t n, const std::string& name, uint32_t version = 0) {
    ConferenceData data(name);
    data.SetVersion(version);
    return collection.AddOrUpdate(Key(n), data);
  }
  ConferenceCollection collection;
};

// The item starts at version 3, then meets 2 and 4. Each call gives back the same pointer, so the
// return value alone doesn't tell a caller whether its record was taken.
TEST_F(CollectionTest, AddOrUpdateAddsThenMergesByVersion) {
  ConferenceData data("first");
  data.SetVersion(3);
  FCSharedPtr<Conference> item = collection.AddOrUpdate(Key(1), data);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(collection.Find(Key(1)), item);
  EXPECT_EQ(item->GetName(), "first");
  EXPECT_EQ(item->GetDataVersion(), 3u);
  // The caller's record is consumed: it holds the defaults now.
  EXPECT_EQ(data.GetName(), "");
  EXPECT_EQ(data.GetVersion(), 0u);

  // An older version returns the same item unchanged.
  EXPECT_EQ(Add(1, "older", 2), item);
  EXPECT_EQ(item->GetName(), "first");
  // A newer one is merged into it.
  EXPECT_EQ(Add(1, "newer", 4), item);
  EXPECT_EQ(item->GetName(), "newer");
  EXPECT_EQ(collection.GetCount(), 1u);
  EXPECT_EQ(collection.GetTypeName(), "Conference");
}

TEST_F(CollectionTest, NotificationsRunInOrderAfterTheLockIsReleased) {
  auto item = Add(1, "a");
  Add(1, "b");
  Add(2, "c");
  collection.Remove(item);
  // Item 1 is already gone here, so the clearing reports key 9002 alone.
  collection.RemoveAll(false);
  // Each without " LOCKED": the collection's lock was free.
  EXPECT_EQ(collection.notifications.Take(),
            (std::vector<std::string>{"added priv-key[ 9001 ]", "updated priv-key[ 9001 ]", "added priv-key[ 9002 ]",
                                      "removed priv-key[ 9001 ]", "cleared priv-key[ 9002 ]"}));
}

// The keys go in as 3, 1, 2 and are visited as 1, 2, 3, which shows that the order comes from the
// key and not from insertion.
TEST_F(CollectionTest, RemoveAllClosesEmptiesAndVisitsInKeyOrder) {
  for (uint32_t n : {3u, 1u, 2u}) Add(n, "x");
  KeyVisitor visitor;
  collection.RemoveAll(visitor, true);
  EXPECT_EQ(visitor.keys, (std::vector<uint32_t>{0x9001, 0x9002, 0x9003}));
  EXPECT_TRUE(collection.IsEmpty());
  EXPECT_TRUE(collection.IsClosed());

  test_support::TraceCapture capture(FC_TRACE_ERROR);
  // A closed collection answers an add with null, so code that uses the returned item has to check
  // it first.
  EXPECT_EQ(Add(4, "late"), nullptr);
  EXPECT_NE(capture.Take().find("Collection is closed"), std::string::npos);
  EXPECT_EQ(collection.Find(Key(4)), nullptr);
  EXPECT_EQ(collection.Find(Key(1)), nullptr);

  // A ready item is refused as well; reopening lets items in again.
  ConferenceData data("ready");
  auto ready = std::make_shared<TestConference>(Key(5), data);
  EXPECT_FALSE(collection.AddOrUpdate(ready));
  // Passing false empties the collection and also lifts the closed state left by the earlier call
  // with true.
  collection.RemoveAll(false);
  EXPECT_NE(Add(4, "again"), nullptr);
}

TEST_F(CollectionTest, IterationStopsAtTheFirstFalse) {
  for (uint32_t n = 1; n <= 4; ++n) Add(n, "x");
  // Four items are stored, but the visitor returns false on its second, so keys 0x9003 and 0x9004
  // are never shown to it.
  KeyVisitor visitor(2);
  collection.iterateCollection(visitor);
  EXPECT_EQ(visitor.keys, (std::vector<uint32_t>{0x9001, 0x9002}));

  std::vector<uint32_t> seen;
  // This iterator has no early stop of its own and yields all four. It keeps the shared lock until
  // the test ends, so nothing after it may insert or remove.
  CollectionIterator<Conference> it(collection);
  while (it.HasNext()) seen.push_back(it.GetNext()->GetKey().GetId());
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(CollectionTest, RemoveOfAnAbsentKeyIsFalseAndSilent) {
  ConferenceData data("never added");
  auto stranger = std::make_shared<TestConference>(Key(9), data);
  test_support::TraceCapture capture;
  EXPECT_FALSE(collection.Remove(stranger));
  EXPECT_EQ(capture.Take(), "");
}

// Removal goes by key, not by object identity. The shared pointer held by the test keeps the
// removed item alive and readable, and removing that item again fails because its key has no entry
// left.
TEST_F(CollectionTest, RemoveTakesTheEntryOfTheKeyButTheItemLivesOn) {
  auto item = Add(1, "x");
  // Another object of the same key removes the stored one.
  ConferenceData data("twin");
  auto twin = std::make_shared<TestConference>(Key(1), data);
  EXPECT_TRUE(collection.Remove(twin));
  EXPECT_TRUE(collection.IsEmpty());
  EXPECT_EQ(item->GetName(), "x");
  EXPECT_FALSE(collection.Remove(item));
}

// A record is merged into the stored item, but a ready item takes its place: Find then returns the
// new object, and holders of the old pointer keep an item that is no longer in the collection.
TEST_F(CollectionTest, ReadyItemReplacesAStaleEntry) {
  auto stale = Add(1, "stale");
  ConferenceData data("fresh");
  auto fresh = std::make_shared<TestConference>(Key(1), data);
  test_support::TraceCapture capture;
  EXPECT_TRUE(collection.AddOrUpdate(fresh));
  const std::string log = capture.Take();
  EXPECT_NE(log.find("ItemCollection<Conference>::AddOrUpdate replacing stale entry priv-key[ 9001 ]"),
            std::string::npos)
      << log;
  // The entry is swapped under its key, so the size stays at 1.
  EXPECT_NE(log.find("size=1"), std::string::npos);
  EXPECT_EQ(collection.Find(Key(1)), fresh);
  // No notification for ready items.
  collection.notifications.Take();
  // The log was drained just before because adding the stale item had left a notice in it.
  // Whatever is found now could come only from this call.
  EXPECT_TRUE(collection.AddOrUpdate(fresh));
  EXPECT_TRUE(collection.notifications.Take().empty());
}

TEST_F(CollectionTest, ASharedReaderDelaysInsertionsButNotUpdates) {
  Add(1, "x");
  // Declared outside the reader's block on purpose. The destructor of a future from std::async
  // waits for its task, so inside the block it would run before the reader's and wait for an
  // insertion that itself waits for the reader.
  std::future<void> insertion;
  {
    CollectionIterator<Conference> reader(collection);
    // An update runs in upgrade mode beside the reader.
    auto update = std::async(std::launch::async, [this] { Add(1, "y", 0); });
    ASSERT_EQ(update.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A new key needs the exclusive lock, so it waits for the reader.
    insertion = std::async(std::launch::async, [this] { Add(2, "z"); });
    // A timeout is the expected result: after 100 ms the insertion is still blocked, though the
    // update finished beside the same reader.
    EXPECT_EQ(insertion.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(reader.HasNext());
  }
  // The reader's lock went with its block, so the insertion can now complete.
  ASSERT_EQ(insertion.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(collection.GetCount(), 2u);
  EXPECT_EQ(collection.Find(Key(1))->GetName(), "y");
}

// Each conference starts at version 5. A kept one refuses the plain removal, stays findable and
// drops to version 0, and goes only when forced. The others go at the first call.
TEST(ConferenceCollectionTest, StaticConferencesStayUnlessForced) {
  ConferenceCollection conferences;
  struct Case {
    uint32_t id;
    bool keptWithoutForce;
  };
  // The ids sit at the edges of the rule: 1 and 0x8FFF are kept, while 252 and 255 are exceptions
  // inside that range and 0x9000 is the first id above it.
  const Case cases[] = {{1, true}, {0x8FFF, true}, {252, false}, {255, false}, {0x9000, false}, {0x10000, false}};
  for (const Case& c : cases) {
    ConferenceData data("c");
    data.SetVersion(5);
    auto conference = conferences.AddOrUpdate(ConferenceKey(c.id), data);
    EXPECT_EQ(conferences.Remove(conference), !c.keptWithoutForce) << c.id;
    if (c.keptWithoutForce) {
      EXPECT_EQ(conferences.Find(ConferenceKey(c.id)), conference) << c.id;
      // Version 0: the host's next record is taken whatever its number.
      EXPECT_EQ(conference->GetDataVersion(), 0u) << c.id;
      EXPECT_TRUE(conferences.Remove(conference, true)) << c.id;
    }
    EXPECT_EQ(conferences.Find(ConferenceKey(c.id)), nullptr) << c.id;
  }
}

TEST(CollectionDeathTest, ProgrammingErrorsStopTheProgram) {
  // The threadsafe style runs the test program again for each death check, so the statement
  // doesn't run in a fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_fcTraceMask = FC_TRACE_ERROR;
  EXPECT_DEATH(
      {
        ConferenceCollection conferences;
        ConferenceData data("zero");
        conferences.AddOrUpdate(ConferenceKey(0), data);
      },
      "key.IsValid\\(\\)");
  // The participant half of this key is valid and the conference half is 0: one invalid half is
  // enough to make a link key invalid.
  EXPECT_DEATH(
      {
        ParticipantConfLinkCollection links;
        ParticipantConfLinkData data(1, 0x80, false, false);
        links.AddOrUpdate(ParticipantConfLinkKey(ParticipantKey(3), ConferenceKey(0)), data);
      },
      "key.IsValid\\(\\)");
  // The key is valid here. What fails is building an item from a record, so a local collection has
  // to be given ready items.
  EXPECT_DEATH(
      {
        LocalItemCollection<Conference> local;
        ConferenceData data("made here");
        local.AddOrUpdate(ConferenceKey(7), data);
      },
      "assertion_failed[^\n]* false");
  // On an empty collection the iterator starts at the end, so HasNext has to be asked before
  // GetNext.
  EXPECT_DEATH(
      {
        ConferenceCollection conferences;
        CollectionIterator<Conference> it(conferences);
        it.GetNext();
      },
      "m_directIter != m_rCollection.m_list.end\\(\\)");
  // The mask is global to the process, so it is cleared for the tests that run after this one.
  g_fcTraceMask = 0;
}

}  // namespace
