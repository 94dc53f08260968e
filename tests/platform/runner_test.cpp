/*
 * Sends commands to the simulated runner and checks the three places where the outcome shows: the
 * returned status and output, the log in /var/log/commands.log, and the files the emulation
 * changes under the sim root. Builders such as ProgramCommand check their arguments and mark a bad
 * command kInvalid; Run then refuses it and logs the refusal. A valid command is logged as it
 * would be typed and passed to an emulation, and one without an emulation ends with status 127.
 * Tests prepare the board with Write and Path and look at it with Read, so a path in a command and
 * in a check means the same file.
 */
#include "platform/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/sim/sim_runner.h"
#include "platform/system.h"
#include "support/sim_root.h"

namespace {

using SimRunnerTest = testsupport::SimRootTest;

std::string HostName() {
  // The zeroed buffer and the length one short of it keep the name terminated even if gethostname
  // cuts it.
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

// The hook stands where the process would end, so it must not return. Throwing the code carries it
// out of Run and back to the test.
[[noreturn]] void ThrowExit(int code) { throw code; }

// This binary is linked with the sim guards: had the runner called system,
// exec, reboot, init_module or sethostname, the test would have aborted.
TEST_F(SimRunnerTest, CommandsAreRecordedAndEmulatedNeverRun) {
  // Taken before the hostname command so that the comparison at the end shows the PC kept its own
  // name.
  const std::string pcHostName = HostName();
  auto& runner = platform::Runner();
  EXPECT_TRUE(runner.Run(platform::LoadModuleCommand("/lib/modules/twaudio.ko", "")).ok());
  EXPECT_TRUE(runner.Run(platform::SetHostNameCommand("zel-1234")).ok());
  // Without the hook the emulated reboot would end the test process with the reboot exit code.
  platform::SetOrderlyExitHookForTests(&ThrowExit);
  int code = 0;
  try {
    runner.Run(platform::RebootCommand());
  } catch (int c) {
    code = c;
  }
  // Placed after the catch because the throw skips whatever follows Run inside the try block.
  platform::SetOrderlyExitHookForTests(nullptr);
  EXPECT_EQ(code, platform::kSimRebootExitCode);
  EXPECT_EQ(HostName(), pcHostName);
  // The reboot is in the log although its Run did not return, so a command is recorded before it
  // is emulated. The empty module parameters leave no trailing space.
  EXPECT_EQ(Read("/var/log/commands.log"), "insmod /lib/modules/twaudio.ko\nhostname zel-1234\nreboot -f\n");
  EXPECT_EQ(Read("/etc/hostname"), "zel-1234\n");
  // The module is listed under its file name without folder and suffix: /lib/modules/twaudio.ko
  // becomes twaudio.
  EXPECT_NE(Read("/proc/modules").find("twaudio 16384"), std::string::npos);
}

TEST_F(SimRunnerTest, AModuleLoadedTwiceIsListedOnce) {
  // One module is already listed before any load, so the test covers both a repeated load and a
  // load of something the board started with.
  Write("/proc/modules", "drv260x 16384 0 - Live 0x00000000\n");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(platform::Runner().Run(platform::LoadModuleCommand("/usr/sbin/drivers/audio.ko", "a=1")).ok());
  }
  EXPECT_TRUE(platform::Runner().Run(platform::LoadModuleCommand("/usr/sbin/drivers/drv260x.ko", "")).ok());
  // Comparing the whole file also shows that the old line keeps its place and the new one is added
  // behind it.
  EXPECT_EQ(Read("/proc/modules"), "drv260x 16384 0 - Live 0x00000000\naudio 16384 0 - Live 0x00000000\n");
}

TEST_F(SimRunnerTest, AFailedEmulationIsReportedAsAFailure) {
  // The host name is valid, so the command passes the builder; it is the emulation that fails,
  // having no folder for /etc/hostname.
  std::filesystem::remove_all(Path("/etc"));
  EXPECT_FALSE(platform::Runner().Run(platform::SetHostNameCommand("zel-1")).ok());
}

TEST_F(SimRunnerTest, UnsafeValuesAreRefusedBeforeAnythingRuns) {
  // Building a bad command does not fail by itself; the result carries kInvalid. Many cases are
  // one step away from a form accepted in the next test: erasebank.sh takes 4 but not 5, and ntpd
  // with -n -p and an address is refused once -q follows.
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
      // Programs that run other programs or program text are no board
      // programs, whatever their arguments.
      platform::ProgramCommand("nohup", {"sh", "-c", "reboot"}),
      platform::ProgramCommand("timeout", {"5", "sh", "-c", "reboot"}),
      platform::ProgramCommand("awk", {"BEGIN{system(\"reboot\")}"}),
      platform::ProgramCommand("xargs", {"reboot"}),
      platform::BoardScriptCommand("nosuch.sh", {}),
      // Known programs outside their fixed forms.
      platform::ProgramCommand("rm", {"-rf", "/"}),
      platform::ProgramCommand("rm", {"--no-preserve-root", "/mnt/flash"}),
      platform::ProgramCommand("rm", {"-f", "/mnt/flash/../../etc"}),
      platform::ProgramCommand("mkdir", {"-p", "relative/dir"}),
      platform::ProgramCommand("killall", {"-9", "-e"}),
      platform::ProgramCommand("ntpd", {"-n", "-p", "10.0.0.2", "-q"}),
      platform::ProgramCommand("ntpd", {"-n", "-p", "host; reboot"}),
      platform::ProgramCommand("/usr/sbin/dhcpcd", {"-d", "-t", "10", "eth0", "-x"}),
      platform::ProgramCommand("ifconfig", {"eth0", "0.0.0.0", "down"}),
      platform::ProgramCommand("grep", {"-r", "/etc"}),
      platform::BoardScriptCommand("/usr/sbin/erasebank.sh", {"5"}),
      platform::BoardScriptCommand("/usr/sbin/loadbanksw.sh", {"10.0.0.1", "-O/etc/passwd"}),
      platform::BoardScriptCommand("/etc/init.d/sshd", {"restart"}),
      platform::IptablesCommand({"-F"}),
      platform::IptablesCommand({"-t", "nat", "-A", "OUTPUT", "-p", "udp", "--dport", "514", "-j", "DNAT",
                                 "--to-destination", "10.0.0.2:514", "-m", "x"}),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind, platform::CommandKind::kInvalid) << platform::RenderCommand(c);
    // Run has to refuse by itself as well, so a caller that does not look at the kind still gets a
    // failure.
    EXPECT_FALSE(platform::Runner().Run(c).ok());
  }
  std::istringstream log(Read("/var/log/commands.log"));
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) EXPECT_EQ(line.rfind("# refused: ", 0), 0u) << line;
  // One line for each case shows that no refusal went unlogged and that no refused text spread
  // over two lines, as a line break in an argument could do.
  EXPECT_EQ(lines, static_cast<int>(sizeof(cases) / sizeof(cases[0])));
}

