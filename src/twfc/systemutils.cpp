/*
 * Carries out board-level work for the station: rebooting, resetting, loading kernel modules,
 * reading files, checking addresses and switching remote syslog. Commands are built as typed
 * platform commands and run through platform::Runner(), and file paths pass through
 * platform::BoardPath before they are opened. The only state held here is two atomic pointers, to
 * the station configuration and the boot screen, both installed from outside. The reset asserts
 * that the configuration is there, while the other users cope with null. The reset ends in Reboot
 * when asked, and both flush pending file changes before their command runs.
 */
#include "twfc/systemutils.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/assert.hpp>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"
#include "twfc/fcfilemgtthread.h"
#include "twfc/fcfileutils.h"
#include "twfc/fcsock.h"
#include "twfc/fcstring.h"
#include "twfc/fctrace.h"

namespace {

// Not owned: the installed object must outlive its use here. Callers load the pointer once into a
// local, so the null test and the calls see the same object even if another thread installs a new
// one.
std::atomic<IStationConfigServices*> g_stationConfig{nullptr};
std::atomic<IBootScreen*> g_bootScreen{nullptr};

const size_t kBlockSize = 4096;
const int kCommandTimeoutMs = 1000;

// The drop rule that keeps syslog datagrams off the Ethernet interface.
std::vector<std::string> SyslogRule(const char* operation) {
  // Check, delete and append must name identical arguments, since iptables finds a rule to check
  // or delete by its full specification; hence one builder in which only the operation varies.
  return {operation, "OUTPUT", "-o", "eth0", "-p", "udp", "--destination-port", "514", "-j", "DROP"};
}

bool SyslogRulePresent() {
  // iptables -C exits with 0 when the rule exists, so a check that does not end ok counts as
  // absent.
  return platform::Runner().Run(platform::IptablesCommand(SyslogRule("-C")), kCommandTimeoutMs).ok();
}

// Board types whose remote syslog is switched by the firewall rule.
bool UsesSyslogRule(int32_t boardType) {
  // Both ranges rely on the numeric order of the BoardIdentity constants: a type numbered between
  // the ends of a range joins it.
  return (boardType >= BoardIdentity::kBoardBeltpack && boardType <= BoardIdentity::kBoardOptionCard4W) ||
         (boardType >= BoardIdentity::kBoardRemoteStation && boardType <= BoardIdentity::kBoardUserStation);
}

bool ParseAddress(const std::string& dotted, uint32_t* hostOrder) {
  struct in_addr in;
  if (::inet_pton(AF_INET, dotted.c_str(), &in) != 1) return false;
  *hostOrder = ntohl(in.s_addr);
  return true;
}

// Reads a whole module image. Running out of memory is a failure of this
// load, not of the station.
bool XmallocOpenReadClose(const std::string& path, std::vector<char>* image) {
  std::ifstream in(platform::BoardPath(path), std::ios::binary);
  if (!in) return false;
  try {
    char block[kBlockSize];
    // The last block is usually short: read() fails but gcount() is above 0, so its bytes are
    // still taken. The next read delivers nothing and ends the loop.
    while (in.read(block, sizeof(block)) || in.gcount() > 0) {
      image->insert(image->end(), block, block + in.gcount());
    }
  } catch (const std::bad_alloc&) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "Xrealloc - Out Of Memory while reading '" << path << "'");
    image->clear();
    image->shrink_to_fit();
    // Rethrown so that LoadModule can answer -1 for lack of memory, apart from 1 for an unreadable
    // image.
    throw;
  }
  if (in.bad()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "SystemUtils::XmallocOpenReadClose - read error from '" << path << "'");
    return false;
  }
  return true;
}

}  // namespace

void SystemUtils::SetStationConfig(IStationConfigServices* services) { g_stationConfig.store(services); }

void SystemUtils::SetBootScreen(IBootScreen* screen) { g_bootScreen.store(screen); }

