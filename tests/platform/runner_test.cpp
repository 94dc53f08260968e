#include "platform/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/sim/sim_runner.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

class SimRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-root-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    for (const char* d : {"/var/log", "/proc", "/etc", "/run"}) fs::create_directories(m_root + d);
    platform::SetBoardRootForTests(m_root);
  }
  void TearDown() override {
    platform::SetBoardRootForTests("");
    fs::remove_all(m_root);
  }
  std::string Read(const std::string& boardPath) {
    std::ifstream in(m_root + boardPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string m_root;
};

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

[[noreturn]] void ThrowExit(int code) { throw code; }

TEST_F(SimRoot, CommandsAreRecordedAndEmulatedNeverRun) {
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

TEST_F(SimRoot, UnsafeValuesAreRefusedBeforeAnythingRuns) {
  struct Case {
    platform::Command command;
  } cases[] = {
      {platform::SetHostNameCommand("x; reboot")},
      {platform::SetHostNameCommand("-rf")},
      {platform::PidofCommand("a b")},
      {platform::KillAllCommand("")},
      {platform::LoadModuleCommand("relative.ko", "")},
      {platform::BoardScriptCommand("resetToDefault.sh", {"--all"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.kind, platform::CommandKind::kInvalid) << platform::RenderCommand(c.command);
    EXPECT_FALSE(platform::Runner().Run(c.command).ok());
  }
  std::istringstream log(Read("/var/log/commands.log"));
  for (std::string line; std::getline(log, line);) EXPECT_EQ(line.rfind("# refused: ", 0), 0u) << line;
}

TEST_F(SimRoot, UnknownProgramsFailUnlessEmulated) {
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

TEST_F(SimRoot, IptablesRulesAreAddedCheckedAndRemoved) {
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

TEST(BoardPath, MapsUnderTheRootAndPassesThroughSafePaths) {
  platform::SetBoardRootForTests("/tmp/r");
  EXPECT_EQ(platform::BoardPath("/mnt/flash/zel.ini"), "/tmp/r/mnt/flash/zel.ini");
  EXPECT_EQ(platform::BoardPath("/tmp/r/mnt/flash/zel.ini"), "/tmp/r/mnt/flash/zel.ini");
  EXPECT_EQ(platform::BoardPath("/dev/null"), "/dev/null");
  EXPECT_EQ(platform::BoardPath("/proc/self/comm"), "/proc/self/comm");
  EXPECT_EQ(platform::BoardPath("relative"), "relative");
  platform::SetBoardRootForTests("");
}

TEST(BoardRoot, RefusesUnsetSlashAndUnmarkedRoots) {
  std::string error;
  unsetenv("ZEL_ROOT");
  EXPECT_FALSE(platform::InitBoardRoot(&error));
  setenv("ZEL_ROOT", "/", 1);
  EXPECT_FALSE(platform::InitBoardRoot(&error));
  setenv("ZEL_ROOT", "/tmp", 1);
  EXPECT_FALSE(platform::InitBoardRoot(&error));
  EXPECT_NE(error.find(".zel-sim-root"), std::string::npos);
  unsetenv("ZEL_ROOT");
  platform::SetBoardRootForTests("");
}

}  // namespace
