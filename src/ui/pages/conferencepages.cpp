/*
 * Keeps the keysets' conference lists in step with the presence data and turns menu choices and
 * role values into keyset assignments. A configuration event adds, refreshes or removes the
 * entries of one conference, and a map from node id to conference lets the refresh callback find
 * what a node shows. A role's assignment runs through the same apply callback as a key press when
 * the entry exists, and goes straight to the keyset list when it does not. Events for stacked
 * groups relabel a list's "None" entry instead and lock or unlock the choice. The secondary talk
 * page is a plain four-way choice per keyset.
 */
#include "ui/pages/conferencepages.h"

#include <boost/assert.hpp>
#include <mutex>

#include "core/roles/rolemenus.h"
#include "core/voice/zelconferenceevents.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/keysetlist.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pageregistration.h"

namespace menucb {
// The code below tells kinds of entry apart by the address of their slot, so there must be a
// single definition of each.
const MenuCallback ConferencesMenu::AssignNoneCb{"ConferencesMenu::AssignNoneCb"};
const MenuCallback ConferencesMenu::AssignConferenceToKeySetCb{"ConferencesMenu::AssignConferenceToKeySetCb"};
const MenuCallback ConferencesMenu::ConferenceNameCb{"ConferencesMenu::ConferenceNameCb"};
}  // namespace menucb

namespace {

const char* const kViews = "ZEL-Views";
const int32_t kBeltpackBoardType = 3;

}  // namespace

// ---- MenuPresenceMap ----

template <class T>
void MenuPresenceMap<T>::Add(unsigned id, uint32_t key, const Item& item) {
  {
    // The lock ends with this block, so the refresh is posted without holding it.
    ZelWriteLock lock(m_mutex);
    BOOST_ASSERT_MSG(m_map.find(id) == m_map.end(), "m_MenuMap.find(id) == m_MenuMap.end()");
    m_map[id] = std::make_pair(key, item);
  }
  MenuController::postMenuRefreshEvent(0);
}

template <class T>
typename MenuPresenceMap<T>::Item MenuPresenceMap<T>::Find(unsigned id) const {
  ZelReadLock lock(m_mutex);
  auto it = m_map.find(id);
  // Returns a shared pointer of its own, so the conference stays alive for the caller even if
  // RemoveEntriesOf drops the mapping right after the lock is released.
  return it == m_map.end() ? Item() : it->second.second;
}

template <class T>
bool MenuPresenceMap<T>::HasKey(uint32_t key) const {
  return !IdsOf(key).empty();
}

template <class T>
std::vector<unsigned> MenuPresenceMap<T>::IdsOf(uint32_t key) const {
  // The map is ordered by node id, so finding a key takes a full scan. One conference can have
  // several nodes, for example one in each keyset's list.
  ZelReadLock lock(m_mutex);
  std::vector<unsigned> ids;
  for (const auto& entry : m_map) {
    if (entry.second.first == key) ids.push_back(entry.first);
  }
  return ids;
}

template <class T>
bool MenuPresenceMap<T>::RefreshEntriesOf(uint32_t key, int mask) {
  // Works on a copy of the ids, because the map's lock must not be held around a controller call.
  const std::vector<unsigned> ids = IdsOf(key);
  for (unsigned id : ids) m_controller.RefreshEntry(id, mask);
  return !ids.empty();
}

