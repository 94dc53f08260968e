// The live panel in a terminal: draws the snapshot whenever it changes and
// turns key strokes into taps, holds and encoder turns. The terminal is put
// back as it was on every way out (quit, SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// and a crash).
#pragma once

#include <string>

namespace panel {

// Returns an exit code of script.h's ExitCode.
int RunInteractive(const std::string& title);

}  // namespace panel