void SystemUtils::Reboot(int seconds) {
  FC_TRACE(FC_TRACE_BANNER, "Collections", "SystemUtils::Reboot() in " << seconds << " seconds ...");
  // Widened first: 3000 seconds are 3000000000 microseconds, more than a 32-bit int holds. Waiting
  // before the flush lets changes made meanwhile be written too.
  platform::GetClock().SleepMicros(static_cast<int64_t>(seconds) * 1000000);
  FC_TRACE(FC_TRACE_BANNER, "Collections", "\n**********************\nSystemUtils::Reboot()\n**********************");
  // A change made in the last seconds must not be lost with the reboot.
  FCFileMgtThread::FlushAll();
  std::fflush(stdout);
  std::fflush(stderr);
  platform::Runner().Run(platform::RebootCommand());
  // The runner may return before the board goes down. The loop keeps the [[noreturn]] promise, as
  // pause() returns after a handled signal.
  for (;;) ::pause();
}

bool SystemUtils::PrintOnFail(int expected, int obtained, const std::string& description) {
  if (expected == obtained) return true;
  FC_TRACE(FC_TRACE_ERROR, "Collections",
           "SystemUtils::PrintOnFail - '" << description << "' - FAILED with '" << obtained << "' expected '"
                                          << expected << "'");
  return false;
}

uint32_t SystemUtils::GetFileSize(const std::string& path) {
  struct stat st;
  if (::stat(platform::BoardPath(path).c_str(), &st) != 0) return 0xffffffffu;
  return static_cast<uint32_t>(st.st_size);
}

bool SystemUtils::ReadFileFrom(const std::string& path, std::string& contents, int64_t offset) {
  BOOST_ASSERT(contents.empty());
  if (offset < 0) return false;
  std::ifstream in(platform::BoardPath(path), std::ios::binary);
  if (!in) return false;
  // Seeking past the end succeeds on a regular file, and the read then delivers 0 bytes, so a
  // caller reading block by block sees true with empty contents as the end.
  in.seekg(offset);
  if (!in) return false;
  char block[kBlockSize];
  in.read(block, sizeof(block));
  contents.append(block, static_cast<size_t>(in.gcount()));
  return true;
}

bool SystemUtils::FileContains(const std::string& path, const std::string& text) {
  std::ifstream in(platform::BoardPath(path), std::ios::binary);
  if (!in) return false;
  // Only the tail that could begin a match across blocks is kept.
  std::string window;
  char block[kBlockSize];
  while (in.read(block, sizeof(block)) || in.gcount() > 0) {
    window.append(block, static_cast<size_t>(in.gcount()));
    if (window.find(text) != std::string::npos) return true;
    // One byte fewer than the text is enough to complete a split match: for 5 characters after a
    // first 4096-byte block, 4092 bytes go and 4 stay. The size test keeps the subtraction from
    // wrapping below zero.
    if (text.size() > 1 && window.size() >= text.size()) window.erase(0, window.size() - (text.size() - 1));
  }
  return text.empty();
}

bool SystemUtils::IsIPv4Address(const std::string& text) {
  if (text.empty() || text.size() > 15) return false;
  int parts = 0;
  size_t i = 0;
  // Using <= lets a trailing dot start one more part: "10.0.0." then finds no digits there and is
  // refused.
  while (i <= text.size()) {
    size_t digits = 0;
    unsigned value = 0;
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++digits;
      ++i;
    }
    // The digit limit also refuses a long run of digits whose value has wrapped around.
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && text[start] == '0') return false;
    ++parts;
    if (i == text.size()) break;
    if (text[i] != '.') return false;
    ++i;
  }
  if (parts != 4) return false;
  in_addr unused;
  return ::inet_pton(AF_INET, text.c_str(), &unused) == 1;
}

bool SystemUtils::IsValidHostAddress(const std::string& address) {
  uint32_t a = 0;
  if (!ParseAddress(address, &a)) return false;
  uint32_t first = a >> 24;
  return first >= 1 && first <= 254 && first != 127 && !(first >= 224 && first <= 239);
}

