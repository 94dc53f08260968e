/*
 * Checks how the board's identity is read from a simulated kernel command line and the network
 * address files, and which values and banner text result. The fixture tests write those files
 * under a fresh root, trigger the read, then compare the getters and the captured standard error
 * output. The identity is kept for the whole process once read, so it has to be reset before other
 * input can take effect. The plain tests call the parsing, address and table functions directly
 * and need no board root.
 */
#include "twfc/boardidentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_board_root.h"

namespace {

class BoardIdentityTest : public TempBoardRoot {
 protected:
  void SetUp() override {
    // The identity is static and outlives a test, so without a reset on both sides a test would
    // see the values an earlier one read. The root is set up before the first reset and, in
    // reverse, torn down after the last.
    TempBoardRoot::SetUp();
    BoardIdentity::ResetForTests();
  }
  void TearDown() override {
    BoardIdentity::ResetForTests();
    TempBoardRoot::TearDown();
  }
  // Reads the identity and returns the banner it printed.
  std::string ReadBanner() {
    // Capture has to start before the read, since the banner is printed during it. Once the
    // identity has been read, a further call yields an empty string until ResetForTests() runs.
    testing::internal::CaptureStderr();
    BoardIdentity::Read();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(BoardIdentityTest, BeltpackCommandLine) {
  // The xdpl_ key stands before the real one and contains its whole name, so a plain substring
  // search would report masterstation.
  Write("/proc/cmdline",
        "console=ttyS0 bversion=2.1.7 xdpl_processor_board_type=masterstation dpl_processor_board_type=beltpack_arm "
        "dpl_processor_board_version=4 serial_number=TB330-0042 root=/dev/mtdblock3\n");
  Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
  Write("/sys/class/net/eth1/address", "00:11:22:33:44:57\n");
  std::string banner = ReadBanner();

  EXPECT_EQ(BoardIdentity::GetBoardType(), BoardIdentity::kBoardBeltpack);
  EXPECT_EQ(BoardIdentity::GetBoardTypeName(), "beltpack_arm");
  EXPECT_EQ(BoardIdentity::GetBoardModelName(), "TB-220");
  EXPECT_EQ(BoardIdentity::GetBoardVersion(), 4);
  // The getter adds a boot- prefix, while the banner below shows the bare 2.1.7.
  EXPECT_EQ(BoardIdentity::GetBootVersion(), "boot-2.1.7");
  EXPECT_EQ(BoardIdentity::GetSerialNumber(), "TB330-0042");
  EXPECT_EQ(BoardIdentity::GetEth0MacAddress(), "00:11:22:33:44:55");
  EXPECT_EQ(BoardIdentity::GetEth1MacAddress(), "00:11:22:33:44:57");
  EXPECT_EQ(BoardIdentity::GetPowerlineMacAddress(), "00:11:22:33:44:56");
  EXPECT_EQ(BoardIdentity::GetDisplayCount(), 1);
  EXPECT_EQ(BoardIdentity::GetLedCount(), 6);
  EXPECT_EQ(BoardIdentity::GetRelayCount(), 0);
  EXPECT_EQ(BoardIdentity::GetOptoInputCount(), 0);
  EXPECT_EQ(BoardIdentity::GetEncoderCount(), 2);

  const std::string rule(80, '=');
  EXPECT_EQ(banner, "\n" + rule +
                        "\nKERNEL COMMAND LINE:console=ttyS0 bversion=2.1.7 xdpl_processor_board_type=masterstation "
                        "dpl_processor_board_type=beltpack_arm dpl_processor_board_version=4 serial_number=TB330-0042 "
                        "root=/dev/mtdblock3\n"
                        "BOOT VERSION:2.1.7\nBOARD TYPE:beltpack_arm\nBOARD VERSION:4\nSERIAL NUMBER:TB330-0042\n"
                        "MAC ADDRESS (ETH0):00:11:22:33:44:55\nMAC ADDRESS (Powerline):00:11:22:33:44:56\n"
                        "MAC ADDRESS (ETH1):00:11:22:33:44:57\n" +
                        rule + "\n");
}

TEST_F(BoardIdentityTest, MissingValuesKeepTheirDefaults) {
  // A key without an equals sign, like serial_number here, counts as missing.
  Write("/proc/cmdline", "dpl_processor_board_type=speakerstation serial_number\n");
  std::filesystem::remove(Path("/sys/class/net/eth0/address"));
  std::filesystem::remove(Path("/sys/class/net/eth1/address"));
  std::string banner = ReadBanner();
  EXPECT_EQ(BoardIdentity::GetBoardType(), BoardIdentity::kBoardSpeakerStation);
  EXPECT_EQ(BoardIdentity::GetDisplayCount(), 2);
  EXPECT_EQ(BoardIdentity::GetOptoInputCount(), 3);
  EXPECT_EQ(BoardIdentity::GetBootVersion(), "(unknown)");
  EXPECT_EQ(BoardIdentity::GetBoardVersion(), 0);
  EXPECT_EQ(BoardIdentity::GetSerialNumber(), "xxxxxxxx");
  EXPECT_EQ(BoardIdentity::GetEth0MacAddress(), "xx:xx:xx:xx:xx:xx");
  EXPECT_EQ(BoardIdentity::GetPowerlineMacAddress(), "xx:xx:xx:xx:xx:xx");
  for (const char* line :
       {"BOOT VERSION:\n", "BOARD VERSION:?????\n", "SERIAL NUMBER:?????\n", "MAC ADDRESS (ETH0):?????\n",
        "MAC ADDRESS (Powerline):?????\n", "MAC ADDRESS (ETH1):?????\n"}) {
    EXPECT_NE(banner.find(line), std::string::npos) << line;
  }
}

TEST_F(BoardIdentityTest, UnknownTypeAndMissingCommandLine) {
  Write("/proc/cmdline", "dpl_processor_board_type=toaster\n");
  std::string banner = ReadBanner();
  // An unrecognised name falls back to 0, the same number that the name none has in the type
  // table.
  EXPECT_EQ(BoardIdentity::GetBoardType(), 0);
  EXPECT_EQ(BoardIdentity::GetBoardModelName(), "none");
  EXPECT_EQ(BoardIdentity::GetDisplayCount(), 0);
  EXPECT_NE(banner.find("*** WARNING - unrecognised board type toaster\r\n"), std::string::npos);

  // Without this reset the second read would do nothing, and the missing file would go unnoticed.
  BoardIdentity::ResetForTests();
  std::filesystem::remove(Path("/proc/cmdline"));
  banner = ReadBanner();
  EXPECT_NE(banner.find("Error - failed to read kernel command line.\n"), std::string::npos);
  EXPECT_EQ(BoardIdentity::GetBoardType(), 0);
}

TEST_F(BoardIdentityTest, TheIdentityIsReadOnce) {
  Write("/proc/cmdline", "dpl_processor_board_type=beltpack_arm\n");
  testing::internal::CaptureStderr();
  // No explicit Read() comes first: the getter triggers it, which is why the banner turns up in
  // this capture.
  EXPECT_EQ(BoardIdentity::GetBoardType(), 3);
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("BOARD TYPE:beltpack_arm"), std::string::npos);

  // The file now names another board, yet the type stays 3 and even an explicit Read() prints
  // nothing.
  Write("/proc/cmdline", "dpl_processor_board_type=masterstation\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(BoardIdentity::GetBoardType(), 3);
  BoardIdentity::Read();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BoardIdentityTest, LongValuesAreCut) {
  // Of the 40 digits written, the first 29 are kept.
  Write("/proc/cmdline", "dpl_processor_board_type=beltpack_arm serial_number=" + std::string(40, '7') + "\n");
  ReadBanner();
  EXPECT_EQ(BoardIdentity::GetSerialNumber(), std::string(29, '7'));
}

TEST(BoardIdentityFunctionsTest, CommandLineValues) {
  // Keys must match a whole word: board is only a prefix and rd_type only a suffix of board_type,
  // so both give an empty value. The first of two equal keys wins, and the newline is not part of
  // the last value.
  const std::string line = "a=1 type=x board_type=beltpack_arm flag empty= dup=first dup=second last=end\n";
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"a", "1"},       {"type", "x"},   {"board_type", "beltpack_arm"},
      {"board", ""},    {"flag", ""},    {"empty", ""},
      {"dup", "first"}, {"last", "end"}, {"", ""},
      {"missing", ""},  {"rd_type", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BoardIdentity::GetCmdlineValue(line, c.key), c.value) << c.key;
  // Only the first equals sign separates key from value.
  EXPECT_EQ(BoardIdentity::GetCmdlineValue("k=v=w", "k"), "v=w");
  EXPECT_EQ(BoardIdentity::GetCmdlineValue("", "k"), "");
}

TEST(BoardIdentityFunctionsTest, PowerlineMacCarriesOverTheLastThreeBytes) {
  // The lower three bytes are incremented as one number and the first three never change: 33:ff:ff
  // becomes 34:00:00, while ff:ff:ff wraps to 00:00:00 with result 1. Malformed input gives -1.
  // Output is in lower case.
  struct Case {
    const char* eth0;
    int result;
    const char* powerline;
  } cases[] = {
      {"00:11:22:33:44:55", 0, "00:11:22:33:44:56"},
      {"00:11:22:33:44:ff", 0, "00:11:22:33:45:00"},
      {"00:11:22:33:ff:ff", 0, "00:11:22:34:00:00"},
      {"00:11:22:ff:ff:ff", 1, "00:11:22:00:00:00"},
      {"AA:BB:CC:00:00:0F", 0, "aa:bb:cc:00:00:10"},
      {"00:11:22:33:44", -1, ""},
      {"xx:xx:xx:xx:xx:xx", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    // A new string for each case shows that a failed call leaves the output empty.
    std::string powerline;
    EXPECT_EQ(BoardIdentity::DerivePowerlineMac(c.eth0, &powerline), c.result) << c.eth0;
    EXPECT_EQ(powerline, c.powerline) << c.eth0;
  }
}

TEST_F(BoardIdentityTest, ExhaustedOuiGroupIsReported) {
  Write("/proc/cmdline", "dpl_processor_board_type=beltpack_arm\n");
  Write("/sys/class/net/eth0/address", "00:11:22:ff:ff:ff\n");
  std::string banner = ReadBanner();
  EXPECT_NE(banner.find("MAJOR ERROR (ETH0 MAC was 'xx:xx:xx:FF:FF:FF' and there is no more available in that OUI "
                        "group to create PL1 MAC\n"),
            std::string::npos);
  // The wrapped address is still stored; the overflow is only reported in the banner.
  EXPECT_EQ(BoardIdentity::GetPowerlineMacAddress(), "00:11:22:00:00:00");
}

TEST(BoardIdentityFunctionsTest, TablesOfTypesAndPartitions) {
  // A name's position is its expected type number, so beltpack_arm is 3; the order matters.
  const char* names[] = {"none",          "devboard", "masterstation", "beltpack_arm",   "oxr",        "optioncard-2W",
                         "optioncard-4W", "dummy",    "remotestation", "speakerstation", "userstation"};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(BoardIdentity::FindBoardType(names[i]), i) << names[i];
  testing::internal::CaptureStderr();
  EXPECT_EQ(BoardIdentity::FindBoardType(""), 0);
  // Lookup is case-sensitive.
  EXPECT_EQ(BoardIdentity::FindBoardType("Beltpack_arm"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*** WARNING - unrecognised board type \r\n*** WARNING - unrecognised board type Beltpack_arm\r\n");

  // A size of 0 does not by itself mean a bad index: index 4 gives 0, just as -1 does.
  const uint32_t sizes[] = {524288, 262144, 262144, 13631488, 0, 2097152, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(BoardIdentity::GetFlashPartitionSize(i), sizes[i]) << i;
  EXPECT_EQ(BoardIdentity::GetFlashPartitionSize(-1), 0u);
  EXPECT_EQ(BoardIdentity::GetReportedVersionMajor(), 0);
  EXPECT_EQ(BoardIdentity::GetReportedVersionMinor(), 0);
}

}  // namespace
