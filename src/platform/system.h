// Process-level services of the platform: real-time policies, the fatal kill
// and the orderly end of the process that a reboot means on the sim.
// Thread rules: all functions may be called from any thread.
#pragma once

#include <pthread.h>

#include <string>

namespace platform {

// Exit codes of the simulated board.
constexpr int kSimRebootExitCode = 86;
constexpr int kSimWatchdogResetExitCode = 87;

// Gives a thread a real-time policy (SCHED_FIFO or SCHED_RR) and priority.
// The sim skips it (logged once), so a busy real-time thread can never freeze
// the PC; returns true when the policy is in force or was skipped on purpose.
bool SetRealtimePolicy(pthread_t thread, int policy, int priority);

// Ends the own process at once by its process id (never by name). Tests
// install a hook (which must not return normally, e.g. it throws or exits).
[[noreturn]] void KillOwnProcess();
void SetKillHookForTests(void (*hook)());

// Ends the process in order with the given code: the simulated board's reboot
// (86) and watchdog reset (87). Hooks registered with AtOrderlyExit run first
// (last registered first), then standard output and error are flushed and the
// process ends without running static destructors: other threads may still
// be running, just as on the board, whose reboot ends them where they stand.
// Tests install a hook that records the code instead.
[[noreturn]] void OrderlyExit(int code);
void SetOrderlyExitHookForTests(void (*hook)(int code));

// Registers work that must be done before OrderlyExit ends the process
// (flushing a log or a deferred writer). At most 16 hooks; returns false when
// full. Hooks run on the thread that calls OrderlyExit and must not block.
bool AtOrderlyExit(void (*hook)());

// True when the process may change network interfaces, addresses, routes or
// send raw frames on them. Always on the board. On the simulated board only
// inside a user namespace of its own (a run's or a test's): there the kernel
// itself confines every change to the namespace's own interfaces, so a sim
// build started by hand on a PC, even as root, can never reconfigure the PC's
// network. Callers that are refused record what they would have done.
bool NetworkChangesAllowed();
// True when the process may use the mDNS daemon (browse, resolve, publish on
// the network). Always on the board. On the simulated board only where
// NetworkChangesAllowed holds and the namespace runs its own daemon (its
// private /run holds "/run/zel-mdns-private", written by
// tools/sim/mdns-daemons): the PC's own daemon never publishes the station.
bool MdnsAllowed();
// Pure form of the sim's rule, on the text of /proc/self/uid_map: false for
// the initial user namespace (one line mapping all ids onto themselves).
bool UidMapIsOwnNamespace(const std::string& uidMap);

// The version text that the running root file system's image names, where
// it differs from the build's own: the simulated board's boot loader
// (tools/sim/banks boot, run by ns-init) passes the version in the image
// header of the bank it boots as ZEL_SIM_FIRMWARE_VERSION, so that an update
// changes what the station reports. "" on the board and when not given.
std::string RunningImageVersion();

// One line of the platform's own diagnostics. Goes to standard error until a
// sink is installed (the logger installs one once it runs).
void PlatformLog(const std::string& line);
void SetPlatformLogSink(void (*sink)(const std::string& line));

}  // namespace platform
