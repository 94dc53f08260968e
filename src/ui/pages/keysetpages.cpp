/*
 * Lets menus and role documents change the settings of keysets through shared code. A menu entry
 * reaches a static callback with an operation code in params; a role value reaches a page's Action
 * method, which goes on to the callbacks through Invoke or the ActionOn calls. The values
 * themselves live in the keyset list, the limiters and the settings objects. InterlockMenu also
 * remembers the ids of its entries, so its Action has an effect only once the menus are built.
 * Interlock and permanent talk restrict each other, which is why both pages ask the keyset list
 * about group 1 and refresh the surrounding menu after certain changes.
 */
#include "ui/pages/keysetpages.h"

#include <boost/assert.hpp>
#include <mutex>

#include "core/config/zelconfig.h"
#include "core/roles/rolemenus.h"
#include "presence/manager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/volumetables.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pageregistration.h"

namespace menucb {
// Slots are passed around and compared by the address of these objects, not by their text, so each
// must remain a single definition.
const MenuCallback InterlockMenu::InterlockGroupCb{"InterlockMenu::InterlockGroupCb"};
const MenuCallback EncoderMaximumVolumeMenu::SetKeysetCb{"EncoderMaximumVolumeMenu::SetKeysetCb"};
const MenuCallback EncoderMinimumVolumeMenu::SetKeysetCb{"EncoderMinimumVolumeMenu::SetKeysetCb"};
const MenuCallback InUseTallyMenu::SetEnabledCb{"InUseTallyMenu::SetEnabledCb"};
const MenuCallback InUseTallyMenu::SetDisabledCb{"InUseTallyMenu::SetDisabledCb"};
const MenuCallback TalkLatchMenu::SetUnlatchOnShiftOnCb{"TalkLatchMenu::SetUnlatchOnShiftOnCb"};
const MenuCallback TalkLatchMenu::SetUnlatchOnShiftOffCb{"TalkLatchMenu::SetUnlatchOnShiftOffCb"};
}  // namespace menucb

namespace {

const char* const kCollections = "Collections";
const int kSetGroupOp = 256;
const int kClearGroupOp = 512;

// Params of a page's own callback call: apply, as a key press would.
MenuHandler::TCallbackParams ApplyParams(int value) {
  MenuHandler::TCallbackParams params;
  params.op = MenuHandler::kApply;
  params.argument = 1;
  params.extra = value;
  return params;
}

// A role's keyset values name keysets by their place in the role document,
// which may list more keysets than this station has.
bool IsStationKeyset(const CKeysetList& keysets, int keyset, RoleMenuPage page) {
  // With two keysets, 0 and 1 pass; 2 or -1 is logged, and the role handler then drops that value
  // while the rest of the document can still apply.
  if (keyset >= 0 && static_cast<unsigned>(keyset) < keysets.GetCount()) return true;
  FC_TRACE(FC_TRACE_ERROR, "MenuRoles", RoleMenuPageName(page) << ": no keyset " << keyset << " on this station");
  return false;
}

// Refreshes the entry two levels above the one acted on, since a change there can alter what the
// surrounding menu shows. The tests stop the climb when there is no entry or when the root would
// be passed.
void PostRefreshOfGrandparent(const MenuHandler::TCallbackParams& params) {
  const ModelMenuEntry* node = params.pEntry;
  if (node == nullptr || node->IsRoot() || node->GetParent()->IsRoot()) return;
  MenuController::postMenuRefreshEvent(node->GetParent()->GetParent()->GetId());
}

}  // namespace

// ---- Settings over the configuration ----

bool ZELConfigKeysetPageSettings::GetKeysetInUseTally(int keyset) const { return m_config.GetKeysetInUseTally(keyset); }
void ZELConfigKeysetPageSettings::SetKeysetInUseTally(int keyset, bool enabled) {
  m_config.SetKeysetInUseTally(keyset, enabled);
}
bool ZELConfigKeysetPageSettings::GetUnlatchOnShiftEnabled() const { return m_config.GetUnlatchOnShiftEnabled(); }
void ZELConfigKeysetPageSettings::SetUnlatchOnShiftEnabled(bool enabled) { m_config.SetUnlatchOnShiftEnabled(enabled); }

