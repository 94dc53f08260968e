// The powerline manager: one monitoring cycle at a time in virtual time
// (the debounce of losses, the link reports and their labels, the tenth
// cycle's refresh), and the monitoring thread's start and stop.
#include <gtest/gtest.h>

#include <cstring>

#include "device_fixture.h"
#include "link_recorder.h"
#include "plcsim/pibgen.h"
#include "powerline/powerlinemanager.h"
#include "support/wait.h"

using namespace powerline_test;

namespace {

using Calls = std::vector<std::string>;

class MonitorTest : public DeviceTest {
 protected:
  MonitorTest()
      : m_monitor(CIntellonDevice::kChipsetAr7420, &m_delegate, [this](float* plus, float* minus) {
          *plus = 5.25f;
          *minus = -5.5f;
          ++m_voltageReads;
        }) {}

  void SetUp() override {
    DeviceTest::SetUp();
    // The local chip is in the coordinator's network, which lists the
    // local chip at 90/110 Mbps.
    plcsim::StationRates cco;
    std::memcpy(cco.mac, m_cco.mac, 6);
    cco.tx = 70;
    cco.rx = 75;
    m_networkInfo = plcsim::NetworkInfoV0Body(m_cco.mac, {cco});
    m_chip.networkInfo = m_networkInfo;
    plcsim::StationRates self;
    std::memcpy(self.mac, m_chip.mac, 6);
    self.tx = 90;
    self.rx = 110;
    m_cco.networkInfoV1 = plcsim::NetworkInfoV1Body(m_cco.mac, {self});
    plcsim::PibFields f;
    f.serialNumber = "VNT-7";
    m_cco.pib = plcsim::MakePibContainer(f);
  }
  // n cycles, one simulated second apart.
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) {
      m_monitor.Monitor(m_device);
      m_clock.AdvanceMs(1000);
    }
  }
  // The link lost: the coordinator no longer lists the station.
  void LoseLink() {
    m_chip.linkUp = 0;
    m_cco.networkInfoV1 = plcsim::NetworkInfoV1Body(m_cco.mac, {});
  }
  size_t PortRequests() const {
    size_t n = 0;
    for (uint16_t t : m_chip.RequestTypes()) n += t == 0xA09C;
    return n;
  }

  LinkRecorder m_delegate;
  plcsim::Frame m_networkInfo;
  int m_voltageReads = 0;
  CSingleSlavePowerline::PowerlineMonitor m_monitor;
};

TEST_F(MonitorTest, FirstCycleReportsTheLinkOnceWithTheCoordinatorsLabel) {
  Cycles(1);
  EXPECT_EQ(Calls{"up dhcp-powerline"}, m_delegate.Calls());
  EXPECT_TRUE(m_monitor.IsVantorBoard());
  EXPECT_EQ("VNT-7", m_device.GetCcoSnapshot().serialNumber);
  EXPECT_GT(PortRequests(), 0u);
  Cycles(5);
  EXPECT_EQ(Calls{"up dhcp-powerline"}, m_delegate.Calls());

  // An INT6400 coordinator: the plain label.
  CSingleSlavePowerline::PowerlineMonitor other(CIntellonDevice::kChipsetAr7420, &m_delegate);
  m_delegate.Clear();
  m_cco.deviceId = 3;
  m_device.ClearCCOPresence();
  other.Monitor(m_device);
  EXPECT_EQ(Calls{"up powerline"}, m_delegate.Calls());

  // Down at the first cycle: reported as down.
  CSingleSlavePowerline::PowerlineMonitor down(CIntellonDevice::kChipsetAr7420, &m_delegate);
  m_delegate.Clear();
  m_chip.linkUp = 0;
  down.Monitor(m_device);
  EXPECT_EQ(Calls{"down powerline"}, m_delegate.Calls());
}

TEST_F(MonitorTest, NineSecondLossIsAResetAndPortsAreSetAgain) {
  Cycles(1);
  LoseLink();
  TraceCapture trace;
  Cycles(9);
  EXPECT_EQ(-1, m_signals.back());
  const size_t ports = PortRequests();
  m_chip.linkUp = 1;
  Cycles(1);
  EXPECT_EQ((Calls{"up dhcp-powerline", "reset powerline"}), m_delegate.Calls());
  EXPECT_GT(PortRequests(), ports);
  EXPECT_TRUE(trace.Contains("WARNING: powerline down detected! Diff with first event: 8000000 us"));
}

TEST_F(MonitorTest, LossLongerThanTenSecondsGoesDownAndComesBackUp) {
  Cycles(1);
  LoseLink();
  Cycles(11);  // first loss, then 1 s .. 10 s after it: still believed up
  EXPECT_EQ(Calls{"up dhcp-powerline"}, m_delegate.Calls());
  EXPECT_EQ(std::vector<int>{-1}, m_signals);
  Cycles(1);  // 11 s
  EXPECT_EQ((Calls{"up dhcp-powerline", "down dhcp-powerline"}), m_delegate.Calls());
  EXPECT_EQ(CIntellonDevice::kChipsetUnknown, m_device.GetCCOChipset());
  EXPECT_EQ("", m_device.GetCcoSnapshot().serialNumber);
  Cycles(3);
  EXPECT_EQ(2u, m_delegate.Calls().size());
  // Back: a fresh rising edge, the coordinator detected again.
  m_chip.linkUp = 1;
  Cycles(1);
  EXPECT_EQ((Calls{"up dhcp-powerline", "down dhcp-powerline", "up dhcp-powerline"}), m_delegate.Calls());
  EXPECT_EQ(CIntellonDevice::kChipsetAr7420, m_device.GetCCOChipset());
}

