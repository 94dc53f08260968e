#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/paths.h"
#include "platform/sim/sim_runner.h"
#include "platform/system.h"

extern char** environ;

namespace platform {
namespace sim {
namespace {

std::mutex g_mutex;      // guards the record file and the emulation table
std::mutex g_fileMutex;  // guards the files that the built-in emulations rewrite

std::map<std::string, Emulation>& Emulations() {
  static std::map<std::string, Emulation> table;
  return table;
}

std::string ReadWhole(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

CommandResult Status(int status, std::string output = std::string()) {
  CommandResult r;
  r.status = status;
  r.output = std::move(output);
  return r;
}

std::string Basename(const std::string& path) {
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = base.find(".ko");
  return dot == std::string::npos ? base : base.substr(0, dot);
}

CommandResult EmulateIptables(const Command& c) {
  // The rule set lives in one file, a rule a line, so tests can count it.
  const std::string file = BoardPath("/run/iptables.rules");
  bool ok = false;
  std::string rules = ReadWhole(file, &ok);
  // "-t TABLE" may come before the operation (the syslog redirect is a nat
  // rule); a rule of another table than filter keeps it in its line.
  size_t at = 1;
  std::string rule;
  if (c.argv.size() > 2 && c.argv[1] == "-t") {
    rule = "-t " + c.argv[2] + " ";
    at = 3;
  }
  if (c.argv.size() < at + 2) return Status(2, "iptables: bad rule");
  const std::string op = c.argv[at];
  rule += c.argv[at + 1];
  for (size_t i = at + 2; i < c.argv.size(); ++i) rule += " " + c.argv[i];
  std::vector<std::string> lines;
  std::istringstream in(rules);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto found = std::find(lines.begin(), lines.end(), rule);
  const bool present = found != lines.end();
  auto save = [&] {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return WriteWhole(file, text) ? Status(0) : Status(4, "iptables: cannot write the rule set");
  };
  if (op == "-C") return Status(present ? 0 : 1);
  if (op == "-A" || op == "-I") {
    lines.push_back(rule);
    return save();
  }
  if (op == "-D") {
    if (!present) return Status(1, "iptables: Bad rule (does a matching rule exist in that chain?).");
    lines.erase(found);
    return save();
  }
  if (op == "-L" || op == "-S") return Status(0, rules);
  return Status(2, "iptables: unknown operation");
}

bool IsParameterName(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
}

// As the kernel shows a loaded module's parameters: one file a parameter
// under /sys/module/<module>/parameters/, which the simulated devices of
// that driver read (the audio driver's rate follows its board type).
bool RecordModuleParameters(const std::string& module, const std::string& parameters) {
  const std::string dir = BoardPath("/sys/module/" + module + "/parameters");
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return false;
  std::istringstream words(parameters);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (equals == std::string::npos || !IsParameterName(name)) continue;
    if (!WriteWhole(dir + "/" + name, word.substr(equals + 1) + "\n")) return false;
  }
  return true;
}

// The board's start-up makes its driver nodes with mknod, rm -f, chown and
// chmod. Below the board root a node is a small text file naming its type
// and numbers (the simulated devices do not open it); only paths under /dev
// are emulated, so no other use of these programs passes unnoticed.
bool IsDevicePath(const std::string& path) {
  return path.compare(0, 5, "/dev/") == 0 && path.size() > 5 && path.find("/../") == std::string::npos &&
         path.compare(path.size() - 3, 3, "/..") != 0;
}

bool EmulateDeviceNode(const Command& c, CommandResult* result) {
  const std::vector<std::string>& a = c.argv;
  const std::string& program = a[0];
  if (program == "mknod" && a.size() == 5 && IsDevicePath(a[1]) && (a[2] == "c" || a[2] == "b")) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    const std::string path = BoardPath(a[1]);
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
      *result = Status(1, "mknod: " + a[1] + ": File exists");
    } else {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
      const std::string kind = a[2] == "c" ? "character" : "block";
      *result = WriteWhole(path, kind + " device " + a[3] + ":" + a[4] + "\n")
                    ? Status(0)
                    : Status(1, "mknod: cannot make " + a[1]);
    }
    return true;
  }
  if (program == "rm" && a.size() == 3 && a[1] == "-f" && IsDevicePath(a[2])) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    std::error_code error;
    std::filesystem::path path(BoardPath(a[2]));
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
      *result = Status(1, "rm: cannot remove '" + a[2] + "': Is a directory");
    } else {
      std::filesystem::remove(path, error);
      *result = error ? Status(1, "rm: cannot remove '" + a[2] + "'") : Status(0);
    }
    return true;
  }
  if ((program == "chown" || program == "chmod") && a.size() == 3 && IsDevicePath(a[2])) {
    std::error_code error;
    if (!std::filesystem::exists(BoardPath(a[2]), error)) {
      *result = Status(1, program + ": cannot access '" + a[2] + "': No such file or directory");
    } else {
      // Owners and modes of the stand-ins mean nothing on the PC: reported
      // as done, as the board would.
      *result = Status(0);
    }
    return true;
  }
  return false;
}

