/*
 * Ties a front-panel keyset's talk key, call key and encoder to the conference it is assigned to.
 * Assigning, removing, resetting and losing the connection meet in UpdateConference, which leaves
 * the old conference and interlock group, swaps the binding and then joins the new ones. The
 * assignment state is set before the binding changes, because it selects what the view shows when
 * no conference is bound. The controls exist only after CreateControls, so most methods test for
 * them first and otherwise do nothing or answer from the settings.
 */
#include "ui/keysets/zelkeyset.h"

#include <boost/assert.hpp>

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/interlockgroups.h"
#include "ui/keysets/keysetbuttons.h"
#include "ui/keysets/keysetdelegate.h"
#include "ui/keysets/keysetencoder.h"
#include "ui/keysets/keysetlist.h"

using Presence::ConferenceKey;

namespace {
const char* const kZelkeysetCategory = "ZEL-UI";
}

// Call, talk and encoder push ids lie three apart per keyset, so index 1 gives dplCall1 + 3. The
// encoder turn ids in GetEncoderEventId are consecutive instead.
int CUIFlippableKeyset::GetCallKeyEventId(unsigned index) { return fcEventUI::dplCall1 + 3 * static_cast<int>(index); }
int CUIFlippableKeyset::GetTalkKeyEventId(unsigned index) { return fcEventUI::dplTalk1 + 3 * static_cast<int>(index); }
int CUIFlippableKeyset::GetEncoderPushEventId(unsigned index) {
  return fcEventUI::dplEnc1Button + 3 * static_cast<int>(index);
}
int CUIFlippableKeyset::GetEncoderEventId(unsigned index) { return fcEventUI::dplEnc1 + static_cast<int>(index); }

// Takes the role settings from the configuration by keyset index. The interlock group is not among
// them: it stays 0, meaning no group, until it is set.
CUIFlippableKeyset::CUIFlippableKeyset(IKeysetUI& ui, CKeysetList& keysetList, unsigned index)
    : CUIKeyset(index),
      m_ui(ui),
      m_list(keysetList),
      m_latching(keysetList.Settings().GetKeysetTalkBtnMode(static_cast<int>(index))),
      m_secondaryAction(keysetList.Settings().GetKeysetSecondaryTalkAction(static_cast<int>(index))),
      m_inUseTallyEnabled(keysetList.Settings().GetKeysetInUseTally(static_cast<int>(index))) {}

CUIFlippableKeyset::~CUIFlippableKeyset() {
  // The subscriptions hold the controls; they end with the keyset.
  if (m_encoder) m_encoder->Disable();
  if (m_talkKey) m_talkKey->Disable();
  if (m_callKey) m_callKey->Disable();
}

// Creates all three controls in one call, so code that has found a talk key may also use the call
// key and encoder. The keys start unassigned; SetControlsEnabled switches them on once a
// conference is bound.
void CUIFlippableKeyset::CreateControls(IKeysetSidetone* sidetone) {
  const unsigned index = GetIndex();
  m_callKey =
      std::make_shared<CFlippableAppCallButton>(m_ui, m_list, GetCallKeyEventId(index), GetCallKeyEventId(index));
  m_callKey->Enable();
  m_talkKey =
      std::make_shared<CFlippableAppTalkButton>(m_ui, m_list, GetTalkKeyEventId(index), GetTalkKeyEventId(index));
  m_talkKey->Enable();
  m_encoder = std::make_shared<CAppKeysetEncoder>(sidetone, m_ui, this, &m_list, GetEncoderPushEventId(index),
                                                  GetEncoderEventId(index));
  m_encoder->Enable();
  if (sidetone) {
    sidetone->AddTalkButton(m_talkKey);
    sidetone->AddEncoder(m_encoder);
  }
  m_assigned = false;
  // A keyset without a configured channel must not stay in the initial kLoading state, as no
  // conference is on its way. ResetConference later preserves kNotAssigned for the same reason.
  if (!m_list.Settings().GetKeysetChannelId(static_cast<int>(index)).IsValid()) m_assignmentState = kNotAssigned;
}

// ---- Conference binding --------------------------------------------------

