/*
 * Keeps a fixed row of keyset slots and links them to the delegate, the role settings and the
 * host's conference events. Key actions go through the delegate, which does the talking to the
 * host; conference events are spread to the keysets bound to that conference. Two keys matter per
 * slot: the role channel from the settings, used for latch, volume and mute syncing, and the
 * conference key the keyset is bound to, used for events and counts. UpdateKeysetChannel brings
 * the second in line with the first. Init must run before keysets are used, and slots may be empty
 * until then.
 */
#include "ui/keysets/keysetlist.h"

#include <boost/assert.hpp>
#include <sstream>

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"
#include "ui/keysets/interlockgroups.h"
#include "ui/keysets/keysetdelegate.h"
#include "ui/keysets/uikeyset.h"
#include "ui/keysets/uithreadcall.h"

using Presence::ConferenceKey;

namespace {

const char* const kKeysetlistCategory = "ZEL-Controllers";

bool IsStackedKey(const ConferenceKey& key) { return key.IsStacked(); }

}  // namespace

// Carries the list's UI event subscriptions: "uiConfKeysetAssign" (value
// word: keyset index, second word: conference key) assigns a channel.
class CKeysetList::KeysetEventsHandler {
 public:
  explicit KeysetEventsHandler(CKeysetList& list) : m_list(&list) {}
  // A plain function with an untyped self, as the event manager calls it. A negative index becomes
  // a huge unsigned number and fails the range test, and so does any index once the list is
  // detached.
  static void OnAssign(void* self, const fcEvent& event) {
    if (event.GetEventClass() != fcEvent::CLASS_UI) return;
    const fcEventUI& ui = static_cast<const fcEventUI&>(event);
    CKeysetList* list = static_cast<KeysetEventsHandler*>(self)->m_list;
    const unsigned index = static_cast<unsigned>(ui.GetData());
    if (list == nullptr || index >= list->GetCount()) {
      FC_TRACE(FC_TRACE_ERROR, kKeysetlistCategory,
               "CKeysetList::KeysetEventsHandler: keyset " << ui.GetData() << " unknown");
      return;
    }
    list->AssignChannelToKeyset(index, ConferenceKey(static_cast<uint32_t>(ui.GetData2())));
  }
  // The handler is held by a shared pointer and may outlive the list; after this, a late event is
  // traced and dropped.
  void Detach() { m_list = nullptr; }

 private:
  CKeysetList* m_list;
};

CKeysetList::CKeysetList(CUIKeysetDelegate* delegate, unsigned keysetCount, Services services)
    : m_delegate(delegate), N(keysetCount), m_slots(keysetCount), m_services(std::move(services)) {
  BOOST_ASSERT_MSG(m_delegate, "m_delegate");
  m_eventsHandler = std::make_shared<KeysetEventsHandler>(*this);
  // The interlock groups get plain pointers to the list and its delegate, so the destructor has to
  // unbind them.
  InterlockGroups::Bind(this, m_delegate.get());
}

CKeysetList::~CKeysetList() {
  // Unsubscribe first, then detach, so that no new assignment can reach a list that is being taken
  // down.
  Stop();
  m_eventsHandler->Detach();
  InterlockGroups::Unbind(this);
}

// An index of N or more is a caller's error. It is traced before the assertion, so the log names
// the operation that was called.
void CKeysetList::CheckIndex(unsigned index, const char* operation) const {
  if (index < N) return;
  std::ostringstream text;
  text << operation << ": keysetIndex < N";
  FC_TRACE(FC_TRACE_ERROR, kKeysetlistCategory, text.str());
  BOOST_ASSERT_MSG(index < N, "keysetIndex < N");
}

// A poster supplied in the services takes precedence over the global one, so the owner can decide
// how work reaches the UI thread.
void CKeysetList::PostToUIThread(std::function<void()> work) {
  if (m_services.postToUIThread) {
    m_services.postToUIThread(std::move(work));
  } else {
    PostExecutableToUIThread(std::move(work));
  }
}

// ---- Life cycle ----------------------------------------------------------

void CKeysetList::SetUpConferenceGroup(unsigned index) {
  const ConferenceKey channel = GetRoleChannel(index);
  // Only a stacked channel has a group of member channels to set up; for others there is nothing
  // to do.
  if (!IsStackedKey(channel)) return;
  m_services.stationPresence.SetUpStackedGroup(static_cast<int>(index), Settings().GetStackedKeyLabel(index),
                                               Settings().GetKeysetChannels(index));
}