// The counterpart of the refusals above. The commands are only built, not run, because a form can
// be valid without having an emulation.
TEST_F(SimRunnerTest, TheStationsCommandsInTheirFixedForms) {
  const std::vector<platform::Command> cases = {
      platform::ProgramCommand("mkdir", {"-p", "/var/lib/dhcpcd"}),
      platform::ProgramCommand("touch", {"/mnt/flash/zel.ini"}),
      platform::ProgramCommand("rm", {"-f", "/mnt/flash/logs.1.tar.gz"}),
      platform::ProgramCommand("rm", {"-rf", "/mnt/flash/roles"}),
      platform::ProgramCommand("mv", {"/mnt/flash/report1.txt", "/mnt/tests/"}),
      platform::ProgramCommand("mknod", {"/dev/pcmpnwin", "c", "248", "4"}),
      platform::ProgramCommand("chmod", {"666", "/dev/pcmpnwin"}),
      platform::ProgramCommand("sync", {}),
      platform::ProgramCommand("gunzip", {"/tmp/image.ubifs.gz"}),
      platform::ProgramCommand("grep", {"Name", "/proc/bus/input/devices"}),
      platform::ProgramCommand("flash_erase", {"/dev/mtd5", "0", "0"}),
      platform::ProgramCommand("ifconfig", {"eth1", "0.0.0.0"}),
      platform::ProgramCommand("/usr/sbin/dhcpcd", {"-d", "-t", "10", "eth1"}),
      platform::ProgramCommand("killall", {"-9", "dhcpcd"}),
      platform::ProgramCommand("ntpd", {"-n", "-p", "10.0.0.2"}),
      platform::ProgramCommand("/usr/bin/mdnsd", {}),
      platform::ProgramCommand("/usr/sbin/powerlineReset", {"-Q", "reset_flash"}),
      platform::BoardScriptCommand("resetToDefault.sh", {}),
      platform::BoardScriptCommand("resetToDefault.sh", {"factory"}),
      platform::BoardScriptCommand("snapshotinfo.sh", {"TB-330", "/tmp/snapshot.tar.gz"}),
      platform::BoardScriptCommand("prog_intellon.sh", {"0", "all"}),
      platform::BoardScriptCommand("/usr/sbin/loadbanksw.sh", {"10.0.0.2", "image.ubifs.gz"}),
      platform::BoardScriptCommand("/usr/sbin/erasebank.sh", {"4"}),
      platform::BoardScriptCommand("/usr/sbin/mkvolbank.sh", {"0", "4", "59"}),
      platform::BoardScriptCommand("/usr/sbin/writebank.sh", {"0", "/tmp/image.ubifs"}),
      platform::BoardScriptCommand("/etc/init.d/sshd", {"stop"}),
      platform::IptablesCommand({"-t", "nat", "-D", "OUTPUT", "-p", "udp", "--dport", "514", "-j", "DNAT",
                                 "--to-destination", "10.0.0.2:514"}),
      platform::IptablesCommand({"-L", "OUTPUT", "-n"}),
  };
  for (const auto& c : cases) EXPECT_NE(c.kind, platform::CommandKind::kInvalid) << c.error;
}

