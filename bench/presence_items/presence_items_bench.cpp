// Cost of the two operations the host's presence updates and every lookup
// run on: add-or-update (a merge into an existing item, or the insertion of a
// new one) and lookup by key, in collections of 10, 1,000 and 100,000 items.
// Budget (PC): at 1,000 items, more than a large installation holds, an
// update of an existing item stays under 1 us and a lookup under 0.5 us, so a
// host's whole inventory is applied in about a millisecond. At 100,000 items
// the ordered map's cache misses dominate; both stay under 10 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "presence/collection.h"
#include "presence/participant.h"
#include "support/quiet_presence_items.h"

namespace {

using BenchCollection = bench_support::BenchCollection<Presence::Participant, bench_support::BenchParticipant>;

// Participant ids spread over the id space, as hosts hand them out.
Presence::ParticipantKey KeyOf(int64_t n) {
  return Presence::ParticipantKey(static_cast<uint32_t>(n + 1) * 2654435761u);
}

std::unique_ptr<BenchCollection> Filled(int64_t count) {
  auto collection = std::make_unique<BenchCollection>();
  for (int64_t n = 0; n < count; ++n) {
    Presence::ParticipantData data("client_oxr.bp." + std::to_string(n), "Beltpack", OXPAddress(n), 4, 0);
    collection->AddOrUpdate(KeyOf(n), data);
  }
  return collection;
}

// A host update of an existing participant: version 0 is always merged.
void BM_AddOrUpdateExisting(benchmark::State& state) {
  const int64_t count = state.range(0);
  auto collection = Filled(count);
  int64_t n = 0;
  for (auto _ : state) {
    Presence::ParticipantData data("client_oxr.bp.1", "Beltpack", OXPAddress(n), 4, 0);
    benchmark::DoNotOptimize(collection->AddOrUpdate(KeyOf(n), data));
    if (++n == count) n = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// A new participant joins a collection of the given size; it leaves again
// outside the measured time, so the size holds (manual timing, because
// pausing the benchmark's timer costs more than the insertion).
void BM_AddOrUpdateNew(benchmark::State& state) {
  const int64_t count = state.range(0);
  auto collection = Filled(count);
  int64_t n = count;
  for (auto _ : state) {
    Presence::ParticipantData data("client_oxr.bp.1", "Beltpack", OXPAddress(n), 4, 0);
    const auto start = std::chrono::steady_clock::now();
    auto item = collection->AddOrUpdate(KeyOf(n), data);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    collection->Remove(item);
    item.reset();
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Find(benchmark::State& state) {
  const int64_t count = state.range(0);
  auto collection = Filled(count);
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collection->Find(KeyOf(n)));
    if (++n == count) n = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FindAbsent(benchmark::State& state) {
  auto collection = Filled(state.range(0));
  int64_t n = state.range(0);
  for (auto _ : state) benchmark::DoNotOptimize(collection->Find(KeyOf(n++)));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AddOrUpdateExisting)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_AddOrUpdateNew)->Arg(10)->Arg(1000)->Arg(100000)->UseManualTime();
BENCHMARK(BM_Find)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FindAbsent)->Arg(10)->Arg(1000)->Arg(100000);

}  // namespace
