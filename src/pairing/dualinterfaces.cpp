/*
 * Carries out the link policy for one link at a time. A link coming up is recorded as the only one
 * and its addressing is started; OnIPAddressChange then picks the path by the recorded link, PathA
 * for Ethernet and DHCP powerline or the fixed twhcp set-up, and moves time and syslog to the
 * router found. A main station name that does not resolve yet arms a retry thread, which hands the
 * connection to the UI thread through the relay. Link states are copied out under m_mutex and
 * acted on after its release, since callbacks come from several threads.
 */
#include "pairing/dualinterfaces.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <chrono>
#include <vector>

#include "network/networksettings.h"
#include "pairing/pairingstation.h"
#include "pairing/voiceclientset.h"
#include "platform/clock.h"
#include "platform/runner.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcsock.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "twhcp/twhcpclient.h"
#include "ui/display/viewevents.h"
#include "ui/keysets/uithreadcall.h"

namespace {
const char* const kCategory = "DualInterfaces";
const char* const kNoAddress = "0.0.0.0";
const char* const kEth0 = "eth0";
const char* const kEth1 = "eth1";

class ControllerLinkSettings : public ILinkSettings {
 public:
  explicit ControllerLinkSettings(CNetworkSettingsController& controller) : m_controller(controller) {}
  void SetSSHEnabled(bool enabled) override { m_controller.SetSSHEnabled(enabled); }
  bool IsDHCPEnabled() override { return m_controller.IsDHCPEnabled(); }
  void StartDHCPClientIfNotRunning() override { m_controller.StartDHCPClientIfNotRunning(); }
  void ApplyStaticSettings(const std::string& name) override { m_controller.ApplyStaticSettings(name); }
  void ResetInterfaceToDefaults(const std::string& name) override { m_controller.ResetInterfaceToDefaults(name); }
  void AddInterface(const std::string& name) override { m_controller.AddInterface(name); }
  void SetDefaultGateway(const std::string& gateway) override {
    FCSock::SetDefaultGateway(gateway == kNoAddress ? std::string() : gateway);
  }

 private:
  CNetworkSettingsController& m_controller;
};

class ClientTwhcpLink : public ITwhcpLink {
 public:
  explicit ClientTwhcpLink(TWHCPClient& client) : m_client(client) {}
  void Clear() override { m_client.Clear(); }
  std::string GetOxpRouterAddress() override { return m_client.GetOxpRouterAddress(); }
  void RenewIP() override { m_client.RenewIP(); }

 private:
  TWHCPClient& m_client;
};

// The time client and the syslog redirect: every address reaches the
// commands as one checked argument.
void RestartTimeClient(const std::string& server) {
  platform::CommandRunner& runner = platform::Runner();
  // An ntpd still using the previous server has to go before the new one starts. The status of
  // this kill is not looked at, so having no ntpd to stop is no error.
  runner.Run(platform::KillAllCommand("ntpd"));
  const platform::CommandResult started = runner.Run(platform::DaemonCommand("ntpd", {"-n", "-p", server}));
  SystemUtils::PrintOnFail(0, started.status, "ntpd client");
}

std::vector<std::string> SyslogRedirectRule(const char* operation, const std::string& target) {
  return {"-t",  "nat", operation, "OUTPUT",           "-p",           "udp", "--dport",
          "514", "-j",  "DNAT",    "--to-destination", target + ":514"};
}

}  // namespace

const char* const DualInterfacesNetworkMonitor::kEthernetLabel = "ethernet";
const char* const DualInterfacesNetworkMonitor::kPowerlineLabel = "powerline";
const char* const DualInterfacesNetworkMonitor::kDhcpPowerlineLabel = "dhcp-powerline";
const char* const DualInterfacesNetworkMonitor::kPowerlineRouter = "10.0.0.2";
const char* const DualInterfacesNetworkMonitor::kPowerlineVoiceRouter = "10.0.0.1";

std::unique_ptr<ILinkSettings> MakeLinkSettings(CNetworkSettingsController& controller) {
  return std::make_unique<ControllerLinkSettings>(controller);
}

std::unique_ptr<ITwhcpLink> MakeTwhcpLink(TWHCPClient& client) { return std::make_unique<ClientTwhcpLink>(client); }

