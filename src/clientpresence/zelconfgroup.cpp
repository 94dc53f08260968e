/*
 * Keeps the members of a stacked key group joined and in step with the station's own link on the
 * group. Setting up a group finds or creates it in the model, subscribes it to events, then
 * compares the new member list with the old one to decide which conferences to join and leave. A
 * member may be listed before its conference is known; its entry stays empty until a configuration
 * event fills it and starts the join. A joined key waits in the pending list until an add/update
 * event finds the group's link present, and then gets the link's volume and mute. Later link
 * changes are passed on to the known members, while member audio, calls and mic kills flow back to
 * the group or its keyset.
 */
#include "clientpresence/zelconfgroup.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "base/clientpresencemanager.h"
#include "core/voice/istationkeyset.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kGroupCategory = "Collections";

std::string KeyText(const Presence::ConferenceKey& key) { return key.ToString(); }
}  // namespace

// The holder is kept as a pointer and read at each use, so a voice client put into it after the
// group was made is still found. The holder must outlive the group.
CZELConfGroup::CZELConfGroup(const Presence::ConferenceKey& key, Presence::ConferenceData& data,
                             const CZELClientPresence::VoiceClientHolder* holder)
    : CZELConference(key, data), m_holder(holder) {}

// Unsubscribes first, while the group is still whole, and only then takes the members apart. The
// work that UnJoinFromConference posts keeps its own copies and no pointer to the group, so it may
// run after the destructor has ended.
CZELConfGroup::~CZELConfGroup() {
  if (auto* events = CZELClientPresence::GetEvents()) events->UnsubscribeGroup(this);
  MemberMap members;
  {
    std::lock_guard<std::mutex> lock(m_groupMutex);
    // Swapped out so that the loop below runs without the group lock.
    members.swap(m_members);
  }
  for (const auto& member : members) {
    if (!member.second) continue;
    FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "CZELConfGroup::~CZELConfGroup - removing " << KeyText(member.first));
    UnJoinFromConference(member.second);
  }
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  m_pending.clear();
}

// The index selects the fixed key of the group: index 0 gives 252 and index 2 gives 254. Calling
// it again for the same index reuses the group and replaces its members.
bool CZELConfGroup::SetUpStackedGroup(uint32_t keysetIndex, const std::string& name,
                                      const std::vector<Presence::ConferenceKey>& members) {
  const uint32_t id = Presence::ConferenceKey::kStackedFirst + keysetIndex;
  if (!Presence::ConferenceGroupKey::IsInRange(id)) {
    FC_TRACE(FC_TRACE_ERROR, kGroupCategory,
             "CZELConfGroup::SetUpStackedGroup - keyset index out of range " << keysetIndex);
    return false;
  }
  const Presence::ConferenceGroupKey key(id);
  IStationEvents* events = CZELClientPresence::GetEvents();
  auto existing = std::dynamic_pointer_cast<CZELConfGroup>(CZELClientPresence::GetConference(key));
  FCSharedPtr<CZELConfGroup> group = existing;
  if (!group) {
    // AddConference returns the base type. The cast also turns an item that is not a group into a
    // refusal, so nothing below works on a plain conference.
    group = std::dynamic_pointer_cast<CZELConfGroup>(CZELClientPresence::AddConference(key, name));
    if (!group) {
      FC_TRACE(FC_TRACE_ERROR, kGroupCategory, "CZELConfGroup::SetUpStackedGroup - group refused " << id);
      return false;
    }
    FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "New conference group added --> " << name);
  } else {
    // A repeated set-up with the same name posts no add/update event here; only the configuration
    // event at the end is sent.
    if (group->GetName() != name) {
      if (events != nullptr) events->PostConferenceAddUpdate(key, false);
      group->SetName(name);
    }
    FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "Actual conference group retrieved --> " << name);
  }
  // Also a group the model made before (for a link that arrived first)
  // gets its events from now on.
  if (events != nullptr) events->SubscribeGroup(group);
  // Runs after the subscription because the joins made here are completed by add/update events,
  // which the group must be able to receive to send volume and mute.
  group->UpdateStackedGroup(name, members);
  if (events != nullptr) events->PostConferenceConfig(ConferenceConfigType::kAddOrUpdate, group, key);
  return true;
}

