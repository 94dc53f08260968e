// How the panel shows a snapshot: as terminal text (the display in half
// blocks with the LEDs, haptic motor, USB flasher and key map beside it), as
// a PNG (the display 4x over a strip of the LEDs) and as the display's text
// dump.
#pragma once

#include <string>
#include <vector>

#include "panel/board.h"

namespace panel {

struct TerminalOptions {
  int columns = 160;              // width of the terminal; narrower puts the side panel below
  bool colour = true;             // ANSI colours (LEDs, the shading of a dimmed display)
  std::string title;              // the root, as shown
  std::string status;             // the last action or error
  std::vector<std::string> held;  // labels of the keys held down
};

// Lines end in '\n'; no cursor movement (the caller homes the cursor).
std::string RenderTerminal(const PanelSnapshot& snapshot, const TerminalOptions& options);

// The key map as text (the terminal panel and --help show it).
std::string KeyMapText();

// 512 x 256 display (lit white, grey while dimmed) over a 512 x 64 strip of
// 64-pixel slots: the six key LEDs, the haptic motor and the USB flasher,
// each a 40 x 40 square at (slot x 64 + 12, 268).
constexpr int kPngWidth = 512;
constexpr int kPngHeight = 320;
std::string RenderPng(const PanelSnapshot& snapshot);

// The colour a LED value shows (0 to 15 of each channel scaled to 0 to 255).
int LedLevel(int value);

// The 64-line text dump of the display RAM ("" without a frame).
std::string RenderDump(const PanelSnapshot& snapshot);

}  // namespace panel
