// Resolving one named DNS-SD instance to an IPv4 address and port, waiting
// a bounded time. The configuration and the client configuration resolve a
// named main station with it.
//
// Thread rules: any thread except the response thread and except the
// scheduler thread that carries audio: the call blocks its caller for up to
// the time-out (callers use 200 ms). Work of the scheduler's timers that
// needs a name resolved hands it to a thread that may wait (the pairing
// monitor's "MasterResolve"); on the scheduler thread ResolveAddress refuses
// at once (logged, empty).
#pragma once

#include <cstdint>
#include <string>

namespace discovery {

struct ResolvedAddress {
  std::string address;  // dotted IPv4; empty when nothing was found in time
  uint16_t port = 0;    // host order
};

ResolvedAddress ResolveAddress(const std::string& name, const std::string& type, int timeoutMs,
                               const std::string& interfaceName);

}  // namespace discovery