template <class T>
void MenuPresenceMap<T>::RemoveEntriesOf(uint32_t key) {
  std::vector<unsigned> ids;
  {
    // The mappings go first and the nodes after the lock is released. A refresh that comes in
    // between finds no conference for its node, which the callbacks accept.
    ZelWriteLock lock(m_mutex);
    for (auto it = m_map.begin(); it != m_map.end();) {
      if (it->second.first == key) {
        ids.push_back(it->first);
        // erase returns the following element, so the iterator advances by hand only in the other
        // branch.
        it = m_map.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (unsigned id : ids) m_controller.RemoveEntry(id);
}

template <class T>
size_t MenuPresenceMap<T>::Size() const {
  ZelReadLock lock(m_mutex);
  return m_map.size();
}

// The member definitions are in this source file and not in the header, so another item type needs
// its own instantiation here to link.
template class MenuPresenceMap<Presence::Conference>;

// ---- ConferencesMenu ----

// Offers one conference to the keysets' lists.
class ConferencesMenu::EntryDelegate : public NewEntryDelegate {
 public:
  EntryDelegate(ConferencesMenu& page, uint32_t key, const FCSharedPtr<Presence::Conference>& conference)
      : m_page(page), m_key(key), m_conference(conference) {}

  // Turns a template record into this conference's entry, or refuses it. A "Channel Assign" record
  // becomes an assignable entry, a conference name record keeps its slot, and other slots return
  // false.
  bool IsValidParent(TMenuEntries& record) override {
    if (record.callback == &menucb::ConferencesMenu::ChannelAssignCb) {
      int number = 0;
      // The record's value is still a node id here, used to look up the keyset number. It must be
      // read before the conference key overwrites it below.
      const bool result = m_page.Controller().GetValueOfParent(static_cast<unsigned>(record.value), 0, number);
      BOOST_ASSERT_MSG(result, "result");
      // Keyset numbers in the menu start at 1 and indexes at 0, so number 2 reads the setting of
      // keyset 1. If that keyset is already configured for this conference, the new entry starts
      // out marked.
      const Presence::ConferenceKey configured = m_page.m_keysets.Settings().GetKeysetChannelId(number - 1);
      if (configured.GetId() == m_key) record.defaultSelected = true;
      record.callback = &menucb::ConferencesMenu::AssignConferenceToKeySetCb;
    } else if (record.callback != &menucb::ConferencesMenu::ConferenceNameCb) {
      return false;
    }
    record.label = m_conference->GetName();
    record.value = static_cast<int32_t>(m_key);
    return true;
  }
  // Accepts the slot from before and after IsValidParent rewrites it, so the answer does not
  // depend on which is called first. The 1 keeps "None" ahead of the sorted conferences.
  unsigned GetSortStart(const TMenuEntries& record) override {
    return record.callback == &menucb::ConferencesMenu::ChannelAssignCb ||
                   record.callback == &menucb::ConferencesMenu::AssignConferenceToKeySetCb
               ? 1
               : 0;
  }
  // Without this mapping the refresh and apply callbacks would find no conference for the new
  // node.
  void OnEntryCreated(ModelMenuEntry& entry) override { m_page.m_map.Add(entry.GetId(), m_key, m_conference); }

 private:
  ConferencesMenu& m_page;
  uint32_t m_key;
  FCSharedPtr<Presence::Conference> m_conference;
};

ConferencesMenu::ConferencesMenu(MenuController& controller, CKeysetList& keysets, int32_t boardType, bool subscribe)
    : DynamicMenuHandler(controller, kQuery | kApply | kRefresh | kCursor | kCreated),
      m_map(controller),
      m_keysets(keysets),
      m_boardType(boardType) {
  BindCallback(menucb::ConferencesMenu::ChannelAssignCb, &ConferencesMenu::ChannelAssignCb);
  BindCallback(menucb::ConferencesMenu::AssignNoneCb, &ConferencesMenu::AssignNoneCb);
  BindCallback(menucb::ConferencesMenu::AssignConferenceToKeySetCb, &ConferencesMenu::AssignConferenceToKeySetCb);
  BindCallback(menucb::ConferencesMenu::ConferenceNameCb, &ConferencesMenu::ConferenceNameCb);
  // Without the subscription nothing reaches the page by itself; OnConferenceConfigEvent is public
  // so that events can be handed in.
  if (subscribe) {
    m_eventHandler = std::make_unique<UIEventHandler<ConferencesMenu, ZELConferenceConfigEvent>>(
        this, fcEventUI::MENU_CONFERENCE_CONFIG_EVENT, &ConferencesMenu::OnConferenceConfigEvent);
  }
}

// Defined here because the header only forward-declares UIEventHandler, and destroying the
// unique_ptr needs the complete type.
ConferencesMenu::~ConferencesMenu() = default;

// For example 251 and 256 pass, while 253 (a stacked group), -1 and 65536 do not.
bool ConferencesMenu::IsMenuConference(int64_t id) { return id >= 0 && id <= 65535 && !IsStackedGroup(id); }

unsigned ConferencesMenu::KeysetCount() const { return m_keysets.GetCount(); }

// Returns the new node's id, or 0 when, during tree building, the parent is gone or no entry was
// made.
unsigned ConferencesMenu::AddNow(unsigned parentId, TMenuEntries& record) {
  MenuController& controller = Controller();
  // AddEntryNow is for callers without the menu lock. A thread that already holds it goes to the
  // manager directly.
  if (!controller.GetMenuLock().HeldByThisThread()) return AddEntryNow(parentId, record, {});
  // The trees are being built under the menu lock.
  ModelMenuEntry* parent = ModelMenuEntry::GetById(parentId);
  if (parent == nullptr) return 0;
  EmptyNewEntryDelegate none;
  ModelMenuEntry* node = controller.GetManager_nolock().AddEntry(parent, this, none, record, {}, false, 0, nullptr);
  return node != nullptr ? node->GetId() : 0;
}

void ConferencesMenu::QueueEntry(unsigned parentId, const MenuCallback* callback,
                                 std::vector<ModelMenuEntry*>& templates, unsigned sortStart) {
  DynamicMenuHandler::QueueEntry(parentId, callback, templates, sortStart);
  // Name lists and lists sorted from position 0 get no "None" entry.
  if (callback != &menucb::ConferencesMenu::ChannelAssignCb || sortStart == 0) return;
  TMenuEntries none("None", &menucb::ConferencesMenu::AssignNoneCb);
  // Gives a list a marked entry even while no conference entry is in it.
  none.SetDefaultSelected();
  AddNow(parentId, none);
}

// The list node itself handles no operation. Its slot serves to recognise a "Channel Assign" list
// in QueueEntry, EntryDelegate and OnAddOrUpdate.
bool ConferencesMenu::ChannelAssignCb(MenuHandler&, TCallbackParams&) { return false; }

bool ConferencesMenu::AssignNoneCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<ConferencesMenu&>(handler);
  // The keyset comes from the value of the list above the entry, counted from 1: a list with value
  // 2 belongs to keyset index 1.
  const int keyset = params.GetValueOfParent(1) - 1;
  switch (params.op) {
    case kCreated:
      // Grows to the full keyset count at the first "None" entry. Slots of lists not built yet
      // hold 0, and ids already stored are kept.
      if (self.m_NoneEntries.size() < self.KeysetCount()) self.m_NoneEntries.resize(self.KeysetCount(), 0);
      BOOST_ASSERT_MSG(keyset >= 0 && static_cast<unsigned>(keyset) < self.m_NoneEntries.size(),
                       "keysetIndex < m_NoneEntries.size()");
      // OnStackedGroup finds the entry to relabel through this id.
      self.m_NoneEntries[static_cast<unsigned>(keyset)] = params.pEntry->GetId();
      return true;
    case kApply:
      FC_TRACE(FC_TRACE_DETAIL, kViews, "ConferencesMenu::AssignNoneCb : " << params.extra << " for " << keyset);
      // A default-constructed key stands for no conference.
      self.m_keysets.AssignChannelToKeyset(static_cast<unsigned>(keyset), Presence::ConferenceKey());
      return true;
    case kRefresh:
      // The label is the group's name while the keyset is on a stacked group.
      params.text = params.pEntry->GetLabel();
      return true;
    default:
      return false;
  }
}

bool ConferencesMenu::AssignConferenceToKeySetCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<ConferencesMenu&>(handler);
  // Other operations are refused before any lookup is made.
  if (params.op != kRefresh && params.op != kApply) return false;
  const unsigned id = params.pEntry->GetId();
  const FCSharedPtr<Presence::Conference> conference = self.m_map.Find(id);
  const int keyset = params.GetValueOfParent(1) - 1;
  const uint32_t key = static_cast<uint32_t>(params.extra);
  if (params.op == kRefresh) {
    // The node may already be out of the map while RemoveEntriesOf is still taking it off the
    // menu; its text is then left as it was.
    if (!conference) return true;
    bool visible = true;
    const Presence::ConferenceKey configured = self.m_keysets.Settings().GetKeysetChannelId(keyset);
    // With the keyset on group 253, say, an entry shows only if its conference is a member of that
    // group. If the station has no object for the group, the entry stays visible.
    if (IsStackedGroup(configured.GetId())) {
      const KeysetConferencePtr group = self.m_keysets.StationPresence().GetConference(configured);
      if (group) visible = group->IsMember(Presence::ConferenceKey(key));
    }
    params.applicable = visible;
    params.text = conference->GetName();
    return true;
  }
  if (!conference) {
    FC_TRACE(FC_TRACE_VERBOSE, kViews, "AssignConferenceToKeySetCb: conference not found id=" << id);
    return true;
  }
  FC_TRACE(FC_TRACE_DETAIL, kViews, "ConferencesMenu::Attaching " << key << " to keyset " << keyset);
  const unsigned k = static_cast<unsigned>(keyset);
  self.m_keysets.AssignChannelToKeyset(k, Presence::ConferenceKey(key));
  IKeysetRoleSettings& settings = self.m_keysets.Settings();
  // A keyset joining a conference that another keyset already uses takes over that keyset's level.
  // If keyset 0 is on conference 40 at level 5 and keyset 2 now joins, keyset 2 is set to 5. The
  // first other keyset found decides, and the search ends there.
  for (unsigned j = 0; j < self.KeysetCount(); ++j) {
    if (j == k || settings.GetKeysetChannelId(static_cast<int>(j)).GetId() != key) continue;
    self.m_keysets.SetKeySetVolume(k, settings.GetKeysetLevel(static_cast<int>(j)));
    // The beltpack keeps each keyset's mute its own.
    if (self.m_boardType != kBeltpackBoardType) {
      self.m_keysets.SetKeySetMute(k, settings.GetKeysetMute(static_cast<int>(j)));
    }
    break;
  }
  return true;
}

bool ConferencesMenu::ConferenceNameCb(MenuHandler& handler, TCallbackParams& params) {
  if (params.op != kRefresh) return false;
  const FCSharedPtr<Presence::Conference> conference =
      static_cast<ConferencesMenu&>(handler).m_map.Find(params.pEntry->GetId());
  if (conference) params.text = conference->GetName();
  return true;
}

ConferencesMenu::Matcher::Matcher(unsigned keyset, uint32_t key)
    : MenuHandler::Matcher(&menucb::ConferencesMenu::AssignConferenceToKeySetCb), m_keyset(keyset), m_key(key) {}

// The same conference has an entry in several lists, so the key alone is not enough. Keyset 1 with
// key 40 matches the entry of value 40 under the list of value 2.
bool ConferencesMenu::Matcher::Match(const TCallbackParams& params) const {
  return MenuHandler::Matcher::Match(params) && params.GetValueOfParent(1) - 1 == static_cast<int>(m_keyset) &&
         static_cast<uint32_t>(params.extra) == m_key;
}

ConferencesMenu::NoneMatcher::NoneMatcher(unsigned keyset)
    : MenuHandler::Matcher(&menucb::ConferencesMenu::AssignNoneCb), m_keyset(keyset) {}

bool ConferencesMenu::NoneMatcher::Match(const TCallbackParams& params) const {
  return MenuHandler::Matcher::Match(params) && params.GetValueOfParent(1) - 1 == static_cast<int>(m_keyset);
}

void ConferencesMenu::Action(int keyset, uint32_t key) {
  // The index comes from a role, so it is checked here before it is cast and used on the keyset
  // list.
  if (keyset < 0 || static_cast<unsigned>(keyset) >= KeysetCount()) {
    FC_TRACE(FC_TRACE_ERROR, kViews, "ConferencesMenu::Action: no keyset " << keyset);
    return;
  }
  const unsigned k = static_cast<unsigned>(keyset);
  MenuLockGuard guard(Controller().GetMenuLock());
  // A copy, so the loops below stay valid if an operation changes the page's own set of ids. Each
  // id is looked up again before use because its node may be gone.
  const std::vector<unsigned> ids(GetIds().begin(), GetIds().end());
  if (key == 0) {
    const NoneMatcher none(k);
    for (unsigned id : ids) {
      if (ModelMenuEntry::GetById(id) != nullptr) ActionOnMatch_nolock(id, none, kApply);
    }
    return;
  }
  const Matcher matcher(k, key);
  for (unsigned id : ids) {
    // The first entry that matches does the whole assignment through AssignConferenceToKeySetCb,
    // including the copied level.
    if (ModelMenuEntry::GetById(id) != nullptr && ActionOnMatch_nolock(id, matcher, kApply)) return;
  }
  // Not listed yet: its entry is created default-selected when it comes.
  m_keysets.ReleaseTalkKeyset(k);
  // Talk is released and unlatched before the assignment, while the keyset is still on its
  // previous conference.
  m_keysets.UnlatchTalkKeyset(k);
  // This path bypasses the apply callback, so no level is copied here. OnAddOrUpdate ends in
  // AlignLevels, which evens out the levels when the conference arrives.
  m_keysets.AssignChannelToKeyset(k, Presence::ConferenceKey(key));
  // The conference has no entry that could take over the mark, so "None" must lose it explicitly
  // or the list would show the keyset as unassigned.
  const NoneMatcher none(k);
  for (unsigned id : ids) {
    if (ModelMenuEntry::GetById(id) != nullptr && ClearMenuSelectionOnMatch_nolock(id, none)) break;
  }
}

void ConferencesMenu::OnConferenceConfigEvent(const ZELConferenceConfigEvent& event) {
  const int64_t id = event.GetConferenceKey();
  const uint32_t key = event.GetConferenceKey();
  const bool menuConference = IsMenuConference(id);
  const bool group = IsStackedGroup(id);
  // Ids outside both ranges are dropped here, before the 32-bit key is used.
  if (!menuConference && !group) return;
  switch (event.GetType()) {
    case ZELConferenceConfigEvent::confAddOrUpdate:
      if (group) {
        // A group without its object still counts as present, with an empty name. A null pointer
        // is what tells OnStackedGroup that the group went away.
        const std::string name = event.GetConference() ? event.GetConference()->GetName() : std::string();
        OnStackedGroup(key, &name);
      } else {
        FC_TRACE(FC_TRACE_DETAIL, kViews, "OnConferenceConfigEvent: confAddOrUpdate " << key);
        OnAddOrUpdate(key, event.GetConference());
      }
      break;
    case ZELConferenceConfigEvent::confRemove:
      if (group) {
        OnStackedGroup(key, nullptr);
      } else {
        FC_TRACE(FC_TRACE_DETAIL, kViews, "OnConferenceConfigEvent: confRemove " << key);
        m_map.RemoveEntriesOf(key);
      }
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, kViews,
               "OnConferenceConfigEvent() UNKNOWN Conference Presence event type, eventType=" << event.GetType());
      break;
  }
}

