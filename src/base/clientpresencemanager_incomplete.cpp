/*
 * Keeps links whose participant or conference has not arrived yet and completes them once it has.
 * A reported link is queued with flags for its missing ends and a deadline. An arriving entity
 * then makes one of the Verify methods pick out the entries that are now whole, and Process makes
 * those links and posts their events. For entries that stay overdue, the OnVerify handlers ask the
 * host for the missing ends through the principal participant. m_incompleteMutex guards both maps
 * and is released before links are completed or requests sent.
 */
#include <mutex>

#include "base/clientpresencemanager.h"
#include "base/sxcommandtable.h"
#include "twfc/fctrace.h"

namespace IClient {

namespace {
constexpr const char* kIncompleteCategory = "Collections";

// Request batching: each id item counts as its packed size estimate; a
// message goes out as soon as the running count passes the budget (13
// conference ids or 18 participant ids per message).
constexpr size_t kRequestBudget = 1024;
// Twelve ids count 1008, which is within 1024; the thirteenth brings the count to 1092 and
// triggers the send.
constexpr size_t kConferenceItemCost = 84;
// Seventeen ids count 1020 and still fit; the eighteenth makes 1080 and triggers the send.
constexpr size_t kParticipantItemCost = 60;

// Deadlines come from the same clock the OnVerify handlers read, so the two values can be compared
// directly.
uint64_t DeadlineFromNow() { return static_cast<uint64_t>(FCGetMonotonicTimeMs() + Manager::kVerifyIntervalMs); }
}  // namespace

// The size is a snapshot: another thread can add or erase entries as soon as the lock is released.
size_t Manager::GetIncompletePartConfLinkCount() const {
  std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
  return m_incompletePartConfLinks.size();
}

size_t Manager::GetIncompleteConfConfLinkCount() const {
  std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
  return m_incompleteConfConfLinks.size();
}

// Returns true when the link is queued or its entry refreshed, false when both ends are already
// present or the map is full. A repeated report for a queued key overwrites the entry, so the last
// connection, event code and request win.
bool Manager::AddToIncompletePartConfLink(uint32_t connectionId, uint32_t eventCode, uint32_t request,
                                          const Presence::ParticipantConfLinkKey& key) {
  FC_TRACE(FC_TRACE_PROTOCOL, kIncompleteCategory, "AddToIncompletePartConflink," << key);
  // The look-ups and the insert share one locked section, so no Verify pass can run between them.
  // GetParticipant and GetConference therefore must not take this mutex themselves:
  // std::timed_mutex is not recursive.
  std::unique_lock<std::timed_mutex> lock(m_incompleteMutex);
  const bool participantMissing = GetParticipant(key.GetParticipantKey()) == nullptr;
  const bool conferenceMissing = GetConference(key.GetConferenceKey()) == nullptr;
  if (!participantMissing && !conferenceMissing) {
    // Released early so that the trace is not written under the map lock.
    lock.unlock();
    FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory, "AddToIncompletePartConfLink but both links exist " << key);
    return false;
  }
  auto found = m_incompletePartConfLinks.find(key);
  if (found == m_incompletePartConfLinks.end()) {
    // A host that keeps naming entities that never arrive must not grow the
    // map without end.
    const size_t limit = m_incompleteLinkLimit.load();
    // The limit applies to new keys alone. With a limit of 2 and two links queued, a third key is
    // refused, but either queued key can still be refreshed.
    if (m_incompletePartConfLinks.size() >= limit) {
      lock.unlock();
      FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory,
               "AddToIncompletePartConfLink refused, " << limit << " incomplete links already queued" << key);
      return false;
    }
    found = m_incompletePartConfLinks.emplace(key, PartConfLinkPayload()).first;
  }
  PartConfLinkPayload& entry = found->second;
  entry.m_connectionId = connectionId;
  entry.m_evt_subclass = eventCode;
  entry.m_request = request;
  entry.m_key = key;
  entry.m_participantMissing = participantMissing;
  entry.m_conferenceMissing = conferenceMissing;
  // Each report moves the deadline on, so the missing ends are not requested until one interval
  // has passed since the latest report.
  entry.m_deadlineMs = DeadlineFromNow();
  // Started after the insert and still under the lock, so nobody else holding the lock finds this
  // entry before its timer was started.
  m_verifyPartConfLinksTimer.Start(kVerifyIntervalMs);
  return true;
}

