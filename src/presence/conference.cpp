/*
 * Holds a conference's links to participants and to other conferences in two local collections,
 * and answers most queries by walking them. Whether a program is assigned, and whether by IFB, is
 * cached in two atomic flags that readers load without a lock. AddConference, RemoveConference and
 * the refresh write those flags under m_programLinkMutex, which is taken before the collection's
 * lock and the links' data lock. Change hooks run after the mutex or data lock used for the change
 * is released. TearDownRelationships closes both collections, so later additions fail.
 */
#include "presence/conference.h"

#include <boost/assert.hpp>
#include <ostream>

#include "presence/locks.h"
#include "presence/names.h"
#include "presence/participant.h"
#include "twfc/fctrace.h"

namespace Presence {
namespace {

// Adds a link to a local collection; logs the caller's failure line.
template <class T>
bool AddLink(LocalItemCollection<T>& links, const FCSharedPtr<T>& link, const char* failure) {
  // Fails only for a closed collection. A link with the same key is replaced and still counts as
  // added.
  if (links.AddOrUpdate(link)) return true;
  FC_TRACE(FC_TRACE_LIFE, "Collections", failure);
  return false;
}

// Deletes each link through the model owner, noting failures.
template <class T>
struct LinkCleanUp : CollectionIteratorDelegate<T> {
  LinkCleanUp(ModelOwner& o, bool (ModelOwner::*d)(const FCSharedPtr<T>&)) : owner(o), remove(d) {}
  bool Visit(FCSharedPtr<T>& link) override {
    // One failed deletion is remembered but does not keep the remaining links from being deleted.
    if (!(owner.*remove)(link)) failed = true;
    return true;
  }
  ModelOwner& owner;
  bool (ModelOwner::*remove)(const FCSharedPtr<T>&);
  bool failed = false;
};

}  // namespace

Conference::Conference(const ConferenceKey& key, ConferenceData& data) : FcItem(key, data) {}

Conference::~Conference() {
  // Links left here are only reported; the collections release their references when the members
  // are destroyed.
  if (!m_ParticipantConfLinks.IsEmpty()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "~Conference() ALERT: Conference destruction while ParticipantConf Links still referenced" << m_key);
  }
  if (!m_ConferenceConfLinks.IsEmpty()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "~Conference() ALERT: Conference destruction while ConferenceConf Links still referenced" << m_key);
  }
}

void Conference::SerializeKey(JSONValue& object, JSONAllocator& allocator) { m_key.SerializeTo(object, allocator); }

bool Conference::Update(ConferenceData& data) {
  bool nameChanged = false;
  {
    WriteLock lock(DataLock());
    if (!m_data.Merge(data)) return false;
    // After a successful merge data holds the previous values, so this compares new with old. It
    // is done under the lock so that a concurrent SetName cannot slip in between.
    nameChanged = m_data.GetName() != data.GetName();
  }
  if (nameChanged) OnNameChanged();
  return true;
}

bool Conference::HasIFBLink(const ConferenceKey& key) const {
  bool found = false;
  m_ConferenceConfLinks.ForEach([&](const FCSharedPtr<ConfConfLink>& link) {
    // The collection can also hold links in which this conference is the program, so the
    // conference side of the key is compared. The link's data lock is taken inside the
    // collection's lock, which is the permitted order.
    if (link->GetKey().GetConferenceKey() == key && link->IsIFB()) found = true;
    return !found;
  });
  return found;
}

bool Conference::HasProgramLink() const { return m_hasProgramLink.load(); }

std::string Conference::GetName() const {
  ReadLock lock(DataLock());
  return m_data.GetName();
}

void Conference::SetName(const std::string& name) {
  {
    WriteLock lock(DataLock());
    if (m_data.GetName() == name) return;
    m_data.SetName(name);
  }
  OnNameChanged();
}

bool Conference::IsDotNamed() const {
  ReadLock lock(DataLock());
  return !m_data.GetName().empty() && m_data.GetName()[0] == '.';
}

bool Conference::IsAudioDetected() const {
  ReadLock lock(DataLock());
  return !m_audio.empty();
}

