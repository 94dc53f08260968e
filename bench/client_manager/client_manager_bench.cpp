// Costs of the client manager.
//
// Budgets: a conference request made on another thread (the UI dispatcher)
// reaches the "OxpProcessing" thread's call action within 1 ms on the PC
// (the loop is woken by the request, not by its 100 ms pass wait), and a
// pass of the loop holds the list lock, which every command waits for, for
// under 20 us with 8 host connections.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/hostlink/clientconfig.h"
#include "core/hostlink/iclientmanager.h"
#include "twfc/fcconfig.h"
#include "twfc/fcevent.h"
#include "twfc/fctrace.h"

namespace {

// The "OxpProcessing" side: the call actions the loop schedules run on a
// thread of their own, which drains the task's conference requests.
class ProcessingThread : public IClientOxpServices {
 public:
  ProcessingThread() : m_thread([this] { Run(); }) {}
  ~ProcessingThread() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void Init(IClientManager&) override {}
  bool Start() override { return true; }
  void Stop() override {}
  uint16_t NewCallNumber() override { return 1; }
  void QueueCallAction(IClientTask& task) override {
    task.AddRef();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(&task);
    }
    m_changed.notify_all();
  }
  void QueueConferenceLinkAction(IClientTask&) override {}
  bool StopCommunication() override { return true; }
  bool StartCommunication(uint16_t) override { return true; }
  bool CheckTransmitError() override { return false; }
  std::shared_ptr<OXPConnection> GetConnectionByRemoteAddress(uint64_t) override { return nullptr; }
  bool GetStatistics(uint16_t, IClientConnectionStatistics&) override { return false; }

  // Waits until the call actions have carried out n conference requests.
  void WaitForActions(uint64_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done >= n; });
  }
  uint64_t Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      IClientTask* task = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      uint64_t n = 0;
      while (task->DequeueConferenceAction()) ++n;
      task->RemoveRef();
      lock.lock();
      m_done += n;
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<IClientTask*> m_queue;
  uint64_t m_done = 0;
  bool m_stop = false;
  std::thread m_thread;
};

// The manager and its configuration; the processing thread is made after
// it and so ends before the tasks it works on are deleted.
struct Station {
  Station() : store("", "Settings") {
    g_fcTraceMask.store(0);
    config.SetConfig(&store, nullptr);
    manager.reset(new IClientManager(&config));
    manager->SetPoster([](fcEvent* e) { delete e; });
  }
  ~Station() {
    manager.reset();
    Singleton<IClientManager>::is_destructed = false;
  }
  // A connection whose call is up.
  int32_t Connected(int i) {
    int32_t id = -1;
    manager->CreateConnection(id, "user" + std::to_string(i), "", "127.0.0.1", 0, 0x21, "127.0.0.1", 6001, 0, -1, 5000,
                              "", "");
    manager->WithTask(id, [](IClientTask& t) { t.SetTaskStatus(IClientTask::TaskStatus_CallInProgress, 0); });
    return id;
  }
  FCConfig store;
  IClientConfig config;
  std::unique_ptr<IClientManager> manager;
};

void BM_UpdateConferenceReachesTheProcessingThread(benchmark::State& state) {
  Station station;
  ProcessingThread processing;
  station.manager->Init(&processing, 1, 0);
  const int32_t id = station.Connected(0);
  std::thread loop([&] { station.manager->Start(); });
  while (!station.manager->IsStarted()) std::this_thread::yield();
  uint64_t expected = processing.Done();
  for (auto _ : state) {
    station.manager->UpdateConference(id, 300, (expected & 1) ? 1 : 2);
    processing.WaitForActions(++expected);
  }
  station.manager->ShutDownApplication(0);
  loop.join();
  Singleton<IClientConfig>::is_destructed = false;
}
BENCHMARK(BM_UpdateConferenceReachesTheProcessingThread)->UseRealTime();

// One pass of the loop over n connections with calls up and nothing to do:
// the time the list lock is held for the walk.
void BM_LoopPassListLockHold(benchmark::State& state) {
  Station station;
  ProcessingThread processing;
  station.manager->Init(&processing, 1, 0);
  for (int i = 0; i < state.range(0); ++i) station.Connected(i);
  for (auto _ : state) benchmark::DoNotOptimize(station.manager->RunPass());
  Singleton<IClientConfig>::is_destructed = false;
}
BENCHMARK(BM_LoopPassListLockHold)->DenseRange(1, 8);

// The same pass with a request pending on every connection: the walk then
// also schedules every task's call action.
void BM_LoopPassWithRequests(benchmark::State& state) {
  Station station;
  ProcessingThread processing;
  station.manager->Init(&processing, 1, 0);
  std::vector<int32_t> ids;
  for (int i = 0; i < state.range(0); ++i) ids.push_back(station.Connected(i));
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t id : ids) station.manager->MuteConference(id, 300);
    state.ResumeTiming();
    benchmark::DoNotOptimize(station.manager->RunPass());
  }
  Singleton<IClientConfig>::is_destructed = false;
}
BENCHMARK(BM_LoopPassWithRequests)->Arg(1)->Arg(8);

}  // namespace
