// Control of the mDNS daemon that the DNS-SD library talks to: started in
// the background when the process table does not show it, killed when it
// does. Every command goes through the platform runner ("pidof mdnsd",
// "/usr/bin/mdnsd", "killall -9 mdnsd"); on the simulated board the runner
// records them and maps them to the run's private daemon.
// Thread rules: any thread; no state. Destroying a Daemon stops the daemon.
#pragma once

namespace discovery {

class Daemon {
 public:
  Daemon() = default;
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Each returns true; what happened is logged.
  bool Start();
  bool Stop();
  bool IsRunning();
};

}  // namespace discovery
