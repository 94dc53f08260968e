// The TLS library's per-thread state of a SOAP client's thread: it goes with
// the thread's client, not only with the thread's end (a thread that ended
// during the station's stop once left it behind). The library's allocations
// are counted per allocating thread through its own allocator hooks, which
// must be in place before its first allocation: they are set at start-up.
#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "access/oxapic.h"
#include "access_fixtures.h"
#include "gtest/gtest.h"

namespace {

struct LiveBlocks {
  std::mutex mutex;
  std::unordered_map<void*, uint64_t> owner;  // block -> allocating thread's tag
  std::unordered_map<uint64_t, size_t> made;  // thread's tag -> blocks it ever allocated
};

// Never destroyed: the library frees its last blocks at exit.
LiveBlocks& Live() {
  static LiveBlocks* const live = new LiveBlocks;
  return *live;
}

// A number of each thread's own: thread ids are used again once a thread
// has ended, and an ended thread's blocks are not the new one's.
uint64_t ThreadTag() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t tag = next++;
  return tag;
}

void* CountingMalloc(size_t bytes, const char*, int) {
  void* block = std::malloc(bytes);
  if (block != nullptr) {
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().owner[block] = ThreadTag();
    ++Live().made[ThreadTag()];
  }
  return block;
}

void* CountingRealloc(void* block, size_t bytes, const char*, int) {
  void* moved = std::realloc(block, bytes);
  if (moved != nullptr) {
    std::lock_guard<std::mutex> lock(Live().mutex);
    if (block != nullptr) Live().owner.erase(block);
    Live().owner[moved] = ThreadTag();
    ++Live().made[ThreadTag()];
  }
  return moved;
}

void CountingFree(void* block, const char*, int) {
  if (block != nullptr) {
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().owner.erase(block);
  }
  std::free(block);
}

const bool g_counting = CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree) == 1;

size_t BlocksMadeBy(uint64_t thread) {
  std::lock_guard<std::mutex> lock(Live().mutex);
  const auto found = Live().made.find(thread);
  return found == Live().made.end() ? 0 : found->second;
}

size_t LiveBlocksOf(uint64_t thread) {
  std::lock_guard<std::mutex> lock(Live().mutex);
  size_t count = 0;
  for (const auto& entry : Live().owner) count += entry.second == thread ? 1 : 0;
  return count;
}

void OneFailedCall(uint16_t port) {
  COxapiC client("127.0.0.1:" + std::to_string(port));
  EXPECT_NE(0, client.SetUpdateStatus("u", 1));
}

}  // namespace

TEST(OxapiThreadStateTest, AThreadsTlsStateGoesWithItsSoapClientWhileTheThreadRuns) {
  ASSERT_TRUE(g_counting) << "the TLS library allocated before the counting hooks were set";
  const uint16_t port = access_test::ClosedPort();
  // The library's process-wide set-up (made by the first client) is this
  // thread's, so that the worker below holds only what is its own.
  OneFailedCall(port);

  size_t made = 0;
  size_t left = 0;
  std::thread worker([&] {
    OneFailedCall(port);
    made = BlocksMadeBy(ThreadTag());
    left = LiveBlocksOf(ThreadTag());
  });
  worker.join();
  // The client made state of the worker's own (else this shows nothing),
  // and none is left while the worker still runs.
  EXPECT_GT(made, 0u);
  EXPECT_EQ(0u, left);
}
