// Frame pool costs: one thread taking and releasing (the receiver's and the
// media path's steady state), and frames taken on one thread and released
// on another (the batch transfers through the global pool). Budget: well
// under 100 ns per frame on the PC, with the global mutex taken about once
// per 15 frames.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "oxp/oxp_frame.h"

namespace {

// Out of line for callgrind (--toggle-collect='*NewAndReleaseOne*').
__attribute__((noinline)) void NewAndReleaseOne() {
  oxp_frame* f = new_oxp_frame(1);
  benchmark::DoNotOptimize(f);
  destroy_oxp_frame(f, 2);
}

void BM_NewReleaseOneThread(benchmark::State& state) {
  oxp_frame_manager_create();
  for (auto _ : state) NewAndReleaseOne();
}
BENCHMARK(BM_NewReleaseOneThread);

// A burst held at once, as a receiver run of 50 datagrams does.
void BM_NewReleaseBurstOf50(benchmark::State& state) {
  oxp_frame_manager_create();
  oxp_frame* frames[50];
  for (auto _ : state) {
    for (auto& f : frames) f = new_oxp_frame(1);
    for (auto* f : frames) destroy_oxp_frame(f, 2);
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_NewReleaseBurstOf50);

// Taken here, released on a second thread: a single-producer ring hands the
// frames over.
void BM_NewHereReleaseThere(benchmark::State& state) {
  oxp_frame_manager_create();
  constexpr size_t kSlots = 256;
  std::vector<std::atomic<oxp_frame*>> ring(kSlots);
  for (auto& slot : ring) slot.store(nullptr);
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    size_t tail = 0;
    while (true) {
      oxp_frame* f = ring[tail].exchange(nullptr, std::memory_order_acquire);
      if (f == nullptr) {
        if (done.load(std::memory_order_acquire) && ring[tail].load() == nullptr) break;
        std::this_thread::yield();
        continue;
      }
      destroy_oxp_frame(f, 2);
      tail = (tail + 1) % kSlots;
    }
  });
  size_t head = 0;
  for (auto _ : state) {
    oxp_frame* f = new_oxp_frame(1);
    while (ring[head].load(std::memory_order_acquire) != nullptr) std::this_thread::yield();
    ring[head].store(f, std::memory_order_release);
    head = (head + 1) % kSlots;
  }
  done.store(true, std::memory_order_release);
  releaser.join();
}
BENCHMARK(BM_NewHereReleaseThere)->UseRealTime();

}  // namespace