TEST_F(MonitorTest, RisingEdgeWaitsForTheNetworkAndTheCoordinator) {
  m_chip.networkInfo = plcsim::Frame(1, 0);
  {
    TraceCapture trace;
    Cycles(3);
    EXPECT_EQ(3, trace.Count("PowerlineMonitor::Monitor, Failed to Local Get Network Information"));
  }
  EXPECT_TRUE(m_delegate.Calls().empty());
  m_chip.networkInfo = m_networkInfo;
  // A silent coordinator: no report this cycle, a new try the next.
  m_cco.QueueFault(Drop());
  {
    TraceCapture trace;
    Cycles(1);
    EXPECT_TRUE(trace.Contains("PowerlineMonitor::Monitor, DetectCCOChipset retrying again to detect a valid CCO"));
  }
  EXPECT_TRUE(m_delegate.Calls().empty());
  m_cco.deviceId = 0x33;
  {
    TraceCapture trace;
    Cycles(1);
    EXPECT_TRUE(trace.Contains("PowerlineMonitor::Monitor, DetectCCOChipset returns: powerline_chipset_unknown"));
  }
  EXPECT_TRUE(m_delegate.Calls().empty());
  m_cco.deviceId = 0x20;
  Cycles(1);
  EXPECT_EQ(Calls{"up dhcp-powerline"}, m_delegate.Calls());
}

TEST_F(MonitorTest, LabelFollowsANewCoordinatorOnlyAfterADownReport) {
  Cycles(1);
  m_cco.deviceId = 3;  // the network's coordinator is now an INT6400
  Cycles(3);
  EXPECT_EQ(Calls{"up dhcp-powerline"}, m_delegate.Calls());
  LoseLink();
  Cycles(13);
  m_chip.linkUp = 1;
  Cycles(1);
  EXPECT_EQ((Calls{"up dhcp-powerline", "down dhcp-powerline", "up powerline"}), m_delegate.Calls());
}

TEST_F(MonitorTest, TenthCycleRefreshesTheRatesAndLogsTheVoltages) {
  TraceCapture trace;
  Cycles(10);
  EXPECT_EQ(std::vector<int>{90}, m_signals);
  EXPECT_EQ(1, m_voltageReads);
  EXPECT_TRUE(trace.Contains("CCO's is powerline_chipset_ar7420"));
  EXPECT_TRUE(trace.Contains("Powerline's voltage is 5.25V / -5.5V"));
  EXPECT_TRUE(
      trace.Contains("Info from GetNetworkInfoV2() Station:1 information (MAC=00:b0:52:00:00:01, TxBw=90, RxBw=110)"));
}

TEST_F(MonitorTest, TenthCycleWithoutANetworkUpdatesNoRate) {
  Cycles(1);
  m_chip.networkInfo = plcsim::Frame(1, 0);
  TraceCapture trace;
  Cycles(9);
  EXPECT_TRUE(trace.Contains("device.GetNetworkInfo() returned no network structure"));
  EXPECT_TRUE(m_signals.empty());
}

// The manager on the simulated chip: its thread runs the start-up checks and
// the cycles, and ends with the manager (also while it waits after a
// reprogramming that came back).
class ManagerTest : public DeviceTest {};

TEST_F(ManagerTest, MonitoringThreadReportsAndStopsWithTheStation) {
  plcsim::PibFields f;
  f.serialNumber = "VNT-1";
  m_cco.pib = plcsim::MakePibContainer(f);
  m_chip.networkInfo = plcsim::NetworkInfoV0Body(m_cco.mac, {});
  LinkRecorder delegate;
  auto manager = std::make_unique<CSingleSlavePowerline>(CIntellonDevice::kChipsetAr7420, &delegate, m_wire);
  manager->SetMacAddressTexts(kHostMac, kChipMac);
  manager->Device().SetServices(CIntellonDevice::Services{[] { return 1; }, {}, {}, {}, [](int) {}});
  ASSERT_TRUE(manager->Init());
  ASSERT_TRUE(manager->StartMonitoring());
  EXPECT_TRUE(WaitFor([&] { return !delegate.Calls().empty(); }));
  manager.reset();  // joins the thread
  EXPECT_EQ(Calls{"up dhcp-powerline"}, delegate.Calls());

  // A chip that does not answer is reprogrammed; the stop still ends the
  // thread.
  Write("/var/log/commands.log", "");
  m_chip.SetStandingFault(0xA054, Drop());
  manager = std::make_unique<CSingleSlavePowerline>(CIntellonDevice::kChipsetAr7420, &delegate, m_wire);
  manager->SetMacAddressTexts(kHostMac, kChipMac);
  ASSERT_TRUE(manager->Init());
  ASSERT_TRUE(manager->StartMonitoring());
  EXPECT_TRUE(WaitFor([&] { return !Read("/var/log/commands.log").empty(); }));
  manager.reset();
  EXPECT_EQ("killall -9 zel_linux_arm; prog_qualcomm.sh all\n", Read("/var/log/commands.log"));
}

TEST_F(ManagerTest, MonitoringDoesNotStartWithoutAnOpenSocket) {
  CSingleSlavePowerline manager(CIntellonDevice::kChipsetAr7420, nullptr, m_wire);
  manager.SetMacAddressTexts(kHostMac, kChipMac);
  m_wire.failOpenAt = powerline::IHpavWire::OpenStep::kBind;
  TraceCapture trace;
  EXPECT_FALSE(manager.Init());
  EXPECT_FALSE(manager.StartMonitoring());
  EXPECT_FALSE(manager.IsMonitoring());
  EXPECT_TRUE(trace.Contains("CSingleSlavePowerline::Init() - Failed to Open Socket With Device"));
  EXPECT_TRUE(trace.Contains("Powerline API state machine is not ready, so monitoring thread cannot start"));
}

}  // namespace
