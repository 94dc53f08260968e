// Panel scripts: one step a line, '#' starts a comment.
//   press KEY | release KEY | tap KEY [ms] | hold KEY ms | turn ENC steps
//   wait ms | expect-screen GOLDEN [timeout-ms] | expect-led NAME r,g,b
//   expect-file PATH TEXT | expect-line PATH TEXT | snap FILE
// A run stops at the first step that does not hold.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "panel/board.h"

namespace panel {

struct ScriptStep {
  enum Kind { kPress, kRelease, kTap, kHold, kTurn, kWait, kExpectScreen, kExpectLed, kExpectFile, kExpectLine, kSnap };
  Kind kind = kWait;
  int line = 0;
  const PanelKey* key = nullptr;          // press, release, tap, hold
  const PanelEncoder* encoder = nullptr;  // turn
  int ms = 0;                             // tap, hold, wait; time-out of the expects
  int steps = 0;                          // turn
  int led = -1;                           // expect-led: index into Leds()
  int rgb[3] = {0, 0, 0};
  std::string path;  // expect-screen golden, expect-file board path, snap file
  std::string text;  // expect-file text; expect-screen: the golden once loaded
};

constexpr int kDefaultScreenTimeoutMs = 2000;
// expect-led and expect-file wait this long for the station to catch up.
constexpr int kDefaultExpectTimeoutMs = 1000;
constexpr int kMaxStepMs = 3600000;
// expect-line waits this long for a line that a slower part of the station
// (a factory test's report) writes.
constexpr int kDefaultLineTimeoutMs = 10000;

// Parses a whole script; nothing runs when any line is wrong. False with
// "line N: reason".
bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error);

// Exit codes of a script run (and of the tool).
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitBoard = 3 };

struct ScriptContext {
  std::string name;     // shown in messages ("script.panel")
  std::string baseDir;  // goldens are found relative to it
  std::string outDir;   // snaps (relative names) and failure dumps go here
};

// Loads the goldens the steps name (a golden must be a 64-line dump). False
// with a reason.
bool LoadGoldens(std::vector<ScriptStep>* steps, const ScriptContext& context, std::string* error);

// Runs the steps on the board root in force, timing with the platform clock.
// Messages go to log. Returns kExitOk when every step held, kExitFailed at
// the first that did not (after saving the dump and picture of a failed
// expect-screen), kExitBoard when the input could not be written.
int RunScript(const std::vector<ScriptStep>& steps, const ScriptContext& context, std::ostream& log);

// The dump text in a comparable form: 64 rows of 128 characters, so that
// lines with their trailing blanks stripped by an editor still match. False
// when it is no dump.
bool NormaliseDump(const std::string& text, std::string* normal);

}  // namespace panel
