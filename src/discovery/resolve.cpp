/*
 * Resolves a service instance to an IPv4 address and port in two chained queries, while the caller
 * waits. ResolveAddress starts the resolve and hands its reference to a ResolveContext on its own
 * stack. On the response thread OnResolve stores the port and replaces the reference with an A
 * record query for the host, whose answer OnAddress passes to Finish. Finish wakes Wait, which
 * returns the result or gives up at the time-out.
 */
#include "discovery/resolve.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "discovery/context.h"
#include "runtime/threadrole.h"
#include "twfc/fctrace.h"

namespace discovery {
namespace detail {

// The meeting point of the waiting caller and the response thread. Results are guarded by
// m_dataMutex, apart from the base's m_mutex, which guards the reference.
class ResolveContext : public Context {
 public:
  explicit ResolveContext(uint32_t interfaceIndex) : m_interfaceIndex(interfaceIndex) {}
  // See Context::ReleaseBeforeMembersGo.
  ~ResolveContext() override { ReleaseBeforeMembersGo(); }

  static void DNSSD_API OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                                  const char* fullName, const char* hostTarget, uint16_t port, uint16_t,
                                  const unsigned char*, void* context) {
    auto* self = static_cast<ResolveContext*>(context);
    if (error != kDNSServiceErr_NoError) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "discovery: Resolve failed on " << (fullName ? fullName : "") << " error=" << error);
      // An empty address means failure and ends the wait at once instead of letting it run to the
      // time-out.
      self->Finish(std::string());
      return;
    }
    const std::string host = hostTarget != nullptr ? hostTarget : "";
    {
      // The port is stored before the address query starts, so it is in place when OnAddress
      // delivers an address. The lock covers only this store and is not held during the library
      // call or SetServiceRef.
      std::lock_guard<std::mutex> lock(self->m_dataMutex);
      self->m_port = ntohs(port);
    }
    // The daemon's library has no address-info call: the host's A record
    // gives the same IPv4 address.
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType queryError =
        DNSServiceQueryRecord(&ref, 0, self->m_interfaceIndex, host.c_str(), kDNSServiceType_A, kDNSServiceClass_IN,
                              &ResolveContext::OnAddress, self);
    if (queryError != kDNSServiceErr_NoError) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "discovery: Failed to call GetAddrInfo on " << host << " error=" << queryError);
      self->Finish(std::string());
      return;
    }
    // Hands the finished resolve reference to the response thread for release and has the address
    // query served in its place. OnAddress can run only after this.
    self->SetServiceRef(ref);
  }

  static void DNSSD_API OnAddress(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                  const char* fullName, uint16_t type, uint16_t, uint16_t length, const void* data,
                                  uint32_t, void* context) {
    auto* self = static_cast<ResolveContext*>(context);
    // INET_ADDRSTRLEN is 16: the longest dotted IPv4 text has 15 characters, plus the terminating
    // null.
    char text[INET_ADDRSTRLEN] = {0};
    // The length must be exactly 4 because inet_ntop reads four bytes for AF_INET whatever the
    // record holds.
    const bool usable = error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) != 0 &&
                        type == kDNSServiceType_A && length == 4 && data != nullptr &&
                        ::inet_ntop(AF_INET, data, text, sizeof(text)) != nullptr;
    if (!usable) {
      // A record being removed is no answer and no failure, so the caller keeps waiting for an
      // added one.
      if (error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) == 0) return;  // a withdrawal
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "discovery: GetAddrInfo failed on " << (fullName ? fullName : "") << " error=" << error);
      self->Finish(std::string());
      return;
    }
    self->Finish(text);
  }

  void Finish(const std::string& address) {
    {
      std::lock_guard<std::mutex> lock(m_dataMutex);
      // The first address wins: later answers do not replace it, and a later failure sets m_done
      // but leaves it standing.
      if (m_address.empty()) m_address = address;
      if (address.empty()) m_done = true;
    }
    m_changed.notify_all();
  }

  ResolvedAddress Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_dataMutex);
    // The predicate is tested before sleeping and after each wake-up, so an answer that came
    // before Wait is not missed and a spurious wake-up does not end the wait.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_address.empty() || m_done; });
    ResolvedAddress result;
    result.address = m_address;
    // If the time runs out between the two queries, m_port is known but the address is not; the
    // result then keeps port 0.
    if (!m_address.empty()) result.port = m_port;
    return result;
  }

 private:
  const uint32_t m_interfaceIndex;
  std::mutex m_dataMutex;
  std::condition_variable m_changed;
  uint16_t m_port = 0;    // m_dataMutex
  std::string m_address;  // m_dataMutex
  bool m_done = false;    // m_dataMutex
};

}  // namespace detail

ResolvedAddress ResolveAddress(const std::string& name, const std::string& type, int timeoutMs,
                               const std::string& interfaceName) {
  if (OnThreadOfRole(ThreadRole::kOxpProcessing)) {
    // Waiting here would hold up every voice packet for up to the time-out.
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory,
             "discovery: Resolve of " << name << " refused on the scheduler thread: resolve on a thread that may wait");
    return ResolvedAddress();
  }
  if (!detail::DaemonUsable("Resolve", name)) return ResolvedAddress();
  const uint32_t index = interfaceName.empty() ? 0 : ::if_nametoindex(interfaceName.c_str());
  detail::ResolveContext context(index);
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error = DNSServiceResolve(&ref, 0, index, name.c_str(), type.c_str(), "local",
                                                      &detail::ResolveContext::OnResolve, &context);
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory,
             "discovery: Failed to resolve " << name << " of type " << type << " error=" << error);
    return ResolvedAddress();
  }
  // Callbacks can start here, while this thread goes on to Wait.
  context.SetServiceRef(ref);
  FC_TRACE(FC_TRACE_VERBOSE, detail::kCategory, "discovery: Resolving address of " << name << " of type " << type);
  // The result is copied out before the context is destroyed. Its destructor then waits for the
  // release of the reference, so no callback can reach this stack object after the return.
  return context.Wait(timeoutMs);
  // The context's destructor withdraws whichever reference it holds.
}

}  // namespace discovery
