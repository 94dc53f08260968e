// The board's runner really starts programs, so it is tested here with a few
// harmless ones. PATH points at a folder that holds only those; a command of
// the board (reboot, ifconfig ...) is not found there, and the calls that the
// runner makes itself (module load, host name) abort through the guards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/runner.h"

namespace {

namespace fs = std::filesystem;

class BoardRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zel-board-runner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_bin = pattern;
    for (const char* tool : {"echo", "false", "sleep", "grep", "setsid"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(dir) + tool)) {
          fs::create_symlink(std::string(dir) + tool, m_bin + "/" + tool);
          break;
        }
      }
    }
    const char* path = getenv("PATH");
    m_savedPath = path ? path : "";
    setenv("PATH", m_bin.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", m_savedPath.c_str(), 1);
    fs::remove_all(m_bin);
  }
  // The harmless programs are no commands of the station, so the factories
  // would refuse them; the command is built as a factory would build it.
  static platform::CommandResult Run(const std::string& program, const std::vector<std::string>& args,
                                     int timeoutMs = 5000) {
    platform::Command command;
    command.kind = platform::CommandKind::kProgram;
    command.argv = {program};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    return platform::Runner().Run(command, timeoutMs);
  }

  std::string m_bin;
  std::string m_savedPath;
};

TEST_F(BoardRunnerTest, ReportsOutputAndExitStatus) {
  auto r = Run("echo", {"a b", "$HOME;", "`x`"});
  EXPECT_EQ(r.status, 0);
  // Arguments reach the program as they are: no shell ever sees them.
  EXPECT_EQ(r.output, "a b $HOME; `x`\n");
  EXPECT_EQ(Run("false", {}).status, 1);
  EXPECT_EQ(Run("reboot", {"-f"}).status, 127);
  EXPECT_EQ(platform::Runner().Run(platform::RebootCommand()).status, 127);
}

TEST_F(BoardRunnerTest, EndsAProgramThatOverrunsItsTime) {
  auto r = Run("sleep", {"30"}, 100);
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(Run("false", {}).timedOut);
}

TEST_F(BoardRunnerTest, AProgramLeavingADaemonBehindEndsWithItsOwnExit) {
  // Like a service script: the program ends at once, the daemon it started
  // keeps the output pipe open well beyond the time-out.
  // Its standard error leads nowhere, so nothing waits for it after the test.
  const int savedStderr = dup(STDERR_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDERR_FILENO);
  auto r = Run("setsid", {"-f", "sleep", "3"}, 1500);
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(devNull);
  EXPECT_EQ(r.status, 0);
}

TEST_F(BoardRunnerTest, ProgramsDoNotInheritTheStationsBlockedSignals) {
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  auto r = Run("grep", {"SigBlk", "/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("SigBlk:\t0000000000000000"), std::string::npos) << r.output;
}

TEST_F(BoardRunnerTest, HostNameAndModuleLoadsNeverReachThePc) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(platform::Runner().Run(platform::SetHostNameCommand("zel-test")), "sim guard: sethostname");
  EXPECT_DEATH(platform::Runner().Run(platform::LoadModuleCommand("/dev/null", "")), "sim guard: syscall");
}

}  // namespace