// On false, info keeps what the caller put in it; KeysetInfoMenu then shows its placeholder
// instead of numbers.
bool PresenceKeysetConferenceInfo::GetConferenceInfo(const Presence::ConferenceKey& key,
                                                     KeysetConferenceInfo& info) const {
  const FCSharedPtr<Presence::Conference> conference = m_manager.GetConference(key);
  if (!conference) return false;
  info.name = conference->GetName();
  // The talker count is the return value, while the other four counts come back through the
  // arguments.
  info.talkers = conference->GetParticipantStatistics(info.devices, info.mainStations, info.twoWire, info.fourWire);
  return true;
}

// ---- Volume limits ----

EncoderVolumeLimitMenu::EncoderVolumeLimitMenu(CVolumeLimiter& mainLimiter, CKeysetList& keysets,
                                               const MenuCallback& slot, bool maximum)
    : m_mainLimiter(mainLimiter), m_slot(slot), m_maximum(maximum) {
  // The limiters' addresses are taken once, so the keyset list must outlive this page and must not
  // move them. The position in the vector is the keyset index that SetKeysetCb uses.
  for (unsigned k = 0; k < keysets.GetCount(); ++k) m_keysetsVolumeLimiters.push_back(&keysets.GetVolumeLimiter(k));
  // Both limit pages share this one callback. The slot tells their menu entries apart, and
  // m_maximum decides which end of the range is set.
  BindCallback(slot, &EncoderVolumeLimitMenu::SetKeysetCb);
}

EncoderMaximumVolumeMenu::EncoderMaximumVolumeMenu(CVolumeLimiter& mainLimiter, CKeysetList& keysets)
    : EncoderVolumeLimitMenu(mainLimiter, keysets, menucb::EncoderMaximumVolumeMenu::SetKeysetCb, true) {}

EncoderMinimumVolumeMenu::EncoderMinimumVolumeMenu(CVolumeLimiter& mainLimiter, CKeysetList& keysets)
    : EncoderVolumeLimitMenu(mainLimiter, keysets, menucb::EncoderMinimumVolumeMenu::SetKeysetCb, false) {}

void EncoderVolumeLimitMenu::SetLimit(CVolumeLimiter& limiter, int volume) const {
  if (m_maximum) {
    limiter.SetMaximum(volume);
  } else {
    limiter.SetMinimum(volume);
  }
}

// Writes to the main limiter directly, because SetKeysetCb reaches only the limiters of keysets. A
// control other than 0 or 1 is ignored without a trace.
void EncoderVolumeLimitMenu::SetEncoderValue(int control, int volume) {
  // Both controls are the main volume: the later value stays in force.
  if (control == 0 || control == 1) SetLimit(m_mainLimiter, volume);
}

// The keyset travels in params.extra and the volume in params.setting, the two fields SetKeysetCb
// reads. Action(1, 5) thus sets the limit of the second keyset to 5.
void EncoderVolumeLimitMenu::Action(int keyset, int volume) {
  TCallbackParams params = ApplyParams(0);
  params.extra = keyset;
  params.setting = volume;
  Invoke(&m_slot, params);
}

bool EncoderVolumeLimitMenu::SetKeysetCb(MenuHandler& handler, TCallbackParams& params) {
  if (params.op != kApply) return false;
  auto& self = static_cast<EncoderVolumeLimitMenu&>(handler);
  // The cast turns a negative index into a very large one, so one comparison covers both ends.
  // Values from roles have already passed IsStationKeyset.
  BOOST_ASSERT_MSG(static_cast<unsigned>(params.extra) < self.m_keysetsVolumeLimiters.size(),
                   "static_cast<unsigned>(params.extra) < m_keysetsVolumeLimiters.size()");
  self.SetLimit(*self.m_keysetsVolumeLimiters[static_cast<unsigned>(params.extra)], params.setting);
  return true;
}

// ---- Interlock ----

InterlockMenu::InterlockMenu(MenuController& controller, CKeysetList& keysets, bool namedKeysets)
    : DynamicMenuHandler(controller), m_keysets(keysets), m_namedKeysets(namedKeysets) {
  BindCallback(menucb::InterlockMenu::InterlockCb, &InterlockMenu::InterlockCb);
  BindCallback(menucb::InterlockMenu::InterlockGroupCb, &InterlockMenu::InterlockGroupCb);
}

// With named keysets, 0 and 1 become "Left Talk" and "Right Talk", and 2 becomes "Talk #3".
// Without names, 0 becomes "Talk #1".
std::string InterlockMenu::LabelOf(unsigned keyset) const {
  if (m_namedKeysets && keyset < 2) return keyset == 0 ? "Left Talk" : "Right Talk";
  return "Talk #" + std::to_string(keyset + 1);
}

