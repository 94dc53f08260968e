// The pairing of the station with one main station: the four voice clients
// that log into it, the DNS-SD browsing that lists the main stations on the
// network (only those of a compatible software version reach the menu), and
// the switches from one main station to another. A switch first tells the
// old main station, by a REST call, to drop this station's three ids, so
// that the station is never logged in twice.
//
// Thread rules:
// - ConnectVoiceClients / DisconnectVoiceClients run on the calling thread
//   (the network monitor's, the powerline monitoring thread, the UI thread).
//   DisconnectVoiceClients waits for the old connections to drop, at most
//   the disconnect bound; on the scheduler thread ("OxpProcessing") it never
//   waits, since the connections it waits for are served there.
// - The switch operations run on the UI thread (menu, REST pair route).
// - The OnServer... operations run on the DNS-SD response thread and only
//   post events.
// - Lock: m_browseMutex, taken by StartBrowsing, StopBrowsing and
//   RefreshMasterStations alone, around the browser calls only; never held
//   while voice clients connect or disconnect. The voice client slots are
//   written once by SetVoiceClients before any other thread uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "twfc/fcevent.h"
#include "ui/pages/masterpages.h"

class COxrHttpClient;
class IPairingStation;

// The voice clients as pairing drives them. The station's form goes through
// the CVoiceClient objects (VoiceClientSet); tests fake it.
class IPairingVoiceClients {
 public:
  virtual ~IPairingVoiceClients() = default;
  virtual bool HasMain() = 0;
  // Sets the main client's user name and connects it (it brings up its
  // linked clients).
  virtual void ConnectMain(const std::string& userName) = 0;
  // Disconnects main, secondary, stage-announce and program, in this order.
  virtual void DisconnectAll() = 0;
  // The main client and all its linked clients are connected.
  virtual bool AreConnected() = 0;
  // Lets the clients go: afterwards the operations reach none of them.
  virtual void Release() {}
};

// DNS-SD as pairing needs it: the daemon control and the browser of the
// main stations' service type. Implemented over the discovery library's
// daemon and browser; the browser hands what it finds to the OnServer...
// operations of the pairing monitor.
class IMasterStationBrowser {
 public:
  virtual ~IMasterStationBrowser() = default;
  virtual bool IsDaemonRunning() = 0;
  virtual void StartDaemon() = 0;
  virtual bool IsBrowsing() = 0;
  virtual void StartBrowsing(const std::string& interfaceName) = 0;
  virtual void StopBrowsing() = 0;
  // Stale entries are re-confirmed with the daemon.
  virtual void Refresh() = 0;
};

// The request that tells a main station to drop this station's ids. The
// station's form builds the POST and sends it blocking through the client.
class IRemoteStationDisconnect {
 public:
  virtual ~IRemoteStationDisconnect() = default;
  virtual void Send(COxrHttpClient& client, const std::string& host, const std::string& uri,
                    const std::string& body) = 0;
};
std::unique_ptr<IRemoteStationDisconnect> MakeHttpRemoteStationDisconnect();

// A main station as DNS-SD announces it.
struct DiscoveredServer {
  std::string name;
  uint64_t id = MasterStationItem::kNoId;
  std::string version;
};

// "uiDiscoveryEvent" (47): 0 added, 1 updated, 3 removed.
class ZELDiscoveryEvent : public fcEventUI {
 public:
  enum Type { kAdded = 0, kUpdated = 1, kRemoved = 3 };
  ZELDiscoveryEvent(int type, MasterStationItemPtr item) : fcEventUI(uiDiscoveryEvent, type), m_item(std::move(item)) {}
  fcEvent* Clone() const override { return new ZELDiscoveryEvent(*this); }
  int GetType() const { return GetData(); }
  const MasterStationItemPtr& GetItem() const { return m_item; }

 protected:
  ZELDiscoveryEvent(const ZELDiscoveryEvent&) = default;

 private:
  MasterStationItemPtr m_item;
};

class PairingMonitor : public IPairingMonitor {
 public:
  // Pair status values posted while the clients change.
  static constexpr int kStatusConnecting = 5;
  static constexpr int kStatusDisconnecting = 6;
  static constexpr int kDisconnectPollMs = 250;
  static constexpr int kDisconnectBoundMs = 5000;
  static const char* const kServiceType;       // "_tw-kv-oxr._udp"
  static const char* const kOldestCompatible;  // "zel-3.1.0.0"

  enum class SwitchResult { kSwitched, kUnchanged, kRefused };

  struct Services {
    explicit Services(IPairingStation& s) : station(s) {}
    IPairingStation& station;
    // Null: no browsing (logged at each start).
    IMasterStationBrowser* browser = nullptr;
    // Null: the HTTP form.
    IRemoteStationDisconnect* remoteDisconnect = nullptr;
    // The primary interface to browse on (the network monitor's).
    std::function<std::string()> primaryInterface;
    // Posts an event; null: the event manager.
    std::function<void(fcEvent*)> postEvent;
    // Sleeps between looks at dropping connections; null: the platform clock.
    std::function<void(int)> sleepMs;
    int disconnectBoundMs = kDisconnectBoundMs;
  };

  explicit PairingMonitor(Services services);
  ~PairingMonitor() override;
  PairingMonitor(const PairingMonitor&) = delete;
  PairingMonitor& operator=(const PairingMonitor&) = delete;

  // Once, before any other thread uses the monitor (not owned).
  void SetVoiceClients(IPairingVoiceClients* clients) { m_clients = clients; }
  void SetBrowser(IMasterStationBrowser* browser) { m_services.browser = browser; }

  void ConnectVoiceClients();
  // True when the connections dropped within the bound (or none existed).
  bool DisconnectVoiceClients();
  bool AreVoiceClientsConnected() override;

  void StartBrowsing();
  void StopBrowsing();
  void RefreshMasterStations() override;

  bool IsCurrentMaster(const MasterStationItem& item) override;
  void SwitchToServerItem(const MasterStationItem& item, COxrHttpClient& client) override;
  void SwitchToMasterStation(const std::string& address, COxrHttpClient& client) override;
  // The switch to a main station by address ("0.0.0.0" unpairs). Anything
  // but a dotted IPv4 address is refused with a log line and changes
  // nothing. client null: the old main station is not told.
  SwitchResult PairWithAddress(const std::string& address, COxrHttpClient* client);
  // The switch to a main station found by DNS-SD.
  SwitchResult PairWithName(const std::string& name, uint32_t id, COxrHttpClient* client);
  // Tells the paired main station to drop this station's ids (skipped, with
  // a log line, when its address is not known).
  void ForceRemoteStationDisconnect(COxrHttpClient& client);

  // The browser's findings (DNS-SD response thread).
  void OnServerAdded(const DiscoveredServer& server);
  void OnServerUpdated(const DiscoveredServer& server);
  void OnServerRemoved(const DiscoveredServer& server);
  static bool IsVersionCompatible(const std::string& version);

 private:
  void Post(fcEvent* event);
  void PostPairStatus(int status);
  void PostDiscovery(int type, const DiscoveredServer& server);

  Services m_services;
  std::unique_ptr<IRemoteStationDisconnect> m_ownRemoteDisconnect;
  IPairingVoiceClients* m_clients = nullptr;
  std::mutex m_browseMutex;
};
