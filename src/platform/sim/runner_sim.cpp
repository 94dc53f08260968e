#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/paths.h"
#include "platform/sim/sim_runner.h"
#include "platform/system.h"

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
  if (c.argv.size() < 3) return Status(2, "iptables: bad rule");
  const std::string op = c.argv[1];
  std::string rule = c.argv[2];
  for (size_t i = 3; i < c.argv.size(); ++i) rule += " " + c.argv[i];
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
      bool ok = false;
      std::string pid = ReadWhole(BoardPath("/run/pids/" + c.argv[1]), &ok);
      return ok ? Status(0, pid) : Status(1);
    }
    case CommandKind::kCat: {
      bool ok = false;
      std::string text = ReadWhole(BoardPath(c.argv[1]), &ok);
      return ok ? Status(0, text) : Status(1, "cat: " + c.argv[1] + ": No such file or directory");
    }
    case CommandKind::kKillAll: {
      const std::string pidFile = BoardPath("/run/pids/" + c.argv[1]);
      if (::unlink(pidFile.c_str()) == 0) return Status(0);
      return Status(1, c.argv[1] + ": no process found");
    }
    case CommandKind::kPowerlineReprogram:
      // Recorded only: on a PC neither the station nor any other process is
      // ended by name, and there is no chip to program.
      return Status(0);
    case CommandKind::kBoardScript:
    case CommandKind::kProgram: {
      Emulation emulation;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Emulations().find(c.argv[0]);
        if (it != Emulations().end()) emulation = it->second;
      }
      if (emulation) return emulation(c);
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
