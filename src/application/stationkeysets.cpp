/*
 * Adapts the calls of the keysets to the station's own objects and passes a group's reports back
 * to a keyset. A conference looked up by key is handed out in a wrapper, and the voice client
 * unwraps it again by its type before joining or leaving. Requests to the client manager carry
 * only the key's id. In the other direction a group is given a keyset by index, and that keyset is
 * looked up in the list at each report. Objects that are absent or of another kind mostly turn a
 * call into a no-op, false or null.
 */
#include "application/stationkeysets.h"

#include "clientpresence/zelclientpresence.h"
#include "clientpresence/zelconfgroup.h"
#include "core/hostlink/clientcommandif.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/voiceclient.h"
#include "presence/conference.h"
#include "twfc/fctrace.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/zelkeyset.h"

namespace {

// Null for an empty pointer as well as for a plain conference. The result is borrowed: it is good
// only while the shared pointer holds the conference.
CZELConfGroup* GroupOf(const FCSharedPtr<Presence::Conference>& conference) {
  return dynamic_cast<CZELConfGroup*>(conference.get());
}

// Null when the index has no keyset or the keyset is of another class. HasKeyset comes first
// because Keyset returns a reference and so cannot express "none".
CUIFlippableKeyset* PanelKeyset(CKeysetList& list, unsigned index) {
  if (!list.HasKeyset(index)) return nullptr;
  return dynamic_cast<CUIFlippableKeyset*>(&list.Keyset(index));
}

}  // namespace

// ---- Conferences ----

Presence::ConferenceKey StationKeysetConference::GetKey() const { return m_conference->GetKey(); }

// A plain conference has no members here: the answer is false for every key, its own included.
bool StationKeysetConference::IsMember(const Presence::ConferenceKey& key) const {
  const CZELConfGroup* group = GroupOf(m_conference);
  return group != nullptr && group->IsMember(key);
}

void StationKeysetConference::CallMembers(bool on) {
  if (CZELConfGroup* group = GroupOf(m_conference)) group->CallMembers(on);
}

void StationKeysetConference::OnControlEventChanged(int control, bool on) {
  if (CZELConfGroup* group = GroupOf(m_conference)) group->OnControlEventChanged(control, on);
}

bool StationKeysetConference::IsProgramAssigned() const { return m_conference->HasProgramLink(); }

// The station's own conference class answers by its IFB link; a conference of another class falls
// back to the base class's program link.
bool StationKeysetConference::IsIFB() const {
  if (const auto* station = dynamic_cast<const CZELConference*>(m_conference.get())) return station->HasIFBLink();
  return m_conference->IsProgramLinkIFB();
}

bool StationKeysetConference::HasCallFromOtherParticipant(const Presence::ParticipantKey& self) const {
  return m_conference->GetCallFromOtherParticipant(self);
}

void StationKeysetConference::SetKeyset(int index) {
  CZELConfGroup* group = GroupOf(m_conference);
  // Calling an empty std::function throws, so without a lookup function the group keeps the keyset
  // it had. A null from the lookup itself is passed on to the group.
  if (group == nullptr || !m_keysetOf) return;
  group->SetKeyset(m_keysetOf(index));
}

KeysetConferencePtr StationKeysetPresence::GetConference(const Presence::ConferenceKey& key) {
  FCSharedPtr<Presence::Conference> conference = CZELClientPresence::GetConference(key);
  if (!conference) return nullptr;
  // Each lookup makes a new wrapper, so two results for one key differ as pointers: compare their
  // keys. The wrapper copies the lookup function, so a later SetKeysetOf does not reach wrappers
  // already handed out.
  return std::make_shared<StationKeysetConference>(std::move(conference), m_keysetOf);
}

void StationKeysetPresence::SetUpStackedGroup(int keysetIndex, const std::string& label,
                                              const std::vector<Presence::ConferenceKey>& members) {
  // Must come before the cast: -1 as uint32_t would become group index 4294967295.
  if (keysetIndex < 0) return;
  CZELConfGroup::SetUpStackedGroup(static_cast<uint32_t>(keysetIndex), label, members);
}

// ---- Voice clients ----

int32_t StationKeysetVoiceClient::GetConnectionId() const { return m_client->myConnectionId.load(); }

Presence::ParticipantKey StationKeysetVoiceClient::GetParticipantKey() const { return m_client->m_participantKey; }