// Replaces the member list by difference. With old members A and B and new members B and C, B is
// kept without a new join, C is joined if its conference is known, and A is left. The name is used
// for the trace only; renaming is done by SetUpStackedGroup.
void CZELConfGroup::UpdateStackedGroup(const std::string& name, const std::vector<Presence::ConferenceKey>& members) {
  FC_TRACE(FC_TRACE_DETAIL, kGroupCategory,
           "UpdateStackedGroup"
               << " - conference group '" << name << "' (updated with " << members.size() << " keys)");
  // Looked up before the group lock: a dump holds the conference
  // collection's lock while it asks the group for its program links.
  std::vector<FCSharedPtr<Presence::Conference>> conferences;
  // One entry is added per key, empty when the model has no such conference, so that
  // conferences[i] belongs to members[i] in the loop below.
  for (const auto& key : members) conferences.push_back(CZELClientPresence::GetConference(key));
  std::vector<FCSharedPtr<Presence::Conference>> toJoin;
  MemberMap old;
  {
    std::lock_guard<std::mutex> lock(m_groupMutex);
    // From here old holds the previous members. Each kept key is erased from it, so what remains
    // after the loop is what has to be left.
    old.swap(m_members);
    for (size_t i = 0; i < members.size(); ++i) {
      const auto& key = members[i];
      const auto& conference = conferences[i];
      m_members[key] = conference;
      auto before = old.find(key);
      if (before != old.end()) {
        FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "ZELConfGroup::UpdateStackedGroup - keeping " << KeyText(key));
        // Read before the erase, which invalidates the iterator.
        const bool hadConference = static_cast<bool>(before->second);
        old.erase(before);
        // A kept key that had no conference until now was not joined earlier, so its join is made
        // up for here.
        if (!hadConference && conference) {
          FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "CZELConfGroup::UpdateStackedGroup - joining " << KeyText(key));
          toJoin.push_back(conference);
        }
      } else if (conference) {
        FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "CZELConfGroup::UpdateStackedGroup - adding " << KeyText(key));
        toJoin.push_back(conference);
      } else {
        // The empty entry stays in m_members as a marker; OnConferenceConfigEvent fills it and
        // joins once the conference is announced.
        FC_TRACE(FC_TRACE_DETAIL, kGroupCategory,
                 "CZELConfGroup::UpdateStackedGroup - postponed adding " << KeyText(key));
      }
    }
  }
  // Joins and leaves reach the client manager's task lock: never under the
  // group lock.
  for (const auto& conference : toJoin) JoinToConference(conference);
  for (const auto& member : old) {
    // An entry without a conference was not joined, so there is nothing to leave.
    if (!member.second) continue;
    FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "ZELConfGroup::UpdateStackedGroup - removing " << KeyText(member.first));
    UnJoinFromConference(member.second);
  }
  // Worked out afresh because the set of members has changed: the audio of a removed member no
  // longer counts, and its later audio events are ignored by the member check.
  SetGroupAudio(AnyMemberAudio(nullptr));
}

// The pointer is atomic because handlers on other threads read it. The keyset is not owned, and
// posted UI work holds the bare pointer, so it must stay alive until that work has run. With null,
// calls and mic kills are dropped and removed members stay joined.
void CZELConfGroup::SetKeyset(IStationKeyset* keyset) {
  m_attachedKeySet.store(keyset);
  if (auto* events = CZELClientPresence::GetEvents()) events->PostConferenceAddUpdate(GetKey(), false);
}

// Also true for a member whose conference is not known yet.
bool CZELConfGroup::IsMember(const Presence::ConferenceKey& key) const {
  std::lock_guard<std::mutex> lock(m_groupMutex);
  return m_members.count(key) != 0;
}

// Callers walk the copy without the group lock, so they may call the client or take the lock
// again. A member removed meanwhile can still receive the request being sent.
std::vector<FCSharedPtr<Presence::Conference>> CZELConfGroup::KnownMembers() const {
  std::vector<FCSharedPtr<Presence::Conference>> known;
  std::lock_guard<std::mutex> lock(m_groupMutex);
  for (const auto& member : m_members) {
    if (member.second) known.push_back(member.second);
  }
  return known;
}

// Logs a missing client as an error. Callers that can do without one read the holder directly and
// stay silent.
std::shared_ptr<IMainVoiceClient> CZELConfGroup::VoiceClient() const {
  std::shared_ptr<IMainVoiceClient> client = m_holder != nullptr ? *m_holder : nullptr;
  if (!client)
    FC_TRACE(FC_TRACE_ERROR, kGroupCategory, "CZELConfGroup - no main voice client yet " << KeyText(GetKey()));
  return client;
}

