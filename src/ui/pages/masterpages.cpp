/*
 * Keeps the menu lists of main stations and servers in step with discovery and presence events,
 * and switches the pairing when the user picks a station, "None" or a typed address. Each list has
 * a map from menu entry id to the item shown: an event for a known item replaces it there and
 * refreshes its entry, while a new item gets an entry through a delegate, which files the item
 * under the new entry's id. Callbacks find the item again by that id. The ids of the parent lists
 * are noted while the menus are queried, so the queries must have run before a choice can be
 * applied.
 */
#include "ui/pages/masterpages.h"

#include <boost/assert.hpp>
#include <utility>

#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pagesupport.h"

// The delegates and QueueEntry recognise a slot by its address, not by its text, so each slot
// needs exactly one definition.
const MenuCallback menucb::MasterStationsMenu::AssignStationNoneCb{"MasterStationsMenu::AssignStationNoneCb"};
const MenuCallback menucb::MasterStationsMenu::ConnectEthernetCb{"MasterStationsMenu::ConnectEthernetCb"};
const MenuCallback menucb::ServersMenu::DynamicParentShowLocalStationCb{"ServersMenu::DynamicParentShowLocalStationCb"};
const MenuCallback menucb::ServersMenu::IPAddressCb{"ServersMenu::IPAddressCb"};
const MenuCallback menucb::ServersMenu::StatusCb{"ServersMenu::StatusCb"};

namespace {

const char* const kMsPressToEdit = "[Press to Edit]";
// Used both as the address to switch to when "None" is chosen and as the editor's value while no
// address is stored.
const char* const kMsNoAddress = "0.0.0.0";

void PostMasterMenuExit() { fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiMenuExit), false); }

}  // namespace

// The id must be new to the map; existing items are exchanged through ReplaceIf. The inner block
// frees the write lock before the refresh is posted, so a callback looking up the map does not
// have to wait for it.
template <class T>
void ThreadSafeSharedPtrMap<T>::Add(unsigned id, Ptr item) {
  {
    ZelWriteLock lock(m_mutex);
    BOOST_ASSERT_MSG(m_map.find(id) == m_map.end(), "m_MenuMap.find(id) == m_MenuMap.end()");
    m_map[id] = std::move(item);
  }
  MenuController::postMenuRefreshEvent(0);
}

// Add is defined in this source file, so each item type used elsewhere has to be instantiated
// here. A map of another type that calls Add fails to link without its own line.
template class ThreadSafeSharedPtrMap<MasterStationItem>;
template class ThreadSafeSharedPtrMap<DeviceHostEvent>;

// ---- Main stations ----

class MasterStationsMenu::StationDelegate : public DynamicMenuHandler::Delegate {
 public:
  StationDelegate(MasterStationsMenu& page, MasterStationItemPtr item) : m_page(page), m_item(std::move(item)) {}
  // Both a filter and a fill-in step. The record arrives with the callback of a possible parent,
  // which must be tested before it is overwritten with the callback of the new station entry.
  bool IsValidParent(TMenuEntries& record) override {
    if (record.callback != &menucb::MasterStationsMenu::ByNameCb) return false;
    record.label = m_item->name;
    record.callback = &menucb::MasterStationsMenu::ConnectEthernetCb;
    record.defaultSelected = m_page.m_pairing.IsCurrentMaster(*m_item);
    return true;
  }
  // "None" keeps the first place.
  unsigned GetSortStart(const TMenuEntries&) override { return 1; }
  // The entry's own id becomes its value and the key of its station in the map. ConnectEthernetCb
  // relies on this pairing to get from an entry to the station.
  void OnEntryCreated(ModelMenuEntry& entry) override {
    entry.value = static_cast<int>(entry.GetId());
    entry.fontSize = 11;
    m_page.m_map.Add(entry.GetId(), m_item);
    FC_TRACE(FC_TRACE_DETAIL, "ZEL-Views",
             "ProcessNewEntry"
                 << " - ADD - serverName=" << m_item->name << ", menuId=" << entry.GetId());
  }

 private:
  MasterStationsMenu& m_page;
  MasterStationItemPtr m_item;
};

