// The station's raw packet sockets on "eth1" against the simulated chip on
// the veth peer "host1", inside the test's own user and network namespace;
// the frames of the exchange, saved as a capture, are decoded by tshark's
// HomePlug AV dissector.
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "link_recorder.h"
#include "plcsim/pibgen.h"
#include "plcsim/plcsim.h"
#include "powerline/intellondevice.h"
#include "powerline/powerlinemanager.h"
#include "support/checker.h"
#include "support/netns.h"
#include "support/wait.h"

namespace {

using powerline_test::LinkRecorder;

const unsigned char kEth1Mac[6] = {0x02, 0x5a, 0x45, 0x4c, 0x00, 0x03};
constexpr const char* kChip = "00:b0:52:00:00:01";
constexpr const char* kCco = "00:b0:52:00:00:99";
constexpr const char* kManufacturer = "Qualcomm Atheros HomePlug AV Device";

// ip link add eth1 address <mac> type veth peer name host1, both up
std::string AddEth1() { return netns_detail::AddVethPairUp(kEth1Mac, "eth1", "host1"); }

#define REQUIRE(condition)                                         \
  do {                                                             \
    if (!(condition)) return std::string("failed: ") + #condition; \
  } while (0)

// The whole exchange of a station start with the chip; the frames go to
// pcapPath.
std::string Exchange(const std::string& pcapPath) {
  std::string error = AddEth1();
  if (!error.empty()) return error;
  plcsim::PlcChip chip(kChip);
  chip.manufacturer = kManufacturer;
  chip.ports[2] = 0x71;
  chip.pib.assign(3060, 0);
  for (size_t i = 0; i < chip.pib.size(); ++i) chip.pib[i] = static_cast<uint8_t>(i);
  const uint32_t version[5] = {1, 1, 2, 1385, 1};
  chip.SetAttributes("QCA7420", version, "20141124", "CS", 'D', 0x05, 32, 2);
  plcsim::PlcChip cco(kCco);
  plcsim::PlcRawServer server;
  server.Attach(&chip);
  server.Attach(&cco);
  error = server.Start("host1");
  if (!error.empty()) return error;

  int resets = 0;
  CIntellonDevice device;  // "eth1" and the raw wire, as the station has it
  CIntellonDevice::Services services;
  services.connectionMode = [] { return 1; };
  services.startLocalChipReset = [&resets] { ++resets; };
  device.SetServices(services);
  device.SetMacAddresses("00:00:00:00:00:00", kChip);
  REQUIRE(device.OpenSocketWithDevice() == 0);
  REQUIRE(device.GetHostMacText() == "02:5a:45:4c:00:03");

  // A confirmation from another source never reaches the socket: had it,
  // the next request would see a link status in place of its answer.
  plcsim::Frame forged(60, 0);
  std::memcpy(forged.data(), kEth1Mac, 6);
  plcsim::ParseMac("00:b0:52:00:00:42", forged.data() + 6);
  const uint8_t header[] = {0x88, 0xE1, 0x00, 0xB9, 0xA0, 0x00, 0xB0, 0x52, 0x00, 0x01};
  std::memcpy(forged.data() + 12, header, sizeof(header));
  // A watcher without the filter sees every management frame on eth1: once
  // it has the forged one, so would the station's socket, had the filter let
  // it through.
  const int watcher = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88E1));
  REQUIRE(watcher >= 0);
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(0x88E1);
  link.sll_ifindex = static_cast<int>(::if_nametoindex("eth1"));
  REQUIRE(::bind(watcher, reinterpret_cast<sockaddr*>(&link), sizeof(link)) == 0);
  const timeval bound{5, 0};
  REQUIRE(::setsockopt(watcher, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) == 0);
  REQUIRE(server.Inject(forged));
  bool seen = false;
  uint8_t frame[1600];
  while (!seen) {
    const ssize_t n = ::recv(watcher, frame, sizeof(frame), 0);
    if (n < 0) break;  // the bound ran out
    seen = n >= 12 && std::memcmp(frame + 6, forged.data() + 6, 6) == 0;
  }
  ::close(watcher);
  REQUIRE(seen);

  REQUIRE(device.GetManufacturerInfo() == 1);
  REQUIRE(device.GetManufacturer() == kManufacturer);
  REQUIRE(device.GetSoftwareVersionInfo(1) == 1);
  REQUIRE(device.GetDeviceAttributes() == 1);
  REQUIRE(device.EnforcePortSettings(1) == 1);
  CIntellonData pib;
  device.GetPIBContent(1, pib);
  uint8_t peer[6];
  plcsim::ParseMac(kCco, peer);
  device.SetPeerMacAddress(peer);
  REQUIRE(device.SendOpCodeToPeerDevice(powerline::kHpavNetworkInfoV1, nullptr) == 1);
  REQUIRE(device.GetPeerSocket() == -1);
  server.Stop();

  REQUIRE(pib.Bytes() == chip.pib);
  REQUIRE(chip.portWrites.size() == 1);
  REQUIRE(chip.portWrites[0] == std::make_pair(0x200u, 0x41u));
  REQUIRE(cco.Requests().size() == 1);
  REQUIRE(resets == 0);
  REQUIRE(plcsim::WritePcap(pcapPath, server.Frames()));
  return std::string();
}

