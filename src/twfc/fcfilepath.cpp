/*
 * Reads a whole file into a string block by block, and joins path parts purely as text.
 */
#include <boost/assert.hpp>
#include <fstream>

#include "twfc/fcfileutils.h"

bool FcFileUtils::ReadFromFile(const std::string& path, std::string& contents) {
  BOOST_ASSERT(contents.empty());
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The final short read fails the stream, but gcount still holds its bytes, so they are appended
  // too.
  char block[4096];
  while (in.read(block, sizeof(block)) || in.gcount() > 0) contents.append(block, static_cast<size_t>(in.gcount()));
  return true;
}

std::string FcFileUtils::JoinPath(const std::string& directory, const std::string& name) {
  if (name.empty()) return directory;
  if (directory.empty()) return name[0] == '/' ? "." + name : name;
  std::string joined = directory;
  if (joined.back() != '/') joined += '/';
  // Skips one leading slash of the name: "/a" and "/b" give "/a/b".
  joined.append(name, name[0] == '/' ? 1 : 0, std::string::npos);
  return joined;
}