namespace {
PairingMonitor::Services PairingServicesOf(const DualInterfacesNetworkMonitor::Services& s) {
  NetworkMonitor* monitor = s.networkMonitor;
  auto primary = [monitor] { return monitor != nullptr ? monitor->GetPrimaryInterfaceName() : std::string(kEth0); };
  PairingMonitor::Services services(s.station);
  services.browser = s.browser;
  services.remoteDisconnect = s.remoteDisconnect;
  services.primaryInterface = primary;
  services.postEvent = s.postEvent;
  services.sleepMs = s.sleepMs;
  services.disconnectBoundMs = s.disconnectBoundMs;
  return services;
}
}  // namespace

DualInterfacesNetworkMonitor::DualInterfacesNetworkMonitor(Services services)
    : m_services(std::move(services)),
      m_delegate(*this),
      m_pairing(PairingServicesOf(m_services)),
      m_dummy(m_services.scheduleDummyTransmitter, m_services.dummyPort),
      m_uiRelay(std::make_shared<UiRelay>()) {
  m_uiRelay->owner = this;
  // Started in the body, once every member exists: m_uiRelay is declared after m_resolveThread, so
  // a thread started among the initialisers could reach a relay that has not been built.
  if (m_services.startResolveThread)
    m_resolveThread = pruntime::StartThread(pruntime::ThreadOptions("MasterResolve"), [this] { ResolveThread(); });
}

// Shuts off the sources of calls first: the delegate, the retry thread, then work queued for the
// UI thread. The dummy stream and pairing follow, since a callback still running could start them
// again.
DualInterfacesNetworkMonitor::~DualInterfacesNetworkMonitor() {
  if (m_registered && m_services.networkMonitor != nullptr) m_services.networkMonitor->Remove(m_delegate);
  m_registered = false;
  {
    std::lock_guard<std::mutex> lock(m_resolveMutex);
    m_resolveStop = true;
  }
  m_resolveChanged.notify_all();
  if (m_resolveThread.joinable()) m_resolveThread.join();
  {
    std::lock_guard<std::mutex> lock(m_uiRelay->mutex);
    // Queued work holds its own reference to the relay and finds a null owner from here on. Taking
    // the mutex also waits for a ConnectToMaster in progress.
    m_uiRelay->owner = nullptr;
  }
  m_dummy.Stop();
  // m_clients is declared after m_pairing and so is destroyed before it; clearing the pointer
  // keeps pairing from reaching freed clients during its own destruction.
  m_pairing.SetVoiceClients(nullptr);
}

int64_t DualInterfacesNetworkMonitor::NowUs() const {
  return m_services.nowUs ? m_services.nowUs() : platform::GetClock().NowMicros();
}

void DualInterfacesNetworkMonitor::Post(fcEvent* event) {
  if (m_services.postEvent) {
    m_services.postEvent(event);
  } else {
    fcPostEvent(event);
  }
}

void DualInterfacesNetworkMonitor::PostPairStatus() { Post(new ZELPairStatusUpdateEvent(GetPairStatus(false))); }

void DualInterfacesNetworkMonitor::PostInterfaceStatus(int status) {
  Post(new fcEventUI(fcEventUI::uiNetworkInterfaceStatusChanged, status));
}

// Ownership of the clients stays here and pairing gets the bare pointer. It gets it before the
// delegate is registered, because an address reported right after Add would already connect the
// clients. m_registered keeps a repeated Start from adding the delegate twice.
void DualInterfacesNetworkMonitor::Start(std::unique_ptr<IPairingVoiceClients> clients) {
  m_clients = std::move(clients);
  m_pairing.SetVoiceClients(m_clients.get());
  if (m_services.networkMonitor != nullptr && !m_registered) {
    m_services.networkMonitor->Add(m_delegate);
    m_registered = true;
  }
}

void DualInterfacesNetworkMonitor::Start(const std::shared_ptr<CVoiceClient>& main,
                                         const std::shared_ptr<CVoiceClient>& secondary,
                                         const std::shared_ptr<CVoiceClient>& program,
                                         const std::shared_ptr<CVoiceClient>& stageAnnounce) {
  Start(std::make_unique<VoiceClientSet>(main, secondary, program, stageAnnounce));
}