// Tracks which participants have audio and reports only the change between none and some. Example:
// A on runs the hook with true, B on and A off run nothing, B off empties the set and runs it with
// false. Repeated reports for one participant change nothing.
void Conference::SetAudioDetection(const ParticipantKey& participant, bool detected) {
  {
    WriteLock lock(DataLock());
    if (detected) {
      // Read before the insertion, since afterwards the set is never empty.
      const bool wasEmpty = m_audio.empty();
      if (!m_audio.insert(participant).second || !wasEmpty) return;
    } else {
      if (m_audio.erase(participant) == 0 || !m_audio.empty()) return;
    }
  }
  OnAudioDetectionChanged(detected);
}

bool Conference::IsProgramLinkIFB() const { return m_programLinkIsIFB.load(); }

void Conference::RefreshProgramLinkFlags() {
  std::lock_guard<std::mutex> lock(m_programLinkMutex);
  RefreshProgramLinkFlagsLocked();
}

// Requires m_programLinkMutex held. Only the first link in key order whose conference side is this
// conference decides both flags; with no such link both become false. Links in which this
// conference is the program are passed over.
void Conference::RefreshProgramLinkFlagsLocked() {
  FCSharedPtr<ConfConfLink> first = m_ConferenceConfLinks.FindFirst(
      [this](const ConfConfLink& link) { return link.GetKey().GetConferenceKey() == m_key; });
  m_programLinkIsIFB.store(first && first->IsIFB());
  m_hasProgramLink.store(first != nullptr);
}

bool Conference::HasParticipantLink(const ParticipantConfLinkKey& key) const {
  return m_ParticipantConfLinks.Find(key) != nullptr;
}

bool Conference::HasConferenceLinks() const { return !m_ConferenceConfLinks.IsEmpty(); }

bool Conference::HasConferenceLink(const ConferenceConfLinkKey& key) const {
  return m_ConferenceConfLinks.Find(key) != nullptr;
}

void Conference::GetConferenceLinks(std::vector<FCSharedPtr<ConfConfLink>>& out) const {
  // The conference must be owned by a shared pointer; during its destructor the weak pointer no
  // longer locks and the assertion fails.
  FCSharedPtr<const Conference> p = weak_from_this().lock();
  BOOST_ASSERT(p.get() == this);
  // One pass under one shared lock: a second shared lock of the same
  // collection on this thread would wait behind a queued writer, which waits
  // for the first.
  m_ConferenceConfLinks.ForEach([&out](const FCSharedPtr<ConfConfLink>& link) {
    // Appends, so anything already in out stays.
    out.push_back(link);
    return true;
  });
}

bool Conference::GetCallingLink() const {
  return m_ParticipantConfLinks.FindFirst([](const ParticipantConfLink& link) { return link.GetCall(); }) != nullptr;
}

// Skips the participant's own link, so a call that only this participant makes gives false.
bool Conference::GetCallFromOtherParticipant(const ParticipantKey& participant) const {
  return m_ParticipantConfLinks.FindFirst([&participant](const ParticipantConfLink& link) {
    return link.GetKey().GetParticipantKey() != participant && link.GetCall();
  }) != nullptr;
}

// Returns the number of talking links and sorts the linked participants into four counts by type.
// A type outside the switch adds to none of them, and a link with no participant set can count
// only as talking.
uint32_t Conference::GetParticipantStatistics(uint32_t& devices, uint32_t& mainStations, uint32_t& twoWire,
                                              uint32_t& fourWire) const {
  uint32_t talking = 0;
  devices = mainStations = twoWire = fourWire = 0;
  m_ParticipantConfLinks.ForEach([&](const FCSharedPtr<ParticipantConfLink>& link) {
    // Clears bit 3 before the comparison, so a talking status counts the same with or without that
    // bit.
    const uint32_t status = static_cast<uint32_t>(link->GetStatus()) & ~8u;
    if (status == CONF_REQUEST_TALK_LISTEN || status == CONF_REQUEST_TALK) ++talking;
    if (FCSharedPtr<Participant> participant = link->GetParticipant()) {
      switch (participant->GetType()) {
        case PARTICIPANT_TYPE_BELTPACK:
        case PARTICIPANT_TYPE_REMOTE_STATION:
        case PARTICIPANT_TYPE_SPEAKER_STATION:
        case PARTICIPANT_TYPE_USER_STATION:
        case PARTICIPANT_TYPE_BELTPACK_V2:
          ++devices;
          break;
        case PARTICIPANT_TYPE_MASTER_STATION:
          ++mainStations;
          break;
        case PARTICIPANT_TYPE_OPTION_2W:
        case PARTICIPANT_TYPE_QV_2W:
          ++twoWire;
          break;
        case PARTICIPANT_TYPE_OPTION_4W:
        case PARTICIPANT_TYPE_QV_4W:
          ++fourWire;
          break;
        default:
          break;
      }
    }
    return true;
  });
  return talking;
}

