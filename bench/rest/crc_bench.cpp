// CRC-32 over a root file-system bank (13 MiB), as the image check and the
// running-image validation compute it, beside zlib's crc32 on the same bytes.
// Budget: the station's table CRC within 2x of zlib's on the PC (zlib uses
// wider folding where the CPU has it), which keeps a bank check on the
// 528 MHz board in the seconds range.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "update/crc32.h"
#ifdef ZEL_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

const size_t kBankBytes = 13 * 1024 * 1024;

const std::vector<uint8_t>& Bank() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kBankBytes);
    std::mt19937 random(1);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    return b;
  }();
  return bytes;
}

void BM_Crc32Bank(benchmark::State& state) {
  const auto& bank = Bank();
  for (auto _ : state) {
    // In pieces of 8192 bytes, as the image check reads them.
    uint32_t crc = 0;
    for (size_t at = 0; at < bank.size(); at += 8192) crc = Crc32(crc, bank.data() + at, 8192);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBankBytes));
}
BENCHMARK(BM_Crc32Bank)->Unit(benchmark::kMillisecond);

#ifdef ZEL_BENCH_ZLIB
void BM_ZlibCrc32Bank(benchmark::State& state) {
  const auto& bank = Bank();
  for (auto _ : state) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t at = 0; at < bank.size(); at += 8192) crc = crc32(crc, bank.data() + at, 8192);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBankBytes));
}
BENCHMARK(BM_ZlibCrc32Bank)->Unit(benchmark::kMillisecond);
#endif

// The two must agree, or the figures compare different work.
void BM_Crc32AgreesWithZlib(benchmark::State& state) {
  const auto& bank = Bank();
  for (auto _ : state) {
    const uint32_t ours = Crc32(0, bank.data(), 1 << 20);
#ifdef ZEL_BENCH_ZLIB
    if (ours != crc32(0L, bank.data(), 1 << 20)) state.SkipWithError("CRC differs from zlib's");
#endif
    benchmark::DoNotOptimize(ours);
  }
}
BENCHMARK(BM_Crc32AgreesWithZlib)->Iterations(1);

}  // namespace
