// The event manager's hand-over between threads: latency from post to the
// start of the handler on the dispatcher thread (median and 99th percentile,
// one event at a time), and throughput of a steady stream from one poster.
// Budget: median latency well under 100 us on the PC (a UI event must reach
// its handler within a display frame on the board).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "twfc/fceventmanager.h"

namespace {

using Clock = std::chrono::steady_clock;

class StampedEvent : public fcEventUI {
 public:
  StampedEvent() : fcEventUI(fcEventUI::uiMenuRefreshOnChange), posted(Clock::now()) {}
  Clock::time_point posted;
};

struct LatencyProbe {
  std::atomic<int64_t> lastNs{-1};
  void Handle(const fcEvent& event) {
    const auto& stamped = static_cast<const StampedEvent&>(event);
    lastNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - stamped.posted).count(),
                 std::memory_order_release);
  }
};

struct Counter {
  std::atomic<uint64_t> handled{0};
  void Handle(const fcEvent&) { handled.fetch_add(1, std::memory_order_relaxed); }
};

struct LocalManager {
  LocalManager() : manager(new fcEventManager) {}
  ~LocalManager() {
    manager.reset();
    Singleton<fcEventManager>::is_destructed = false;
  }
  std::unique_ptr<fcEventManager> manager;
};

void BM_EventPostToHandlerLatency(benchmark::State& state) {
  LocalManager local;
  auto probe = std::make_shared<LatencyProbe>();
  local.manager->RegisterEvent(fcEventUI::uiMenuRefreshOnChange, "uiMenuRefreshOnChange", fcEvent::CLASS_UI,
                               &fcMemberInvoker<LatencyProbe, &LatencyProbe::Handle>, probe);
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    probe->lastNs.store(-1, std::memory_order_relaxed);
    local.manager->Post(new StampedEvent, false);
    int64_t ns;
    while ((ns = probe->lastNs.load(std::memory_order_acquire)) < 0) {
    }
    samples.push_back(ns);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2] / 1000.0;
    state.counters["p99_us"] = samples[samples.size() * 99 / 100] / 1000.0;
  }
}
BENCHMARK(BM_EventPostToHandlerLatency)->Iterations(20000);

// One poster keeps up to 512 events queued; items are handled events.
void BM_EventThroughput(benchmark::State& state) {
  LocalManager local;
  auto counter = std::make_shared<Counter>();
  local.manager->RegisterEvent(fcEventUI::uiMenuRefreshOnChange, "uiMenuRefreshOnChange", fcEvent::CLASS_UI,
                               &fcMemberInvoker<Counter, &Counter::Handle>, counter);
  constexpr int kBatch = 100000;
  uint64_t posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      while (posted - counter->handled.load(std::memory_order_relaxed) >= 512) {
      }
      local.manager->Post(new fcEventUI(fcEventUI::uiMenuRefreshOnChange), false);
      ++posted;
    }
    while (counter->handled.load(std::memory_order_relaxed) < posted) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventThroughput)->Unit(benchmark::kMillisecond);

}  // namespace
