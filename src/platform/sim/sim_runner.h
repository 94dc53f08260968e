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

// The board-root path of the command record.
std::string CommandLogPath();

}  // namespace sim
}  // namespace platform