void DualInterfacesNetworkMonitor::Stop() {
  if (m_registered && m_services.networkMonitor != nullptr) m_services.networkMonitor->Remove(m_delegate);
  m_registered = false;
  m_pairing.StopBrowsing();
  m_dummy.Stop();
  {
    // A ConnectToMaster on the UI thread holds the relay while it runs.
    std::lock_guard<std::mutex> lock(m_uiRelay->mutex);
    if (m_clients) m_clients->Release();
  }
}

void DualInterfacesNetworkMonitor::PostInitialStatus() {
  PostPairStatus();
  Post(new fcEventUI(fcEventUI::uiZELStackBaseMenuRefreshEvent, 0));
}

// A link given as not up becomes kDown rather than staying kUnknown, so a later down report for it
// posts no loss. The DHCP powerline state is not touched.
void DualInterfacesNetworkMonitor::PresetLinkStates(bool ethernetUp, bool powerlineUp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ethernet = ethernetUp ? kUp : kDown;
  m_powerline = powerlineUp ? kUp : kDown;
}

int DualInterfacesNetworkMonitor::GetLinkState(Link link) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  switch (link) {
    case kEthernet:
      return m_ethernet;
    case kPowerline:
      return m_powerline;
    case kDhcpPowerline:
      return m_PowerlineStatusNoTWHCP;
  }
  return kUnknown;
}

// Powerline is tested before Ethernet, so it wins should both be marked up. DHCP powerline shares
// code 1 with twhcp once connected but has its own code 4 before that; with only Ethernet up,
// connected gives 3 and not connected gives 2.
int DualInterfacesNetworkMonitor::GetPairStatus(bool connected) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (connected) {
    if (m_powerline == kUp || m_PowerlineStatusNoTWHCP == kUp) return 1;
    if (m_ethernet == kUp) return 3;
    return 0;
  }
  if (m_powerline == kUp) return 1;
  if (m_PowerlineStatusNoTWHCP == kUp) return 4;
  if (m_ethernet == kUp) return 2;
  return 0;
}

void DualInterfacesNetworkMonitor::SetLastConnectionAttemptUs(int64_t micros) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lastPowerlineDropUs = micros;
}

std::string DualInterfacesNetworkMonitor::GetLastGoodAddress() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastGoodAddress;
}

std::string DualInterfacesNetworkMonitor::GetSyslogTarget() const {
  std::lock_guard<std::mutex> lock(m_syslogMutex);
  return m_syslogTarget;
}

void DualInterfacesNetworkMonitor::ApplyAddressSettings(const std::string& interfaceName) {
  ILinkSettings& settings = m_services.settings;
  if (settings.IsDHCPEnabled()) {
    settings.StartDHCPClientIfNotRunning();
  } else {
    settings.ApplyStaticSettings(interfaceName);
  }
}

void DualInterfacesNetworkMonitor::SetOnlyLinkUp(Link link) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ethernet = link == kEthernet ? kUp : kDown;
  m_powerline = link == kPowerline ? kUp : kDown;
  m_PowerlineStatusNoTWHCP = link == kDhcpPowerline ? kUp : kDown;
  // A twhcp link that has just come up has not connected over it yet; set
  // under the same lock, so an address arriving meanwhile never sees the
  // new link with the old link's flag.
  if (link == kPowerline) m_connectedOverPowerline = false;
}

// Ethernet and powerline with DHCP come up alike: the client configuration
// and the network monitor take the link's interface, which gets its address
// from the DHCP client or the static settings; SSH stays off on both.
void DualInterfacesNetworkMonitor::BringUpAddressedLink(Link link, const char* interfaceName, int connectionMode) {
  IPairingStation& station = m_services.station;
  station.SetNetworkInterface(interfaceName);
  m_services.settings.AddInterface(interfaceName);
  station.SetConnectionMode(connectionMode);
  // The link is recorded before addressing starts: OnIPAddressChange runs on another thread and
  // chooses its path from these states, so an address arriving early must already find the new
  // link.
  SetOnlyLinkUp(link);
  m_services.settings.SetSSHEnabled(false);
  ApplyAddressSettings(interfaceName);
}

