// Panel scripts of any bytes: the parser either refuses them with a line
// number or gives steps whose every field is in range; dumps of any bytes
// are refused or normalised to 64 rows of 128 pixels.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<panel::ScriptStep> steps;
  std::string error;
  if (panel::ParseScript(text, &steps, &error)) {
    for (const panel::ScriptStep& s : steps) {
      if (s.line < 1 || s.ms < 0 || s.ms > panel::kMaxStepMs) std::abort();
      switch (s.kind) {
        case panel::ScriptStep::kPress:
        case panel::ScriptStep::kRelease:
        case panel::ScriptStep::kTap:
        case panel::ScriptStep::kHold:
          if (!s.key) std::abort();
          break;
        case panel::ScriptStep::kTurn:
          if (!s.encoder || s.steps == 0 || s.steps < -1000 || s.steps > 1000) std::abort();
          break;
        case panel::ScriptStep::kExpectLed:
          if (s.led < 0 || static_cast<size_t>(s.led) >= panel::Leds().size()) std::abort();
          for (int c : s.rgb) {
            if (c < 0 || c > 255) std::abort();
          }
          break;
        case panel::ScriptStep::kExpectFile:
          if (s.path.empty() || s.path[0] != '/') std::abort();
          break;
        default:
          break;
      }
    }
  } else if (error.compare(0, 5, "line ") != 0) {
    std::abort();
  }
  std::string dump;
  if (panel::NormaliseDump(text, &dump) && dump.size() != 64 * (4 + 128 + 1)) std::abort();
  return 0;
}