void CKeysetList::SlotLimiterDelegate::OnMinimumLimitChanged(int minimum) {
  // Limits can change while the slot is still empty, since Init builds the limiters before the
  // first keyset.
  if (list->HasKeyset(index)) list->Keyset(index).OnVolumeMinimumChanged(minimum);
}

void CKeysetList::SlotLimiterDelegate::OnMaximumLimitChanged(int maximum) {
  if (list->HasKeyset(index)) list->Keyset(index).OnVolumeMaximumChanged(maximum);
}

// Returns the slot's own limiter by reference, so changes to its limits act on the keyset at once
// through SlotLimiterDelegate.
CVolumeLimiter& CKeysetList::GetVolumeLimiter(unsigned index) {
  CheckIndex(index, "GetVolumeLimiter");
  return m_slots[index].limiter;
}

// Works in two passes, so that every slot has its limiter before the first keyset is created. Each
// limiter holds the address of the delegate in its own slot, so the slots must stay where they are
// afterwards.
void CKeysetList::Init() {
  for (unsigned i = 0; i < N; ++i) {
    keysetInfo& slot = m_slots[i];
    slot.limiterDelegate.list = this;
    slot.limiterDelegate.index = i;
    // Set before the keyset exists: its encoder limits its stored level.
    slot.limiter = CVolumeLimiter(&slot.limiterDelegate, Settings().GetKeysetMinimumVolume(static_cast<int>(i)),
                                  Settings().GetKeysetMaximumVolume(static_cast<int>(i)));
  }
  for (unsigned i = 0; i < N; ++i) {
    // The stacked group is set up before the keyset that may bind to it.
    SetUpConferenceGroup(i);
    CreateKeyset(m_slots[i].m_keyset, i);
    BOOST_ASSERT_MSG(m_slots[i].m_keyset, "CreateKeyset filled the slot");
    m_slots[i].m_keyset->SetInterlockGroup(Settings().GetKeysetInterlockGroup(static_cast<int>(i)));
  }
  // Subscribed last, so an assignment event finds all slots filled.
  fcEventManager::SubscribeUIEvent(fcEventUI::uiConfKeysetAssign, &KeysetEventsHandler::OnAssign, m_eventsHandler);
}

void CKeysetList::SetupConferenceGroups() {
  for (unsigned i = 0; i < N; ++i) SetUpConferenceGroup(i);
}

// Function and handler must be the same pair that Init subscribed. The destructor calls this again
// after an explicit Stop.
void CKeysetList::Stop() {
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiConfKeysetAssign, &KeysetEventsHandler::OnAssign,
                                     m_eventsHandler.get());
}

// ---- Key actions ---------------------------------------------------------

void CKeysetList::OnTalkActive(unsigned index) {
  CheckIndex(index, "OnTalkActive");
  // A press is passed on even when the conference is permanently latched; only release and latch
  // changes are held back.
  m_delegate->OnTalk(*this, Keyset(index), true, false, false);
}

// Returns false, with the delegate not told, when a permanent latch keeps the talk on.
bool CKeysetList::OnTalkInactive(bool wasActive, bool isAnncActive, unsigned index) {
  CheckIndex(index, "OnTalkInactive");
  if (IsPermanentlyLatched(index)) return false;
  m_delegate->OnTalk(*this, Keyset(index), false, wasActive, isAnncActive);
  return true;
}

// Returns true only when this keyset owned the latch and has now released it. Setting a latch,
// releasing one owned by another keyset and a permanent latch all return false.
bool CKeysetList::OnTalkLatch(unsigned index, bool latched) {
  CheckIndex(index, "OnTalkLatch");
  if (IsPermanentlyLatched(index)) return false;
  m_delegate->OnTalkLatch(*this, Keyset(index), latched);
  return AdjustAllKeySetLatch(index, latched);
}

void CKeysetList::OnCallKey(unsigned index, bool on) {
  CheckIndex(index, "OnCallKey");
  CUIKeyset& keyset = Keyset(index);
  const ConferenceKey key = keyset.GetConferenceKey();
  if (!on) {
    // The call stays on while another keyset on the conference holds it.
    for (unsigned k = 0; k < N; ++k) {
      if (k == index || !HasKeyset(k)) continue;
      if (Keyset(k).GetConferenceKey() == key && Keyset(k).IsCallKeyHeld()) return;
    }
  }
  m_delegate->OnCall(keyset, on);
  // A stacked conference passes the call on to its members as well.
  if (IsStackedKey(key) && keyset.GetConference()) keyset.GetConference()->CallMembers(on);
  if (!on) keyset.UpdateCallIndicator();
}