// Lets the base class queue the templates first, then hangs one entry per keyset under the
// interlock list. The number of keysets is known only at run time, so these entries cannot come
// from the fixed templates.
void InterlockMenu::QueueEntry(unsigned parentId, const MenuCallback* callback, std::vector<ModelMenuEntry*>& templates,
                               unsigned sortStart) {
  DynamicMenuHandler::QueueEntry(parentId, callback, templates, sortStart);
  // The slot is recognised by address. Any other entry, or another sort start, gets the base
  // behaviour alone.
  if (callback != &menucb::InterlockMenu::InterlockCb || sortStart != 1) return;
  MenuController& controller = Controller();
  // Decides how entries may be added: a thread that already holds the menu lock works on the
  // manager directly, any other goes through AddEntryNow.
  const bool locked = controller.GetMenuLock().HeldByThisThread();
  for (unsigned k = 0; k < m_keysets.GetCount(); ++k) {
    // The keyset index k is stored with the entry; InterlockGroupCb takes its keyset from
    // params.extra.
    TMenuEntries record(LabelOf(k), &menucb::InterlockMenu::InterlockGroupCb, static_cast<int32_t>(k));
    record.fontSize = 14;
    record.defaultSelected = k == 0;
    unsigned id = 0;
    if (locked) {
      // The trees are being built under the menu lock.
      EmptyNewEntryDelegate none;
      ModelMenuEntry* parent = ModelMenuEntry::GetById(parentId);
      ModelMenuEntry* node =
          parent != nullptr ? controller.GetManager_nolock().AddEntry(parent, this, none, record, {}, false, 0, nullptr)
                            : nullptr;
      id = node != nullptr ? node->GetId() : 0;
    } else {
      id = AddEntryNow(parentId, record, {});
    }
    // An id of 0 means that no entry was made. Action looks up the ids by keyset index, so it
    // relies on this loop running in keyset order.
    if (id != 0) m_entries.push_back(id);
  }
}

// Holds only for a keyset that is itself in permanent talk while the list also reports permanent
// talk for group 1. A keyset in another talk mode can therefore join even when the group has a
// permanent member.
bool InterlockMenu::IsBlockedByPermanentTalk(unsigned keyset) const {
  return m_keysets.HasKeyset(keyset) && m_keysets.IsPermanentlyLatched(keyset) &&
         m_keysets.IsGroupPermanentlyLatched(1, keyset);
}

void InterlockMenu::Action(int keyset, int interlockGroup) {
  FC_TRACE(FC_TRACE_LIFE, kCollections,
           "Action"
               << " keysetIndex=" << keyset << " interlockGroup=" << interlockGroup);
  // Held from the range check to the end of the action, so that the ids cannot change in between
  // and the _nolock call runs under the lock it needs.
  MenuLockGuard guard(Controller().GetMenuLock());
  // Before the menus are built there is no entry to move.
  if (keyset < 0 || static_cast<unsigned>(keyset) >= m_entries.size()) {
    FC_TRACE(FC_TRACE_ERROR, kCollections, "InterlockMenu::Action: no entry for keyset " << keyset);
    return;
  }
  const Matcher matcher(&menucb::InterlockMenu::InterlockGroupCb);
  // Set and clear are used instead of kApply because a toggle would undo the setting when the same
  // role is applied twice. Any group number other than 0 means group 1: a role value of 3 also
  // ends as 1.
  ActionOnMatch_nolock(m_entries[static_cast<unsigned>(keyset)], matcher,
                       interlockGroup != 0 ? kSetGroupOp : kClearGroupOp);
}

bool InterlockMenu::InterlockCb(MenuHandler&, TCallbackParams& params) {
  if (params.op != kQuery) return false;
  // QueueEntry adds the children itself, so the menu is told not to build them.
  params.buildChildren = false;
  return true;
}