void ConferencesMenu::OnAddOrUpdate(uint32_t key, const FCSharedPtr<Presence::Conference>& conference) {
  // Existing entries are only redrawn. A false result means that the conference has no node yet,
  // so its entries are created.
  if (!m_map.RefreshEntriesOf(key, 1)) {
    if (!conference) {
      FC_TRACE(FC_TRACE_ERROR, kViews, "OnConferenceConfigEvent: conference " << key << " without its object");
      return;
    }
    EntryDelegate delegate(*this, key, conference);
    // Runs before the menu lock is taken below. The delegate lives on the stack, and each created
    // node holds its conference through the map.
    const std::vector<unsigned> added = AddIndexedEntry(delegate, key);
    // "None" stays first when a renamed entry is sorted again.
    MenuLockGuard guard(Controller().GetMenuLock());
    for (unsigned id : added) {
      ModelMenuEntry* node = ModelMenuEntry::GetById(id);
      // The lock was not held since the entries were added, so a node may have disappeared in the
      // meantime.
      if (node == nullptr || node->IsRoot()) continue;
      ModelMenuEntry* parent = node->GetParent();
      if (parent->GetCallback() == &menucb::ConferencesMenu::ChannelAssignCb) parent->sortStart = 1;
    }
  }
  // Done for updates as well as new conferences, and after the guard above has been released.
  AlignLevels(key);
}