// The link between the voice client's participant and this group. Empty without a manager or
// client, or while the model has no such link; callers must check.
FCSharedPtr<Presence::ParticipantConfLink> CZELConfGroup::OwnLink() const {
  auto* manager = CZELClientPresence::GetManager();
  auto client = m_holder != nullptr ? *m_holder : nullptr;
  if (manager == nullptr || !client) return nullptr;
  return manager->GetParticipantConfLink(Presence::ParticipantConfLinkKey(client->GetParticipantKey(), GetKey()));
}

void CZELConfGroup::JoinToConference(const FCSharedPtr<Presence::Conference>& conference) {
  const auto& key = conference->GetKey();
  FC_TRACE(FC_TRACE_LIFE, kGroupCategory, "CZELConfGroup::JoinToConference - " << KeyText(key));
  auto client = VoiceClient();
  if (!client) return;
  {
    // Entered before the join is requested, so that an add/update event arriving during the join
    // already finds the key. A key is listed once, however often it is joined.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (std::find(m_pending.begin(), m_pending.end(), key) == m_pending.end()) m_pending.push_back(key);
  }
  // Used while the group's link does not exist. Once the link reports a status, OnGroupLinkStatus
  // repeats the join for the known members with that status.
  int32_t request = 1;
  if (auto link = OwnLink()) {
    request = link->GetStatus();
  } else {
    FC_TRACE(FC_TRACE_DETAIL, kGroupCategory,
             "Stacked Key confLink not yet set" << client->GetParticipantKey().ToString() << KeyText(GetKey())
                                                << KeyText(key));
  }
  client->JoinConference(conference, request, false);
}

void CZELConfGroup::UnJoinFromConference(const FCSharedPtr<Presence::Conference>& conference) {
  const auto key = conference->GetKey();
  FC_TRACE(FC_TRACE_LIFE, kGroupCategory, "CZELConfGroup::UnJoinFromConference - " << KeyText(key));
  {
    // Dropped even if the conference stays joined below, so a late add/update event no longer
    // sends the group's volume and mute to a former member.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), key), m_pending.end());
  }
  IStationKeyset* keyset = m_attachedKeySet.load();
  IStationEvents* events = CZELClientPresence::GetEvents();
  if (keyset == nullptr || events == nullptr) {
    // Without a keyset nobody can say whether another keyset still uses
    // the conference: it stays joined rather than being taken from one.
    FC_TRACE(FC_TRACE_ERROR, kGroupCategory,
             "CZELConfGroup::UnJoinFromConference - m_attachedKeySet is NULL, " << KeyText(key) << " stays joined");
    return;
  }
  auto client = m_holder != nullptr ? *m_holder : nullptr;
  // The keyset state belongs to the UI thread; the group may be gone when
  // the work runs, so it keeps only what it needs.
  events->RunOnUiThread([keyset, client, conference]() {
    // Counted when the work runs, not when it is posted. With a count of 1 the conference stays
    // joined for the other keyset; with 0 it is left. The keyset is told in both cases.
    if (client && keyset->CountOtherKeysetsOnConference(conference->GetKey()) == 0) {
      client->LeaveConference(conference);
    }
    keyset->OnProgramAssignedUpdated();
  });
}

// A null except makes every known member count. Members without a conference add nothing.
bool CZELConfGroup::AnyMemberAudio(const Presence::ConferenceKey* except) const {
  for (const auto& conference : KnownMembers()) {
    if (except != nullptr && conference->GetKey() == *except) continue;
    if (conference->IsAudioDetected()) return true;
  }
  return false;
}

// Enters the result as audio detected from the voice client's participant on the group itself.
// Without a client nothing is recorded.
void CZELConfGroup::SetGroupAudio(bool audio) {
  auto client = m_holder != nullptr ? *m_holder : nullptr;
  if (!client) return;
  SetAudioDetection(client->GetParticipantKey(), audio);
}

// Posts the event under the group's own key, which OnConferenceAudioEvent ignores, so the group
// does not react to its own audio.
void CZELConfGroup::OnAudioDetectionChanged(bool detected) {
  FC_TRACE(FC_TRACE_LIFE, kGroupCategory,
           "OnAudioDetectionChanged"
               << " key=" << KeyText(GetKey()) << " audio=" << detected);
  if (auto* events = CZELClientPresence::GetEvents()) events->PostConferenceAudio(GetKey(), detected);
}

bool CZELConfGroup::HasProgramLink() const {
  for (const auto& conference : KnownMembers()) {
    if (conference->HasProgramLink()) return true;
  }
  return false;
}

