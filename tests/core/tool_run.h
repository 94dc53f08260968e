// Runs an independent checker program (python3, od) in tests and returns
// what it printed on standard output.
// Thread rules: any thread; each call has its own child process.
#pragma once

#include <string>
#include <vector>

#include "support/checker.h"

namespace coretest {

struct ToolResult {
  int exitCode = -1;  // -1 when the program could not run or was killed
  std::string output;
};

inline ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult result;
  if (!args.empty()) result.exitCode = RunChecker(args, &result.output);
  return result;
}

}  // namespace coretest
