/*
 * Builds and wires the beltpack's networking objects and forwards the application's calls to them.
 * The constructor joins the link monitor, its pairing part, the station browser and the reconnect
 * monitor, but starts none of them; Start and SubscribeReconnectMonitor do that later. Screen and
 * keyset calls from the reconnect monitor pass through the Keysets adapter, and discovery events
 * pass through OnDiscoveryEvent to the main-station page. Both paths end at pointers guarded by a
 * mutex, which Stop clears so that the application can destroy its objects while this one lives
 * on.
 */
#include "application/beltpacknetwork.h"

#include "core/config/zelconfig.h"
#include "network/networkmonitor.h"
#include "network/networksettings.h"
#include "pairing/dnssdbrowser.h"
#include "pairing/pairingstation.h"
#include "powerline/intellondevice.h"
#include "powerline/statisticspost.h"
#include "twfc/fctrace.h"
#include "twhcp/twhcpclient.h"
#include "ui/keysets/keysetlist.h"
#include "ui/pages/masterpages.h"
#include "ui/uicontroller.h"

namespace {
const char* const kCategory = "ZELBPApp";
}

// The keyset list as the reconnect monitor drives it; attached at Init,
// detached at Deinit (UI thread calls meanwhile see it or nothing).
class CBeltpackNetwork::Keysets : public IReconnectKeysets {
 public:
  // Takes the lock that the calls below hold while they use the pointers. Attach(nullptr, nullptr)
  // therefore returns only after a call in progress has finished, and later calls do nothing.
  void Attach(CKeysetList* keysets, UIController* ui) {
    ZelLockGuard lock(m_mutex);
    m_keysets = keysets;
    m_ui = ui;
  }
  void OnConnectionDestroyed() override {
    ZelLockGuard lock(m_mutex);
    if (m_keysets != nullptr) m_keysets->OnConnectionDestroyed();
  }
  void ResetKeysetConferences() override {
    ZelLockGuard lock(m_mutex);
    if (m_keysets != nullptr) m_keysets->ResetKeysetConferences();
  }
  void ShowConnectionStatus(bool connected) {
    ZelLockGuard lock(m_mutex);
    if (m_ui != nullptr) m_ui->ShowConnectionStatus(connected);
  }

 private:
  ZelMutex m_mutex;
  CKeysetList* m_keysets ZEL_GUARDED_BY(m_mutex) = nullptr;
  UIController* m_ui ZEL_GUARDED_BY(m_mutex) = nullptr;
};

CBeltpackNetwork::CBeltpackNetwork(CNetworkSettingsController& settings, bool ethernetUp, bool powerlineUp)
    : m_station(MakeStationPairingServices()),
      m_linkSettings(MakeLinkSettings(settings)),
      m_twhcp(std::make_unique<TWHCPClient>()),
      m_twhcpLink(MakeTwhcpLink(*m_twhcp)),
      m_resolver(std::make_unique<DnsSdMasterStationResolver>(NetworkMonitor::Instance())),
      m_keysets(std::make_unique<Keysets>()) {
  m_twhcp->SetNetworkServiceSettings(&settings);
  // The configuration keeps this bare pointer, so the destructor has to clear it before m_resolver
  // is freed.
  ZELConfig::Instance().SetMasterStationResolver(m_resolver.get());
  DualInterfacesNetworkMonitor::Services services(*m_station, *m_linkSettings, *m_twhcpLink);
  services.networkMonitor = &NetworkMonitor::Instance();
  m_monitor = std::make_unique<DualInterfacesNetworkMonitor>(services);
  // The browser and the pairing part refer to each other: the browser is built on the pairing
  // part, which then gets the browser's pointer. The destructor undoes this in reverse.
  m_browser = std::make_unique<DnsSdMasterStationBrowser>(m_monitor->GetPairingMonitor());
  m_monitor->GetPairingMonitor().SetBrowser(m_browser.get());
  m_monitor->PresetLinkStates(ethernetUp, powerlineUp);
  m_masterSettings = MakeMasterStationSettings(ZELConfig::Instance());

  // The reconnect monitor and its callback hold the adapter's bare address. m_keysets is declared
  // before m_reconnect, so member destruction drops the monitor's reference first.
  Keysets* keysets = m_keysets.get();
  CReconnectMonitor::Services reconnect(*keysets);
  reconnect.showConnectionStatus = [keysets](bool connected) { keysets->ShowConnectionStatus(connected); };
  reconnect.mainStationConfigured = [] {
    ZELConfig& config = ZELConfig::Instance();
    return !config.GetMasterStationName().empty() || config.GetMasterEthernetIpAddr() != "0.0.0.0";
  };
  m_reconnect = std::make_shared<CReconnectMonitor>(reconnect);
}

