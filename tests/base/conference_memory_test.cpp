// The heap after large conference lists from the host: a list of 10,000
// conferences that the host removes again must leave nothing behind, round
// after round (a leak grows with every round; memory the allocator keeps for
// reuse does not show in the bytes in use).
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client_fixture.h"

// Present when a sanitizer's allocator replaces malloc: mallinfo2 then sees
// nothing of the program's blocks.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace client_test {
namespace {

// The resident set in bytes, for the figures only: the allocator keeps freed
// pages for reuse, so it is no measure of a leak.
size_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &pages, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

constexpr uint32_t kConferences = 10000;
constexpr uint32_t kFirstKey = 1000;  // static conferences, clear of the stacked groups' keys
constexpr int kRounds = 5;

using ConferenceMemory = ClientTest;

TEST_F(ConferenceMemory, TenThousandConferencesAddedAndRemovedFiveTimesLeaveTheHeapAsItWas) {
  // One small round first: lazily built tables of the process (trace
  // categories, statics) are not the list's.
  for (uint32_t i = 0; i < 10; ++i) manager->AppendConference(ConferenceKey(kFirstKey + i), "warm-up");
  for (uint32_t i = 0; i < 10; ++i) manager->DeleteConference(ConferenceKey(kFirstKey + i), true);
  const size_t before = HeapInUse();
  const size_t residentBefore = ResidentBytes();
  std::vector<size_t> listed, after, resident;
  for (int round = 0; round < kRounds; ++round) {
    for (uint32_t i = 0; i < kConferences; ++i) {
      ASSERT_TRUE(manager->AppendConference(ConferenceKey(kFirstKey + i), "Conference " + std::to_string(i)));
    }
    listed.push_back(HeapInUse());
    for (uint32_t i = 0; i < kConferences; ++i) {
      ASSERT_TRUE(manager->DeleteConference(ConferenceKey(kFirstKey + i), true));
    }
    after.push_back(HeapInUse());
    resident.push_back(ResidentBytes());
  }
  for (int round = 0; round < kRounds; ++round) {
    const size_t r = static_cast<size_t>(round);
    std::printf("round %d: %zu bytes in use with the list, %+lld after its removal, resident %+lld\n", round + 1,
                listed[r] - before, static_cast<long long>(after[r]) - static_cast<long long>(before),
                static_cast<long long>(resident[r]) - static_cast<long long>(residentBefore));
  }
  malloc_trim(0);
  std::printf("after malloc_trim: resident %+lld\n",
              static_cast<long long>(ResidentBytes()) - static_cast<long long>(residentBefore));
  // Containers may keep a bucket array or a capacity sized for the list:
  // that stays bounded (it does not grow with the rounds) and small beside
  // the list itself.
  const size_t listBytes = listed[0] - before;
  for (int round = 0; round < kRounds; ++round) {
    const size_t kept = after[static_cast<size_t>(round)] > before ? after[static_cast<size_t>(round)] - before : 0;
    EXPECT_LT(kept, listBytes / 8) << "round " << round + 1;
  }
  for (int round = 1; round < kRounds; ++round) {
    EXPECT_LE(after[static_cast<size_t>(round)], after[0] + 4096) << "round " << round + 1 << " grew the heap";
  }
}

}  // namespace
}  // namespace client_test