void DualInterfacesNetworkMonitor::OnLinkUp(const std::string& label) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "interface " << label << " is up");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Forgetting the last address makes the same address count as new on the new link; otherwise
    // the duplicate check in OnIPAddressChange would drop it and nothing would reconnect.
    m_lastGoodAddress = kNoAddress;
  }
  if (label == kPowerlineLabel) {
    m_services.station.SetConnectionMode(0);
    SetOnlyLinkUp(kPowerline);
    m_services.settings.SetSSHEnabled(true);
    m_services.twhcp.Clear();
    // Has to follow SetOnlyLinkUp, which clears m_connectedOverPowerline; with the flag still set,
    // no twhcp renewal would start.
    TryPowerLineConnect();
    PostInterfaceStatus(1);
    Post(new fcEventUI(fcEventUI::uiValidIpAddrObtained, 0));
  } else if (label == kDhcpPowerlineLabel) {
    BringUpAddressedLink(kDhcpPowerline, kEth1, 2);
    PostInterfaceStatus(3);
    Post(new fcEventUI(fcEventUI::uiValidIpAddrObtained, 1));
  } else if (label == kEthernetLabel) {
    BringUpAddressedLink(kEthernet, kEth0, 1);
    PostInterfaceStatus(2);
  } else {
    return;
  }
  PostPairStatus();
}

void DualInterfacesNetworkMonitor::HandleLinkLost(const std::string& label, bool otherLinkUp) {
  if (!otherLinkUp) {
    m_services.settings.ResetInterfaceToDefaults(kEth1);
    m_pairing.DisconnectVoiceClients();
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Disregarding " << label << " is down, since we've got another interface up");
  }
}

void DualInterfacesNetworkMonitor::OnLinkDown(const std::string& label) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "interface " << label << " is down");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastGoodAddress = kNoAddress;
  }
  if (label != kEthernetLabel && label != kPowerlineLabel && label != kDhcpPowerlineLabel) return;
  m_services.settings.SetDefaultGateway(kNoAddress);

  // The old state and both decisions are taken in one locked step and acted on afterwards. The old
  // state tells a real drop from a repeated report: a second down for the same link finds kDown,
  // so nothing is disconnected and no loss is posted.
  int old = kUnknown;
  bool otherUp = false;
  bool reportLoss = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (label == kEthernetLabel) {
      old = m_ethernet;
      m_ethernet = kDown;
      otherUp = m_powerline == kUp || m_PowerlineStatusNoTWHCP == kUp;
      reportLoss = old != kDown && !otherUp;
    } else if (label == kDhcpPowerlineLabel) {
      old = m_PowerlineStatusNoTWHCP;
      m_PowerlineStatusNoTWHCP = kDown;
      otherUp = m_ethernet == kUp;
      reportLoss = old != kDown && m_powerline == kDown;
    } else {
      old = m_powerline;
      m_powerline = kDown;
      // Just a change from up to down stamps the drop time, so repeated down reports cannot push
      // RenewIP's retry interval back.
      if (old == kUp) m_lastPowerlineDropUs = NowUs();
      otherUp = m_ethernet == kUp;
      reportLoss = old != kDown && m_ethernet == kDown;
    }
  }
  if (label == kEthernetLabel) {
    // Ethernet going away (a cable pulled on a board that reports it) is a
    // lost link like the others, never a reason to end the station.
    if (old == kUp) {
      m_pairing.StopBrowsing();
      if (!otherUp) {
        m_pairing.DisconnectVoiceClients();
      } else {
        FC_TRACE(FC_TRACE_ERROR, kCategory,
                 "Disregarding " << label << " is down, since we've got another interface up");
      }
    }
  } else {
    if (old == kUp) {
      if (label == kDhcpPowerlineLabel) m_pairing.StopBrowsing();
      HandleLinkLost(label, otherUp);
      m_dummy.Stop();
    }
  }
  if (reportLoss) {
    PostInterfaceStatus(0);
  } else {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "filtering interface status " << label << " is down");
  }
  PostPairStatus();
  if (label != kPowerlineLabel) Post(new fcEventUI(fcEventUI::uiZELStackBaseMenuRefreshEvent, 0));
}

void DualInterfacesNetworkMonitor::OnLinkReset(const std::string& label) {
  if (label != kPowerlineLabel && label != kDhcpPowerlineLabel) return;
  m_dummy.Stop();
  StartDummy();
}