// A daemon or service the station started shows as a pid file under
// /run/pids, which the emulated pidof and killall read and remove.
CommandResult MarkRunning(const std::string& name) {
  std::error_code error;
  std::filesystem::create_directories(BoardPath("/run/pids"), error);
  const std::string pid = std::to_string(::getpid()) + "\n";
  return !error && WriteWhole(BoardPath("/run/pids/" + name), pid) ? Status(0) : Status(1, "cannot record " + name);
}

CommandResult KillNamed(const std::string& name) {
  const std::string pidFile = BoardPath("/run/pids/" + name);
  if (::unlink(pidFile.c_str()) == 0) return Status(0);
  return Status(1, name + ": no process found");
}

// The station's mDNS daemon ("mdnsd" on the board) is, inside a run's or a
// test's namespaces, the private avahi daemon that tools/sim/mdns-daemons
// started there: its pid file tells pidof, killall ends it, and a start
// brings it up again with the same configuration. Elsewhere (no private
// daemon: the PC's own must never be touched) they are only recorded, with
// a pid file under the board root as for the other daemons.
const char* const kMdnsName = "mdnsd";
const char* const kAvahiPidFile = "/run/avahi-daemon/pid";

pid_t PrivateMdnsPid() {
  bool ok = false;
  const std::string text = ReadWhole(kAvahiPidFile, &ok);
  const long pid = ok ? std::strtol(text.c_str(), nullptr, 10) : 0;
  return pid > 1 && ::kill(static_cast<pid_t>(pid), 0) == 0 ? static_cast<pid_t>(pid) : 0;
}

CommandResult MdnsPidof() {
  if (!MdnsAllowed()) {
    bool ok = false;
    std::string pid = ReadWhole(BoardPath("/run/pids/mdnsd"), &ok);
    return ok ? Status(0, pid) : Status(1);
  }
  const pid_t pid = PrivateMdnsPid();
  return pid != 0 ? Status(0, std::to_string(pid) + "\n") : Status(1);
}

CommandResult MdnsKill() {
  if (!MdnsAllowed()) return KillNamed(kMdnsName);
  const pid_t pid = PrivateMdnsPid();
  if (pid == 0 || ::kill(pid, SIGKILL) != 0) return Status(1, "mdnsd: no process found");
  // Killed outright it leaves its pid file; a later start must not find it.
  ::unlink(kAvahiPidFile);  // board-path-ok: the namespace's own private /run, not the PC's
  return Status(0);
}

CommandResult MdnsStart() {
  if (!MdnsAllowed()) return MarkRunning(kMdnsName);
  if (PrivateMdnsPid() != 0) return Status(0);
  bool ok = false;
  std::string state = ReadWhole("/run/zel-mdns-private", &ok);  // board-path-ok: the namespace's private /run
  while (!state.empty() && (state.back() == '\n' || state.back() == '\r')) state.pop_back();
  const std::string config = state + "/avahi-daemon.conf";
  // The folder the namespace's own daemons were started from.
  const bool readable = ::access(config.c_str(), R_OK) == 0;  // board-path-ok: the run's own daemon folder
  if (!ok || state.empty() || !readable) return Status(1, "mdnsd: no configuration");
  ::unlink(kAvahiPidFile);  // board-path-ok: the namespace's own private /run, not the PC's
  const char* argv[] = {"avahi-daemon",    "-f", config.c_str(), "--no-drop-root", "--no-chroot", "--no-rlimits",
                        "--no-proc-title", "-D", nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "avahi-daemon", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    return Status(1, "mdnsd: cannot start avahi-daemon");
  }
  // With -D it returns once the daemon serves (or has failed).
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Status(0) : Status(1, "mdnsd: avahi-daemon did not start");
}