// Handles one keyset's entry: a query, a refresh of its look, the two absolute role operations and
// the toggle of a key press. In params.state, 2 stands for being in the group and 1 for being
// outside it.
bool InterlockMenu::InterlockGroupCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<InterlockMenu&>(handler);
  const unsigned keyset = static_cast<unsigned>(params.extra);
  if (params.op == kQuery) {
    params.buildChildren = false;
    return true;
  }
  if (keyset >= self.m_keysets.GetCount()) return false;
  if (params.op == kRefresh) {
    params.text = self.LabelOf(keyset);
    params.fontType = 0;
    // The label and state are read afresh from the keyset list, so a change made elsewhere shows
    // up here. The other font marks a keyset that may not join; one already in the group keeps the
    // normal font, since leaving is not blocked.
    if (self.m_keysets.GetInterlockGroup(keyset) != 0) {
      params.state = 2;
    } else {
      params.state = 1;
      if (self.IsBlockedByPermanentTalk(keyset)) params.fontType = 1;
    }
    return true;
  }
  // Kept so that an operation which changes nothing can end before the keyset list is updated.
  const int before = self.m_keysets.GetInterlockGroup(keyset);
  int group = before;
  if (params.op == kSetGroupOp) {
    params.state = 2;
    group = 1;
  } else if (params.op == kClearGroupOp) {
    params.state = 1;
    group = 0;
  } else if (params.op == kApply) {
    // Only joining is blocked. The press counts as handled, but state and group stay as they were.
    if (params.state == 1 && self.IsBlockedByPermanentTalk(keyset)) return true;
    // The toggle starts from the state shown in the entry, not from the list: 1 becomes 2 with
    // group 1, and 2 becomes 1 with group 0.
    params.state = params.state == 2 ? 1 : 2;
    group = params.state == 2 ? 1 : 0;
  } else {
    return false;
  }
  // params.state is already set at this point, so the entry shows the right mark even when the
  // group was correct before.
  if (group == before) return true;
  self.m_keysets.UpdateKeysetInterlockGroup(keyset, group);
  // A permanently latched keyset that joins or leaves affects whether others may choose permanent
  // talk, so the menu above is refreshed. For other talk modes this is not needed.
  if (self.m_keysets.HasKeyset(keyset) && self.m_keysets.IsPermanentlyLatched(keyset)) {
    PostRefreshOfGrandparent(params);
  }
  return true;
}

// ---- In-use tally ----

InUseTallyMenu::InUseTallyMenu(CKeysetList& keysets, IKeysetPageSettings& settings)
    : m_controller(keysets), m_settings(settings) {
  BindCallback(menucb::InUseTallyMenu::SetEnabledCb, &InUseTallyMenu::SetEnabledCb);
  BindCallback(menucb::InUseTallyMenu::SetDisabledCb, &InUseTallyMenu::SetDisabledCb);
}

// The role path picks the slot and calls it as a key press would, so the setting and the running
// keyset are both updated by SetCb.
void InUseTallyMenu::Action(int keyset, bool enabled) {
  TCallbackParams params = ApplyParams(keyset);
  Invoke(enabled ? &menucb::InUseTallyMenu::SetEnabledCb : &menucb::InUseTallyMenu::SetDisabledCb, params);
}

// Shared by the "enabled" and "disabled" entries. On a query each compares the stored setting with
// its own value, so just one of the two is marked as current.
bool InUseTallyMenu::SetCb(MenuHandler& handler, TCallbackParams& params, bool enabled) {
  if (params.op != kQuery && params.op != kApply) return false;
  auto& self = static_cast<InUseTallyMenu&>(handler);
  BOOST_ASSERT_MSG(static_cast<unsigned>(params.extra) < self.m_controller.GetCount(),
                   "static_cast<unsigned>(params.extra) < m_controller.size()");
  const int keyset = params.extra;
  if (params.op == kQuery) {
    params.current = self.m_settings.GetKeysetInUseTally(keyset) == enabled;
    return true;
  }
  // Both writes are needed: the query above reads only the stored setting, while the second call
  // changes the keyset now in use. m_controller is the keyset list.
  self.m_settings.SetKeysetInUseTally(keyset, enabled);
  self.m_controller.SetInUseTallyEnabled(static_cast<unsigned>(keyset), enabled);
  return true;
}

bool InUseTallyMenu::SetEnabledCb(MenuHandler& h, TCallbackParams& p) { return SetCb(h, p, true); }
bool InUseTallyMenu::SetDisabledCb(MenuHandler& h, TCallbackParams& p) { return SetCb(h, p, false); }

// ---- Talk latching ----