// Works like the participant variant, but both ends are conferences, so the program is looked up
// with GetConference too. The ifb value is kept because LinkConferences needs it when the link is
// made later.
bool Manager::AddToIncompleteConfConfLink(uint32_t connectionId, uint32_t eventCode,
                                          const Presence::ConferenceConfLinkKey& key, int32_t ifb) {
  FC_TRACE(FC_TRACE_PROTOCOL, kIncompleteCategory, "AddToIncompleteConfConfLink," << key);
  std::unique_lock<std::timed_mutex> lock(m_incompleteMutex);
  const bool programMissing = GetConference(key.GetProgramKey()) == nullptr;
  const bool conferenceMissing = GetConference(key.GetConferenceKey()) == nullptr;
  if (!programMissing && !conferenceMissing) {
    lock.unlock();
    FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory, "AddToIncompleteConfConfLink but both links exist " << key);
    return false;
  }
  auto found = m_incompleteConfConfLinks.find(key);
  if (found == m_incompleteConfConfLinks.end()) {
    const size_t limit = m_incompleteLinkLimit.load();
    if (m_incompleteConfConfLinks.size() >= limit) {
      lock.unlock();
      FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory,
               "AddToIncompleteConfConfLink refused, " << limit << " incomplete links already queued" << key);
      return false;
    }
    found = m_incompleteConfConfLinks.emplace(key, ConfConfLinkPayload()).first;
  }
  ConfConfLinkPayload& entry = found->second;
  entry.m_connectionId = connectionId;
  entry.m_evt_subclass = eventCode;
  entry.m_key = key;
  entry.m_ifb = ifb;
  entry.m_conferenceMissing = conferenceMissing;
  entry.m_programMissing = programMissing;
  entry.m_deadlineMs = DeadlineFromNow();
  m_verifyConfConfLinksTimer.Start(kVerifyIntervalMs);
  return true;
}

FCSharedPtr<Presence::ParticipantConfLink> Manager::JoinConferenceAndTrackIncomplete(
    uint32_t connectionId, const Presence::ParticipantConfLinkKey& key, Presence::confrequest_t request) {
  FCSharedPtr<Presence::ParticipantConfLink> link = JoinConferenceAllowIncomplete(key, request);
  // The result is ignored: the caller gets the link whether or not an entry was queued. The 8 is
  // stored as the event code that Process posts once the link is complete.
  AddToIncompletePartConfLink(connectionId, 8, request, key);
  return link;
}

// Expects a non-null conference. Entries are only copied here, not erased, so one that cannot be
// completed stays in the map.
void Manager::VerifyIncompleteParticipantConfLinks(const FCSharedPtr<Presence::Conference>& conference) {
  const Presence::ConferenceKey& added = conference->GetKey();
  FC_TRACE(FC_TRACE_PROTOCOL, kIncompleteCategory,
           "VerifyIncompleteParticipantConfLinks() got new conference," << added);
  // Holds copies, because Process runs without the lock and the map entries may change or vanish
  // meanwhile.
  std::vector<PartConfLinkPayload> ready;
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    for (const auto& entry : m_incompletePartConfLinks) {
      // The new conference alone is not enough. If C arrives while (P1,C) and (P2,C) are queued
      // and only P1 is present, just (P1,C) is ready.
      if (entry.first.GetConferenceKey() == added && GetParticipant(entry.first.GetParticipantKey())) {
        ready.push_back(entry.second);
      }
    }
  }
  // Completing a link runs the link hooks, which take the map lock again.
  if (!ready.empty()) Process(ready);
}

// Mirrors the conference overload: the participant is the new end, and the conference has to be
// present already.
void Manager::VerifyIncompleteParticipantConfLinks(const FCSharedPtr<Presence::Participant>& participant) {
  const Presence::ParticipantKey& added = participant->GetKey();
  FC_TRACE(FC_TRACE_PROTOCOL, kIncompleteCategory,
           "VerifyIncompleteParticipantConfLinks() got new participant" << added);
  std::vector<PartConfLinkPayload> ready;
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    for (const auto& entry : m_incompletePartConfLinks) {
      if (entry.first.GetParticipantKey() == added && GetConference(entry.first.GetConferenceKey())) {
        ready.push_back(entry.second);
      }
    }
  }
  if (!ready.empty()) Process(ready);
}

void Manager::VerifyIncompleteConferenceConfLinks(const FCSharedPtr<Presence::Conference>& conference) {
  const Presence::ConferenceKey& added = conference->GetKey();
  FC_TRACE(FC_TRACE_PROTOCOL, kIncompleteCategory,
           "VerifyIncompleteConferenceConfLinks() got new conference," << added);
  std::vector<ConfConfLinkPayload> ready;
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    for (const auto& entry : m_incompleteConfConfLinks) {
      const Presence::ConferenceKey& c = entry.first.GetConferenceKey();
      const Presence::ConferenceKey& p = entry.first.GetProgramKey();
      // The new conference can be either end, so the opposite one is looked up. When 7 arrives, a
      // link of conference 7 to program 9 needs 9, and a link of conference 5 to program 7 needs
      // 5.
      if ((c == added && GetConference(p)) || (p == added && GetConference(c))) ready.push_back(entry.second);
    }
  }
  if (!ready.empty()) Process(ready);
}

