// Data frames through one call between two endpoints on loopback ports, with
// the scheduler paced as on the board (a cycle every 10 ms without audio,
// every 2.667 ms with the PCM devices pacing it) and unpaced (cycles back to
// back: the work per frame alone). A call takes one received frame per
// cycle, so the paced rates are the protocol's own ceiling; the CPU per
// 1,000 frames covers both endpoints' receiver, transmitter and call work.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "oxp/oxp_connection.h"
#include "oxp/oxp_manager.h"
#include "oxp/oxp_settings.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

namespace {

class CountingLink : public IOXPDataProcessor {
 public:
  uint64_t frames = 0;
  uint64_t bytes = 0;
  void OnReceiveData(oxp_frame* frame) override {
    ++frames;
    bytes += frame->length - OXP_FULL_HEADER_SIZE;
  }
};

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::unique_ptr<OXPManager> Endpoint() {
  auto m = std::make_unique<OXPManager>();
  m->SetListenInterfaces({"127.0.0.1"});
  m->SetListenPort(FreePort());
  return m;
}

int64_t CpuNs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void RunCycles(int n) {
  for (int i = 0; i < n; ++i) FCScheduler::Instance().RunCycle();
}

// range(0): cycle period in microseconds, 0 or below = unpaced.
void BM_DataFramesThroughOneCall(benchmark::State& state) {
  g_fcTraceMask.store(FC_TRACE_ERROR);
  auto a = Endpoint();
  auto b = Endpoint();
  if (!a->Start(nullptr) || !b->Start(nullptr)) {
    state.SkipWithError("no loopback port");
    return;
  }
  OXPConnectionParams p;
  p.username = "oxr.1.bench";
  p.media_server = "127.0.0.1";
  p.media_port = b->GetListenPort();
  p.key_token = kOxpDefaultCallKey;
  p.codec_family = OXP_CODEC_OPUS;
  p.sampling_rate = 48000;
  p.frame_time = 960;
  p.frames_per_packet = 1;
  auto near = a->ContactRemoteOXP(p, 0);
  std::shared_ptr<OXPConnection> far;
  for (int i = 0; i < 1000 && !(far && far->GetState() == OXPConnection::kConnected &&
                                near->GetState() == OXPConnection::kConnected);
       ++i) {
    RunCycles(1);
    far = b->FindConnectionByUserName("oxr.1.bench");
  }
  if (!far || near->GetState() != OXPConnection::kConnected) {
    state.SkipWithError("call did not connect");
    return;
  }
  CountingLink atA, atB;
  near->SetDataProcessor(&atA);
  far->SetDataProcessor(&atB);
  const uint8_t payload[64] = {1, 2, 3};
  FCAdaptiveSleep pace;
  const int64_t periodUs = state.range(0);
  if (periodUs > 0) pace.SetPeriod(periodUs * 1000);
  size_t sent = 0;
  const int64_t cpuStart = CpuNs();
  for (auto _ : state) {
    near->SendData(payload, sizeof(payload), &sent);
    far->SendData(payload, sizeof(payload), &sent);
    FCScheduler::Instance().RunCycle();
    if (periodUs > 0) pace.Sleep();
  }
  const int64_t cpuNs = CpuNs() - cpuStart;
  const double frames = static_cast<double>(atA.frames + atB.frames);
  state.counters["frames_per_s_one_way"] =
      benchmark::Counter(static_cast<double>(atB.frames), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_1000_frames"] = frames > 0 ? cpuNs / 1000.0 / frames * 1000.0 : 0;
  state.counters["frames_per_cycle_one_way"] =
      static_cast<double>(atB.frames) / static_cast<double>(state.iterations());
  near->SetDataProcessor(nullptr);
  far->SetDataProcessor(nullptr);
  a->DisconnectAll();
  RunCycles(200);
  near.reset();
  far.reset();
  a.reset();
  b.reset();
  RunCycles(40);
}

BENCHMARK(BM_DataFramesThroughOneCall)
    ->Arg(10000)
    ->Arg(2667)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataFramesThroughOneCall)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Fixed counts for instruction counting under callgrind: the difference of
// the two runs is the cost of 4,000 cycles with one frame each way.
BENCHMARK(BM_DataFramesThroughOneCall)->Arg(-1)->Iterations(1000);
BENCHMARK(BM_DataFramesThroughOneCall)->Arg(-1)->Iterations(5000);

}  // namespace
