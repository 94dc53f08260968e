// Waiting for work that another thread does: polls a condition on real time
// with a generous limit, so a test never sleeps a fixed time and never hangs.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The kernel's id of the calling thread, for ThreadBlocked.
inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether a thread of this process sleeps in the kernel (state S): blocked in
// a read, a poll, a join, a lock or a condition wait. What a test waits for
// before it acts on a thread that must be waiting by then.
inline bool ThreadBlocked(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');  // the state follows the name in parentheses
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}
