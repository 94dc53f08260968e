// Whole-file helpers of the configuration and update code. Paths are used
// as given: a board path is mapped (platform::BoardPath) by the caller.
// Thread rules: stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

class FcFileUtils {
 public:
  // True when stat succeeds.
  static bool FileExists(const std::string& path);
  // Replaces the file's content with the bytes: true when the file could be
  // opened and the write and close left the stream good.
  static bool WriteToFile(const std::string& path, const char* data, size_t length);
  static bool WriteStringToFile(const std::string& path, const std::string& data);
};