// Handles each payload on its own: a link that fails is traced and skipped, and the rest still go
// through. Must be called without m_incompleteMutex.
void Manager::Process(const std::vector<PartConfLinkPayload>& payloads) {
  FC_TRACE(FC_TRACE_LIFE, kIncompleteCategory, "Process() of " << payloads.size() << " item(s)");
  for (const PartConfLinkPayload& payload : payloads) {
    FCSharedPtr<Presence::ParticipantConfLink> link =
        JoinConference(payload.m_key, static_cast<Presence::confrequest_t>(payload.m_request));
    if (!link) {
      // The model changed in between (reset, an end deleted): the entry
      // stays queued for the end's next arrival.
      FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory, "Process() could not make the link" << payload.m_key);
      continue;
    }
    if (!link->GetParticipant() || !link->GetConference()) {
      // A placeholder: it gets its ends now, which also erases the entry.
      FCSharedPtr<Presence::Participant> participant = GetParticipant(payload.m_key.GetParticipantKey());
      FCSharedPtr<Presence::Conference> conference = GetConference(payload.m_key.GetConferenceKey());
      // Both ends are looked up anew because the model may have changed since the payload was
      // copied.
      if (!participant || !conference) {
        FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory, "Process() lost an end of" << payload.m_key);
        continue;
      }
      DidAddParticipantConfLink(link, participant, conference);
    }
    // Posted last, so the event follows a link that has both ends.
    PostEvent(payload.m_connectionId, payload.m_evt_subclass, payload.m_key);
  }
}

void Manager::Process(const std::vector<ConfConfLinkPayload>& payloads) {
  FC_TRACE(FC_TRACE_LIFE, kIncompleteCategory, "Process() of " << payloads.size() << " item(s)");
  for (const ConfConfLinkPayload& payload : payloads) {
    // Uses the ifb value from the latest report of this link.
    FCSharedPtr<Presence::ConfConfLink> link = LinkConferences(payload.m_key, payload.m_ifb);
    if (!link) {
      FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory, "Process() could not make the link" << payload.m_key);
      continue;
    }
    if (!link->GetConference() || !link->GetProgram()) {
      FCSharedPtr<Presence::Conference> conference = GetConference(payload.m_key.GetConferenceKey());
      FCSharedPtr<Presence::Conference> program = GetConference(payload.m_key.GetProgramKey());
      if (!conference || !program) {
        FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory, "Process() lost an end of" << payload.m_key);
        continue;
      }
      // The conference goes before the program here; both have the same type, so the compiler
      // would not catch a swap.
      DidAddConfConfLink(link, conference, program);
    }
    // Links between conferences are all announced with this one code.
    PostEvent(payload.m_connectionId, kConfConfLinkEvent, payload.m_key);
  }
}

void Manager::PostEvent(uint32_t connectionId, uint32_t code, const Presence::ParticipantConfLinkKey& key) {
  // The pointer is loaded once, so the test and the call use the same sink even if another thread
  // replaces it. It is a raw pointer: the sink has to outlive the call.
  if (IConnectionEvents* events = m_connectionEvents.load()) {
    events->PostConferenceConnectionEvent(connectionId, code, key);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory,
             "Manager::Process() no event sink, event " << code << " dropped for" << key);
  }
}

void Manager::PostEvent(uint32_t connectionId, uint32_t code, const Presence::ConferenceConfLinkKey& key) {
  if (IConnectionEvents* events = m_connectionEvents.load()) {
    events->PostConferenceConnectionEvent(connectionId, code, key);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory,
             "Manager::Process() no event sink, event " << code << " dropped for" << key);
  }
}