// Draw, scroll and cursor are added to the operations for the address editor. An empty poster is
// replaced by the one that hands work to the UI thread; a caller can pass its own to control when
// "None" is added.
MasterStationsMenu::MasterStationsMenu(MenuController& controller, IPairingMonitor& pairing,
                                       IMasterStationSettings& settings, COxrHttpClient& client, Poster post)
    : DynamicMenuHandler(controller, kDefaultOpcodeMask | kRefresh | kDraw | kScroll | kCursor),
      m_controller(controller),
      m_pairing(pairing),
      m_settings(settings),
      m_client(client),
      m_post(post ? std::move(post) : Poster(&PostExecutableToUIThread)),
      m_editor(*this),
      m_alive(std::make_shared<MasterStationsMenu*>(this)) {
  BindCallback(menucb::MasterStationsMenu::ByNameCb, &MasterStationsMenu::ByNameCb);
  BindCallback(menucb::MasterStationsMenu::AssignStationNoneCb, &MasterStationsMenu::AssignStationNoneCb);
  BindCallback(menucb::MasterStationsMenu::ConnectEthernetCb, &MasterStationsMenu::ConnectEthernetCb);
  BindCallback(menucb::MasterStationsMenu::ChooseIPCb, &MasterStationsMenu::ChooseIPCb);
}

// Posted work holds only a weak pointer to m_alive. It gives up when that has expired, or when the
// holder still exists but the page pointer in it has been cleared here.
MasterStationsMenu::~MasterStationsMenu() { *m_alive = nullptr; }

void MasterStationsMenu::QueueEntry(unsigned parentId, const MenuCallback* callback,
                                    std::vector<ModelMenuEntry*>& templates, unsigned sortStart) {
  DynamicMenuHandler::QueueEntry(parentId, callback, templates, sortStart);
  // Only the list by name gets a "None" entry; other parents are done after the base class has
  // queued them.
  if (callback != &menucb::MasterStationsMenu::ByNameCb) return;
  // Queued under the menu lock: "None" is added once the lock is free.
  std::weak_ptr<MasterStationsMenu*> alive = m_alive;
  m_post([alive, parentId] {
    auto page = alive.lock();
    if (!page || *page == nullptr) return;
    TMenuEntries none("None", &menucb::MasterStationsMenu::AssignStationNoneCb);
    // This periodic refresh is what brings the mark back to "None" when the stored station name
    // has become empty.
    none.SetDefaultSelected().SetRefresh(kNoneRefreshSeconds);
    (*page)->AddEntryNow(parentId, none, {});
  });
}

// Moves the mark, puts the cursor on the marked child and selects the list in its own parent. A
// child id of 0 clears the mark but leaves the cursor where it is. The caller holds the menu lock;
// a parent that no longer exists is ignored.
void MasterStationsMenu::MarkChoice_nolock(unsigned parentId, unsigned childId) {
  ModelMenuEntry* parent = ModelMenuEntry::GetById(parentId);
  if (parent == nullptr) return;
  parent->currentId = childId;
  if (childId != 0) parent->cursorId = childId;
  parent->dirty = true;
  parent->Select();
}

// Changes the mark without the cursor, unlike MarkChoice_nolock. An unchanged mark returns early,
// so the periodic refresh does not make the list dirty each time.
void MasterStationsMenu::MarkCurrent_nolock(ModelMenuEntry& parent, unsigned childId) {
  if (parent.currentId == childId) return;
  parent.currentId = childId;
  parent.dirty = true;
}

void MasterStationsMenu::PostMenuExit() { PostMasterMenuExit(); }

bool MasterStationsMenu::ByNameCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<MasterStationsMenu&>(handler);
  // Asks for a fresh list of stations but does not claim the operation: the result is still false.
  if (params.op == kCursor && params.argument == 1) self.m_pairing.RefreshMasterStations();
  return params.op == kQuery;
}

