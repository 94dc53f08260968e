// Costs of the scheduler thread's own work: one cycle over N actions, the
// hand-over of actions from several threads, and arming and stopping timers.
// Budget: a cycle over 100 trivial actions well under 10 us, so that the
// scheduler's own overhead stays a small part of a 3 ms audio cycle.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"

namespace {

class Trivial : public FCAction {
 public:
  Trivial(int priorityClass, int32_t key) : FCAction("TrivialAction", priorityClass, key, false) {}
  bool Run() override {
    benchmark::DoNotOptimize(++m_runs);
    return true;
  }

 private:
  uint64_t m_runs = 0;
};

// A scheduler built for a benchmark; restores the singleton's flag, which
// destroying any scheduler sets.
struct LocalScheduler {
  LocalScheduler() : scheduler(new FCScheduler(false)) {}
  ~LocalScheduler() {
    scheduler.reset();
    Singleton<FCScheduler>::is_destructed = false;
  }
  std::unique_ptr<FCScheduler> scheduler;
};

void BM_SchedulerCycle(benchmark::State& state, int priorityClass) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Trivial>> actions;
  LocalScheduler local;
  for (int i = 0; i < n; ++i) {
    actions.emplace_back(new Trivial(priorityClass, i % 7));
    if (!local.scheduler->RegisterAction(actions.back().get())) {
      local.scheduler->RunCycle();  // the ring holds 255 at a time
      local.scheduler->RegisterAction(actions.back().get());
    }
    actions.back()->SetSuspended(false);
  }
  for (int i = 0; i < 3; ++i) local.scheduler->RunCycle();
  for (auto _ : state) local.scheduler->RunCycle();
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_action"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_SchedulerCycle, high, FCAction::kHighPriority)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_CAPTURE(BM_SchedulerCycle, low, FCAction::kLowPriority)->Arg(10)->Arg(100)->Arg(1000);

// Four threads hand over 63 actions each at the same moment (252 fit into the
// ring); the time from the start signal until all are queued.
void BM_RegistrationFromFourThreads(benchmark::State& state) {
  constexpr int kThreads = 4, kEach = 63;
  std::vector<std::unique_ptr<Trivial>> actions;
  for (int i = 0; i < kThreads * kEach; ++i) actions.emplace_back(new Trivial(FCAction::kLowPriority, 0));
  for (auto _ : state) {
    LocalScheduler local;
    std::atomic<int> ready{0}, done{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (!go.load(std::memory_order_acquire)) {
        }
        for (int i = 0; i < kEach; ++i) local.scheduler->RegisterAction(actions[t * kEach + i].get());
        ++done;
      });
    }
    while (ready.load() < kThreads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    while (done.load() < kThreads) {
    }
    const auto end = std::chrono::steady_clock::now();
    for (auto& t : threads) t.join();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kEach);
}
BENCHMARK(BM_RegistrationFromFourThreads)->UseManualTime();

struct Nothing {
  PDECLARE_NOTIFIER(Nothing, OnTimeout) {
    static_cast<void>(source);
    static_cast<void>(extra);
  }
};

// Arming 1000 timers (ordered inserts into the one list) and stopping them
// again: one item is one arm or one stop.
void BM_TimerArmStopChurn(benchmark::State& state) {
  constexpr int kTimers = 1000;
  Nothing owner;
  std::vector<std::unique_ptr<FCTimer>> timers;
  for (int i = 0; i < kTimers; ++i) {
    timers.emplace_back(new FCTimer(PNotifier(new Nothing::OnTimeout_PNotifier(&owner))));
  }
  for (auto _ : state) {
    for (int i = 0; i < kTimers; ++i) timers[i]->Start(1000 + (i * 7919) % 5000);
    for (int i = 0; i < kTimers; ++i) timers[i]->Stop();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kTimers);
}
BENCHMARK(BM_TimerArmStopChurn);

// Re-arming timers that are already armed (move within the list), the
// common case of keep-alive and time-out timers.
void BM_TimerRearm(benchmark::State& state) {
  constexpr int kTimers = 1000;
  Nothing owner;
  std::vector<std::unique_ptr<FCTimer>> timers;
  for (int i = 0; i < kTimers; ++i) {
    timers.emplace_back(new FCTimer(PNotifier(new Nothing::OnTimeout_PNotifier(&owner))));
    timers.back()->Start(1000 + (i * 7919) % 5000);
  }
  for (auto _ : state) {
    for (int i = 0; i < kTimers; ++i) timers[i]->Restart();
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_TimerRearm);

}  // namespace