// Collects the missing ends of overdue entries and requests them. Deadlines are not renewed, so an
// overdue entry is asked for again at each firing until it is completed or reported anew.
void Manager::OnVerifyPartConfLinks() {
  // Sets merge shared ends: two participants waiting for the same conference cause one request for
  // it.
  std::set<Presence::ParticipantKey> participants;
  std::set<Presence::ConferenceKey> conferences;
  bool empty = false;
  Presence::ParticipantKey principal;
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    const uint64_t now = static_cast<uint64_t>(FCGetMonotonicTimeMs());
    for (const auto& entry : m_incompletePartConfLinks) {
      const PartConfLinkPayload& payload = entry.second;
      if (payload.m_deadlineMs > now) continue;
      // The flags are those of the last report: an end that has arrived
      // since is asked for once more, which is harmless.
      if (payload.m_participantMissing) participants.insert(entry.first.GetParticipantKey());
      if (payload.m_conferenceMissing) conferences.insert(entry.first.GetConferenceKey());
    }
    // An empty map differs from one with nothing due: the first goes to StopVerifyTimerIfEmpty,
    // the second just waits for a later firing.
    empty = m_incompletePartConfLinks.empty();
    principal = m_principalConnectionKey;
  }
  if (empty) {
    // Emptied by a reset: nothing left to ask for.
    StopVerifyTimerIfEmpty(true);
    return;
  }
  if (participants.empty() && conferences.empty()) return;
  // Nothing is lost by returning here, as the entries stay queued and overdue.
  if (!principal.IsValid()) {
    FC_TRACE(FC_TRACE_LIFE, kIncompleteCategory,
             "Cannot requestMissingEntities, since m_principalConnectionKey is empty");
    return;
  }
  // Sent outside the map lock: a slow send must not stall the presence
  // hooks that wait for it.
  RequestMissingEntities(participants, conferences, principal);
}

void Manager::OnVerifyConfConfLinks() {
  std::set<Presence::ConferenceKey> conferences;
  bool empty = false;
  Presence::ParticipantKey principal;
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    const uint64_t now = static_cast<uint64_t>(FCGetMonotonicTimeMs());
    for (const auto& entry : m_incompleteConfConfLinks) {
      const ConfConfLinkPayload& payload = entry.second;
      if (payload.m_deadlineMs > now) continue;
      if (payload.m_conferenceMissing) conferences.insert(entry.first.GetConferenceKey());
      // Programs share the set with conferences because they are requested by the same command.
      if (payload.m_programMissing) conferences.insert(entry.first.GetProgramKey());
    }
    empty = m_incompleteConfConfLinks.empty();
    principal = m_principalConnectionKey;
  }
  if (empty) {
    StopVerifyTimerIfEmpty(false);
    return;
  }
  if (conferences.empty()) return;
  if (!principal.IsValid()) {
    FC_TRACE(FC_TRACE_LIFE, kIncompleteCategory,
             "Cannot requestMissingEntities, since m_principalConnectionKey is empty");
    return;
  }
  // The empty participant set means that no participant request goes out.
  RequestMissingEntities({}, conferences, principal);
}

void Manager::RequestMissingEntities(const std::set<Presence::ParticipantKey>& participants,
                                     const std::set<Presence::ConferenceKey>& conferences,
                                     const Presence::ParticipantKey& principal) {
  // Null when the key is unknown and also when the object is not the Participant type that can
  // send.
  auto sender = std::dynamic_pointer_cast<Participant>(GetParticipant(principal));
  if (!sender) {
    // Its host went away while links were queued; the next firing asks again.
    FC_TRACE(FC_TRACE_ERROR, kIncompleteCategory,
             "RequestMissingEntities() principal participant" << principal << " is not in presence, nothing sent");
    return;
  }
  std::vector<uint32_t> ids;
  size_t count = 0;
  for (const Presence::ConferenceKey& key : conferences) {
    FC_TRACE(FC_TRACE_PROTOCOL, kIncompleteCategory, "Requeuing " << key);
    ids.push_back(key.GetId());
    count += kConferenceItemCost;
    // Tested after the id is added, so a message can exceed the budget by less than one item.
    // Fourteen conferences go out as thirteen and one.
    if (count > kRequestBudget) {
      sender->SendRawDataTo(RequestMessage::ConferenceIds(CMD_GET_CONFS_LIST, ids));
      ids.clear();
      count = 0;
    }
  }
  if (!ids.empty()) sender->SendRawDataTo(RequestMessage::ConferenceIds(CMD_GET_CONFS_LIST, ids));
  // The vector is reused. Without this, leftover conference ids would be sent as participant ids.
  ids.clear();
  count = 0;
  for (const Presence::ParticipantKey& key : participants) {
    FC_TRACE(FC_TRACE_PROTOCOL, kIncompleteCategory, "Requeuing " << key);
    ids.push_back(key.GetId());
    count += kParticipantItemCost;
    if (count > kRequestBudget) {
      sender->SendRawDataTo(RequestMessage::ParticipantIds(CMD_GET_PARTICIPANTS_LIST, ids));
      ids.clear();
      count = 0;
    }
  }
  if (!ids.empty()) sender->SendRawDataTo(RequestMessage::ParticipantIds(CMD_GET_PARTICIPANTS_LIST, ids));
}

}  // namespace IClient
