/*
 * Publishes an item as a DNS-SD service and withdraws it when the daemon reports a failure.
 * Register serializes the item, releases the old reference, asks the library for a new one and
 * hands that to the context. From then on the response thread serves it and runs OnRegister, so
 * the final outcome comes after Register has returned. The context is the state both sides share.
 */
#include "discovery/registration.h"

#include <arpa/inet.h>
#include <net/if.h>

#include "twfc/fctrace.h"

namespace discovery {
namespace detail {

// Runs on the response thread, where Release would refuse; SetServiceRef(nullptr) drops the
// reference without waiting.
void DNSSD_API RegistrationContext::OnRegister(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                               const char* name, const char* type, const char* domain, void* context) {
  auto* self = static_cast<RegistrationContext*>(context);
  const char* n = name ? name : "";
  const char* t = type ? type : "";
  const char* d = domain ? domain : "";
  const std::string requested = self->GetRequestedName();
  // A rename arrives without an error but with another name: asked for "Station" and told "Station
  // (2)", the registration counts as failed.
  if (error != kDNSServiceErr_NoError || requested != n) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "discovery: Received failure to register " << (error != kDNSServiceErr_NoError ? n : requested.c_str())
                                                        << " of type " << t << " on domain " << d);
    // Renaming is off: a taken name ends here, visible through IsRegistered.
    self->SetServiceRef(nullptr);
    return;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "discovery: Received success to register " << n << " of type " << t << " on domain " << d);
}

}  // namespace detail

BaseRegistration::BaseRegistration(const std::string& serviceType) : m_serviceType(serviceType) {}

BaseRegistration::~BaseRegistration() = default;

bool BaseRegistration::Register(const Item& item, uint16_t port, const std::string& interfaceName) {
  TxtRecordWriter writer;
  item.Serialize(writer);
  // Checked before Release, so an item that does not fit leaves the previous registration in
  // place.
  if (writer.Overflowed()) {
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory, "discovery: Serializing data overflowed buffer");
    return false;
  }
  if (!m_context.Release()) return false;
  // Index 0 means all interfaces to the DNS-SD library.
  const uint32_t index = interfaceName.empty() ? 0 : ::if_nametoindex(interfaceName.c_str());
  const std::vector<uint8_t>& txt = writer.Bytes();
  // Must be set before SetServiceRef: once the reference is served, OnRegister may run and
  // compares against this name.
  m_context.SetRequestedName(item.name);
  // The port goes to the library in network byte order, hence htons. The library keeps the address
  // of m_context for the callback, so the context has to outlive the reference.
  auto registerWith = [&](DNSServiceFlags flags, DNSServiceRef* ref) {
    return DNSServiceRegister(ref, flags, index, item.name.c_str(), m_serviceType.c_str(), nullptr, nullptr,
                              htons(port), static_cast<uint16_t>(txt.size()), txt.data(),
                              &detail::RegistrationContext::OnRegister, &m_context);
  };
  DNSServiceRef ref = nullptr;
  DNSServiceErrorType error = registerWith(kDNSServiceFlagsNoAutoRename, &ref);
  if (error == kDNSServiceErr_Unsupported) {
    // avahi's library takes no flags at all. Without the flag it renames a
    // taken name; the callback then withdraws the renamed service, which
    // comes to the same as no renaming.
    FC_TRACE(FC_TRACE_VERBOSE, detail::kCategory,
             "discovery: no-rename flag unsupported by the DNS-SD library; a renamed registration is withdrawn");
    ref = nullptr;
    error = registerWith(0, &ref);
  }
  // By now the old registration has been released, so a refusal leaves nothing published.
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory,
             "discovery: Failed to register " << item.name << " of type " << m_serviceType << " error=" << error);
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, detail::kCategory,
           "discovery: Successfully registered " << item.name << " of type " << m_serviceType);
  m_context.SetServiceRef(ref);
  return true;
}

bool BaseRegistration::IsRegistered() const { return m_context.IsActive(); }

}  // namespace discovery
