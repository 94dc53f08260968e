// Whole-file helpers of the configuration, update and file-serving code, and
// path joining. Paths are used as given: a board path is mapped
// (platform::BoardPath) by the caller.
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
  // Appends the whole file to contents in 4096-byte blocks.
  // REQUIRES: contents is empty. False when the file cannot be opened.
  static bool ReadFromFile(const std::string& path, std::string& contents);
  // directory + "/" + name with exactly one "/" between them. An empty name
  // gives the directory; an empty directory gives the name ("./" before a
  // name beginning with "/"). A plain join: callers that pass outside input
  // must check the result stays where they expect.
  static std::string JoinPath(const std::string& directory, const std::string& name);
};