int CUIFlippableKeyset::CountPermanentOnConference(const ConferenceKey& key) const {
  return m_list.Delegate().CountPermanentOnConference(m_list, key);
}

// Returns true only if the group was really left. Callers run this before they replace the
// conference or the group, so the count is taken while this keyset still holds both; at 2 or more
// the membership is still needed and stays.
bool CUIFlippableKeyset::LeaveInterlockGroup(int group, const ConferenceKey& key) {
  if (group == 0 || m_list.CountKeysetsInGroupOnConference(key, group) >= 2) return false;
  if (!InterlockGroups::LeaveGroup(group, key)) return false;
  FC_TRACE(FC_TRACE_DETAIL, kZelkeysetCategory, "Locally left interlock group " << group << " with " << key.GetId());
  return true;
}

bool CUIFlippableKeyset::JoinInterlockGroup(int group, const ConferenceKey& key) {
  if (group == 0 || !InterlockGroups::JoinGroup(group, key)) return false;
  FC_TRACE(FC_TRACE_DETAIL, kZelkeysetCategory, "Locally joined interlock group " << group << " with " << key.GetId());
  // The key may already be talking when the group is joined, so its state is reported now rather
  // than at the next key press.
  ReplayTalkToInterlock(key);
  return true;
}

// Returns false only when a valid key has no conference in the station's presence. By then the old
// conference and group have already been left, so a failure ends with an empty keyset, not with
// the previous binding.
bool CUIFlippableKeyset::UpdateConference(const ConferenceKey& key, int state, bool leavePrevious) {
  // Stored first because SetConference(nullptr) draws the empty view from this state.
  m_assignmentState = state;
  const KeysetConferencePtr old = GetConference();
  if (old) {
    const ConferenceKey oldKey = old->GetKey();
    // Same conference again: the view is redrawn, but nothing is left or joined, so a running
    // voice connection is not interrupted.
    if (oldKey == key) {
      m_ui.OnConferenceUpdated(GetIndex(), old);
      return true;
    }
    // Fewer than 2 keysets on the old conference means no other one uses it. The count must be
    // taken before SetConference replaces the binding.
    if (leavePrevious && m_list.Delegate().CountKeysetsOnConference(m_list, oldKey, -1) < 2 && HasVoiceClient()) {
      FC_TRACE(FC_TRACE_DETAIL, kZelkeysetCategory,
               "CUIKeyset::UpdateConference() - conference not attached to other keysets --> leave it !!!");
      GetVoiceClient()->LeaveConference(old);
    }
    // Done whatever leavePrevious says, since that flag concerns only the voice connection.
    LeaveInterlockGroup(m_interlockGroup, oldKey);
  }
  if (!key.IsValid()) {
    SetConference(nullptr);
    SetControlsEnabled(false);
    return true;
  }
  KeysetConferencePtr conference = m_list.StationPresence().GetConference(key);
  if (!conference) {
    FC_TRACE(FC_TRACE_ERROR, kZelkeysetCategory,
             "CUIKeyset::UpdateConference() - Failed to retrieve new conference(" << key.GetId() << ")");
    // Replaces the state passed in: kAssignedLocally with no conference would hit the assertion in
    // OnConferenceUpdatedNull.
    m_assignmentState = kNotAvailable;
    SetConference(nullptr);
    SetControlsEnabled(false);
    return false;
  }
  // Needed only when coming from an empty keyset; between two conferences the controls are already
  // on. It precedes SetConference, which refreshes the talk key.
  if (!old) SetControlsEnabled(true);
  SetConference(conference);
  if (HasVoiceClient()) {
    // Counted after SetConference, with the new binding in place. One permanent keyset on the
    // conference is enough to request talk as well as listen.
    const bool permanent = CountPermanentOnConference(key) > 0;
    GetVoiceClient()->JoinConference(
        conference, permanent ? Presence::CONF_REQUEST_TALK_LISTEN : Presence::CONF_REQUEST_LISTEN, false);
  }
  JoinInterlockGroup(m_interlockGroup, key);
  return true;
}