TEST_F(SimRunnerTest, UnknownProgramsFailUnlessEmulated) {
  auto r = platform::Runner().Run(platform::BoardScriptCommand("prog_qualcomm.sh", {"all"}));
  // The name and arguments are accepted, so this is not a refusal: 127 is the status a shell gives
  // for a command it cannot find.
  EXPECT_EQ(r.status, 127);
  // An emulation is registered under the program's name and supplies the whole result, status and
  // output.
  platform::sim::RegisterEmulation("prog_qualcomm.sh", [](const platform::Command&) {
    platform::CommandResult r;
    r.status = 0;
    r.output = "fine";
    return r;
  });
  r = platform::Runner().Run(platform::BoardScriptCommand("prog_qualcomm.sh", {"all"}));
  // The registration is not tied to this test, so it is taken back by hand; otherwise later tests
  // would find the script emulated.
  platform::sim::RegisterEmulation("prog_qualcomm.sh", nullptr);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "fine");
}

// The start-up's device nodes are made as stand-ins under the root; the same
// programs on any other path stay unemulated.
TEST_F(SimRunnerTest, DeviceNodesAreMadeUnderTheRootOnly) {
  auto& runner = platform::Runner();
  auto run = [&](const std::string& program, const std::vector<std::string>& args) {
    return runner.Run(platform::ProgramCommand(program, args));
  };
  // The order follows a start-up: rm clears an old node first, because mknod fails on an existing
  // one, as the repeated call below shows.
  EXPECT_TRUE(run("rm", {"-f", "/dev/pcmpnwin"}).ok());
  EXPECT_TRUE(run("mknod", {"/dev/pcmpnwin", "c", "245", "4"}).ok());
  // Under the root the node is a plain file whose text keeps the type and the two numbers, so no
  // privilege is needed to make it.
  EXPECT_EQ(Read("/dev/pcmpnwin"), "character device 245:4\n");
  EXPECT_FALSE(run("mknod", {"/dev/pcmpnwin", "c", "245", "4"}).ok()) << "an existing node";
  EXPECT_TRUE(run("chown", {"root:root", "/dev/pcmpnwin"}).ok());
  EXPECT_TRUE(run("chmod", {"666", "/dev/pcmpnwin"}).ok());
  EXPECT_FALSE(run("chmod", {"666", "/dev/missing"}).ok());
  EXPECT_TRUE(run("rm", {"-f", "/dev/pcmpnwin"}).ok());
  EXPECT_FALSE(std::filesystem::exists(Path("/dev/pcmpnwin")));
  Write("/etc/keep", "kept");
  // Each of these must come back with the status of an unemulated program. The last one shows that
  // lying below /dev is not enough: a recursive rm of a folder there is not emulated either.
  const std::vector<std::pair<std::string, std::vector<std::string>>> outside{
      {"rm", {"-f", "/etc/keep"}},
      {"mknod", {"/etc/node", "c", "1", "3"}},
      {"chmod", {"666", "/etc/keep"}},
      {"rm", {"-rf", "/dev/input"}},
  };
  for (const auto& [program, args] : outside) EXPECT_EQ(run(program, args).status, 127) << program << " " << args[1];
  // The status alone would not show a file that was removed or changed on the way, so the content
  // is checked too.
  EXPECT_EQ(Read("/etc/keep"), "kept");
}