bool CZELConfGroup::HasIFBLink() const {
  for (const auto& conference : KnownMembers()) {
    auto station = std::dynamic_pointer_cast<CZELConference>(conference);
    // A station conference answers for itself, which includes a nested override; any other
    // conference needs both a program link and an IFB one.
    if (station ? station->HasIFBLink() : (conference->HasProgramLink() && conference->IsProgramLinkIFB())) {
      return true;
    }
  }
  return false;
}

void CZELConfGroup::Describe(std::ostream& out) const {
  out << "[" << KeyText(GetKey()) << " name=" << GetName() << " keys = [";
  {
    std::lock_guard<std::mutex> lock(m_groupMutex);
    bool first = true;
    for (const auto& member : m_members) {
      // The plus sign marks a member whose conference is known: A known and B still awaited print
      // as "A+ B".
      out << (first ? "" : " ") << KeyText(member.first) << (member.second ? "+" : "");
      first = false;
    }
  }
  out << "]";
  if (HasProgramLink()) out << " PGM";
  if (HasIFBLink()) out << " IFB";
  out << "]";
}

// Audio on any member switches the group on at once; silence switches it off only when no other
// member has audio. If A and B both sound and A stops, the group stays on; when B stops too, it
// goes off.
void CZELConfGroup::OnConferenceAudioEvent(const Presence::ConferenceKey& key, bool audio) {
  if (key == GetKey() || !IsMember(key)) return;
  if (audio) {
    SetGroupAudio(true);
  } else if (!AnyMemberAudio(&key)) {
    SetGroupAudio(false);
  }
}

void CZELConfGroup::OnConferenceConfigEvent(ConferenceConfigType type,
                                            const FCSharedPtr<Presence::Conference>& conference) {
  if (type != ConferenceConfigType::kAddOrUpdate || !conference) return;
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(m_groupMutex);
    auto member = m_members.find(conference->GetKey());
    // Only an empty entry is filled, and under the lock, so repeated announcements of one
    // conference lead to a single join from here.
    if (member != m_members.end() && !member->second) {
      member->second = conference;
      join = true;
    }
  }
  if (join) JoinToConference(conference);
}

// Calls and mic kills of members go to the keyset and return inside the switch. Only add/update
// goes on below, where it completes a pending join.
void CZELConfGroup::OnConferenceEvent(ConferenceEventType type, const Presence::ConferenceKey& key, bool flag) {
  IStationKeyset* keyset = m_attachedKeySet.load();
  IStationEvents* events = CZELClientPresence::GetEvents();
  switch (type) {
    case ConferenceEventType::kCall:
      FC_TRACE(FC_TRACE_DETAIL, kGroupCategory,
               "CZELConfGroup::OnConferenceEvent(confCall) " << KeyText(key) << " call=" << flag);
      if (!IsMember(key)) return;
      if (keyset == nullptr || events == nullptr) {
        FC_TRACE(FC_TRACE_ERROR, kGroupCategory,
                 "CZELConfGroup::OnConferenceEvent(confCall) - m_attachedKeySet is NULL");
        return;
      }
      events->RunOnUiThread([keyset, flag, key]() { keyset->OnGroupCallSignal(flag, key); });
      return;
    case ConferenceEventType::kRemoteMicKill:
      FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "CZELConfGroup::OnConferenceEvent(confRMK)" << KeyText(key));
      if (!IsMember(key)) return;
      if (keyset == nullptr || events == nullptr) {
        FC_TRACE(FC_TRACE_ERROR, kGroupCategory,
                 "CZELConfGroup::OnConferenceEvent(confRMK) - m_attachedKeySet is NULL");
        FC_TRACE(FC_TRACE_ERROR, kGroupCategory,
                 "CZELConfGroup::OnConferenceEvent(confRMK) - m_attachedKeySet is NULL while "
                 "bConfKeyPartOfThisStackKey is true");
        return;
      }
      // Posted like the other keyset calls: the keyset's state is the UI's.
      events->RunOnUiThread([keyset, key]() { keyset->OnRemoteMicKill(key); });
      return;
    case ConferenceEventType::kAddUpdate:
      break;
  }
  FC_TRACE(FC_TRACE_DETAIL, kGroupCategory, "CZELConfGroup::OnConferenceEvent(confAddUpdate)" << KeyText(key));
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // Not a key this group is waiting for, so volume and mute are left alone.
    if (std::find(m_pending.begin(), m_pending.end(), key) == m_pending.end()) return;
  }
  auto link = OwnLink();
  // The key stays in the pending list, so the next add/update event for it tries again.
  if (!link) {
    FC_TRACE(FC_TRACE_LIFE, kGroupCategory,
             "CZELConfGroup::OnConferenceEvent missing group link, so postponing update of " << KeyText(key));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto pending = std::find(m_pending.begin(), m_pending.end(), key);
    // Checked again because the lock was released while the link was looked up. Whoever erases the
    // key sends the values, so they go out once per pending entry.
    if (pending == m_pending.end()) return;  // applied meanwhile
    m_pending.erase(pending);
  }
  auto client = VoiceClient();
  if (!client) return;
  client->SetConferenceVolume(key, link->GetVolume());
  client->MuteConference(key, link->IsMuted());
  // Volume and mute are sent without a keyset too; only the notification needs one.
  if (keyset != nullptr && events != nullptr) {
    events->RunOnUiThread([keyset]() { keyset->OnProgramAssignedUpdated(); });
  }
}

