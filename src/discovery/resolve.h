// Resolving one named DNS-SD instance to an IPv4 address and port, waiting
// a bounded time. The configuration and the client configuration resolve a
// named main station with it.
//
// Thread rules: any thread except the response thread and except the
// scheduler thread that carries audio: the call blocks its caller for up to
// the time-out (callers use 200 ms). The scheduler's timers hand the call to
// a thread of their own (AsyncResolver below) and take the result later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace discovery {

struct ResolvedAddress {
  std::string address;  // dotted IPv4; empty when nothing was found in time
  uint16_t port = 0;    // host order
};

ResolvedAddress ResolveAddress(const std::string& name, const std::string& type, int timeoutMs,
                               const std::string& interfaceName);

// Runs ResolveAddress on a worker thread of its own and hands the result to
// a callback there, so that a timer on the scheduler thread only starts a
// resolve and never waits for one. One resolve at a time: a request while
// one runs is refused (false). The destructor waits for a running resolve
// (at most its time-out); the callback must not destroy the resolver.
class AsyncResolver {
 public:
  using Callback = std::function<void(const ResolvedAddress&)>;
  AsyncResolver();
  ~AsyncResolver();
  AsyncResolver(const AsyncResolver&) = delete;
  AsyncResolver& operator=(const AsyncResolver&) = delete;

  bool Request(const std::string& name, const std::string& type, int timeoutMs, const std::string& interfaceName,
               Callback callback);
  bool Busy() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace discovery
