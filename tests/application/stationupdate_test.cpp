// The REST update operation over the update client: what the route gets
// back, the refusal of a second update, and the stop that lets the route's
// thread be joined while the client still works.
#include "application/stationupdate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "update/updateclientbp.h"

namespace {

using namespace std::chrono_literals;

// An update client whose update runs until the test releases it.
class HeldClient : public IUpdateClient {
 public:
  bool RemoteUpdate(const std::string& file, bool viaNetwork) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_calls.push_back(file + (viaNetwork ? " network" : " local"));
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_released; });
    return m_result;
  }
  void Release(bool result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
    m_released = true;
    m_changed.notify_all();
  }
  bool WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_calls.size() >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  bool m_released = false;
  bool m_result = false;
};

TEST(RestFirmwareUpdate, TheClientsResultReachesTheRouteAndTheImageComesOverTheNetwork) {
  for (bool result : {true, false}) {
    HeldClient client;
    CRestFirmwareUpdate update(client);
    auto call = std::async(std::launch::async, [&] { return update.RemoteUpdate("zel-4.6.1.2.ubifs.gz", true); });
    ASSERT_TRUE(client.WaitForCalls(1));
    EXPECT_EQ(std::future_status::timeout, call.wait_for(50ms)) << "returned before the update ended";
    client.Release(result);
    EXPECT_EQ(result, call.get());
    EXPECT_EQ(std::vector<std::string>{"zel-4.6.1.2.ubifs.gz network"}, client.Calls());
  }
}

TEST(RestFirmwareUpdate, ASecondUpdateWhileOneRunsIsRefusedAtOnceAndALaterOneRuns) {
  HeldClient first;
  CRestFirmwareUpdate update(first);
  auto running = std::async(std::launch::async, [&] { return update.RemoteUpdate("a.gz", true); });
  ASSERT_TRUE(first.WaitForCalls(1));
  EXPECT_FALSE(update.RemoteUpdate("b.gz", true));
  first.Release(true);
  EXPECT_TRUE(running.get());
  EXPECT_EQ(std::vector<std::string>{"a.gz network"}, first.Calls()) << "the refused update reached the client";

  // Once the first has ended, the next one is taken (the client is released
  // already, so it ends at once).
  EXPECT_TRUE(update.RemoteUpdate("c.gz", true));
  EXPECT_EQ((std::vector<std::string>{"a.gz network", "c.gz network"}), first.Calls());
}

TEST(RestFirmwareUpdate, StopEndsAWaitingCallWhileTheClientRunsOnAndRefusesLaterCalls) {
  HeldClient client;
  auto update = std::make_unique<CRestFirmwareUpdate>(client);
  auto call = std::async(std::launch::async, [&] { return update->RemoteUpdate("a.gz", true); });
  ASSERT_TRUE(client.WaitForCalls(1));
  update->Stop();
  ASSERT_EQ(std::future_status::ready, call.wait_for(10s)) << "the route's thread could not be joined";
  EXPECT_FALSE(call.get());
  EXPECT_FALSE(update->RemoteUpdate("b.gz", true));

  // The destructor waits for the client's update to end: the client is
  // released once the destroying thread is seen blocked, and that thread has
  // not gone on before.
  std::atomic<pid_t> destroyerId{0};
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    destroyerId = CurrentThreadId();
    update.reset();
    destroyed = true;
  });
  EXPECT_TRUE(WaitFor([&] { return destroyerId.load() != 0 && ThreadBlocked(destroyerId.load()); }));
  EXPECT_FALSE(destroyed.load()) << "the destructor did not wait for the update";
  client.Release(true);
  destroyer.join();
  EXPECT_EQ(std::vector<std::string>{"a.gz network"}, client.Calls());
}

}  // namespace
