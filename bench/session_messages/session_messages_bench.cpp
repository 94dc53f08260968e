// Cost of packing a session message for sending (building the message,
// packing it behind the address header, counting it) and of taking a received
// one apart (address header, header, payload, class), for the scalar message
// of every conference request and for lists of 100 items, a large
// conference inventory (id, name and permissions each: about 2 KB, which fits
// one link frame; with key names and descriptions too such a list would not).
// Budget (PC): a scalar message packs and unpacks in
// well under 1 us; a 100-item list in under 50 us, so a host's whole
// inventory costs the "OxpProcessing" thread a fraction of one 3 ms cycle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "factory/sxMsgCreator.h"
#include "message/sxmsglists.h"
#include "message/sxmsgvalues.h"

namespace {

const OXPAddress kFrom(SxAddress::kStation);
const OXPAddress kTo(SxAddress::kConferenceService);

std::vector<CSxConferenceItem> Conferences(int count) {
  std::vector<CSxConferenceItem> items(count);
  for (int i = 0; i < count; ++i) {
    items[i].id = 1 + i;
    items[i].name = "Conference " + std::to_string(i);
    items[i].hasPerms = true;
    items[i].perms = 3;
  }
  return items;
}

std::vector<CVParticipantItem> Participants(int count) {
  std::vector<CVParticipantItem> items(count);
  for (int i = 0; i < count; ++i) {
    items[i].id = 0x10000 + i;
    items[i].confId = 5;
    items[i].displayname = "Beltpack " + std::to_string(i);
    items[i].type = 3;
    items[i].status = 2;
    items[i].hasCall = true;
  }
  return items;
}

void Unpack(benchmark::State& state, const std::vector<uint8_t>& frame) {
  if (frame.empty()) {
    state.SkipWithError("the message does not fit one frame");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<CSxMessage> message(sxMsgCreator::CreateFromFrame(frame.data(), frame.size(), nullptr, nullptr));
    benchmark::DoNotOptimize(message.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_PackScalar(benchmark::State& state) {
  uint32_t conference = 0;
  for (auto _ : state) {
    std::vector<uint8_t> bytes = SerializeSxMessage(kFrom, kTo, CSxMsg8_4(9500, 0x1a, ++conference & 0xFFF));
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_PackScalar);

void BM_UnpackScalar(benchmark::State& state) {
  Unpack(state, SerializeSxMessage(kTo, kFrom, CSxMsg8_4(9505, 0x1a, 2)));
}
BENCHMARK(BM_UnpackScalar);

void BM_PackConferenceList(benchmark::State& state) {
  const std::vector<CSxConferenceItem> items = Conferences(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<uint8_t> bytes = SerializeSxMessage(kFrom, kTo, CSxMsgConferenceList(items, 9003));
    if (bytes.empty()) state.SkipWithError("the message does not fit one frame");
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_PackConferenceList)->Arg(100);

void BM_UnpackConferenceList(benchmark::State& state) {
  Unpack(state,
         SerializeSxMessage(kTo, kFrom, CSxMsgConferenceList(Conferences(static_cast<int>(state.range(0))), 9002)));
}
BENCHMARK(BM_UnpackConferenceList)->Arg(100);

void BM_PackParticipantList(benchmark::State& state) {
  const std::vector<CVParticipantItem> items = Participants(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<uint8_t> bytes = SerializeSxMessage(kFrom, kTo, CSxMsgParticipantList(items, 9624));
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_PackParticipantList)->Arg(60);

void BM_UnpackParticipantList(benchmark::State& state) {
  Unpack(state,
         SerializeSxMessage(kTo, kFrom, CSxMsgParticipantList(Participants(static_cast<int>(state.range(0))), 9625)));
}
BENCHMARK(BM_UnpackParticipantList)->Arg(60);

// ZEL_BENCH_ITERATIONS=N adds a copy of each benchmark that runs exactly N
// iterations, so that an instruction count (valgrind --tool=callgrind)
// divides by a known number.
const int kFixedRegistered = [] {
  const char* text = std::getenv("ZEL_BENCH_ITERATIONS");
  const int iterations = text != nullptr ? std::atoi(text) : 0;
  if (iterations <= 0) return 0;
  benchmark::RegisterBenchmark("fixed/PackScalar", BM_PackScalar)->Iterations(iterations);
  benchmark::RegisterBenchmark("fixed/UnpackScalar", BM_UnpackScalar)->Iterations(iterations);
  benchmark::RegisterBenchmark("fixed/PackConferenceList", BM_PackConferenceList)->Arg(100)->Iterations(iterations);
  benchmark::RegisterBenchmark("fixed/UnpackConferenceList", BM_UnpackConferenceList)->Arg(100)->Iterations(iterations);
  benchmark::RegisterBenchmark("fixed/PackParticipantList", BM_PackParticipantList)->Arg(60)->Iterations(iterations);
  benchmark::RegisterBenchmark("fixed/UnpackParticipantList", BM_UnpackParticipantList)
      ->Arg(60)
      ->Iterations(iterations);
  return iterations;
}();

}  // namespace
