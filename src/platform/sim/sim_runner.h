// The simulated board's command runner, as tests and other sim code see it.
// It never executes anything: each command kind has an emulation that acts
// under the board root, and every command (run or refused) is appended to
// <root>/var/log/commands.log as the text the board would run.
// Thread rules: any thread; emulations are registered before use.
#pragma once

#include <functional>
#include <string>

#include "platform/runner.h"

namespace platform {
namespace sim {

using Emulation = std::function<CommandResult(const Command&)>;

// Adds (or replaces) the emulation of a board script or program by its
// argv[0]; without one such a command fails with status 127.
void RegisterEmulation(const std::string& program, Emulation emulation);

// The flash tools and bank scripts of a firmware update (flash_erase,
// gunzip, loadbanksw.sh, erasebank.sh, mkvolbank.sh, writebank.sh) on the
// flash files of the root; false for any other command.
bool EmulateFlashTool(const Command& c, CommandResult* result);

// Counts the flash steps of the process from 0 again and cuts the power at
// the given step (0: never); see platform::FlashStep.
void SetPowerCutForTests(long step);
// The flash steps counted since the last SetPowerCutForTests.
long FlashStepsForTests();

// The board-root path of the command record.
std::string CommandLogPath();

}  // namespace sim
}  // namespace platform