bool CUIFlippableKeyset::AssignConference(const ConferenceKey& key, bool leavePrevious) {
  return UpdateConference(key, key.IsValid() ? kAssignedLocally : kNotAssigned, leavePrevious);
}

void CUIFlippableKeyset::RemoveConference() { UpdateConference(ConferenceKey(), kNotAvailable, true); }

void CUIFlippableKeyset::ResetConference() {
  // An unassigned keyset stays empty instead of showing that it is loading.
  UpdateConference(ConferenceKey(), m_assignmentState == kNotAssigned ? kNotAssigned : kLoading, true);
}

void CUIFlippableKeyset::OnConnectionDestroyed() {
  // A keyset with no assignment keeps its empty view, while the others show not available. The
  // tally is cleared in both cases, as no audio report will arrive to end it.
  if (m_assignmentState != kNotAssigned) UpdateConference(ConferenceKey(), kNotAvailable, true);
  if (m_talkKey) m_talkKey->ClearInUse();
  m_ui.OnInUseTallySignalCleared(GetIndex());
}

// Derives the state from the configured channel and redraws the empty view; the bound conference
// is neither read nor changed.
void CUIFlippableKeyset::RefreshAssignmentState() {
  m_assignmentState =
      m_list.Settings().GetKeysetChannelId(static_cast<int>(GetIndex())).IsValid() ? kNotAvailable : kNotAssigned;
  OnConferenceUpdatedNull();
}

// Requires one of the three states without a conference. kAssignedLocally ends in the assertion,
// so whoever clears the conference must set the state first.
void CUIFlippableKeyset::OnConferenceUpdatedNull() {
  const unsigned index = GetIndex();
  switch (m_assignmentState) {
    case kNotAvailable:
      m_ui.ShowConferenceNotAvailable(index);
      break;
    case kNotAssigned:
      m_ui.ClearConference(index);
      break;
    case kLoading:
      m_ui.ShowConferenceLoading(index);
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, kZelkeysetCategory,
               "CUIKeyset::OnConferenceUpdatedNull: Invalid conference status " << m_assignmentState);
      BOOST_ASSERT_MSG(false, "valid assignment state");
      return;
  }
  if (m_callKey) m_callKey->StopCallIndication();
}

void CUIFlippableKeyset::SetConference(const KeysetConferencePtr& conference) {
  // The base class must store the conference first, because the refresh steps below read it back
  // through GetConference.
  CKeyset::SetConference(conference);
  if (!conference) {
    OnConferenceUpdatedNull();
    return;
  }
  RefreshConferenceView();
  OnProgramAssignedUpdated();
  RefreshControls();
  if (conference->GetKey().IsStacked()) conference->SetKeyset(static_cast<int>(GetIndex()));
}

// Talk modes LATCHING_DISABLED and PERMANENT keep the talk key unassigned even when on is true.
// m_assigned still records on, which lets OnSetTalkLatchingState assign the key later when the
// mode changes.
void CUIFlippableKeyset::SetControlsEnabled(bool on) {
  const ZEL::latching_state mode = m_list.Settings().GetKeysetTalkBtnMode(static_cast<int>(GetIndex()));
  if (m_talkKey) m_talkKey->SetAssigned(mode == ZEL::LATCHING_DISABLED || mode == ZEL::PERMANENT ? false : on);
  if (m_callKey) m_callKey->SetCallEnabled(on);
  m_assigned = on;
}

void CUIFlippableKeyset::RefreshControls() {
  if (m_encoder) m_encoder->ResendState();
  if (!m_talkKey) return;
  // A permanent keyset on this conference forces the talk key to latched talk, even if the
  // permanent one is another keyset.
  if (CountPermanentOnConference(GetConferenceKey()) > 0) {
    m_talkKey->SetTalkState(true, true);
  } else {
    m_talkKey->OnButtonEvent();
  }
}

void CUIFlippableKeyset::RefreshConferenceView() {
  if (GetConference()) m_ui.OnConferenceUpdated(GetIndex(), GetConference());
  UpdateCallIndicator();
}