// Repeats the join with the new status. Members whose conference is still unknown miss this call,
// but their later join reads the status from the link.
void CZELConfGroup::OnGroupLinkStatus(int32_t status) {
  auto client = VoiceClient();
  if (!client) return;
  for (const auto& conference : KnownMembers()) client->JoinConference(conference, status, false);
}

void CZELConfGroup::OnGroupLinkVolume(uint16_t effectiveVolume) {
  auto client = VoiceClient();
  if (!client) return;
  for (const auto& conference : KnownMembers()) client->SetConferenceVolume(conference->GetKey(), effectiveVolume);
}

void CZELConfGroup::OnGroupLinkMute(bool muted) {
  auto client = VoiceClient();
  if (!client) return;
  for (const auto& conference : KnownMembers()) client->MuteConference(conference->GetKey(), muted);
}

void CZELConfGroup::CallMembers(bool on) {
  auto client = VoiceClient();
  if (!client) return;
  for (const auto& conference : KnownMembers()) client->CallConferenceParticipants(conference->GetKey(), on);
}

// Sends the request for each known member first and then records the state on the station's own
// link to that member. A missing link is logged and skipped, so the request has still gone out and
// the remaining members are served.
void CZELConfGroup::OnControlEventChanged(int32_t control, bool on) {
  if (control != 0 && control != 1) {
    FC_TRACE(FC_TRACE_ERROR, kGroupCategory,
             "OnControlEventChanged"
                 << " invalid control " << control);
    return;
  }
  auto* manager = CZELClientPresence::GetManager();
  auto client = VoiceClient();
  if (manager == nullptr || !client) return;
  const auto participant = client->GetParticipantKey();
  for (const auto& conference : KnownMembers()) {
    const Presence::ParticipantConfLinkKey linkKey(participant, conference->GetKey());
    if (control == 0) {
      manager->TalkEventOnConferenceParticipants(participant, conference->GetKey(), on);
    } else {
      manager->ControlEventOnConferenceParticipants(participant, conference->GetKey(), on);
    }
    auto link = manager->GetParticipantConfLink(linkKey);
    if (!link) {
      FC_TRACE(FC_TRACE_ERROR, kGroupCategory,
               "OnControlEventChanged"
                   << " Missing participant-conf link key=" << linkKey.ToString());
      continue;
    }
    if (control == 0) {
      link->SetTalkEvent(on);
    } else {
      link->SetControlEvent(on);
    }
  }
}

// ---- CZELPartGroupLink ----------------------------------------------------

CZELPartGroupLink::CZELPartGroupLink(const Presence::ParticipantConfLinkKey& key,
                                     Presence::ParticipantConfLinkData& data, const FCSharedPtr<CZELConfGroup>& group)
    : CZELParticipantConfLink(key, data), m_group(group) {}

// The weak pointer keeps the link from holding the group alive. The result is empty if the
// conference end is missing or is no group, and the hooks below then do nothing.
FCSharedPtr<CZELConfGroup> CZELPartGroupLink::Group() const {
  if (auto group = m_group.lock()) return group;
  // Made before its group: the conference end names it.
  return std::dynamic_pointer_cast<CZELConfGroup>(GetConference());
}

// A group is no conference of the host: the link's changes go to the
// member conferences only, never as requests for the group's own key, so
// the client layer's hooks (which send them) are replaced, not extended.
void CZELPartGroupLink::OnStatusChanged() {
  if (auto group = Group()) group->OnGroupLinkStatus(GetStatus());
}

// The old volume is not needed: members get the effective volume, read from the link after the
// change.
void CZELPartGroupLink::OnVolumeChanged(uint16_t) {
  if (auto group = Group()) group->OnGroupLinkVolume(GetEffectiveVolume());
}

void CZELPartGroupLink::OnMuteChanged() {
  if (auto group = Group()) group->OnGroupLinkMute(IsMuted());
}
