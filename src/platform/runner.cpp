#include "platform/runner.h"

#include <atomic>

namespace platform {

CommandRunner& PlatformRunner();  // sim/ or board/

namespace {
std::atomic<CommandRunner*> g_testRunner{nullptr};

Command Invalid(const std::string& why) {
  Command c;
  c.kind = CommandKind::kInvalid;
  c.error = why;
  return c;
}

Command Make(CommandKind kind, std::vector<std::string> argv) {
  Command c;
  c.kind = kind;
  c.argv = std::move(argv);
  return c;
}

// The runner never hands a text to a shell; a shell named as the program
// would undo that (sh -c ...), so it is refused like any unsafe value.
bool IsShell(const std::string& program) {
  const auto slash = program.rfind('/');
  const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
  for (const char* shell : {"sh", "bash", "dash", "ash", "zsh", "ksh", "busybox", "env", "eval", "xargs"}) {
    if (base == shell) return true;
  }
  return false;
}

bool AllPlain(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (!IsPlainArgument(a)) return false;
  }
  return true;
}
}  // namespace

bool IsPlainArgument(const std::string& value) {
  if (value.empty() || value[0] == '-') return false;
  for (unsigned char ch : value) {
    if (ch < 0x20 || ch == 0x7f) return false;
  }
  return true;
}

bool IsPlainName(const std::string& value) {
  if (value.empty() || value[0] == '-' || value[0] == '.') return false;
  for (unsigned char ch : value) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
              ch == '_' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

Command RebootCommand() { return Make(CommandKind::kReboot, {"reboot", "-f"}); }

Command LoadModuleCommand(const std::string& modulePath, const std::string& parameters) {
  if (modulePath.empty() || modulePath[0] != '/' || !IsPlainArgument(modulePath)) {
    return Invalid("module path must be an absolute plain path: " + modulePath);
  }
  if (!parameters.empty() && !IsPlainArgument(parameters)) return Invalid("module parameters are not plain");
  std::vector<std::string> argv{"insmod", modulePath};
  if (!parameters.empty()) argv.push_back(parameters);
  return Make(CommandKind::kLoadModule, argv);
}

Command SetHostNameCommand(const std::string& hostName) {
  if (!IsPlainName(hostName) || hostName.size() > 64) return Invalid("not a host name: " + hostName);
  return Make(CommandKind::kSetHostName, {"hostname", hostName});
}

Command IptablesCommand(const std::vector<std::string>& ruleArgs) {
  // Rule vectors are the program's own; still, every element must be one
  // plain word (options are allowed here, they are the rule's syntax).
  for (const auto& a : ruleArgs) {
    if (a.empty()) return Invalid("empty iptables argument");
    for (unsigned char ch : a) {
      if (ch < 0x20 || ch == 0x7f || ch == ' ') return Invalid("iptables argument is not one word");
    }
  }
  std::vector<std::string> argv{"iptables"};
  argv.insert(argv.end(), ruleArgs.begin(), ruleArgs.end());
  return Make(CommandKind::kIptables, argv);
}

Command PidofCommand(const std::string& processName) {
  if (!IsPlainName(processName)) return Invalid("not a process name: " + processName);
  return Make(CommandKind::kPidof, {"pidof", processName});
}

Command CatCommand(const std::string& boardPath) {
  if (boardPath.empty() || boardPath[0] != '/' || !IsPlainArgument(boardPath)) {
    return Invalid("cat needs an absolute plain path: " + boardPath);
  }
  return Make(CommandKind::kCat, {"cat", boardPath});
}

Command KillAllCommand(const std::string& processName) {
  if (!IsPlainName(processName)) return Invalid("not a process name: " + processName);
  return Make(CommandKind::kKillAll, {"killall", processName});
}

Command BoardScriptCommand(const std::string& script, const std::vector<std::string>& args) {
  if (!IsPlainArgument(script) || !AllPlain(args)) return Invalid("board script or its arguments are not plain");
  if (IsShell(script)) return Invalid("a shell is not a board script: " + script);
  std::vector<std::string> argv{script};
  argv.insert(argv.end(), args.begin(), args.end());
  return Make(CommandKind::kBoardScript, argv);
}

Command ProgramCommand(const std::string& program, const std::vector<std::string>& args) {
  if (!IsPlainArgument(program)) return Invalid("program name is not plain");
  if (IsShell(program)) return Invalid("a shell or command launcher is not a board program: " + program);
  for (const auto& a : args) {
    for (unsigned char ch : a) {
      if (ch < 0x20 || ch == 0x7f) return Invalid("program argument has control characters");
    }
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Make(CommandKind::kProgram, argv);
}

std::string RenderCommand(const Command& command) {
  std::string text;
  for (const auto& a : command.argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

CommandRunner& Runner() {
  CommandRunner* r = g_testRunner.load(std::memory_order_acquire);
  return r ? *r : PlatformRunner();
}

void SetRunnerForTests(CommandRunner* runner) { g_testRunner.store(runner, std::memory_order_release); }

}  // namespace platform
