// The link policy of the station's two attachments: Ethernet on "eth0", and
// the powerline bridge on "eth1", which works either against a main station
// that hands out addresses by twhcp ("powerline") or as an ordinary DHCP
// network ("dhcp-powerline"). The monitor decides which link is in use,
// reconfigures the interfaces and services when one comes up or goes down,
// and, when an address arrives, starts DNS-SD browsing, time
// synchronisation and the syslog redirect and connects the voice clients to
// the main station through the pairing monitor. While a powerline link is
// used it keeps the dummy stream running towards the voice router; it
// restarts the voice clients after OXP send errors, and it publishes the
// pair status the display shows.
//
// Thread rules:
// - OnIPAddressChange runs on the "NetworkMonitor" thread; OnLinkUp,
//   OnLinkDown and OnLinkReset for the powerline labels on the powerline
//   monitoring thread, for "ethernet" on the main thread at start-up;
//   RenewIP and TryCheckTransmitError where the main voice client's delegate
//   runs (the UI thread); the master-resolve retry on the monitor's own
//   thread "MasterResolve" (never the scheduler thread: a DNS-SD lookup
//   waits); ConnectToMaster on the UI thread.
// - Locks, each taken alone: m_mutex guards the link states, the last good
//   address, the powerline flag and the drop time, and is never held while
//   the pairing monitor connects or disconnects or a command runs;
//   m_syslogMutex serialises the time and syslog commands with their target;
//   m_resolveMutex guards the retry's due time; the UI relay's mutex is held
//   while ConnectToMaster runs and by the destructor.
// - The destructor first stops the delegate (NetworkMonitor::Remove waits
//   for a call in progress), then the retry thread; work posted to the UI
//   thread afterwards does nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "network/networkmonitor.h"
#include "pairing/dummytransmitter.h"
#include "pairing/pairingmonitor.h"
#include "runtime/threadstart.h"

class CNetworkSettingsController;
class CVoiceClient;
class IPairingStation;
class TWHCPClient;

// What the monitor changes of the interfaces and services (the network
// settings controller's operations; tests fake them).
class ILinkSettings {
 public:
  virtual ~ILinkSettings() = default;
  virtual void SetSSHEnabled(bool enabled) = 0;
  virtual bool IsDHCPEnabled() = 0;
  virtual void StartDHCPClientIfNotRunning() = 0;
  virtual void ApplyStaticSettings(const std::string& interfaceName) = 0;
  virtual void ResetInterfaceToDefaults(const std::string& interfaceName) = 0;
  virtual void AddInterface(const std::string& interfaceName) = 0;
  // "0.0.0.0": no default route.
  virtual void SetDefaultGateway(const std::string& gateway) = 0;
};
std::unique_ptr<ILinkSettings> MakeLinkSettings(CNetworkSettingsController& controller);

// The twhcp client as the link policy drives it.
class ITwhcpLink {
 public:
  virtual ~ITwhcpLink() = default;
  virtual void Clear() = 0;
  virtual std::string GetOxpRouterAddress() = 0;
  // Starts a renewal unless one runs.
  virtual void RenewIP() = 0;
};
std::unique_ptr<ITwhcpLink> MakeTwhcpLink(TWHCPClient& client);

class DualInterfacesNetworkMonitor {
 public:
  enum LinkState : int { kUnknown = 0, kDown = 1, kUp = 2 };
  enum Link { kEthernet = 0, kPowerline = 1, kDhcpPowerline = 2 };
  static const char* const kEthernetLabel;       // "ethernet"
  static const char* const kPowerlineLabel;      // "powerline"
  static const char* const kDhcpPowerlineLabel;  // "dhcp-powerline"
  // The twhcp main station's router and the voice router behind the bridge.
  static const char* const kPowerlineRouter;       // "10.0.0.2"
  static const char* const kPowerlineVoiceRouter;  // "10.0.0.1"
  static constexpr int kResolveRetryMs = 500;

  struct Services {
    Services(IPairingStation& s, ILinkSettings& l, ITwhcpLink& t) : station(s), settings(l), twhcp(t) {}
    IPairingStation& station;
    ILinkSettings& settings;
    ITwhcpLink& twhcp;
    // Null: no DNS-SD browsing yet (pairing logs it).
    IMasterStationBrowser* browser = nullptr;
    // Null: the HTTP form.
    IRemoteStationDisconnect* remoteDisconnect = nullptr;
    // Null: the delegate is not registered (tests call it directly).
    NetworkMonitor* networkMonitor = nullptr;
    // Posts an event; null: the event manager.
    std::function<void(fcEvent*)> postEvent;
    // Runs work on the UI thread; null: an executable UI event.
    std::function<void(std::function<void()>)> runOnUi;
    // Monotonic microseconds; null: the platform clock.
    std::function<int64_t()> nowUs;
    // Pairing's pause while connections drop; null: the platform clock.
    std::function<void(int)> sleepMs;
    int disconnectBoundMs = PairingMonitor::kDisconnectBoundMs;
    // False: no "MasterResolve" thread (tests call OnMDNSResolveEntryToConnect).
    bool startResolveThread = true;
    // False: the dummy stream is not scheduled (tests call RunOnce).
    bool scheduleDummyTransmitter = true;
    uint16_t dummyPort = DummyTransmitter::kPort;
  };