bool Conference::AddParticipant(const FCSharedPtr<ParticipantConfLink>& link) {
  FC_TRACE(FC_TRACE_LINK, "Collections",
           "AddParticipant() confId=" << m_key << " participantId=" << link->GetKey().GetParticipantKey());
  if (!AddLink(m_ParticipantConfLinks, link, "m_ParticipantConfLinks.Add() failed, collection closed")) return false;
  // The flag is true from id 65536 upwards; id 65535 still gives false. The collection's lock is
  // already released, so the hook may read the links.
  OnParticipantLinkAdded(link, m_key.GetId() > 0xFFFF);
  return true;
}

void Conference::RemoveParticipant(const FCSharedPtr<ParticipantConfLink>& link) {
  FC_TRACE(FC_TRACE_LINK, "Collections",
           "RemoveParticipant() confId=" << m_key << " participantId=" << link->GetKey().GetParticipantKey());
  m_ParticipantConfLinks.Remove(link);
  OnParticipantLinkRemoved(link);
}

bool Conference::AddConference(const FCSharedPtr<ConfConfLink>& link) {
  FC_TRACE(FC_TRACE_LINK, "Collections", "AddConference() thisConf=" << m_key << " otherConf=" << link->GetKey());
  {
    // Makes storing the link and setting the flags one step. Otherwise a refresh that searched
    // before the insertion could store its result afterwards and clear the flag for the new link.
    std::lock_guard<std::mutex> lock(m_programLinkMutex);
    if (!AddLink(m_ConferenceConfLinks, link, "m_ConferenceConfLinks.Add() failed, collection closed")) return false;
    // Only sets: a non-IFB link leaves an IFB flag that is already set.
    if (!(m_hasProgramLink.load() && m_programLinkIsIFB.load()) && link->GetKey().GetConferenceKey() == m_key) {
      m_hasProgramLink.store(true);
      if (link->IsIFB()) m_programLinkIsIFB.store(true);
    }
  }
  OnConferenceLinkAdded(link);
  return true;
}

void Conference::RemoveConference(const FCSharedPtr<ConfConfLink>& link) {
  FC_TRACE(FC_TRACE_LINK, "Collections", "RemoveConference() thisConf=" << m_key << " otherConf=" << link->GetKey());
  {
    std::lock_guard<std::mutex> lock(m_programLinkMutex);
    m_ConferenceConfLinks.Remove(link);
    // With the flag clear there is no assignment to withdraw, so the search is skipped.
    if (m_hasProgramLink.load()) RefreshProgramLinkFlagsLocked();
  }
  // Runs even if the link was no longer stored, for example after RemoveAll had emptied the
  // collection.
  OnConferenceLinkRemoved(link);
}

// Deletes all links through owner and returns false if any deletion failed, though the teardown
// still runs to its end.
bool Conference::TearDownRelationships(ModelOwner& owner) {
  LinkCleanUp<ConfConfLink> conferenceLinks(owner, &ModelOwner::DeleteConfConfLink);
  // RemoveAll empties and closes the collection before the first deletion, and visits outside its
  // lock, so a deletion may call back into RemoveConference. m_programLinkMutex is not held here
  // for the same reason: RemoveConference locks it, and a thread cannot lock it twice.
  m_ConferenceConfLinks.RemoveAll(conferenceLinks, true);
  LinkCleanUp<ParticipantConfLink> participantLinks(owner, &ModelOwner::DeleteParticipantConfLink);
  m_ParticipantConfLinks.RemoveAll(participantLinks, true);
  OnTearDown();
  // RemoveAll does not touch the cached flags; with the collection now empty, this sets both to
  // false.
  RefreshProgramLinkFlags();
  return !conferenceLinks.failed && !participantLinks.failed;
}

void Conference::PrintOn(std::ostream& out) const {
  out << "[" << m_key << " name=" << GetName();
  if (HasProgramLink()) out << " PGM";
  if (IsProgramLinkIFB()) out << " IFB";
  out << " ]";
}

std::ostream& operator<<(std::ostream& out, const Conference& conference) {
  conference.PrintOn(out);
  return out;
}

}  // namespace Presence
