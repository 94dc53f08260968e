// The display side of the first boot screen: the system utilities ask the
// installed IBootScreen to create the display writer before its first line.
// The start-up overlay of the station application derives from this class,
// draws the lines (AddLine, SetLine) and installs itself with
// SystemUtils::SetBootScreen.
#pragma once

#include "twfc/systemutils.h"

class DisplayBootScreen : public IBootScreen {
 public:
  // ThreadedDisplayWriter::Create(displayCount).
  void CreateDisplayWriter(int displayCount) final;
};