void DualInterfacesNetworkMonitor::StartDummy() {
  std::string destination = kPowerlineVoiceRouter;
  // Mode 2 is the one OnLinkUp sets for DHCP powerline. There the main station's address has to be
  // looked up, while twhcp uses the fixed 10.0.0.1.
  if (m_services.station.GetConnectionMode() == 2) destination = m_services.station.ResolveMasterIpAddr();
  m_dummy.Start(destination);
}

void DualInterfacesNetworkMonitor::OnIPAddressChange(const std::string& interfaceName, const std::string& address) {
  if (address == kNoAddress) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "DualInterfacesNetworkMonitor::Delegate::OnIPAddressChange - new IP is 0.0.0.0 which is not a valid one "
             "!!!");
    return;
  }
  if (!SystemUtils::IsIPv4Address(address)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "DualInterfacesNetworkMonitor::Delegate::OnIPAddressChange - '" << address << "' is no IPv4 address");
    return;
  }
  bool ethernetUp = false;
  bool dhcpPowerlineUp = false;
  bool powerlineUp = false;
  bool alreadyOverPowerline = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ethernetUp = m_ethernet == kUp;
    dhcpPowerlineUp = m_PowerlineStatusNoTWHCP == kUp;
    powerlineUp = m_powerline == kUp;
    if ((ethernetUp || dhcpPowerlineUp || powerlineUp) && address == m_lastGoodAddress) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "DualInterfacesNetworkMonitor::Delegate::OnIPAddressChange - new IP "
                   << address << " is identical to the last good one !!!");
      return;
    }
    // The flag is read and set in one step under the lock, so of two twhcp address reports only
    // the first finds it clear and connects. It is cleared again when the powerline comes up or
    // RenewIP retries.
    if (!ethernetUp && !dhcpPowerlineUp && powerlineUp) {
      alreadyOverPowerline = m_connectedOverPowerline;
      m_connectedOverPowerline = true;
    }
  }
  PostPairStatus();
  FC_TRACE(FC_TRACE_LIFE, kCategory, "interface " << interfaceName << " ip changed to " << address);
  std::string router;
  IPairingStation& station = m_services.station;
  if (ethernetUp || dhcpPowerlineUp) {
    if (dhcpPowerlineUp) {
      // The OXP socket is reopened on the new address.
      station.StopCommunication();
      station.StartCommunication();
    }
    PathA(dhcpPowerlineUp, &router);
  } else if (powerlineUp) {
    if (alreadyOverPowerline) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "we are already connected over PL, so ignore this IP address change");
    } else {
      station.SetMasterStationName("");
      station.SetMasterEthernetIpAddr(kNoAddress);
      station.SetMasterStationId(0);
      station.SetMediaServer(m_services.twhcp.GetOxpRouterAddress() + ":" +
                             std::to_string(station.GetOxpBaseListenPort()));
      station.SetMediaServerName("");
      m_pairing.ConnectVoiceClients();
      StartDummy();
      RestartTimeClient(kPowerlineRouter);
      router = kPowerlineRouter;
    }
  }
  UpdateTimeAndSyslog(router);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastGoodAddress = m_ethernet == kUp ? address : kNoAddress;
  }
  in_addr number{};
  ::inet_pton(AF_INET, address.c_str(), &number);
  Post(new fcEventUI(fcEventUI::uiIpAddrChanged, static_cast<int>(number.s_addr)));
}

