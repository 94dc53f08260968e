// Board paths. Every absolute path of the board that the station opens,
// stats, creates, renames or lists goes through BoardPath, so that the
// simulated board keeps all of them below one root and never touches the PC.
// Thread rules: BoardRoot is set once at start-up (or by a test before it
// starts threads); BoardPath may then be called from any thread.
#pragma once

#include <string>

namespace platform {

// Maps a board path to the path to open on this platform. On the board it
// returns the path unchanged. In the sim it returns the board root followed
// by the path, except for a short pass-through list (/dev/null, /proc/self/);
// "." and ".." segments are resolved first, ".." stopping at the board's top,
// so the result never leads out of the root. A relative path is returned
// unchanged. Before a root is set the sim maps every absolute path below
// "/proc/zel-board-root-not-set" (logged once), where nothing exists or can be
// made, so a test without a root fails instead of touching the PC.
std::string BoardPath(const std::string& boardPath);

// The sim's board root ("" on the board).
const std::string& BoardRoot();

// Reads the board root from the environment (ZEL_ROOT) and checks it: it must
// be set, must be an existing directory other than the PC's "/" (also when
// reached through ".." or links), and must hold the marker file
// ".zel-sim-root". The root in force is then the resolved directory.
// Returns false with a readable reason when the station must not start.
// Always true on the board.
bool InitBoardRoot(std::string* error);

// Tests point the sim at a root of their own (no marker check).
void SetBoardRootForTests(const std::string& root);

// Name of the marker file at the top of every sim root.
extern const char* const kSimRootMarker;

}  // namespace platform
