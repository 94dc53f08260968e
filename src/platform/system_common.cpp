#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

namespace platform {

namespace {
std::atomic<void (*)()> g_killHook{nullptr};
std::atomic<void (*)(int)> g_exitHook{nullptr};
std::atomic<void (*)(const std::string&)> g_logSink{nullptr};

constexpr int kMaxExitHooks = 16;
std::atomic<void (*)()> g_exitHooks[kMaxExitHooks];
std::atomic<int> g_exitHookCount{0};
}  // namespace

void KillOwnProcess() {
  if (auto hook = g_killHook.load()) {
    hook();
  }
  ::kill(::getpid(), SIGKILL);
  for (;;) pause();
}

void SetKillHookForTests(void (*hook)()) { g_killHook.store(hook); }

void OrderlyExit(int code) {
  if (auto hook = g_exitHook.load()) {
    hook(code);
  }
  for (int i = std::min(g_exitHookCount.load(), kMaxExitHooks) - 1; i >= 0; --i) {
    if (auto hook = g_exitHooks[i].load()) hook();
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

bool AtOrderlyExit(void (*hook)()) {
  const int slot = g_exitHookCount.fetch_add(1);
  if (slot >= kMaxExitHooks) {
    g_exitHookCount.fetch_sub(1);
    PlatformLog("AtOrderlyExit: no room for another hook");
    return false;
  }
  g_exitHooks[slot].store(hook);
  return true;
}

void SetOrderlyExitHookForTests(void (*hook)(int)) { g_exitHook.store(hook); }

void PlatformLog(const std::string& line) {
  if (auto sink = g_logSink.load()) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "platform: %s\n", line.c_str());
}

void SetPlatformLogSink(void (*sink)(const std::string&)) { g_logSink.store(sink); }

}  // namespace platform