TalkLatchMenu::TalkLatchMenu(CKeysetList& keysets, IKeysetPageSettings& settings)
    : MenuHandler(kQuery | kApply | kRefresh | kCreated), m_keysets(keysets), m_settings(settings) {
  BindCallback(menucb::TalkLatchMenu::SetLatchingCb, &TalkLatchMenu::SetLatchingCb);
  BindCallback(menucb::TalkLatchMenu::SetNonLatchingCb, &TalkLatchMenu::SetNonLatchingCb);
  BindCallback(menucb::TalkLatchMenu::SetDisabledCb, &TalkLatchMenu::SetDisabledCb);
  BindCallback(menucb::TalkLatchMenu::SetPermanentCb, &TalkLatchMenu::SetPermanentCb);
  BindCallback(menucb::TalkLatchMenu::SetUnlatchOnShiftOnCb, &TalkLatchMenu::SetUnlatchOnShiftOnCb);
  BindCallback(menucb::TalkLatchMenu::SetUnlatchOnShiftOffCb, &TalkLatchMenu::SetUnlatchOnShiftOffCb);
}

void TalkLatchMenu::Action(int keyset, int latchingState) {
  // This index is a marker for the unlatch-on-shift setting and names no keyset, so it must not
  // arrive here.
  BOOST_ASSERT_MSG(keyset != UNLATCH_ON_SHIFT_INDEX, "(int)keysetIndex != UNLATCH_ON_SHIFT_INDEX");
  // Indexed by the state minus LATCHING, so the order must follow the enum up to PERMANENT.
  // SetMode has the same table, and the two must change together.
  static const MenuCallback* const kSlots[] = {
      &menucb::TalkLatchMenu::SetLatchingCb, &menucb::TalkLatchMenu::SetNonLatchingCb,
      &menucb::TalkLatchMenu::SetDisabledCb, &menucb::TalkLatchMenu::SetPermanentCb};
  // A role may carry any number, so a state outside the table is dropped before it is used as an
  // index.
  if (latchingState < ZEL::LATCHING || latchingState > ZEL::PERMANENT) return;
  ActionOn(kSlots[latchingState - ZEL::LATCHING], keyset);
}

void TalkLatchMenu::SetUnlatchOnShift(bool enabled) {
  // The setting has no entry in the menus: the page's own callback applies it.
  TCallbackParams params = ApplyParams(UNLATCH_ON_SHIFT_INDEX);
  Invoke(enabled ? &menucb::TalkLatchMenu::SetUnlatchOnShiftOnCb : &menucb::TalkLatchMenu::SetUnlatchOnShiftOffCb,
         params);
}

// A keyset outside every group, with group 0, is never refused. For one in a group, the keyset
// list decides by whether it reports permanent talk for group 1.
bool TalkLatchMenu::IsPermanentRefused(unsigned keyset) const {
  return m_keysets.GetInterlockGroup(keyset) > 0 && m_keysets.IsGroupPermanentlyLatched(1, keyset);
}

// Common body of the four mode entries. A query marks the entry whose mode is the stored one, and
// an apply changes the mode unless the interlock group forbids permanent talk.
bool TalkLatchMenu::SetMode(MenuHandler& handler, TCallbackParams& params, ZEL::latching_state mode) {
  auto& self = static_cast<TalkLatchMenu&>(handler);
  const unsigned keyset = static_cast<unsigned>(params.extra);
  if (keyset >= self.m_keysets.GetCount()) return false;
  if (params.op == kQuery) {
    params.current = self.m_keysets.Settings().GetKeysetTalkBtnMode(static_cast<int>(keyset)) == mode;
    return true;
  }
  if (params.op != kApply) return false;
  if (mode == ZEL::PERMANENT && self.IsPermanentRefused(keyset)) {
    // Refused: the list keeps the mark of the mode in force.
    ModelMenuEntry* list = params.pEntry != nullptr ? params.pEntry->GetParent() : nullptr;
    // Only an entry with a list above it has a mark to put back; without one, the refusal is just
    // traced.
    if (list != nullptr && list != params.pEntry) {
      const int current = self.m_keysets.Settings().GetKeysetTalkBtnMode(static_cast<int>(keyset));
      static const MenuCallback* const kSlots[] = {
          &menucb::TalkLatchMenu::SetLatchingCb, &menucb::TalkLatchMenu::SetNonLatchingCb,
          &menucb::TalkLatchMenu::SetDisabledCb, &menucb::TalkLatchMenu::SetPermanentCb};
      // Finds the sibling whose slot belongs to the stored mode and makes it current again. If
      // LATCHING is stored and permanent is refused, index 0 selects the entry bound to
      // SetLatchingCb. A stored mode outside the table matches nothing and leaves the mark alone.
      for (ModelMenuEntry* entry : list->Children()) {
        if (current >= ZEL::LATCHING && current <= ZEL::PERMANENT &&
            entry->GetCallback() == kSlots[current - ZEL::LATCHING]) {
          list->currentId = entry->GetId();
          list->dirty = true;
        }
      }
    }
    FC_TRACE(FC_TRACE_DETAIL, kCollections, "TalkLatchMenu: permanent talk refused on keyset " << keyset);
    return false;
  }
  // The mode is set before the refresh is posted, so that the redrawn menu finds the new value.
  self.m_keysets.SetLatching(keyset, mode);
  PostRefreshOfGrandparent(params);
  return true;
}

