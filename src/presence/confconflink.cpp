/*
 * Ties a conference to a program and tells the conference end when the dim level changes. A new
 * level arrives through Update or SetIfbDim: each writes it under the data lock, releases the
 * lock, then runs the hook and has the conference recompute its cached flags. That recomputation
 * reads link levels under the same lock, so it must be free by then. TearDownRelationships takes
 * the link out of both ends before it drops its references to them.
 */
#include "presence/confconflink.h"

#include <boost/assert.hpp>
#include <ostream>

#include "presence/conference.h"
#include "presence/locks.h"
#include "twfc/fctrace.h"

namespace Presence {
ConfConfLink::ConfConfLink(const ConferenceConfLinkKey& key, ConferenceConfLinkData& data) : FcItem(key, data) {}

ConfConfLink::~ConfConfLink() = default;

void ConfConfLink::SerializeKey(JSONValue& object, JSONAllocator& allocator) { m_key.SerializeTo(object, allocator); }

bool ConfConfLink::Update(ConferenceConfLinkData& data) {
  {
    WriteLock lock(DataLock());
    if (!m_data.Merge(data)) return false;
  }
  // data now holds the previous level.
  if (data.GetIfbDim() != GetIfbDim()) {
    OnIFBDimLevelChanged();
    RefreshConferenceFlags();
  }
  return true;
}

void ConfConfLink::SetConference(const FCSharedPtr<Conference>& pConference) {
  BOOST_ASSERT(pConference != nullptr);
  WriteLock lock(DataLock());
  // Checked under the same lock as the assignment, so two threads cannot both see an empty end and
  // set different conferences.
  BOOST_ASSERT(m_pConference == nullptr || m_pConference.get() == pConference.get());
  m_pConference = pConference;
}

void ConfConfLink::SetProgram(const FCSharedPtr<Conference>& pProgram) {
  BOOST_ASSERT(pProgram != nullptr);
  WriteLock lock(DataLock());
  BOOST_ASSERT(m_pProgram == nullptr || m_pProgram.get() == pProgram.get());
  m_pProgram = pProgram;
}

FCSharedPtr<Conference> ConfConfLink::GetConference() const {
  ReadLock lock(DataLock());
  return m_pConference;
}

FCSharedPtr<Conference> ConfConfLink::GetProgram() const {
  ReadLock lock(DataLock());
  return m_pProgram;
}

int32_t ConfConfLink::GetIfbDim() const {
  ReadLock lock(DataLock());
  return m_data.GetIfbDim();
}

bool ConfConfLink::IsIFB() const { return IsIFB(GetIfbDim()); }

void ConfConfLink::SetIfbDim(int32_t ifbDim) {
  {
    WriteLock lock(DataLock());
    // Setting the current level again ends here, with neither hook nor refresh.
    if (m_data.GetIfbDim() == ifbDim) return;
    m_data.SetIfbDim(ifbDim);
  }
  OnIFBDimLevelChanged();
  RefreshConferenceFlags();
}

void ConfConfLink::RefreshConferenceFlags() {
  if (FCSharedPtr<Conference> conference = GetConference()) conference->RefreshProgramLinkFlags();
}

void ConfConfLink::TearDownRelationships() {
  FC_TRACE(FC_TRACE_VERBOSE, "Collections",
           "TearDownRelationships()" << m_key.GetConferenceKey() << m_key.GetProgramKey());
  // Keeps the link alive while both ends drop it from their collections; the link must already be
  // owned by a shared pointer.
  FCSharedPtr<ConfConfLink> self = shared_from_this();
  // Both ends stay set during these calls, so a removal hook can still reach them through the
  // link.
  if (FCSharedPtr<Conference> conference = GetConference()) conference->RemoveConference(self);
  if (FCSharedPtr<Conference> program = GetProgram()) program->RemoveConference(self);
  // Should these be the last references, ~Conference runs outside the data lock.
  FCSharedPtr<Conference> conference, program;  // released after the lock
  WriteLock lock(DataLock());
  conference.swap(m_pConference);
  program.swap(m_pProgram);
}

void ConfConfLink::PrintOn(std::ostream& out) const {
  FCSharedPtr<Conference> conference = GetConference();
  FCSharedPtr<Conference> program = GetProgram();
  out << "[" << m_key << " confName=\"" << (conference ? conference->GetName() : std::string("(null)")) << "\""
      << " progName=\"" << (program ? program->GetName() : std::string("(null)")) << "\"" << std::dec
      << " ifb=" << GetIfbDim() << " ]";
}

std::ostream& operator<<(std::ostream& out, const ConfConfLink& link) {
  link.PrintOn(out);
  return out;
}

}  // namespace Presence
