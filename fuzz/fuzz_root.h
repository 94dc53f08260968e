// A board root of a fuzz target's own: a temporary directory made on the
// first call, laid out by the target's prepare step, made the board root in
// force and removed when the fuzzer exits. One per fuzz program (the root is
// a function-local static of this inline function).
// Thread rules: the fuzzer's one thread.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace fuzzsupport {

// name: a short word for the directory; prepare: makes the folders and files
// the target reads under the root it is given (before it is in force).
inline const std::string& FuzzBoardRoot(const char* name, void (*prepare)(const std::string& root)) {
  static const std::string root = [&] {
    std::string pattern = std::string("/tmp/zel-fuzz-") + name + "-XXXXXX";
    // Without a fresh directory the fuzzer cannot keep its files apart from
    // anything else on the PC: stop rather than write into a shared name.
    if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
    prepare(pattern);
    platform::SetBoardRootForTests(pattern);
    std::atexit([] { std::filesystem::remove_all(platform::BoardRoot()); });
    return pattern;
  }();
  return root;
}

}  // namespace fuzzsupport
