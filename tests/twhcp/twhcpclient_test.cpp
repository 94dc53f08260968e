// The twhcp client object: its renewal thread and what a lease changes in
// the station, the one-renewal-at-a-time rule under concurrent calls, the
// reboot on an unusable interface, the end of a renewal without an answer,
// and the network information page.
#include "twhcp/twhcpclient.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fceventmanager.h"
#include "twhcp_fakes.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menuhandler.h"

namespace {

using namespace twhcp_test;

class FakeStation : public ITwhcpStation {
 public:
  void SetConnectionMode(int32_t mode) override { Record("mode " + std::to_string(mode)); }
  int32_t GetOxpBaseListenPort() override { return port; }
  void SetMediaServer(const std::string& s) override { Record("media " + s); }
  void SetMediaServerName(const std::string& s) override { Record("name '" + s + "'"); }
  void Reboot(int seconds) override { Record("reboot " + std::to_string(seconds)); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  int32_t port = 6001;

 private:
  void Record(const std::string& s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(s);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

class TwhcpClientTest : public testing::Test {
 protected:
  bool WaitIdle() {
    return WaitFor([this] { return !client.IsRenewing(); });
  }

  platform::ScopedFakeClock clock;
  FakeTwhcpSystem system{clock.clock()};
  FakeStation station;
  TWHCPClient client{station, system};
};

TEST_F(TwhcpClientTest, ALeasePointsTheVoiceClientsAtTheAnnouncedRouter) {
  EXPECT_EQ(client.GetIPAddress(), "0.0.0.0");
  EXPECT_EQ(client.GetOxpRouterAddress(), "0.0.0.0");
  AnswerEverything(system);
  TraceCapture trace;
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return station.Calls().size() == 3; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(station.Calls(), (std::vector<std::string>{"mode 0", "media 10.0.0.2:6001", "name ''"}));
  EXPECT_EQ(client.GetIPAddress(), "10.0.0.5");
  EXPECT_EQ(client.GetOxpRouterAddress(), "10.0.0.2");
  EXPECT_EQ(client.GetRouterAddress(), "10.0.0.2");
  EXPECT_TRUE(trace.Contains("IP(10.0.0.5), Media(10.0.0.2:6001)"));
  EXPECT_TRUE(trace.Contains("RenewIpTask - PID:"));
  client.Clear();
  EXPECT_EQ(client.GetIPAddress(), "0.0.0.0");
}

TEST_F(TwhcpClientTest, TheConfiguredListenPortFollowsTheRouter) {
  station.port = 6100;
  AnswerEverything(system);
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return station.Calls().size() == 3; }));
  EXPECT_EQ(station.Calls()[1], "media 10.0.0.2:6100");
}

TEST_F(TwhcpClientTest, ASecondRenewalWhileOneRunsOnlyLogs) {
  system.holdAtStart = true;
  AnswerEverything(system);
  TraceCapture trace;
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return system.InfoReads() == 1; }));
  client.RenewIP();
  EXPECT_TRUE(trace.Contains("TWHCPClient::RenewIP() - TWHCP's IP renewing task already in progress ..."));
  system.Release();
  ASSERT_TRUE(WaitFor([this] { return station.Calls().size() == 3; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(system.InfoReads(), 1);
  // Once it has ended, the next renewal runs.
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return station.Calls().size() == 6; }));
  EXPECT_EQ(system.InfoReads(), 2);
}

TEST_F(TwhcpClientTest, ConcurrentCallsStartOneRenewalThatStartsFromAnEmptyRecord) {
  // What the last lease left must not be shown as the new one's.
  AnswerEverything(system);
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return station.Calls().size() == 3; }));
  ASSERT_TRUE(WaitIdle());
  system.holdAtStart = true;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([this] { client.RenewIP(); });
  for (std::thread& t : callers) t.join();
  ASSERT_TRUE(WaitFor([this] { return system.InfoReads() == 2; }));
  EXPECT_EQ(client.GetIPAddress(), "0.0.0.0");
  EXPECT_TRUE(client.IsRenewing());
  system.Release();
  ASSERT_TRUE(WaitFor([this] { return station.Calls().size() == 6; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(system.InfoReads(), 2);
}

TEST_F(TwhcpClientTest, AnUnusableInterfaceRebootsTheStationAfter20Seconds) {
  system.infoResult = ITwhcpSystem::InfoResult::kNoIndex;
  TraceCapture trace;
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return !station.Calls().empty(); }));
  EXPECT_EQ(station.Calls(), (std::vector<std::string>{"reboot 20"}));
  EXPECT_TRUE(trace.Contains("twhcp could not get address, reboot"));
  // The station is going down: no renewal starts any more.
  client.RenewIP();
  EXPECT_EQ(system.InfoReads(), 1);
}

TEST_F(TwhcpClientTest, ARenewalWithoutAnswerEndsAfterItsBoundAndFreesTheFlag) {
  client.SetRenewalBoundForTests(200 * 1000000LL);
  TraceCapture trace;
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return system.InfoReads() == 1; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(trace.Contains("TWHCPClient::RenewIpTask() - no twhcp lease within 200 seconds, renewal ended"));
  EXPECT_TRUE(station.Calls().empty());
  AnswerEverything(system);
  client.RenewIP();
  ASSERT_TRUE(WaitFor([this] { return station.Calls().size() == 3; }));
  EXPECT_EQ(system.InfoReads(), 2);
}

TEST(TwhcpClientLifeTest, DestroyingTheClientStopsARunningRenewal) {
  platform::ScopedFakeClock clock;
  FakeTwhcpSystem system(clock.clock());
  FakeStation station;
  std::atomic<size_t> sends{0};
  system.onSend = [&](const Sent&) { ++sends; };
  {
    TWHCPClient client(station, system);
    client.SetRenewalBoundForTests(0);  // it would never end by itself
    client.RenewIP();
    ASSERT_TRUE(WaitFor([&] { return sends.load() >= 3; }));
  }
  EXPECT_EQ(system.OpenSockets(), 0);
  EXPECT_TRUE(station.Calls().empty());
}

TEST(TwhcpClientMenuDeathTest, InitMenusRegistersTheNetworkInformationPageOnce) {
  // The page subscribes to UI events, and a first subscription starts the
  // process's UI dispatcher, which would run on after this test: every later
  // fork of this program (the namespace tests) would then fork a threaded
  // process, which ThreadSanitizer refuses. Nothing here needs the events
  // dispatched, so the dispatcher is not started at all.
  fcEventManager::Instance().DelayedStart(fcEvent::CLASS_UI);
  platform::ScopedFakeClock clock;
  FakeTwhcpSystem system(clock.clock());
  FakeStation station;
  TWHCPClient client(station, system);
  MenuController controller;
  {
    MenuFactory factory;
    client.InitMenus(factory, controller);
    EXPECT_NE(factory.Find<NetworkInfoMenu>(), nullptr);
    EXPECT_EQ(factory.Size(), 1u);
  }
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        MenuFactory factory;
        client.InitMenus(factory, controller);
        client.InitMenus(factory, controller);
      },
      "IsRegistered");
  controller.Stop();
}

}  // namespace
