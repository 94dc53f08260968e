// Cost of a login storm: a host comes online and then reports N participants
// (1,000 and 10,000), each logging in under that host with its own OXP
// address. Every login first asks whether the address is known already, so
// the cost of that look-up decides whether the storm grows linearly or with
// the square of N.
//
// BM_LoginStorm times the whole storm; bench/presence_login/callgrind.sh
// counts the instructions of one login (LoginOne) averaged over the storm.
// BM_AddressLookup times one look-up of an address in a model of N
// participants, for the participant with the highest key (the worst case of
// a walk in key order) and for an address nobody has.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "presence/manager.h"
#include "support/quiet_presence_items.h"

namespace {

using namespace Presence;
using namespace bench_support;

constexpr char kHostIp[] = "10.1.7.1";

class BenchManager : public QuietManager {
 public:
  // The server holds its participants and they hold it: the host goes
  // offline so that nothing outlives the manager.
  ~BenchManager() override { ServerOffline(kHostIp); }
};

struct Login {
  OXPAddress address;
  ParticipantKey key;
  std::string name;
  std::string displayName;
};

// The host's participants, built outside the measured part. Addresses are
// a:1:7:1 .. a:1:7:N under the host a:1:7:0; keys run the other way, so that
// key order and arrival order differ as they do on a real host.
std::vector<Login> Logins(uint32_t count) {
  std::vector<Login> logins;
  logins.reserve(count);
  for (uint32_t p = 1; p <= count; ++p) {
    logins.push_back(Login{OXPAddress::FromGroups(0xa, 1, 7, static_cast<uint16_t>(p)), ParticipantKey(count + 1 - p),
                           "client_oxr.bp." + std::to_string(p), "Beltpack " + std::to_string(p)});
  }
  return logins;
}

void HostOnline(BenchManager& manager) {
  OXPAddress serverAddress = OXPAddress::FromGroups(0xa, 1, 7, 0);
  manager.ServerOnline(kHostIp, serverAddress, "2.1", "host", ServerKey(1));
}

}  // namespace

namespace login_bench {
// Kept out of line, and out of the anonymous namespace, so that callgrind
// can find and count one login.
__attribute__((noinline)) bool LoginOne(BenchManager& manager, const Login& login) {
  return manager.LoginParticipant(login.address, login.key, login.name, login.displayName);
}
}  // namespace login_bench

namespace {

using login_bench::LoginOne;

void BM_LoginStorm(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::vector<Login> logins = Logins(count);
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<BenchManager>();
    HostOnline(*manager);
    state.ResumeTiming();

    for (const Login& login : logins) {
      if (!LoginOne(*manager, login)) state.SkipWithError("a login failed");
    }

    state.PauseTiming();
    if (manager->GetParticipant(logins.back().address) == nullptr) state.SkipWithError("the last login is missing");
    manager.reset();
    state.ResumeTiming();
  }
  state.counters["logins_per_s"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["us_per_login"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoginStorm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// range(1): 0 looks up the participant with the highest key, 1 an unknown
// address.
void BM_AddressLookup(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::vector<Login> logins = Logins(count);
  BenchManager manager;
  HostOnline(manager);
  for (const Login& login : logins) manager.LoginParticipant(login.address, login.key, login.name, login.displayName);
  const bool unknown = state.range(1) != 0;
  // The first to log in has the highest key.
  const OXPAddress wanted = unknown ? OXPAddress::FromGroups(0xb, 1, 7, 1) : logins.front().address;
  for (auto _ : state) {
    FCSharedPtr<Participant> found = manager.GetParticipant(wanted);
    benchmark::DoNotOptimize(found);
    if ((found == nullptr) != unknown) state.SkipWithError("wrong look-up result");
  }
}
BENCHMARK(BM_AddressLookup)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
