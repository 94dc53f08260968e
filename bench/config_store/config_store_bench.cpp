// Costs of the station configuration on the paths that run often.
//
// Budgets: a getter of the UI path (station name, keyset level, menu
// time-out, DHCP flag) stays under 1 us on the PC with up to three reading
// threads while one thread changes settings every 100 us (the UI, web
// server and network threads read while one of them writes); the unpaused
// writer is the bound case and only reported. Resolving the master
// station's address from the cache (the resolver finds nothing) stays
// under 1 us; the worst case, a paired name whose address changes on every
// call so that the cache is replaced and its log line written, stays under
// 50 us beside the resolver's own time. Callers never wait for one
// another's resolution: four callers of a resolver that takes the full
// 200 ms report about 50 ms per call (wall time over all calls), where
// serialised callers would report 200 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/config/zelconfig.h"
#include "platform/paths.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"

namespace {

// A beltpack root with a fresh flash, made once for the program.
void BenchRoot() {
  static bool made = [] {
    char tmpl[] = "/tmp/zel-bench-config-store-XXXXXX";
    std::string root = ::mkdtemp(tmpl) ? tmpl : "/tmp/zel-bench-config-store";
    std::filesystem::create_directories(root + "/mnt/flash");
    std::filesystem::create_directories(root + "/proc");
    std::filesystem::create_directories(root + "/sys/class/net/eth0");
    std::ofstream(root + "/proc/cmdline") << "dpl_processor_board_type=beltpack_arm dpl_processor_board_version=1\n";
    std::ofstream(root + "/sys/class/net/eth0/address") << "00:11:22:33:44:55\n";
    platform::SetBoardRootForTests(root);
    BoardIdentity::ResetForTests();
    std::atexit([] { std::filesystem::remove_all(platform::BoardRoot()); });
    return true;
  }();
  (void)made;
}

ZELConfig* g_config = nullptr;
std::atomic<bool> g_stopWriter{false};
std::atomic<int64_t> g_writes{0};
std::thread g_writer;

// pauseUs 0: the writer never pauses (the worst case); the station's
// writers change a setting now and then.
void StartWriter(int pauseUs) {
  g_stopWriter = false;
  g_writes = 0;
  g_writer = std::thread([pauseUs] {
    int i = 0;
    while (!g_stopWriter.load(std::memory_order_relaxed)) {
      g_config->SetKeysetLevel(i % 2, i % 16);
      g_config->SetStationName(i % 2 ? "North-Desk" : "South-Desk");
      ++i;
      g_writes.fetch_add(2, std::memory_order_relaxed);
      if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
  });
}

void UiGetterBench(benchmark::State& state, bool withWriter, int pauseUs) {
  if (state.thread_index() == 0) {
    BenchRoot();
    g_config = new ZELConfig();
    if (withWriter) StartWriter(pauseUs);
  }
  int i = 0;
  for (auto _ : state) {
    // One getter per iteration, in the mix the UI thread reads them.
    switch (i++ & 3) {
      case 0:
        benchmark::DoNotOptimize(g_config->GetStationName());
        break;
      case 1:
        benchmark::DoNotOptimize(g_config->GetKeysetLevel(1));
        break;
      case 2:
        benchmark::DoNotOptimize(g_config->GetMenuTimeout());
        break;
      default:
        benchmark::DoNotOptimize(g_config->GetDhcpEnabled());
        break;
    }
  }
  if (state.thread_index() == 0) {
    g_stopWriter = true;
    if (g_writer.joinable()) g_writer.join();
    state.counters["writes"] = benchmark::Counter(static_cast<double>(g_writes.load()), benchmark::Counter::kIsRate);
    // No file writes from here on: the root is the benchmark's.
    g_config->GetConfig()->StopFileMgt();
    delete g_config;
    g_config = nullptr;
  }
}

void BM_UiGettersReadersOnly(benchmark::State& state) { UiGetterBench(state, false, 0); }
BENCHMARK(BM_UiGettersReadersOnly)->Threads(1)->Threads(3)->UseRealTime();

void BM_UiGettersWithOneWriter(benchmark::State& state) { UiGetterBench(state, true, 100); }
BENCHMARK(BM_UiGettersWithOneWriter)->Threads(1)->Threads(3)->UseRealTime();

void BM_UiGettersWithOneUnpausedWriter(benchmark::State& state) { UiGetterBench(state, true, 0); }
BENCHMARK(BM_UiGettersWithOneUnpausedWriter)->Threads(1)->Threads(3)->UseRealTime();

// Finds a new address on every call (the cache is replaced each time), or
// nothing (the cache answers), or the new address only after the full
// resolution time.
class BenchResolver : public IMasterStationResolver {
 public:
  enum Mode { kNewAddressEachCall, kNotFound, kSlowFullTimeout };
  explicit BenchResolver(Mode mode) : m_mode(mode) {}
  std::string ResolveAddress(const std::string&, const std::string&, int timeoutMs, const std::string&) override {
    if (m_mode == kNotFound) return std::string();
    if (m_mode == kSlowFullTimeout) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    const unsigned n = m_count.fetch_add(1, std::memory_order_relaxed);
    return "127.0." + std::to_string((n >> 8) & 0xff) + "." + std::to_string(n & 0xff);
  }
  std::string GetPrimaryInterfaceName() override { return "eth0"; }

 private:
  Mode m_mode;
  std::atomic<unsigned> m_count{0};
};

void ResolveBench(benchmark::State& state, BenchResolver::Mode mode) {
  static BenchResolver* resolver = nullptr;
  if (state.thread_index() == 0) {
    BenchRoot();
    g_config = new ZELConfig();
    resolver = new BenchResolver(mode);
    g_config->SetMasterStationResolver(resolver);
    g_config->SetConnectionMode(1);
    g_config->SetMasterStationName("Main-A");
    if (mode == BenchResolver::kNotFound) {
      // The cache holds the name's last address.
      BenchResolver warm(BenchResolver::kNewAddressEachCall);
      g_config->SetMasterStationResolver(&warm);
      g_config->ResolveMasterIpAddr();
      g_config->SetMasterStationResolver(resolver);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(g_config->GetMasterOxpAddress());
  if (state.thread_index() == 0) {
    g_config->GetConfig()->StopFileMgt();
    delete g_config;
    g_config = nullptr;
    delete resolver;
    resolver = nullptr;
  }
}

void BM_ResolveMasterNewAddressEachCall(benchmark::State& state) {
  ResolveBench(state, BenchResolver::kNewAddressEachCall);
}
BENCHMARK(BM_ResolveMasterNewAddressEachCall)->Threads(1)->Threads(4)->UseRealTime();

void BM_ResolveMasterFromCache(benchmark::State& state) { ResolveBench(state, BenchResolver::kNotFound); }
BENCHMARK(BM_ResolveMasterFromCache)->Threads(1)->Threads(4)->UseRealTime();

// Four callers each waiting out a full 200 ms resolution: about 50 ms per
// call when nobody waits for another's resolution, 200 ms when they queue.
void BM_ResolveMasterSlowResolverFourCallers(benchmark::State& state) {
  ResolveBench(state, BenchResolver::kSlowFullTimeout);
}
BENCHMARK(BM_ResolveMasterSlowResolverFourCallers)
    ->Threads(4)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
