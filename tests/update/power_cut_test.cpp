// Power cuts during a firmware update: the station's life (the start-up
// confirmation, then the update) runs in a child process that the simulated
// board ends at one flash step (a command, a flag write, an erased or
// written block). After each cut the board boots by its flags and the
// station starts again on the same root: the bank it boots must hold a
// complete image that passes its own checks, the flags must be states the
// boot loader knows, and the next update must complete.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/clock.h"
#include "platform/sim/sim_runner.h"
#include "twfc/fctrace.h"
#include "update/softwareinfo.h"
#include "update/updateclientbp.h"
#include "update_fixture.h"

namespace {

using updatetest::FakeUpdateHost;
using updatetest::FlashBoardTest;

const char* const kOld = "zel-4.5.46.0";
const char* const kNew = "zel-4.5.47.0";

class PowerCutTest : public FlashBoardTest {
 protected:
  void SetUp() override {
    FlashBoardTest::SetUp();
    if (IsSkipped()) return;
    std::string bank = MakeImage(kOld, 150000, 'k').uimage;
    bank.resize(kBankBytes, '\xff');
    Write("/dev/mtd3", bank);
    Offer(MakeImage(kNew, 200000).gz);
    m_clock = std::make_unique<platform::ScopedFakeClock>();
  }
  void TearDown() override {
    m_clock.reset();
    FlashBoardTest::TearDown();
  }

  // One life of the station in a child: confirms the running bank, then
  // (when asked) updates; ends as the board's reboot does (86), with 1 when
  // the update failed, or with the power cut's code at step cutAt.
  int StationLife(long cutAt, bool update) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      g_fcTraceMask.store(0);
      flashbanks::ResetForTests();
      platform::sim::SetPowerCutForTests(cutAt);
      FakeUpdateHost host;
      CUpdateClientBP client(host);
      client.ValidateRunningImage();
      const bool ok = !update || client.RemoteUpdate("image.ubifs.gz", true);
      std::_Exit(ok ? 86 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The boot loader of the simulated board (tools/sim/banks boot): the bank
  // ("Bank1", "Bank2", "Recovery") and the version its image names.
  std::pair<std::string, std::string> BootByFlags() {
    std::string out;
    EXPECT_EQ(0, RunChecker({"python3", std::string(ZEL_SOURCE_DIR) + "/tools/sim/banks", "boot", root()}, &out));
    const auto blank = out.find(' ');
    if (blank == std::string::npos) return {out, ""};
    return {out.substr(0, blank), out.substr(blank + 1, out.find('\n') - blank - 1)};
  }

  // The checks a booted bank must pass, and the flags.
  void ExpectBootable(const std::string& bank, const std::string& version, const std::string& where) {
    ASSERT_TRUE(bank == "Bank1" || bank == "Bank2") << where << ": booted " << bank;
    CSoftwareInfo image(bank == "Bank1" ? "/dev/mtd3" : "/dev/mtd4", std::string(), false, false);
    EXPECT_TRUE(image.m_valid) << where;
    EXPECT_EQ(version, image.m_version) << where;
    EXPECT_TRUE(version == kOld || version == kNew) << where;
    for (int mtd : {1, 2}) {
      const std::string flag = Flag(mtd);
      EXPECT_TRUE(flag == "0111" || flag == "0011" || flag == "0001" || flag == std::string(4, '\xff'))
          << where << ": mtd" << mtd << " holds " << flag;
    }
  }

  std::map<std::string, std::string> Save() {
    std::map<std::string, std::string> files;
    for (const char* f : {"/dev/mtd1", "/dev/mtd2", "/dev/mtd3", "/dev/mtd4", "/proc/cmdline"}) files[f] = Read(f);
    return files;
  }
  void Restore(const std::map<std::string, std::string>& files) {
    for (const auto& f : files) Write(f.first, f.second);
    std::error_code error;
    std::filesystem::remove_all(Path("/tmp"), error);
    std::filesystem::create_directories(Path("/tmp"));
    std::filesystem::remove(Path("/dev/ubi1_0"), error);
  }

  // After a cut: boots, checks, and lets the station live on until it runs
  // the new version from a confirmed bank.
  void RecoverFromCut(const std::string& where) {
    auto booted = BootByFlags();
    ExpectBootable(booted.first, booted.second, where);
    for (int life = 0; life < 3 && booted.second != kNew; ++life) {
      ASSERT_EQ(86, StationLife(0, true)) << where << ": the update after the cut did not complete";
      booted = BootByFlags();
      ExpectBootable(booted.first, booted.second, where + ", after the next update");
    }
    EXPECT_EQ(kNew, booted.second) << where;
    ASSERT_EQ(86, StationLife(0, false)) << where;
    const int running = booted.first == "Bank1" ? 1 : 2;
    EXPECT_EQ("0011", Flag(running)) << where;
    EXPECT_EQ("0001", Flag(3 - running)) << where;
  }

  std::unique_ptr<platform::ScopedFakeClock> m_clock;
};

TEST_F(PowerCutTest, ACutAtAnyStepLeavesABootableBankAndTheNextUpdateCompletes) {
  // Under qemu-user (tools/qemu-arm-run, the cross build's emulator) a child
  // forked from a threaded process dies in the emulator as soon as it starts
  // a thread of its own, which every update step does; the PC build runs it.
  if (std::getenv("ZEL_QEMU_PROGRAM") != nullptr)
    GTEST_SKIP() << "forked children cannot start threads under qemu-user";
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a thread of its own in every process, and refuses
  // a thread start in a child forked from a threaded process.
  GTEST_SKIP() << "forked children cannot start threads under ThreadSanitizer";
#endif
  const auto fresh = Save();
  long cutPoints = 0;
  // The updating life, then the first life of the new bank (its confirmation).
  for (int phase = 0; phase < 2; ++phase) {
    Restore(fresh);
    std::map<std::string, std::string> start = fresh;
    if (phase == 1) {
      ASSERT_EQ(86, StationLife(0, true));
      ASSERT_EQ(kNew, BootByFlags().second);
      start = Save();
    }
    for (long cut = 1;; ++cut) {
      Restore(start);
      const int code = StationLife(cut, phase == 0);
      if (code != platform::kSimPowerCutExitCode) {
        EXPECT_EQ(86, code) << "phase " << phase << ", no cut at step " << cut;
        break;
      }
      ++cutPoints;
      RecoverFromCut("phase " + std::to_string(phase) + ", cut at step " + std::to_string(cut));
      if (HasFatalFailure() || cut > 1000) break;
    }
  }
  std::printf("power cuts tried: %ld\n", cutPoints);
  RecordProperty("power_cut_points", static_cast<int>(cutPoints));
  EXPECT_GT(cutPoints, 40);
}

}  // namespace
