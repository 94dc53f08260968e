// Writes into flash devices (the bank flag partitions /dev/mtd1 and
// /dev/mtd2). On the board a plain synchronous write into the MTD device; on
// the simulated board the device is a file under the board root with the
// rules of NOR flash: a write can only clear bits (it is ANDed into what is
// there) and only an erase (flash_erase, the bank scripts) sets them back to
// 0xFF, so code that forgets an erase reads back what it did not mean.
// Thread rules: any thread; writers of one device serialise themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Writes length bytes at offset of the flash device at boardPath (mapped
// through BoardPath). False with a reason when the device cannot be opened
// or written; *error then starts with "open" or "write".
bool WriteFlash(const std::string& boardPath, uint64_t offset, const void* data, size_t length, std::string* error);

// Marks one step of a flash update that a power cut may interrupt (a
// command, a flag write, an erased or written block). The board does
// nothing; the simulated board counts the steps of the process and, when the
// environment's ZEL_SIM_CUT_AT names this step's number, ends the process at
// once with kSimPowerCutExitCode, as a cut would stop the board there.
void FlashStep(const char* what);
constexpr int kSimPowerCutExitCode = 88;

}  // namespace platform