// With keysets 0, 1 and 2 on the conference at levels 4, 4 and 7, keyset 2 is set to 4. Keysets
// that already agree are not written again.
void ConferencesMenu::AlignLevels(uint32_t key) {
  IKeysetRoleSettings& settings = m_keysets.Settings();
  bool found = false;
  int32_t level = 0;
  for (unsigned k = 0; k < KeysetCount(); ++k) {
    if (settings.GetKeysetChannelId(static_cast<int>(k)).GetId() != key) continue;
    const int32_t own = settings.GetKeysetLevel(static_cast<int>(k));
    if (!found) {
      found = true;
      level = own;
    } else if (own != level) {
      m_keysets.SetKeySetVolume(k, level);
    }
  }
}

void ConferencesMenu::OnStackedGroup(uint32_t key, const std::string* name) {
  // Each group belongs to one keyset by its number: 252 is keyset 0 and 255 is keyset 3.
  const unsigned keyset = key - 252;
  unsigned parentId = 0;
  std::string noneName;
  std::string parentName;
  {
    MenuLockGuard guard(Controller().GetMenuLock());
    // A group of a keyset this station does not have names no list.
    ModelMenuEntry* none = keyset < m_NoneEntries.size() ? ModelMenuEntry::GetById(m_NoneEntries[keyset]) : nullptr;
    if (none == nullptr) {
      FC_TRACE(FC_TRACE_ERROR, kViews,
               "OnConferenceConfigEvent: no list for stacked group " << key << ", keysetIndex=" << keyset);
      return;
    }
    // Both directions are handled here: a present group puts its name on the entry and makes the
    // list read-only, and a removed one restores "None" and single choice.
    none->SetLabel(name != nullptr ? *name : std::string("None"));
    ModelMenuEntry* parent = none->GetParent();
    parent->selectionMode = name != nullptr ? TMenuEntries::kReadOnly : TMenuEntries::kSingleChoice;
    parent->dirty = true;
    parentId = parent->GetId();
    // The labels and the id are copied under the lock, since the nodes must not be touched once it
    // is released.
    noneName = none->GetLabel();
    parentName = parent->GetLabel();
  }
  FC_TRACE(FC_TRACE_VERBOSE, kViews,
           "OnConferenceConfigEvent"
               << " - Force all conferences to be refreshed - keysetIndex=" << keyset << " noneName=" << noneName
               << " parentName=" << parentName);
  // The conference entries depend on the group's members, so the whole list is redrawn for
  // AssignConferenceToKeySetCb to decide again which ones show.
  MenuController::postMenuRefreshEvent(parentId);
}

