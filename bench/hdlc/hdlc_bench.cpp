// Costs of the HDLC link on the scheduler thread: stuffing a frame for the
// wire, parsing (unstuffing) a received one, and the message rate of a whole
// link at the audio cycles of 128 and 384 samples at 48 kHz (2.667 ms and
// 8 ms) and at the 10 ms cycle of a scheduler without audio. The link sends
// one I-frame per framer run, so its rate is bounded by the cycle (375 per
// second at 2.667 ms); the per-message cost must stay a small part of a
// cycle. bench/hdlc/link_rate.py measures the same through two oxpcall.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "hdlc/hdlcchannel.h"
#include "hdlc/hdlcframe.h"
#include "hdlc/hdlcframer.h"
#include "hdlc/hdlcprocessor.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"

namespace {

std::vector<uint8_t> Payload(size_t size, bool allFlags) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = allFlags ? 0x7E : static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  return bytes;
}

// A carrier that keeps what it was given for the other end; no loss.
class Pipe : public IHdlcPacketizer {
 public:
  int Write(const uint8_t* data, int length) override {
    packets.emplace_back(data, data + length);
    return length;
  }
  void DeliverTo(CHdlcChannel& channel) {
    while (!packets.empty()) {
      channel.OnReceiveData(packets.front().data(), packets.front().size());
      packets.pop_front();
    }
  }
  std::deque<std::vector<uint8_t>> packets;
};

class Counter : public IHdlcLinkListener {
 public:
  void OnConnected() override {}
  void OnDisconnected() override {}
  void OnConnectionTimeout() override {}
  void OnKeepAliveMissed() override {}
  void OnKeepAliveRecovered() override {}
  void OnReceive(const uint8_t*, int length) override {
    ++messages;
    bytes += length;
  }
  int64_t messages = 0;
  int64_t bytes = 0;
};

void Collect() {
  for (int i = 0; i < 8; ++i) FCScheduler::Instance().RunCycle();
}

void BM_Stuff(benchmark::State& state) {
  const auto payload = Payload(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  CHdlcFrame frame(hdlc::kAddressCommand, payload.data(), static_cast<int>(payload.size()));
  for (auto _ : state) {
    int length = 0;
    benchmark::DoNotOptimize(frame.GetStuffed(length));
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Stuff)->ArgNames({"bytes", "all7E"})->Args({1024, 0})->Args({1024, 1})->Args({3072, 0})->Args({3072, 1});

// Parsing received I-frames on a settled end: unstuffing, decoding, the RR
// answer and the delivery. Frames of more than one packet's worth arrive in
// two packets.
void BM_Unstuff(benchmark::State& state) {
  platform::ScopedFakeClock clock;
  const auto payload = Payload(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  std::vector<std::vector<uint8_t>> wire;
  for (int n = 0; n < 128; ++n) {
    CHdlcFrame frame(hdlc::kAddressCommand, payload.data(), static_cast<int>(payload.size()));
    frame.SetSendSequence(static_cast<uint8_t>(n));
    int length = 0;
    const uint8_t* stuffed = frame.GetStuffed(length);
    wire.emplace_back(stuffed, stuffed + length);
  }
  Pipe out;
  Counter counter;
  {
    CHdlcChannel channel(&counter);
    channel.Initialise(&out);
    channel.Open();
    const uint8_t ua[] = {0x7E, 0x03, 0x73, 0x00, 0x00, 0x7E};
    channel.OnReceiveData(ua, sizeof ua);
    size_t n = 0;
    for (auto _ : state) {
      const std::vector<uint8_t>& packet = wire[n++ & 127];
      const size_t half = packet.size() > 4096 ? packet.size() / 2 : packet.size();
      channel.OnReceiveData(packet.data(), half);
      if (half < packet.size()) channel.OnReceiveData(packet.data() + half, packet.size() - half);
      out.packets.clear();
    }
    if (counter.messages != static_cast<int64_t>(state.iterations())) state.SkipWithError("frames were not delivered");
  }
  Collect();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Unstuff)->ArgNames({"bytes", "all7E"})->Args({1024, 0})->Args({1024, 1})->Args({3072, 0})->Args({3072, 1});

// Two ends joined without loss, a steady queue of 100-byte messages from
// each side; one iteration is one scheduler cycle of the given length.
// Reports messages per second of link time and real time per cycle.
void BM_LinkMessages(benchmark::State& state) {
  const int64_t cycleUs = state.range(0);
  platform::ScopedFakeClock clock;
  Pipe ab, ba;
  Counter atA, atB;
  const auto message = Payload(100, false);
  int64_t linkUs = 0;
  {
    CHdlcChannel a(&atA), b(&atB);
    a.Initialise(&ab);
    b.Initialise(&ba);
    a.Open();
    b.Open();
    auto step = [&] {
      clock.clock().Advance(cycleUs);
      FCScheduler::Instance().RunCycle();
      ab.DeliverTo(b);
      ba.DeliverTo(a);
    };
    for (int i = 0; i < 200 && !(a.GetFramer()->IsSettled() && b.GetFramer()->IsSettled()); ++i) step();
    atA.messages = atB.messages = 0;
    for (auto _ : state) {
      while (a.GetFramer()->GetQueuedCount() < 64) a.Send(message.data(), 100);
      while (b.GetFramer()->GetQueuedCount() < 64) b.Send(message.data(), 100);
      step();
      linkUs += cycleUs;
    }
  }
  Collect();
  state.counters["msgs_per_link_s"] = static_cast<double>(atB.messages) * 1e6 / static_cast<double>(linkUs);
  state.counters["msgs_each_way"] = static_cast<double>(atB.messages);
}
BENCHMARK(BM_LinkMessages)->ArgName("cycle_us")->Arg(2667)->Arg(8000)->Arg(10000);

}  // namespace
