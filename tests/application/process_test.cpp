// The process shell: the board preparation's commands, the start-up link
// decision and the host name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/beltpacknetwork.h"
#include "application/bootoverlay.h"
#include "application/zelprocess.h"
#include "core/config/zelconfig.h"
#include "powerline/powerlinemanager.h"
#include "support/sim_root.h"

namespace {

using NetworkInterface = BeltPackProcess::NetworkInterface;

class ProcessTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    Write("/proc/devices", "Character devices:\n  1 mem\n 10 misc\n245 pcm\n");
    Write("/usr/sbin/drivers/audio.ko", "audio");
    Write("/usr/sbin/drivers/drv260x.ko", "haptic");
  }
  std::string Commands() const { return Read("/var/log/commands.log"); }
};

TEST_F(ProcessTest, InitBoardLoadsTheDriversAndMakesTheFourPcmNodes) {
  BeltPackProcess process(false);
  process.InitBoard();
  EXPECT_EQ(
      Commands(),
      "insmod /usr/sbin/drivers/audio.ko dpl_processor_board_type=beltpack_arm dpl_processor_board_version=1\n"
      "insmod /usr/sbin/drivers/drv260x.ko\n"
      "rm -f /dev/pcmpnwin\nrm -f /dev/pcmpnwinext\nrm -f /dev/pcmrnwout\nrm -f /dev/pcmrnwoutext\n"
      "mknod /dev/pcmpnwin c 245 4\nmknod /dev/pcmpnwinext c 245 5\n"
      "mknod /dev/pcmrnwout c 245 11\nmknod /dev/pcmrnwoutext c 245 12\n"
      "chown root:root /dev/pcmpnwin\nchown root:root /dev/pcmpnwinext\n"
      "chown root:root /dev/pcmrnwout\nchown root:root /dev/pcmrnwoutext\n"
      "chmod 666 /dev/pcmpnwin\nchmod 666 /dev/pcmpnwinext\nchmod 666 /dev/pcmrnwout\nchmod 666 /dev/pcmrnwoutext\n");
}

TEST_F(ProcessTest, APcmNumberThatIsNotDigitsMakesNoNodes) {
  for (const char* devices : {"245x pcm\n", "1 mem\n", "", "-1 pcm\n", "24 5 pcm\n"}) {
    SCOPED_TRACE(devices);
    Write("/proc/devices", devices);
    Write("/var/log/commands.log", "");
    BeltPackProcess process(false);
    process.InitBoard();
    EXPECT_EQ(Commands().find("mknod"), std::string::npos);
    EXPECT_EQ(Commands().find("rm -f"), std::string::npos);
  }
  Write("/proc/devices", " 7 vcs\n245 pcm\n");
  EXPECT_EQ(BeltPackProcess::ReadPcmMajor(), "245");
}

TEST_F(ProcessTest, AMissingDriverFileIsLoggedAndTheNodesAreStillMade) {
  ::unlink(Path("/usr/sbin/drivers/drv260x.ko").c_str());
  BeltPackProcess process(false);
  process.InitBoard();
  EXPECT_EQ(Commands().find("drv260x"), std::string::npos);
  EXPECT_NE(Commands().find("mknod /dev/pcmrnwoutext c 245 12"), std::string::npos);
}

TEST(NetworkDecisionTest, ExactlyOneLinkOrEthernetWhenBothAreUp) {
  struct Case {
    bool eth0, eth1, decided, ethernet;
  } cases[] = {
      {true, false, true, true},
      {false, true, true, false},
      {true, true, true, true},  // the board should not report it; Ethernet wins
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    bool ethernet = !c.ethernet;
    EXPECT_EQ(NetworkInterface::Decide(c.eth0, c.eth1, &ethernet), c.decided) << c.eth0 << c.eth1;
    if (c.decided) {
      EXPECT_EQ(ethernet, c.ethernet) << c.eth0 << c.eth1;
    }
  }
}