void CKeysetList::OnMuteKey(unsigned index, bool mute) {
  CheckIndex(index, "OnMuteKey");
  CUIKeyset& keyset = Keyset(index);
  // Without a conference there is no key to mute, so the request is dropped with a trace; the
  // volume update below drops it silently.
  if (!keyset.GetConference()) {
    FC_TRACE(FC_TRACE_ERROR, kKeysetlistCategory, "OnMuteKey called with invalid key");
    return;
  }
  m_delegate->SetMute(keyset.GetVoiceClient(), keyset.GetConferenceKey(), mute);
}

void CKeysetList::OnConferenceVolumeUpdate(unsigned index, uint16_t volume) {
  CheckIndex(index, "OnConferenceVolumeUpdate");
  CUIKeyset& keyset = Keyset(index);
  if (!keyset.GetConference()) return;
  m_delegate->SetVolume(keyset.GetVoiceClient(), keyset.GetConferenceKey(), volume);
}

bool CKeysetList::IsKeySetTalkBusy(unsigned index) {
  CheckIndex(index, "IsKeySetTalkBusy");
  return false;
}

bool CKeysetList::IsTalkAllowed(unsigned index) {
  CheckIndex(index, "IsTalkAllowed");
  return true;
}

// The answer belongs to the conference, not to the keyset alone: if keysets 0 and 2 share a
// conference and only 2 is set to PERMANENT, this is true for 0 as well. A keyset without a
// conference is not latched.
bool CKeysetList::IsPermanentlyLatched(unsigned index) {
  CheckIndex(index, "IsPermanentlyLatched");
  const CUIKeyset& keyset = Keyset(index);
  if (!keyset.GetConference()) return false;
  return m_delegate->CountPermanentOnConference(*this, keyset.GetConferenceKey()) > 0;
}

// Looks for a permanent latch on the group's other keysets; the excluded slot is skipped, though
// its setting can still count through a conference it shares.
bool CKeysetList::IsGroupPermanentlyLatched(int group, unsigned excluded) {
  for (unsigned k = 0; k < N; ++k) {
    if (k == excluded || !HasKeyset(k)) continue;
    if (Keyset(k).GetInterlockGroup() == group && IsPermanentlyLatched(k)) return true;
  }
  return false;
}

// Unlike most index methods this accepts an index out of range or an empty slot and reports
// latching as disabled.
ZEL::latching_state CKeysetList::GetLatchingState(unsigned index) const {
  if (index >= N || !HasKeyset(index)) return ZEL::LATCHING_DISABLED;
  return Keyset(index).GetLatchingState();
}

// Copies a latch or its release to the other keysets with the same role channel and records who
// owns it. The slot of index itself is left to the caller.
void CKeysetList::PropagateLatch(unsigned index, bool latched) {
  const ConferenceKey channel = GetRoleChannel(index);
  // Unassigned slots would otherwise match each other through their invalid keys and latch
  // together.
  if (!channel.IsValid()) return;
  for (unsigned k = 0; k < N; ++k) {
    if (k == index || !HasKeyset(k) || GetRoleChannel(k) != channel) continue;
    m_slots[k].latchOwner = latched ? static_cast<int>(index) : -1;
    if (IsTalkAllowed(k)) Keyset(k).SetTalkState(latched, latched);
  }
}

// Keeps latchOwner the same across a role channel. If keyset 0 latches and 1 shares its channel,
// both slots get owner 0. A release from 0 is then passed to 1 and returns true; a release from 1
// finds owner 0, releases the talk through ReleaseTalkKeyset(0) and returns false.
bool CKeysetList::AdjustAllKeySetLatch(unsigned index, bool latched) {
  CheckIndex(index, "AdjustAllKeySetLatch");
  keysetInfo& e = m_slots[index];
  if (latched) {
    e.latchOwner = static_cast<int>(index);
    PropagateLatch(index, true);
    return false;
  }
  if (e.latchOwner == static_cast<int>(index)) {
    PropagateLatch(index, false);
    e.latchOwner = -1;
    return true;
  }
  const int owner = e.latchOwner;
  // With no usable owner, such as -1, the keyset is released as if it owned the latch itself.
  ReleaseTalkKeyset(owner >= 0 && static_cast<unsigned>(owner) < N ? static_cast<unsigned>(owner) : index);
  e.latchOwner = -1;
  return false;
}

