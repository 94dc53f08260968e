// Ownership of DNS-SD service references. Every operation of the DNS-SD
// library (browse, resolve, address query, registration) yields a reference
// whose socket must be served; one process-wide response thread
// ("ResponseHandler") serves the sockets of all live references and runs
// every library callback. A Context owns one reference and hands it to and
// from that thread: only the response thread deallocates a reference, so a
// callback never runs on freed library state.
//
// Thread rules:
// - SetServiceRef, Release and the destructor run on any thread. Release
//   (and a destructor that waits) waits until the response thread has
//   deallocated the old reference; on the response thread itself that would
//   never end, so there Release refuses (logs, returns false) and a context
//   destroyed there must have SetWaitOnDestroy(false) first.
// - Locks, in order: the context's mutex, then the response handler's mutex;
//   neither is held while a library callback runs on behalf of this unit's
//   callers, nor while Release waits.
#pragma once

#include <dns_sd.h>

#include <mutex>
#include <string>

namespace discovery {
namespace detail {

class Context {
 public:
  Context() = default;
  // Withdraws the reference; waits for its release unless the wait was
  // switched off.
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Hands the old reference (if any) to the response thread for release
  // and makes the new one served. A destroyed context deallocates the new
  // one at once instead.
  void SetServiceRef(DNSServiceRef ref);
  // No reference, and the old one released; false (nothing done) on the
  // response thread.
  bool Release();
  bool IsActive() const;
  void SetWaitOnDestroy(bool wait);

 protected:
  // A derived context's destructor calls this first: the response thread
  // may be in one of its callbacks, which use the derived members, and the
  // base destructor's wait comes only after those members are gone. On the
  // response thread nothing else can be in a callback, and nothing waits.
  void ReleaseBeforeMembersGo();

  mutable std::mutex m_mutex;

 private:
  DNSServiceRef m_ref = nullptr;  // m_mutex
  bool m_destroyed = false;       // m_mutex
  bool m_waitOnDestroy = true;    // m_mutex
};

// The log category of the discovery layer.
constexpr const char* kCategory = "General";

// True when this process may use the mDNS daemon (the platform decides);
// otherwise logs why the operation is not done.
bool DaemonUsable(const char* operation, const std::string& what);

// True on the response thread.
bool OnResponseThread();

}  // namespace detail
}  // namespace discovery
