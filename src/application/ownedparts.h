// The parts an application level starts at Init and stops at Deinit, in one
// written order: each part is added once with its start and its stop side by
// side, StartAll runs the starts in the order the parts were added, and
// StopAll runs the stops of the parts that were started, in reverse. So a
// level cannot start a part in one place and stop it in an order that has
// drifted elsewhere: the list is the order, both ways. A level's own parts
// start after the level below has started and stop before it stops.
//
// A part's start or stop may be empty (a part with nothing to undo, or one
// that is only taken down). StopAll forgets what it stopped, so a second
// StopAll (the destructor's after Deinit) does nothing; StartAll after StopAll
// starts the list again.
//
// Thread rules: main thread only (the application's Init and Deinit); the
// steps run on the calling thread, no lock is held while they run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class COwnedParts {
 public:
  typedef std::function<void()> Step;

  // Appends a part; fatal once the list has started.
  void Add(std::string name, Step start, Step stop);
  // Starts every part in order; fatal when the list is already started.
  void StartAll();
  // Stops the started parts, last first; nothing when none is started.
  void StopAll();

  bool Started() const { return m_running; }
  // The parts' names in their start order (traces and tests).
  std::vector<std::string> Names() const;

 private:
  struct Part {
    std::string name;
    Step start;
    Step stop;
  };
  std::vector<Part> m_parts;
  // How many parts, from the first, have been started.
  size_t m_started = 0;
  bool m_running = false;
};
