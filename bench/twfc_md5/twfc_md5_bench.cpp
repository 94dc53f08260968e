// MD5 throughput on short texts (the passwords and login identifiers the
// station digests) and on long buffers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "twfc/fcmd5.h"

namespace {

void BM_MD5Buffer(benchmark::State& state) {
  const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  uint8_t digest[16];
  for (auto _ : state) {
    FCMD5Context context;
    FCMD5Init(&context);
    FCMD5Update(&context, data.data(), data.size());
    FCMD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MD5Buffer)->Arg(16)->Arg(64)->Arg(1024)->Arg(65536)->Arg(1 << 20);

void BM_MD5HexDigestOfPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FCMD5HexDigest("correct horse battery", "admin:zel:"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MD5HexDigestOfPassword);

}  // namespace
