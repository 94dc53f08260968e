// Costs of the client OXP side on the "OxpProcessing" thread.
//
// Budgets: no scheduler cycle overruns the 3 ms cycle while a host call is
// set up (call action, OXP set-up, data endpoint and direct audio path), and
// a live call action that drains a burst of conference and other-call
// requests stays far below one cycle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpclient.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "oxp/oxp_settings.h"
#include "runtime/threadrole.h"
#include "twfc/fcconfig.h"
#include "twfc/fcevent.h"
#include "twfc/fcscheduler.h"
#include "twfc/fcsock.h"

namespace {

// The host stands on loopback here.
class LoopbackManager : public IClientOxpManager {
 public:
  using IClientOxpManager::IClientOxpManager;

 protected:
  bool IsUsableMediaServer(const std::string& host) const override { return host == "127.0.0.1"; }
};

IClientConfig& Config(uint16_t hostPort) {
  static FCConfig store("", "Settings");
  IClientConfig& c = IClientConfig::Instance();
  c.SetConfig(&store, nullptr);
  store.SetString("Connection", "oxpBaseListenInterfaces", "127.0.0.1");
  c.SetOxpBaseListenPort(47000);
  c.SetMediaServer("127.0.0.1:" + std::to_string(hostPort));
  c.SetCodec(IClientConfig::kCodecPcm);
  c.SetCodecSamplingRate(16000);
  c.SetCodecFrameDuration(10);
  return c;
}

// One host call set up and cleared per iteration; reports the longest
// scheduler cycle and the cycles above 3 ms during the set-up, and the
// longest cycle of the clearing (not timed).
void BM_CallSetUpCycles(benchmark::State& state) {
  // The benchmark's thread runs the cycles: it stands in for OxpProcessing.
  ScopedThreadRole processing(ThreadRole::kOxpProcessing);
  OXPManager host;
  host.SetListenInterfaces({"127.0.0.1"});
  host.SetListenPort(47100);
  if (!host.Start(nullptr)) {
    state.SkipWithError("host cannot listen");
    return;
  }
  LoopbackManager manager(
      Config(host.GetListenPort()), [](fcEvent* e) { delete e; }, [](const std::string&) {});
  if (!manager.Initialise(false)) {
    state.SkipWithError("station cannot listen");
    return;
  }
  IClientOxpActionContext context(&manager);
  auto shared = std::shared_ptr<IClientOxpActionContext>(&context, [](IClientOxpActionContext*) {});
  int64_t longestUs = 0, overruns = 0, cycles = 0, teardownUs = 0;
  for (auto _ : state) {
    IClientTask task;
    task.SetConnectionType(1);
    task.SetParticipantKey(0x21);
    task.SetUserName("bench");
    task.SetMediaServer("127.0.0.1", host.GetListenPort());
    task.SetCallKey(kOxpDefaultCallKey);
    task.SetDeviceNames("", "");
    task.SetCallNumber(manager.AllocateCallNumber());
    task.SetTaskStatus(IClientTask::TaskStatus_ToDoCallSetup, IClientTask::kResultNone);
    (new IClientOxpCallAction(shared, task))->RegisterToScheduler(true);
    for (int i = 0; i < 2000 && task.GetTaskStatus() != IClientTask::TaskStatus_CallInProgress; ++i) {
      const auto start = std::chrono::steady_clock::now();
      FCScheduler::Instance().RunCycle();
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      longestUs = std::max(longestUs, us);
      overruns += us > 3000 ? 1 : 0;
      ++cycles;
    }
    if (task.GetTaskStatus() != IClientTask::TaskStatus_CallInProgress) {
      state.SkipWithError("call did not come up");
      break;
    }
    state.PauseTiming();
    manager.DisconnectAll();
    host.DisconnectAll();
    // The ended call's actions are deleted by the scheduler's garbage
    // collection, one per cycle: measured apart from the set-up.
    for (int i = 0; i < 250; ++i) {
      const auto start = std::chrono::steady_clock::now();
      FCScheduler::Instance().RunCycle();
      teardownUs = std::max(
          teardownUs,
          static_cast<int64_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    state.ResumeTiming();
  }
  context.ClearHandler();
  for (int i = 0; i < 10; ++i) FCScheduler::Instance().RunCycle();
  state.counters["longest_cycle_us"] = static_cast<double>(longestUs);
  state.counters["overruns"] = static_cast<double>(overruns);
  state.counters["cycles"] = static_cast<double>(cycles);
  state.counters["teardown_longest_cycle_us"] = static_cast<double>(teardownUs);
}
BENCHMARK(BM_CallSetUpCycles)->Unit(benchmark::kMillisecond)->Iterations(20);

// A live call's action draining a burst of requests (no data connection for
// the token: the forwarders find nothing, so this is the action's own cost).
void BM_LiveCallActionBurst(benchmark::State& state) {
  LoopbackManager manager(
      Config(6001), [](fcEvent* e) { delete e; }, [](const std::string&) {});
  auto context = std::make_shared<IClientOxpActionContext>(&manager);
  IClientTask task;
  task.SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
  task.SetDataLinkUp();
  IClientOxpCallAction action(context, task);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 16; ++i) {
      task.QueueConferenceAction(100 + i, IClientTask::kConfStatusChange, 2);
      task.QueueOtherCallAction(9, 1);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(action.Run());
  }
}
BENCHMARK(BM_LiveCallActionBurst)->Unit(benchmark::kMicrosecond);

}  // namespace