bool MasterStationsMenu::AssignStationNoneCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<MasterStationsMenu&>(handler);
  switch (params.op) {
    case kQuery:
      // In a query pEntry is the parent, so this notes the list by name; the id of "None" itself
      // is known only at kCreated below.
      self.m_byNameEntry = params.pEntry != nullptr ? params.pEntry->GetId() : 0;
      return true;
    case kCreated:
      self.m_noneEntry = params.pEntry->GetId();
      return false;
    case kRefresh:
      // The marks only: this refresh runs every 2 s and must not move a
      // cursor the user is scrolling.
      if (self.m_settings.GetMasterStationName().empty()) {
        ModelMenuEntry* byName = ModelMenuEntry::GetById(self.m_byNameEntry);
        if (byName != nullptr && params.pEntry != nullptr) {
          MarkCurrent_nolock(*byName, params.pEntry->GetId());
          // Marks the list by name in its own parent too, so both levels show that no station is
          // set. The root has no parent to mark.
          if (!byName->IsRoot()) MarkCurrent_nolock(*byName->GetParent(), byName->GetId());
        }
      }
      return true;
    case kApply:
      self.m_pairing.SwitchToMasterStation(kMsNoAddress, self.m_client);
      // Both ids come from queries, this callback's and that of ChooseIPCb, so both lists have to
      // be built before "None" can be applied.
      BOOST_ASSERT_MSG(self.m_byIpEntry != 0, "m_ByIpEntry != NULL");
      BOOST_ASSERT_MSG(self.m_byNameEntry != 0, "m_ByNameEntry != NULL");
      // Resets the address editor as well, so that its page does not go on showing the address
      // that was just given up.
      self.m_editor.SetMaskMode(false);
      self.m_editor.Init(kMsNoAddress, kMsPressToEdit);
      MarkChoice_nolock(self.m_byNameEntry, self.m_noneEntry);
      self.PostMenuExit();
      return true;
    default:
      return false;
  }
}

bool MasterStationsMenu::ConnectEthernetCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<MasterStationsMenu&>(handler);
  if (params.op != kRefresh && params.op != kApply) return params.op == kQuery;
  // Such a refresh names no entry, so there is no station to look up.
  if (params.op == kRefresh && params.extra == 0) {
    FC_TRACE(FC_TRACE_VERBOSE, "ZEL-Views",
             "ConnectEthernetCb"
                 << " - ignore irrelevant menu refresh !!!");
    return false;
  }
  const unsigned id = static_cast<unsigned>(params.extra);
  // The shared pointer keeps this station alive for the rest of the call, even if a discovery
  // event replaces or removes it in the map meanwhile.
  MasterStationItemPtr item = self.m_map.Find(id);
  // The entry can outlast its station for a moment, because a removal clears the map before the
  // menu entry. Nothing is switched then.
  if (!item) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Views", "ConnectEthernetCb - LOOKUP - serverName=??????????, menuId=" << id);
    return false;
  }
  if (params.op == kRefresh) {
    FC_TRACE(FC_TRACE_VERBOSE, "ZEL-Views",
             "ConnectEthernetCb"
                 << " - LOOKUP - serverName=" << item->name << ", menuId=" << id);
    params.text = item->name;
    params.current = self.m_pairing.IsCurrentMaster(*item);
    return true;
  }
  self.m_pairing.SwitchToServerItem(*item, self.m_client);
  BOOST_ASSERT_MSG(self.m_byNameEntry != 0, "m_ByNameEntry != NULL");
  // Selects the list by name in its parent, so the choice by name takes over from the one by
  // address.
  if (ModelMenuEntry* byName = ModelMenuEntry::GetById(self.m_byNameEntry)) byName->Select();
  self.PostMenuExit();
  return true;
}

// Replaces whatever the editor holds with the stored address, so callers must not use it while an
// edit is to be kept.
void MasterStationsMenu::LoadEditor() {
  std::string address = m_settings.GetMasterEthernetIpAddr();
  if (address.empty()) address = kMsNoAddress;
  m_editor.SetMaskMode(false);
  m_editor.Init(address, kMsPressToEdit);
}

bool MasterStationsMenu::ChooseIPCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<MasterStationsMenu&>(handler);
  switch (params.op) {
    case kQuery:
      self.m_byIpEntry = params.pEntry != nullptr ? params.pEntry->GetId() : 0;
      return true;
    case kDraw:
      // While the editor only shows its value, each paint picks up the stored address, so a change
      // made elsewhere appears. In its other states a reload would wipe out what the user is
      // entering.
      if (self.m_editor.GetState() == CIPEntryComponent::kShowValue) self.LoadEditor();
      if (params.display != nullptr) self.m_editor.OnPaint(*params.display);
      return true;
    case kCursor:
      // Argument 0 reloads the stored address in whatever state the editor is, which drops an
      // unfinished edit.
      if (params.argument != 0) return false;
      self.LoadEditor();
      return true;
    case kScroll:
      self.m_editor.Scroll(params.argument);
      return true;
    case kApply:
      // Passes the key press on to the editor; the finished address comes back through
      // ChooseMSIP::Apply.
      self.m_editor.Key();
      return true;
    default:
      return false;
  }
}

