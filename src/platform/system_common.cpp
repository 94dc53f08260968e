#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

namespace platform {

namespace {
std::atomic<void (*)()> g_killHook{nullptr};
std::atomic<void (*)(int)> g_exitHook{nullptr};
std::atomic<void (*)(const std::string&)> g_logSink{nullptr};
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
  std::fflush(nullptr);
  std::exit(code);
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
