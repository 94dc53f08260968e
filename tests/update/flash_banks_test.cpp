// The flash banks: which bank runs, which one an update writes, the state
// flags on NOR flash, and the start-up confirmation of a freshly written bank.
#include <gtest/gtest.h>

#include "platform/flash.h"
#include "platform/runner.h"
#include "support/trace_capture.h"
#include "update/flashbanks.h"
#include "update/updateclientbp.h"
#include "update_fixture.h"

namespace {

using updatetest::FlashBoardTest;

TEST(FlashBanksCommandLine, BankAndVolumeSizeComeFromTheKernelCommandLine) {
  struct Case {
    const char* line;
    int bank;
    int sizeMiB;
  };
  const Case cases[] = {
      {"root=ubi0:p4 mtdparts=gpmi-nand:1M(boot),13M(P3),13M(P4)", 1, 12},
      {"root=ubi0:p3 mtdparts=gpmi-nand:8M(P3),8M(P4)", 0, 7},
      {"root=ubi0:p3 mtdparts=gpmi-nand:1M(boot),128M(P3)", 0, 127},
      {"root=/dev/sda1 root=ubi0:p3", 2, 25},  // a USB boot wins
      {"root=ubi0:p6 mtdparts=x:13M(P6)", 3, 25},
      {"console=ttymxc0 root=ubi0:rootfs", 2, 25},
      {"root=ubi0:p3 13M(P3) mtdparts=x:1M(boot)", 0, 25},  // the size must follow mtdparts=
  };
  for (const Case& c : cases) {
    const flashbanks::BootInfo info = flashbanks::ParseCommandLine(c.line);
    EXPECT_EQ(c.bank, info.bank) << c.line;
    EXPECT_EQ(c.sizeMiB, info.partitionSizeMiB) << c.line;
  }
}

TEST_F(FlashBoardTest, TheUpdateWritesTheOtherBank) {
  const struct {
    const char* root;
    int current;
    int target;
  } cases[] = {{"p3", 0, 1}, {"p4", 1, 0}, {"p6", 3, 0}, {"sda", 2, 2}};
  for (const auto& c : cases) {
    Boot(c.root, "13M");
    EXPECT_EQ(c.current, flashbanks::GetCurrentBank()) << c.root;
    EXPECT_EQ(c.target, flashbanks::GetBankToUpdate()) << c.root;
  }
  EXPECT_EQ(12, flashbanks::GetPartitionSizeMiB());
}

TEST_F(FlashBoardTest, FlagsReadAsTheirStates) {
  const struct {
    const char* flag;
    int state;
  } cases[] = {{"0111", 1}, {"0011", 3}, {"0001", 5}, {"1111", 4}, {"\xff\xff\xff\xff", 4}, {"01", 4}};
  for (const auto& c : cases) {
    SetFlag(2, c.flag);
    EXPECT_EQ(c.state, flashbanks::GetBankRuntimeState(1)) << c.flag;
  }
  EXPECT_EQ(4, flashbanks::GetBankRuntimeState(2));
  EXPECT_EQ(4, flashbanks::GetBankRuntimeState(3));
  std::filesystem::remove(Path("/dev/mtd2"));
  EXPECT_EQ(4, flashbanks::GetBankRuntimeState(1));
}

// The flags follow each other as NOR flash allows: "0111" needs an erase,
// "0011" and "0001" only clear bits. A write that skipped its erase shows.
TEST_F(FlashBoardTest, FlagWritesFollowFlashRules) {
  SetFlag(2, "0001");
  EXPECT_FALSE(flashbanks::SetBankRuntimeState(1, flashbanks::kNotRun));
  EXPECT_EQ("0111", Flag(2));
  EXPECT_FALSE(flashbanks::SetBankRuntimeState(1, flashbanks::kRunOk));
  EXPECT_EQ("0011", Flag(2));
  EXPECT_FALSE(flashbanks::SetBankRuntimeState(1, flashbanks::kRunFailed));
  EXPECT_EQ("0001", Flag(2));
  // Without an erase the bits stay cleared.
  EXPECT_FALSE(flashbanks::SetBankRuntimeState(1, flashbanks::kRunOk));
  EXPECT_EQ("0001", Flag(2));
  EXPECT_FALSE(flashbanks::SetBankRuntimeState(1, flashbanks::kError));
  EXPECT_EQ(std::string(kFlagBytes, '\xff'), Read("/dev/mtd2"));
  EXPECT_EQ(2, Ran("flash_erase /dev/mtd2 0 0"));  // for "0111" and for the erase
  // Banks without a flag are left alone; a flag device that is gone fails.
  EXPECT_FALSE(flashbanks::SetBankRuntimeState(2, flashbanks::kRunOk));
  EXPECT_FALSE(flashbanks::SetBankRuntimeState(3, flashbanks::kRunOk));
  std::filesystem::remove(Path("/dev/mtd1"));
  EXPECT_TRUE(flashbanks::SetBankRuntimeState(0, flashbanks::kRunOk));
  EXPECT_TRUE(flashbanks::SetBankRuntimeState(0, flashbanks::kNotRun));
}

TEST_F(FlashBoardTest, TheFirstStartOfAWrittenBankConfirmsItAndRetiresTheOther) {
  CUpdateClientBP client(m_host);
  SetFlag(1, "0111");
  SetFlag(2, "0011");
  EXPECT_EQ(3, client.ValidateRunningImage());
  EXPECT_EQ("0011", Flag(1));
  EXPECT_EQ("0001", Flag(2));
  // Once confirmed nothing is written again.
  const std::string commands = Read("/var/log/commands.log");
  EXPECT_EQ(3, client.ValidateRunningImage());
  EXPECT_EQ(commands, Read("/var/log/commands.log"));
}

TEST_F(FlashBoardTest, ABankThatIsNeitherWrittenNorConfirmedIsRecoveryMode) {
  Boot("p4");
  SetFlag(1, "0011");
  SetFlag(2, "0001");
  CUpdateClientBP client(m_host);
  TraceCapture trace;
  EXPECT_EQ(0, client.ValidateRunningImage());
  EXPECT_NE(std::string::npos, trace.Text().find("IN RECOVERY MODE - Manual Intervention for upgrade required."));
  EXPECT_NE(std::string::npos, trace.Text().find("currentState detected was RunFailed"));
  EXPECT_EQ("0011", Flag(1));
  EXPECT_EQ("0001", Flag(2));
}

TEST_F(FlashBoardTest, SimulatedFlashErasesToOnesAndWritesOnlyClearBits) {
  Write("/dev/mtd9", std::string("\x0f\xf0\xff\x00", 4));
  std::string error;
  ASSERT_TRUE(platform::WriteFlash("/dev/mtd9", 0, "\xff\xff\x3c\xff", 4, &error)) << error;
  EXPECT_EQ(std::string("\x0f\xf0\x3c\x00", 4), Read("/dev/mtd9"));
  EXPECT_TRUE(platform::Runner().Run(platform::ProgramCommand("flash_erase", {"/dev/mtd9", "0", "0"})).ok());
  EXPECT_EQ(std::string(4, '\xff'), Read("/dev/mtd9"));
  EXPECT_FALSE(platform::WriteFlash("/dev/missing", 0, "x", 1, &error));
  EXPECT_EQ(0u, error.find("open"));
}

}  // namespace
