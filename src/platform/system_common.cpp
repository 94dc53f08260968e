/*
 * Ends the process, writes diagnostic lines and judges uid maps. Hooks and the log sink are atomic
 * pointers, so one thread may install them while another calls. AtOrderlyExit fills the table that
 * OrderlyExit walks backwards; the test hooks are consulted before anything else happens.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>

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
  // Keeps the function from returning, as [[noreturn]] demands, should kill come back first.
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
  // The count rises before the pointer is stored, so OrderlyExit can meet an empty slot and skips
  // it. A 17th caller gets slot 16 and takes its increment back; until then the count exceeds the
  // table, hence the clamp in OrderlyExit.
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

namespace platform {

bool UidMapIsOwnNamespace(const std::string& uidMap) {
  // The initial user namespace maps the whole id range onto itself in one
  // line; any namespace made by unshare maps a part of it (or nothing yet).
  std::istringstream lines(uidMap);
  std::string line;
  int count = 0;
  bool identityOfAll = false;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    ++count;
    std::istringstream fields(line);
    unsigned long inside = 1, outside = 1, length = 0;
    if (fields >> inside >> outside >> length) {
      // A sole line "0 0 4294967295" makes the result false; "0 1000 1" makes it true.
      identityOfAll = inside == 0 && outside == 0 && length == 4294967295UL;
    }
  }
  if (count == 0) return true;  // a fresh namespace without a map yet
  return !(count == 1 && identityOfAll);
}

}  // namespace platform