// Connects where the main station is known by name, by address or not at all. A name that does not
// resolve leaves the clients disconnected and the retry armed; an address without a name connects
// at once. *router receives the resolved address, or stays empty, which leaves time and syslog
// alone.
void DualInterfacesNetworkMonitor::PathA(bool dhcpPowerlineUp, std::string* router) {
  IPairingStation& station = m_services.station;
  m_pairing.StopBrowsing();
  Post(new fcEventUI(fcEventUI::uiValidIpAddrObtained, dhcpPowerlineUp ? 1 : 0));
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Starting mdnsd daemon");
  m_pairing.StartBrowsing();

  const std::string name = station.GetMasterStationName();
  const std::string address = station.GetMasterEthernetIpAddr();
  station.SetMediaServerName(name);
  // Without a usable address the media server stays empty (found by DNS-SD
  // through the name), never ":6001".
  station.SetMediaServer(SystemUtils::IsIPv4Address(address) && address != kNoAddress
                             ? MasterMediaServer(station, address)
                             : std::string());
  const bool configured = !name.empty() || (address != kNoAddress && !address.empty());
  std::string resolved;
  if (configured) {
    resolved = station.ResolveMasterIpAddr();
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Attempting connection to MasterStation @ " << resolved);
    // The clients are dropped whether or not the look-up succeeded, so none stays on an earlier
    // main station while a retry is pending.
    m_pairing.DisconnectVoiceClients();
    if (!name.empty() && resolved.empty()) {
      if (ArmResolveRetry()) {
        FC_TRACE(FC_TRACE_LIFE, kCategory,
                 "Waiting for the MDNS IP mapping, postponing connection to [" << name << "] for now.");
      }
    } else {
      m_pairing.ConnectVoiceClients();
    }
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Not configured to attempt a connection to a MasterStation !!!");
    m_pairing.DisconnectVoiceClients();
  }
  if (dhcpPowerlineUp) StartDummy();
  Post(new fcEventUI(fcEventUI::uiZELStackBaseMenuRefreshEvent, 1));
  *router = resolved;
}

// Runs the commands once per change of target. The lock is held across them because the deletion
// needs the target of the rule in force; overlapping calls could remove one rule twice and leave
// another behind.
void DualInterfacesNetworkMonitor::UpdateTimeAndSyslog(const std::string& router) {
  if (router.empty() || router == kNoAddress) return;
  if (!SystemUtils::IsIPv4Address(router)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "DualInterfacesNetworkMonitor - main station address '" << router << "' is no IPv4 address: time "
                                                                     << "and syslog left as they are");
    return;
  }
  std::lock_guard<std::mutex> lock(m_syslogMutex);
  if (router == m_syslogTarget) return;
  RestartTimeClient(router);
  platform::CommandRunner& runner = platform::Runner();
  // The old rule has to go: rules of a chain are tried in order, so an older DNAT rule ahead of
  // the appended one would keep taking the packets. On the first call there is no target and
  // nothing to delete.
  if (!m_syslogTarget.empty()) {
    const platform::CommandResult removed =
        runner.Run(platform::IptablesCommand(SyslogRedirectRule("-D", m_syslogTarget)));
    SystemUtils::PrintOnFail(0, removed.status, "rsyslogd");
  }
  const platform::CommandResult added = runner.Run(platform::IptablesCommand(SyslogRedirectRule("-A", router)));
  SystemUtils::PrintOnFail(0, added.status, "rsyslogd");
  m_syslogTarget = router;
}

// Retries whichever powerline link is up. DHCP powerline just checks for send errors, while twhcp
// starts a renewal, though no sooner than the keep-alive time after the last drop or requested
// reconnection.
void DualInterfacesNetworkMonitor::RenewIP() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "RenewIP()");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastGoodAddress = kNoAddress;
  }
  m_services.station.ResetPresenceModel();
  PostPairStatus();
  bool dhcpPowerlineUp = false;
  bool powerlineUp = false;
  int64_t dropUs = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dhcpPowerlineUp = m_PowerlineStatusNoTWHCP == kUp;
    powerlineUp = m_powerline == kUp;
    dropUs = m_lastPowerlineDropUs;
  }
  if (dhcpPowerlineUp) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "DualInterfacesNetworkMonitor::RenewIP m_PowerlineStatusNoTWHCP == eUp");
    TryCheckTransmitError();
    return;
  }
  if (!powerlineUp) return;
  // The division drops the fraction: a drop 29.9 s ago counts as 29, so with a keep-alive time of
  // 30 this call returns, while one at 30.0 s goes ahead.
  const int64_t elapsedSeconds = (NowUs() - dropUs) / 1000000;
  if (elapsedSeconds < m_services.station.GetKeepAliveTime()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before TryPowerLineConnect, which would otherwise skip the renewal, and before the
    // new address arrives, which OnIPAddressChange would otherwise ignore as already connected.
    m_connectedOverPowerline = false;
  }
  m_services.twhcp.Clear();
  m_services.settings.ResetInterfaceToDefaults(kEth1);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline is still up, retry connection");
  TryPowerLineConnect();
  StartDummy();
}