bool SystemUtils::IsInDefaultSubnet(const std::string& address) {
  uint32_t a = 0;
  if (!ParseAddress(address, &a)) return false;
  return (a & 0xffffff00u) == 0x0a000000u || (a & 0xffff0000u) == 0xac170000u;
}

void SystemUtils::ResetAllToDefault(bool factory, bool reboot) {
  FC_TRACE(FC_TRACE_LIFE, "Collections", "SystemUtils::ResetAllToDefault()");
  IStationConfigServices* config = g_stationConfig.load();
  BOOST_ASSERT(config && config->GetStationStore());
  // The station store writes its pending changes and then never again, so
  // nothing rewrites the file behind the reset script.
  config->GetStationStore()->StopFileMgt();
  FCFileMgtThread::FlushAll();
  std::vector<std::string> args;
  if (factory) args.push_back("factory");
  platform::CommandResult result = platform::Runner().Run(platform::BoardScriptCommand("resetToDefault.sh", args));
  // A failed script is only logged; the reboot still follows when asked.
  PrintOnFail(0, result.status, "Reset to default");
  if (reboot) Reboot(1);
}

bool SystemUtils::ModuleInstalled(const std::string& moduleName) {
  std::ifstream modules(platform::BoardPath("/proc/modules"));
  for (std::string line; std::getline(modules, line);) {
    // Only the first field is the name, and it is compared whole, so "snd" does not match a line
    // starting with "snd_pcm ".
    if (line.substr(0, line.find(' ')) == moduleName) {
      FC_TRACE(FC_TRACE_ERROR, "Collections",
               "SystemUtils::ModuleInstalled - '" << moduleName << "' already installed !!!");
      return true;
    }
  }
  return false;
}

int SystemUtils::LoadModule(const std::string& moduleName, const std::string& imagePath,
                            const std::string& parameters) {
  if (ModuleInstalled(moduleName)) return 0;
  std::vector<char> image;
  try {
    // Reading the whole image first reports an unreadable file as 1 before a command runs; the
    // command itself gets the path, not these bytes.
    if (!XmallocOpenReadClose(imagePath, &image)) {
      FC_TRACE(FC_TRACE_ERROR, "Collections", "SystemUtils::LoadModule - '" << imagePath << "' no image");
      return 1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  platform::CommandResult result = platform::Runner().Run(platform::LoadModuleCommand(imagePath, parameters));
  if (!result.ok()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "SystemUtils::LoadModule - '" << moduleName << "' failed: " << FCStringTrimRight(result.output));
    return -1;
  }
  return 0;
}

bool SystemUtils::IsUSBAlreadyMounted() {
  std::ifstream mounts(platform::BoardPath("/proc/mounts"));
  if (!mounts) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "SystemUtils::IsUSBAlreadyMounted(): Failed to open /proc/mounts");
    return false;
  }
  for (std::string line; std::getline(mounts, line);) {
    if (line.find("/mnt/usb") != std::string::npos) return true;
  }
  return false;
}

void SystemUtils::ShowInitializing() {
  BoardIdentity::Read();
  IBootScreen* screen = g_bootScreen.load();
  if (!screen) return;
  const int displays = BoardIdentity::GetDisplayCount();
  if (displays > 0) screen->CreateDisplayWriter(displays);
  int line = screen->AddLine("Initializing");
  // AddLine returns the line count, which is also the number of the line just added, because
  // SetLine counts from 1.
  screen->SetLine(line, "Initializing .");
}

std::string SystemUtils::GetLocalInterfaceName() {
  IStationConfigServices* config = g_stationConfig.load();
  int32_t mode = config ? config->GetConnectionMode() : 1;
  return (mode == 0 || mode == 2) ? "eth1" : "eth0";
}