void CUIFlippableKeyset::OnProgramAssignedUpdated() {
  const KeysetConferencePtr& conference = GetConference();
  // Both start false so that a missing conference clears the two marks in the view.
  bool program = false;
  bool ifb = false;
  if (conference) {
    program = conference->IsProgramAssigned();
    ifb = conference->IsIFB();
    FC_TRACE(FC_TRACE_DETAIL, kZelkeysetCategory,
             "CUIKeyset::OnProgramAssignedUpdated() PGM=" << (program ? "true" : "false")
                                                          << " IFB=" << (ifb ? "true" : "false"));
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kZelkeysetCategory, "CUIKeyset::OnProgramAssignedUpdated() conference was NULL");
  }
  m_ui.OnUpdateProgramAssigned(GetIndex(), program);
  m_ui.OnDisplayIFBForConf(GetIndex(), ifb);
}

// The view follows calls from other participants whether or not talk is allowed, while the call
// key's own indication changes only if it is. Without a conference nothing is touched.
void CUIFlippableKeyset::UpdateCallIndicator() {
  const KeysetConferencePtr& conference = GetConference();
  if (!conference) return;
  const Presence::ParticipantKey self =
      HasVoiceClient() ? GetVoiceClient()->GetParticipantKey() : Presence::ParticipantKey();
  const unsigned index = GetIndex();
  const bool allowed = m_list.IsTalkAllowed(index);
  if (conference->HasCallFromOtherParticipant(self)) {
    m_ui.OnCallSignalSet(index, Presence::ParticipantKey(), true);
    if (allowed && m_callKey) m_callKey->StartCallIndication();
  } else {
    m_ui.OnCallSignalCleared(index, Presence::ParticipantKey());
    if (allowed && m_callKey) m_callKey->StopCallIndication();
  }
}

// The flag only feeds IsCallIndicatorOn. What is shown is decided by the conference's current
// calls, so SetCallIndicatorOff leaves the indication on while another participant is still
// calling.
void CUIFlippableKeyset::SetCallIndicatorOn() {
  m_callIndicator = true;
  UpdateCallIndicator();
}

void CUIFlippableKeyset::SetCallIndicatorOff() {
  m_callIndicator = false;
  UpdateCallIndicator();
}

void CUIFlippableKeyset::SetCallIndication(bool on) {
  if (!m_callKey) return;
  if (on) {
    m_callKey->StartCallIndication();
  } else {
    m_callKey->StopCallIndication();
  }
}

// Shows the call directly, without asking the bound conference or the talk permission as
// UpdateCallIndicator does, because the call comes from a member conference.
void CUIFlippableKeyset::OnGroupCallSignal(bool on, const ConferenceKey& key) {
  SetCallIndication(on);
  (void)key;
  if (on) {
    m_ui.OnCallSignalSet(GetIndex(), Presence::ParticipantKey(), true);
  } else {
    m_ui.OnCallSignalCleared(GetIndex(), Presence::ParticipantKey());
  }
}

void CUIFlippableKeyset::SetCallHold(bool hold) {
  if (m_callKey) m_callKey->SetCallHold(hold);
}

void CUIFlippableKeyset::OnRemoteMicKill() {
  if (m_talkKey) m_talkKey->ForceRelease(m_list.IsTalkAllowed(GetIndex()));
}

void CUIFlippableKeyset::OnMuteChanged(bool muted) { m_ui.OnMute(GetIndex(), muted); }

// ---- Role settings -------------------------------------------------------

