// A host's burst of 1,000 client-status (presence) messages arriving on a
// session data connection and reaching the endpoint's hooks: once handed to
// the connection as link payloads, once as HDLC I-frames through the call's
// receiver, the link's processor and channel. Reports time per burst and
// heap allocations per message (C and C++ together).
// Budget (PC): well under 10 ms per burst, i.e. a burst costs the
// "OxpProcessing" thread a few of its 3 ms cycles at most.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hdlc/hdlcframe.h"
#include "interface/oxpdatacall.h"
#include "platform/clock.h"
#include "sess/sessdataconnection.h"
#include "support/allocation_count.h"
#include "twfc/fcscheduler.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kBurst = 1000;

void Varint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
void Field(Bytes& out, uint32_t field, uint64_t v) {
  Varint(out, uint64_t{field} << 3);
  Varint(out, v);
}

// One client status as a host sends it: a device with a name and audio.
Bytes StatusFrame(uint32_t id) {
  Bytes out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(0x7FFFFFFF00000000ull >> (8 * i)));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(1ull >> (8 * i)));
  Field(out, 1, 10002);
  Field(out, 2, id);
  Field(out, 3, 11);
  Field(out, 4, 0x0001000200030000ull + id);
  Field(out, 5, 2);
  const char name[] = "Beltpack 0042";
  Varint(out, (7 << 3) | 2);
  Varint(out, sizeof name - 1);
  out.insert(out.end(), name, name + sizeof name - 1);
  Field(out, 14, 1);
  return out;
}

class CountingEndpoint : public OxpDataEndpoint {
 public:
  FCSharedPtr<CDataConnection> CreateConnection(WORD token, const FCSharedPtr<IOxpDataCall>& call) override {
    return std::make_shared<CSessDataConnection>(*this, token, call);
  }
  void OnReceiveStatusUpdate(const WORD&, const Presence::ParticipantKey&, uint32_t, uint64_t, bool, const FCString&,
                             uint32_t) override {
    ++updates;
  }
  void OnReceiveAudioDetection(const WORD&, const Presence::ParticipantKey&, bool) override { ++audio; }
  uint64_t updates = 0, audio = 0;
};

class BenchCall : public IOxpDataCall {
 public:
  uint16_t GetLocalCallNumber() const override { return 7; }
  uint16_t GetRemoteCallNumber() const override { return 42; }
  std::string GetUserName() const override { return "bench"; }
  bool SendData(const uint8_t*, uint32_t length, uint32_t& count) override {
    count = length;
    return true;
  }
  void SetDataProcessor(IOxpDataReceiver* r) override { receiver = r; }
  void OnNetworkTimeout() override {}
  bool IsCallEstablished() const override { return true; }
  void SetVolumeForIncomingUser(uint32_t, uint32_t, int) override {}
  IOxpDataReceiver* receiver = nullptr;
};

Bytes Stuffed(CHdlcFrame& frame) {
  int length = 0;
  const uint8_t* bytes = frame.GetStuffed(length);
  return Bytes(bytes, bytes + length);
}

void BM_PresenceBurstToConnection(benchmark::State& state) {
  CountingEndpoint endpoint;
  auto session = std::make_shared<CSessDataConnection>(endpoint, 7, nullptr);
  std::vector<Bytes> frames;
  for (int i = 0; i < kBurst; ++i) frames.push_back(StatusFrame(0x10000 + i));
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load();
    for (const Bytes& f : frames) session->OnReceive(f.data(), static_cast<uint32_t>(f.size()));
    allocations += g_allocations.load() - before;
  }
  if (endpoint.updates != endpoint.audio || endpoint.updates != static_cast<uint64_t>(state.iterations()) * kBurst)
    std::abort();
  state.counters["allocs/msg"] = static_cast<double>(allocations) / (state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_PresenceBurstToConnection)->Unit(benchmark::kMillisecond);

void BM_PresenceBurstThroughLink(benchmark::State& state) {
  platform::ScopedFakeClock clock;
  CountingEndpoint endpoint;
  auto call = std::make_shared<BenchCall>();
  endpoint.OnEstablished(call);
  for (int i = 0; i < 2; ++i) FCScheduler::Instance().RunCycle();
  CHdlcFrame ua(hdlc::kTypeU, hdlc::kAddressResponse, hdlc::kUUa);
  ua.SetPollFinal(true);
  const Bytes uaBytes = Stuffed(ua);
  call->receiver->OnReceiveData(uaBytes.data(), uaBytes.size());
  for (int i = 0; i < 2; ++i) FCScheduler::Instance().RunCycle();

  std::vector<Bytes> frames;
  for (int i = 0; i < 128; ++i) {
    const Bytes payload = StatusFrame(0x10000 + i);
    CHdlcFrame f(hdlc::kAddressCommand, payload.data(), static_cast<int>(payload.size()));
    f.SetSendSequence(static_cast<uint8_t>(i));
    f.SetAckSequence(0);
    frames.push_back(Stuffed(f));
  }
  uint64_t allocations = 0;
  int next = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load();
    for (int i = 0; i < kBurst; ++i) {
      const Bytes& f = frames[next];
      next = (next + 1) % 128;
      call->receiver->OnReceiveData(f.data(), f.size());
      // The receiver answers on its scheduler cycle.
      if ((i & 7) == 7) {
        clock.AdvanceMs(3);
        FCScheduler::Instance().RunCycle();
      }
    }
    allocations += g_allocations.load() - before;
  }
  if (endpoint.updates != static_cast<uint64_t>(state.iterations()) * kBurst) std::abort();
  state.counters["allocs/msg"] = static_cast<double>(allocations) / (state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
  endpoint.OnReleased(call);
  for (int i = 0; i < 8; ++i) FCScheduler::Instance().RunCycle();
}
BENCHMARK(BM_PresenceBurstThroughLink)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// ZEL_BENCH_ITERATIONS=N adds copies that run exactly N bursts, so that an
// instruction count (valgrind --tool=callgrind) divides by a known number.
const int kFixedRegistered = [] {
  const char* text = std::getenv("ZEL_BENCH_ITERATIONS");
  const int iterations = text != nullptr ? std::atoi(text) : 0;
  if (iterations <= 0) return 0;
  benchmark::RegisterBenchmark("fixed/PresenceBurstToConnection", BM_PresenceBurstToConnection)->Iterations(iterations);
  benchmark::RegisterBenchmark("fixed/PresenceBurstThroughLink", BM_PresenceBurstThroughLink)->Iterations(iterations);
  return iterations;
}();
}  // namespace