bool TalkLatchMenu::SetLatchingCb(MenuHandler& h, TCallbackParams& p) { return SetMode(h, p, ZEL::LATCHING); }
bool TalkLatchMenu::SetNonLatchingCb(MenuHandler& h, TCallbackParams& p) { return SetMode(h, p, ZEL::NON_LATCHING); }
bool TalkLatchMenu::SetDisabledCb(MenuHandler& h, TCallbackParams& p) { return SetMode(h, p, ZEL::LATCHING_DISABLED); }

// Permanent is the one mode whose availability depends on other keysets, so it alone handles
// kRefresh; other operations go to SetMode. The refresh branch needs params.pEntry to be set.
bool TalkLatchMenu::SetPermanentCb(MenuHandler& handler, TCallbackParams& params) {
  if (params.op != kRefresh) return SetMode(handler, params, ZEL::PERMANENT);
  auto& self = static_cast<TalkLatchMenu&>(handler);
  const unsigned keyset = static_cast<unsigned>(params.extra);
  if (keyset >= self.m_keysets.GetCount()) return false;
  const bool refused = self.IsPermanentRefused(keyset);
  params.fontType = refused ? 1 : 0;
  // While refused, the entry becomes read-only with the other font. It turns back into a choice on
  // a later refresh, once the group allows it.
  const int mode = refused ? TMenuEntries::kReadOnly : TMenuEntries::kSingleChoice;
  // The entry is marked dirty only when its selection mode really changes, so repeated refreshes
  // do not force a redraw.
  if (params.pEntry->selectionMode != mode) {
    params.pEntry->selectionMode = mode;
    params.pEntry->topId = 0;
    params.pEntry->dirty = true;
  }
  return true;
}

// The setting is one for the whole station: params.extra is not read, and no keyset is touched.
// Only the stored setting changes.
bool TalkLatchMenu::SetUnlatchOnShiftCb(MenuHandler& handler, TCallbackParams& params, bool enabled) {
  auto& self = static_cast<TalkLatchMenu&>(handler);
  if (params.op == kQuery) {
    params.current = self.m_settings.GetUnlatchOnShiftEnabled() == enabled;
    return true;
  }
  if (params.op != kApply) return false;
  self.m_settings.SetUnlatchOnShiftEnabled(enabled);
  return true;
}

bool TalkLatchMenu::SetUnlatchOnShiftOnCb(MenuHandler& h, TCallbackParams& p) {
  return SetUnlatchOnShiftCb(h, p, true);
}
bool TalkLatchMenu::SetUnlatchOnShiftOffCb(MenuHandler& h, TCallbackParams& p) {
  return SetUnlatchOnShiftCb(h, p, false);
}

// ---- Keyset information ----

KeysetInfoMenu::KeysetInfoMenu(CKeysetList& keysets, IKeysetConferenceInfo& conferences)
    : MenuHandler(kQuery | kApply | kRefresh | kCreated), m_keysets(keysets), m_conferences(conferences) {
  BindCallback(menucb::KeysetInfoMenu::NameCb, &KeysetInfoMenu::NameCb);
  BindCallback(menucb::KeysetInfoMenu::TalkersCb, &KeysetInfoMenu::TalkersCb);
  BindCallback(menucb::KeysetInfoMenu::DevicesCb, &KeysetInfoMenu::DevicesCb);
  BindCallback(menucb::KeysetInfoMenu::MainStationsCb, &KeysetInfoMenu::MainStationsCb);
  BindCallback(menucb::KeysetInfoMenu::TwoWireCb, &KeysetInfoMenu::TwoWireCb);
  BindCallback(menucb::KeysetInfoMenu::FourWireCb, &KeysetInfoMenu::FourWireCb);
}

