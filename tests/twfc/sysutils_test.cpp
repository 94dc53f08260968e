/*
 * Exercises the address, path, file, module, command and reboot helpers against a simulated board.
 * Files the helpers read are written under a temporary board root, and the commands they run are
 * read back as text through Commands() or caught by a substitute runner. The helpers keep
 * process-wide state (station configuration, boot screen, board identity, exit hook, runner), so
 * whatever a test installs is taken out again before the object behind it goes away. Interface
 * values are tested with real addresses and routes inside a separate network namespace.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/sim_runner.h"
#include "platform/system.h"
#include "support/netns.h"
#include "support/temp_board_root.h"
#include "support/trace_capture.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"
#include "twfc/fcfileutils.h"
#include "twfc/fcsock.h"
#include "twfc/systemutils.h"

namespace {

// The first number decides for a well-formed address: 0, 127, 224 to 239 and 255 are refused,
// while 240 and 254 pass. Exactly four numbers up to 255 are needed, and even a trailing space
// makes the text invalid.
TEST(SystemUtilsAddressTest, ValidHostAddresses) {
  struct Case {
    const char* address;
    bool valid;
  } cases[] = {
      {"192.168.1.10", true}, {"1.0.0.1", true},    {"254.1.1.1", true},  {"223.255.255.255", true},
      {"240.0.0.1", true},    {"0.1.2.3", false},   {"127.0.0.1", false}, {"224.0.0.1", false},
      {"239.9.9.9", false},   {"255.1.1.1", false}, {"station", false},   {"", false},
      {"10.0.0", false},      {"1.2.3.4.5", false}, {"10.0.0.1 ", false}, {"300.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemUtils::IsValidHostAddress(c.address), c.valid) << c.address;
}

TEST(SystemUtilsAddressTest, DefaultSubnets) {
  struct Case {
    const char* address;
    bool inside;
  } cases[] = {
      {"10.0.0.7", true},        {"10.0.0.255", true}, {"10.0.1.7", false},
      {"172.23.200.1", true},    {"172.23.0.0", true}, {"172.24.0.1", false},
      {"172.22.255.255", false}, {"11.0.0.7", false},  {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemUtils::IsInDefaultSubnet(c.address), c.inside) << c.address;
}

// One slash ends up between the parts whether neither, one or both of them bring it.
TEST(FcFileUtilsTest, JoinPath) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  } cases[] = {
      {"a/", "b", "a/b"},
      {"a", "/b", "a/b"},
      {"a", "b", "a/b"},
      {"a/", "/b", "a/b"},
      {"", "/b", "./b"},
      {"", "b", "b"},
      {"a", "", "a"},
      {"/", "b", "/b"},
      {"/etc/x", "../y", "/etc/x/../y"},  // a plain join: callers check outside input
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FcFileUtils::JoinPath(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
  }
}

class SystemUtilsFileTest : public TempBoardRoot {
 protected:
  // The base set-up comes first, because Write puts the file under the root it prepares.
  void SetUp() override {
    TempBoardRoot::SetUp();
    m_data.resize(10000);
    // The letters repeat every 26 bytes, which does not divide 4096, so a block read from the
    // wrong offset shows in the contents: offset 0 begins with 'a', offset 8192 with 'c' (8192 %
    // 26 = 2).
    for (size_t i = 0; i < m_data.size(); ++i) m_data[i] = static_cast<char>('a' + i % 26);
    Write("/var/tmp/data.bin", m_data);
  }
  std::string m_data;
};

// One call returns at most 4096 bytes, so a caller reads on by raising the offset: 8192 yields the
// last 10000 - 8192 = 1808 bytes. An offset at or past the end succeeds with no data, which is how
// a reader recognises the end; a negative offset or a missing file is a failure.
TEST_F(SystemUtilsFileTest, ReadFileFromOffsets) {
  struct Case {
    int64_t offset;
    bool ok;
    size_t start, length;
  } cases[] = {
      {0, true, 0, 4096},  {8192, true, 8192, 1808}, {9999, true, 9999, 1},
      {10000, true, 0, 0}, {20000, true, 0, 0},      {-1, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::string contents;
    EXPECT_EQ(SystemUtils::ReadFileFrom("/var/tmp/data.bin", contents, c.offset), c.ok) << c.offset;
    // Rows that expect no data use start 0, because substr throws when the start lies past the
    // end, as 20000 would.
    EXPECT_EQ(contents, m_data.substr(c.start, c.length)) << c.offset;
  }
  std::string contents;
  EXPECT_FALSE(SystemUtils::ReadFileFrom("/var/tmp/missing", contents, 0));
}

TEST_F(SystemUtilsFileTest, WholeFilesSizesAndSearches) {
  std::string contents;
  EXPECT_TRUE(FcFileUtils::ReadFromFile(Path("/var/tmp/data.bin"), contents));
  EXPECT_EQ(contents, m_data);
  std::string none;
  EXPECT_FALSE(FcFileUtils::ReadFromFile(Path("/var/tmp/missing"), none));
  Write("/var/tmp/empty", "");
  EXPECT_TRUE(FcFileUtils::ReadFromFile(Path("/var/tmp/empty"), none));
  EXPECT_EQ(none, "");

  EXPECT_EQ(SystemUtils::GetFileSize("/var/tmp/data.bin"), 10000u);
  // A missing file is reported as the largest 32-bit value, so callers must compare with it before
  // using the size.
  EXPECT_EQ(SystemUtils::GetFileSize("/var/tmp/missing"), 0xffffffffu);

  // A match that straddles the first block boundary.
  std::string across = m_data.substr(4090, 12);
  // The 12-byte needle starts at 4090, so 6 bytes lie before the 4096 boundary and 6 after it. A
  // search that looked at each block alone would miss it.
  Write("/var/tmp/marked", std::string(4090, '.') + "NEEDLE-IN-IT" + std::string(6000, '.'));
  EXPECT_TRUE(SystemUtils::FileContains("/var/tmp/marked", "NEEDLE-IN-IT"));
  EXPECT_TRUE(SystemUtils::FileContains("/var/tmp/data.bin", across));
  // Shares its first seven characters with the needle, so a partial match must not count.
  EXPECT_FALSE(SystemUtils::FileContains("/var/tmp/marked", "NEEDLE-OUT"));
  EXPECT_FALSE(SystemUtils::FileContains("/var/tmp/missing", "x"));
}

TEST_F(SystemUtilsFileTest, UsbMountIsSeenInTheMountTable) {
  Write("/proc/mounts", "/dev/root / ext4 rw 0 0\n/dev/sda1 /mnt/usb vfat rw 0 0\n");
  EXPECT_TRUE(SystemUtils::IsUSBAlreadyMounted());
  Write("/proc/mounts", "/dev/root / ext4 rw 0 0\n");
  EXPECT_FALSE(SystemUtils::IsUSBAlreadyMounted());
  // Without a mount table the answer is not mounted, and the failure to open it is traced once.
  std::filesystem::remove(Path("/proc/mounts"));
  TraceCapture capture;
  EXPECT_FALSE(SystemUtils::IsUSBAlreadyMounted());
  EXPECT_EQ(capture.Count("SystemUtils::IsUSBAlreadyMounted(): Failed to open /proc/mounts"), 1);
}

// The station configuration as the utilities see it.
class FakeStationConfig : public IStationConfigServices {
 public:
  // Hands out the pointer as it is; the test that sets it keeps ownership.
  FCConfig* GetStationStore() override { return store; }
  int32_t GetConnectionMode() override { return connectionMode; }
  uint32_t GetUserId() override { return userId; }
  FCConfig* store = nullptr;
  // 1 selects eth0; the interface test shows 0 and 2 selecting eth1.
  int32_t connectionMode = 1;
  uint32_t userId = 0;
};

// Records the boot screen calls as text, in order. AddLine numbers lines from 1, and the number it
// returns is the one a later SetLine has to pass back.
class FakeBootScreen : public IBootScreen {
 public:
  void CreateDisplayWriter(int displayCount) override { calls.push_back("create " + std::to_string(displayCount)); }
  int AddLine(const std::string& text) override {
    calls.push_back("add " + text);
    return ++lines;
  }
  void SetLine(int line, const std::string& text) override {
    calls.push_back("set " + std::to_string(line) + " " + text);
  }
  std::vector<std::string> calls;
  int lines = 0;
};

// Stands in for the process exit. Throwing the code unwinds out of the code under test, which must
// not continue after a reboot, and ExitCodeOf catches it.
[[noreturn]] void ThrowExitCode(int code) { throw code; }

// Gives each test a belt pack board with a fake station configuration and an exit that can be
// caught. Tests may switch to another board with UseBoard.
class SystemUtilsBoardTest : public TempBoardRoot {
 protected:
  void SetUp() override {
    TempBoardRoot::SetUp();
    UseBoard("beltpack_arm");
    SystemUtils::SetStationConfig(&m_config);
    platform::SetOrderlyExitHookForTests(&ThrowExitCode);
  }
  // The hooks and pointers are process-wide and m_config dies with the fixture, so they are
  // cleared before the base class removes the board root.
  void TearDown() override {
    platform::SetOrderlyExitHookForTests(nullptr);
    SystemUtils::SetStationConfig(nullptr);
    SystemUtils::SetBootScreen(nullptr);
    BoardIdentity::ResetForTests();
    TempBoardRoot::TearDown();
  }
  // Names the board type on the simulated kernel command line, then discards the identity read
  // earlier and reads it anew. What Read prints on standard error is captured and dropped to keep
  // the test output clear.
  void UseBoard(const std::string& type) {
    Write("/proc/cmdline", "dpl_processor_board_type=" + type + "\n");
    BoardIdentity::ResetForTests();
    testing::internal::CaptureStderr();
    BoardIdentity::Read();
    testing::internal::GetCapturedStderr();
  }
  // Runs something that ends in a simulated reboot; returns the exit code.
  template <class F>
  int ExitCodeOf(F f) {
    try {
      f();
    } catch (int code) {
      return code;
    }
    // Reached when f returned normally, that is, without a reboot.
    return -1;
  }
  FakeStationConfig m_config;
  platform::ScopedFakeClock m_clock;
};

// Neither store is passed to Reboot, and neither has been saved by the test. Both files must
// nevertheless hold the new values once the exit code is thrown.
TEST_F(SystemUtilsBoardTest, RebootWritesPendingChangesFirst) {
  FCConfig station("/mnt/flash/zel.ini", "Settings");
  FCConfig web("/mnt/flash/twm.ini", "General");
  station.SetString("Settings", "stationName", "Belt 1");
  web.SetString("General", "user", "admin");
  TraceCapture capture;
  EXPECT_EQ(ExitCodeOf([] { SystemUtils::Reboot(3); }), platform::kSimRebootExitCode);
  EXPECT_TRUE(capture.Contains("SystemUtils::Reboot() in 3 seconds ..."));
  EXPECT_TRUE(capture.Contains("\n**********************\nSystemUtils::Reboot()\n**********************"));
  EXPECT_EQ(Commands(), "reboot -f\n");
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[Settings]\nstationName=Belt 1\n\n");
  EXPECT_EQ(Read("/mnt/flash/twm.ini"), "[General]\nuser=admin\n\n");
}

TEST_F(SystemUtilsBoardTest, ResetToDefaultsWritesThenStopsTheStoreAndRunsTheScript) {
  FCConfig station("/mnt/flash/zel.ini", "Settings");
  FCConfig web("/mnt/flash/twm.ini", "General");
  // Makes this the store that the reset stops; the web store is not known to the configuration and
  // keeps running.
  m_config.store = &station;
  station.SetString("Settings", "stationName", "Belt 1");
  web.SetString("General", "user", "admin");
  std::vector<std::string> seenByScript;
  // The emulation reads both files at the moment the script runs, which proves that pending
  // changes were written before it and not after.
  platform::sim::RegisterEmulation("resetToDefault.sh", [&](const platform::Command&) {
    seenByScript.push_back(Read("/mnt/flash/zel.ini") + Read("/mnt/flash/twm.ini"));
    // The script replaces the configuration with the defaults.
    Write("/mnt/flash/zel.ini", "");
    platform::CommandResult r;
    r.status = 0;
    return r;
  });

  SystemUtils::ResetAllToDefault(false, false);
  ASSERT_EQ(seenByScript.size(), 1u);
  EXPECT_EQ(seenByScript[0], "[Settings]\nstationName=Belt 1\n\n[General]\nuser=admin\n\n");
  // The station store writes no more, so the reset stays in force.
  station.SetString("Settings", "stationName", "after reset");
  EXPECT_TRUE(web.GetFileMgt().IsRunning());
  EXPECT_FALSE(station.GetFileMgt().IsRunning());
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "");

  // With both flags set the script gets the factory argument and a reboot follows; with both
  // clear, neither happened. Commands() lists the runs of both calls.
  EXPECT_EQ(ExitCodeOf([] { SystemUtils::ResetAllToDefault(true, true); }), platform::kSimRebootExitCode);
  EXPECT_EQ(Commands(), "resetToDefault.sh\nresetToDefault.sh factory\nreboot -f\n");
  // The emulation captures local variables by reference, so it must be unregistered before they go
  // out of scope.
  platform::sim::RegisterEmulation("resetToDefault.sh", nullptr);
}

// Logging is enabled when the drop rule is absent, so disabling adds the rule and enabling deletes
// it. Each call first checks with -C and changes the table on a difference alone: the first
// disable gives -C and -A, the second just -C. The getter also costs one -C, which accounts for
// the remaining checks in the expected list.
TEST_F(SystemUtilsBoardTest, RemoteSyslogRuleIsAddedAndRemovedOnlyWhenNeeded) {
  const std::string rule = "OUTPUT -o eth0 -p udp --destination-port 514 -j DROP";
  SystemUtils::SetIsUSBLoggingEnabled(false);
  EXPECT_FALSE(SystemUtils::GetIsUSBLoggingEnabled());
  SystemUtils::SetIsUSBLoggingEnabled(false);
  EXPECT_EQ(Read("/run/iptables.rules"), rule + "\n") << "one drop rule, never two";
  SystemUtils::SetIsUSBLoggingEnabled(true);
  EXPECT_TRUE(SystemUtils::GetIsUSBLoggingEnabled());
  TraceCapture capture;
  SystemUtils::SetIsUSBLoggingEnabled(true);
  EXPECT_FALSE(capture.Contains("PrintOnFail")) << "removing an absent rule is not tried";
  EXPECT_EQ(Read("/run/iptables.rules"), "");
  EXPECT_EQ(Commands(), "iptables -C " + rule + "\niptables -A " + rule + "\niptables -C " + rule + "\niptables -C " +
                            rule + "\niptables -C " + rule + "\niptables -D " + rule + "\niptables -C " + rule +
                            "\niptables -C " + rule + "\n");
}

TEST_F(SystemUtilsBoardTest, MasterStationUsesTheLoggerDeviceFile) {
  UseBoard("masterstation");
  SystemUtils::SetIsUSBLoggingEnabled(false);
  SystemUtils::SetIsUSBLoggingEnabled(true);
  // On this board the setter runs no iptables command, and the getter follows the presence of the
  // device file instead.
  EXPECT_EQ(Commands(), "");
  EXPECT_FALSE(SystemUtils::GetIsUSBLoggingEnabled());
  Write("/tmp/logger_device", "");
  EXPECT_TRUE(SystemUtils::GetIsUSBLoggingEnabled());
}

TEST_F(SystemUtilsBoardTest, ModulesAreMatchedByTheirWholeNameAndLoadedThroughTheRunner) {
  Write("/proc/modules", "twaudio_ext 16384 0 - Live 0x00000000\ntwhaptic 8192 0 - Live 0x00000000\n");
  {
    TraceCapture capture;
    EXPECT_TRUE(SystemUtils::ModuleInstalled("twhaptic"));
    EXPECT_EQ(capture.Count("SystemUtils::ModuleInstalled - 'twhaptic' already installed !!!"), 1);
  }
  // Both names are mere beginnings of listed ones, twaudio_ext and twhaptic, and must not match.
  EXPECT_FALSE(SystemUtils::ModuleInstalled("twaudio"));
  EXPECT_FALSE(SystemUtils::ModuleInstalled("twhap"));

  // The list of installed modules is consulted before the image, so a missing image does no harm
  // here.
  EXPECT_EQ(SystemUtils::LoadModule("twhaptic", "/lib/modules/missing.ko", ""), 0) << "installed: image not read";
  {
    TraceCapture capture;
    // For a module not yet installed, an image that cannot be read gives 1, and insmod is not run.
    EXPECT_EQ(SystemUtils::LoadModule("twaudio", "/lib/modules/twaudio.ko", ""), 1);
    EXPECT_EQ(capture.Count("SystemUtils::LoadModule - '/lib/modules/twaudio.ko' no image"), 1);
  }
  Write("/lib/modules/twaudio.ko", std::string(9000, '\x7f'));
  EXPECT_EQ(SystemUtils::LoadModule("twaudio", "/lib/modules/twaudio.ko", "rate=48000"), 0);
  EXPECT_TRUE(SystemUtils::ModuleInstalled("twaudio"));
  // Loading again succeeds without a second insmod, as the single command below shows.
  EXPECT_EQ(SystemUtils::LoadModule("twaudio", "/lib/modules/twaudio.ko", "rate=48000"), 0);
  EXPECT_EQ(Commands(), "insmod /lib/modules/twaudio.ko rate=48000\n");
}

TEST_F(SystemUtilsBoardTest, CommandOutputIsTrimmedAndRefusalsAreEmpty) {
  Write("/var/tmp/value", "  42 \t\n\n");
  // Blanks, tabs and newlines are removed from the end; the two leading blanks stay.
  EXPECT_EQ(FcSystemUtils::GetStdoutFromCommand(platform::CatCommand("/var/tmp/value"), false), "  42");
  TraceCapture capture;
  // The runner refuses a relative path, which the caller sees as an empty result and an error
  // trace.
  EXPECT_EQ(FcSystemUtils::GetStdoutFromCommand(platform::CatCommand("relative/path"), true), "");
  EXPECT_EQ(capture.Count("ERROR: GetStdoutFromCommand could not run or timed out"), 1);

  // The simulated pidof finds a process through a file of its name in this directory.
  Write("/run/pids/avahi-daemon", "812\n");
  EXPECT_TRUE(FcSystemUtils::IsProcessRunning("avahi-daemon"));
  EXPECT_FALSE(FcSystemUtils::IsProcessRunning("dhcpcd"));
  // A name with shell characters is refused and not run; the command log notes the refusal.
  EXPECT_FALSE(FcSystemUtils::IsProcessRunning("x; reboot"));
  EXPECT_NE(Commands().find("pidof avahi-daemon\npidof dhcpcd\n# refused"), std::string::npos) << Commands();
}

// Records what it is asked to run, with the time-out.
class RecordingRunner : public platform::CommandRunner {
 public:
  // Succeeds with a line that ends in a newline, so the callers' trimming takes part in the
  // result.
  platform::CommandResult Run(const platform::Command& command, int timeoutMs, bool mergeStderr) override {
    texts.push_back(platform::RenderCommand(command));
    timeouts.push_back(timeoutMs);
    merged.push_back(mergeStderr);
    platform::CommandResult r;
    r.status = 0;
    r.output = "out\n";
    return r;
  }
  // The three lists grow together, so the same index belongs to the same call.
  std::vector<std::string> texts;
  std::vector<int> timeouts;
  std::vector<bool> merged;
};

TEST(FcSystemUtilsTest, CommandsNeverWaitWithoutBound) {
  RecordingRunner runner;
  platform::SetRunnerForTests(&runner);
  EXPECT_EQ(FcSystemUtils::GetStdoutFromCommand(platform::PidofCommand("zel"), true), "out");
  EXPECT_TRUE(FcSystemUtils::IsProcessRunning("zel"));
  // The runner is a local object, so it is taken out before it is destroyed. The size check that
  // follows guards the access to merged[0].
  platform::SetRunnerForTests(nullptr);
  ASSERT_EQ(runner.texts.size(), 2u);
  for (int t : runner.timeouts) EXPECT_EQ(t, 1000);
  EXPECT_TRUE(runner.merged[0]);
}

// A command that printed its answer and then hung past its time.
class SlowRunner : public platform::CommandRunner {
 public:
  // Reports the time-out with status -1 but keeps the output, as if the process had been stopped
  // after printing.
  platform::CommandResult Run(const platform::Command&, int, bool) override {
    platform::CommandResult r;
    r.status = -1;
    r.timedOut = true;
    r.output = "812 \n";
    return r;
  }
};

TEST(FcSystemUtilsTest, ATimedOutCommandKeepsWhatItPrinted) {
  SlowRunner runner;
  platform::SetRunnerForTests(&runner);
  TraceCapture capture;
  EXPECT_EQ(FcSystemUtils::GetStdoutFromCommand(platform::PidofCommand("dhcpcd"), false), "812");
  // The process counts as running because a number was printed, although the status is -1. This
  // query goes through the same command helper, hence two time-out traces.
  EXPECT_TRUE(FcSystemUtils::IsProcessRunning("dhcpcd"));
  platform::SetRunnerForTests(nullptr);
  EXPECT_EQ(capture.Count("ERROR: GetStdoutFromCommand timed out on command 'pidof dhcpcd'"), 2) << capture.Text();
}

// The name ends in six hex digits taken from the user id without its lowest byte: 0x12345678 gives
// 123456, while 0xff leaves nothing but zeros.
TEST_F(SystemUtilsBoardTest, DefaultDeviceNameAndBootScreen) {
  m_config.userId = 0x12345678;
  EXPECT_EQ(SystemUtils::GetDefaultDeviceName(), "TB-330_123456");
  m_config.userId = 0;
  EXPECT_EQ(SystemUtils::GetDefaultDeviceName(), "TB-330_000000");
  m_config.userId = 0xff;
  EXPECT_EQ(SystemUtils::GetDefaultDeviceName(), "TB-330_000000");

  FakeBootScreen screen;
  SystemUtils::SetBootScreen(&screen);
  SystemUtils::ShowInitializing();
  // The line is added first, and the number returned for it (1) is then used to extend its text.
  EXPECT_EQ(screen.calls, (std::vector<std::string>{"create 1", "add Initializing", "set 1 Initializing ."}));
}

// The expected value comes first and the actual one second; equal values return true and log
// nothing.
TEST_F(SystemUtilsBoardTest, PrintOnFailLogsOnlyADifference) {
  TraceCapture capture;
  EXPECT_TRUE(SystemUtils::PrintOnFail(0, 0, "Remote syslog enabled"));
  EXPECT_FALSE(SystemUtils::PrintOnFail(0, 2, "Remote syslog enabled"));
  EXPECT_EQ(capture.Count("SystemUtils::PrintOnFail - 'Remote syslog enabled' - FAILED with '2' expected '0'"), 1);
}

TEST(SystemUtilsInterfaceTest, LocalInterfaceValuesWithTheirFallbacks) {
  std::string message;
  NetNamespaceResult result = RunInNetNamespace(
      [] {
        std::string failures;
        // Mismatches are gathered as text, so one failure does not hide the later ones, and the
        // text is handed back as the result of the run.
        auto expect = [&](const std::string& got, const std::string& want, const char* what) {
          if (got != want) failures += std::string(what) + ": got '" + got + "' expected '" + want + "'\n";
        };
        platform::ScopedFakeClock clock;
        NetNamespaceBoardRoot root;
        FakeStationConfig config;
        SystemUtils::SetStationConfig(&config);
        FCSock::SetIP("eth0", "255.255.0.0", "10.99.0.1");
        config.connectionMode = 1;
        expect(SystemUtils::GetLocalInterfaceName(), "eth0", "mode 1");
        expect(SystemUtils::GetLocalIfIPAddress(), "10.99.0.1", "address of eth0");
        expect(SystemUtils::GetLocalIfNetmask(), "255.255.0.0", "netmask of eth0");
        expect(SystemUtils::GetLocalIfDefaultGateway(), "0.0.0.0", "no default route");
        FCSock::SetDefaultGateway("10.99.0.254");
        expect(SystemUtils::GetLocalIfDefaultGateway(), "10.99.0.254", "default route");
        for (int mode : {0, 2}) {
          config.connectionMode = mode;
          expect(SystemUtils::GetLocalInterfaceName(), "eth1", "modes 0 and 2");
          expect(SystemUtils::GetLocalIfIPAddress(), "0.0.0.0", "eth1 is missing");
          expect(SystemUtils::GetLocalIfNetmask(), "255.255.255.0", "netmask fallback");
        }
        SystemUtils::SetStationConfig(nullptr);
        return failures;
      },
      &message);
  // Where a namespace cannot be created the test is skipped, not failed.
  if (result == NetNamespaceResult::kUnavailable) GTEST_SKIP() << message;
  EXPECT_EQ(result, NetNamespaceResult::kPassed) << message;
}

}  // namespace
