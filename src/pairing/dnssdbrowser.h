// The pairing monitor's DNS-SD side over the discovery library: the mDNS
// daemon control, the browser of the main stations' service type (whose
// findings go to the pairing monitor), and the resolver the configuration
// uses for a main station known by name.
// Thread rules: the IMasterStationBrowser operations run on the threads the
// pairing monitor calls them from, serialised by its browse lock; the
// delegate calls run on the DNS-SD response thread and only hand the item
// on. Destruction stops the browser first (no callback reaches a half
// destroyed object), then the daemon. The resolver blocks its caller for
// the look-up's time-out: never the scheduler thread.
#pragma once

#include <memory>
#include <string>

#include "core/config/configservices.h"
#include "discovery/browser.h"
#include "discovery/daemon.h"
#include "discovery/items.h"
#include "pairing/pairingmonitor.h"

class NetworkMonitor;

class DnsSdMasterStationBrowser : public IMasterStationBrowser,
                                  private discovery::BrowserDelegate<discovery::ServerItem> {
 public:
  explicit DnsSdMasterStationBrowser(PairingMonitor& pairing);
  ~DnsSdMasterStationBrowser() override;

  bool IsDaemonRunning() override { return m_daemon.IsRunning(); }
  void StartDaemon() override { m_daemon.Start(); }
  bool IsBrowsing() override { return m_browser.IsRunning(); }
  void StartBrowsing(const std::string& interfaceName) override { m_browser.Start(interfaceName); }
  void StopBrowsing() override { m_browser.Stop(); }
  void Refresh() override { m_browser.Refresh(); }

 private:
  void OnItemAdded(std::shared_ptr<discovery::ServerItem> item) override;
  void OnItemUpdated(std::shared_ptr<discovery::ServerItem> item) override;
  void OnItemRemoved(std::shared_ptr<discovery::ServerItem> item) override;

  PairingMonitor& m_pairing;
  discovery::Daemon m_daemon;
  discovery::Browser<discovery::ServerItem> m_browser;
};

// The DNS-SD look-up of a named main station on the network monitor's
// primary interface.
class DnsSdMasterStationResolver : public IMasterStationResolver {
 public:
  explicit DnsSdMasterStationResolver(NetworkMonitor& monitor) : m_monitor(monitor) {}
  std::string ResolveAddress(const std::string& instanceName, const std::string& serviceType, int timeoutMs,
                             const std::string& interfaceName) override;
  std::string GetPrimaryInterfaceName() override;

 private:
  NetworkMonitor& m_monitor;
};
