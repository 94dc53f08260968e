#include <atomic>

#include "platform/system.h"

namespace platform {

bool SetRealtimePolicy(pthread_t, int, int) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) {
    PlatformLog("real-time scheduling policies are skipped on the simulated board");
  }
  return true;
}

}  // namespace platform
