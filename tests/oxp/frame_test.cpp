/*
 * Checks the frame pool and the frame lists through their functions and the pool's statistics. A
 * frame is held from new_oxp_frame until its last release, which puts it in the releasing thread's
 * own pool; those pools trade batches with a global one. A frame taken or unlinked from a list
 * still has to be released. Held frames are compared with a count read earlier in the same test,
 * because the pools outlive a test when several run in one process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "oxp/oxp_frame.h"

namespace {

// Frames outside all pools. A frame moving between a thread's pool and the global one leaves the
// difference unchanged, so it does not matter which thread released it.
uint32_t Held() {
  const oxp_frame_stats s = oxp_frame_manager_stats();
  return s.created - s.pooled;
}

TEST(OxpFramePool, TakeAndReleaseKeepTheFrameOutOfEveryPoolWhileHeld) {
  const uint32_t held = Held();
  oxp_frame* f = new_oxp_frame(1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->access_count.load(), 1u);
  EXPECT_EQ(f->length, 0u);
  EXPECT_EQ(f->capacity, OXP_FRAME_CAPACITY);
  EXPECT_EQ(Held(), held + 1);

  // A second holder: the first release leaves it held, the second returns it.
  oxp_frame_increase_access_count(f, 2);
  destroy_oxp_frame(f, 3);
  EXPECT_EQ(f->access_count.load(), 1u);
  EXPECT_EQ(Held(), held + 1);
  // Spoils two fields while the frame is still held, so the zeros below can only come from the
  // last release.
  f->length = 77;
  f->data_start = 14;
  destroy_oxp_frame(f, 4);
  EXPECT_EQ(f->access_count.load(), 0u);
  EXPECT_EQ(f->length, 0u) << "a returned frame is reset";
  EXPECT_EQ(f->data_start, 0u);
  EXPECT_EQ(Held(), held);
}

TEST(OxpFramePool, AThreadReleasingFramesItDidNotTakeSpillsBatchesToTheGlobalPool) {
  std::vector<oxp_frame*> frames;
  for (int i = 0; i < 60; ++i) frames.push_back(new_oxp_frame(1));
  std::vector<uint32_t> counts;
  std::thread other([&] {
    // Start from an empty pool (the thread may inherit an ended thread's).
    while (oxp_frame_thread_pool_count() > 0) frames.push_back(new_oxp_frame(1));
    // Entry i is the pool's size after i + 1 releases. The thread takes nothing here, so the size
    // falls only when a batch is handed back.
    for (oxp_frame* f : frames) {
      destroy_oxp_frame(f, 2);
      counts.push_back(oxp_frame_thread_pool_count());
    }
  });
  other.join();
  // Up to 36 frames stay local; the 37th release first hands 15 back.
  EXPECT_EQ(counts[35], 36u);
  // 36 - 15 + 1 = 22. The pool is back at 36 with the 51st release, so 60 frames reach the limit
  // twice and the peak below covers a second spill.
  EXPECT_EQ(counts[36], 22u);
  uint32_t most = 0;
  for (uint32_t c : counts) most = std::max(most, c);
  EXPECT_EQ(most, 36u);
}

TEST(OxpFramePool, AnEmptyThreadPoolBorrowsAWholeBatch) {
  std::thread fresh([] {
    // A new thread may inherit the pool of an ended thread with its id.
    std::vector<oxp_frame*> taken;
    while (oxp_frame_thread_pool_count() > 0) taken.push_back(new_oxp_frame(1));
    taken.push_back(new_oxp_frame(1));
    EXPECT_EQ(oxp_frame_thread_pool_count(), uint32_t{OXP_POOL_BATCH - 1});
    for (oxp_frame* f : taken) destroy_oxp_frame(f, 2);
  });
  fresh.join();
}

TEST(OxpFramePool, BeyondTheStaticRegionFramesComeFromTheHeapAndStayInCirculation) {
  oxp_frame_manager_create();
  const oxp_frame_stats before = oxp_frame_manager_stats();
  std::vector<oxp_frame*> frames;
  // Asks for 20 more than exist: even with all existing frames free, at least 20 must be new.
  for (uint32_t i = 0; i < before.created + 20; ++i) frames.push_back(new_oxp_frame(1));
  const oxp_frame_stats during = oxp_frame_manager_stats();
  EXPECT_GT(during.from_heap, before.from_heap);
  uint32_t heap = 0;
  for (oxp_frame* f : frames) heap += f->from_heap;
  EXPECT_GE(heap, 20u);
  for (oxp_frame* f : frames) destroy_oxp_frame(f, 2);
  const oxp_frame_stats after = oxp_frame_manager_stats();
  EXPECT_EQ(after.created, during.created) << "heap frames are never freed";
  // True only when nobody else holds a frame, so one left held by an earlier test in this process
  // fails here too.
  EXPECT_EQ(after.pooled, after.created);
}

// Threads that start together register their pools at the same moment and
// then trade frames: each releases frames another took, so batches flow
// through the global pool in both directions. Every frame comes back.
TEST(OxpFramePool, ThreadsRegisteringAtOnceAndTradingFramesLoseNothing) {
  oxp_frame_manager_create();
  const uint32_t held = Held();
  constexpr int kThreads = 6;
  std::atomic<int> ready{0};
  std::mutex handOverMutex;
  std::deque<oxp_frame*> handOver;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 3000; ++round) {
        oxp_frame* mine[4];
        for (auto& f : mine) f = new_oxp_frame(1);
        {
          std::lock_guard<std::mutex> lock(handOverMutex);
          handOver.push_back(mine[0]);
          handOver.push_back(mine[1]);
        }
        destroy_oxp_frame(mine[2], 2);
        destroy_oxp_frame(mine[3], 2);
        // Two or three releases a round against two hand-overs: thread 0 releases two in round 0
        // and three in round 1, its neighbour the reverse. An empty queue just skips the release.
        for (int i = 0; i < 2 + (round + t) % 2; ++i) {
          oxp_frame* other = nullptr;
          {
            std::lock_guard<std::mutex> lock(handOverMutex);
            if (!handOver.empty()) {
              other = handOver.front();
              handOver.pop_front();
            }
          }
          if (other != nullptr) destroy_oxp_frame(other, 3);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (oxp_frame* f : handOver) destroy_oxp_frame(f, 4);
  EXPECT_EQ(Held(), held);
  EXPECT_GE(oxp_frame_manager_stats().thread_pools, static_cast<uint32_t>(kThreads));
}

using OxpFramePoolDeathTest = ::testing::Test;

// Each statement runs in a child process, so its stop and its broken counts do not touch this one.
// The first release brings the count to 0, which leaves no holder to remove or add to.
TEST(OxpFramePoolDeathTest, ReleasingTwiceOrRaisingAnUnheldFrameStopsTheProgram) {
  EXPECT_DEATH(
      {
        oxp_frame* f = new_oxp_frame(1);
        destroy_oxp_frame(f, 2);
        destroy_oxp_frame(f, 3);
      },
      "");
  EXPECT_DEATH(
      {
        oxp_frame* f = new_oxp_frame(1);
        destroy_oxp_frame(f, 2);
        oxp_frame_increase_access_count(f, 3);
      },
      "");
}

// Frame lists: a queue of frames, oldest at index 0.
class OxpFrameList : public ::testing::Test {
 protected:
  void SetUp() override {
    list = oxp_frame_list_create();
    for (int i = 0; i < 5; ++i) {
      f[i] = new_oxp_frame(1);
      f[i]->callno = i;
      EXPECT_EQ(oxp_frame_list_append(list, f[i]), static_cast<uint32_t>(i));
    }
  }
  // Also runs with a null list after the test that destroys the list itself, so destroy has to
  // accept null.
  void TearDown() override { oxp_frame_list_destroy(list); }
  std::vector<int> Order() {
    std::vector<int> out;
    for (oxp_frame* x = oxp_frame_list_first(list); x != nullptr; x = oxp_frame_list_next(list)) {
      out.push_back(static_cast<int>(x->callno));
    }
    return out;
  }
  oxp_frame_list* list = nullptr;
  oxp_frame* f[5]{};
};

TEST_F(OxpFrameList, TakeAndGetByIndex) {
  EXPECT_EQ(oxp_frame_list_take(list, 5), nullptr);
  EXPECT_EQ(list->count, 5u);
  EXPECT_EQ(oxp_frame_list_get(list, 3), f[3]);
  EXPECT_EQ(list->count, 5u);
  oxp_frame* oldest = oxp_frame_list_take(list, 0);
  EXPECT_EQ(oldest, f[0]);
  EXPECT_EQ(oldest->next, nullptr);
  destroy_oxp_frame(oldest, 2);
  // With f[0] gone the rest moved down one, so index 3 now means f[4].
  EXPECT_EQ(oxp_frame_list_take(list, 3), f[4]);
  destroy_oxp_frame(f[4], 2);
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
}

TEST_F(OxpFrameList, AWalkThatUnlinksTheFrameItIsOnVisitsEveryFrameOnce) {
  std::vector<int> seen;
  for (oxp_frame* x = oxp_frame_list_first(list); x != nullptr; x = oxp_frame_list_next(list)) {
    seen.push_back(static_cast<int>(x->callno));
    if (x->callno % 2 == 0) {
      // Unlinked before the release, as a pooled frame may be handed out again while still chained
      // here. The loop goes on from the list's cursor and does not read x again.
      oxp_frame_list_unlink(list, x);
      destroy_oxp_frame(x, 2);
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Order(), (std::vector<int>{1, 3}));
  // Unlinking a frame ahead of the cursor keeps the walk in place.
  oxp_frame* first = oxp_frame_list_first(list);
  oxp_frame_list_unlink(list, f[3]);
  destroy_oxp_frame(f[3], 2);
  EXPECT_EQ(first, f[1]);
  EXPECT_EQ(oxp_frame_list_next(list), nullptr);
}

TEST_F(OxpFrameList, DestroyReleasesTheFramesStillListed) {
  const uint32_t held = Held();
  oxp_frame_list_destroy(list);
  list = nullptr;
  EXPECT_EQ(Held(), held - 5);
}

}  // namespace
