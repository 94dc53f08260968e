/*
 * Sets a thread's scheduling policy and priority, and gives the board's fixed answers on network
 * changes, mDNS and the image version.
 */
#include <sched.h>

#include <cstring>

#include "platform/system.h"

namespace platform {

bool SetRealtimePolicy(pthread_t thread, int policy, int priority) {
  struct sched_param param;
  std::memset(&param, 0, sizeof(param));
  param.sched_priority = priority;
  int rc = pthread_setschedparam(thread, policy, &param);
  if (rc != 0) {
    // pthread functions return the error number instead of setting errno, so rc is what gets
    // translated.
    PlatformLog(std::string("pthread_setschedparam failed: ") + std::strerror(rc));
    return false;
  }
  return true;
}

bool NetworkChangesAllowed() { return true; }

bool MdnsAllowed() { return true; }

std::string RunningImageVersion() { return std::string(); }

}  // namespace platform
