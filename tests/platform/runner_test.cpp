#include "platform/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "platform/sim/sim_runner.h"
#include "platform/system.h"
#include "support/sim_root.h"

namespace {

using SimRunnerTest = testsupport::SimRootTest;

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

[[noreturn]] void ThrowExit(int code) { throw code; }

// This binary is linked with the sim guards: had the runner called system,
// exec, reboot, init_module or sethostname, the test would have aborted.
TEST_F(SimRunnerTest, CommandsAreRecordedAndEmulatedNeverRun) {
  const std::string pcHostName = HostName();
  auto& runner = platform::Runner();
  EXPECT_TRUE(runner.Run(platform::LoadModuleCommand("/lib/modules/twaudio.ko", "")).ok());
  EXPECT_TRUE(runner.Run(platform::SetHostNameCommand("zel-1234")).ok());
  platform::SetOrderlyExitHookForTests(&ThrowExit);
  int code = 0;
  try {
    runner.Run(platform::RebootCommand());
  } catch (int c) {
    code = c;
  }
  platform::SetOrderlyExitHookForTests(nullptr);
  EXPECT_EQ(code, platform::kSimRebootExitCode);
  EXPECT_EQ(HostName(), pcHostName);
  EXPECT_EQ(Read("/var/log/commands.log"), "insmod /lib/modules/twaudio.ko\nhostname zel-1234\nreboot -f\n");
  EXPECT_EQ(Read("/etc/hostname"), "zel-1234\n");
  EXPECT_NE(Read("/proc/modules").find("twaudio 16384"), std::string::npos);
}

TEST_F(SimRunnerTest, AModuleLoadedTwiceIsListedOnce) {
  Write("/proc/modules", "drv260x 16384 0 - Live 0x00000000\n");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(platform::Runner().Run(platform::LoadModuleCommand("/usr/sbin/drivers/audio.ko", "a=1")).ok());
  }
  EXPECT_TRUE(platform::Runner().Run(platform::LoadModuleCommand("/usr/sbin/drivers/drv260x.ko", "")).ok());
  EXPECT_EQ(Read("/proc/modules"), "drv260x 16384 0 - Live 0x00000000\naudio 16384 0 - Live 0x00000000\n");
}

TEST_F(SimRunnerTest, AFailedEmulationIsReportedAsAFailure) {
  std::filesystem::remove_all(Path("/etc"));
  EXPECT_FALSE(platform::Runner().Run(platform::SetHostNameCommand("zel-1")).ok());
}

TEST_F(SimRunnerTest, UnsafeValuesAreRefusedBeforeAnythingRuns) {
  const platform::Command cases[] = {
      platform::SetHostNameCommand("x; reboot"),
      platform::SetHostNameCommand("-rf"),
      platform::PidofCommand("a b"),
      platform::KillAllCommand(""),
      platform::LoadModuleCommand("relative.ko", ""),
      platform::BoardScriptCommand("resetToDefault.sh", {"--all"}),
      platform::ProgramCommand("sh", {"-c", "reboot"}),
      platform::ProgramCommand("/bin/bash", {"-c", "reboot"}),
      platform::BoardScriptCommand("busybox", {"reboot"}),
      platform::ProgramCommand("env", {"reboot"}),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind, platform::CommandKind::kInvalid) << platform::RenderCommand(c);
    EXPECT_FALSE(platform::Runner().Run(c).ok());
  }
  std::istringstream log(Read("/var/log/commands.log"));
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) EXPECT_EQ(line.rfind("# refused: ", 0), 0u) << line;
  EXPECT_EQ(lines, static_cast<int>(sizeof(cases) / sizeof(cases[0])));
}

TEST_F(SimRunnerTest, UnknownProgramsFailUnlessEmulated) {
  auto r = platform::Runner().Run(platform::BoardScriptCommand("nosuch.sh", {}));
  EXPECT_EQ(r.status, 127);
  platform::sim::RegisterEmulation("known.sh", [](const platform::Command&) {
    platform::CommandResult r;
    r.status = 0;
    r.output = "fine";
    return r;
  });
  r = platform::Runner().Run(platform::BoardScriptCommand("known.sh", {"a"}));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "fine");
}

TEST_F(SimRunnerTest, IptablesRulesAreAddedCheckedAndRemoved) {
  const std::vector<std::string> rule{"OUTPUT", "-o", "eth0", "-p", "udp", "--dport", "514", "-j", "DROP"};
  auto with = [&](const char* op) {
    std::vector<std::string> v{op};
    v.insert(v.end(), rule.begin(), rule.end());
    return platform::Runner().Run(platform::IptablesCommand(v)).status;
  };
  EXPECT_EQ(with("-C"), 1);
  EXPECT_EQ(with("-A"), 0);
  EXPECT_EQ(with("-C"), 0);
  EXPECT_EQ(with("-D"), 0);
  EXPECT_EQ(with("-D"), 1);
}

TEST_F(SimRunnerTest, CatReadsBelowTheRootOnly) {
  Write("/sys/class/net/eth0/address", "02:5a:45:00:00:01\n");
  auto r = platform::Runner().Run(platform::CatCommand("/sys/class/net/eth0/address"));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "02:5a:45:00:00:01\n");
  Write("/etc/passwd", "board's own\n");
  r = platform::Runner().Run(platform::CatCommand("/sys/../../../../etc/passwd"));
  EXPECT_EQ(r.output, "board's own\n");
}

}  // namespace