// A report moved into a folder keeps its name; a missing folder fails as
// on the board, and the file stays where it was.
TEST_F(SimRunnerTest, MvMovesAFileInsideTheRoot) {
  auto mv = [](const std::string& from, const std::string& to) {
    return platform::Runner().Run(platform::ProgramCommand("mv", {from, to}));
  };
  Write("/var/tmp/report.txt", "report");
  // The target folder does not exist yet. The move must fail without creating it and without
  // losing the report.
  EXPECT_FALSE(mv("/var/tmp/report.txt", "/mnt/tests/").ok());
  EXPECT_EQ(Read("/var/tmp/report.txt"), "report");
  std::filesystem::create_directories(Path("/mnt/tests"));
  EXPECT_TRUE(mv("/var/tmp/report.txt", "/mnt/tests/").ok());
  EXPECT_EQ(Read("/mnt/tests/report.txt"), "report");
  EXPECT_FALSE(std::filesystem::exists(Path("/var/tmp/report.txt")));
  // Here the target is not an existing folder, so its last part becomes the new file name.
  EXPECT_TRUE(mv("/mnt/tests/report.txt", "/mnt/tests/renamed.txt").ok());
  EXPECT_EQ(Read("/mnt/tests/renamed.txt"), "report");
  EXPECT_TRUE(platform::Runner().Run(platform::ProgramCommand("sync", {})).ok());
}

TEST_F(SimRunnerTest, IptablesRulesAreAddedCheckedAndRemoved) {
  const std::vector<std::string> rule{"OUTPUT", "-o", "eth0", "-p", "udp", "--destination-port", "514", "-j", "DROP"};
  // Puts the operation in front of one fixed rule, so that adding, checking and deleting all name
  // the same rule text.
  auto with = [&](const char* op) {
    std::vector<std::string> v{op};
    v.insert(v.end(), rule.begin(), rule.end());
    return platform::Runner().Run(platform::IptablesCommand(v)).status;
  };
  // Status 1 means the rule is not there, 0 that the operation found or changed it. The sequence
  // goes absent, added, present, deleted, and a second delete finds nothing.
  EXPECT_EQ(with("-C"), 1);
  EXPECT_EQ(with("-A"), 0);
  EXPECT_EQ(with("-C"), 0);
  EXPECT_EQ(with("-D"), 0);
  EXPECT_EQ(with("-D"), 1);
  // A rule of the nat table (the syslog redirect) names its table before
  // the operation; the rule set keeps the table with the rule.
  const std::vector<std::string> redirect{"OUTPUT",           "-p",           "udp", "--dport", "514", "-j", "DNAT",
                                          "--to-destination", "10.20.0.1:514"};
  auto nat = [&](const char* op) {
    std::vector<std::string> v{"-t", "nat", op};
    v.insert(v.end(), redirect.begin(), redirect.end());
    return platform::Runner().Run(platform::IptablesCommand(v)).status;
  };
  EXPECT_EQ(nat("-A"), 0);
  // The stored line is the command without its operation: "-t nat -A OUTPUT ..." is kept as "-t
  // nat OUTPUT ...". Comparing the whole file also shows that the DROP rule deleted above has left
  // it.
  EXPECT_EQ(Read("/run/iptables.rules"), "-t nat OUTPUT -p udp --dport 514 -j DNAT --to-destination 10.20.0.1:514\n");
  EXPECT_EQ(nat("-D"), 0);
  EXPECT_EQ(nat("-D"), 1);
}