TEST_F(ProcessTest, NetworkInterfaceTakesTheLinkThatIsUpAndSetsTheConnectionMode) {
  struct Case {
    const char* eth0;
    const char* eth1;
    int ethernetState, powerlineState, mode;
  } cases[] = {
      {"up\n", "down\n", NetworkInterface::kUp, NetworkInterface::kDown, 1},
      {"down\n", "up\n", NetworkInterface::kDown, NetworkInterface::kUp, 0},
      {"up\n", "up\n", NetworkInterface::kUp, NetworkInterface::kDown, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.eth0) + c.eth1);
    Write("/sys/class/net/eth0/operstate", c.eth0);
    Write("/sys/class/net/eth1/operstate", c.eth1);
    ZELConfig::Instance().SetConnectionMode(-1);
    OverlayZELDisplays::ResetForTests([](int, const std::string&) {}, 1);
    NetworkInterface network;
    EXPECT_EQ(network.GetEthernetState(), c.ethernetState);
    EXPECT_EQ(network.GetPowerlineState(), c.powerlineState);
    EXPECT_EQ(ZELConfig::Instance().GetConnectionMode(), c.mode);
    // The application's network object starts from the same decision.
    ASSERT_NE(network.GetBeltpackNetwork(), nullptr);
    EXPECT_EQ(network.GetBeltpackNetwork()->GetLinkState(IBeltpackNetwork::kEthernet), c.ethernetState);
    EXPECT_EQ(network.GetBeltpackNetwork()->GetLinkState(IBeltpackNetwork::kPowerline), c.powerlineState);
    const std::vector<std::string> ethernetLines{"Network Init", "Ethernet Init"};
    const std::vector<std::string> powerlineLines{"Network Init", "PowerLine Init"};
    EXPECT_EQ(OverlayZELDisplays::GetLines(), c.mode == 1 ? ethernetLines : powerlineLines);
  }
}

// A station started on powerline: the powerline manager's link reports reach
// the link policy of the application's network object (its link state and
// pair status follow them), not a delegate of their own. The report comes
// before the application has made its presence model, as it does on the
// board when the powerline drops during the start: nothing to reset then,
// and no reason to end the station. (A link-up report starts the twhcp
// client, which reboots a station without eth1: not made here.)
TEST_F(ProcessTest, ThePowerlineManagersLinkReportsReachTheLinkPolicy) {
  Write("/sys/class/net/eth0/operstate", "down\n");
  Write("/sys/class/net/eth1/operstate", "up\n");
  NetworkInterface network;
  CSingleSlavePowerline* powerline = network.GetPowerlineManager();
  ASSERT_NE(powerline, nullptr);
  CBeltpackNetwork* links = network.GetBeltpackNetwork();
  ASSERT_NE(links, nullptr);
  ASSERT_EQ(links->GetLinkState(IBeltpackNetwork::kPowerline), NetworkInterface::kUp);
  EXPECT_EQ(links->GetPairStatus(false), 1u);
  // The monitoring thread reports nothing here (no chip answers in the
  // test's root); the report is made as its cycle makes it.
  powerline->Stop();
  powerline->Monitor().SetLinkDown();
  EXPECT_EQ(links->GetLinkState(IBeltpackNetwork::kPowerline), NetworkInterface::kDown);
  EXPECT_EQ(links->GetPairStatus(false), 0u) << "no link is up";
}

TEST_F(ProcessTest, OperstateIsReadWithoutItsLineEnd) {
  Write("/sys/class/net/eth0/operstate", "up\n");
  Write("/sys/class/net/eth1/operstate", "unknown\n");
  EXPECT_TRUE(NetworkInterface::IsLinkUp("eth0"));
  EXPECT_FALSE(NetworkInterface::IsLinkUp("eth1"));
  EXPECT_FALSE(NetworkInterface::IsLinkUp("eth7"));
}

TEST(HostNameTest, LowerCaseHexadecimalWithoutLeadingZeros) {
  EXPECT_EQ(ZELCommonProcess::HostNameFor(0x2A), "zel-2a");
  EXPECT_EQ(ZELCommonProcess::HostNameFor(0x1000045), "zel-1000045");
  EXPECT_EQ(ZELCommonProcess::HostNameFor(0xFFFFFFFF), "zel-ffffffff");
  EXPECT_EQ(ZELCommonProcess::HostNameFor(0), "zel-0");
}

TEST(ProcessOptionTest, TheOptionFlagIsRecorded) {
  EXPECT_TRUE(BeltPackProcess(true).GetOptionFlag());
  EXPECT_FALSE(BeltPackProcess(false).GetOptionFlag());
}

}  // namespace
