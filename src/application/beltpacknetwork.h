// The beltpack's network object: the dual-interface link policy with its
// pairing monitor, the twhcp client, DNS-SD browsing of the main stations
// and the resolver of a named main station, the reconnect monitor that
// shows a lost host on the screen, and the main-station page's discovery
// events. It is made by the process's network interface before the
// application and outlives it: the application attaches its keysets and UI
// controller at Init and detaches them (Stop) at Deinit, after which no
// thread of this object reaches the application's voice clients, keysets or
// pages again.
// Thread rules: construction, Start, InitMenus, AttachUI, Subscribe... and
// Stop on the main thread; the link states from any thread; the reconnect
// monitor's operations on the UI dispatcher. Locks: those of the objects it
// holds (dualinterfaces.h, pairingmonitor.h); none of its own is held across
// a call into them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "application/beltpackservices.h"
#include "pairing/dualinterfaces.h"
#include "pairing/reconnectmonitor.h"
#include "runtime/threadannotations.h"
#include "twfc/fceventmanager.h"

class CIntellonDevice;
class CKeysetList;
class DnsSdMasterStationBrowser;
class DnsSdMasterStationResolver;
class CNetworkSettingsController;
class IMasterStationSettings;
class IPairingStation;
class MasterStationsMenu;
class TWHCPClient;
class UIController;

class CBeltpackNetwork : public IBeltpackNetwork {
 public:
  // The controller must outlive the object; ethernetUp/powerlineUp: the
  // start-up decision on the links.
  CBeltpackNetwork(CNetworkSettingsController& settings, bool ethernetUp, bool powerlineUp);
  ~CBeltpackNetwork() override;

  int GetLinkState(Link link) const override;
  uint32_t GetPairStatus(bool connected) override;
  void RenewIP() override { m_monitor->RenewIP(); }
  void TryCheckTransmitError() override { m_monitor->TryCheckTransmitError(); }
  void SetLastConnectionAttemptUs(uint64_t micros) override;
  void OnReconnectMonitorConnected() override;
  bool OnReconnectMonitorDisconnected() override;
  void SetPLStatisticsEnabled(bool enabled) override;
  void OnLinkUp(const std::string& label) override { m_monitor->OnLinkUp(label); }
  void Start(const std::shared_ptr<CVoiceClient>& main, const std::shared_ptr<CVoiceClient>& other) override;
  void SubscribeReconnectMonitor() override;
  void UnsubscribeReconnectMonitor() override;
  void AttachPowerlineDevice(COxrHttpClient& client) override;
  void InitMenus(MenuFactory& factory, MenuController& menus, COxrHttpClient& client) override;
  ITwhcpAddresses* GetTwhcpAddresses() override;
  void AttachUI(CKeysetList* keysets, UIController* ui) override;
  void Stop() override;
  PairingMonitor* GetPairingMonitor() override { return &m_monitor->GetPairingMonitor(); }

  DualInterfacesNetworkMonitor& GetMonitor() { return *m_monitor; }
  // The powerline manager's chip device (not owned; it outlives this
  // object's use of it: the application stops the statistics sender before
  // the manager stops). Main thread, before the application's Init; null:
  // the station started on Ethernet and has no chip to report on.
  void SetPowerlineDevice(CIntellonDevice* device) { m_powerlineDevice = device; }

 private:
  class Keysets;
  void OnDiscoveryEvent(const ZELDiscoveryEvent& event);

  std::unique_ptr<IPairingStation> m_station;
  std::unique_ptr<ILinkSettings> m_linkSettings;
  std::unique_ptr<TWHCPClient> m_twhcp;
  std::unique_ptr<ITwhcpLink> m_twhcpLink;
  std::unique_ptr<DnsSdMasterStationResolver> m_resolver;
  std::unique_ptr<DualInterfacesNetworkMonitor> m_monitor;
  std::unique_ptr<DnsSdMasterStationBrowser> m_browser;
  std::unique_ptr<IMasterStationSettings> m_masterSettings;
  CIntellonDevice* m_powerlineDevice = nullptr;

  std::unique_ptr<Keysets> m_keysets;
  std::shared_ptr<CReconnectMonitor> m_reconnect;
  // The page lives in the application's menu factory: events reach it only
  // between InitMenus and Stop.
  ZelMutex m_pageMutex;
  MasterStationsMenu* m_masterPage ZEL_GUARDED_BY(m_pageMutex) = nullptr;
  std::unique_ptr<UIEventHandler<CBeltpackNetwork, ZELDiscoveryEvent>> m_discoveryHandler;
};
