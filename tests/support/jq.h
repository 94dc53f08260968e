// Runs jq, the independent JSON checker, on a JSON text in tests: the text
// goes through a temporary file, the filter's compact output comes back.
// Thread rules: any thread; each call has its own file and child process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/checker.h"

namespace test_support {

inline bool JqAvailable() {
  for (const char* dir : {"/usr/bin/jq", "/usr/local/bin/jq", "/bin/jq"}) {
    if (::access(dir, X_OK) == 0) return true;
  }
  return false;
}

// The output of `jq -c filter` on json, without the final line end; "<jq
// failed>" when jq rejected the text or the filter.
inline std::string Jq(const std::string& filter, const std::string& json) {
  char path[] = "/tmp/zel-jq-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "<no temp file>";
  if (::write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size())) {
    ::close(fd);
    ::unlink(path);
    return "<write failed>";
  }
  ::close(fd);
  std::string output;
  const int status = RunChecker({"jq", "-c", filter, path}, &output);
  ::unlink(path);
  if (status != 0) return "<jq failed>";
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace test_support
