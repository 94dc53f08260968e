// The two root file-system banks of the flash and their state flags: which
// bank the station booted from (the kernel command line), which one an update
// writes, and the four-character flag at the start of each bank's flag
// partition ("/dev/mtd1" Bank1, "/dev/mtd2" Bank2) that the boot loader and
// the update read and write.
// Thread rules: any thread. The booted bank and the partition size are found
// once (under a once-guard) and only read afterwards; flag reads and writes
// go straight to the device and are serialised by the update that makes them.
#pragma once

#include <cstdint>
#include <string>

namespace flashbanks {

enum Bank : int { kBank1 = 0, kBank2 = 1, kBankInvalid = 2, kBankRecovery = 3 };

enum State : int {
  kError = 0,         // flag partition erased
  kNotRun = 1,        // "0111": written, to be tried at the next start
  kRunAttempted = 2,  // flag partition erased
  kRunOk = 3,         // "0011": confirmed good
  kRunReady = 4,      // anything else: erased or unreadable
  kRunFailed = 5,     // "0001"
};

// The name a state is logged with ("Error" ... "RunFailed").
const char* StateName(int state);

struct BootInfo {
  int bank = kBankInvalid;
  // The bank partition's size in MiB minus 1: the UBI volume size the update
  // makes; 25 when the command line does not say.
  int partitionSizeMiB = 25;
};

// Reads a kernel command line: "sda" (a USB boot) before "root=ubi0:p3"
// (Bank1), "root=ubi0:p4" (Bank2), "root=ubi0:p6" (recovery); the size of
// partition P3 from "mtdparts=", whatever the number of its digits.
BootInfo ParseCommandLine(const std::string& commandLine);

// The bank the station booted from (read from /proc/cmdline on first call).
int GetCurrentBank();
// The kept volume size in MiB (see BootInfo).
int GetPartitionSizeMiB();
// Forgets the kept values, so the next call reads /proc/cmdline again. Tests
// and the simulated board's restart only.
void ResetForTests();

// The bank an update writes: the other flash bank, Bank1 from recovery, and
// kBankInvalid (logged) from USB or an unknown boot.
int GetBankToUpdate();

// The flag partition of Bank1 or Bank2; "" for the others.
std::string FlagDevice(int bank);
// The UBI bank number of the bank scripts: 3 for Bank1, 4 for Bank2.
int UbiBank(int bank);

int GetBankRuntimeState(int bank);
// Writes a bank's flag: erases it for states 0, 2 and 4, erases and writes
// "0111" for 1, writes "0011" for 3 and "0001" for 5 (flash bits only clear:
// these follow each other without an erase). Nothing for banks 2 and 3 or a
// state above 5. True on failure.
bool SetBankRuntimeState(int bank, int state);

}  // namespace flashbanks
