// The service switches of the "Networking" branch (DHCP, SSH, and the TFTP
// switch no menu names) and the network status lines: the twhcp address
// line and the five lines under "Diagnostics" / "Ethernet". The network
// settings controller, the twhcp client and the interfaces are reached
// through the narrow interfaces below.
// Thread rules: everything runs on the UI thread (callbacks under the menu
// lock; the UI event handlers outside it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/menu/menuhandler.h"

class MenuController;
class MenuFactory;
class INetworkAddressSettings;
class NetworkingModeMenu;

namespace menucb {
namespace TFTPServerMenu {
extern const MenuCallback SetEnabledCb;
extern const MenuCallback SetDisabledCb;
}  // namespace TFTPServerMenu
}  // namespace menucb

// What the switches need of the network settings controller. Its calls may
// run under the menu lock and must not take it.
class INetworkServiceSettings {
 public:
  virtual ~INetworkServiceSettings() = default;
  virtual bool IsDHCPEnabled() = 0;
  virtual void SetDHCP(bool enabled) = 0;
  virtual bool IsSSHRunning() = 0;
  virtual void SetSSHEnabled(bool enabled) = 0;
  virtual bool IsTFTPServerEnabled() = 0;
  virtual void SetTFTPServerEnabled(bool enabled) = 0;
  // Whether the DHCP client process runs.
  virtual bool IsDHCPClientRunning() = 0;
};

// An on/off pair of entries over one switch of the controller; on
// "uiNetworkSettingsUpdate" (40) the pair is refreshed.
class ServiceSwitchPage : public MenuHandler {
 public:
  void RefreshNetworkMenu();
  // Subscribes to "uiNetworkSettingsUpdate" for the life of the page.
  void Subscribe();
  ~ServiceSwitchPage() override;

 protected:
  // Binds the "Enabled" and "Disabled" slots of the page.
  ServiceSwitchPage(MenuController& controller, INetworkServiceSettings& settings, const char* name,
                    const MenuCallback& enabledSlot, const MenuCallback& disabledSlot);
  virtual bool IsOn() = 0;
  virtual void Set(bool on) = 0;
  INetworkServiceSettings& m_settings;

 private:
  class UpdateHandler;
  template <bool EnabledEntry>
  static bool SwitchCb(MenuHandler& handler, TCallbackParams& params);
  bool Answer(TCallbackParams& params, bool enabledEntry);

  MenuController& m_controller;
  const char* m_name;
  unsigned m_parendId = 0;
  std::unique_ptr<UpdateHandler> m_update;
};

class DHCPMenu : public ServiceSwitchPage {
 public:
  DHCPMenu(MenuController& controller, INetworkServiceSettings& settings);

 private:
  bool IsOn() override { return m_settings.IsDHCPEnabled(); }
  void Set(bool on) override { m_settings.SetDHCP(on); }
};

class SSHMenu : public ServiceSwitchPage {
 public:
  SSHMenu(MenuController& controller, INetworkServiceSettings& settings);

 private:
  bool IsOn() override { return m_settings.IsSSHRunning(); }
  void Set(bool on) override { m_settings.SetSSHEnabled(on); }
};

class TFTPServerMenu : public ServiceSwitchPage {
 public:
  TFTPServerMenu(MenuController& controller, INetworkServiceSettings& settings);

 private:
  bool IsOn() override { return m_settings.IsTFTPServerEnabled(); }
  void Set(bool on) override { m_settings.SetTFTPServerEnabled(on); }
};

// What the status lines need of the twhcp client ("" while it has none).
// The address line's timed refresh asks from the "MenuRefresh" thread.
class ITwhcpAddresses {
 public:
  virtual ~ITwhcpAddresses() = default;
  virtual std::string GetIPAddress() = 0;
  virtual std::string GetRouterAddress() = 0;
};

// The interface data the status lines read ("" or zeros when unknown).
class INetworkInterfaceInfo {
 public:
  virtual ~INetworkInterfaceInfo() = default;
  virtual std::string GetAddress(const std::string& interfaceName) = 0;
  virtual std::string GetNetmask(const std::string& interfaceName) = 0;
  virtual void GetMAC(const std::string& interfaceName, uint8_t mac[6]) = 0;
};
// The board's interfaces.
std::unique_ptr<INetworkInterfaceInfo> MakeNetworkInterfaceInfo();

class NetworkInfoMenu : public MenuHandler {
 public:
  // Interface status: 0 down, 1 powerline with twhcp, 2 Ethernet, 3
  // powerline with DHCP.
  NetworkInfoMenu(MenuController& controller, ITwhcpAddresses& twhcp, INetworkInterfaceInfo& interfaces);
  ~NetworkInfoMenu() override;

  // "uiIpAddrChanged" (41): the address in network byte order.
  void OnIpAddrChanged(uint32_t address);
  // "uiNetworkInterfaceStatusChanged" (43).
  void OnInterfaceStatusChanged(int status);
  // "uiDHCPChanged" (44).
  void OnDHCPChanged(int value);
  // Subscribes to the three events for the life of the page.
  void Subscribe();
  // The DHCP state of the status line when no event told it.
  void SetDHCPClientCheck(INetworkServiceSettings* settings) { m_settings = settings; }

 private:
  class EventHandlers;

  enum Line { kStatusLine, kAddressLine, kMaskLine, kMacLine, kRouterLine, kTwhcpLine };
  template <int L>
  static bool LineCb(MenuHandler& handler, TCallbackParams& params);
  // The line's text on a refresh; the text stays as it is where the line
  // keeps it.
  void RefreshLine(int line, FCString& text);
  // The interface of the link: "eth1" for powerline, "eth0" for Ethernet.
  const char* InterfaceName() const { return m_status == 2 ? "eth0" : "eth1"; }
  std::string TwhcpAddressLine();
  void Refresh();

  MenuController& m_controller;
  ITwhcpAddresses& m_twhcp;
  INetworkInterfaceInfo& m_interfaces;
  INetworkServiceSettings* m_settings = nullptr;
  unsigned m_parendId = 0;
  uint32_t m_address = 0;
  bool m_addressChanged = false;
  int m_status = 0;
  bool m_statusChanged = false;
  bool m_dhcpEventSeen = false;
  bool m_dhcpState = false;
  std::unique_ptr<EventHandlers> m_events;
};

// Dotted form of an address in network byte order.
std::string DottedAddress(uint32_t networkOrder);

// The choice of "Networking" branch by link type, subscribed to the link
// status event. Apart from the settings pages below because the branch
// also holds pages of other owners ("Hostname" / "Name Edit"), which a
// station without network settings pages must still reach.
NetworkingModeMenu* RegisterNetworkingModeMenu(MenuFactory& factory);
// The network settings controller's InitMenus step: the address editors and
// the three switches (each type once; a second is fatal), each subscribed to
// its UI events for its life.
void RegisterNetworkSettingsMenus(MenuFactory& factory, MenuController& controller, INetworkAddressSettings& addresses,
                                  INetworkServiceSettings& services);
// The twhcp client's InitMenus step: the status lines, subscribed to their
// events.
NetworkInfoMenu* RegisterNetworkInfoMenu(MenuFactory& factory, MenuController& controller, ITwhcpAddresses& twhcp,
                                         INetworkInterfaceInfo& interfaces, INetworkServiceSettings* services);
