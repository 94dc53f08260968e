#include "platform/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace platform {

const char* const kSimRootMarker = ".zel-sim-root";

namespace {
std::string& RootStorage() {
  static std::string root;
  return root;
}

// Paths that mean the same on the PC and the board and are safe to use as
// they stand.
bool PassesThrough(const std::string& path) {
  return path == "/dev/null" || path == "/dev/zero" || path == "/dev/urandom" ||
         path.compare(0, 11, "/proc/self/") == 0 || path == "/proc/self";
}
}  // namespace

const std::string& BoardRoot() { return RootStorage(); }

std::string BoardPath(const std::string& boardPath) {
#if defined(ZEL_PLATFORM_BOARD)
  return boardPath;
#else
  if (boardPath.empty() || boardPath[0] != '/' || PassesThrough(boardPath)) return boardPath;
  const std::string& root = RootStorage();
  // Mapping an already mapped path again must not nest the root.
  if (!root.empty() && boardPath.compare(0, root.size(), root) == 0 &&
      (boardPath.size() == root.size() || boardPath[root.size()] == '/')) {
    return boardPath;
  }
  return root + boardPath;
#endif
}

bool InitBoardRoot(std::string* error) {
#if defined(ZEL_PLATFORM_BOARD)
  (void)error;
  return true;
#else
  const char* env = std::getenv("ZEL_ROOT");
  std::string root = env ? env : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) {
    if (error) *error = "ZEL_ROOT is not set: the simulated board needs a board root (tools/sim/mkroot makes one)";
    return false;
  }
  if (root == "/" || root[0] != '/') {
    if (error) *error = "ZEL_ROOT must be an absolute path other than \"/\": " + root;
    return false;
  }
  struct stat st;
  if (::stat((root + "/" + kSimRootMarker).c_str(), &st) != 0) {
    if (error) *error = "ZEL_ROOT " + root + " has no marker file " + kSimRootMarker + ": not a board root";
    return false;
  }
  RootStorage() = root;
  return true;
#endif
}

void SetBoardRootForTests(const std::string& root) { RootStorage() = root; }

}  // namespace platform
