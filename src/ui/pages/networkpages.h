// The static address editors of the "Networking" branch and the choice of
// which "Networking" branch the link type shows. The network settings
// controller is reached through a narrow interface; the owner subscribes
// the pages to the UI events named at their handlers.
#pragma once

#include <memory>
#include <string>

#include "ui/menu/entrywidgets.h"
#include "ui/menu/menuhandler.h"
#include "ui/menu/pagesupport.h"

// What the address editors need of the network settings controller.
class INetworkAddressSettings {
 public:
  virtual ~INetworkAddressSettings() = default;
  virtual bool IsDHCPEnabled() = 0;
  // The stored static values.
  virtual std::string GetStaticIPAddress() = 0;
  virtual std::string GetStaticNetmask() = 0;
  virtual std::string GetStaticGateway() = 0;
  // Store the value and apply it while DHCP is off.
  virtual void SetStaticIPAddress(const std::string& address) = 0;
  virtual void SetStaticNetmask(const std::string& mask) = 0;
  virtual void SetStaticGateway(const std::string& gateway) = 0;
  // The live values of the interface.
  virtual std::string GetIPAddress() = 0;
  virtual std::string GetNetmask() = 0;
  virtual std::string GetGateway() = 0;
};

class NetworkConfigMenu : public MenuHandler {
 public:
  enum MENU_EDIT : int { kNone = 0, kAddress = 1, kMask = 2, kGateway = 3 };

  explicit NetworkConfigMenu(INetworkAddressSettings& settings);
  // "uiNetworkSettingsUpdate" (40): the next paint reloads every field.
  void OnNetworkSettingsUpdate() { m_reloadAddress = m_reloadMask = m_reloadGateway = true; }
  // Subscribes OnNetworkSettingsUpdate to its event for the life of the page.
  void Subscribe();
  const CIPEntryComponent& GetEditor() const { return m_editor; }

 private:
  class EditName : public CIPEntryComponent {
   public:
    explicit EditName(NetworkConfigMenu& parent) : m_parent(parent) {}
    void Apply(const std::string& text) override;

   private:
    NetworkConfigMenu& m_parent;
  };

  template <int Type>
  static bool EditCb(MenuHandler& handler, TCallbackParams& params);
  bool Edit(int type, TCallbackParams& params);
  void Load(int type, bool force);
  bool& ReloadFlag(int type);

  INetworkAddressSettings& m_settings;
  EditName m_editor;
  int m_editType = kNone;
  int m_loadedType = kNone;
  bool m_loaded = false;
  bool m_reloadAddress = false;
  bool m_reloadMask = false;
  bool m_reloadGateway = false;
  bool m_dummy = false;
  std::unique_ptr<PageEventSubscription> m_update;
};

// Which "Networking" branch is shown: the settings branch (Ethernet, no
// link, powerline with DHCP) or the twhcp information branch (powerline with
// twhcp), and whether "Powerline" under "Diagnostics" is shown.
class NetworkingModeMenu : public MenuHandler {
 public:
  explicit NetworkingModeMenu(bool showEthernetBranch = true);
  // "uiNetworkInterfaceStatusChanged" (43): 1 powerline with twhcp, 2
  // Ethernet, 3 powerline with DHCP, anything else no link. Posts a menu
  // refresh.
  void OnInterfaceStatus(int status);
  // Subscribes OnInterfaceStatus to its event for the life of the page.
  void Subscribe();

 private:
  static bool SettingsApplicableCb(MenuHandler& handler, TCallbackParams& params);
  static bool InfoApplicableCb(MenuHandler& handler, TCallbackParams& params);
  static bool PowerlineApplicableCb(MenuHandler& handler, TCallbackParams& params);
  static bool Answer(TCallbackParams& params, bool built, bool shown);

  bool m_powerlineTwhcp = false;
  bool m_ethernet = false;
  bool m_powerlineDhcp = false;
  bool m_showEthernetBranch;
  std::unique_ptr<PageEventSubscription> m_status;
};
