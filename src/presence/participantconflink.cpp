/*
 * Holds the state of one participant's membership in one conference and reports changes to it. The
 * setters and Update store under the exclusive data lock and run their hooks after releasing it,
 * so a hook may call the getters, which take the same lock. The two ends arrive separately and in
 * either order; the call that finds the other end present completes the link. PassOnAudioDetection
 * then relays the participant's audio state to the conference, and SetStatus repeats this whenever
 * it stores a status. TearDownRelationships finally makes both ends drop the link.
 */
#include "presence/participantconflink.h"

#include <boost/assert.hpp>
#include <ostream>
#include <sstream>

#include "presence/conference.h"
#include "presence/locks.h"
#include "presence/participant.h"
#include "twfc/fctrace.h"

namespace Presence {
ParticipantConfLink::ParticipantConfLink(const ParticipantConfLinkKey& key, ParticipantConfLinkData& data)
    : FcItem(key, data) {}

ParticipantConfLink::~ParticipantConfLink() = default;

void ParticipantConfLink::SerializeKey(JSONValue& object, JSONAllocator& allocator) {
  m_key.SerializeTo(object, allocator);
}

bool ParticipantConfLink::Update(ParticipantConfLinkData& data) {
  bool status, ifbDim, call, rmk, events;
  {
    WriteLock lock(DataLock());
    // Copies are needed because Merge changes m_data in place. The hooks depend on a difference in
    // value, and a refused merge returns before any of them.
    const uint32_t oldStatus = m_data.GetStatus();
    const int32_t oldIfbDim = m_data.GetIfbDim();
    const bool oldCall = m_data.GetCall();
    const bool oldRmk = m_data.GetRMK();
    const uint32_t oldEvents = m_data.GetEvents();
    if (!m_data.Merge(data)) return false;
    status = oldStatus != m_data.GetStatus();
    ifbDim = oldIfbDim != m_data.GetIfbDim();
    call = oldCall != m_data.GetCall();
    rmk = oldRmk != m_data.GetRMK();
    events = oldEvents != m_data.GetEvents();
  }
  if (status) OnStatusChanged();
  if (ifbDim) OnIFBDimLevelChanged();
  if (call) OnCallIndicationChanged();
  if (rmk) OnRMKIndication();
  if (events) OnConferenceEvents();
  return true;
}

void ParticipantConfLink::SetParticipant(const FCSharedPtr<Participant>& pParticipant) {
  BOOST_ASSERT(pParticipant != nullptr);
  bool complete = false;
  {
    WriteLock lock(DataLock());
    BOOST_ASSERT(m_pParticipant == nullptr || m_pParticipant.get() == pParticipant.get());
    m_pParticipant = pParticipant;
    // Evaluated under the same exclusive lock as the store, so when two threads set the two ends
    // at once, the later one sees both and completes the link. Setting the same participant again
    // on a complete link repeats the completion steps.
    complete = m_pConference != nullptr;
  }
  if (complete) {
    PassOnAudioDetection();
    OnRelationshipsComplete();
  }
}

void ParticipantConfLink::SetConference(const FCSharedPtr<Conference>& pConference) {
  BOOST_ASSERT(pConference != nullptr);
  bool complete = false;
  {
    WriteLock lock(DataLock());
    BOOST_ASSERT(m_pConference == nullptr || m_pConference.get() == pConference.get());
    m_pConference = pConference;
    complete = m_pParticipant != nullptr;
  }
  if (complete) {
    PassOnAudioDetection();
    OnRelationshipsComplete();
  }
}

FCSharedPtr<Participant> ParticipantConfLink::GetParticipant() const {
  ReadLock lock(DataLock());
  return m_pParticipant;
}

FCSharedPtr<Conference> ParticipantConfLink::GetConference() const {
  ReadLock lock(DataLock());
  return m_pConference;
}

int32_t ParticipantConfLink::GetStatus() const {
  ReadLock lock(DataLock());
  // The record keeps the status unsigned; the cast makes a stored 0xFFFFFFFF read as -1, which
  // does not count as above 1.
  return static_cast<int32_t>(m_data.GetStatus());
}

int32_t ParticipantConfLink::GetIfbDim() const {
  ReadLock lock(DataLock());
  return m_data.GetIfbDim();
}

bool ParticipantConfLink::GetCall() const {
  ReadLock lock(DataLock());
  return m_data.GetCall();
}

bool ParticipantConfLink::GetRMK() const {
  ReadLock lock(DataLock());
  return m_data.GetRMK();
}

uint32_t ParticipantConfLink::GetEvents() const {
  ReadLock lock(DataLock());
  return m_data.GetEvents();
}

uint16_t ParticipantConfLink::GetVolume() const {
  ReadLock lock(DataLock());
  return m_volume;
}

bool ParticipantConfLink::IsMuted() const {
  ReadLock lock(DataLock());
  return m_muted;
}

uint16_t ParticipantConfLink::GetEffectiveVolume() const {
  ReadLock lock(DataLock());
  // Muting leaves m_volume alone: a volume of 40 gives 0 while muted and 40 again afterwards.
  return m_muted ? 0 : m_volume;
}

void ParticipantConfLink::PassOnAudioDetection() {
  FCSharedPtr<Participant> participant;
  FCSharedPtr<Conference> conference;
  int32_t status = 0;
  {
    // Takes both ends and the status as one consistent set; the copied pointers keep the ends
    // alive for the calls made after the lock is released.
    ReadLock lock(DataLock());
    participant = m_pParticipant;
    conference = m_pConference;
    status = static_cast<int32_t>(m_data.GetStatus());
  }
  // A participant without detected audio causes no call at all. With audio, status 2 reports true
  // and status 1 reports false, so lowering the status also clears the audio on the conference.
  if (participant && conference && participant->IsAudioDetected()) {
    conference->SetAudioDetection(participant->GetKey(), status > 1);
  }
}

void ParticipantConfLink::SetStatus(int32_t status, bool force) {
  FC_TRACE(FC_TRACE_VERBOSE, "Collections",
           "ParticipantConfLink::SetStatus() - status " << status << ", force " << (force ? 1 : 0) << m_key);
  {
    WriteLock lock(DataLock());
    // With force an equal status is stored again, and the audio report and the hook follow as if
    // it had changed.
    if (static_cast<int32_t>(m_data.GetStatus()) == status && !force) return;
    m_data.SetStatus(static_cast<uint32_t>(status));
  }
  PassOnAudioDetection();
  OnStatusChanged();
}

void ParticipantConfLink::SetCall(bool call) {
  {
    WriteLock lock(DataLock());
    if (m_data.GetCall() == call) return;
    m_data.SetCall(call);
  }
  OnCallIndicationChanged();
}

void ParticipantConfLink::ToggleRMK() {
  {
    // Reading and inverting under one exclusive lock keeps two simultaneous toggles from
    // collapsing into one.
    WriteLock lock(DataLock());
    m_data.SetRMK(!m_data.GetRMK());
  }
  OnRMKIndication();
}

uint32_t ParticipantConfLink::UpdateEvents(const uint32_t& value, const uint32_t& mask) {
  uint32_t changed = 0;
  {
    WriteLock lock(DataLock());
    const uint32_t events = m_data.GetEvents();
    // XOR finds the differing bits and the mask drops those the caller does not address. With
    // events 1, value 2 and mask 2, changed is 2 and the stored events become 3; repeating the
    // call gives 0 and runs no hook.
    changed = (value ^ events) & mask;
    if (changed == 0) return 0;
    m_data.SetEvents((events & ~mask) | (value & mask));
  }
  OnConferenceEvents();
  return changed;
}

void ParticipantConfLink::SetTalkEvent(bool on) { UpdateEvents(on ? kTalkEvent : 0, kTalkEvent); }

void ParticipantConfLink::SetControlEvent(bool on) { UpdateEvents(on ? kControlEvent : 0, kControlEvent); }

void ParticipantConfLink::SetVolume(uint16_t volume, bool bNotifyOnVolumeChange) {
  FC_TRACE(FC_TRACE_VERBOSE, "Collections",
           "ParticipantConfLink::SetVolume() - volume " << volume << ", bNotifyOnVolumeChange "
                                                        << (bNotifyOnVolumeChange ? 1 : 0) << m_key);
  uint16_t oldVolume = 0;
  {
    WriteLock lock(DataLock());
    // An equal volume ends here even when notification is requested. The old value is saved before
    // the store because the hook receives it: going from 10 to 20 passes 10.
    if (m_volume == volume) return;
    oldVolume = m_volume;
    m_volume = volume;
  }
  if (bNotifyOnVolumeChange) OnVolumeChanged(oldVolume);
}

void ParticipantConfLink::StoreVolume(uint16_t volume) {
  WriteLock lock(DataLock());
  m_volume = volume;
}

void ParticipantConfLink::SetMuted(bool muted) {
  FC_TRACE(FC_TRACE_VERBOSE, "Collections", "ParticipantConfLink::SetMuted() - isMuteSet " << (muted ? 1 : 0) << m_key);
  {
    WriteLock lock(DataLock());
    if (m_muted == muted) return;
    m_muted = muted;
  }
  OnMuteChanged();
}

void ParticipantConfLink::TearDownRelationships() {
  FCSharedPtr<Participant> participant = GetParticipant();
  FCSharedPtr<Conference> conference = GetConference();
  FC_TRACE(FC_TRACE_VERBOSE, "Collections",
           "TearDownRelationships() confName=" << (conference ? conference->GetName() : std::string("N/A"))
                                               << " participant="
                                               << (participant ? participant->GetName() : std::string("N/A")));
  // Both ends may give up their references below, so self keeps the link alive until the function
  // returns. It requires that an FCSharedPtr already holds the link.
  FCSharedPtr<ParticipantConfLink> self = shared_from_this();
  if (participant) participant->RemoveConference(self);
  if (conference) conference->RemoveParticipant(self);
}

std::string ParticipantConfLink::EventsToString(uint32_t events) {
  std::ostringstream out;
  out << "{";
  if (events & kControlEvent) out << " S:" << 1;
  if (events & kTalkEvent) out << " T:" << 1;
  out << " }";
  return out.str();
}

void ParticipantConfLink::PrintOn(std::ostream& out) const {
  FCSharedPtr<Participant> participant = GetParticipant();
  FCSharedPtr<Conference> conference = GetConference();
  out << "[" << m_key << " partName=\"" << (participant ? participant->GetName() : std::string("(null)")) << "\""
      << " confName=\"" << (conference ? conference->GetName() : std::string("(null)")) << "\"";
  int32_t status;
  uint16_t volume;
  bool muted, call, rmk;
  uint32_t events;
  {
    // The ends were fetched earlier because their getters take this same lock. One locked read
    // makes the printed values belong to the same moment, and the stream is written without the
    // lock.
    ReadLock lock(DataLock());
    status = static_cast<int32_t>(m_data.GetStatus());
    volume = m_volume;
    muted = m_muted;
    call = m_data.GetCall();
    rmk = m_data.GetRMK();
    events = m_data.GetEvents();
  }
  out << std::dec << " status=" << status << " vol=" << volume;
  if (muted) out << " MUTE";
  if (call) out << " CALL";
  if (rmk) out << " RMK";
  const std::string eventsText = EventsToString(events);
  // With neither bit set EventsToString returns exactly "{ }", so a change to its spacing must be
  // repeated here.
  if (eventsText != "{ }") out << " events=" << eventsText;
  out << " ]";
}

std::ostream& operator<<(std::ostream& out, const ParticipantConfLink& link) {
  link.PrintOn(out);
  return out;
}

}  // namespace Presence
