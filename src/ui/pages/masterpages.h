// "Pair to Station": the main stations found by DNS-SD listed under
// "By Name" (with "None" first), the address editor under "By Address", and
// automatic pairing with the configured main station when it shows up while
// the voice clients are down. Beside it the servers page, which keeps the
// hosts the station hears of (their address and link status) for menus that
// list them and for the station name check.
// The pairing monitor, the discovery events and the station presence belong
// to other parts of the station: the pages reach them through the narrow
// interfaces below, and the owners hand events to the On... operations on
// the UI thread.
// Thread rules: events and callbacks run on the UI thread, except the timed
// refreshes (opCode 4) the "MenuRefresh" thread sends under the menu lock.
// Each id-to-item map has its own reader/writer lock, taken after the menu
// lock when both are held and never held while a menu operation runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/threadannotations.h"
#include "ui/menu/entrywidgets.h"
#include "ui/menu/menuhandler.h"
#include "ui/pages/stationpages.h"

class COxrHttpClient;
class MenuController;
class MenuFactory;
class ZELConfig;

// The run-time callback slots of these pages (no static record names them).
namespace menucb {
namespace MasterStationsMenu {
extern const MenuCallback AssignStationNoneCb;
extern const MenuCallback ConnectEthernetCb;
}  // namespace MasterStationsMenu
namespace ServersMenu {
extern const MenuCallback DynamicParentShowLocalStationCb;
extern const MenuCallback IPAddressCb;
extern const MenuCallback StatusCb;
}  // namespace ServersMenu
}  // namespace menucb

// A main station found by DNS-SD, as the page needs it.
struct MasterStationItem {
  static constexpr uint64_t kNoId = ~uint64_t(0);
  uint64_t id = kNoId;
  std::string name;
  std::string address;

  // The same station: both ids valid and equal, else equal names.
  bool IsSameStation(const MasterStationItem& other) const {
    if (id != kNoId && other.id != kNoId) return id == other.id;
    return name == other.name;
  }
};
typedef std::shared_ptr<const MasterStationItem> MasterStationItemPtr;

// What the page needs of the pairing monitor. Its operations may be called
// under the menu lock and must not take it.
class IPairingMonitor {
 public:
  virtual ~IPairingMonitor() = default;
  // Whether the item is the main station the station is configured to pair
  // with (how a station is identified is the monitor's business).
  virtual bool IsCurrentMaster(const MasterStationItem& item) = 0;
  virtual bool AreVoiceClientsConnected() = 0;
  // Pairs with a discovered main station, or with an address ("0.0.0.0":
  // pair with none).
  virtual void SwitchToServerItem(const MasterStationItem& item, COxrHttpClient& client) = 0;
  virtual void SwitchToMasterStation(const std::string& address, COxrHttpClient& client) = 0;
  // Flushes stale browse results.
  virtual void RefreshMasterStations() = 0;
};

// The paired main station's stored settings.
class IMasterStationSettings {
 public:
  virtual ~IMasterStationSettings() = default;
  virtual std::string GetMasterStationName() = 0;
  // Stores the name as the paired main station's and as the voice clients'
  // media server name.
  virtual void SetMasterStationName(const std::string& name) = 0;
  virtual std::string GetMasterEthernetIpAddr() = 0;
};

// Menu id to shared item under a reader/writer lock: lookups shared,
// changes exclusive. Adding an id that is present is fatal; every add ends,
// after the lock is released, with a full menu refresh.
template <class T>
class ThreadSafeSharedPtrMap {
 public:
  typedef std::shared_ptr<const T> Ptr;

  void Add(unsigned id, Ptr item);
  Ptr Find(unsigned id) const {
    ZelReadLock lock(m_mutex);
    auto it = m_map.find(id);
    return it == m_map.end() ? nullptr : it->second;
  }
  // Gives every matching entry the item; the ids changed.
  std::vector<unsigned> ReplaceIf(const std::function<bool(const T&)>& match, const Ptr& item) {
    std::vector<unsigned> ids;
    ZelWriteLock lock(m_mutex);
    for (auto& entry : m_map) {
      if (match(*entry.second)) entry.second = item, ids.push_back(entry.first);
    }
    return ids;
  }
  // Removes every matching entry; the ids removed.
  std::vector<unsigned> RemoveIf(const std::function<bool(const T&)>& match) {
    std::vector<unsigned> ids;
    ZelWriteLock lock(m_mutex);
    for (auto it = m_map.begin(); it != m_map.end();) {
      if (match(*it->second)) {
        ids.push_back(it->first);
        it = m_map.erase(it);
      } else {
        ++it;
      }
    }
    return ids;
  }
  std::vector<unsigned> FindIds(const std::function<bool(const T&)>& match) const {
    std::vector<unsigned> ids;
    ZelReadLock lock(m_mutex);
    for (const auto& entry : m_map) {
      if (match(*entry.second)) ids.push_back(entry.first);
    }
    return ids;
  }
  std::vector<unsigned> Ids() const {
    return FindIds([](const T&) { return true; });
  }
  size_t Size() const {
    ZelReadLock lock(m_mutex);
    return m_map.size();
  }