std::string SystemUtils::GetLocalIfDefaultGateway() {
  std::string value = FCSock::GetDefaultGateway();
  if (value.empty()) value = "0.0.0.0";
  FC_TRACE(FC_TRACE_DETAIL, "Collections",
           "GetLocalIfDefaultGateway"
               << " --> " << value);
  return value;
}

std::string SystemUtils::GetLocalIfIPAddress() {
  std::string value = FCSock::GetIP(GetLocalInterfaceName());
  if (value.empty()) value = "0.0.0.0";
  FC_TRACE(FC_TRACE_DETAIL, "Collections",
           "GetLocalIfIPAddress"
               << " --> " << value);
  return value;
}

std::string SystemUtils::GetLocalIfNetmask() {
  std::string value = FCSock::GetNetmask(GetLocalInterfaceName());
  if (value.empty()) value = "255.255.255.0";
  FC_TRACE(FC_TRACE_DETAIL, "Collections",
           "GetLocalIfNetmask"
               << " --> " << value);
  return value;
}

void SystemUtils::SetIsUSBLoggingEnabled(bool enable) {
  const int32_t type = BoardIdentity::GetBoardType();
  if (type == BoardIdentity::kBoardMasterStation) return;
  BOOST_ASSERT(UsesSyslogRule(type));
  const bool present = SyslogRulePresent();
  // Acting only on a difference keeps repeated calls from appending the rule twice; a single -D
  // would then leave one copy in force.
  if (enable && present) {
    auto result = platform::Runner().Run(platform::IptablesCommand(SyslogRule("-D")), kCommandTimeoutMs);
    PrintOnFail(0, result.status, "Remote syslog enabled");
  } else if (!enable && !present) {
    auto result = platform::Runner().Run(platform::IptablesCommand(SyslogRule("-A")), kCommandTimeoutMs);
    PrintOnFail(0, result.status, "Remote syslog disable");
  }
}

bool SystemUtils::GetIsUSBLoggingEnabled() {
  const int32_t type = BoardIdentity::GetBoardType();
  if (type == BoardIdentity::kBoardMasterStation) {
    return FcFileUtils::FileExists(platform::BoardPath("/tmp/logger_device"));
  }
  BOOST_ASSERT(UsesSyslogRule(type));
  // The rule drops syslog, so its presence means disabled.
  return !SyslogRulePresent();
}

std::string SystemUtils::GetDefaultDeviceName() {
  IStationConfigServices* config = g_stationConfig.load();
  return MakeDefaultDeviceName(config ? config->GetUserId() : 0);
}

std::string SystemUtils::MakeDefaultDeviceName(uint32_t userId) {
  char text[32];
  // The shift leaves 24 bits, hence exactly six digits: 0x12345678 gives TB-330_123456, and user
  // id 0 gives TB-330_000000.
  std::snprintf(text, sizeof(text), "TB-330_%06x", userId >> 8);
  return text;
}

std::string FcSystemUtils::GetStdoutFromCommand(const platform::Command& command, bool includeStderr) {
  platform::CommandResult result = platform::Runner().Run(command, kCommandTimeoutMs, includeStderr);
  if (result.timedOut) {
    // A slow command's output so far is still its answer (a pidof that
    // printed the id and then hung means the process runs).
    FC_TRACE(FC_TRACE_ERROR, "General",
             "ERROR: GetStdoutFromCommand timed out on command '" << platform::RenderCommand(command) << "'");
    return FCStringTrimRight(result.output);
  }
  // Only a negative status discards the output; a command that ran and exited with a positive
  // status still has its output returned.
  if (result.status < 0) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "ERROR: GetStdoutFromCommand could not run or timed out on command '" << platform::RenderCommand(command)
                                                                                   << "'");
    return std::string();
  }
  return FCStringTrimRight(result.output);
}

bool FcSystemUtils::IsProcessRunning(const std::string& processName) {
  return !FcSystemUtils::GetStdoutFromCommand(platform::PidofCommand(processName), true).empty();
}