// ---- SecondaryTalkActionMenu ----

SecondaryTalkActionMenu::SecondaryTalkActionMenu(CKeysetList& keysets)
    : MenuHandler(kQuery | kApply | kCreated), m_keysets(keysets) {
  BindCallback(menucb::SecondaryTalkActionMenu::SetUnassignedCb, &SecondaryTalkActionMenu::SetUnassignedCb);
  BindCallback(menucb::SecondaryTalkActionMenu::SetCallCb, &SecondaryTalkActionMenu::SetCallCb);
  BindCallback(menucb::SecondaryTalkActionMenu::SetControlEvent1Cb, &SecondaryTalkActionMenu::SetControlEvent1Cb);
  BindCallback(menucb::SecondaryTalkActionMenu::SetControlEvent2Cb, &SecondaryTalkActionMenu::SetControlEvent2Cb);
}

void SecondaryTalkActionMenu::Action(int keyset, int action) {
  // Indexed by action, so the order must match the numbers that the four callbacks pass to Choose.
  static const MenuCallback* const kSlots[] = {
      &menucb::SecondaryTalkActionMenu::SetUnassignedCb, &menucb::SecondaryTalkActionMenu::SetCallCb,
      &menucb::SecondaryTalkActionMenu::SetControlEvent1Cb, &menucb::SecondaryTalkActionMenu::SetControlEvent2Cb};
  if (action < 0 || action > 3) return;
  ActionOn(kSlots[action], keyset);
}