 private:
  mutable ZelSharedMutex m_mutex;
  std::map<unsigned, Ptr> m_map ZEL_GUARDED_BY(m_mutex);
};

class MasterStationsMenu : public DynamicMenuHandler {
 public:
  typedef std::function<void(std::function<void()>)> Poster;
  static constexpr int kNoneRefreshSeconds = 2;

  // post: hands work to the UI thread (null: the UI dispatcher); menu work
  // that a callback or a queued parent asks for runs there, outside the
  // menu lock.
  MasterStationsMenu(MenuController& controller, IPairingMonitor& pairing, IMasterStationSettings& settings,
                     COxrHttpClient& client, Poster post = nullptr);
  ~MasterStationsMenu() override;

  void QueueEntry(unsigned parentId, const MenuCallback* callback, std::vector<ModelMenuEntry*>& templates,
                  unsigned sortStart) override;

  // "uiDiscoveryEvent" (47): 0 added, 1 updated, 3 removed.
  void OnDiscoveryEvent(int type, const MasterStationItemPtr& item);

  const CIPEntryComponent& GetEditor() const { return m_editor; }
  size_t GetStationCount() const { return m_map.Size(); }

 private:
  class ChooseMSIP : public CIPEntryComponent {
   public:
    explicit ChooseMSIP(MasterStationsMenu& parent) : m_parent(parent) {}
    void Apply(const std::string& text) override;

   private:
    MasterStationsMenu& m_parent;
  };
  class StationDelegate;

  static bool ByNameCb(MenuHandler& handler, TCallbackParams& params);
  static bool AssignStationNoneCb(MenuHandler& handler, TCallbackParams& params);
  static bool ConnectEthernetCb(MenuHandler& handler, TCallbackParams& params);
  static bool ChooseIPCb(MenuHandler& handler, TCallbackParams& params);
  void ProcessNewEntry(const MasterStationItemPtr& item);
  void LoadEditor();
  // Under the menu lock: "child" becomes the current choice of "parent" and
  // "parent" that of its own parent.
  static void MarkChoice_nolock(unsigned parentId, unsigned childId);
  // Under the menu lock: the child becomes the parent's current choice; the
  // cursor stays.
  static void MarkCurrent_nolock(ModelMenuEntry& parent, unsigned childId);
  void PostMenuExit();

  MenuController& m_controller;
  IPairingMonitor& m_pairing;
  IMasterStationSettings& m_settings;
  COxrHttpClient& m_client;
  Poster m_post;
  ChooseMSIP m_editor;
  unsigned m_byNameEntry = 0;
  unsigned m_byIpEntry = 0;
  unsigned m_noneEntry = 0;
  ThreadSafeSharedPtrMap<MasterStationItem> m_map;
  // Work posted to the UI thread runs only while the page lives.
  std::shared_ptr<MasterStationsMenu*> m_alive;
};

// A host the station hears of ("uiZELDeviceHostEvent").
struct DeviceHostEvent {
  enum Type { kPresent = 0, kOffline = 1, kRemoved = 2 };
  int type = kPresent;
  uint32_t hostId = 0;
  std::string name;
  std::string address;
};

// What the status line needs of the station.
class IServerLinkStatus {
 public:
  virtual ~IServerLinkStatus() = default;
  // "master_station_mode": 1 separated, 2 link master, 3 link member.
  virtual int GetMasterStationMode() = 0;
  virtual bool HasConnectedLinkMaster() = 0;
  virtual bool HasConnectedLinkMembers() = 0;
};

class ServersMenu : public DynamicMenuHandler, public IKnownHosts {
 public:
  ServersMenu(MenuController& controller, IServerLinkStatus& status);

  void OnStationInfoEvent(const DeviceHostEvent& event);
  // Any thread (the station name check).
  bool HasHostNamed(const std::string& name) override;
  size_t GetEntryCount() const { return m_map.Size(); }

 private:
  class HostDelegate;

  static bool HostCb(MenuHandler& handler, TCallbackParams& params);
  static bool IPAddressCb(MenuHandler& handler, TCallbackParams& params);
  static bool StatusCb(MenuHandler& handler, TCallbackParams& params);

  IServerLinkStatus& m_status;
  ThreadSafeSharedPtrMap<DeviceHostEvent> m_map;
  // Every host heard of by id, also while no menu lists hosts.
  mutable ZelSharedMutex m_hostsMutex;
  std::map<uint32_t, std::string> m_hosts ZEL_GUARDED_BY(m_hostsMutex);
};

// The station's own forms of the settings and link status, over the
// configuration (and the client configuration for the media server name).
std::unique_ptr<IMasterStationSettings> MakeMasterStationSettings(ZELConfig& config);

// The InitMenus steps: registers the page (a second one is fatal) and
// returns it, owned by the factory; the owners route the discovery and host
// events to it.
MasterStationsMenu* RegisterMasterStationsMenu(MenuFactory& factory, MenuController& controller,
                                               IPairingMonitor& pairing, IMasterStationSettings& settings,
                                               COxrHttpClient& client);
ServersMenu* RegisterServersMenu(MenuFactory& factory, MenuController& controller, IServerLinkStatus& status);
