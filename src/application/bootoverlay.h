// Text on the displays before the user interface exists: the boot overlay
// (progress lines of the start-up, the newest on the bottom row of the last
// display) and the start-up message panel of the "-f" option.
// Thread rules: any thread; the overlay's lines are guarded by one mutex,
// held while a line is drawn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "graphics/bootscreen.h"

class OverlayZELDisplays {
 public:
  // Draws one line's text on a display (tests record instead).
  typedef std::function<void(int display, const std::string& text)> Drawer;

  // An empty text turns the overlay off for good, blanks its row on every
  // display and returns 0. Otherwise, while on: appends the line, redraws
  // (with more lines than displays only the newest ones, the oldest of
  // them on display 0) and returns the number of lines; 0 while off.
  static int AddLine(const std::string& text);
  // Replaces line n (from 1) and draws it where it is shown; nothing for an
  // n out of range, while off, or for a line no display shows.
  static void SetLine(int n, const std::string& text);

  static std::vector<std::string> GetLines();
  static bool IsEnabled();
  // Installs a drawer and a display count and starts over with no lines,
  // on (null drawer: the board's displays, count from the board identity).
  static void ResetForTests(Drawer drawer, int displayCount);
};

// The overlay as the system utilities' boot screen (their "Initializing"
// line goes through it).
class OverlayBootScreen : public DisplayBootScreen {
 public:
  int AddLine(const std::string& text) override { return OverlayZELDisplays::AddLine(text); }
  void SetLine(int line, const std::string& text) override { OverlayZELDisplays::SetLine(line, text); }
};

// Draws four lines on display 0 and blanks the other displays.
void ShowStartupMessage(const std::string& line1, const std::string& line2, const std::string& line3,
                        const std::string& line4);