// ---- Role settings ---------------------------------------------------------

void CKeysetList::SetLatching(unsigned index, ZEL::latching_state state) {
  // Changes the talk button mode and moves the conference into or out of the permanent latch. The
  // old mode is undone while the keyset still reports it, because the count of permanent keysets
  // depends on it.
  CheckIndex(index, "SetLatching");
  FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
           "CKeysetList::SetLatching( " << index << ", " << static_cast<int>(state) << " )");
  const ZEL::latching_state old = Settings().GetKeysetTalkBtnMode(static_cast<int>(index));
  if (state == old) return;
  CUIKeyset& keyset = Keyset(index);
  const ConferenceKey key = keyset.GetConferenceKey();
  // The count still includes this keyset, so 1 means it is the last holder and the talk ends; with
  // 2 the other keyset keeps the conference latched.
  if (old == ZEL::PERMANENT && keyset.GetConference() && CountPermanentOnConference(key) < 2) {
    m_delegate->SetLatch(*this, key, false, false);
    m_delegate->SetTalk(*this, key, false);
  }
  Settings().SetKeysetTalkBtnMode(static_cast<int>(index), state);
  keyset.OnSetTalkLatchingState(state);
  if (state == ZEL::PERMANENT && keyset.GetConference()) {
    // Going on, talk precedes latch; going off, the latch is dropped before the talk.
    m_delegate->SetTalk(*this, key, true);
    m_delegate->SetLatch(*this, key, true, true);
  }
}

// Rebinds a keyset in a fixed order: clear the old conference's tally and latch, let the delegate
// assign the new key, then apply latch and tally there. The old key is copied first because the
// assignment replaces it. The result is the delegate's answer to the assignment.
bool CKeysetList::UpdateKeysetChannel(unsigned index, const ConferenceKey& newKey) {
  CheckIndex(index, "UpdateKeysetChannel");
  CUIKeyset& keyset = Keyset(index);
  const ConferenceKey old = keyset.GetConferenceKey();
  if (keyset.IsInUseTallyEnabled()) {
    if (!old.IsValid()) {
      // The conference leaves the tally only with its last enabled keyset. The count includes this
      // one, so below 2 means no other needs it; otherwise just this keyset's lamp goes off.
      keyset.TallyOff();
    } else if (CountTallyEnabledOnConference(old) < 2) {
      if (m_tallies) m_tallies->RemoveConference(old);
    } else {
      keyset.TallyOff();
    }
  }
  if (keyset.GetConference()) {
    const int holders = m_delegate->CountPermanentOnConference(*this, old);
    // A permanent keyset is itself among the holders, so one is allowed for it. With two permanent
    // keysets holders is 2, above 1, and the old conference stays latched for the other one.
    const int allowed = keyset.GetLatchingState() == ZEL::PERMANENT ? 1 : 0;
    if (holders <= allowed) {
      m_delegate->SetLatch(*this, old, false, false);
      m_delegate->SetTalk(*this, old, false);
    }
  }
  const bool result = m_delegate->OnAssignLocal(keyset, newKey);
  if (keyset.GetConference()) {
    const ConferenceKey bound = keyset.GetConferenceKey();
    // Counted after the assignment, so the keyset's own mode takes part: a permanent keyset
    // latches its new conference, and one joining a conference latched by another takes over that
    // state.
    if (CountPermanentOnConference(newKey) != 0) {
      m_delegate->SetTalk(*this, bound, true);
      m_delegate->SetLatch(*this, bound, true, true);
    } else {
      m_delegate->SetLatch(*this, bound, false, false);
      m_delegate->SetTalk(*this, bound, false);
    }
  }
  if (keyset.IsInUseTallyEnabled() && newKey.IsValid() && m_tallies) m_tallies->AddConference(newKey);
  return result;
}

void CKeysetList::AssignChannelToKeyset(unsigned index, const ConferenceKey& key) {
  CheckIndex(index, "AssignChannelToKeyset");
  FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
           "CKeysetList::AssignChannelToKeyset( " << index << ", " << key.GetId() << " )");
  const ConferenceKey previous = GetRoleChannel(index);
  // An unchanged channel ends here; IsNewAssignment goes straight to UpdateKeysetChannel when a
  // rebind to the same key is wanted.
  if (key == previous) return;
  Settings().AssignChannelToKeyset(static_cast<int>(index), key);
  // If the delegate refuses the channel, the previous one is put back, so the settings do not keep
  // a channel that was not accepted.
  if (!UpdateKeysetChannel(index, key)) Settings().AssignChannelToKeyset(static_cast<int>(index), previous);
}

