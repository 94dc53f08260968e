// Publishing an item under a DNS-SD service type on one interface. The
// station application registers its pairing record
// (Registration<PairingInfoItem>, "_tw-kv_device._tcp" on port 80).
//
// Thread rules: Register and the destructor run on any thread but the
// response thread (a new Register releases the old registration and waits
// for it); the register callback runs on the response thread and only
// drops the reference on failure. IsRegistered may be called anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "discovery/context.h"
#include "discovery/items.h"

namespace discovery {

namespace detail {

class RegistrationContext : public Context {
 public:
  RegistrationContext() = default;
  // See Context::ReleaseBeforeMembersGo.
  ~RegistrationContext() override { ReleaseBeforeMembersGo(); }
  // The name asked for: the daemon's library may rename on a collision
  // (see Register), which counts as a failure here.
  void SetRequestedName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requestedName = name;
  }
  std::string GetRequestedName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestedName;
  }
  static void DNSSD_API OnRegister(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                                   const char* name, const char* type, const char* domain, void* context);

 private:
  std::string m_requestedName;  // m_mutex
};

}  // namespace detail

class BaseRegistration {
 public:
  explicit BaseRegistration(const std::string& serviceType);
  // Withdraws the service.
  virtual ~BaseRegistration();
  BaseRegistration(const BaseRegistration&) = delete;
  BaseRegistration& operator=(const BaseRegistration&) = delete;

  // Registers the item (its name, its TXT record) on the port over the
  // interface, without automatic renaming; a previous registration ends
  // first. False when the TXT record does not fit (nothing is registered,
  // the previous registration stays) or the library refused; a failure the
  // daemon reports later shows only in IsRegistered.
  bool Register(const Item& item, uint16_t port, const std::string& interfaceName);
  bool IsRegistered() const;
  const std::string& GetServiceType() const { return m_serviceType; }

 private:
  const std::string m_serviceType;
  detail::RegistrationContext m_context;
};

template <class T>
class Registration : public BaseRegistration {
 public:
  using BaseRegistration::BaseRegistration;

  // Registers and keeps a copy of the item.
  bool Register(const T& item, uint16_t port, const std::string& interfaceName) {
    m_item = std::make_shared<T>(item);
    return BaseRegistration::Register(item, port, interfaceName);
  }
  std::shared_ptr<const T> GetItem() const { return m_item; }

 private:
  std::shared_ptr<const T> m_item;
};

}  // namespace discovery