// "ifconfig <name> <address>": inside the station's own namespaces the
// address really goes to the interface (as the board's ifconfig sets it; the
// address 0.0.0.0 removes it), so tools and tests see it with ip addr there.
// Anywhere else it is only recorded: the PC's interfaces are never touched.
CommandResult EmulateIfconfig(const Command& c) {
  const std::string& name = c.argv[1];
  const std::string& address = c.argv[2];
  if (!NetworkChangesAllowed()) {
    PlatformLog("ifconfig " + name + " " + address + " recorded, not applied: not in a network namespace of the run");
    return Status(0);
  }
  struct ifreq request;
  std::memset(&request, 0, sizeof(request));
  if (name.size() >= IFNAMSIZ) return Status(1, "ifconfig: interface name too long");
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  struct sockaddr_in in;
  std::memset(&in, 0, sizeof(in));
  in.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return Status(1, "ifconfig: bad address");
  std::memcpy(&request.ifr_addr, &in, sizeof(in));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status(1, std::string("ifconfig: socket: ") + std::strerror(errno));
  const bool ok = ::ioctl(fd, SIOCSIFADDR, &request) == 0;
  const int error = errno;
  ::close(fd);
  return ok ? Status(0) : Status(1, "ifconfig: SIOCSIFADDR: " + std::string(std::strerror(error)));
}

// The board programs and scripts the simulated board emulates itself when
// no test installed an emulation of its own.
bool EmulateBuiltIn(const Command& c, CommandResult* result) {
  const std::string& program = c.argv[0];
  if (c.kind == CommandKind::kDaemon && program == "/usr/bin/mdnsd") {
    *result = MdnsStart();
    return true;
  }
  if (c.kind == CommandKind::kProgram && program == "killall" && c.argv.size() == 3 && c.argv[2] == kMdnsName) {
    *result = MdnsKill();
    return true;
  }
  if (c.kind == CommandKind::kDaemon && program == "/usr/sbin/dhcpcd") {
    // Recorded as running; no address is handed out (no DHCP server here).
    *result = MarkRunning("dhcpcd");
    return true;
  }
  if (c.kind == CommandKind::kDaemon && program == "ntpd") {
    // Recorded as running; there is no time server to ask on the sim.
    *result = MarkRunning("ntpd");
    return true;
  }
  if (c.kind == CommandKind::kProgram && program == "ifconfig" && c.argv.size() == 3) {
    *result = EmulateIfconfig(c);
    return true;
  }
  if (c.kind == CommandKind::kProgram && program == "killall" && c.argv.size() == 3) {
    *result = KillNamed(c.argv[2]);
    return true;
  }
  if (c.kind == CommandKind::kProgram && program == "mkdir" && c.argv.size() == 3) {
    std::error_code error;
    std::filesystem::create_directories(BoardPath(c.argv[2]), error);
    *result = error ? Status(1, "mkdir: " + error.message()) : Status(0);
    return true;
  }
  if (c.kind == CommandKind::kProgram && program == "sync" && c.argv.size() == 1) {
    // Files under the root are the PC's files: nothing waits to be flushed.
    *result = Status(0);
    return true;
  }
  if (c.kind == CommandKind::kProgram && program == "mv" && c.argv.size() == 3) {
    // As the board's mv: a target that is a folder (or ends in '/') takes
    // the file under its own name; both stay under the root.
    std::lock_guard<std::mutex> lock(g_fileMutex);
    std::error_code error;
    const std::filesystem::path from(BoardPath(c.argv[1]));
    std::filesystem::path to(BoardPath(c.argv[2]));
    if (c.argv[2].back() == '/' || std::filesystem::is_directory(to, error)) to /= from.filename();
    std::filesystem::rename(from, to, error);
    *result =
        error ? Status(1, "mv: cannot move '" + c.argv[1] + "' to '" + c.argv[2] + "': " + error.message()) : Status(0);
    return true;
  }
  if (c.kind == CommandKind::kBoardScript && program == "/etc/init.d/sshd" && c.argv.size() == 2) {
    if (c.argv[1] == "start") {
      *result = MarkRunning("sshd");
      if (result->ok()) result->output = "Starting sshd: OK\n";
    } else {
      KillNamed("sshd");
      *result = Status(0, "Stopping sshd: OK\n");
    }
    return true;
  }
  return false;
}

