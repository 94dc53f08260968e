/*
 * Carries out the keyset list's key actions towards conferences and mirrors them to other keysets
 * on the same conference. Talk becomes a request on the keyset's voice client, while calls, mute,
 * volume and remote mic kill go to the client manager and control events to presence. Joins for a
 * conference that isn't known yet, and mutes and volumes without a participant link, are queued by
 * conference key and sent by JoinPendingConference and OnConferenceAddUpdateEvent. The queues and
 * the recorded latches are reached from the UI and IP threads, so they are used under m_mutex.
 * During all-talk a flag keeps single talk actions from spreading to other keysets.
 */
#include "ui/keysets/keysetdelegatedefault.h"

#include <algorithm>
#include <boost/assert.hpp>
#include <vector>

#include "twfc/fctrace.h"
#include "ui/keysets/interlockgroups.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/uikeyset.h"

using Presence::ConferenceKey;

namespace {

const char* const kKeysetdelegatedefaultCategory = "ZEL-Controllers";

// Lists the requests that SetRequest sends as a join. LEAVE is handled apart from them, and a
// value that is neither is traced and dropped.
bool IsJoinRequest(uint32_t request) {
  return request == Presence::CONF_REQUEST_LISTEN || request == Presence::CONF_REQUEST_TALK_LISTEN ||
         request == Presence::CONF_REQUEST_TALK || request == Presence::CONF_REQUEST_JOIN ||
         request == Presence::CONF_REQUEST_JOIN2;
}

// Gives 1 for whatever isn't SECONDARY_CONTROL_EVENT1, so the caller must already know that the
// action is one of the two control events.
int ControlOf(ZEL::secondary_talk_action action) { return action == ZEL::SECONDARY_CONTROL_EVENT1 ? 0 : 1; }

}  // namespace

CUIKeysetDefaultDelegate::CUIKeysetDefaultDelegate(const KeysetVoiceClientPtr& voiceClient, Services services)
    : m_voiceClient(voiceClient), m_services(services) {}

CUIKeysetDefaultDelegate::~CUIKeysetDefaultDelegate() = default;

int CUIKeysetDefaultDelegate::CountKeysetsOnConference(CKeysetList& list, const ConferenceKey& key, int excluded) {
  return list.CountKeysetsOnConference(key, excluded);
}

int CUIKeysetDefaultDelegate::CountPermanentOnConference(CKeysetList& list, const ConferenceKey& key) {
  return list.CountPermanentOnConference(key);
}

// ---- Requests --------------------------------------------------------------

void CUIKeysetDefaultDelegate::SetRequest(const KeysetVoiceClientPtr& client, const KeysetConferencePtr& conference,
                                          uint32_t request) const {
  // Neither pointer is tested again after the asserts, so callers must pass both set.
  BOOST_ASSERT_MSG(conference, "pConference");
  BOOST_ASSERT_MSG(client, "pVoiceClient");
  if (IsJoinRequest(request)) {
    client->JoinConference(conference, static_cast<Presence::confrequest_t>(request), false);
  } else if (request == Presence::CONF_REQUEST_LEAVE) {
    client->LeaveConference(conference);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kKeysetdelegatedefaultCategory,
             "SetRequest Failed to unknown status:" << std::hex << request);
  }
}

// Sends a request for a conference that need not be bound to the calling keyset. It goes through
// each voice client linked to the conference, or through the station's own client if none is
// linked; with neither, nothing is sent.
void CUIKeysetDefaultDelegate::SetProxyRequest(CKeysetList& list, const ConferenceKey& key, uint32_t request) {
  const KeysetConferencePtr conference = m_services.stationPresence.GetConference(key);
  if (conference) {
    std::vector<KeysetVoiceClientPtr> clients = list.GetLinkedVoiceClients(key);
    if (clients.empty() && m_voiceClient) clients.push_back(m_voiceClient);
    for (const KeysetVoiceClientPtr& client : clients) SetRequest(client, conference, request);
    return;
  }
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::SetProxyRequest key=" << key.GetId()
                                                            << " conference not found. Will queue request " << request);
  ZelLockGuard lock(m_mutex);
  // One request is kept per conference, and the latest wins: TALK_LISTEN followed by LISTEN leaves
  // only LISTEN to be sent. A LEAVE cancels the waiting join instead of being queued, because a
  // conference that was never joined needs no leaving.
  if (request != Presence::CONF_REQUEST_LEAVE) {
    m_pendingJoins[key] = request;
  } else {
    m_pendingJoins.erase(key);
  }
}

