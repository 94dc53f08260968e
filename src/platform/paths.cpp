#include "platform/paths.h"

#include <limits.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/system.h"

namespace platform {

const char* const kSimRootMarker = ".zel-sim-root";

namespace {
// The root is read by every thread that maps a path, detached ones included,
// also while statics are destroyed at exit. So each value lives for the rest
// of the process and is swapped in whole: readers never see it change or go.
std::atomic<const std::string*> g_root{new std::string()};

const std::string& RootStorage() { return *g_root.load(std::memory_order_acquire); }

void StoreRoot(const std::string& root) {
  // Earlier values stay reachable (a reader may still hold one); roots are
  // set once by the station and a few times by a test process.
  static std::mutex* retiredMutex = new std::mutex();
  static std::vector<const std::string*>* retired = new std::vector<const std::string*>();
  std::lock_guard<std::mutex> lock(*retiredMutex);
  retired->push_back(g_root.exchange(new std::string(root), std::memory_order_acq_rel));
}

#if !defined(ZEL_PLATFORM_BOARD)
const char* const kNoRoot = "/proc/zel-board-root-not-set";

// Paths that mean the same on the PC and the board and are safe to use as
// they stand.
bool PassesThrough(const std::string& path) {
  return path == "/dev/null" || path == "/dev/zero" || path == "/dev/urandom" ||
         path.compare(0, 11, "/proc/self/") == 0 || path == "/proc/self";
}
// Resolves "." and ".." the way the board's own root does (".." at the top
// stays at the top), so that no board path can lead out of the sim's root.
std::string Normalise(const std::string& path) {
  if (path.find("/.") == std::string::npos) return path;
  std::vector<std::string> parts;
  size_t begin = 1;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(begin, end - begin);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}
#endif
}  // namespace

const std::string& BoardRoot() { return RootStorage(); }

std::string BoardPath(const std::string& boardPath) {
#if defined(ZEL_PLATFORM_BOARD)
  return boardPath;
#else
  if (boardPath.empty() || boardPath[0] != '/') return boardPath;
  const std::string path = Normalise(boardPath);
  if (PassesThrough(path)) return path;
  const std::string& root = RootStorage();
  if (root.empty()) {
    // Without a root nothing may fall through to the PC's own files: the
    // result lies below /proc, where nothing can be created.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) PlatformLog("BoardPath(" + path + ") used before the board root was set");
    return kNoRoot + path;
  }
  // Mapping an already mapped path again must not nest the root.
  if (!root.empty() && path.compare(0, root.size(), root) == 0 &&
      (path.size() == root.size() || path[root.size()] == '/')) {
    return path;
  }
  return path == "/" ? root : root + path;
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
  // A path such as "/tmp/.." names the PC's own root just as well as "/".
  char resolved[PATH_MAX];
  struct stat st;
  if (::realpath(root.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = "ZEL_ROOT " + root + " is not a directory";
    return false;
  }
  if (std::string(resolved) == "/") {
    if (error) *error = "ZEL_ROOT " + root + " is the PC's own root directory";
    return false;
  }
  root = resolved;
  if (::stat((root + "/" + kSimRootMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "ZEL_ROOT " + root + " has no marker file " + kSimRootMarker + ": not a board root";
    return false;
  }
  StoreRoot(root);
  return true;
#endif
}

void SetBoardRootForTests(const std::string& root) { StoreRoot(root); }

}  // namespace platform
