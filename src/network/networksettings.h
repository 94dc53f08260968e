// The network settings controller: applies the station's IPv4 configuration
// to its primary interface (the network monitor's first known interface) -
// DHCP through the dhcpcd client, or the static address, netmask and default
// gateway kept in the station configuration - and switches the SSH daemon.
// The network menu pages read and change the settings through it; the
// dual-interface monitor brings interfaces up and resets them with it.
//
// Thread rules: every operation may be called from any thread (the UI
// thread's pages, the link threads of the dual-interface monitor, the main
// thread at start-up); one controller lock serialises them, so the commands
// and interface changes of two callers never interleave. Under it the
// controller takes only the network monitor's table lock and posts events;
// it never calls back into a page or a delegate.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/pages/networkpages.h"
#include "ui/pages/statuspages.h"

class MenuController;
class MenuFactory;
class NetworkMonitor;
class ZELConfig;

// The stored settings (the station configuration's "dhcp_enabled",
// "ip_addr", "ip_netmask", "ip_gateway").
class INetworkSettingsStore {
 public:
  virtual ~INetworkSettingsStore() = default;
  virtual bool GetDhcpEnabled() = 0;
  virtual void SetDhcpEnabled(bool enabled) = 0;
  virtual std::string GetIpAddr() = 0;
  virtual void SetIpAddr(const std::string& address) = 0;
  virtual std::string GetIpNetmask() = 0;
  virtual void SetIpNetmask(const std::string& netmask) = 0;
  virtual std::string GetIpGateway() = 0;
  virtual void SetIpGateway(const std::string& gateway) = 0;
};
// The station configuration as the store.
std::unique_ptr<INetworkSettingsStore> MakeNetworkSettingsStore(ZELConfig& config);

// The interface values and changes (the board's ioctls through FCSock).
class INetworkInterfaceControl {
 public:
  virtual ~INetworkInterfaceControl() = default;
  // "" when the interface has none.
  virtual std::string GetAddress(const std::string& interfaceName) = 0;
  virtual std::string GetNetmask(const std::string& interfaceName) = 0;
  virtual std::string GetDefaultGateway() = 0;
  // Address (with the netmask when not empty); nothing for an empty address.
  virtual bool SetAddress(const std::string& interfaceName, const std::string& netmask, const std::string& address) = 0;
  virtual bool SetNetmask(const std::string& interfaceName, const std::string& netmask) = 0;
  // Replaces the default route ("0.0.0.0" or "": none).
  virtual bool SetDefaultGateway(const std::string& gateway) = 0;
};
std::unique_ptr<INetworkInterfaceControl> MakeBoardInterfaceControl();

class CNetworkSettingsController : public INetworkAddressSettings, public INetworkServiceSettings {
 public:
  struct Services {
    INetworkSettingsStore& store;
    INetworkInterfaceControl& interfaces;
    NetworkMonitor& monitor;
    // Posts "uiDHCPChanged" (44) with the value; null: the event manager.
    std::function<void(int)> postDhcpChanged;
    // How long a started DHCP client may take to show as a process.
    int dhcpStartCheckMs = 1000;
  };

  explicit CNetworkSettingsController(Services services);
  ~CNetworkSettingsController() override;

  void SetSSHEnabled(bool enabled) override;
  bool IsSSHRunning() override;
  void SetDHCP(bool enabled) override;
  bool IsDHCPEnabled() override;
  // The primary interface's own values (fallbacks "0.0.0.0",
  // "255.255.255.0", "0.0.0.0").
  std::string GetIPAddress() override;
  std::string GetNetmask() override;
  std::string GetGateway() override;
  std::string GetStaticIPAddress() override;
  void SetStaticIPAddress(const std::string& address) override;
  std::string GetStaticGateway() override;
  void SetStaticGateway(const std::string& gateway) override;
  std::string GetStaticNetmask() override;
  void SetStaticNetmask(const std::string& netmask) override;
  void ApplySettings(bool dhcp, const std::string& address, const std::string& netmask, const std::string& gateway);
  // This station has no TFTP server: the switch is ignored, it is off.
  void SetTFTPServerEnabled(bool) override {}
  bool IsTFTPServerEnabled() override { return false; }
  bool IsDHCPClientRunning() override;

  // The address editors and the DHCP, SSH and TFTP switches (each type once;
  // a second registration is fatal).
  void InitMenus(MenuFactory& factory, MenuController& controller);

  void StartDHCPClientIfNotRunning();
  // The stored static values on the interface, then the default gateway.
  void ApplyStaticSettings(const std::string& interfaceName);
  void ResetInterfaceToDefaults(const std::string& interfaceName);
  void AddInterface(const std::string& interfaceName);

 private:
  // The parts below run with m_mutex held by their caller.
  void SetDHCPLocked(bool enabled);
  void SetStaticIPAddressLocked(const std::string& address);
  void SetStaticNetmaskLocked(const std::string& netmask);
  void SetStaticGatewayLocked(const std::string& gateway);
  void SetIPAddressLocked(const std::string& address);
  void SetNetmaskLocked(const std::string& netmask);
  void SetGatewayLocked(const std::string& gateway);
  void StartDHCPClientLocked();
  void StopDHCPClientLocked();
  void ResetInterfaceLocked(const std::string& interfaceName, const std::string& address, const std::string& netmask);
  std::string GetIPAddressLocked();
  std::string GetNetmaskLocked();
  std::string GetGatewayLocked();
  bool WaitForDHCPClient();
  std::string Primary();

  Services m_services;
  std::mutex m_mutex;
};