// Stores the group first and then lets the delegate act on it; the result is true in every case.
bool CKeysetList::UpdateKeysetInterlockGroup(unsigned index, int group) {
  CheckIndex(index, "UpdateKeysetInterlockGroup");
  Settings().SetKeysetInterlockGroup(static_cast<int>(index), group);
  m_delegate->OnInterlockGroupChanged(Keyset(index), group);
  return true;
}

void CKeysetList::UpdateKeysetSecondaryTalkAction(unsigned index, ZEL::secondary_talk_action action) {
  CheckIndex(index, "UpdateKeysetSecondaryTalkAction");
  Settings().SetKeysetSecondaryTalkAction(static_cast<int>(index), action);
  m_delegate->OnSecondaryTalkAction(Keyset(index), action);
}

void CKeysetList::SetInUseTallyEnabled(unsigned index, bool enabled) {
  CheckIndex(index, "SetInUseTallyEnabled");
  CUIKeyset& keyset = Keyset(index);
  keyset.SetInUseTallyEnabled(enabled);
  if (!keyset.GetConference() || !m_tallies) return;
  const ConferenceKey key = keyset.GetConferenceKey();
  if (enabled) {
    // The flag is already off here, so the count leaves this keyset out and 0 means nobody else
    // wants the tally. UpdateKeysetChannel compares with 2 because its flag is still on.
    m_tallies->AddConference(key);
  } else if (CountTallyEnabledOnConference(key) == 0) {
    m_tallies->RemoveConference(key);
  }
}

void CKeysetList::SetKeySetVolume(unsigned index, int level) {
  CheckIndex(index, "SetKeySetVolume");
  if (HasKeyset(index)) Keyset(index).SetEncoderLevel(level);
}

void CKeysetList::SetKeySetMute(unsigned index, bool mute) {
  CheckIndex(index, "SetKeySetMute");
  // A channel can be shared with a slot that has no keyset yet, so an empty slot is dropped, not
  // asserted.
  if (!HasKeyset(index)) {
    FC_TRACE(FC_TRACE_LIFE, kKeysetlistCategory, "Dropping SetKeySetMute " << mute);
    return;
  }
  Keyset(index).SetEncoderMute(mute);
}

// Matches on the role channel in the settings and does not check that the slot holds a keyset, so
// the action has to cope with an empty one.
void CKeysetList::ForOthersOnRoleChannel(unsigned index, const std::function<void(unsigned)>& action) {
  const ConferenceKey channel = GetRoleChannel(index);
  if (!channel.IsValid()) return;
  for (unsigned k = 0; k < N; ++k) {
    if (k != index && GetRoleChannel(k) == channel) action(k);
  }
}

void CKeysetList::SyncKeysetVolume(unsigned index, int level) {
  CheckIndex(index, "SyncKeysetVolume");
  ForOthersOnRoleChannel(index, [this, level](unsigned k) { SetKeySetVolume(k, level); });
}

void CKeysetList::SyncKeysetMute(unsigned index, bool mute) {
  CheckIndex(index, "SyncKeysetMute");
  ForOthersOnRoleChannel(index, [this, mute](unsigned k) { SetKeySetMute(k, mute); });
}

// Ends a latch for the whole role channel. The owner also has its talk key driven off, as it is
// the one whose key holds the latch; the others only have their talk state cleared.
void CKeysetList::ReleaseTalkKeyset(unsigned owner) {
  CheckIndex(owner, "ReleaseTalkKeyset");
  const ConferenceKey channel = GetRoleChannel(owner);
  if (!channel.IsValid()) return;
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k)) continue;
    if (k == owner) {
      m_slots[k].latchOwner = -1;
      Keyset(k).DriveTalkKey(false);
      Keyset(k).SetTalkState(false, false);
    } else if (GetRoleChannel(k) == channel) {
      m_slots[k].latchOwner = -1;
      if (IsTalkAllowed(k)) Keyset(k).SetTalkState(false, false);
    }
  }
}

// Clears talk and ownership on the channel's keysets without driving any talk key, which sets it
// apart from ReleaseTalkKeyset.
void CKeysetList::UnlatchTalkKeyset(unsigned index) {
  CheckIndex(index, "UnlatchTalkKeyset");
  const ConferenceKey channel = GetRoleChannel(index);
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k) || GetRoleChannel(k) != channel) continue;
    if (IsTalkAllowed(k)) Keyset(k).SetTalkState(false, false);
    m_slots[k].latchOwner = -1;
  }
  // Covers a slot without a keyset, which the loop skips.
  m_slots[index].latchOwner = -1;
}