// Builds any of the six lines. A refresh repeats the whole lookup, so the line follows the keyset
// when its conference or the participants change.
bool KeysetInfoMenu::Text(MenuHandler& handler, TCallbackParams& params, Line line) {
  if (params.op != kQuery && params.op != kRefresh) return false;
  auto& self = static_cast<KeysetInfoMenu&>(handler);
  // Indexed by Line, so the order must match that enum. The last two labels have no blank at the
  // end, so a known count follows the colon directly, as in "2-Wire:3".
  static const char* const kLabels[] = {"Name: ", "Talkers: ", "Devices: ", "MainStations: ", "2-Wire:", "4-Wire:"};
  // The parent's value counts keysets from 1: value 2 means keyset 1, and 0 gives -1, which the
  // range check below rejects.
  const int keyset = params.GetValueOfParent(1) - 1;
  KeysetConferenceInfo info;
  // Stays false for a keyset outside the list, a keyset without a conference, and a conference
  // that the lookup does not know.
  bool known = false;
  if (keyset >= 0 && static_cast<unsigned>(keyset) < self.m_keysets.GetCount()) {
    const KeysetConferencePtr conference = self.m_keysets.GetConference(static_cast<unsigned>(keyset));
    known = conference && self.m_conferences.GetConferenceInfo(conference->GetKey(), info);
  }
  std::string text = kLabels[line];
  if (!known) {
    // "2-Wire:" and "4-Wire:" take their blank here.
    if (line == kTwoWire || line == kFourWire) text += ' ';
    // Missing data is still an answer, so the line reads "Talkers: ##" and the callback returns
    // true.
    params.text = text + "##";
    return true;
  }
  switch (line) {
    case kName:
      text += info.name;
      break;
    case kTalkers:
      text += std::to_string(info.talkers);
      break;
    case kDevices:
      text += std::to_string(info.devices);
      break;
    case kMainStations:
      text += std::to_string(info.mainStations);
      break;
    case kTwoWire:
      text += std::to_string(info.twoWire);
      break;
    case kFourWire:
      text += std::to_string(info.fourWire);
      break;
  }
  params.text = text;
  return true;
}

bool KeysetInfoMenu::NameCb(MenuHandler& h, TCallbackParams& p) { return Text(h, p, kName); }
bool KeysetInfoMenu::TalkersCb(MenuHandler& h, TCallbackParams& p) { return Text(h, p, kTalkers); }
bool KeysetInfoMenu::DevicesCb(MenuHandler& h, TCallbackParams& p) { return Text(h, p, kDevices); }
bool KeysetInfoMenu::MainStationsCb(MenuHandler& h, TCallbackParams& p) { return Text(h, p, kMainStations); }
bool KeysetInfoMenu::TwoWireCb(MenuHandler& h, TCallbackParams& p) { return Text(h, p, kTwoWire); }
bool KeysetInfoMenu::FourWireCb(MenuHandler& h, TCallbackParams& p) { return Text(h, p, kFourWire); }

// ---- USB call light ----

USBFlasherMenu::USBFlasherMenu(IUsbFlasherModes& controller) : m_controller(controller) {
  BindCallback(menucb::USBFlasherMenu::SetDisabledCb, &USBFlasherMenu::SetDisabledCb);
  BindCallback(menucb::USBFlasherMenu::SetBlinkingCb, &USBFlasherMenu::SetBlinkingCb);
  BindCallback(menucb::USBFlasherMenu::SetSolidCb, &USBFlasherMenu::SetSolidCb);
}

// Any mode other than solid or blinking selects the disabled entry, so an unknown number in a role
// ends there as well.
void USBFlasherMenu::Action(int keyset, int mode) {
  if (mode == ZEL::USB_FLASHER_SOLID) {
    ActionOn(&menucb::USBFlasherMenu::SetSolidCb, keyset);
  } else if (mode == ZEL::USB_FLASHER_BLINKING) {
    ActionOn(&menucb::USBFlasherMenu::SetBlinkingCb, keyset);
  } else {
    ActionOn(&menucb::USBFlasherMenu::SetDisabledCb, keyset);
  }
}

// Shared by the three mode entries. The keyset index goes to the controller unchecked, because
// this page has no keyset list to compare it with.
bool USBFlasherMenu::SetMode(MenuHandler& handler, TCallbackParams& params, ZEL::usb_flasher_mode mode) {
  auto& self = static_cast<USBFlasherMenu&>(handler);
  if (params.op == kQuery) {
    params.current = self.m_controller.GetKeysetUsbFlasherMode(params.extra) == mode;
    return true;
  }
  if (params.op != kApply) return false;
  self.m_controller.SetKeysetUsbFlasherMode(params.extra, mode);
  return true;
}

