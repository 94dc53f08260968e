// Remote mic kill and all-talk walk every conference of the presence model:
// two keysets on conferences 3 and 7, 2,000 static conferences in the real
// client presence (the station linked to every other one), the default
// delegate over the presence adapter, a client manager that only counts.
//
// Instruction counts: run under callgrind with the collection limited to the
// two blocks, as bench/ui/callgrind.sh does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clientpresencemanager.h"
#include "keyset_fakes.h"
#include "runtime/threadrole.h"
#include "ui/keysets/keysetadapters.h"

using namespace keyset_test;

class CountingClientManager : public IKeysetClientManager {
 public:
  bool UpdateConference(int32_t, const Presence::ConferenceKey&, uint32_t) override { return ++requests != 0; }
  bool MuteConference(int32_t, const Presence::ConferenceKey&) override { return ++requests != 0; }
  bool UnMuteConference(int32_t, const Presence::ConferenceKey&) override { return ++requests != 0; }
  bool SetConferenceVolume(int32_t, const Presence::ConferenceKey&, uint16_t, bool) override { return ++requests != 0; }
  bool CallConferenceParticipants(int32_t, const Presence::ConferenceKey&, bool) override { return ++requests != 0; }
  bool RMKConferenceParticipants(int32_t, const Presence::ConferenceKey&) override { return ++requests != 0; }
  uint64_t requests = 0;
};

// Outside the anonymous namespace, so callgrind's names of them have no blank.
__attribute__((noinline)) void RmkBlock(CUIKeysetDefaultDelegate& delegate, CKeysetList& list) {
  delegate.OnRMKButton(list);
}
__attribute__((noinline)) void AllTalkBlock(CUIKeysetDefaultDelegate& delegate, CKeysetList& list, bool on) {
  delegate.OnAllTalk(list, on);
}

namespace {

constexpr uint32_t kStation = 0x1a2b;
constexpr uint32_t kConferences = 2000;

struct Station {
  Station() {
    SetCurrentThreadRole(ThreadRole::kOxpProcessing);
    manager = std::make_unique<IClient::Manager>();
    manager->CreateCollections();
    manager->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", OXPAddress::FromGroups(0xa, 1, 7, 0), "1.0");
    manager->LoginParticipantWithServerBypass(OXPAddress::FromGroups(0xa, 1, 7, 1), Presence::ParticipantKey(kStation),
                                              "client_oxr.bp", "Station");
    for (uint32_t id = 1; id <= kConferences; ++id) {
      manager->AddConference(Presence::ConferenceKey(id), "C" + std::to_string(id));
      if (id % 2 == 1) {
        manager->JoinConference(
            Presence::ParticipantConfLinkKey(Presence::ParticipantKey(kStation), Presence::ConferenceKey(id)),
            Presence::CONF_REQUEST_LISTEN);
      }
    }
    model = std::make_unique<ClientPresenceKeysetModel>(*manager);
    settings.channels = {{3}, {7}};
    station.Add(3);
    station.Add(7);
    client = std::make_shared<FakeVoiceClient>(7, kStation, log);
    primary = client;
    InterlockGroups::ResetForTests();
    delegate = new TestDelegate(primary, {station, *model, counter, settings}, log);
    list = std::make_unique<TestKeysetList>(delegate, 2, CKeysetList::Services{settings, station, nullptr}, activity,
                                            log, client);
    list->station = &station;
    list->Init();
    for (unsigned i = 0; i < 2; ++i) list->UpdateKeysetChannel(i, settings.GetKeysetChannelId(static_cast<int>(i)));
  }
  ~Station() {
    list.reset();
    const bool wasDestructed = Singleton<IClient::Manager>::is_destructed;
    manager.reset();
    Singleton<IClient::Manager>::is_destructed = wasDestructed;
  }

  Log log;
  FakeSettings settings{2};
  FakeStationPresence station{log};
  CountingClientManager counter;
  FakeActivity activity;
  std::unique_ptr<IClient::Manager> manager;
  std::unique_ptr<ClientPresenceKeysetModel> model;
  std::shared_ptr<FakeVoiceClient> client;
  KeysetVoiceClientPtr primary;
  TestDelegate* delegate = nullptr;
  std::unique_ptr<TestKeysetList> list;
};

// Arg: the role's rmkBtnMode (1 the keysets' conferences, 2 all).
void BM_OnRMKButton(benchmark::State& state) {
  Station s;
  s.settings.rmkMode = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    RmkBlock(*s.delegate, *s.list);
    s.log.Clear();
  }
  state.counters["requests/call"] =
      benchmark::Counter(static_cast<double>(s.counter.requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OnRMKButton)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One iteration: all-talk on, then off. Arg 1: all conferences, 0: visible.
void BM_OnAllTalk(benchmark::State& state) {
  Station s;
  s.settings.allTalkAll = state.range(0) != 0;
  for (auto _ : state) {
    AllTalkBlock(*s.delegate, *s.list, true);
    AllTalkBlock(*s.delegate, *s.list, false);
    s.log.Clear();
  }
  state.counters["requests/pair"] =
      benchmark::Counter(static_cast<double>(s.counter.requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OnAllTalk)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
