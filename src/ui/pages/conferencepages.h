// The conference pages of the keysets: each keyset's "Channel Assign" list
// (a fixed "None" entry, then one entry per conference the station knows, in
// conference-number order, following the presence data), and the keysets'
// "Sec. Talk Action" choices. A role's keyset assignment reaches them
// through their Action operations, so the marks follow the setting in force.
//
// While a keyset is on a stacked conference group its list is read-only,
// "None" carries the group's name, and only the group's members are shown.
// Thread rules: conference events, keys and Actions run on the UI dispatcher
// thread; the refresh thread draws the conference entries (opCode 4) under
// the menu lock. The node-to-conference map has its own reader/writer lock,
// taken inside the menu lock or alone, never around a controller call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "presence/conference.h"
#include "runtime/threadannotations.h"
#include "twfc/fcsharedptr.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menuhandler.h"

class CKeysetList;
class RoleMenuRegistry;
class ZELConferenceConfigEvent;
template <class T, class Event>
class UIEventHandler;

// The callback slots of run-time entries (no record of the trees names
// them: the pages make these entries themselves).
namespace menucb {
namespace ConferencesMenu {
extern const MenuCallback AssignNoneCb;
extern const MenuCallback AssignConferenceToKeySetCb;
extern const MenuCallback ConferenceNameCb;
}  // namespace ConferencesMenu
}  // namespace menucb

// Which menu nodes show which presence item: node id -> (item key, item).
template <class T>
class MenuPresenceMap {
 public:
  using Item = FCSharedPtr<T>;

  explicit MenuPresenceMap(MenuController& controller) : m_controller(controller) {}

  // Fatal when the node is already mapped. Posts a full menu refresh.
  void Add(unsigned id, uint32_t key, const Item& item);
  // The item of a node, empty when the node is not mapped.
  Item Find(unsigned id) const;
  bool HasKey(uint32_t key) const;
  // Refreshes every node of the key (outside the menu lock); false when the
  // key has none.
  bool RefreshEntriesOf(uint32_t key, int mask);
  // Forgets every node of the key and removes it from the menus (outside the
  // menu lock).
  void RemoveEntriesOf(uint32_t key);
  size_t Size() const;

 private:
  std::vector<unsigned> IdsOf(uint32_t key) const;

  mutable ZelSharedMutex m_mutex;
  std::map<unsigned, std::pair<uint32_t, Item>> m_map ZEL_GUARDED_BY(m_mutex);
  MenuController& m_controller;
};

class ConferencesMenu : public DynamicMenuHandler {
 public:
  // boardType: the board's type (the beltpack, 3, does not copy the mute
  // of another keyset on the same conference). subscribe: listen to UI
  // event 7 on the event manager (tests hand events in directly).
  ConferencesMenu(MenuController& controller, CKeysetList& keysets, int32_t boardType, bool subscribe = true);
  ~ConferencesMenu() override;

  void QueueEntry(unsigned parentId, const MenuCallback* callback, std::vector<ModelMenuEntry*>& templates,
                  unsigned sortStart) override;

  // A role assigns the conference (0 none) to the keyset.
  void Action(int keyset, uint32_t key);

  // UI event 7: a conference was configured or removed.
  void OnConferenceConfigEvent(const ZELConferenceConfigEvent& event);

  // Conferences 0 to 65535 other than the stacked groups 252 to 255.
  static bool IsMenuConference(int64_t id);
  static bool IsStackedGroup(int64_t id) { return id >= 252 && id <= 255; }

  // The "None" node of each keyset (0 until its list is built).
  unsigned NoneNode(unsigned keyset) const { return keyset < m_NoneEntries.size() ? m_NoneEntries[keyset] : 0; }
  const MenuPresenceMap<Presence::Conference>& Map() const { return m_map; }

 private:
  class EntryDelegate;
  // Matches the entry of a conference in a keyset's list.
  class Matcher : public MenuHandler::Matcher {
   public:
    Matcher(unsigned keyset, uint32_t key);
    bool Match(const TCallbackParams& params) const override;

   private:
    unsigned m_keyset;
    uint32_t m_key;
  };
  // Matches the "None" entry of a keyset's list.
  class NoneMatcher : public MenuHandler::Matcher {
   public:
    explicit NoneMatcher(unsigned keyset);
    bool Match(const TCallbackParams& params) const override;

   private:
    unsigned m_keyset;
  };

  static bool ChannelAssignCb(MenuHandler& handler, TCallbackParams& params);
  static bool AssignNoneCb(MenuHandler& handler, TCallbackParams& params);
  static bool AssignConferenceToKeySetCb(MenuHandler& handler, TCallbackParams& params);
  static bool ConferenceNameCb(MenuHandler& handler, TCallbackParams& params);

  void OnAddOrUpdate(uint32_t key, const FCSharedPtr<Presence::Conference>& conference);
  // A stacked group appeared (name) or went away (empty).
  void OnStackedGroup(uint32_t key, const std::string* name);
  // Later keysets on the conference take the level of the first.
  void AlignLevels(uint32_t key);
  // Adds one record under a parent now, also while this thread holds the
  // menu lock (tree building).
  unsigned AddNow(unsigned parentId, TMenuEntries& record);
  unsigned KeysetCount() const;

  std::unique_ptr<UIEventHandler<ConferencesMenu, ZELConferenceConfigEvent>> m_eventHandler;
  MenuPresenceMap<Presence::Conference> m_map;
  CKeysetList& m_keysets;
  std::vector<unsigned> m_NoneEntries;  // node ids by keyset index; guarded by the menu lock
  int32_t m_boardType;
};

class SecondaryTalkActionMenu : public MenuHandler {
 public:
  explicit SecondaryTalkActionMenu(CKeysetList& keysets);
  // Actions 0 to 3 apply their entry of the keyset's list; others nothing.
  void Action(int keyset, int action);

 private:
  static bool Choose(MenuHandler& handler, TCallbackParams& params, int action);
  static bool SetUnassignedCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetCallCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetControlEvent1Cb(MenuHandler& handler, TCallbackParams& params);
  static bool SetControlEvent2Cb(MenuHandler& handler, TCallbackParams& params);

  CKeysetList& m_keysets;
};

// Registers both pages with the factory (each type once; a second
// registration is fatal) and their Actions with the role registry (may be
// null). The all-talk page has no entry on this station and is not
// registered: a role's all-talk value is skipped by the registry.
void RegisterConferenceMenus(MenuFactory& factory, RoleMenuRegistry* roles, MenuController& controller,
                             CKeysetList& keysets, int32_t boardType);
