// Read-back of a written bank: VerifyBlockFile over a 13 MiB image (the
// size of a bank's volume), the image file against the volume file, as the
// update does after writing. Both files sit in the PC's page cache after the
// first pass, so the figure is the comparison's own cost, not the disk's.
//
// Budget: at least 200 MiB/s on the PC, so the board's read-back is bound
// by its flash and never by the comparison. The CRC-32 of the same 13 MiB
// (the image's integrity check before writing) is measured beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "twfc/fcevent.h"
#include "update/crc32.h"
#include "update/updateclientbp.h"

namespace {

constexpr size_t kImageBytes = 13 * 1024 * 1024;

std::string& BenchRoot() {
  static std::string root = [] {
    char tmpl[] = "/tmp/zel-bench-update-XXXXXX";
    std::string r = ::mkdtemp(tmpl) ? tmpl : "/tmp/zel-bench-update";
    std::string data(kImageBytes, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4093);
    std::ofstream(r + "/image", std::ios::binary) << data;
    std::ofstream(r + "/volume", std::ios::binary) << data;
    platform::SetBoardRootForTests(r);
    std::atexit([] { std::filesystem::remove_all(platform::BoardRoot()); });
    return r;
  }();
  return root;
}

// Counts the progress events instead of queueing them.
class CountingHost : public IUpdateHost {
 public:
  std::string MasterIpAddress() override { return ""; }
  std::string MasterOxpAddress() override { return ""; }
  std::string UserName() override { return ""; }
  int ConnectionMode() override { return 1; }
  std::string LocalIpAddress() override { return "0.0.0.0"; }
  int ListenPort() override { return 8009; }
  std::string BootVersion() override { return ""; }
  int ReportedVersion() override { return 0; }
  int AuthenticateChannel(const std::string&, const std::string&, const std::string&, const std::string&, int,
                          OxapiChannelAuthResponse*) override {
    return -1;
  }
  int GetAvailableSoftware(const std::string&, const std::string&, std::vector<OxapiSoftwareFile>*) override {
    return -1;
  }
  int SetUpdateStatus(const std::string&, const std::string&, int) override { return -1; }
  void PostUiEvent(fcEvent* event) override {
    ++events;
    delete event;
  }
  void Reboot(int) override {}
  long events = 0;
};

void BM_VerifyBlockFile13MiB(benchmark::State& state) {
  const std::string& root = BenchRoot();
  CountingHost host;
  CUpdateClientBP client(host);
  for (auto _ : state) {
    const int a = ::open((root + "/image").c_str(), O_RDONLY);
    const int b = ::open((root + "/volume").c_str(), O_RDONLY);
    const bool same = client.VerifyBlockFile(a, b, kImageBytes, true);
    ::close(a);
    ::close(b);
    if (!same) state.SkipWithError("the files differ");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
  state.counters["events_per_pass"] = static_cast<double>(host.events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VerifyBlockFile13MiB)->Unit(benchmark::kMillisecond);

void BM_Crc32Of13MiB(benchmark::State& state) {
  std::string data(kImageBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_Crc32Of13MiB)->Unit(benchmark::kMillisecond);

}  // namespace
