/*
 * Answers the simulated board's process-level questions from its surroundings, namely the
 * user-namespace map, a marker file and an environment variable, each looked up anew on every
 * call.
 */
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system.h"

namespace platform {

bool SetRealtimePolicy(pthread_t, int, int) {
  static std::atomic<bool> logged{false};
  // exchange hands back the old value, so of several threads racing here just one logs.
  if (!logged.exchange(true)) {
    PlatformLog("real-time scheduling policies are skipped on the simulated board");
  }
  return true;
}

bool NetworkChangesAllowed() {
  std::ifstream in("/proc/self/uid_map");
  // A map that cannot be opened counts as a refusal.
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return UidMapIsOwnNamespace(text.str());
}

bool MdnsAllowed() {
  if (!NetworkChangesAllowed()) return false;
  std::ifstream marker("/run/zel-mdns-private");  // board-path-ok: the namespace's private /run
  return static_cast<bool>(marker);
}

std::string RunningImageVersion() {
  const char* text = std::getenv("ZEL_SIM_FIRMWARE_VERSION");
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