CommandResult Emulate(const Command& c) {
  switch (c.kind) {
    case CommandKind::kInvalid:
      return Status(-1, c.error);
    case CommandKind::kReboot:
      PlatformLog("simulated reboot: the station ends with code 86");
      OrderlyExit(kSimRebootExitCode);
    case CommandKind::kLoadModule: {
      std::lock_guard<std::mutex> lock(g_fileMutex);
      const std::string modules = BoardPath("/proc/modules");
      bool ok = false;
      const std::string loaded = ReadWhole(modules, &ok);
      const std::string name = Basename(c.argv[1]);
      // Like the board's loader, a module that is already loaded stays loaded once.
      if (loaded.compare(0, name.size() + 1, name + " ") == 0 || loaded.find("\n" + name + " ") != std::string::npos) {
        return Status(0);
      }
      // The kernel names a module's folder with "_" for "-".
      std::string folder = name;
      std::replace(folder.begin(), folder.end(), '-', '_');
      if (!IsParameterName(folder) || !RecordModuleParameters(folder, c.argv.size() > 2 ? c.argv[2] : std::string())) {
        return Status(1, "cannot record the parameters of module " + name);
      }
      std::ofstream out(modules, std::ios::app);
      out << name << " 16384 0 - Live 0x00000000\n";
      out.flush();
      return out ? Status(0) : Status(1, "cannot record module " + name);
    }
    case CommandKind::kSetHostName: {
      std::lock_guard<std::mutex> lock(g_fileMutex);
      if (!WriteWhole(BoardPath("/etc/hostname"), c.argv[1] + "\n")) return Status(1, "cannot record host name");
      return Status(0);
    }
    case CommandKind::kIptables: {
      std::lock_guard<std::mutex> lock(g_fileMutex);
      return EmulateIptables(c);
    }
    case CommandKind::kPidof: {
      if (c.argv[1] == kMdnsName) return MdnsPidof();
      bool ok = false;
      std::string pid = ReadWhole(BoardPath("/run/pids/" + c.argv[1]), &ok);
      return ok ? Status(0, pid) : Status(1);
    }
    case CommandKind::kCat: {
      bool ok = false;
      std::string text = ReadWhole(BoardPath(c.argv[1]), &ok);
      return ok ? Status(0, text) : Status(1, "cat: " + c.argv[1] + ": No such file or directory");
    }
    case CommandKind::kKillAll:
      return KillNamed(c.argv[1]);
    case CommandKind::kPowerlineReprogram:
      // Recorded only: on a PC neither the station nor any other process is
      // ended by name, and there is no chip to program.
      return Status(0);
    case CommandKind::kBoardScript:
    case CommandKind::kProgram:
    case CommandKind::kDaemon: {
      Emulation emulation;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Emulations().find(c.argv[0]);
        if (it != Emulations().end()) emulation = it->second;
      }
      if (emulation) return emulation(c);
      CommandResult builtIn;
      if (c.kind == CommandKind::kProgram && EmulateDeviceNode(c, &builtIn)) return builtIn;
      if (EmulateBuiltIn(c, &builtIn)) return builtIn;
      if (EmulateFlashTool(c, &builtIn)) return builtIn;
      return Status(127, c.argv[0] + ": not emulated on the simulated board");
    }
  }
  return Status(-1);
}

void Record(const Command& c) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::ofstream out(CommandLogPath(), std::ios::app);
  if (c.kind == CommandKind::kInvalid) {
    out << "# refused: " << c.error << "\n";
  } else {
    out << RenderCommand(c) << "\n";
  }
  out.flush();
  if (!out) PlatformLog("SimRunner::Record() cannot append to " + CommandLogPath() + ": " + RenderCommand(c));
}

class SimRunner : public CommandRunner {
 public:
  CommandResult Run(const Command& command, int, bool) override {
    Record(command);
    return Emulate(command);
  }
};

}  // namespace

void RegisterEmulation(const std::string& program, Emulation emulation) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Emulations()[program] = std::move(emulation);
}

std::string CommandLogPath() { return BoardPath("/var/log/commands.log"); }

}  // namespace sim

CommandRunner& PlatformRunner() {
  static sim::SimRunner runner;
  return runner;
}

}  // namespace platform