// ---- Conference events -----------------------------------------------------

void CKeysetList::OnConferenceAddUpdateEvent(const ConferenceKey& key, bool volumeAdjustment) {
  // Events for conferences that are not static are ignored. The rest move to the UI thread, with
  // the key copied into the posted work.
  if (!key.IsStatic()) return;
  FC_TRACE(FC_TRACE_VERBOSE, kKeysetlistCategory,
           "CKeysetList::OnConferenceAddUpdateEvent()"
               << key.GetId() << " bVolumeAdjustment=" << (volumeAdjustment ? "True" : "False"));
  PostToUIThread([this, key, volumeAdjustment] { OnConferenceAddUpdateEvent_UIThread(key, volumeAdjustment); });
}

void CKeysetList::OnConferenceAddUpdateEvent_UIThread(const ConferenceKey& key, bool volumeAdjustment) {
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k)) continue;
    CUIKeyset& keyset = Keyset(k);
    if (keyset.GetConferenceKey() == key) {
      FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
               "CKeysetList::OnConferenceAddUpdateEvent_UIThread() - conference (" << key.GetId()
                                                                                   << " updated for keyset idx=" << k);
      keyset.RefreshConferenceView();
      // Sends the keyset's mute and level again, since the updated conference may not have them
      // yet. A keyset that matches only by its link key just redraws.
      if (volumeAdjustment) keyset.ResendEncoderState();
    } else if (keyset.GetConferenceLinkKey() == key) {
      keyset.RefreshConferenceView();
    }
  }
  // Told once per event, after the views are refreshed, even if no keyset matched.
  m_delegate->OnKeysetConferenceUpdated();
}

// Only moves the event to the UI thread; OnConferenceCallEvent does the work there.
void CKeysetList::HandleConferenceCallEvent(const ConferenceKey& key, bool callState) {
  PostToUIThread([this, key, callState] { OnConferenceCallEvent(key, callState); });
}

void CKeysetList::OnConferenceCallEvent(const ConferenceKey& key, bool callState) {
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k) || Keyset(k).GetConferenceKey() != key) continue;
    FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
             "CKeysetList::OnConferenceCallEvent() - keyset=" << k << " callState=" << (callState ? "set" : "cleared"));
    if (callState) {
      Keyset(k).SetCallIndicatorOn();
    } else {
      Keyset(k).SetCallIndicatorOff();
    }
  }
}

void CKeysetList::OnConferenceRMKEvent(const ConferenceKey& key) {
  FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory, "CKeysetList::OnConferenceRMKEvent()" << key.GetId());
  PostToUIThread([this, key] {
    for (unsigned k = 0; k < N; ++k) {
      if (!HasKeyset(k) || Keyset(k).GetConferenceKey() != key) continue;
      FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
               "CKeysetList::OnConferenceRMKEvent() - setting RMK for keyset idx=" << k);
      Keyset(k).OnRemoteMicKill();
    }
  });
}

// A program conference stays bound and only has its display state refreshed; any other is taken
// off each keyset bound to it. This runs on the calling thread, without the post used by the add,
// call and mic kill events.
void CKeysetList::OnConferenceRemoveEvent(const ConferenceKey& key) {
  if (key.IsProgram()) {
    RefreshProgramAssignment(key);
    return;
  }
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k) || Keyset(k).GetConferenceKey() != key) continue;
    Keyset(k).OnProgramAssignedUpdated();
    FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
             "CKeysetList::OnConferenceRemoveEvent() - LEAVE conference(" << key.GetId()
                                                                          << ") and remove from Keyset idx=" << k);
    Keyset(k).RemoveConference();
  }
}

void CKeysetList::OnConferenceConfigRemoveEvent(const ConferenceKey& key) {
  FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory, "CKeysetList::OnConferenceConfigRemoveEvent()" << key.GetId());
  OnConferenceRemoveEvent(key);
}

void CKeysetList::OnConferenceConfigAddUpdateEvent(const ConferenceKey& key) {
  FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory, "CKeysetList::OnConferenceConfigAddUpdateEvent()" << key.GetId());
  // Called for its effect, the rebinding; the result is not needed.
  IsNewAssignment(key);
}