void DualInterfacesNetworkMonitor::TryCheckTransmitError() {
  if (m_services.station.CheckTransmitError()) CheckTransmitError();
}

// Restarts communication while the clients are disconnected, so they connect again only once
// StartCommunication has run. It does so unconditionally; TryCheckTransmitError is the entry that
// first asks the station.
void DualInterfacesNetworkMonitor::CheckTransmitError() {
  IPairingStation& station = m_services.station;
  FC_TRACE(FC_TRACE_ERROR, kCategory, "CheckTransmitError error detected: StopCommunication");
  station.StopCommunication();
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Try to restart voice clients");
  m_pairing.DisconnectVoiceClients();
  FC_TRACE(FC_TRACE_LIFE, kCategory, "StartCommunication");
  station.StartCommunication();
  m_pairing.ConnectVoiceClients();
  FC_TRACE(FC_TRACE_LIFE, kCategory, "After restart of voice clients");
}

void DualInterfacesNetworkMonitor::TryPowerLineConnect() {
  bool connected = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connected = m_connectedOverPowerline;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "TryPowerLineConnect() " << connected);
  // This only asks for an address. The clients are connected later, when OnIPAddressChange reports
  // it.
  if (!connected) m_services.twhcp.RenewIP();
}

bool DualInterfacesNetworkMonitor::ArmResolveRetry() {
  std::lock_guard<std::mutex> lock(m_resolveMutex);
  // While a retry is pending, further requests return false and do not lengthen its wait; PathA
  // uses this to log the postponement once.
  if (m_resolveArmed) return false;
  m_resolveArmed = true;
  m_resolveChanged.notify_all();
  return true;
}

bool DualInterfacesNetworkMonitor::IsResolveRetryArmed() const {
  std::lock_guard<std::mutex> lock(m_resolveMutex);
  return m_resolveArmed;
}

// Waits for a request, lets 500 ms pass, then looks once; a look that finds nothing arms the next
// round. The mutex is released around the look because OnMDNSResolveEntryToConnect locks it
// itself, and so that arming or stopping need not wait for the look-up.
void DualInterfacesNetworkMonitor::ResolveThread() {
  std::unique_lock<std::mutex> lock(m_resolveMutex);
  while (!m_resolveStop) {
    m_resolveChanged.wait(lock, [this] { return m_resolveStop || m_resolveArmed; });
    if (m_resolveStop) break;
    // The retry interval, cut short by the stop.
    if (m_resolveChanged.wait_for(lock, std::chrono::milliseconds(kResolveRetryMs), [this] { return m_resolveStop; })) {
      break;
    }
    lock.unlock();
    OnMDNSResolveEntryToConnect();
    lock.lock();
  }
}

void DualInterfacesNetworkMonitor::OnMDNSResolveEntryToConnect() {
  {
    std::lock_guard<std::mutex> lock(m_resolveMutex);
    // Disarmed before the look-up, so a request PathA makes while it runs is kept and leads to
    // another look.
    m_resolveArmed = false;
  }
  const std::string name = m_services.station.GetMasterStationName();
  // A name emptied in the meantime, as the twhcp path does, ends the retry without arming it
  // again.
  if (name.empty()) return;
  const std::string resolved = m_services.station.ResolveMasterIpAddr();
  if (!resolved.empty()) {
    std::shared_ptr<UiRelay> relay = m_uiRelay;
    // Captures the shared relay and not this object: the UI queue may run the work after the
    // destructor, when owner is null and nothing is called.
    auto work = [relay] {
      std::lock_guard<std::mutex> lock(relay->mutex);
      if (relay->owner != nullptr) relay->owner->ConnectToMaster();
    };
    if (m_services.runOnUi) {
      m_services.runOnUi(work);
    } else {
      PostExecutableToUIThread(work);
    }
    return;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "Waiting for the MDNS IP mapping, postponing connection to [" << name << "] for now.");
  ArmResolveRetry();
}

void DualInterfacesNetworkMonitor::ConnectToMaster() { m_pairing.ConnectVoiceClients(); }
