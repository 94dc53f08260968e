// Costs of the voice client on the IP dispatcher.
//
// Budgets: a conference status event (codes 7 to 10) of a client joined to
// 32 conferences of 64 participants each, with a program link per
// conference, is handled in under 50 us on the PC, so a burst of status
// changes never backs up the IP queue. The record lock, which the UI
// thread's keysets also take, is held only for a walk over the 32 records
// (well under 1 us); no lock of the client is held while the delegate runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clientpresencemanager.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/voiceclient.h"
#include "runtime/threadrole.h"
#include "twfc/fctrace.h"

namespace {

constexpr uint32_t kRecords = 32;
constexpr uint32_t kParticipants = 64;

class NullDelegate : public CVoiceClient::Delegate {
 public:
  bool Authenticate() override { return true; }
  void AbortAuthentication() override {}
  void OnAuthenticated(int32_t) override {}
  void OnConnected() override {}
  void OnDisconnected() override {}
  void OnKeepAliveMissed() override {}
  void OnKeepAliveRecovered() override {}
  void OnStatusUpdate(const CParticipantEvent&) override {}
  void OnProgramConferenceUpdated(const Presence::ProgramKey&) override { ++calls; }
  void OnDimProgram(uint32_t, const Presence::ConferenceKey&) override { ++calls; }
  void OnUnDimProgram(const Presence::ConferenceKey&) override { ++calls; }
  void JoinConference(const FCSharedPtr<Presence::Conference>&, int32_t, bool) override {}
  void LeaveConference(const FCSharedPtr<Presence::Conference>&) override {}
  uint64_t calls = 0;
};

class UpdateOnly : public IClientManager {
 public:
  bool UpdateConference(int32_t, uint32_t, uint32_t) override { return true; }
};

// A model of kRecords conferences with kParticipants listeners each, the
// last one talking in every other conference, and an IFB link from each
// conference to its program; one client joined to all of them.
struct Station {
  Station() {
    const ThreadRole saved = CurrentThreadRole();
    SetCurrentThreadRole(ThreadRole::kOxpProcessing);
    presence.reset(new IClient::Manager());
    presence->CreateCollections();
    presence->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", OXPAddress::FromGroups(0xa, 1, 7, 0), "1.0");
    for (uint32_t p = 1; p <= kParticipants; ++p) {
      presence->LoginParticipantWithServerBypass(OXPAddress::FromGroups(0xa, 1, 7, static_cast<uint16_t>(p)),
                                                 Presence::ParticipantKey(p), "client_oxr.bp", "P" + std::to_string(p));
    }
    CVoiceClientServices services;
    services.clientManager = &commands;
    services.presence = presence.get();
    services.post = [](fcEvent* e) { delete e; };
    services.boardType = 3;
    services.subscribe = false;
    client = CVoiceClient::Create(nullptr, &delegate, Presence::ParticipantKey(0x1000), 1, services);
    client->myConnectionId = 5;
    for (uint32_t c = 1; c <= kRecords; ++c) {
      auto conference = presence->Presence::Manager::AddConference(Presence::ConferenceKey(c), "C");
      presence->Presence::Manager::AddConference(Presence::ConferenceKey(0x10000 + c), "P");
      presence->LinkConferences(
          Presence::ConferenceConfLinkKey(Presence::ConferenceKey(c), Presence::ConferenceKey(0x10000 + c)), 3);
      for (uint32_t p = 1; p <= kParticipants; ++p) {
        const bool talks = p == kParticipants && c % 2 == 0;
        presence->JoinConference(
            Presence::ParticipantConfLinkKey(Presence::ParticipantKey(p), Presence::ConferenceKey(c)),
            talks ? Presence::CONF_REQUEST_TALK_LISTEN : Presence::CONF_REQUEST_LISTEN);
      }
      client->JoinConference(conference, 1, false);
    }
    SetCurrentThreadRole(saved);
  }
  UpdateOnly commands;
  NullDelegate delegate;
  std::unique_ptr<IClient::Manager> presence;
  std::shared_ptr<CVoiceClient> client;
};

// Built once and kept for the program's life.
Station& TheStation() {
  static Station* station = new Station;
  return *station;
}

void BM_ConferenceStatusEvent(benchmark::State& state) {
  g_fcTraceMask.store(0);
  Station& station = TheStation();
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t code = 7 + (i % 4);
    const uint32_t conference = 1 + (i / 4) % kRecords;
    const uint32_t participant = 1 + (i / 4) % kParticipants;
    CConferenceConnectionEvent event(
        5, code,
        Presence::ParticipantConfLinkKey(Presence::ParticipantKey(participant), Presence::ConferenceKey(conference)),
        0);
    station.client->OnConnectionEvent(event);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["delegate_calls"] = static_cast<double>(station.delegate.calls);
}
BENCHMARK(BM_ConferenceStatusEvent);

// The span for which a status event holds the record lock: one walk over
// the records.
void BM_RecordLockSpan(benchmark::State& state) {
  g_fcTraceMask.store(0);
  Station& station = TheStation();
  const Presence::ConferenceKey last(kRecords);
  for (auto _ : state) benchmark::DoNotOptimize(station.client->HasConference(last));
}
BENCHMARK(BM_RecordLockSpan);

// A keyset's talk request on a joined conference while the request is new:
// the record lock is held twice briefly, never while the manager or the
// delegate is called.
void BM_JoinConferenceToggle(benchmark::State& state) {
  g_fcTraceMask.store(0);
  Station& station = TheStation();
  auto conference = station.presence->GetConference(Presence::ConferenceKey(0x10001));
  int32_t request = 1;
  for (auto _ : state) {
    request = request == 1 ? 2 : 1;
    station.client->JoinConference(conference, request, false);
  }
}
BENCHMARK(BM_JoinConferenceToggle);

}  // namespace
