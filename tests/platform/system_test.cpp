/*
 * Checks the ways a process ends on the sim, the skipped realtime policy and the test for a user
 * namespace. Whatever ends the process runs in a forked child through EXPECT_EXIT, while the
 * parent looks at its exit code or signal and its stderr.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class SystemDeathTest : public ::testing::Test {
 protected:
  // The binary is linked with the sim guards, which refuse exec: a death test
  // must run its statement in a plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// Writes straight to the descriptor, so no buffered text can be lost when the child exits; the
// length counts the trailing space.
void FirstHook() { (void)!write(STDERR_FILENO, "first ", 6); }
void SecondHook() { (void)!write(STDERR_FILENO, "second ", 7); }

TEST_F(SystemDeathTest, OrderlyExitRunsItsHooksLastFirstAndEndsWithTheCode) {
  // The hooks are registered inside the child only, so the second exit below runs without them.
  // The literal 86 pins the value of the constant.
  EXPECT_EXIT(
      {
        platform::AtOrderlyExit(&FirstHook);
        platform::AtOrderlyExit(&SecondHook);
        platform::OrderlyExit(platform::kSimRebootExitCode);
      },
      ::testing::ExitedWithCode(86), "second first");
  EXPECT_EXIT(platform::OrderlyExit(platform::kSimWatchdogResetExitCode), ::testing::ExitedWithCode(87), "");
}

TEST_F(SystemDeathTest, KillOwnProcessKillsThisProcessOnly) {
  EXPECT_EXIT(platform::KillOwnProcess(), ::testing::KilledBySignal(SIGKILL), "");
}

// The log sink is a plain function without a context argument, so the lines are collected in a
// global.
std::vector<std::string> g_logged;
void Collect(const std::string& line) { g_logged.push_back(line); }

TEST(RealtimePolicy, IsSkippedOnTheSimAndLoggedOnce) {
  platform::SetPlatformLogSink(&Collect);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(platform::SetRealtimePolicy(pthread_self(), SCHED_FIFO, 90));
  // Removed before the ASSERT, which could leave the test early with the sink still set.
  platform::SetPlatformLogSink(nullptr);
  int policy = -1;
  sched_param param{};
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
  // The calls reported success, yet the thread still has the default policy: the request was
  // skipped, not carried out.
  EXPECT_EQ(policy, SCHED_OTHER);
  EXPECT_EQ(g_logged.size(), 1u);
}

}  // namespace

namespace {

TEST(NetworkChangesTest, OnlyAUserNamespaceOfItsOwnMayChangeTheNetwork) {
  struct Case {
    const char* uidMap;
    bool allowed;
  };
  const Case cases[] = {
      {"         0          0 4294967295\n", false},  // the PC's own namespace
      {"0 0 4294967295", false},
      {"         0       1000          1\n", true},  // unshare -r as a user
      {"         0          0          1\n", true},  // unshare -r as root
      {"0 100000 65536\n", true},
      {"0 0 4294967295\n1 1 1\n", true},
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::UidMapIsOwnNamespace(c.uidMap), c.allowed) << "'" << c.uidMap << "'";
  }
}

}  // namespace
