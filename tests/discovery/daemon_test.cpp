// The daemon's control goes through the runner and reads the process table.
#include "discovery/daemon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runner.h"
#include "support/trace_capture.h"

namespace {

// Stands in for the process table with one flag: a daemon command sets it, a killall clears it,
// and pidof reports it, so a start or stop is visible to the next check.
class FakeRunner : public platform::CommandRunner {
 public:
  platform::CommandResult Run(const platform::Command& command, int, bool) override {
    commands.push_back(platform::RenderCommand(command));
    platform::CommandResult result;
    result.status = 0;
    // Status follows pidof's convention: 0 when a process was found, 1 when none was.
    if (command.kind == platform::CommandKind::kPidof) result.status = running ? 0 : 1;
    if (command.kind == platform::CommandKind::kDaemon) running = true;
    if (command.kind == platform::CommandKind::kProgram && command.argv[0] == "killall") running = false;
    return result;
  }
  bool running = false;
  std::vector<std::string> commands;
};

class DaemonTest : public testing::Test {
 protected:
  DaemonTest() { platform::SetRunnerForTests(&runner); }
  // Runs after the test body's locals are gone, so a Daemon's destructor still reaches the fake;
  // the runner is reset before the member it points to dies.
  ~DaemonTest() override { platform::SetRunnerForTests(nullptr); }
  FakeRunner runner;
};

TEST_F(DaemonTest, StartsWhenAbsentStopsWhenPresentAndStopsWhenDestroyed) {
  test_support::TraceCapture traces;
  {
    discovery::Daemon daemon;
    EXPECT_FALSE(daemon.IsRunning());
    EXPECT_TRUE(daemon.Start());
    EXPECT_TRUE(daemon.Start());
    EXPECT_TRUE(daemon.IsRunning());
  }
  EXPECT_FALSE(runner.running);
  // In order: IsRunning, the first Start's check and launch, the second Start's check alone,
  // IsRunning, then the destructor's check and kill.
  const std::vector<std::string> expected = {"pidof mdnsd", "pidof mdnsd", "/usr/bin/mdnsd",  "pidof mdnsd",
                                             "pidof mdnsd", "pidof mdnsd", "killall -9 mdnsd"};
  EXPECT_EQ(runner.commands, expected);
  EXPECT_TRUE(traces.Contains("discovery: Daemon already running. No need to start it."));
}

TEST_F(DaemonTest, StopOfAStoppedDaemonOnlyLogs) {
  test_support::TraceCapture traces;
  discovery::Daemon daemon;
  EXPECT_TRUE(daemon.Stop());
  // Compared while the daemon is still alive, so nothing its destructor runs is counted.
  EXPECT_EQ(runner.commands, std::vector<std::string>{"pidof mdnsd"});
  EXPECT_TRUE(traces.Contains("discovery: Daemon already stopped. No need to stop it."));
  runner.commands.clear();
}

}  // namespace