void StationKeysetVoiceClient::JoinConference(const KeysetConferencePtr& conference, Presence::confrequest_t request,
                                              bool autoJoin) {
  // The voice client needs the wrapped station conference, which only this wrapper class can give.
  // A null conference fails the cast too and ends in the same logged refusal.
  const auto* station = dynamic_cast<const StationKeysetConference*>(conference.get());
  if (station == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "ZELBPApp", "StationKeysetVoiceClient::JoinConference - not a station conference");
    return;
  }
  m_client->JoinConference(station->Conference(), static_cast<int32_t>(request), autoJoin);
}

void StationKeysetVoiceClient::LeaveConference(const KeysetConferencePtr& conference) {
  const auto* station = dynamic_cast<const StationKeysetConference*>(conference.get());
  if (station == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "ZELBPApp", "StationKeysetVoiceClient::LeaveConference - not a station conference");
    return;
  }
  m_client->LeaveConference(station->Conference());
}

uint32_t StationKeysetVoiceClient::GetConferenceRequest(const Presence::ConferenceKey& key) const {
  return static_cast<uint32_t>(m_client->GetConferenceRequest(key));
}

void StationKeysetVoiceClient::EnableRouterAudioDetection(bool on) { m_client->EnableRouterAudioDetection(on); }

bool StationKeysetVoiceClient::IsTalkingInAnyConference() const { return m_client->IsTalkingInAnyConference(); }

void StationKeysetVoiceClient::PauseOutgoingMedia() { m_client->PauseOutgoingMedia(); }

void StationKeysetVoiceClient::ResumeOutgoingMedia() { m_client->ResumeOutgoingMedia(); }

// ---- Client manager ----

IClientCommandIF& StationKeysetClientManager::Commands() const {
  // The given object is borrowed and never deleted here. The singleton is fetched at each request,
  // not in the constructor, so making this object does not touch it.
  if (m_commands != nullptr) return *m_commands;
  return IClientManager::Instance();
}

// Like the requests below, this sends the key's id and returns the command interface's answer
// unchanged.
bool StationKeysetClientManager::UpdateConference(int32_t connectionId, const Presence::ConferenceKey& key,
                                                  uint32_t request) {
  return Commands().UpdateConference(connectionId, key.GetId(), request);
}

bool StationKeysetClientManager::MuteConference(int32_t connectionId, const Presence::ConferenceKey& key) {
  return Commands().MuteConference(connectionId, key.GetId());
}

bool StationKeysetClientManager::UnMuteConference(int32_t connectionId, const Presence::ConferenceKey& key) {
  return Commands().UnMuteConference(connectionId, key.GetId());
}

bool StationKeysetClientManager::SetConferenceVolume(int32_t connectionId, const Presence::ConferenceKey& key,
                                                     uint16_t volume, bool absolute) {
  return Commands().SetConferenceVolume(connectionId, key.GetId(), volume, absolute);
}

bool StationKeysetClientManager::SetDimLevel(int32_t connectionId, const Presence::ConferenceKey& key,
                                             uint16_t volume) {
  return Commands().SetDimLevel(connectionId, key.GetId(), volume);
}

bool StationKeysetClientManager::CallConferenceParticipants(int32_t connectionId, const Presence::ConferenceKey& key,
                                                            bool on) {
  return Commands().CallConferenceParticipants(connectionId, key.GetId(), on);
}

bool StationKeysetClientManager::RMKConferenceParticipants(int32_t connectionId, const Presence::ConferenceKey& key) {
  return Commands().RMKConferenceParticipants(connectionId, key.GetId());
}

// ---- The keyset a group reports to ----

void StationKeysetOfList::OnGroupCallSignal(bool on, const Presence::ConferenceKey& member) {
  // The list is asked again at every signal, so no keyset pointer is kept that a change of the
  // list could leave dangling. A signal for an index without a flippable keyset is dropped.
  if (CUIFlippableKeyset* keyset = PanelKeyset(m_list, m_index)) keyset->OnGroupCallSignal(on, member);
}

// The member is ignored: the kill goes to the keyset as a whole. Unlike the call signal it needs
// no flippable keyset, just an index that is in the list.
void StationKeysetOfList::OnRemoteMicKill(const Presence::ConferenceKey&) {
  if (m_list.HasKeyset(m_index)) m_list.Keyset(m_index).OnRemoteMicKill();
}

uint32_t StationKeysetOfList::CountOtherKeysetsOnConference(const Presence::ConferenceKey& key) const {
  const int count = m_list.CountKeysetsOnConference(key, static_cast<int>(m_index));
  // Zero or less gives 0; without the check a count of -1 would turn into 4294967295 keysets.
  return count > 0 ? static_cast<uint32_t>(count) : 0u;
}

void StationKeysetOfList::OnProgramAssignedUpdated() {
  if (m_list.HasKeyset(m_index)) m_list.Keyset(m_index).OnProgramAssignedUpdated();
}
