/*
 * Publishes the pairing record in two halves. Publish filters by board and leaves the flag in a
 * slot for one request; the worker empties the slot and calls PublishNow, which builds the record
 * and registers it. A supplied run function replaces both slot and worker. Each half has its own
 * mutex, so a slow registration does not hold up Publish.
 */
#include "application/pairingpublisher.h"

#include <pthread.h>

#include "discovery/registration.h"
#include "network/networkmonitor.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "update/softwareversion.h"

namespace {

class DnssdPairingRegistration : public discovery::IPairingRegistration {
 public:
  explicit DnssdPairingRegistration(const std::string& serviceType) : m_registration(serviceType) {}
  bool Register(const discovery::PairingInfoItem& item, int port, const std::string& interfaceName) override {
    // Narrowed to 16 bits: kPort fits, while a port above 65535 would wrap.
    return m_registration.Register(item, static_cast<uint16_t>(port), interfaceName);
  }
  bool IsRegistered() const override { return m_registration.IsRegistered(); }

 private:
  discovery::Registration<discovery::PairingInfoItem> m_registration;
};

}  // namespace

std::unique_ptr<discovery::IPairingRegistration> CPairingPublisher::MakeDnssdRegistration(
    const std::string& serviceType) {
  return std::make_unique<DnssdPairingRegistration>(serviceType);
}

CPairingPublisher::CPairingPublisher(Services services) : m_services(std::move(services)) {
  // The gaps are filled before the worker starts, and m_services is not written afterwards, so the
  // worker reads it without a lock.
  if (!m_services.makeRegistration) m_services.makeRegistration = &CPairingPublisher::MakeDnssdRegistration;
  if (!m_services.deviceName) m_services.deviceName = [] { return SystemUtils::GetDefaultDeviceName(); };
  if (!m_services.softwareVersion) m_services.softwareVersion = [] { return CSoftwareVersion().text; };
  if (!m_services.primaryInterface) {
    m_services.primaryInterface = [] { return NetworkMonitor::Instance().GetPrimaryInterfaceName(); };
  }
  if (!m_services.run)
    m_worker = pruntime::StartThread(pruntime::ThreadOptions("PairingPublish"), [this] { WorkerMain(); });
}

CPairingPublisher::~CPairingPublisher() {
  {
    ZelLockGuard lock(m_queueMutex);
    // Set under the mutex, so the worker cannot miss it between testing its condition and going to
    // sleep.
    m_stopping = true;
  }
  m_queueChanged.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

void CPairingPublisher::Publish(bool powerlineAdapter) {
  const int32_t board = m_services.boardType >= 0 ? m_services.boardType : BoardIdentity::GetBoardType();
  if (board != 3 && board != 8 && board != 9) return;
  if (m_services.run) {
    // The closure holds a plain this and the destructor does not wait for it, so the runner must
    // finish or drop it before the publisher goes.
    m_services.run([this, powerlineAdapter] { PublishNow(powerlineAdapter); });
    return;
  }
  {
    ZelLockGuard lock(m_queueMutex);
    m_pending = true;
    // Replaces a flag not yet taken: true followed by false before the worker wakes gives one
    // publication, with false.
    m_pendingFlag = powerlineAdapter;
  }
  m_queueChanged.notify_all();
}

void CPairingPublisher::WorkerMain() {
  ZelUniqueLock lock(m_queueMutex);
  for (;;) {
    while (!(m_pending || m_stopping)) m_queueChanged.wait(lock.Native());
    // Stopping wins over a pending request, which is then dropped.
    if (m_stopping) return;
    const bool flag = m_pendingFlag;
    // Cleared before the lock is released, so a Publish that arrives during PublishNow sets it
    // again and gets its own round.
    m_pending = false;
    lock.unlock();
    PublishNow(flag);
    lock.lock();
  }
}

void CPairingPublisher::PublishNow(bool powerlineAdapter) {
  const int32_t board = m_services.boardType >= 0 ? m_services.boardType : BoardIdentity::GetBoardType();
  discovery::PairingInfoItem item;
  // Only the boards with an endpoint type get here (Publish).
  item.endpointType = static_cast<uint32_t>(BoardIdentity::EndpointTypeOf(board));
  item.name = m_services.deviceName();
  item.softwareVersion = m_services.softwareVersion();
  item.powerlineAdapter = powerlineAdapter;
  FC_TRACE(FC_TRACE_DETAIL, "ZELAppClient", "CAppClient::PublishPairingInfo - publishedName=" << item.name);
  FC_TRACE(FC_TRACE_DETAIL, "ZELAppClient", "Publishing mdns " << kServiceType << "@ " << item.name);

  ZelLockGuard lock(m_registrationMutex);
  // Created once and then reused. If the creation fails the pointer stays null, and the next
  // publication tries again.
  if (!m_registration) {
    FC_TRACE(FC_TRACE_DETAIL, "ZELAppClient",
             "PublishPairingInfo"
                 << " creating service " << item.name << "." << kServiceType);
    m_registration = m_services.makeRegistration(kServiceType);
    if (!m_registration) {
      FC_TRACE(FC_TRACE_ERROR, "ZELAppClient", "Could not publish " << kServiceType << "@ " << item.name);
      return;
    }
  }
  // Asked anew for each publication, so a changed primary interface is followed.
  const std::string interfaceName = m_services.primaryInterface();
  if (!m_registration->Register(item, kPort, interfaceName)) {
    // A failure is only logged; the next attempt comes with the next Publish.
    FC_TRACE(FC_TRACE_ERROR, "ZELAppClient", "Could not publish " << kServiceType << "@ " << item.name);
  } else if (!m_registration->IsRegistered()) {
    FC_TRACE(FC_TRACE_ERROR, "ZELAppClient",
             "Got an error back after publishing " << kServiceType << "@ " << item.name);
  }
}

discovery::IPairingRegistration* CPairingPublisher::GetRegistration() const {
  ZelLockGuard lock(m_registrationMutex);
  // The lock covers only the reading of the pointer. The object stays valid until the publisher is
  // destroyed, because it is not replaced once set.
  return m_registration.get();
}