void CUIFlippableKeyset::OnSetTalkLatchingState(ZEL::latching_state state) {
  // Recorded even without a talk key, so GetLatchingState reports the new mode at once.
  m_latching = state;
  if (!m_talkKey) return;
  CFlippableAppTalkButton& talk = *m_talkKey;
  switch (state) {
    case ZEL::LATCHING:
      // m_assigned keeps a mode change from enabling the talk key of a keyset that has no
      // conference.
      if (!talk.IsAssigned() && m_assigned) talk.SetAssigned(true);
      talk.SetLatchTime(CAppTalkButton::kLatchTimeMs);
      break;
    case ZEL::NON_LATCHING:
      if (!talk.IsAssigned() && m_assigned) talk.SetAssigned(true);
      talk.ClearLatching();
      break;
    case ZEL::LATCHING_DISABLED:
      if (talk.IsAssigned() && m_assigned) talk.SetAssigned(false);
      talk.ClearLatching();
      break;
    case ZEL::PERMANENT:
      if (talk.IsAssigned() && m_assigned) talk.SetAssigned(false);
      talk.ClearLatching();
      return;
    default:
      BOOST_ASSERT_MSG(false, "latching state 1 to 4");
      return;
  }
  // Checked after the switch so that the latched talk is applied on top of its changes to the key.
  // PERMANENT returns earlier and does not pass here.
  if (m_list.IsPermanentlyLatched(GetIndex())) talk.SetTalkState(true, true);
}

// Returns true if a group was left or joined. Without a conference the number is just stored, and
// UpdateConference joins the group when one is bound.
bool CUIFlippableKeyset::OnInterlockGroupChanged(int group) {
  if (group == m_interlockGroup) return false;
  FC_TRACE(FC_TRACE_DETAIL, kZelkeysetCategory,
           "Changing interlock group from " << m_interlockGroup << " to " << group << " on keyset " << GetIndex());
  bool changed = false;
  const ConferenceKey key = GetConferenceKey();
  if (GetConference()) {
    changed = LeaveInterlockGroup(m_interlockGroup, key);
    // The join stands left of the || so that it runs even when the leave already set changed;
    // swapped, the new group would be skipped.
    changed = JoinInterlockGroup(group, key) || changed;
  }
  // Stored only now, because the count in LeaveInterlockGroup must still see this keyset in its
  // old group.
  m_interlockGroup = group;
  return changed;
}

// Reports talk first and the latch second. A permanently latched keyset is reported as talking
// even if its key is not.
void CUIFlippableKeyset::ReplayTalkToInterlock(const ConferenceKey& key) {
  if (!m_talkKey) return;
  const bool permanent = m_list.IsPermanentlyLatched(GetIndex());
  if (!permanent && !m_talkKey->IsTalking()) return;
  InterlockGroups::OnTalk(key);
  if (m_talkKey->IsLatched() || permanent) InterlockGroups::OnTalkLatched(key, permanent);
}

bool CUIFlippableKeyset::HasOtherKeysetWithSecondaryAction(ZEL::secondary_talk_action action) const {
  return m_list.HasOtherKeysetWithSecondaryAction(GetConferenceKey(), action, static_cast<int>(GetIndex()));
}

// Router detection is only ever switched on here; disabling the tally leaves it as it is.
void CUIFlippableKeyset::SetInUseTallyEnabled(bool enabled) {
  if (m_talkKey) m_talkKey->SetInUseTallyEnabled(enabled);
  // The tally needs the router to report the conference's audio.
  if (enabled && HasVoiceClient()) GetVoiceClient()->EnableRouterAudioDetection(true);
  m_inUseTallyEnabled = enabled;
}

void CUIFlippableKeyset::TallyOn() {
  if (m_talkKey) m_talkKey->SetInUse();
  m_ui.OnInUseTallySignalSet(GetIndex());
}

void CUIFlippableKeyset::TallyOff() {
  if (m_talkKey) m_talkKey->ClearInUse();
  m_ui.OnInUseTallySignalCleared(GetIndex());
}

// ---- Keys and encoder ----------------------------------------------------