// The DHCP client, sshd and killall as the network settings use them: a
// started daemon or service shows in pidof until it is killed or stopped.
TEST_F(SimRunnerTest, DaemonsAndServicesShowInPidofUntilStopped) {
  auto& runner = platform::Runner();
  // Asking is a command too: each call adds a pidof line to the log, which the check at the end of
  // the test counts on.
  auto running = [&](const char* name) { return runner.Run(platform::PidofCommand(name)).ok(); };
  // The two refused daemons are only built, so they leave nothing in the log. sshd is not accepted
  // as a daemon; its init script starts it further down.
  EXPECT_EQ(platform::DaemonCommand("/usr/sbin/dhcpcd", {"-d", "-t", "10", "eth1; reboot"}).kind,
            platform::CommandKind::kInvalid);
  EXPECT_EQ(platform::DaemonCommand("/usr/sbin/sshd", {}).kind, platform::CommandKind::kInvalid);
  EXPECT_FALSE(running("dhcpcd"));
  EXPECT_TRUE(runner.Run(platform::DaemonCommand("/usr/sbin/dhcpcd", {"-d", "-t", "10", "eth1"})).ok());
  EXPECT_TRUE(running("dhcpcd"));
  EXPECT_TRUE(runner.Run(platform::ProgramCommand("killall", {"-9", "dhcpcd"})).ok());
  EXPECT_FALSE(running("dhcpcd"));
  // With no such process left killall fails, so a caller can tell "killed" from "was not running".
  EXPECT_FALSE(runner.Run(platform::ProgramCommand("killall", {"-9", "dhcpcd"})).ok());
  EXPECT_TRUE(runner.Run(platform::BoardScriptCommand("/etc/init.d/sshd", {"start"})).ok());
  EXPECT_TRUE(running("sshd"));
  EXPECT_TRUE(runner.Run(platform::BoardScriptCommand("/etc/init.d/sshd", {"stop"})).ok());
  EXPECT_FALSE(running("sshd"));
  EXPECT_TRUE(runner.Run(platform::ProgramCommand("mkdir", {"-p", "/var/lib/dhcpcd/"})).ok());
  EXPECT_TRUE(std::filesystem::is_directory(Path("/var/lib/dhcpcd")));
  const std::string log = Read("/var/log/commands.log");
  // The three commands must follow each other directly: the start, the pidof sent by running(),
  // then the kill.
  EXPECT_NE(log.find("/usr/sbin/dhcpcd -d -t 10 eth1\npidof dhcpcd\nkillall -9 dhcpcd\n"), std::string::npos) << log;
}

// Outside a namespace of its own the simulated ifconfig only records; inside
// one it acts on the namespace's interface (the network settings' namespace
// test shows the address going).
TEST_F(SimRunnerTest, IfconfigTouchesNoInterfaceOfThePC) {
  const auto r = platform::Runner().Run(platform::ProgramCommand("ifconfig", {"zeltest0", "0.0.0.0"}));
  // The same test can run on the plain PC or inside a namespace of its own, and the expected
  // status depends on which.
  if (platform::NetworkChangesAllowed()) {
    EXPECT_EQ(r.status, 1) << "no such interface in the test's own namespace";
  } else {
    EXPECT_TRUE(r.ok()) << r.output;
  }
  // The command is logged in both cases, also when the interface is missing and the status is 1.
  EXPECT_EQ(Read("/var/log/commands.log"), "ifconfig zeltest0 0.0.0.0\n");
}

TEST_F(SimRunnerTest, CatReadsBelowTheRootOnly) {
  Write("/sys/class/net/eth0/address", "02:5a:45:00:00:01\n");
  auto r = platform::Runner().Run(platform::CatCommand("/sys/class/net/eth0/address"));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "02:5a:45:00:00:01\n");
  Write("/etc/passwd", "board's own\n");
  // The surplus \"..\" parts stop at the board's top, so the path ends at the board's /etc/passwd.
  // The distinct text written there would not match if the PC's file were read.
  r = platform::Runner().Run(platform::CatCommand("/sys/../../../../etc/passwd"));
  EXPECT_EQ(r.output, "board's own\n");
}

}  // namespace
