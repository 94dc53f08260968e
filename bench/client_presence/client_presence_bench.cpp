// Cost of a join storm in the client presence layer: 100 participants join
// one conference one after another, as a host reports them when the station
// connects. Every join re-applies the playback volumes between the new
// member and each member already there, so the storm grows with the square
// of its size; the station's own participants are the ones whose calls get
// the volumes.
//
// Budget on the PC: the whole storm within 10 ms, so that a host
// (re)connection never stalls the scheduler thread for long.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/clientpresencemanager.h"
#include "runtime/threadrole.h"

namespace {

using namespace Presence;

// A data connection that only counts what it is given.
class CountingConnection : public IClient::IDataConnection {
 public:
  uint16_t GetToken() const override { return 1; }
  bool IsOpen() const override { return true; }
  int SendRequest(const OXPAddress&, const OXPAddress&, const IClient::RequestMessage&) override {
    ++requests;
    return 1;
  }
  void SetVolumeForIncomingUser(uint32_t, uint32_t, int) override { ++volumes; }
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> volumes{0};
};

class StationTask : public IClient::ILoginTask {
 public:
  explicit StationTask(uint32_t id) : m_id(id) {}
  ParticipantKey GetKey() const override { return ParticipantKey(m_id); }
  uint32_t GetConnectionType() const override { return kUserConnection; }
  std::string GetUserName() const override { return "bp"; }
  std::string GetDisplayName() const override { return "Station"; }

 private:
  uint32_t m_id;
};

OXPAddress Addr(uint32_t id) { return OXPAddress::FromGroups(0xa, 1, 7, static_cast<uint16_t>(id)); }

// Args: links in the storm, station participants among them.
void BM_JoinStorm(benchmark::State& state) {
  const uint32_t links = static_cast<uint32_t>(state.range(0));
  const uint32_t locals = static_cast<uint32_t>(state.range(1));
  SetCurrentThreadRole(ThreadRole::kOxpProcessing);
  const bool wasDestructed = Singleton<IClient::Manager>::is_destructed;
  auto connection = std::make_shared<CountingConnection>();
  uint64_t volumes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto manager = std::make_unique<IClient::Manager>();
      manager->CreateCollections();
      manager->AddServer(ServerKey(1), "host", "10.0.0.1", OXPAddress::FromGroups(0xa, 1, 7, 0), "1.0");
      for (uint32_t id = 1; id <= links; ++id) {
        if (id <= locals) {
          manager->LoginParticipant(Addr(id), connection, StationTask(id));
        } else {
          manager->LoginParticipantWithServerBypass(Addr(id), ParticipantKey(id), "client_oxr.bp",
                                                    "P" + std::to_string(id));
        }
      }
      manager->AddConference(ConferenceKey(5), "storm");
      connection->volumes = 0;
      state.ResumeTiming();
      for (uint32_t id = 1; id <= links; ++id) {
        benchmark::DoNotOptimize(
            manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(id), ConferenceKey(5)), CONF_REQUEST_TALK));
      }
      state.PauseTiming();
      volumes = connection->volumes.load();
      manager.reset();
    }
    state.ResumeTiming();
  }
  Singleton<IClient::Manager>::is_destructed = wasDestructed;
  state.counters["volumes"] = static_cast<double>(volumes);
  state.counters["per_link_us"] =
      benchmark::Counter(static_cast<double>(links) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_JoinStorm)->Args({100, 1})->Args({100, 4})->Args({100, 100})->Unit(benchmark::kMicrosecond);

}  // namespace