bool CUIKeysetDefaultDelegate::OnAssignLocal(CUIKeyset& keyset, const ConferenceKey& key) {
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::OnAssignLocal " << key.GetId() << " leavePrevious=" << 1);
  return keyset.AssignConference(key, true);
}

void CUIKeysetDefaultDelegate::OnInterlockGroupChanged(CUIKeyset& keyset, int group) {
  keyset.OnInterlockGroupChanged(group);
}

// ---- Talk and latch ----------------------------------------------------------

void CUIKeysetDefaultDelegate::OnTalk(CKeysetList& list, CUIKeyset& keyset, bool talkSet, bool wasActive,
                                      bool isAnncActive) {
  const ConferenceKey key = keyset.GetConferenceKey();
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "OnTalk"
               << " key=" << key.GetId() << " talkSet=" << talkSet << " wasActive=" << wasActive
               << " isAnncActive=" << isAnncActive);
  // Done ahead of the branch, so that the secondary action starts and ends together with talk.
  ApplySecondaryTalkAction(keyset, talkSet);
  if (talkSet) {
    OnTalkStarted();
    // Skipped during all-talk, where OnAllTalk visits the keysets itself. The pressed keyset is
    // excluded because its own key already holds the new state.
    if (!m_allTalkInProgress) ApplyTalkToConference(list, key, true, true, static_cast<int>(keyset.GetIndex()));
    if (keyset.GetConference()) SetRequest(keyset.GetVoiceClient(), keyset.GetConference(), 2);
    return;
  }
  // The order is the reverse of a press: the voice client's request goes out first, then interlock
  // and the other keysets are updated. SetTalk keeps the same order.
  if (keyset.GetConference()) SetRequest(keyset.GetVoiceClient(), keyset.GetConference(), 1);
  if (!m_allTalkInProgress) ApplyTalkToConference(list, key, false, true, static_cast<int>(keyset.GetIndex()));
  // Releasing a key that wasn't talking must not run the application's end-of-talk hooks.
  if (wasActive) {
    if (isAnncActive) {
      OnAnnouncementTalkEnded();
    } else {
      OnTalkEnded();
    }
  }
}

void CUIKeysetDefaultDelegate::ApplyTalkToConference(CKeysetList& list, const ConferenceKey& key, bool on,
                                                     bool interlock, int excluded) {
  if (interlock) {
    if (on) {
      InterlockGroups::OnTalk(key);
    } else {
      InterlockGroups::OnTalkRelease(key);
    }
  }
  for (unsigned k = 0; k < list.GetCount(); ++k) {
    // The cast lets excluded be -1, which matches no index and so includes all keysets. Indexes
    // without a keyset are passed over.
    if (static_cast<int>(k) == excluded || !list.HasKeyset(k)) continue;
    CUIKeyset& other = list.Keyset(k);
    if (other.GetConferenceKey() != key) continue;
    // A keyset that follows another one's talk is shown as talking but not latched, and the next
    // line takes away any latch owner it had.
    other.SetTalkState(false, on);
    list.SetLatchOwner(k, -1);
    // The follower's own secondary action is applied, which may differ from that of the keyset
    // whose key was pressed.
    ApplySecondaryTalkAction(other, on);
  }
}

// Talk set from outside a key press: with -1 as the excluded index, each keyset on the conference
// follows. Going off, the request falls back to listening before the keysets are updated; going
// on, the keysets come first.
void CUIKeysetDefaultDelegate::SetTalk(CKeysetList& list, const ConferenceKey& key, bool on) {
  if (!on) SetProxyRequest(list, key, Presence::CONF_REQUEST_LISTEN);
  ApplyTalkToConference(list, key, on, true, -1);
  if (on) SetProxyRequest(list, key, Presence::CONF_REQUEST_TALK_LISTEN);
}

void CUIKeysetDefaultDelegate::RecordLatched(const ConferenceKey& key, bool latched) {
  ZelLockGuard lock(m_mutex);
  // An unlatched conference stays in the map with false, so readers must test the value and not
  // just whether the key is present.
  m_latchedConferences[key] = latched;
}