// More than a query: it runs UpdateKeysetChannel on every keyset whose role channel is the key.
// Keysets already bound are included, so their latch and tally are applied again. Returns true if
// at least one was bound to something else before.
bool CKeysetList::IsNewAssignment(const ConferenceKey& key) {
  bool assigned = false;
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k) || GetRoleChannel(k) != key) continue;
    if (Keyset(k).GetConferenceKey() != key) {
      FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
               "CKeysetList::IsNewAssignment() assign new conference(" << key.GetId() << ") to keyset idx=" << k
                                                                       << " and JOIN in MONITOR mode");
      assigned = true;
    } else {
      FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory,
               "CKeysetList::IsNewAssignment() keyset already set up with conference(" << key.GetId() << ")");
    }
    UpdateKeysetChannel(k, key);
  }
  return assigned;
}

void CKeysetList::RefreshProgramAssignment(const ConferenceKey& key) {
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k)) continue;
    const ConferenceKey bound = Keyset(k).GetConferenceKey();
    // Stacked keysets are refreshed without asking whether the program is among their members.
    if (bound == key || IsStackedKey(bound)) Keyset(k).OnProgramAssignedUpdated();
  }
}

void CKeysetList::OnConnectionDestroyed() {
  FC_TRACE(FC_TRACE_DETAIL, kKeysetlistCategory, "CKeysetList::OnConnectionDestroyed() - Removing keyset assignments.");
  for (unsigned k = 0; k < N; ++k) {
    if (HasKeyset(k)) Keyset(k).OnConnectionDestroyed();
  }
}

void CKeysetList::ResetKeysetConferences() {
  for (unsigned k = 0; k < N; ++k) {
    if (HasKeyset(k)) Keyset(k).ResetConference();
  }
}

void CKeysetList::RefreshAssignmentStates() {
  for (unsigned k = 0; k < N; ++k) {
    if (HasKeyset(k)) Keyset(k).RefreshAssignmentState();
  }
}

// ---- Other -----------------------------------------------------------------

void CKeysetList::UpdateTally(const ConferenceKey& key, bool active) {
  FC_TRACE(FC_TRACE_VERBOSE, kKeysetlistCategory,
           "UpdateTally"
               << " key=" << key.GetId() << " active=" << active);
  // Goes by the bound conference, so keysets sharing it light and clear together.
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k) || Keyset(k).GetConferenceKey() != key) continue;
    if (active) {
      Keyset(k).TallyOn();
    } else {
      Keyset(k).TallyOff();
    }
  }
}

void CKeysetList::UpdateLEDs() {
  for (unsigned k = 0; k < N; ++k) {
    if (HasKeyset(k)) Keyset(k).UpdateLEDs();
  }
}

void CKeysetList::FlipKeysets(bool flipped, unsigned a, unsigned b) {
  CheckIndex(a, "FlipKeysets");
  CheckIndex(b, "FlipKeysets");
  // The first keyset carries out the swap; both slots must be filled, or Keyset asserts.
  Keyset(a).FlipWith(flipped, Keyset(b));
}

void CKeysetList::ToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) const {
  JSONValue keysets(rapidjson::kArrayType);
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k)) continue;
    JSONValue entry(rapidjson::kObjectType);
    // Empty slots are left out, so the array position is not the slot number and each entry has to
    // carry its own index.
    entry.AddMember("keysetIndex", JSONValue(k), allocator);
    Keyset(k).ToJson(entry, allocator);
    // RapidJSON moves the entry into the array instead of copying it, so it must be complete by
    // now.
    keysets.PushBack(entry, allocator);
  }
  object.AddMember("keysets", keysets, allocator);
}

// The document is built on the UI thread, where the keysets live, and only the finished text comes
// back to the caller. The bool is the one CallOnUIThread returns.
bool CKeysetList::ToJsonText(int timeoutMs, std::string& json) const {
  return CallOnUIThread(
      [this] {
        JSONDocument document;
        document.SetObject();
        ToJson(document, document.GetAllocator());
        return JSONUtils::ToString(document);
      },
      timeoutMs, json);
}

// Asserts that the slot is filled; callers that may meet an empty slot ask HasKeyset first.
CUIKeyset& CKeysetList::Keyset(unsigned index) const {
  CheckIndex(index, "Keyset");
  BOOST_ASSERT_MSG(m_slots[index].m_keyset, "m_keyset");
  return *m_slots[index].m_keyset;
}

bool CKeysetList::HasKeyset(unsigned index) const { return index < N && m_slots[index].m_keyset != nullptr; }

