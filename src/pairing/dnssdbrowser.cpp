/*
 * Turns DNS-SD browse results into pairing monitor calls and passes the resolver's look-ups to the
 * discovery library. Each item callback copies name, id and version into a plain DiscoveredServer,
 * so the pairing monitor is not handed the library's shared item.
 */
#include "pairing/dnssdbrowser.h"

#include "discovery/resolve.h"
#include "network/networkmonitor.h"

namespace {
DiscoveredServer ServerOf(const discovery::ServerItem& item) {
  DiscoveredServer server;
  server.name = item.name;
  server.id = item.id;
  server.version = item.version;
  return server;
}
}  // namespace

DnsSdMasterStationBrowser::DnsSdMasterStationBrowser(PairingMonitor& pairing)
    : m_pairing(pairing), m_browser(PairingMonitor::kServiceType, this) {}

DnsSdMasterStationBrowser::~DnsSdMasterStationBrowser() { m_browser.Stop(); }

void DnsSdMasterStationBrowser::OnItemAdded(std::shared_ptr<discovery::ServerItem> item) {
  // A null item is dropped here, because ServerOf takes a reference and the pointer is
  // dereferenced to make it.
  if (item) m_pairing.OnServerAdded(ServerOf(*item));
}

void DnsSdMasterStationBrowser::OnItemUpdated(std::shared_ptr<discovery::ServerItem> item) {
  if (item) m_pairing.OnServerUpdated(ServerOf(*item));
}

void DnsSdMasterStationBrowser::OnItemRemoved(std::shared_ptr<discovery::ServerItem> item) {
  if (item) m_pairing.OnServerRemoved(ServerOf(*item));
}

std::string DnsSdMasterStationResolver::ResolveAddress(const std::string& instanceName, const std::string& serviceType,
                                                       int timeoutMs, const std::string& interfaceName) {
  // Callers get just the address member of the look-up result.
  return discovery::ResolveAddress(instanceName, serviceType, timeoutMs, interfaceName).address;
}

std::string DnsSdMasterStationResolver::GetPrimaryInterfaceName() { return m_monitor.GetPrimaryInterfaceName(); }