void CUIKeysetDefaultDelegate::SetLatch(CKeysetList& list, const ConferenceKey& key, bool latched, bool permanent) {
  if (latched) {
    InterlockGroups::OnTalkLatched(key, permanent);
  } else {
    InterlockGroups::OnTalkUnlatched(key, permanent);
  }
  // The lock is held only inside RecordLatched, so the calls into the list below run without it.
  RecordLatched(key, latched);
  for (unsigned k = 0; k < list.GetCount(); ++k) {
    if (!list.HasKeyset(k) || list.Keyset(k).GetConferenceKey() != key) continue;
    if (!list.IsTalkAllowed(k)) continue;
    // Latched is passed for both arguments: a latch also starts talk, and taking it off also ends
    // talk.
    list.Keyset(k).SetTalkState(latched, latched);
    // Only unlatching clears the owner; a latch set this way leaves the owner as it was.
    if (!latched) list.SetLatchOwner(k, -1);
  }
}

void CUIKeysetDefaultDelegate::OnTalkLatch(CKeysetList& list, CUIKeyset& keyset, bool latched) {
  const ConferenceKey key = keyset.GetConferenceKey();
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "OnTalkLatch"
               << " key=" << key.GetId() << " latched=" << latched);
  const bool permanent = list.IsPermanentlyLatched(keyset.GetIndex());
  if (latched) InterlockGroups::OnTalkLatched(key, permanent);
  // An unlatch is recorded before InterlockGroups hears of it, so whatever that call sets off
  // finds the conference already unlatched. A latch is recorded only after InterlockGroups has
  // been told.
  RecordLatched(key, latched);
  if (!latched) InterlockGroups::OnTalkUnlatched(key, permanent);
}

// ---- Secondary talk action and control events -------------------------------

void CUIKeysetDefaultDelegate::StartOrEndSecondaryAction(CUIKeyset& keyset, ZEL::secondary_talk_action action,
                                                         bool on) {
  switch (action) {
    case ZEL::SECONDARY_CALL:
      keyset.SetCallHold(on);
      break;
    case ZEL::SECONDARY_CONTROL_EVENT1:
    case ZEL::SECONDARY_CONTROL_EVENT2: {
      // The case labels ensure that ControlOf gets one of its two actions: EVENT1 gives control 0,
      // EVENT2 gives control 1.
      const int control = ControlOf(action);
      OnControlEvent(keyset, control, on);
      // A stacked conference is also told directly, in addition to the event sent through
      // presence, but only while the keyset has its conference object.
      if (keyset.GetConferenceKey().IsStacked() && keyset.GetConference()) {
        keyset.GetConference()->OnControlEventChanged(control, on);
      }
      break;
    }
    default:
      break;
  }
}

void CUIKeysetDefaultDelegate::ApplySecondaryTalkAction(CUIKeyset& keyset, bool on) {
  StartOrEndSecondaryAction(keyset, keyset.GetSecondaryTalkAction(), on);
}

void CUIKeysetDefaultDelegate::OnSecondaryTalkAction(CUIKeyset& keyset, ZEL::secondary_talk_action action) {
  // Read before the new action is stored, as the old one may still have to be ended below.
  const ZEL::secondary_talk_action old = keyset.GetSecondaryTalkAction();
  keyset.SetSecondaryTalkAction(action);
  // An idle keyset just keeps the new action; it takes effect with the next talk.
  if (!keyset.IsTalking()) return;
  if (old == ZEL::SECONDARY_CONTROL_EVENT1 || old == ZEL::SECONDARY_CONTROL_EVENT2) {
    // Another keyset on the conference with the same action keeps it on.
    if (!keyset.HasOtherKeysetWithSecondaryAction(old)) StartOrEndSecondaryAction(keyset, old, false);
  } else if (old == ZEL::SECONDARY_CALL) {
    // Ended without asking about other keysets, because the call hold is set on this keyset and
    // not on the conference.
    keyset.SetCallHold(false);
  }
  // A change during talk takes effect at once. Going from SECONDARY_CONTROL_EVENT1 to
  // SECONDARY_CALL switches control 0 off, unless another keyset keeps it on, and then sets the
  // call hold.
  StartOrEndSecondaryAction(keyset, action, true);
}

void CUIKeysetDefaultDelegate::OnControlEvent(CUIKeyset& keyset, int control, bool on) {
  BOOST_ASSERT_MSG(control == 0 || control == 1, "control 0 or 1");
  // Without a voice client a default participant key is used, and the event is still sent.
  const Presence::ParticipantKey participant =
      keyset.HasVoiceClient() ? keyset.GetVoiceClient()->GetParticipantKey() : Presence::ParticipantKey();
  const ConferenceKey key = keyset.GetConferenceKey();
  m_services.presence.SendControlEvent(control, participant, key, on);
  // Records the state on the participant's link after the event has gone out, so a missing link is
  // traced but doesn't hold the event back.
  if (!m_services.presence.SetLinkControlEvent(control, participant, key, on)) {
    FC_TRACE(FC_TRACE_ERROR, kKeysetdelegatedefaultCategory,
             "OnControlEvent"
                 << " Missing participant-conf link key="
                 << Presence::ParticipantConfLinkKey(participant, key).ToString());
  }
}