bool SecondaryTalkActionMenu::Choose(MenuHandler& handler, TCallbackParams& params, int action) {
  auto& self = static_cast<SecondaryTalkActionMenu&>(handler);
  // Here the entry's own value is the keyset index, used as it stands. The conference lists take
  // it from the parent and subtract 1.
  const int keyset = params.extra;
  if (params.op == kQuery) {
    params.current = self.m_keysets.Settings().GetKeysetSecondaryTalkAction(keyset) == action;
    return true;
  }
  if (params.op == kApply) {
    self.m_keysets.UpdateKeysetSecondaryTalkAction(static_cast<unsigned>(keyset),
                                                   static_cast<ZEL::secondary_talk_action>(action));
    return true;
  }
  return false;
}

bool SecondaryTalkActionMenu::SetUnassignedCb(MenuHandler& h, TCallbackParams& p) { return Choose(h, p, 0); }
bool SecondaryTalkActionMenu::SetCallCb(MenuHandler& h, TCallbackParams& p) { return Choose(h, p, 1); }
bool SecondaryTalkActionMenu::SetControlEvent1Cb(MenuHandler& h, TCallbackParams& p) { return Choose(h, p, 2); }
bool SecondaryTalkActionMenu::SetControlEvent2Cb(MenuHandler& h, TCallbackParams& p) { return Choose(h, p, 3); }

// ---- Registration ----

void RegisterConferenceMenus(MenuFactory& factory, RoleMenuRegistry* roles, MenuController& controller,
                             CKeysetList& keysets, int32_t boardType) {
  // The Actions registered below capture these plain pointers, so the pages must stay alive for as
  // long as the registry can call them.
  auto* conferences = RegisterNewPage(factory, new ConferencesMenu(controller, keysets, boardType));
  auto* secondary = RegisterNewPage(factory, new SecondaryTalkActionMenu(keysets));
  // Without a role registry the pages still work from the menu; they just get no role values.
  if (roles == nullptr) return;
  roles->Register(kConferencesMenu,
                  [conferences](int keyset, int32_t key) { conferences->Action(keyset, static_cast<uint32_t>(key)); });
  roles->Register(kSecondaryTalkActionMenu,
                  [secondary](int keyset, int32_t action) { secondary->Action(keyset, action); });
}