// The order matters: activity stops, the pairing part lets go of the browser, and the browser goes
// before the monitor whose pairing part it refers to.
CBeltpackNetwork::~CBeltpackNetwork() {
  Stop();
  m_monitor->GetPairingMonitor().SetBrowser(nullptr);
  m_browser.reset();
  m_monitor.reset();
  ZELConfig::Instance().SetMasterStationResolver(nullptr);
}

// Maps the links by name, so the two enums need not share numbers. A value outside the enum yields
// 0, which differs from kLinkUp (2) and so reads as not up.
int CBeltpackNetwork::GetLinkState(Link link) const {
  switch (link) {
    case kEthernet:
      return m_monitor->GetLinkState(DualInterfacesNetworkMonitor::kEthernet);
    case kPowerline:
      return m_monitor->GetLinkState(DualInterfacesNetworkMonitor::kPowerline);
    case kDhcpPowerline:
      return m_monitor->GetLinkState(DualInterfacesNetworkMonitor::kDhcpPowerline);
  }
  return 0;
}

uint32_t CBeltpackNetwork::GetPairStatus(bool connected) {
  return static_cast<uint32_t>(m_monitor->GetPairStatus(connected));
}

void CBeltpackNetwork::SetLastConnectionAttemptUs(uint64_t micros) {
  // The signed type holds microseconds for about 292,000 years, so a monotonic time does not turn
  // negative here.
  m_monitor->SetLastConnectionAttemptUs(static_cast<int64_t>(micros));
}

void CBeltpackNetwork::OnReconnectMonitorConnected() { m_reconnect->OnConnected(); }

bool CBeltpackNetwork::OnReconnectMonitorDisconnected() { return m_reconnect->OnDisconnected(); }

void CBeltpackNetwork::SetPLStatisticsEnabled(bool enabled) {
  // Only a station that started on powerline has the chip's device.
  if (m_powerlineDevice != nullptr) m_powerlineDevice->SetPLStatisticsEnabled(enabled);
}

void CBeltpackNetwork::Start(const std::shared_ptr<CVoiceClient>& main, const std::shared_ptr<CVoiceClient>& other) {
  m_monitor->Start(main, other, nullptr, nullptr);
}

void CBeltpackNetwork::SubscribeReconnectMonitor() { m_reconnect->Subscribe(); }

void CBeltpackNetwork::UnsubscribeReconnectMonitor() { m_reconnect->Unsubscribe(); }

void CBeltpackNetwork::AttachPowerlineDevice(COxrHttpClient& client) {
  if (m_powerlineDevice == nullptr) return;
  // The callback keeps a bare pointer into m_monitor, so the device must not call it after this
  // object is destroyed.
  PairingMonitor* pairing = &m_monitor->GetPairingMonitor();
  m_powerlineDevice->SetStatisticsServices(
      MakeStationStatisticsServices(client, [pairing] { return pairing->AreVoiceClientsConnected(); }));
}

void CBeltpackNetwork::InitMenus(MenuFactory& factory, MenuController& menus, COxrHttpClient& client) {
  MasterStationsMenu* page =
      RegisterMasterStationsMenu(factory, menus, m_monitor->GetPairingMonitor(), *m_masterSettings, client);
  {
    // The page pointer is set before the handler exists, so the first discovery event already
    // finds the page.
    ZelLockGuard lock(m_pageMutex);
    m_masterPage = page;
  }
  m_discoveryHandler = std::make_unique<UIEventHandler<CBeltpackNetwork, ZELDiscoveryEvent>>(
      this, fcEventUI::uiDiscoveryEvent, &CBeltpackNetwork::OnDiscoveryEvent);
  m_monitor->PostInitialStatus();
}

void CBeltpackNetwork::OnDiscoveryEvent(const ZELDiscoveryEvent& event) {
  ZelLockGuard lock(m_pageMutex);
  // Holding the lock during the call keeps Stop from clearing the pointer midway. Events without
  // an item are dropped.
  if (m_masterPage != nullptr && event.GetItem()) m_masterPage->OnDiscoveryEvent(event.GetType(), event.GetItem());
}

ITwhcpAddresses* CBeltpackNetwork::GetTwhcpAddresses() { return m_twhcp.get(); }

void CBeltpackNetwork::AttachUI(CKeysetList* keysets, UIController* ui) { m_keysets->Attach(keysets, ui); }

// Runs at Deinit and again from the destructor, so each step has to tolerate repetition.
void CBeltpackNetwork::Stop() {
  // The handler's destruction waits for an event being handled.
  m_discoveryHandler.reset();
  {
    ZelLockGuard lock(m_pageMutex);
    m_masterPage = nullptr;
  }
  m_reconnect->Unsubscribe();
  // Once this returns, the reconnect monitor can no longer reach the application's keysets or UI
  // controller.
  m_keysets->Attach(nullptr, nullptr);
  m_monitor->Stop();
}
