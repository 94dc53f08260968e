// A fresh simulated board root for each test of a fixture, with the command
// record at hand: the board root fixture of sim_root.h under the name the
// foundation tests use.
#pragma once

#include <string>

#include "support/sim_root.h"

class TempBoardRoot : public testsupport::SimRootTest {
 protected:
  // The commands the sim runner recorded, a line each.
  std::string Commands() const { return Read("/var/log/commands.log"); }

  const std::string& m_root = root();
};
