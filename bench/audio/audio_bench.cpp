// The mixer's refresh: every change of a routing gain recomputes the 42
// coefficients and writes the driver record (to the simulated driver file).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/caudio.h"
#include "platform/paths.h"

// Outside the anonymous namespace, so callgrind's name of it has no blank.
__attribute__((noinline)) void RefreshBlock(CMixer& mixer) { mixer.RefreshDriverCoefficients(); }

namespace {

void MakeRoot() {
  static bool made = false;
  if (made) return;
  made = true;
  char tmpl[] = "/tmp/zel-bench-audio-XXXXXX";
  const std::string root = ::mkdtemp(tmpl) ? tmpl : "/tmp/zel-bench-audio";
  std::filesystem::create_directories(root + "/proc/audio");
  std::ofstream(root + "/proc/audio/driver_coefficients");
  platform::SetBoardRootForTests(root);
  std::atexit([] { std::filesystem::remove_all(platform::BoardRoot()); });
}

void BM_RefreshDriverCoefficients(benchmark::State& state) {
  MakeRoot();
  CAudio audio;
  audio.Mixer().SetBalance(audio.NetworkInput(4), 10);
  audio.Mixer().SetGain(audio.NetworkOutput(4), audio.PanelMic(), DbToGain(0));
  for (auto _ : state) RefreshBlock(audio.Mixer());
}
BENCHMARK(BM_RefreshDriverCoefficients);

void BM_SetBalance(benchmark::State& state) {
  MakeRoot();
  CAudio audio;
  int position = 0;
  for (auto _ : state) {
    audio.Mixer().SetBalance(audio.NetworkInput(5), position);
    position = (position + 1) % 31;
  }
}
BENCHMARK(BM_SetBalance);

}  // namespace
