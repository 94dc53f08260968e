/*
 * Builds the commands the station may run and picks the runner in force. Each builder checks its
 * input against character rules or a table of fixed forms, then returns a Command holding its kind
 * and argument vector; a refused input comes back as an invalid Command with a reason, so nothing
 * is thrown or run here. Programs, scripts, daemons and firewall rules share one path: find the
 * entry where there is one, match the arguments against its forms, then copy them behind the
 * program name. The test runner pointer is the only state that changes after its setup.
 */
#include "platform/runner.h"

#include <arpa/inet.h>

#include <atomic>

namespace platform {

CommandRunner& PlatformRunner();  // sim/ or board/

namespace {
std::atomic<CommandRunner*> g_testRunner{nullptr};

// Refusal is a value, not an exception: argv is left unfilled and the reason travels in error, so
// a caller has to look at kind before using the command.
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

// What one argument of a command's fixed form may be. Anything from
// outside lands in a typed slot; literals are the command's own options.
bool IsNumber(const std::string& value) {
  // The limit is on digits, not on value: 4294967296 has ten digits and passes. Signs and blanks
  // fail the digit test below.
  if (value.empty() || value.size() > 10) return false;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

bool IsAddress(const std::string& value) {
  struct in_addr in;
  return ::inet_pton(AF_INET, value.c_str(), &in) == 1;
}

bool IsAddressAndPort(const std::string& value) {
  const auto colon = value.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string port = value.substr(colon + 1);
  return IsAddress(value.substr(0, colon)) && IsNumber(port) && port.size() <= 5 && std::stoul(port) <= 65535;
}

// An absolute path below the root that names what it says: no blanks, no
// ".." segment.
bool IsBoardFilePath(const std::string& value) {
  // The size test refuses "/" itself, so a form such as "-rf <path>" cannot be given the bare
  // root.
  if (value.size() < 2 || value[0] != '/' || !IsPlainArgument(value)) return false;
  if (value.find(' ') != std::string::npos) return false;
  // The added slash lets one search also find a ".." at the end: "/run/.." becomes "/run/../" and
  // is refused, while "/run/a..b" passes because its dots are not a whole segment.
  const std::string wrapped = value + "/";
  return wrapped.find("/../") == std::string::npos;
}

// A form is the command's arguments, blank-separated: "<name>", "<number>",
// "<address>", "<address:port>", "<path>" and "<plain>" are slots for one
// value each, any other word must stand as it is.
bool MatchesForm(const char* form, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = form;; ++c) {
    // The terminator is handled like a blank so that the last word is stored too. An empty form
    // yields no words and therefore matches only an empty argument list.
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  // Equal counts keep args[i] in range below and refuse surplus arguments behind a form that
  // otherwise fits.
  if (words.size() != args.size()) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const std::string& a = args[i];
    bool ok;
    if (w == "<name>") {
      ok = IsPlainName(a);
    } else if (w == "<number>") {
      ok = IsNumber(a);
    } else if (w == "<address>") {
      ok = IsAddress(a);
    } else if (w == "<address:port>") {
      ok = IsAddressAndPort(a);
    } else if (w == "<path>") {
      ok = IsBoardFilePath(a);
    } else if (w == "<plain>") {
      ok = IsPlainArgument(a);
    } else {
      // A slot name not handled above would land here and be compared as literal text, so a new
      // kind of slot needs its own branch.
      ok = a == w;
    }
    if (!ok) return false;
  }
  return true;
}

struct KnownCommand {
  const char* program;  // as the station names it: a bare name or a board path
  std::vector<const char*> forms;
};

// Every program the station runs, with its fixed forms. No entry runs a
// shell, another program or program text (sh, env, nohup, timeout, awk,
// xargs ...): what the board's shell lines did with pipes, redirections or
// "&" the callers do themselves.
const std::vector<KnownCommand>& KnownPrograms() {
  // Keys are compared whole, so "/usr/sbin/dhcpcd" is found and "dhcpcd" is not. Forms are
  // alternatives: rm takes "-f /run/x" or "/run/x", but not two paths.
  static const std::vector<KnownCommand> programs = {
      {"mkdir", {"-p <path>"}},
      {"touch", {"<path>"}},
      {"rm", {"-f <path>", "-rf <path>", "<path>"}},
      {"mv", {"<path> <path>"}},
      {"mknod", {"<path> c <number> <number>"}},
      {"chown", {"root:root <path>"}},
      {"chmod", {"666 <path>"}},
      {"sync", {""}},
      {"gunzip", {"<path>"}},
      {"grep", {"<plain> <path>"}},
      {"flash_erase", {"<path> 0 0"}},
      {"ifconfig", {"<name> <address>"}},
      {"/usr/sbin/dhcpcd", {"-d -t <number> <name>"}},
      {"killall", {"-9 <name>"}},
      {"ntpd", {"-n -p <address>"}},
      {"/usr/bin/mdnsd", {""}},
      {"/usr/sbin/powerlineReset", {"-Q reset_flash"}},
  };
  return programs;
}

// The board's own scripts, each with its fixed forms.
const std::vector<KnownCommand>& KnownScripts() {
  // An empty form allows a call without arguments; resetToDefault.sh accepts that or the single
  // word "factory".
  static const std::vector<KnownCommand> scripts = {
      {"resetToDefault.sh", {"", "factory"}},
      {"snapshotinfo.sh", {"<name> <path>"}},
      {"prog_intellon.sh", {"<number> all"}},
      {"prog_qualcomm.sh", {"all"}},
      {"/usr/sbin/loadbanksw.sh", {"<address> <plain>"}},
      {"/usr/sbin/erasebank.sh", {"3", "4"}},
      {"/usr/sbin/mkvolbank.sh", {"<number> <number> <number>"}},
      {"/usr/sbin/writebank.sh", {"<number> <path>"}},
      {"/etc/init.d/sshd", {"start", "stop"}},
  };
  return scripts;
}

// The daemons the station starts in the background.
const std::vector<KnownCommand>& KnownDaemons() {
  // These entries also stand in KnownPrograms, and DaemonCommand looks only here, so a changed
  // form has to be changed in both tables to stay the same for both builders.
  static const std::vector<KnownCommand> daemons = {
      {"/usr/sbin/dhcpcd", {"-d -t <number> <name>"}},
      {"/usr/bin/mdnsd", {""}},
      // The time client towards the main station or the powerline router.
      {"ntpd", {"-n -p <address>"}},
  };
  return daemons;
}

// The firewall rules the station sets: remote syslog off on eth0, and the
// redirect of syslog to the router.
const std::vector<const char*>& IptablesForms() {
  // -A appends a rule, -D deletes it and -C checks for it. iptables finds the rule by its full
  // specification, so the three drop lines must stay alike after that first option.
  static const std::vector<const char*> forms = {
      "-A OUTPUT -o eth0 -p udp --destination-port 514 -j DROP",
      "-D OUTPUT -o eth0 -p udp --destination-port 514 -j DROP",
      "-C OUTPUT -o eth0 -p udp --destination-port 514 -j DROP",
      "-t nat -A OUTPUT -p udp --dport 514 -j DNAT --to-destination <address:port>",
      "-t nat -D OUTPUT -p udp --dport 514 -j DNAT --to-destination <address:port>",
      "-L OUTPUT -n",
  };
  return forms;
}

// The entry of program, or null.
const KnownCommand* Find(const std::vector<KnownCommand>& table, const std::string& program) {
  for (const auto& entry : table) {
    // Compares text, not pointers, since one side is a std::string. The result points into the
    // table, which lives on as a function static of the callers' tables.
    if (program == entry.program) return &entry;
  }
  return nullptr;
}

bool AnyForm(const std::vector<const char*>& forms, const std::vector<std::string>& args) {
  for (const char* form : forms) {
    if (MatchesForm(form, args)) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  // Each argument brings its own leading blank, which is why the messages end in ":" without one.
  for (const auto& a : args) text += " " + a;
  return text;
}

}  // namespace

bool IsPlainArgument(const std::string& value) {
  if (value.empty() || value[0] == '-') return false;
  // Unsigned, so bytes from 0x80 up do not turn negative and fail the test: UTF-8 text passes, as
  // do blanks. The leading "-" is refused above because a program could take the value for an
  // option.
  for (unsigned char ch : value) {
    if (ch < 0x20 || ch == 0x7f) return false;
  }
  return true;
}

bool IsPlainName(const std::string& value) {
  // Refusing a leading dot rules out "." and ".."; as "/" is not in the set below, a name cannot
  // form a path either.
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
  // All parameters go in as one argument, blanks included: "a=1 b=2" stays a single element. An
  // empty string adds none.
  if (!parameters.empty()) argv.push_back(parameters);
  return Make(CommandKind::kLoadModule, argv);
}

Command SetHostNameCommand(const std::string& hostName) {
  if (!IsPlainName(hostName) || hostName.size() > 64) return Invalid("not a host name: " + hostName);
  return Make(CommandKind::kSetHostName, {"hostname", hostName});
}

Command IptablesCommand(const std::vector<std::string>& ruleArgs) {
  // The whole rule must match one form, so the only part a caller can vary is the address and port
  // of the redirect.
  if (!AnyForm(IptablesForms(), ruleArgs)) return Invalid("not a firewall rule of the station:" + Joined(ruleArgs));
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
  // Without an option killall sends SIGTERM, which a process can handle; the "-9" form in
  // KnownPrograms sends SIGKILL, which it cannot.
  return Make(CommandKind::kKillAll, {"killall", processName});
}

Command BoardScriptCommand(const std::string& script, const std::vector<std::string>& args) {
  const KnownCommand* known = Find(KnownScripts(), script);
  if (known == nullptr) return Invalid("not a board script of the station: " + script);
  // Matched as separate arguments, never as joined text: erasebank.sh takes {"3"} or {"4"}, while
  // {"3", "4"} fits neither form.
  if (!AnyForm(known->forms, args)) return Invalid("arguments not in a form of " + script + ":" + Joined(args));
  std::vector<std::string> argv{script};
  argv.insert(argv.end(), args.begin(), args.end());
  return Make(CommandKind::kBoardScript, argv);
}

Command ProgramCommand(const std::string& program, const std::vector<std::string>& args) {
  const KnownCommand* known = Find(KnownPrograms(), program);
  if (known == nullptr) return Invalid("not a board program of the station: " + program);
  // known is dereferenced only after the null test above; the two refusals tell an unknown program
  // from wrong arguments.
  if (!AnyForm(known->forms, args)) return Invalid("arguments not in a form of " + program + ":" + Joined(args));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Make(CommandKind::kProgram, argv);
}

// Unlike the other builders this puts a whole shell line into one argv element, so its kind needs
// a runner that hands it to a shell. Only an integer is inserted: chipset 0 with argument 3 ends
// in "prog_intellon.sh 3 all". Chipset 1 ignores the argument, yet a negative one is refused for
// it as well.
Command PowerlineReprogramCommand(int chipset, int argument) {
  if (argument < 0) return Invalid("powerline programming argument is negative: " + std::to_string(argument));
  const std::string kill = "killall -9 zel_linux_arm; ";
  if (chipset == 0) {
    return Make(CommandKind::kPowerlineReprogram, {kill + "prog_intellon.sh " + std::to_string(argument) + " all"});
  }
  if (chipset == 1) return Make(CommandKind::kPowerlineReprogram, {kill + "prog_qualcomm.sh all"});
  return Invalid("no powerline programming script for chipset " + std::to_string(chipset));
}

Command DaemonCommand(const std::string& program, const std::vector<std::string>& args) {
  const KnownCommand* known = Find(KnownDaemons(), program);
  if (known == nullptr) return Invalid("not a board daemon of the station: " + program);
  if (!AnyForm(known->forms, args)) return Invalid("arguments not in a form of " + program + ":" + Joined(args));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The argument vector is the same as ProgramCommand would build; only the kind marks it for the
  // background.
  return Make(CommandKind::kDaemon, argv);
}

// Nothing is quoted, so the text cannot be split back reliably: {"a", "b c"} and {"a b", "c"} both
// give "a b c".
std::string RenderCommand(const Command& command) {
  std::string text;
  for (const auto& a : command.argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

CommandRunner& Runner() {
  // The acquire pairs with the release in SetRunnerForTests, so a thread that sees a test runner
  // also sees it fully built.
  CommandRunner* r = g_testRunner.load(std::memory_order_acquire);
  return r ? *r : PlatformRunner();
}

// Only the pointer is stored, so the runner must outlive its use; nullptr brings PlatformRunner
// back.
void SetRunnerForTests(CommandRunner* runner) { g_testRunner.store(runner, std::memory_order_release); }

}  // namespace platform
