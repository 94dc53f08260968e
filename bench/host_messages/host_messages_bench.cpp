// A host's login burst applied by the station: 200 conferences (lists of
// 20), 500 participants' statuses and their 500 conference memberships
// (lists of 20), handed as link payloads to the station's session data
// connection, decoded and applied by the client OXP manager's handlers to
// the real presence model, each posting its connection events. Reports the
// time per burst, heap allocations (C and C++) and events posted per burst.
// Each iteration starts from an empty model (not timed).
// Budget (PC): a burst stays within a few tens of milliseconds, so that the
// "OxpProcessing" thread, which also carries the calls' audio, is held up
// for a handful of its 3 ms cycles at most.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/sess/pb_writer.h"
#include "base/clientpresencemanager.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpdataendpoint.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "runtime/threadrole.h"
#include "sess/sessdataconnection.h"
#include "support/allocation_count.h"
#include "twfc/fcconfig.h"
#include "twfc/fcevent.h"

namespace {

using sess_test::Bytes;
using sess_test::Frame;
using sess_test::Pb;

constexpr uint32_t kConferences = 200;
constexpr uint32_t kParticipants = 500;
constexpr uint32_t kPerList = 20;
constexpr uint64_t kConferenceService = 0x7FFFFFFFFFFF0000ull;
constexpr uint64_t kStatusService = 0x7FFFFFFFFF000000ull;

uint64_t g_events = 0;

class BenchOxpManager : public IClientOxpManager {
 public:
  using IClientOxpManager::IClientOxpManager;

 protected:
  std::string GetProgramVersion() const override { return "zel-1.0.1.0"; }
};

// The burst, in the order a host sends it.
std::vector<Bytes> LoginBurst() {
  std::vector<Bytes> burst;
  for (uint32_t first = 0; first < kConferences; first += kPerList) {
    Pb list;
    for (uint32_t c = first; c < first + kPerList; ++c) {
      list.M(2, Pb().U(1, c + 1).S(2, "Conference " + std::to_string(c + 1)).U(5, 2));
    }
    burst.push_back(Frame(9002, list, kConferenceService));
  }
  for (uint32_t p = 0; p < kParticipants; ++p) {
    const uint32_t key = 0x1000 + p;
    burst.push_back(
        Frame(10002, Pb().U(2, key).U(3, 11).U(4, 0x7FFF000100000000ull | key).U(5, 4).S(7, "BP " + std::to_string(p)),
              kStatusService));
  }
  for (uint32_t first = 0; first < kParticipants; first += kPerList) {
    Pb list;
    for (uint32_t p = first; p < first + kPerList; ++p) {
      list.M(2, Pb().U(1, 0x1000 + p).U(2, p % kConferences + 1).S(3, "BP").U(4, 2).U(5, 11));
    }
    burst.push_back(Frame(9625, list, kConferenceService));
  }
  return burst;
}

struct Station {
  static constexpr uint16_t kToken = 5;
  Station() {
    // Presence creates participants only on the scheduler thread, which the
    // benchmark thread stands in for.
    SetCurrentThreadRole(ThreadRole::kOxpProcessing);
    IClientConfig::Instance().SetConfig(&store, nullptr);
    IClient::Manager::Instance().CreateCollections();
    IClient::Manager::Instance().SetConnectionEvents(&linkEvents);
    task.SetParticipantKey(0x21);
    task.SetConnectionType(1);
    task.SetLocalCallNumber(kToken);
    task.SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
    manager.AddTask(task);
  }
  static void Count(fcEvent* event) {
    ++g_events;
    delete event;
  }
  FCConfig store{"", "Settings"};
  ConnectionEventPoster linkEvents{&Station::Count};
  BenchOxpManager manager{IClientConfig::Instance(), &Station::Count, [](const std::string&) {}};
  IClientOxpDataEndpoint endpoint{manager};
  IClientTask task;
  std::shared_ptr<CSessDataConnection> session = std::make_shared<CSessDataConnection>(endpoint, kToken, nullptr);
};

void BM_LoginBurst500Participants200Conferences(benchmark::State& state) {
  static Station* station = new Station();
  const std::vector<Bytes> burst = LoginBurst();
  uint64_t allocations = 0, events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    IClient::Manager::Instance().ResetPresenceModel();
    const uint64_t allocationsBefore = g_allocations.load();
    const uint64_t eventsBefore = g_events;
    state.ResumeTiming();
    for (const Bytes& payload : burst) {
      station->session->OnReceive(payload.data(), static_cast<uint32_t>(payload.size()));
    }
    state.PauseTiming();
    allocations += g_allocations.load() - allocationsBefore;
    events += g_events - eventsBefore;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["messages"] = static_cast<double>(burst.size());
  state.counters["allocs/burst"] = static_cast<double>(allocations) / n;
  state.counters["events/burst"] = static_cast<double>(events) / n;
  IClient::Manager& presence = IClient::Manager::Instance();
  state.counters["participants"] =
      presence.GetParticipant(Presence::ParticipantKey(0x1000 + kParticipants - 1)) ? kParticipants : 0;
  // An empty model at exit: the presence singleton's destructor would
  // otherwise lock the items' data locks, statics destroyed before it.
  presence.ResetPresenceModel();
}
BENCHMARK(BM_LoginBurst500Participants200Conferences)->Unit(benchmark::kMillisecond);

}  // namespace