TEST(PowerlineRawSocket, TheStationTalksToTheChipOnEth1AndTsharkReadsTheFrames) {
  char dir[] = "/tmp/zel-plc-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  const std::string pcap = std::string(dir) + "/exchange.pcap";
  std::string message;
  const NetNamespaceResult result = RunInNetNamespace([&] { return Exchange(pcap); }, &message);
  if (result == NetNamespaceResult::kUnavailable) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << message;
  }
  ASSERT_EQ(NetNamespaceResult::kPassed, result) << message;

  if (::access("/usr/bin/tshark", X_OK) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no tshark";
  }
  std::string out;
  ASSERT_EQ(0, RunChecker({"tshark", "-r", pcap, "-T", "fields", "-E", "separator=|", "-e", "homeplug_av.mmhdr.mmver",
                           "-e", "homeplug_av.mmhdr.mmtype.qualcomm", "-e", "homeplug_av.vendor.oui", "-e",
                           "homeplug_av.mfg_string_cnf.string", "-e", "homeplug_av.get_sw_cnf.ver_str"},
                          &out));
  std::filesystem::remove_all(dir);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The forged frame, then each request followed by its confirmation.
  const std::vector<std::pair<int, std::string>> requests = {
      {0, "0xa054"}, {0, "0xa000"}, {0, "0xa068"}, {0, "0xa09c"}, {0, "0xa09c"}, {0, "0xa09c"}, {0, "0xa09c"},
      {0, "0xa09c"}, {0, "0xa09c"}, {0, "0xa09c"}, {0, "0xa0b0"}, {0, "0xa0b0"}, {0, "0xa0b0"}, {1, "0xa038"}};
  ASSERT_EQ(1 + 2 * requests.size(), lines.size()) << out;
  EXPECT_EQ(0u, lines[0].find("0|0xa0b9|")) << lines[0];
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& [mmv, mmtype] = requests[i];
    std::string confirmation = mmtype;
    confirmation.back() = static_cast<char>(confirmation.back() + 1);
    const std::string head = std::to_string(mmv) + "|";
    EXPECT_EQ(0u, lines[1 + 2 * i].find(head + mmtype + "|0x00b052")) << lines[1 + 2 * i];
    EXPECT_EQ(0u, lines[2 + 2 * i].find(head + confirmation + "|0x00b052")) << lines[2 + 2 * i];
  }
  EXPECT_NE(std::string::npos, lines[2].find(kManufacturer)) << lines[2];
  EXPECT_NE(std::string::npos, lines[4].find("MAC-QCA7420-1.1.2.1385-01-20141124-CS")) << lines[4];
}

// The powerline manager as the station runs it: its thread on the raw
// sockets of "eth1" finds the chip, the AR7420 coordinator behind it, reports
// "dhcp-powerline" and reads the coordinator's serial number.
std::string ManagerOnTheWire() {
  std::string error = AddEth1();
  if (!error.empty()) return error;
  plcsim::PlcChip chip(kChip);
  plcsim::PlcChip cco(kCco);
  plcsim::PibFields own;
  std::memcpy(own.mac, chip.mac, 6);
  chip.pib = plcsim::MakePibContainer(own);
  plcsim::StationRates toCco, toStation;
  std::memcpy(toCco.mac, cco.mac, 6);
  std::memcpy(toStation.mac, chip.mac, 6);
  toStation.tx = toCco.tx = 90;
  toStation.rx = toCco.rx = 110;
  chip.networkInfo = plcsim::NetworkInfoV0Body(cco.mac, {toCco});
  cco.networkInfoV1 = plcsim::NetworkInfoV1Body(cco.mac, {toStation});
  plcsim::PibFields ccoPib;
  ccoPib.serialNumber = "VNT-RAW-1";
  cco.pib = plcsim::MakePibContainer(ccoPib);
  plcsim::PlcRawServer server;
  server.Attach(&chip);
  server.Attach(&cco);
  error = server.Start("host1");
  if (!error.empty()) return error;
  LinkRecorder links;
  std::string serial;
  {
    CSingleSlavePowerline manager(CIntellonDevice::kChipsetAr7420, &links);
    manager.SetMacAddressTexts("02:5a:45:4c:00:03", kChip);
    manager.Device().SetServices(CIntellonDevice::Services{[] { return 1; }, [] {}, [] {}, {}, [](int) {}});
    REQUIRE(manager.Init());
    REQUIRE(manager.StartMonitoring());
    REQUIRE(WaitFor([&] { return !links.Calls().empty(); }));
    serial = manager.Device().GetCcoSnapshot().serialNumber;
  }
  server.Stop();
  REQUIRE(links.Calls() == std::vector<std::string>{"up dhcp-powerline"});
  REQUIRE(serial == "VNT-RAW-1");
  return std::string();
}

TEST(PowerlineRawSocket, TheManagersThreadReportsTheLinkBehindAnAr7420Coordinator) {
  std::string message;
  const NetNamespaceResult result = RunInNetNamespace(&ManagerOnTheWire, &message);
  if (result == NetNamespaceResult::kUnavailable) GTEST_SKIP() << message;
  ASSERT_EQ(NetNamespaceResult::kPassed, result) << message;
}

}  // namespace