// ---- Call, mute, volume ---------------------------------------------------------

void CUIKeysetDefaultDelegate::OnCall(CUIKeyset& keyset, bool on) {
  const ConferenceKey key = keyset.GetConferenceKey();
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::OnCall " << on << " on " << key.GetId());
  // -1 stands for "no connection": the call is passed on even before the keyset has a voice
  // client.
  const int32_t connection = keyset.HasVoiceClient() ? keyset.GetVoiceClient()->GetConnectionId() : -1;
  m_services.clientManager.CallConferenceParticipants(connection, key, on);
}

// Shared guard of SetMute and SetVolume. An invalid key is traced as an error, while a missing
// client is an ordinary state before its creation and gets only a life trace. Either way the
// request is dropped and not queued.
bool CUIKeysetDefaultDelegate::CanSend(const char* operation, const char* kind, const KeysetVoiceClientPtr& client,
                                       const ConferenceKey& key) const {
  if (!key.IsValid()) {
    FC_TRACE(FC_TRACE_ERROR, kKeysetdelegatedefaultCategory, operation << " called with invalid key");
    return false;
  }
  if (!client) {
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory, "voice client not yet created for " << kind);
    return false;
  }
  return true;
}

void CUIKeysetDefaultDelegate::SetMute(const KeysetVoiceClientPtr& client, const ConferenceKey& key, bool mute) {
  if (!CanSend("SetMute", "MUTE", client, key)) return;
  // Without a link the host would drop it: sent now, and queued to be sent
  // again when the conference is added or updated.
  if (!m_services.presence.HasParticipantConfLink(client->GetParticipantKey(), key)) {
    // The lock ends with this block, so the client manager is called without it.
    ZelLockGuard lock(m_mutex);
    // Overwrites an earlier entry, so only the last mute state per conference is sent again.
    m_pendingMutes[key] = mute;
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
             "CUIKeysetDefaultDelegate::SetMute adding pending mute request for " << key.GetId());
  }
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::SetMute " << mute << " on " << key.GetId());
  if (mute) {
    m_services.clientManager.MuteConference(client->GetConnectionId(), key);
  } else {
    m_services.clientManager.UnMuteConference(client->GetConnectionId(), key);
  }
}

void CUIKeysetDefaultDelegate::SetVolume(const KeysetVoiceClientPtr& client, const ConferenceKey& key,
                                         uint16_t volume) {
  if (!CanSend("SetVolume", "VOLUME", client, key)) return;
  // Handled like a mute: sent now and queued as well. With volumes 40 and 55 set before the link
  // exists, both are sent at once, but only 55 is repeated later.
  if (!m_services.presence.HasParticipantConfLink(client->GetParticipantKey(), key)) {
    ZelLockGuard lock(m_mutex);
    m_pendingVolumes[key] = volume;
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
             "CUIKeysetDefaultDelegate::SetVolume adding pending volume request for " << key.GetId() << " with volume "
                                                                                      << volume);
  }
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::SetVolume " << volume << " on " << key.GetId());
  m_services.clientManager.SetConferenceVolume(client->GetConnectionId(), key, volume, true);
}

// ---- Remote mic kill and all-talk -------------------------------------------------

