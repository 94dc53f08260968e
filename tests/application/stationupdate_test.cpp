// The REST update operation over the update client: what the route gets
// back, the refusal of a second update, and the station's stop, which lets
// the route's thread be joined, stops the client and joins the update.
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

// An update client whose update runs until the test releases it or, as the
// real client does before its next step, until it is stopped.
class HeldClient : public IUpdateClient {
 public:
  bool RemoteUpdate(const std::string& file, bool viaNetwork) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_calls.push_back(file + (viaNetwork ? " network" : " local"));
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_released || (m_stopped && m_endsOnStop); });
    ++m_returned;
    return m_released && m_result;
  }
  void StopUpdates() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
  }
  // A stop that finds a step running: the update ends only once the test
  // releases the step.
  void EndOnlyWhenReleased() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endsOnStop = false;
  }
  bool Stopped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
  }
  int Returned() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_returned;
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
  bool m_stopped = false;
  bool m_endsOnStop = true;
  int m_returned = 0;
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

TEST(RestFirmwareUpdate, StopEndsTheWaitingCallStopsTheClientAndJoinsTheUpdate) {
  HeldClient client;
  CRestFirmwareUpdate update(client);
  auto call = std::async(std::launch::async, [&] { return update.RemoteUpdate("a.gz", true); });
  ASSERT_TRUE(client.WaitForCalls(1));
  update.Stop();
  // Stop returned: the client was told and its update has ended on the worker.
  EXPECT_TRUE(client.Stopped());
  EXPECT_EQ(1, client.Returned());
  ASSERT_EQ(std::future_status::ready, call.wait_for(10s)) << "the route's thread could not be joined";
  EXPECT_FALSE(call.get());
  EXPECT_FALSE(update.RemoteUpdate("b.gz", true));
  EXPECT_EQ(std::vector<std::string>{"a.gz network"}, client.Calls());
}

TEST(RestFirmwareUpdate, TheRoutesCallReturnsAtOnceWhileTheStopWaitsForTheRunningStep) {
  HeldClient client;
  client.EndOnlyWhenReleased();
  CRestFirmwareUpdate update(client);
  auto call = std::async(std::launch::async, [&] { return update.RemoteUpdate("a.gz", true); });
  ASSERT_TRUE(client.WaitForCalls(1));
  auto stop = std::async(std::launch::async, [&] { update.Stop(); });
  ASSERT_EQ(std::future_status::ready, call.wait_for(10s)) << "the route's call waited for the step";
  EXPECT_FALSE(call.get());
  EXPECT_TRUE(WaitFor([&] { return client.Stopped(); }));
  EXPECT_EQ(std::future_status::timeout, stop.wait_for(20ms)) << "Stop returned before the update ended";
  client.Release(true);
  ASSERT_EQ(std::future_status::ready, stop.wait_for(10s));
  EXPECT_EQ(1, client.Returned());
}

}  // namespace
