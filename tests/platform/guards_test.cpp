// The sim guards: every call that could change the PC aborts before it acts.
// The arguments are chosen so that even an unguarded call would fail
// harmlessly (a bad reboot command, an over-long host name, paths that do not
// exist), should the guards ever not be linked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

extern "C" {
// The C library has no declarations of these.
int init_module(void* image, unsigned long length, const char* params);
int finit_module(int fd, const char* params, int flags);
int delete_module(const char* name, unsigned int flags);
}

namespace {

constexpr const char* kNoSuchProgram = "/nonexistent/zel-guard-test";
char* const kArgv[] = {const_cast<char*>("zel-guard-test"), nullptr};
char* const kEnv[] = {nullptr};
const std::string kLongName(1000, 'x');

class GuardsDeathTest : public ::testing::Test {
 protected:
  // "threadsafe" death tests re-execute the binary, which the guards refuse.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(GuardsDeathTest, EveryPcChangingCallAborts) {
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"system", [] { (void)!system("exit 0"); }},
      {"popen", [] { popen("exit 0", "r"); }},
      {"execv", [] { execv(kNoSuchProgram, kArgv); }},
      {"execve", [] { execve(kNoSuchProgram, kArgv, kEnv); }},
      {"execvp", [] { execvp(kNoSuchProgram, kArgv); }},
      {"execvpe", [] { execvpe(kNoSuchProgram, kArgv, kEnv); }},
      {"execl", [] { execl(kNoSuchProgram, "x", static_cast<char*>(nullptr)); }},
      {"execle", [] { execle(kNoSuchProgram, "x", static_cast<char*>(nullptr), kEnv); }},
      {"execlp", [] { execlp(kNoSuchProgram, "x", static_cast<char*>(nullptr)); }},
      {"execveat", [] { execveat(-1, kNoSuchProgram, kArgv, kEnv, 0); }},
      {"fexecve", [] { fexecve(-1, kArgv, kEnv); }},
      {"posix_spawn",
       [] {
         pid_t pid;
         posix_spawn(&pid, kNoSuchProgram, nullptr, nullptr, kArgv, kEnv);
       }},
      {"posix_spawnp",
       [] {
         pid_t pid;
         posix_spawnp(&pid, kNoSuchProgram, nullptr, nullptr, kArgv, kEnv);
       }},
      {"reboot", [] { reboot(0x7a656c21); }},
      {"init_module", [] { init_module(nullptr, 0, ""); }},
      {"finit_module", [] { finit_module(-1, "", 0); }},
      {"delete_module", [] { delete_module("zel-no-such-module", O_NONBLOCK); }},
      {"sethostname", [] { sethostname(kLongName.c_str(), kLongName.size()); }},
      {"setdomainname", [] { setdomainname(kLongName.c_str(), kLongName.size()); }},
      {"mknod", [] { mknod("/nonexistent/zel-node", S_IFCHR | 0600, makedev(1, 3)); }},
      {"mknodat", [] { mknodat(AT_FDCWD, "/nonexistent/zel-node", S_IFCHR | 0600, makedev(1, 3)); }},
      {"mount", [] { mount("/nonexistent/a", "/nonexistent/b", "none", 0, nullptr); }},
      {"umount", [] { umount("/nonexistent/b"); }},
      {"umount2", [] { umount2("/nonexistent/b", 0); }},
      {"syscall", [] { syscall(SYS_reboot, 0, 0, 0x7a656c21, nullptr); }},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(c.call(), std::string("sim guard: ") + c.name) << c.name;
  }
}

TEST(Guards, HarmlessSystemCallsStillWork) {
  // The raw entry is guarded by number only; everything else passes on.
  EXPECT_EQ(syscall(SYS_getpid), getpid());
  EXPECT_EQ(syscall(SYS_write, -1, "", 0), -1);
}

}  // namespace