// A typed address belongs to no entry of the list by name, so the mark there goes to "None" while
// its cursor stays put. The list by address is then selected instead, the reverse of what
// ConnectEthernetCb does.
void MasterStationsMenu::ChooseMSIP::Apply(const std::string& text) {
  m_parent.m_pairing.SwitchToMasterStation(text, m_parent.m_client);
  BOOST_ASSERT_MSG(m_parent.m_byNameEntry != 0, "m_parent.m_ByNameEntry != NULL");
  BOOST_ASSERT_MSG(m_parent.m_byIpEntry != 0, "m_parent.m_ByIpEntry != NULL");
  if (ModelMenuEntry* byName = ModelMenuEntry::GetById(m_parent.m_byNameEntry)) {
    byName->currentId = m_parent.m_noneEntry;
    byName->dirty = true;
  }
  if (ModelMenuEntry* byIp = ModelMenuEntry::GetById(m_parent.m_byIpEntry)) byIp->Select();
  m_parent.PostMenuExit();
}

// The delegate lives only for this call. What lasts is the shared pointer to the station that
// OnEntryCreated puts in the map.
void MasterStationsMenu::ProcessNewEntry(const MasterStationItemPtr& item) {
  StationDelegate delegate(*this, item);
  AddSortedEntry(delegate);
}

// Types 0 to 2 are handled alike, as "present or changed": whether the station is new is decided
// by the map, not by the type. Type 3 removes it, and other types are only logged.
void MasterStationsMenu::OnDiscoveryEvent(int type, const MasterStationItemPtr& item) {
  if (!item) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Views",
             "MasterStationsMenu::OnDiscoveryEvent() without a server item, eventType=" << type);
    return;
  }
  auto same = [&item](const MasterStationItem& other) { return other.IsSameStation(*item); };
  if (type >= 0 && type < 3) {
    // The item is exchanged before the entries are refreshed, because the refresh reads the name
    // from the map. For a station shown by entry 42 this gives the ids {42}, entry 42 is refreshed
    // and no entry is added; an empty result means a new station.
    const std::vector<unsigned> ids = m_map.ReplaceIf(same, item);
    for (unsigned id : ids) m_controller.RefreshEntry(id, 1);
    const bool master = m_pairing.IsCurrentMaster(*item);
    if (ids.empty()) {
      ProcessNewEntry(item);
    } else {
      FC_TRACE(FC_TRACE_DETAIL, "ZEL-Views",
               "OnDiscoveryEvent"
                   << " - UPDATE - serverName=" << item->name);
      // Only an already listed station needs this; a new entry gets its mark from the delegate's
      // IsValidParent.
      if (master) m_controller.SetHilight(m_byNameEntry, ids.front());
    }
    // The current main station may have been renamed, and the stored name follows it. The
    // comparison avoids writing the same name again on each event.
    if (master && item->name != m_settings.GetMasterStationName()) {
      FC_TRACE(FC_TRACE_DETAIL, "ZEL-Views",
               "OnDiscoveryEvent"
                   << " - this is our pairing server, so store internally its updated name --> " << item->name);
      m_settings.SetMasterStationName(item->name);
    }
    // Pairs again only while no voice client is connected, so repeated events for the current
    // station do not disturb a working connection.
    if (master && !m_pairing.AreVoiceClientsConnected()) {
      FC_TRACE(FC_TRACE_DETAIL, "ZEL-Views", "Auto-pairing to configured pairing server " << item->name);
      m_pairing.SwitchToServerItem(*item, m_client);
    }
  } else if (type == 3) {
    FC_TRACE(FC_TRACE_DETAIL, "ZEL-Views",
             "OnDiscoveryEvent"
                 << " - REMOVE - serverName=" << item->name);
    // The station leaves the map first, so a late refresh or apply of its entry finds nothing and
    // returns false.
    for (unsigned id : m_map.RemoveIf(same)) m_controller.RemoveEntry(id);
    m_pairing.RefreshMasterStations();
  } else {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Views",
             "MasterStationsMenu::OnDiscoveryEvent() UNKNOWN Discovery event type, eventType=" << type);
  }
}

