// Whole-file reads and path joining.
// Thread rules: stateless; any thread.
#pragma once

#include <string>

class FcFileUtils {
 public:
  // Appends the whole file (a board path) to contents in 4096-byte blocks.
  // REQUIRES: contents is empty. False when the file cannot be opened.
  static bool ReadFromFile(const std::string& path, std::string& contents);
  // directory + "/" + name with exactly one "/" between them. An empty name
  // gives the directory; an empty directory gives the name ("./" before a
  // name beginning with "/"). A plain join: callers that pass outside input
  // must check the result stays where they expect.
  static std::string JoinPath(const std::string& directory, const std::string& name);
};
