// What hostsim reads from a scenario file. A scenario that parses must give
// answer lines that fill in for any request.
#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hostsim::Scenario scenario;
  std::string error;
  if (!hostsim::ParseScenario(text, &scenario, &error)) return 0;
  const std::vector<std::string> fields = hostsim::SplitFields("1, 2, 3, 4");
  for (const auto& rule : scenario.answers) {
    for (const std::string& line : rule.second) {
      std::string filled;
      if (!hostsim::FillAnswer(line, fields, &filled)) __builtin_trap();
    }
  }
  return 0;
}
