/*
 * Tests for a path with stat and replaces whole files through a binary stream.
 */
#include "twfc/fcfileutils.h"

#include <sys/stat.h>

#include <fstream>

bool FcFileUtils::FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool FcFileUtils::WriteToFile(const std::string& path, const char* data, size_t length) {
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(data, static_cast<std::streamsize>(length));
  // Closing flushes the buffer, so a write that fails only then still shows in good().
  out.close();
  return out.good();
}

bool FcFileUtils::WriteStringToFile(const std::string& path, const std::string& data) {
  return WriteToFile(path, data.data(), data.size());
}