  class Delegate : public NetworkMonitor::Delegate {
   public:
    explicit Delegate(DualInterfacesNetworkMonitor& monitor) : m_monitor(monitor) {}
    void OnLinkUp(const std::string& label) override { m_monitor.OnLinkUp(label); }
    void OnLinkDown(const std::string& label) override { m_monitor.OnLinkDown(label); }
    void OnIPAddressChange(const std::string& name, const std::string& address) override {
      m_monitor.OnIPAddressChange(name, address);
    }
    void OnLinkReset(const std::string& label) override { m_monitor.OnLinkReset(label); }

   private:
    DualInterfacesNetworkMonitor& m_monitor;
  };

  explicit DualInterfacesNetworkMonitor(Services services);
  ~DualInterfacesNetworkMonitor();
  DualInterfacesNetworkMonitor(const DualInterfacesNetworkMonitor&) = delete;
  DualInterfacesNetworkMonitor& operator=(const DualInterfacesNetworkMonitor&) = delete;

  // Hands the voice clients to pairing, then registers the delegate with the
  // network monitor. Main thread, once.
  void Start(std::unique_ptr<IPairingVoiceClients> clients);
  void Start(const std::shared_ptr<CVoiceClient>& main, const std::shared_ptr<CVoiceClient>& secondary,
             const std::shared_ptr<CVoiceClient>& program, const std::shared_ptr<CVoiceClient>& stageAnnounce);
  // The pair status and a menu refresh once the pages exist.
  void PostInitialStatus();
  // The owner's end of the voice clients: the delegate leaves the network
  // monitor (a call in progress finishes first), browsing and the dummy
  // stream stop, and the clients are let go. Main thread.
  void Stop();

  // The start-up decision of the application, before Start.
  void PresetLinkStates(bool ethernetUp, bool powerlineUp);
  int GetLinkState(Link link) const;
  // 0 no link, 1 powerline, 2 Ethernet not connected, 3 Ethernet connected,
  // 4 powerline with DHCP not connected.
  int GetPairStatus(bool connected) const;
  // The application's reconnection request. It sets the powerline drop
  // time on purpose: the drop time is the moment RenewIP's retry interval
  // (the keep-alive time) runs from, and a requested reconnection is such a
  // moment too, so a renewal right after it waits as it would after a drop.
  void SetLastConnectionAttemptUs(int64_t micros);

  void OnLinkUp(const std::string& label);
  void OnLinkDown(const std::string& label);
  void OnIPAddressChange(const std::string& interfaceName, const std::string& address);
  void OnLinkReset(const std::string& label);

  void RenewIP();
  void TryCheckTransmitError();
  void CheckTransmitError();
  void TryPowerLineConnect();
  // One look of the master-resolve retry (its thread, or tests).
  void OnMDNSResolveEntryToConnect();
  bool IsResolveRetryArmed() const;

  PairingMonitor& GetPairingMonitor() { return m_pairing; }
  Delegate& GetDelegate() { return m_delegate; }
  DummyTransmitter& GetDummyTransmitter() { return m_dummy; }
  std::string GetLastGoodAddress() const;
  std::string GetSyslogTarget() const;

 private:
  struct UiRelay {
    std::mutex mutex;
    DualInterfacesNetworkMonitor* owner = nullptr;
  };

  void Post(fcEvent* event);
  void PostPairStatus();
  void PostInterfaceStatus(int status);
  void ApplyAddressSettings(const std::string& interfaceName);
  // The link states with only this link up (the station uses one at a time).
  void SetOnlyLinkUp(Link link);
  void BringUpAddressedLink(Link link, const char* interfaceName, int connectionMode);
  void StartDummy();
  // Disconnects the voice clients after a link went down: true when none of
  // the other links is up (otherwise logs the "Disregarding" line).
  void HandleLinkLost(const std::string& label, bool otherLinkUp);
  void PathA(bool dhcpPowerlineUp, std::string* router);
  void UpdateTimeAndSyslog(const std::string& router);
  bool ArmResolveRetry();
  void ResolveThread();
  void ConnectToMaster();
  int64_t NowUs() const;

  Services m_services;
  Delegate m_delegate;
  PairingMonitor m_pairing;
  std::unique_ptr<IPairingVoiceClients> m_clients;
  DummyTransmitter m_dummy;

  mutable std::mutex m_mutex;
  int m_ethernet = kUnknown;
  int m_powerline = kUnknown;
  int m_PowerlineStatusNoTWHCP = kUnknown;
  std::string m_lastGoodAddress = "0.0.0.0";
  bool m_connectedOverPowerline = false;
  // The last powerline drop or requested reconnection (see
  // SetLastConnectionAttemptUs).
  int64_t m_lastPowerlineDropUs = 0;

  mutable std::mutex m_syslogMutex;
  std::string m_syslogTarget;

  mutable std::mutex m_resolveMutex;
  std::condition_variable m_resolveChanged;
  bool m_resolveArmed = false;
  bool m_resolveStop = false;
  pruntime::Thread m_resolveThread;

  std::shared_ptr<UiRelay> m_uiRelay;
  bool m_registered = false;
};