void CUIKeysetDefaultDelegate::OnRMKButton(CKeysetList& list) {
  // One copy serves the whole method, so the test and the later uses concern the same client.
  const KeysetVoiceClientPtr client = m_voiceClient;
  if (!client) {
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory, "m_voiceClient not yet created");
    return;
  }
  const bool all = m_services.settings.GetRmkBtnMode() == ZEL::RMK_ALL;
  const int32_t connection = client->GetConnectionId();
  const Presence::ParticipantKey participant = client->GetParticipantKey();
  std::vector<ConferenceKey> conferences, linked;
  m_services.presence.ListConferences(conferences);
  // All conferences: one snapshot of the station's links beats a lookup (and
  // a lock) per conference; the keysets' few conferences are looked up.
  if (all) m_services.presence.ListLinkedConferences(participant, linked);
  int count = 0;
  for (const ConferenceKey& key : conferences) {
    if (!key.IsStatic()) continue;
    // Outside RMK_ALL the kill covers only conferences that at least one keyset is on.
    if (!all && list.CountKeysetsOnConference(key, -1) < 1) continue;
    // binary_search needs linked in ascending order of ConferenceKey, so ListLinkedConferences
    // must deliver it sorted.
    const bool isLinked = all ? std::binary_search(linked.begin(), linked.end(), key)
                              : m_services.presence.HasParticipantConfLink(participant, key);
    if (!isLinked) {
      // The station asks to listen on a conference it isn't linked to before the kill is sent
      // there. With RMK_ALL this can join conferences that no keyset uses, which the call at the
      // end leaves again.
      m_services.clientManager.UpdateConference(connection, key, Presence::CONF_REQUEST_LISTEN);
    }
    FC_TRACE(FC_TRACE_PROTOCOL, kKeysetdelegatedefaultCategory,
             "CUIKeysetDefaultDelegate::OnRMKEvent() - connectionId=" << connection << "," << key.GetId());
    m_services.clientManager.RMKConferenceParticipants(connection, key);
    ++count;
  }
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::OnRMKButton: RMK on " << count << " conferences");
  // Not needed in the other mode, where each conference that was touched has a keyset.
  if (all) LeaveConferencesNotAssigned(list);
}

void CUIKeysetDefaultDelegate::LeaveConferencesNotAssigned(CKeysetList& list) {
  const KeysetVoiceClientPtr client = m_voiceClient;
  if (!client) {
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory, "m_voiceClient not yet created");
    return;
  }
  std::vector<ConferenceKey> conferences;
  m_services.presence.ListConferences(conferences);
  for (const ConferenceKey& key : conferences) {
    // Doesn't track which conferences were joined for the kill: a leave goes out for each static
    // one without a keyset.
    if (!key.IsStatic() || list.CountKeysetsOnConference(key, -1) != 0) continue;
    FC_TRACE(FC_TRACE_PROTOCOL, kKeysetdelegatedefaultCategory,
             "CUIKeysetDefaultDelegate::LeaveConferencesNotAssigned() - leaving " << key.GetId());
    m_services.clientManager.UpdateConference(client->GetConnectionId(), key, Presence::CONF_REQUEST_LEAVE);
  }
}

void CUIKeysetDefaultDelegate::OnAllTalk(CKeysetList& list, bool on) {
  // While this is set, OnTalk skips interlock and the spreading to other keysets, since the loop
  // below already reaches each keyset.
  m_allTalkInProgress = true;
  // BeginAllTalk comes before the first keyset starts and EndAllTalk after the last one has
  // stopped, so the keysets' changes fall between the two.
  if (on) InterlockGroups::BeginAllTalk();
  for (unsigned k = 0; k < list.GetCount(); ++k) {
    if (!list.HasKeyset(k)) continue;
    CUIKeyset& keyset = list.Keyset(k);
    ApplySecondaryTalkAction(keyset, on);
    // Needs a conference object, while the secondary action above is applied even without one.
    if (keyset.GetConference()) keyset.ForceTalkActive(on);
  }
  if (!on) InterlockGroups::EndAllTalk();
  // Cleared before the client is tested; otherwise the early return below would leave it set and
  // later talk presses would no longer spread.
  m_allTalkInProgress = false;

  const KeysetVoiceClientPtr client = m_voiceClient;
  if (!client) {
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory, "m_voiceClient not yet created");
    return;
  }
  // This second part serves the static conferences that no keyset is on. With visibleOnly it is
  // limited to those the station is linked to.
  const bool visibleOnly = !m_services.settings.IsAllTalkBtnModeAll();
  // Off means leaving rather than listening, as no keyset is there to listen for.
  const uint32_t request = on ? Presence::CONF_REQUEST_TALK : Presence::CONF_REQUEST_LEAVE;
  std::vector<ConferenceKey> conferences, linked;
  m_services.presence.ListConferences(conferences);
  if (visibleOnly) m_services.presence.ListLinkedConferences(client->GetParticipantKey(), linked);
  std::map<ConferenceKey, bool> latched;
  {
    ZelLockGuard lock(m_mutex);
    // Copied under the lock so that the mutex isn't held during the calls to the list and the
    // client manager.
    latched = m_latchedConferences;
  }
  int count = 0;
  for (const ConferenceKey& key : conferences) {
    if (!key.IsStatic()) continue;
    if (list.CountKeysetsOnConference(key, -1) != 0) continue;
    const auto recorded = latched.find(key);
    // A latched conference is left out both ways: switching all-talk off would otherwise send it a
    // leave and end its latched talk.
    if (recorded != latched.end() && recorded->second) continue;
    // Relies on the same sorted order of linked as OnRMKButton.
    if (visibleOnly && !std::binary_search(linked.begin(), linked.end(), key)) continue;
    FC_TRACE(FC_TRACE_PROTOCOL, kKeysetdelegatedefaultCategory,
             "CUIKeysetDefaultDelegate::OnAllTalk() - " << (on ? "ON" : "OFF") << " conf=" << key.GetId()
                                                        << " request=" << request);
    m_services.clientManager.UpdateConference(client->GetConnectionId(), key, request);
    ++count;
  }
  FC_TRACE(FC_TRACE_DETAIL, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::OnAllTalk: " << (on ? "ON" : "OFF") << " on " << count << " conferences");
}

