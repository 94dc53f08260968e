/*
 * Works out from the kernel command line which flash bank the station booted from, and from that
 * which bank an update writes. The parsed result is kept in one mutex-guarded record that the bank
 * and size getters share. The flag functions do not use that record: they map a bank to its flag
 * partition, read its four characters directly and write them through the platform's flash helper,
 * after an erase where the state needs one.
 */
#include "update/flashbanks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/flash.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"

namespace flashbanks {
namespace {

const char* const kCategory = "Collections";

std::mutex g_bootMutex;
bool g_bootKnown = false;
BootInfo g_boot;

const BootInfo& Boot() {
  std::lock_guard<std::mutex> lock(g_bootMutex);
  if (!g_bootKnown) {
    // Set before the read, so an empty or unreadable command line is not tried again: the BootInfo
    // defaults (invalid bank, 25 MiB) then stay until ResetForTests.
    g_bootKnown = true;
    std::string commandLine;
    SystemUtils::ReadFileFrom("/proc/cmdline", commandLine, 0);
    if (!commandLine.empty()) {
      g_boot = ParseCommandLine(commandLine);
      static const char* const kNames[] = {" GetCurrentBank() [Bank1] ", " GetCurrentBank() [Bank2] ",
                                           " GetCurrentBank() [BankInvalid] ", " GetCurrentBank() [BankRecovery] "};
      if (commandLine.find("sda") != std::string::npos) {
        FC_TRACE(FC_TRACE_LIFE, kCategory, " GetCurrentBank() USB [BankInvalid]");
      } else {
        // The names are indexed by the Bank value, so their order must follow the enum.
        FC_TRACE(FC_TRACE_LIFE, kCategory, kNames[g_boot.bank]);
      }
      FC_TRACE(FC_TRACE_LIFE, kCategory, " GetCurrentBank() Partition Size = " << g_boot.partitionSizeMiB);
    }
  }
  return g_boot;
}

}  // namespace

const char* StateName(int state) {
  static const char* const kNames[] = {"Error", "NotRun", "RunAttempted", "RunOk", "RunReady", "RunFailed"};
  return state >= 0 && state <= 5 ? kNames[state] : "Unknown";
}

BootInfo ParseCommandLine(const std::string& commandLine) {
  BootInfo info;
  if (commandLine.find("sda") != std::string::npos) {
    info.bank = kBankInvalid;
  } else if (commandLine.find("root=ubi0:p3") != std::string::npos) {
    info.bank = kBank1;
  } else if (commandLine.find("root=ubi0:p4") != std::string::npos) {
    info.bank = kBank2;
  } else if (commandLine.find("root=ubi0:p6") != std::string::npos) {
    info.bank = kBankRecovery;
  }
  const auto parts = commandLine.find("mtdparts=");
  if (parts != std::string::npos) {
    const auto p3 = commandLine.find("M(P3)", parts);
    if (p3 != std::string::npos) {
      // Every digit before the "M", not two: "8M" and "128M" are sizes too.
      size_t first = p3;
      while (first > parts && std::isdigit(static_cast<unsigned char>(commandLine[first - 1]))) --first;
      // With "128M(P3)" first stops at the '1' and p3 is at the 'M', so 128 is read and 127 kept.
      // No digits, more than six digits or a size below 2 leave the default of 25; the limit also
      // keeps atoi within int.
      if (first < p3 && p3 - first <= 6) {
        const int mib = std::atoi(commandLine.substr(first, p3 - first).c_str());
        if (mib >= 2) info.partitionSizeMiB = mib - 1;
      }
    }
  }
  return info;
}

int GetCurrentBank() { return Boot().bank; }
int GetPartitionSizeMiB() { return Boot().partitionSizeMiB; }

void ResetForTests() {
  std::lock_guard<std::mutex> lock(g_bootMutex);
  g_bootKnown = false;
  g_boot = BootInfo();
}

int GetBankToUpdate() {
  const int bank = GetCurrentBank();
  if (bank == kBank1) return kBank2;
  if (bank == kBank2 || bank == kBankRecovery) return kBank1;
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "CUpdateClientBP::GetBankToUpdate() - Unknown Firmware Bank to use for updating.");
  return kBankInvalid;
}

std::string FlagDevice(int bank) {
  if (bank == kBank1) return "/dev/mtd1";
  if (bank == kBank2) return "/dev/mtd2";
  return std::string();
}

// Any bank but kBank1 gives 4, so the caller must rule out the invalid and recovery banks first.
int UbiBank(int bank) { return bank == kBank1 ? 3 : 4; }

int GetBankRuntimeState(int bank) {
  const std::string device = FlagDevice(bank);
  if (device.empty()) return kRunReady;
  std::string text;
  const int fd = ::open(platform::BoardPath(device).c_str(), O_RDONLY | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "ReadBankFlags() - Error on open !!!");
  } else {
    char flag[4];
    const ssize_t n = ::read(fd, flag, sizeof(flag));
    // A short read leaves text empty, which ends as kRunReady below, just like a failed open or an
    // erased flag.
    if (n != static_cast<ssize_t>(sizeof(flag))) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "ReadBankFlags() - Error Reading !!!");
    } else {
      text.assign(flag, sizeof(flag));
    }
    ::close(fd);
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "GetBankRuntimeState() - outValue [" << text << "]");
  if (text == "0111") return kNotRun;
  if (text == "0011") return kRunOk;
  if (text == "0001") return kRunFailed;
  return kRunReady;
}

bool SetBankRuntimeState(int bank, int state) {
  const std::string device = FlagDevice(bank);
  if (device.empty() || state < 0 || state > 5) return false;
  if (state == kError || state == kRunAttempted || state == kRunReady || state == kNotRun) {
    const platform::CommandResult erased =
        platform::Runner().Run(platform::ProgramCommand("flash_erase", {device, "0", "0"}), 60000);
    // True means failure. After a good erase the erase-only states are done, while kNotRun goes on
    // to write its flag into the erased partition.
    if (!erased.ok()) return true;
    if (state != kNotRun) return false;
  }
  // '1' is 0x31 and '0' is 0x30, so going from "0111" to "0011" to "0001" clears one bit each
  // time. That is why kRunOk and kRunFailed skip the erase above.
  const char* flag = state == kNotRun ? "0111" : state == kRunOk ? "0011" : "0001";
  std::string error;
  if (!platform::WriteFlash(device, 0, flag, 4, &error)) {
    // The start of the error text only selects the log line; both cases return failure.
    if (error.compare(0, 4, "open") == 0) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WriteBankFlags() - Error on open !!!");
    } else {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WriteBankFlags() - Error Writing !!!");
    }
    return true;
  }
  return false;
}

}  // namespace flashbanks
