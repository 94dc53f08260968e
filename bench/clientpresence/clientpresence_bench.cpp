// Costs of the station's presence classes on the paths that run in bursts:
// - the model reset when the station loses its hosts, with 1,000 conferences:
//   every conference must be announced as removed (counter "dropped" is the
//   conferences that were not, and must stay 0);
// - a talk on a stacked key: the group link's status change turns into one
//   join per member (N = 8 and 16 members; counter "joins" per change).
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clientpresencemanager.h"
#include "clientpresence/zelclientpresence.h"
#include "clientpresence/zelconfgroup.h"
#include "runtime/threadrole.h"

namespace {

using namespace Presence;

// Two benchmarks drive the presence model through a manager wired to stubs. Station does the
// wiring: conference changes go to CountingEvents and the joins of a group's members to
// CountingVoiceClient, which count or drop what they get, so the figures hold no audio or UI work.
// Each benchmark fills the model, zeroes the count it reports, then times the reset or the status
// change. The voice client, the settings and the group benchmark's login must agree on participant
// 100, the station's own user.
class CountingVoiceClient : public IMainVoiceClient {
 public:
  ParticipantKey GetParticipantKey() const override { return ParticipantKey(100); }
  int32_t GetConnectionId() const override { return 1; }
  void JoinConference(const FCSharedPtr<Conference>&, int32_t, bool) override { ++joins; }
  void LeaveConference(const FCSharedPtr<Conference>&) override {}
  void SetConferenceVolume(const ConferenceKey&, uint16_t) override {}
  void MuteConference(const ConferenceKey&, bool) override {}
  void CallConferenceParticipants(const ConferenceKey&, bool) override {}
  std::atomic<uint64_t> joins{0};
};

class CountingEvents : public IStationEvents {
 public:
  void PostConferenceAudio(const ConferenceKey&, bool) override {}
  void PostStationPresence(int32_t, const FCSharedPtr<Server>&) override { ++presence; }
  void PostConferenceConfig(ConferenceConfigType type, const FCSharedPtr<Conference>&, const ConferenceKey&) override {
    if (type == ConferenceConfigType::kRemove) ++removed;
  }
  void PostConferenceAddUpdate(const ConferenceKey&, bool) override {}
  // The function is dropped unrun, so work meant for the UI thread is not in the figures.
  void RunOnUiThread(std::function<void()>) override {}
  void SubscribeGroup(const FCSharedPtr<CZELConfGroup>&) override {}
  void UnsubscribeGroup(const CZELConfGroup*) override {}
  uint64_t removed = 0;
  uint64_t presence = 0;
};

// A manager with the station's factories; restores the singleton's
// destroyed mark on the way out.
struct Station {
  Station() {
    SetCurrentThreadRole(ThreadRole::kOxpProcessing);
    wasDestructed = Singleton<IClient::Manager>::is_destructed;
    manager = std::make_unique<IClient::Manager>();
    StationPresenceSettings settings;
    settings.userId = 100;
    // Init gets the addresses of holder and events, which are declared before manager and so
    // outlive it. It runs before anything is added, so that the station's factories are in place
    // by then.
    CZELClientPresence::Init(*manager, &holder, &events, settings, nullptr);
    manager->AddServer(ServerKey(1), "host", "10.0.0.1", OXPAddress::FromGroups(0xa, 1, 7, 0), "1.0");
  }
  ~Station() {
    // Deleted here rather than as a member, because the mark must be restored after the manager's
    // destructor has run.
    manager.reset();
    Singleton<IClient::Manager>::is_destructed = wasDestructed;
  }
  bool wasDestructed = false;
  std::shared_ptr<CountingVoiceClient> voice = std::make_shared<CountingVoiceClient>();
  CZELClientPresence::VoiceClientHolder holder = voice;
  CountingEvents events;
  std::unique_ptr<IClient::Manager> manager;
};

void BM_ResetWithConferences(benchmark::State& state) {
  const uint32_t conferences = static_cast<uint32_t>(state.range(0));
  Station station;
  uint64_t dropped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t id = 1; id <= conferences; ++id) station.manager->AddConference(ConferenceKey(id), "C");
    station.manager->AddServer(ServerKey(1), "host", "10.0.0.1", OXPAddress::FromGroups(0xa, 1, 7, 0), "1.0");
    // Zeroed after the refill, so that only removals announced by the reset count.
    station.events.removed = 0;
    state.ResumeTiming();
    CZELClientPresence::ResetPresenceModel();
    // Summed over all passes: 998 removals out of 1000 would add 2.
    dropped += conferences - station.events.removed;
  }
  state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_ResetWithConferences)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_GroupStatusChange(benchmark::State& state) {
  const uint32_t members = static_cast<uint32_t>(state.range(0));
  Station station;
  std::vector<ConferenceKey> keys;
  for (uint32_t id = 1; id <= members; ++id) {
    station.manager->AddConference(ConferenceKey(id), "C");
    keys.push_back(ConferenceKey(id));
  }
  station.manager->LoginParticipantWithServerBypass(OXPAddress::FromGroups(0xa, 1, 7, 100), ParticipantKey(100),
                                                    "client_oxr.bp", "Station");
  CZELConfGroup::SetUpStackedGroup(0, "S", keys);
  // 252 is the group's own conference; its members are 1 to N.
  const ParticipantConfLinkKey link(ParticipantKey(100), ConferenceKey(252));
  station.manager->JoinConference(link, CONF_REQUEST_LISTEN);
  // The join above only puts the link in listen, so whatever it caused is cleared before timing.
  station.voice->joins = 0;
  bool talk = false;
  for (auto _ : state) {
    // Alternating makes every pass a real change of status: the link starts in listen, so the
    // first pass requests talk.
    talk = !talk;
    station.manager->JoinConference(link, talk ? CONF_REQUEST_TALK_LISTEN : CONF_REQUEST_LISTEN);
  }
  // The total is divided by the iterations: 800 joins over 100 changes report 8.
  state.counters["joins"] =
      benchmark::Counter(static_cast<double>(station.voice->joins.load()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GroupStatusChange)->Arg(8)->Arg(16);

}  // namespace
