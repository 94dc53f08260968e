// The one runner of every command the station runs on the board (reboot,
// module loads, host name, firewall, interface and DHCP, services, board
// scripts, flash tools, kills of named daemons ...).
//
// Commands are typed: each is built by one factory below that validates the
// values it is given (a value from outside never becomes shell syntax; the
// board runner passes arguments as an argument vector, never through a
// shell). The board runner runs the exact command text; the sim runner never
// executes anything: it emulates the effect under the board root, appends the
// rendered text to <root>/var/log/commands.log and fails unknown commands.
// The one exception is the mDNS daemon inside a run's or test's namespaces,
// which is the namespace's own private avahi daemon (see runner_sim.cpp).
// Thread rules: Run may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class CommandKind {
  kInvalid,      // a factory refused its values; running it fails
  kReboot,       // reboot -f
  kLoadModule,   // init_module of a module file with parameters
  kSetHostName,  // sethostname
  kIptables,     // iptables with a fixed rule vector
  kPidof,        // pidof <name>
  kCat,          // cat <board path>
  kKillAll,      // killall <name> of a named daemon
  kBoardScript,  // one of the board's own scripts, with plain arguments
  kProgram,      // a board program from the known list, with plain arguments
  // The powerline chip's reprogramming: one fixed shell line that first ends
  // the station by its process name and then runs the chip's programming
  // script. Only its factory builds the line; argv holds it whole.
  kPowerlineReprogram,
  kDaemon,  // a board daemon from the known list, started in the background
};

struct Command {
  CommandKind kind = CommandKind::kInvalid;
  // argv[0] is the program; the rest its arguments.
  std::vector<std::string> argv;
  // Why a factory refused (kind kInvalid).
  std::string error;
};

struct CommandResult {
  // Exit status of the command; -1 when it could not be run (or was refused).
  int status = -1;
  // Standard output (with standard error when asked for); after a time-out,
  // what the command had written until then.
  std::string output;
  // The command overran its time and was ended (status is then -1).
  bool timedOut = false;
  bool ok() const { return status == 0; }
};

// Factories. Each refuses values that could change what the command does
// (empty values, a leading '-', control characters, '/' in names ...).
// IptablesCommand, BoardScriptCommand and ProgramCommand accept only the
// station's own commands, each in one of its fixed forms: literal options
// where the form has them, a typed value (name, number, address, address and
// port, absolute path without "..", plain word) in each slot. No program
// that runs another program or program text (a shell, env, nohup, timeout,
// awk, xargs ...) can be named.
Command RebootCommand();
Command LoadModuleCommand(const std::string& modulePath, const std::string& parameters);
Command SetHostNameCommand(const std::string& hostName);
Command IptablesCommand(const std::vector<std::string>& ruleArgs);
Command PidofCommand(const std::string& processName);
Command CatCommand(const std::string& boardPath);
Command KillAllCommand(const std::string& processName);
Command BoardScriptCommand(const std::string& script, const std::vector<std::string>& args);
Command ProgramCommand(const std::string& program, const std::vector<std::string>& args);
// "killall -9 zel_linux_arm; " and then "prog_intellon.sh <argument> all"
// for chipset 0 (INT6400) or "prog_qualcomm.sh all" for chipset 1 (AR7420).
// The board runs it through its shell: the script must outlive the station,
// which the line's first command ends. Any other chipset, or a negative
// argument, is refused.
Command PowerlineReprogramCommand(int chipset, int argument);
// A daemon the station starts and does not wait for (the board's shell lines
// ended in "&"): Run reports whether it could be started, never whether it
// got far; the caller asks the process table (pidof) for that.
Command DaemonCommand(const std::string& program, const std::vector<std::string>& args);

// The exact text the board runs for a command (arguments joined by blanks).
std::string RenderCommand(const Command& command);

// True when a value is safe as one plain argument: not empty, no control
// characters, no leading '-'.
bool IsPlainArgument(const std::string& value);
// True for a host or interface style name: letters, digits, '-', '_', '.'.
bool IsPlainName(const std::string& value);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs (board) or emulates (sim) one command and waits at most timeoutMs
  // for it. With mergeStderr, standard error is part of the output.
  virtual CommandResult Run(const Command& command, int timeoutMs = 10000, bool mergeStderr = false) = 0;
};

// The runner in force: the platform's own unless a test installed another.
CommandRunner& Runner();
// Installs a runner (not owned); nullptr restores the platform's own.
void SetRunnerForTests(CommandRunner* runner);

}  // namespace platform