KeysetConferencePtr CKeysetList::GetConference(unsigned index) const {
  if (!HasKeyset(index)) return nullptr;
  // Takes the keyset's snapshot rather than its live conference pointer.
  return m_slots[index].m_keyset->ConferenceSnapshot();
}

int CKeysetList::GetInterlockGroup(unsigned index) const {
  CheckIndex(index, "GetInterlockGroup");
  return HasKeyset(index) ? Keyset(index).GetInterlockGroup() : 0;
}

// Read from the settings on each call, so it can differ from the keyset's bound key until
// UpdateKeysetChannel has run.
ConferenceKey CKeysetList::GetRoleChannel(unsigned index) const {
  return Settings().GetKeysetChannelId(static_cast<int>(index));
}

// The slot number of the keyset that set the latch, or -1 for none.
int CKeysetList::GetLatchOwner(unsigned index) const {
  CheckIndex(index, "GetLatchOwner");
  return m_slots[index].latchOwner;
}

void CKeysetList::SetLatchOwner(unsigned index, int owner) {
  CheckIndex(index, "SetLatchOwner");
  m_slots[index].latchOwner = owner;
}

// True for the bound conference and, on a stacked key, for each of its members.
bool CKeysetList::HoldsConference(unsigned index, const ConferenceKey& key) const {
  if (!HasKeyset(index)) return false;
  const CUIKeyset& keyset = Keyset(index);
  const ConferenceKey bound = keyset.GetConferenceKey();
  return bound == key || (IsStackedKey(bound) && keyset.GetConference()->IsMember(key));
}

// The slot number is compared as a signed value, so passing -1 excludes no keyset.
int CKeysetList::CountKeysetsOnConference(const ConferenceKey& key, int excluded) const {
  int count = 0;
  for (unsigned k = 0; k < N; ++k) {
    if (static_cast<int>(k) != excluded && HoldsConference(k, key)) ++count;
  }
  return count;
}

int CKeysetList::CountKeysetsInGroupOnConference(const ConferenceKey& key, int group) const {
  int count = 0;
  for (unsigned k = 0; k < N; ++k) {
    if (HoldsConference(k, key) && Keyset(k).GetInterlockGroup() == group) ++count;
  }
  return count;
}

// Only an exact binding counts here: a permanent keyset on a stacked key adds nothing to the count
// of a member conference.
int CKeysetList::CountPermanentOnConference(const ConferenceKey& key) const {
  int count = 0;
  for (unsigned k = 0; k < N; ++k) {
    if (HasKeyset(k) && Keyset(k).GetConferenceKey() == key && Keyset(k).GetLatchingState() == ZEL::PERMANENT) ++count;
  }
  return count;
}

bool CKeysetList::HasOtherKeysetWithSecondaryAction(const ConferenceKey& key, ZEL::secondary_talk_action action,
                                                    int excluded) const {
  for (unsigned k = 0; k < N; ++k) {
    if (static_cast<int>(k) == excluded || !HasKeyset(k)) continue;
    if (Keyset(k).GetConferenceKey() == key && Keyset(k).GetSecondaryTalkAction() == action) return true;
  }
  return false;
}

// Includes the asking keyset while its flag is on, which the callers' thresholds rely on.
int CKeysetList::CountTallyEnabledOnConference(const ConferenceKey& key) const {
  int count = 0;
  for (unsigned k = 0; k < N; ++k) {
    if (HasKeyset(k) && Keyset(k).GetConferenceKey() == key && Keyset(k).IsInUseTallyEnabled()) ++count;
  }
  return count;
}

// Lists each voice client once, in slot order: two keysets sharing a client give one entry, so a
// request is not sent twice through it. An invalid key gives an empty list, as it would otherwise
// match unassigned keysets.
std::vector<KeysetVoiceClientPtr> CKeysetList::GetLinkedVoiceClients(const ConferenceKey& key) const {
  std::vector<KeysetVoiceClientPtr> clients;
  if (!key.IsValid()) return clients;
  for (unsigned k = 0; k < N; ++k) {
    if (!HasKeyset(k) || Keyset(k).GetConferenceKey() != key || !Keyset(k).HasVoiceClient()) continue;
    const KeysetVoiceClientPtr& client = Keyset(k).GetVoiceClient();
    bool seen = false;
    for (const KeysetVoiceClientPtr& c : clients) seen = seen || c == client;
    if (!seen) clients.push_back(client);
  }
  return clients;
}