// ---- Servers ----

class ServersMenu::HostDelegate : public DynamicMenuHandler::Delegate {
 public:
  HostDelegate(ServersMenu& page, std::shared_ptr<const DeviceHostEvent> event)
      : m_page(page), m_event(std::move(event)) {}
  // Accepts only the parent of the host list and turns the record into the host's entry. The host
  // id set as value here lasts only until OnEntryCreated.
  bool IsValidParent(TMenuEntries& record) override {
    if (record.callback != &menucb::ServersMenu::DynamicParentShowLocalStationCb) return false;
    record.label = m_event->name;
    record.value = static_cast<int32_t>(m_event->hostId);
    return true;
  }
  void OnEntryCreated(ModelMenuEntry& entry) override {
    // Replaces the host id with the entry's own id, because the address and status lines below the
    // host use their parent's value as the key into the map.
    entry.value = static_cast<int>(entry.GetId());
    entry.fontSize = 11;
    m_page.m_map.Add(entry.GetId(), m_event);
  }

 private:
  ServersMenu& m_page;
  std::shared_ptr<const DeviceHostEvent> m_event;
};

ServersMenu::ServersMenu(MenuController& controller, IServerLinkStatus& status)
    : DynamicMenuHandler(controller, kDefaultOpcodeMask | kRefresh), m_status(status) {
  BindCallback(menucb::ServersMenu::DynamicParentShowLocalStationCb, &ServersMenu::HostCb);
  BindCallback(menucb::ServersMenu::IPAddressCb, &ServersMenu::IPAddressCb);
  BindCallback(menucb::ServersMenu::StatusCb, &ServersMenu::StatusCb);
}

// The hosts are keyed by id, so a name needs a walk through them. Offline hosts count too, since
// only a removal erases the name.
bool ServersMenu::HasHostNamed(const std::string& name) {
  ZelReadLock lock(m_hostsMutex);
  for (const auto& host : m_hosts) {
    if (host.second == name) return true;
  }
  return false;
}

void ServersMenu::OnStationInfoEvent(const DeviceHostEvent& event) {
  // One copy is shared by the map and the delegate, so the caller's event need not outlive this
  // call.
  auto shared = std::make_shared<const DeviceHostEvent>(event);
  FC_TRACE(FC_TRACE_LIFE, "ZEL-Views",
           "ServersMenu::OnStationInfoEvent() " << event.name << event.hostId << event.address);
  auto sameHost = [&event](const DeviceHostEvent& other) { return other.hostId == event.hostId; };
  switch (event.type) {
    case DeviceHostEvent::kPresent:
    case DeviceHostEvent::kOffline: {
      {
        // The block frees the host lock before the menu work below, so the two are not held
        // together.
        ZelWriteLock lock(m_hostsMutex);
        m_hosts[event.hostId] = event.name;
      }
      const std::vector<unsigned> ids = m_map.ReplaceIf(sameHost, shared);
      for (unsigned id : ids) Controller().RefreshEntry(id, 0);
      if (ids.empty()) {
        if (event.hostId == ModelMenuEntry::SORT_NOT_USING_INDEX) {
          // The host id orders the list; 0 cannot stand in it.
          FC_TRACE(FC_TRACE_ERROR, "ZEL-Views",
                   "ServersMenu::OnStationInfoEvent() host id 0 not listed: " << event.name);
        } else {
          HostDelegate delegate(*this, shared);
          // The host id is the sort index, so the place in the list depends on the id and not on
          // the order in which hosts are reported.
          AddIndexedEntry(delegate, event.hostId);
        }
      }
      if (m_map.Size() != 0) MenuController::postMenuRefreshEvents(m_map.Ids());
      break;
    }
    case DeviceHostEvent::kRemoved: {
      {
        ZelWriteLock lock(m_hostsMutex);
        m_hosts.erase(event.hostId);
      }
      // RemoveIf hands back the entry ids it dropped, which is the only link from the host to its
      // menu entries.
      for (unsigned id : m_map.RemoveIf(sameHost)) Controller().RemoveEntry(id);
      break;
    }
    default:
      FC_TRACE(FC_TRACE_ERROR, "ZEL-Views",
               "ServersMenu::OnStationInfoEvent() UNKNOWN Station Presence event type, eventType=" << event.type);
      break;
  }
}

