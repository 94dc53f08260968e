// Cost of the presence manager under a login storm: a host reports 1,000
// participants that log in and join 100 conferences, and then the host goes
// away, taking all of them (and their links) out of the model.
//
// Budget on the PC: the whole storm within 100 ms and the server deletion
// within 20 ms, so that a host (re)connection never stalls the scheduler
// thread for long; the model within 2 KB per participant and 400 bytes per
// link. A login finds the participant through the manager's index of OXP
// addresses, so the storm grows linearly with its size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "presence/manager.h"
#include "support/quiet_presence_items.h"

namespace {

using namespace Presence;
using namespace bench_support;

class BenchManager : public QuietManager {
 public:
  // Static conferences hold no links once the server is gone; nothing else
  // is left that could keep items alive past the manager.
  ~BenchManager() override {
    for (uint32_t c = 1; c <= kConferences; ++c) DeleteConference(ConferenceKey(c), true);
  }

  static constexpr uint32_t kParticipants = 1000;
  static constexpr uint32_t kConferences = 100;
  static constexpr char kHostIp[] = "10.1.7.1";
};

size_t HeapInUse() { return mallinfo2().uordblks; }

// The host comes online, reports its 100 conferences, then every participant
// logs in and joins joinsEach of them (spread evenly).
void Storm(BenchManager& manager, uint32_t joinsEach) {
  OXPAddress serverAddress = OXPAddress::FromGroups(0xa, 1, 7, 0);
  manager.ServerOnline(BenchManager::kHostIp, serverAddress, "2.1", "host", ServerKey(1));
  for (uint32_t c = 1; c <= BenchManager::kConferences; ++c) {
    manager.AddConference(ConferenceKey(c), "Channel " + std::to_string(c));
  }
  for (uint32_t p = 1; p <= BenchManager::kParticipants; ++p) {
    const ParticipantKey key(p);
    manager.LoginParticipant(OXPAddress::FromGroups(0xa, 1, 7, static_cast<uint16_t>(p)), key,
                             "client_oxr.bp." + std::to_string(p), "Beltpack " + std::to_string(p));
    for (uint32_t j = 0; j < joinsEach; ++j) {
      const uint32_t conference = 1 + (p + j * 7) % BenchManager::kConferences;
      manager.JoinConference(ParticipantConfLinkKey(key, ConferenceKey(conference)), CONF_REQUEST_TALK_LISTEN);
    }
  }
}

void BM_LoginStorm(benchmark::State& state) {
  const uint32_t joinsEach = static_cast<uint32_t>(state.range(0));
  size_t modelBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<BenchManager>();
    const size_t before = HeapInUse();
    state.ResumeTiming();

    Storm(*manager, joinsEach);

    state.PauseTiming();
    modelBytes = HeapInUse() - before;
    if (manager->GetParticipant(ParticipantKey(BenchManager::kParticipants)) == nullptr) {
      state.SkipWithError("the last participant did not log in");
    }
    manager->ServerOffline(BenchManager::kHostIp);
    manager.reset();
    state.ResumeTiming();
  }
  state.counters["model_bytes"] = static_cast<double>(modelBytes);
  state.counters["bytes_per_participant"] = static_cast<double>(modelBytes) / BenchManager::kParticipants;
  state.counters["logins_per_s"] =
      benchmark::Counter(BenchManager::kParticipants, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoginStorm)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_DeleteServerWithAllParticipants(benchmark::State& state) {
  const uint32_t joinsEach = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<BenchManager>();
    Storm(*manager, joinsEach);
    state.ResumeTiming();

    const bool deleted = manager->ServerOffline(BenchManager::kHostIp);

    state.PauseTiming();
    if (!deleted || manager->GetParticipant(ParticipantKey(1)) != nullptr) {
      state.SkipWithError("the server deletion left participants behind");
    }
    manager.reset();
    state.ResumeTiming();
  }
  state.counters["participants_per_s"] =
      benchmark::Counter(BenchManager::kParticipants, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeleteServerWithAllParticipants)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