void CUIFlippableKeyset::FlipWith(bool flipped, CUIKeyset& otherKeyset) {
  // Both keysets must have run CreateControls. Testing the talk keys covers the call keys and
  // encoders too, since these are created together.
  CUIFlippableKeyset* other = dynamic_cast<CUIFlippableKeyset*>(&otherKeyset);
  BOOST_ASSERT_MSG(other && m_talkKey && other->m_talkKey, "flippable keysets with controls");
  if (!other || !m_talkKey || !other->m_talkKey) return;
  const unsigned a = GetIndex();
  const unsigned b = other->GetIndex();
  // The ids are computed from the keyset indexes, not swapped, so a repeated call with the same
  // flag changes nothing. With keysets 0 and 1 flipped, i is 1 and j is 0: keyset 0 answers the
  // second set of keys and keyset 1 the first.
  const unsigned i = flipped ? b : a;
  const unsigned j = flipped ? a : b;
  // Each talk LED now shows the other keyset's latch, because the keys have changed places.
  m_talkKey->ShowTalkLED(other->m_talkKey->IsLatched());
  other->m_talkKey->ShowTalkLED(m_talkKey->IsLatched());
  m_encoder->SetFlipped(flipped);
  m_encoder->SetEventIds(GetEncoderPushEventId(i), GetEncoderEventId(i));
  other->m_encoder->SetFlipped(flipped);
  other->m_encoder->SetEventIds(GetEncoderPushEventId(j), GetEncoderEventId(j));
  m_callKey->SetEventId(GetCallKeyEventId(i));
  other->m_callKey->SetEventId(GetCallKeyEventId(j));
  m_talkKey->SetEventId(GetTalkKeyEventId(i));
  other->m_talkKey->SetEventId(GetTalkKeyEventId(j));
  // No call key stays pressed across the flip.
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::dplCall1, 1, 2), false);
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::dplCall2, 1, 2), false);
}

void CUIFlippableKeyset::SetTalkState(bool latched, bool talking) {
  if (m_talkKey) m_talkKey->SetTalkState(latched, talking);
}

void CUIFlippableKeyset::DriveTalkKey(bool active) {
  if (!m_talkKey) return;
  if (active) {
    m_talkKey->OnButtonActive();
  } else {
    m_talkKey->OnButtonInactive();
  }
}

void CUIFlippableKeyset::ForceTalkActive(bool on) {
  if (m_talkKey) m_talkKey->ForceActive(on);
}

// Before CreateControls these queries answer false, so the keyset counts as silent and its keys as
// idle.
bool CUIFlippableKeyset::IsTalking() const { return m_talkKey && m_talkKey->IsTalking(); }
bool CUIFlippableKeyset::IsTalkLatched() const { return m_talkKey && m_talkKey->IsLatched(); }
bool CUIFlippableKeyset::IsTalkKeyActive() const { return m_talkKey && m_talkKey->IsActive(); }
bool CUIFlippableKeyset::IsCallKeyHeld() const {
  return m_callKey && (m_callKey->IsPressed() || m_callKey->IsCallHeld());
}
bool CUIFlippableKeyset::IsCallKeyActive() const { return m_callKey && m_callKey->IsActive(); }
// TallyOn marks the key in use even when the tally is disabled, so both conditions are tested.
bool CUIFlippableKeyset::IsTallyOn() const {
  return m_talkKey && m_talkKey->IsInUse() && m_talkKey->IsInUseTallyEnabled();
}

// In hundredths of a percent. Without an encoder the configured step is looked up in the normal
// table: step 28 gives 9599, and steps above 29 count as 29.
int CUIFlippableKeyset::GetListenLevelPercentValue() const {
  return m_encoder ? m_encoder->GetListenLevelPercent()
                   : CVolumeTables::GetPercentValue(m_list.Settings().GetKeysetLevel(static_cast<int>(GetIndex())));
}

void CUIFlippableKeyset::UpdateLEDs() {
  if (m_callKey) m_callKey->UpdateLED();
  if (m_talkKey) m_talkKey->UpdateLED();
}

void CUIFlippableKeyset::SetEncoderLevel(int level) {
  if (m_encoder) m_encoder->SetLevel(level, true);
}

void CUIFlippableKeyset::SetEncoderMute(bool mute) {
  if (m_encoder) m_encoder->EncoderSetMute(mute);
}

void CUIFlippableKeyset::ResendEncoderState() {
  if (m_encoder) m_encoder->ResendState();
}

void CUIFlippableKeyset::OnVolumeMinimumChanged(int minimum) {
  if (m_encoder) m_encoder->OnMinimumChanged(minimum);
}

void CUIFlippableKeyset::OnVolumeMaximumChanged(int maximum) {
  if (m_encoder) m_encoder->OnMaximumChanged(maximum);
}