bool ServersMenu::HostCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<ServersMenu&>(handler);
  if (params.op != kRefresh) return params.op == kQuery;
  if (params.extra == 0) {
    FC_TRACE(FC_TRACE_VERBOSE, "ZEL-Views",
             "DynamicParentShowLocalStationCb"
                 << " - ignore irrelevant menu refresh !!!");
    return false;
  }
  // A host that has gone from the map leaves the text as it was, and the refresh still counts as
  // handled, unlike in ConnectEthernetCb.
  if (auto host = self.m_map.Find(static_cast<unsigned>(params.extra))) params.text = host->name;
  return true;
}

bool ServersMenu::IPAddressCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<ServersMenu&>(handler);
  if (params.op != kRefresh) return params.op == kQuery;
  // The parent is the host's entry, whose value is its own entry id and not the host id.
  auto host = self.m_map.Find(static_cast<unsigned>(params.GetValueOfParent(1)));
  params.text = host ? "IP: " + host->address : std::string("IP: UNKNOWN");
  return true;
}

bool ServersMenu::StatusCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<ServersMenu&>(handler);
  if (params.op != kRefresh) return params.op == kQuery;
  auto host = self.m_map.Find(static_cast<unsigned>(params.GetValueOfParent(1)));
  if (!host) {
    params.text = "Status: UNKNOWN";
  } else if (host->type == DeviceHostEvent::kOffline) {
    params.text = "Status: OFFLINE";
  } else if (host->type == DeviceHostEvent::kPresent) {
    // The link state is that of this station, so all present hosts show the same text. Mode 3
    // needs a connected link master and mode 2 connected link members; mode 1 shows SEPARATED
    // whatever the links. Mode 2 without connected members, or an unlisted mode such as 0, gives
    // UNLINKED.
    const int mode = self.m_status.GetMasterStationMode();
    const bool linked =
        (mode == 3 && self.m_status.HasConnectedLinkMaster()) || (mode == 2 && self.m_status.HasConnectedLinkMembers());
    params.text = mode == 1 ? "Status: SEPARATED" : linked ? "Status: LINKED" : "Status: UNLINKED";
  }
  return true;
}

// ---- Set-up ----

namespace {

class ConfigMasterStationSettings : public IMasterStationSettings {
 public:
  explicit ConfigMasterStationSettings(ZELConfig& config) : m_config(config) {}
  std::string GetMasterStationName() override { return m_config.GetMasterStationName(); }
  // Writes the name to the station's configuration and to the client configuration, so the two
  // agree. Reading uses the station's configuration alone.
  void SetMasterStationName(const std::string& name) override {
    m_config.SetMasterStationName(name);
    IClientConfig::Instance().SetMediaServerName(name);
  }
  std::string GetMasterEthernetIpAddr() override { return m_config.GetMasterEthernetIpAddr(); }

 private:
  ZELConfig& m_config;
};

}  // namespace

// The result keeps a reference to config, which therefore has to outlive it.
std::unique_ptr<IMasterStationSettings> MakeMasterStationSettings(ZELConfig& config) {
  return std::make_unique<ConfigMasterStationSettings>(config);
}

MasterStationsMenu* RegisterMasterStationsMenu(MenuFactory& factory, MenuController& controller,
                                               IPairingMonitor& pairing, IMasterStationSettings& settings,
                                               COxrHttpClient& client) {
  // No poster is passed, so "None" is added through the default one on the UI thread.
  return RegisterNewPage(factory, new MasterStationsMenu(controller, pairing, settings, client));
}

ServersMenu* RegisterServersMenu(MenuFactory& factory, MenuController& controller, IServerLinkStatus& status) {
  return RegisterNewPage(factory, new ServersMenu(controller, status));
}
