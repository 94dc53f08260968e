// Costs of the INI configuration store.
//
// Budgets: a getter stays under 1 us per call on the PC with up to three
// threads reading and one thread setting a value every 100 us (the UI, OXP
// and web server threads read settings while one of them changes one; the
// station changes settings far less often); writing a station
// file of 500 keys (serialise, write, sync and rename) stays under 5 ms on
// the PC's temporary file system, so a pass of the writer thread never
// delays the next one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "twfc/fcconfig.h"

namespace {

std::string& BenchRoot() {
  static std::string root = [] {
    char tmpl[] = "/tmp/zel-bench-config-XXXXXX";
    std::string r = ::mkdtemp(tmpl) ? tmpl : "/tmp/zel-bench-config";
    std::filesystem::create_directories(r + "/mnt/flash");
    platform::SetBoardRootForTests(r);
    std::atexit([] { std::filesystem::remove_all(platform::BoardRoot()); });
    return r;
  }();
  return root;
}

void Fill(FCConfig& config, int keys) {
  for (int i = 0; i < keys; ++i) {
    config.SetString("Section" + std::to_string(i % 10), "key" + std::to_string(i),
                     "value of setting number " + std::to_string(i));
  }
}

FCConfig* g_shared = nullptr;
std::atomic<bool> g_stopWriter{false};
std::atomic<int64_t> g_writes{0};
std::thread g_writer;

// The benchmark threads read; with a writer, one more thread sets a value
// every pauseUs microseconds (0: without pause, the worst case; the
// station's writers set a value now and then).
void GetterBench(benchmark::State& state, bool withWriter, int pauseUs) {
  if (state.thread_index() == 0) {
    g_shared = new FCConfig("", "Settings");
    Fill(*g_shared, 500);
    g_stopWriter = false;
    g_writes = 0;
    if (withWriter) {
      g_writer = std::thread([pauseUs] {
        int i = 0;
        while (!g_stopWriter.load(std::memory_order_relaxed)) {
          g_shared->SetInt("Section3", "key3", ++i);
          g_writes.fetch_add(1, std::memory_order_relaxed);
          if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        }
      });
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(g_shared->GetInt("Section7", "key257", 0));
  if (state.thread_index() == 0) {
    g_stopWriter = true;
    if (g_writer.joinable()) g_writer.join();
    state.counters["writes"] = benchmark::Counter(static_cast<double>(g_writes.load()), benchmark::Counter::kIsRate);
    delete g_shared;
    g_shared = nullptr;
  }
}

void BM_GetterWithOneWriter(benchmark::State& state) { GetterBench(state, true, 100); }
BENCHMARK(BM_GetterWithOneWriter)->Threads(1)->Threads(3)->UseRealTime();

void BM_GetterWithOneUnpausedWriter(benchmark::State& state) { GetterBench(state, true, 0); }
BENCHMARK(BM_GetterWithOneUnpausedWriter)->Threads(1)->Threads(3)->UseRealTime();

void BM_GetterReadersOnly(benchmark::State& state) { GetterBench(state, false, 0); }
BENCHMARK(BM_GetterReadersOnly)->Threads(1)->Threads(3)->UseRealTime();

void BM_SerialiseFiveHundredKeys(benchmark::State& state) {
  FCConfig config("", "Settings");
  Fill(config, 500);
  for (auto _ : state) {
    std::ostringstream out;
    FCConfig::Serialise(config.GetSections(), out);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_SerialiseFiveHundredKeys);

void BM_WriteFiveHundredKeyFile(benchmark::State& state) {
  BenchRoot();
  FCConfig config("/mnt/flash/bench.ini", "Settings");
  config.StopFileMgt();
  Fill(config, 500);
  for (auto _ : state) {
    if (!config.WriteToFile()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(BenchRoot() + "/mnt/flash/bench.ini")));
}
BENCHMARK(BM_WriteFiveHundredKeyFile)->Unit(benchmark::kMicrosecond);

void BM_ReadFiveHundredKeyFile(benchmark::State& state) {
  BenchRoot();
  {
    FCConfig config("/mnt/flash/read.ini", "Settings");
    Fill(config, 500);
  }
  FCConfig config("/mnt/flash/read.ini", "Settings");
  config.StopFileMgt();
  for (auto _ : state) benchmark::DoNotOptimize(config.ReadFromFile());
}
BENCHMARK(BM_ReadFiveHundredKeyFile)->Unit(benchmark::kMicrosecond);

}  // namespace
