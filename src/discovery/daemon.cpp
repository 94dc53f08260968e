/*
 * Starts and kills the mDNS daemon through platform commands. No state is kept and the process
 * table is asked each time, so Stop, and with it the destructor, also ends a daemon that was
 * already running before Start.
 */
#include "discovery/daemon.h"

#include "discovery/context.h"
#include "platform/runner.h"
#include "twfc/fctrace.h"

namespace discovery {

namespace {
const char* const kDaemonName = "mdnsd";
}

Daemon::~Daemon() { Stop(); }

bool Daemon::IsRunning() { return platform::Runner().Run(platform::PidofCommand(kDaemonName)).ok(); }

bool Daemon::Start() {
  if (IsRunning()) {
    FC_TRACE(FC_TRACE_LIFE, detail::kCategory, "discovery: Daemon already running. No need to start it.");
    return true;
  }
  const platform::CommandResult result = platform::Runner().Run(platform::DaemonCommand("/usr/bin/mdnsd", {}));
  if (!result.ok()) {
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory,
             "discovery: Daemon could not be started (" << result.status << ") " << result.output);
  }
  return true;
}

bool Daemon::Stop() {
  if (!IsRunning()) {
    FC_TRACE(FC_TRACE_LIFE, detail::kCategory, "discovery: Daemon already stopped. No need to stop it.");
    return true;
  }
  // SIGKILL cannot be caught, so mdnsd gets no chance to clean up, and killall signals each
  // process of that name.
  const platform::CommandResult result =
      platform::Runner().Run(platform::ProgramCommand("killall", {"-9", kDaemonName}));
  if (!result.ok()) {
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory,
             "discovery: Daemon could not be stopped (" << result.status << ") " << result.output);
  }
  return true;
}

}  // namespace discovery