// ---- Queued requests (IP thread) ----------------------------------------------------

void CUIKeysetDefaultDelegate::JoinPendingConference(int32_t connectionId, const ConferenceKey& key) {
  const KeysetVoiceClientPtr client = m_voiceClient;
  // Only a connection of the station's own client may send the queued join; an event for another
  // connection changes nothing.
  if (!client || client->GetConnectionId() != connectionId) return;
  // Held over lookup, join and erase, so that a request queued in between can't be erased unsent.
  ZelLockGuard lock(m_mutex);
  auto pending = m_pendingJoins.find(key);
  if (pending == m_pendingJoins.end()) return;
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory, "JoinConference for" << key.GetId());
  const KeysetConferencePtr conference = m_services.stationPresence.GetConference(key);
  // The conference still isn't known, so the entry stays queued for a later call.
  if (!conference) return;
  client->JoinConference(conference, static_cast<Presence::confrequest_t>(pending->second), false);
  m_pendingJoins.erase(pending);
}

void CUIKeysetDefaultDelegate::OnConferenceAddUpdateEvent(const ConferenceKey& key) {
  const KeysetVoiceClientPtr client = m_voiceClient;
  ZelLockGuard lock(m_mutex);
  // With no mute or volume waiting, an update ends here without a trace.
  if (m_pendingVolumes.empty() && m_pendingMutes.empty()) return;
  FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory,
           "CUIKeysetDefaultDelegate::OnConferenceAddUpdateEvent for" << key.GetId());
  // Without a client the queued values are still sent, with -1 as the connection, and then erased.
  const int32_t connection = client ? client->GetConnectionId() : -1;
  auto volume = m_pendingVolumes.find(key);
  if (volume != m_pendingVolumes.end()) {
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory, "SetConferenceVolume for" << key.GetId());
    m_services.clientManager.SetConferenceVolume(connection, key, volume->second, true);
    // Erased only after sending, as the value is read through the iterator. Entries for other
    // conferences stay queued.
    m_pendingVolumes.erase(volume);
  }
  auto mute = m_pendingMutes.find(key);
  if (mute != m_pendingMutes.end()) {
    FC_TRACE(FC_TRACE_LIFE, kKeysetdelegatedefaultCategory, "SetMute for" << key.GetId());
    if (mute->second) {
      m_services.clientManager.MuteConference(connection, key);
    } else {
      m_services.clientManager.UnMuteConference(connection, key);
    }
    m_pendingMutes.erase(mute);
  }
}

// Returns false and leaves request untouched when no join is queued for the key.
bool CUIKeysetDefaultDelegate::GetPendingJoin(const ConferenceKey& key, uint32_t& request) const {
  ZelLockGuard lock(m_mutex);
  auto pending = m_pendingJoins.find(key);
  if (pending == m_pendingJoins.end()) return false;
  request = pending->second;
  return true;
}

size_t CUIKeysetDefaultDelegate::GetPendingJoinCount() const {
  ZelLockGuard lock(m_mutex);
  return m_pendingJoins.size();
}

bool CUIKeysetDefaultDelegate::IsRecordedLatched(const ConferenceKey& key) const {
  ZelLockGuard lock(m_mutex);
  auto recorded = m_latchedConferences.find(key);
  // A conference that was never recorded counts as not latched, the same as one recorded with
  // false.
  return recorded != m_latchedConferences.end() && recorded->second;
}
