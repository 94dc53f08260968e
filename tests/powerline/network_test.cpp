// What the chip sees of the powerline network: network information of the
// local chip and of the coordinator, the signal-strength posts, the link
// status, the coordinator's chipset and serial number, the diagnostic log.
#include <gtest/gtest.h>

#include <cstring>

#include "device_fixture.h"
#include "graphics/widgets.h"
#include "plcsim/pibgen.h"
#include "powerline/hpav.h"

using namespace powerline_test;

namespace {

class NetworkTest : public DeviceTest {
 protected:
  plcsim::StationRates Station(const plcsim::PlcChip& chip, int tx, int rx) {
    plcsim::StationRates s;
    std::memcpy(s.mac, chip.mac, 6);
    s.tx = tx;
    s.rx = rx;
    return s;
  }
  // The local chip in the coordinator's network, its link to it at tx/rx.
  void JoinNetwork(int tx, int rx) {
    m_chip.networkInfo = plcsim::NetworkInfoV0Body(m_cco.mac, {Station(m_cco, tx, rx)});
  }
  // Stores every station record of a version-0 answer.
  void StoreAll() {
    CIntellonDevice::NetworkEntry entry;
    ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
    for (const auto& r : entry.stations) {
      uint8_t mac[6];
      int tx, rx;
      m_device.StoreStationInfo(r, mac, &tx, &rx);
    }
  }
};

TEST_F(NetworkTest, OneNetworkLearnsTheCoordinatorAndTwoClearIt) {
  JoinNetwork(50, 120);
  CIntellonDevice::NetworkEntry entry;
  {
    TraceCapture trace;
    ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
    EXPECT_TRUE(trace.Contains("This powerline device takes part of one logical network !!!"));
    EXPECT_TRUE(trace.Contains("CCO_MAC 0x00b052000099"));
    EXPECT_TRUE(trace.Contains("WARNING: MMC changes from '00:00:00:00:00:00' !!!!!"));
    EXPECT_TRUE(trace.Contains("MMC=00:b0:52:00:00:99"));
  }
  EXPECT_EQ(1u, entry.stationCount);
  ASSERT_EQ(1u, entry.stations.size());
  EXPECT_EQ(50, entry.stations[0].tx);
  EXPECT_EQ(kCcoMac, powerline::FormatMacAddress(m_device.GetCcoSnapshot().mac));
  StoreAll();
  EXPECT_EQ(50, m_device.GetCcoSnapshot().tx);

  // Two networks: not supported; the coordinator and the rates are cleared.
  m_chip.networkInfo[0] = 2;
  {
    TraceCapture trace;
    EXPECT_FALSE(m_device.GetNetworkInfo(&entry));
    EXPECT_TRUE(trace.Contains("takes part of too many logical networks (not supported) !!!"));
  }
  CIntellonDevice::CcoSnapshot s = m_device.GetCcoSnapshot();
  EXPECT_EQ("00:00:00:00:00:00", powerline::FormatMacAddress(s.mac));
  EXPECT_EQ(0, s.tx);
  EXPECT_EQ(0, s.rx);
  // None: the same.
  JoinNetwork(50, 120);
  ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
  m_chip.networkInfo = plcsim::Frame(1, 0);
  TraceCapture trace;
  EXPECT_FALSE(m_device.GetNetworkInfo(&entry));
  EXPECT_TRUE(trace.Contains("This powerline device doesn't take part of any logical network !!!"));
  EXPECT_EQ(0u, m_device.GetCcoSnapshot().stationCount);
}

// The bars' rate: the smaller of the two, the larger when the smaller is 0;
// the display turns it into bars.
TEST_F(NetworkTest, SignalStrengthIsPostedOncePerChangeOfTheCoordinatorLink) {
  JoinNetwork(0, 80);
  StoreAll();
  StoreAll();
  ASSERT_EQ(std::vector<int>{80}, m_signals);
  EXPECT_EQ(3, MSignalStrength::LevelFromRate(m_signals.back()));
  JoinNetwork(50, 120);
  StoreAll();
  ASSERT_EQ(2u, m_signals.size());
  EXPECT_EQ(50, m_signals.back());
  EXPECT_EQ(2, MSignalStrength::LevelFromRate(m_signals.back()));

  // A record of another station posts nothing and says so.
  CIntellonDevice::StationRecord other;
  other.mac[5] = 7;
  other.tx = 1;
  uint8_t mac[6];
  int tx = 0, rx = 0;
  EXPECT_NE(0, m_device.StoreStationInfo(other, mac, &tx, &rx));
  EXPECT_EQ(1, tx);
  EXPECT_EQ(2u, m_signals.size());
}

TEST_F(NetworkTest, ALinkLossPostsMinusOneOncePerLoss) {
  JoinNetwork(60, 60);
  StoreAll();
  bool link = true;
  m_chip.linkUp = 0;
  TraceCapture trace;
  EXPECT_EQ(1, m_device.GetPowerlineLinkStatus(&link));
  EXPECT_FALSE(link);
  EXPECT_EQ(1, m_device.GetPowerlineLinkStatus(&link));
  EXPECT_EQ((std::vector<int>{60, -1}), m_signals);
  EXPECT_EQ(-1, m_device.GetCcoSnapshot().rx);
  // Seen again: the next loss posts again.
  m_chip.linkUp = 1;
  EXPECT_EQ(1, m_device.GetPowerlineLinkStatus(&link));
  EXPECT_TRUE(link);
  StoreAll();
  m_chip.linkUp = 0;
  EXPECT_EQ(1, m_device.GetPowerlineLinkStatus(&link));
  EXPECT_EQ((std::vector<int>{60, -1, 60, -1}), m_signals);
  // Only changes are logged (the status starts down).
  EXPECT_EQ(1, trace.Count("Powerline status:UP val=1"));
  EXPECT_EQ(1, trace.Count("Powerline status:DOWN val=0"));
  // A failed query keeps the out value and reports 0.
  m_chip.QueueFault(Drop());
  link = true;
  EXPECT_EQ(0, m_device.GetPowerlineLinkStatus(&link));
  EXPECT_TRUE(link);
}

TEST_F(NetworkTest, CoordinatorChipsetDecidesOneSerialNumberRead) {
  JoinNetwork(60, 60);
  CIntellonDevice::NetworkEntry entry;
  ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
  plcsim::PibFields fields;
  fields.serialNumber = std::string("VNT-0042\0junk", 13);
  fields.customVersion = "custom-7";
  m_cco.pib = plcsim::MakePibContainer(fields);
  struct Case {
    uint8_t deviceId;
    int expected;
  };
  for (const Case& c : {Case{3, 0}, Case{0x11, 2}}) {
    m_cco.deviceId = c.deviceId;
    EXPECT_EQ(c.expected, m_device.DetectCCOChipset());
    EXPECT_EQ(c.expected, m_device.GetCCOChipset());
    EXPECT_EQ(0, m_device.UpdateCCOSerialNumber());
  }
  m_cco.deviceId = 0x20;
  TraceCapture trace;
  EXPECT_EQ(1, m_device.DetectCCOChipset());
  EXPECT_EQ(1, m_device.UpdateCCOSerialNumber());
  EXPECT_EQ("VNT-0042", m_device.GetCcoSnapshot().serialNumber);
  EXPECT_TRUE(trace.Contains("CIntellonDevice::UpdateCCOSerialNumber: CCo Serial Number: VNT-0042"));
  EXPECT_TRUE(trace.Contains("CIntellonDevice::UpdateCCOSerialNumber: PIB custom version: custom-7"));
  // Once per coordinator.
  const size_t requests = m_cco.Requests().size();
  EXPECT_EQ(0, m_device.UpdateCCOSerialNumber());
  EXPECT_EQ(requests, m_cco.Requests().size());
  m_device.ClearCCOPresence();
  EXPECT_EQ(2, m_device.GetCCOChipset());
  EXPECT_EQ("", m_device.GetCcoSnapshot().serialNumber);
  // A silent coordinator: 3, so the monitor tries again.
  m_cco.QueueFault(Drop());
  EXPECT_EQ(3, m_device.DetectCCOChipset());
}

// The serial number lies at 996..1059 of the first chunk: a chunk that ends
// before it gives only what it holds, never bytes of an earlier answer.
TEST_F(NetworkTest, SerialNumberIsReadOnlyWithinTheChunk) {
  JoinNetwork(60, 60);
  CIntellonDevice::NetworkEntry entry;
  ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
  plcsim::PibFields fields;
  fields.serialNumber = "SERIAL-LONG-ONE";
  m_cco.pib = plcsim::MakePibContainer(fields);
  ASSERT_EQ(1, m_device.DetectCCOChipset());
  ASSERT_EQ(1, m_device.UpdateCCOSerialNumber());
  EXPECT_EQ("SERIAL-LONG-ONE", m_device.GetCcoSnapshot().serialNumber);

  m_cco.pib.resize(1000);  // four bytes of the serial number
  ASSERT_EQ(1, m_device.DetectCCOChipset());
  ASSERT_EQ(1, m_device.UpdateCCOSerialNumber());
  EXPECT_EQ("SERI", m_device.GetCcoSnapshot().serialNumber);

  m_cco.pib.resize(900);  // none of it
  ASSERT_EQ(1, m_device.DetectCCOChipset());
  ASSERT_EQ(1, m_device.UpdateCCOSerialNumber());
  EXPECT_EQ("", m_device.GetCcoSnapshot().serialNumber);

  TraceCapture trace;
  m_cco.pib.clear();  // an empty chunk is refused
  ASSERT_EQ(1, m_device.DetectCCOChipset());
  EXPECT_EQ(0, m_device.UpdateCCOSerialNumber());
  EXPECT_TRUE(trace.Contains("PIB file content: mismatch data length 0/1400"));
}

TEST_F(NetworkTest, CoordinatorAnswerWithTooManyStationsExaminesOnlyWhatFits) {
  JoinNetwork(60, 60);
  CIntellonDevice::NetworkEntry entry;
  ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
  std::vector<plcsim::StationRates> many(70);
  for (size_t i = 0; i < many.size(); ++i) many[i].mac[5] = static_cast<uint8_t>(i + 1);
  // The 60th: an Ethernet frame cuts the answer short before the 61st's
  // rates, which read as zero.
  std::memcpy(many[59].mac, m_chip.mac, 6);
  many[59].tx = 140;
  many[59].rx = 135;
  m_cco.networkInfoV1 = plcsim::NetworkInfoV1Body(m_chip.mac, many, 200);
  std::memcpy(m_cco.networkInfoV1.data() + 1 + 16, m_cco.mac, 6);
  ASSERT_TRUE(m_device.GetNetworkInfoV2(&entry));
  EXPECT_EQ(200u, entry.stationCount);
  ASSERT_EQ(61u, entry.stations.size());
  uint8_t mac[6];
  int tx, rx;
  EXPECT_EQ(0, m_device.StoreStationInfoV2(entry.stations[59], mac, &tx, &rx));
  EXPECT_EQ(std::vector<int>{135}, m_signals);
  // The request went to the coordinator, as version 1.
  ASSERT_FALSE(m_cco.Requests().empty());
  EXPECT_EQ(1, m_cco.Requests().back()[14]);

  // The version-0 bound: 99 records.
  m_chip.networkInfo = plcsim::NetworkInfoV0Body(m_cco.mac, std::vector<plcsim::StationRates>(120), 255);
  ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
  EXPECT_EQ(99u, entry.stations.size());
}

TEST_F(NetworkTest, DiagnosticIsLoggedOnlyWithTheStatusLevel) {
  m_chip.diagnostic = plcsim::Frame(3 + 29, 0);
  m_chip.diagnostic[0] = 2;
  m_chip.diagnostic[1] = 0x0a;
  m_chip.diagnostic[2] = 1;
  uint8_t* n = m_chip.diagnostic.data() + 3;
  n[8] = 1;
  n[9] = 3;
  n[10] = 9;
  n[19] = 150;
  n[21] = 4;
  {
    TraceCapture trace(FC_TRACE_ERROR);
    EXPECT_EQ(1, m_device.GetNetworkDiagnostic());
    EXPECT_EQ("", trace.Text());
  }
  TraceCapture trace;
  EXPECT_EQ(1, m_device.GetNetworkDiagnostic());
  m_chip.diagnostic[0] = 7;
  EXPECT_EQ(1, m_device.GetNetworkDiagnostic());
  EXPECT_TRUE(trace.Contains("Association state                : (bad value)"));
  EXPECT_TRUE(trace.Contains("Association state                : fully authenticated"));
  EXPECT_TRUE(trace.Contains("Short Network ID                 : 0x0a"));
  EXPECT_TRUE(trace.Contains("          --> hybrid mode        : shared CSMA hybrid mode"));
  EXPECT_TRUE(trace.Contains("          --> beacon slots       : 4"));
  EXPECT_TRUE(trace.Contains("          --> CCO coor. sta.     : (bad value)"));
  EXPECT_TRUE(trace.Contains("          --> avg. PHY rate      : 150 Mbps (estimated)"));
  EXPECT_TRUE(trace.Contains("          --> good assoc auth    : 4"));
}

}  // namespace