bool USBFlasherMenu::SetDisabledCb(MenuHandler& h, TCallbackParams& p) {
  return SetMode(h, p, ZEL::USB_FLASHER_DISABLED);
}
bool USBFlasherMenu::SetBlinkingCb(MenuHandler& h, TCallbackParams& p) {
  return SetMode(h, p, ZEL::USB_FLASHER_BLINKING);
}
bool USBFlasherMenu::SetSolidCb(MenuHandler& h, TCallbackParams& p) { return SetMode(h, p, ZEL::USB_FLASHER_SOLID); }

// ---- Registration ----

void RegisterKeysetMenus(MenuFactory& factory, RoleMenuRegistry* roles, MenuController& controller,
                         CKeysetList& keysets, IKeysetPageSettings& settings, IKeysetConferenceInfo& conferences,
                         bool namedKeysets) {
  // The role handlers below capture these page pointers, so the pages must live as long as the
  // registry can call them.
  auto* interlock = RegisterNewPage(factory, new InterlockMenu(controller, keysets, namedKeysets));
  auto* tally = RegisterNewPage(factory, new InUseTallyMenu(keysets, settings));
  auto* latch = RegisterNewPage(factory, new TalkLatchMenu(keysets, settings));
  // This page only shows text, so it needs no role handler and its pointer is not kept.
  RegisterNewPage(factory, new KeysetInfoMenu(keysets, conferences));
  // Without a registry the menus still work; only the role path is left out.
  if (roles == nullptr) return;
  CKeysetList* list = &keysets;
  roles->Register(kInterlockMenu, [interlock, list](int keyset, int32_t group) {
    if (IsStationKeyset(*list, keyset, kInterlockMenu)) interlock->Action(keyset, group);
  });
  roles->Register(kInUseTallyMenu, [tally, list](int keyset, int32_t enabled) {
    if (IsStationKeyset(*list, keyset, kInUseTallyMenu)) tally->Action(keyset, enabled != 0);
  });
  roles->Register(kTalkLatchMenu, [latch, list](int keyset, int32_t state) {
    if (IsStationKeyset(*list, keyset, kTalkLatchMenu)) latch->Action(keyset, state);
  });
  // The first argument is ignored and not range-checked, because the setting does not belong to a
  // keyset.
  roles->Register(kTalkLatchUnlatchOnShift, [latch](int, int32_t enabled) { latch->SetUnlatchOnShift(enabled != 0); });
}

void RegisterEncoderVolumeMenus(MenuFactory& factory, RoleMenuRegistry* roles, CVolumeLimiter& mainLimiter,
                                CKeysetList& keysets) {
  auto* maximum = RegisterNewPage(factory, new EncoderMaximumVolumeMenu(mainLimiter, keysets));
  auto* minimum = RegisterNewPage(factory, new EncoderMinimumVolumeMenu(mainLimiter, keysets));
  if (roles == nullptr) return;
  CKeysetList* list = &keysets;
  // The keyset is checked here because SetKeysetCb merely asserts its range before indexing the
  // limiters.
  roles->Register(kEncoderMaximumVolumeMenu, [maximum, list](int keyset, int32_t volume) {
    if (IsStationKeyset(*list, keyset, kEncoderMaximumVolumeMenu)) maximum->Action(keyset, volume);
  });
  roles->Register(kEncoderMinimumVolumeMenu, [minimum, list](int keyset, int32_t volume) {
    if (IsStationKeyset(*list, keyset, kEncoderMinimumVolumeMenu)) minimum->Action(keyset, volume);
  });
  // The first argument of these two handlers is a control number, not a keyset, so the station
  // check does not apply; SetEncoderValue filters it instead.
  roles->Register(kEncoderMaximumVolumeSetValue,
                  [maximum](int control, int32_t volume) { maximum->SetEncoderValue(control, volume); });
  roles->Register(kEncoderMinimumVolumeSetValue,
                  [minimum](int control, int32_t volume) { minimum->SetEncoderValue(control, volume); });
}

void RegisterUSBFlasherMenu(MenuFactory& factory, RoleMenuRegistry* roles, IUsbFlasherModes& controller) {
  auto* flasher = RegisterNewPage(factory, new USBFlasherMenu(controller));
  if (roles == nullptr) return;
  // The mode is passed on as it stands, since Action maps every number to one of the three
  // entries.
  roles->Register(kUSBFlasherMenu, [flasher](int keyset, int32_t mode) { flasher->Action(keyset, mode); });
}
