// The voice client's conference membership: the joined conferences with
// their requests, the programs that follow the conferences linking to them,
// the dimming of programs by IFB links, and the links announced to the UI.
#include <algorithm>

#include "base/clientpresencemanager.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/voiceclient.h"
#include "core/voice/zelconferenceevents.h"
#include "presence/confconflink.h"
#include "presence/conference.h"
#include "presence/participant.h"
#include "presence/participantconflink.h"
#include "twfc/fctrace.h"

namespace {
const char* const kConferencesCategory = "ZELApp";
// The first key that counts as a program: 0xFFFF is still a plain conference, 0x10000 is a
// program. Nearly every branch below turns on this split, because programs follow plain
// conferences and not the other way round.
constexpr uint32_t kFirstProgramKey = 0x10000;
// Upper end of the keys for which OnConferenceRemoved looks for a program to leave. Keys from
// 0x9000 to 0xFFFF are plain conferences too, but their removal is only reported to the UI.
constexpr uint32_t kLastStaticKey = 0x8FFF;
// Stands in for the dim value in Publish when the presence model has no link object to read it
// from.
constexpr uint32_t kIfbUnknown = 0x80;

bool IsProgram(uint32_t key) { return key >= kFirstProgramKey; }

// The vector holds its own references to the links, so callers can loop over it while their
// delegate calls change memberships.
std::vector<FCSharedPtr<Presence::ConfConfLink>> LinksOf(const Presence::Conference& conference) {
  std::vector<FCSharedPtr<Presence::ConfConfLink>> links;
  conference.GetConferenceLinks(links);
  return links;
}
}  // namespace

// Looks for the first participant link with status 2 or higher whose participant is not of type 22
// to 25, and stops there. Status 2 with type 10 gives true; status 2 with type 23 is passed over.
// A link without a participant counts as type 0 and therefore as a talker.
bool CVoiceClient::HasTalker(const Presence::Conference& conference) {
  bool found = false;
  conference.GetParticipantLinks().ForEach([&found](const FCSharedPtr<Presence::ParticipantConfLink>& link) {
    if (link->GetStatus() < 2) return true;
    const FCSharedPtr<Presence::Participant> participant = link->GetParticipant();
    // The IP interface devices relay others' talk: they are no talkers.
    const uint32_t type = participant ? participant->GetType() : 0;
    if (type >= 22 && type <= 25) return true;
    found = true;
    return false;
  });
  return found;
}

// Also changes the request of a conference already joined, which is how OnVoxAction switches
// between talking and listening. The command goes out first, then the record is written, then the
// linked programs are joined through the delegate. No lock is held during the command or the
// delegate calls.
void CVoiceClient::JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin) {
  if (!conference) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory, "CVoiceClient::JoinConference(): Conference passed in was NULL");
    return;
  }
  // Loaded once, so the check, the command and the GPIO announcement all use the same connection
  // id even if the member changes meanwhile.
  const int32_t id = myConnectionId.load();
  if (id == -1) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory,
             "CVoiceClient::JoinConference(): Client " << myUsername << " is not connected");
    return;
  }
  const Presence::ConferenceKey key = conference->GetKey();
  FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory,
           "CVoiceClient::JoinConference:" << myUsername << key << " name:" << conference->GetName()
                                           << " req:" << request << " autoJoin:" << autoJoin
                                           << " isProgram:" << IsProgram(key.GetId()));
  bool recorded = false;
  {
    ZelReadLock lock(m_recordLock);
    for (const CConferencePermission& record : m_records) {
      if (record.conference->GetKey() != key) continue;
      recorded = true;
      // An unchanged request ends here: nothing is sent, and the linked programs are not joined
      // again.
      if (record.request == request) {
        lock.unlock();
        FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
                 "CVoiceClient::JoinConference(): pConfPerm->GetCurrentRequest() == request:"
                     << myUsername << key << " request:" << request);
        return;
      }
      break;
    }
  }
  if (recorded) {
    FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
             "CVoiceClient::JoinConference(): pConfPerm != NULL:" << myUsername << key << " request:" << request);
  } else {
    FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
             "CVoiceClient::JoinConference(): pConfPerm == NULL:" << myUsername << key << " request:" << request);
    if (BoardType() == 2) {
      // A master station hears its own new conference only once asked to.
      const Presence::ParticipantConfLinkKey own(m_participantKey, key);
      // Reached only while the conference has no record, so a later change of request leaves its
      // volume alone. Without an own link in the presence model there is no volume to set.
      if (PresenceModel().GetParticipantConfLink(own)) PresenceModel().SetConferenceVolume(own, 0, false);
    }
  }
  // Recorded only once sent, so that a failed request is asked again.
  if (!Commands().UpdateConference(id, key.GetId(), static_cast<uint32_t>(request))) {
    FC_TRACE(
        FC_TRACE_ERROR, kConferencesCategory,
        "CVoiceClient::JoinConference(): UpdateConference failed for " << myUsername << key << " request:" << request);
    return;
  }
  {
    ZelWriteLock lock(m_recordLock);
    // Searched again because the lock was free while the command was sent: another thread may have
    // added or removed the record. Appending on the strength of the earlier search could leave two
    // records for one key.
    auto found = std::find_if(m_records.begin(), m_records.end(),
                              [&key](const CConferencePermission& r) { return r.conference->GetKey() == key; });
    if (found != m_records.end()) {
      // Permission and autoJoin keep their values. A program first joined automatically stays
      // marked so after an explicit join, and LeaveConference still checks its other links.
      found->request = request;
    } else {
      CConferencePermission record;
      record.conference = conference;
      // Starting value until OnConferenceConfigUpdated brings a permission other than 4.
      record.permission = 2;
      record.request = request;
      record.autoJoin = autoJoin;
      m_records.push_back(record);
    }
  }
  // The exchange lets a single join through while the flag stays set, even with several threads
  // joining at once. The client type is tested first, so other clients never touch the flag.
  if (m_clientType == kMain && !m_gpioLinksAnnounced.exchange(true)) {
    Config().UpdateGpioConferenceLinks(static_cast<uint32_t>(id), true);
  }
  // A program pulls in nothing further, which keeps a join from spreading from the program to
  // whatever else is linked to it.
  if (IsProgram(key.GetId()) || m_delegate == nullptr) return;
  for (const auto& link : LinksOf(*conference)) {
    // The list can hold links in which this conference is the second end. Joining 5 follows link
    // (5, 0x10003) to program 0x10003, but skips link (7, 5).
    if (link->GetKey().GetConferenceKey() != key) continue;
    const FCSharedPtr<Presence::Conference> program = link->GetProgram();
    // Request 1 is the one OnVoxAction uses for listening. The autoJoin mark lets LeaveConference
    // keep the program while another joined conference links to it.
    if (program) m_delegate->JoinConference(program, 1, true);
  }
}

// Acts only on a recorded conference. An auto-joined one may be kept; otherwise the leave request
// is sent, the record dropped, and the linked programs are left through the delegate.
void CVoiceClient::LeaveConference(const FCSharedPtr<Presence::Conference>& conference) {
  if (!conference) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory, "CVoiceClient::LeaveConference(): Presence::Conference * was NULL");
    return;
  }
  const Presence::ConferenceKey key = conference->GetKey();
  FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory,
           "CVoiceClient::LeaveConference:" << myUsername << key << " :" << conference->GetName());
  bool found = false;
  bool autoJoin = false;
  {
    ZelReadLock lock(m_recordLock);
    for (const CConferencePermission& record : m_records) {
      if (record.conference->GetKey() == key) {
        found = true;
        autoJoin = record.autoJoin;
        break;
      }
    }
  }
  if (!found) {
    FC_TRACE(FC_TRACE_VERBOSE, kConferencesCategory,
             "CVoiceClient::LeaveConference(): CConferencePermission was NULL, returning...");
    return;
  }
  // Taken before the leave request goes out, so changes in the presence model that follow from it
  // cannot shorten the list used further down.
  const auto links = LinksOf(*conference);
  // If 5 and 7 both link to program 0x10003, leaving 5 keeps the program because 7 is still
  // recorded; leaving 7 afterwards finds no holder and lets it go. A conference joined explicitly
  // is left without this check.
  if (autoJoin) {
    for (const auto& link : links) {
      const Presence::ConferenceKey first = link->GetKey().GetConferenceKey();
      if (link->GetKey().GetProgramKey() == key && HasConference(first)) {
        FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory, "Program is still linked through another" << first);
        return;
      }
    }
  }
  // Request 0 means leaving, matching the 0 that GetConferenceRequest gives for a conference
  // without a record. Unlike in a join, a failure is only logged and the record is still removed.
  if (!Commands().UpdateConference(myConnectionId.load(), key.GetId(), 0)) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory,
             "CVoiceClient::LeaveConference(): UpdateConference failed for " << key);
  }
  // Has to come before the programs are left below: while this record exists, HasConference would
  // still count this conference as a holder and an auto-joined program would be kept.
  RemoveConference(key);
  if (m_clientType == kMain && (Config().IsCallTarget(key) || Config().IsTalkTarget(key))) {
    // A relay still follows the conference: keep listening, muted, unless
    // someone else holds the link.
    auto own = PresenceModel().GetParticipantConfLink(Presence::ParticipantConfLinkKey(m_participantKey, key));
    if (own) {
      // Any holder beyond the model's three (collection, participant, conference), the relays and own still listens.
      const long unshared = 3 + (Config().HoldsGpioConferenceLink(own.get()) ? 1 : 0) + 1;
      if (own.use_count() == unshared) own->SetMuted(true);
    }
  }
  for (const auto& link : links) {
    FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
             "CVoiceClient::LeaveConference(): Leaving program conf:" << myUsername << " id:");
    const Presence::ConferenceKey program = link->GetKey().GetProgramKey();
    // Skips links in which the left conference is itself the second end, and the client's own
    // program, which stays joined whatever is left.
    if (program == key || program.GetId() == m_programKey) continue;
    const FCSharedPtr<Presence::Conference> programConference = link->GetProgram();
    FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
             "CVoiceClient::LeaveConference(): " << myUsername << link->GetKey() << " :"
                                                 << (programConference ? programConference->GetName() : ""));
    if (programConference && m_delegate != nullptr) m_delegate->LeaveConference(programConference);
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
           "CVoiceClient::LeaveConference(): Successfully left conf(" << key << ")");
}

// A null conference gives the same 0 as one that is not joined.
int32_t CVoiceClient::GetConferenceRequest(const FCSharedPtr<Presence::Conference>& conference) {
  return conference ? GetConferenceRequest(conference->GetKey()) : 0;
}

int32_t CVoiceClient::GetConferenceRequest(const Presence::ConferenceKey& key) {
  ZelReadLock lock(m_recordLock);
  for (const CConferencePermission& record : m_records) {
    if (record.conference->GetKey() == key) return record.request;
  }
  return 0;
}

// Requests 2 and 3 both count as talking; this reads what was requested, not the status in the
// presence model that HasTalker looks at.
bool CVoiceClient::IsTalkingInAnyConference() {
  ZelReadLock lock(m_recordLock);
  return std::any_of(m_records.begin(), m_records.end(),
                     [](const CConferencePermission& r) { return r.request == 2 || r.request == 3; });
}

// Takes the record lock itself, so it is called with that lock released, as the loops in this
// class do by copying what they need first.
bool CVoiceClient::HasConference(const Presence::ConferenceKey& key) {
  ZelReadLock lock(m_recordLock);
  return std::any_of(m_records.begin(), m_records.end(),
                     [&key](const CConferencePermission& r) { return r.conference->GetKey() == key; });
}

void CVoiceClient::RemoveConference(const Presence::ConferenceKey& key) {
  ZelWriteLock lock(m_recordLock);
  m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                 [&key](const CConferencePermission& r) { return r.conference->GetKey() == key; }),
                  m_records.end());
}

// Drops the local state only: no leave requests are sent and no link events posted. The two locks
// are taken one after the other, never together, so they need no fixed order.
void CVoiceClient::ClearConferences() {
  {
    ZelWriteLock lock(m_recordLock);
    m_records.clear();
  }
  ZelLockGuard lock(m_linkMutex);
  m_published.clear();
}

// Posts no removal events. Afterwards each link counts as new, so Publish announces it again even
// with the value it had before.
void CVoiceClient::UnlinkAllPublished() {
  FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory, "CVoiceClient::UnlinkAllPublished() " << m_participantKey);
  ZelLockGuard lock(m_linkMutex);
  m_published.clear();
}

// Returns a copy made under the lock, so the caller can walk it while links are published.
std::map<Presence::ConferenceConfLinkKey, uint32_t> CVoiceClient::GetPublishedLinks() {
  ZelLockGuard lock(m_linkMutex);
  return m_published;
}

// Posts only on a change. A new link with 0x80 posts once, the same value again posts nothing, and
// a different value posts again. Removing a link that was not announced posts nothing. Post is
// called with the mutex held, so the events are handed over in the order in which the map changed.
void CVoiceClient::Publish(const Presence::ConferenceConfLinkKey& key, bool removed, uint32_t value) {
  ZelLockGuard lock(m_linkMutex);
  auto found = m_published.find(key);
  if (removed) {
    if (found == m_published.end()) return;
    m_published.erase(found);
    Post(new ZELConferenceLinkEvent(true, key));
    return;
  }
  if (found != m_published.end()) {
    if (found->second == value) return;
    found->second = value;
  } else {
    m_published.emplace(key, value);
  }
  Post(new ZELConferenceLinkEvent(false, key));
}

// Tells whether a joined plain conference other than key has links and a talker; a link to
// whichever program counts. The conferences are copied first so that the presence model is queried
// without the record lock.
bool CVoiceClient::IsAnotherLinkedConferenceTalking(uint32_t key) {
  std::vector<FCSharedPtr<Presence::Conference>> others;
  {
    ZelReadLock lock(m_recordLock);
    for (const CConferencePermission& record : m_records) {
      const uint32_t id = record.conference->GetKey().GetId();
      if (id != key && !IsProgram(id)) others.push_back(record.conference);
    }
  }
  return std::any_of(others.begin(), others.end(), [](const FCSharedPtr<Presence::Conference>& c) {
    return c->HasConferenceLinks() && HasTalker(*c);
  });
}

// Handles a change of a participant's status: posts it for the UI, then works out for each link of
// a joined plain conference whether its program must be dimmed or brought back. The talkers are
// read from the presence model, while the event code only chooses which check to make.
void CVoiceClient::OnConferenceUpdated(const CConferenceConnectionEvent& event) {
  const uint32_t code = event.GetCode();
  const uint32_t k = event.GetConferenceKey();
  const Presence::ConferenceKey key(k);
  const FCSharedPtr<Presence::Conference> conference = PresenceModel().GetConference(key);
  if (!conference) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory,
             "CVoiceClient::OnConferenceUpdated(): Failed to retrieve conf from presence(" << key << "), exiting...");
    return;
  }
  // A link event carries no participant, so its participant key is not read and the change never
  // counts as the client's own.
  const bool own = !event.IsConferenceLink() && event.GetPartConfKey().GetParticipantKey() == m_participantKey;
  FC_TRACE(FC_TRACE_VERBOSE, kConferencesCategory,
           "CVoiceClient::OnConferenceUpdated()"
               << key
               << (event.IsConferenceLink() ? Presence::ParticipantKey() : event.GetPartConfKey().GetParticipantKey())
               << m_participantKey);
  if (conference->IsDotNamed()) return;
  if (!IsProgram(k)) Post(new ZELConferenceAddUpdateEvent(k, own));
  // The client has just become a listener of a program, so the delegate can now set that program's
  // volume.
  if (code == fcEventConnectionOXP::kStatusListen && own && IsProgram(k) && m_delegate != nullptr) {
    m_delegate->OnProgramConferenceUpdated(Presence::ProgramKey(key));
  }
  // Dimming starts from joined plain conferences only; a program's own status changes do not reach
  // the loop.
  if (IsProgram(k) || !HasConference(key) || m_delegate == nullptr) return;
  for (const auto& link : LinksOf(*conference)) {
    const Presence::ConferenceKey program = link->GetKey().GetProgramKey();
    if (program == key) {
      // When this conference is the second end of the link, only the client's own change to
      // listening or leaving goes on, so such a link can lead to an undim but not to a dim.
      if (!(own && (code == fcEventConnectionOXP::kStatusListen || code == fcEventConnectionOXP::kStatusLeft)))
        continue;
      FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory,
               "CVoiceClient::OnConferenceUpdated(): Not my conference, continue...");
    }
    const uint32_t ifbDim = static_cast<uint32_t>(link->GetIfbDim());
    bool undim = false;
    switch (code) {
      case fcEventConnectionOXP::kStatusTalk:
      case fcEventConnectionOXP::kStatusTalkListen:
        // The talk code alone is not enough: if it came from a participant of type 22 to 25,
        // HasTalker stays false and the program keeps its volume.
        if (link->IsIFB() && HasTalker(*conference)) {
          FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
                   "CVoiceClient_OnConferenceUpdated OnDimProgram :" << ifbDim << program << " hasTalker:" << 0);
          m_delegate->OnDimProgram(ifbDim, program);
        }
        break;
      // Matters when this conference is the link's second end: a talker in the first end keeps the
      // dimming. A first end that cannot be found counts as silent.
      case fcEventConnectionOXP::kStatusListen: {
        const FCSharedPtr<Presence::Conference> first = link->GetConference();
        undim = !(first && HasTalker(*first));
        break;
      }
      case fcEventConnectionOXP::kStatusLeft:
        undim = true;
        break;
      default:
        break;
    }
    // With two talkers, the first one to stop leaves HasTalker true and the program dimmed; only
    // the last one brings it back. The link need not be an IFB link here.
    if (undim && !HasTalker(*conference)) {
      FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
               "CVoiceClient_OnConferenceUpdated OnUnDimProgram:" << ifbDim << program);
      m_delegate->OnUnDimProgram(program);
    }
  }
}

void CVoiceClient::OnConferenceConfigUpdated(const CConferenceConnectionEvent& event) {
  const Presence::ConferenceKey key(event.GetConferenceKey());
  const FCSharedPtr<Presence::Conference> conference = PresenceModel().GetConference(key);
  if (!conference) {
    FC_TRACE(
        FC_TRACE_ERROR, kConferencesCategory,
        "CVoiceClient::OnConferenceConfigUpdated(): Failed to retrieve conf from presence(" << key << "), exiting...");
    return;
  }
  const int32_t permission = static_cast<int32_t>(event.GetValue());
  FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory,
           "CVoiceClient::OnConferenceConfigUpdated:" << key << ", eventPermissions=" << permission);
  bool recorded = false;
  {
    ZelWriteLock lock(m_recordLock);
    for (CConferencePermission& record : m_records) {
      if (record.conference->GetKey() != key) continue;
      recorded = true;
      // Permission 4 leaves the recorded value as it is: with 2 recorded, an event with 4 keeps 2,
      // while an event with 1 stores 1.
      if (permission != 4) record.permission = permission;
      break;
    }
  }
  // Posted after the record lock is released, and only for a joined conference; the configuration
  // event below goes out either way.
  if (recorded) Post(new ZELConferenceAddUpdateEvent(key.GetId(), false));
  Post(new ZELConferenceConfigEvent(ZELConferenceConfigEvent::confAddOrUpdate, conference, key.GetId()));
}

// Works from the key alone and does not look the removed conference up, which is why the event at
// the end carries a null conference.
void CVoiceClient::OnConferenceRemoved(const CConferenceConnectionEvent& event) {
  const uint32_t k = event.GetConferenceKey();
  if (k >= 1 && k <= kLastStaticKey) {
    uint32_t program = 0;
    {
      ZelReadLock lock(m_recordLock);
      for (const CConferencePermission& record : m_records) {
        const uint32_t id = record.conference->GetKey().GetId();
        // Takes the first recorded program whose low byte is not 0x98: 0x10098 is passed over,
        // 0x10003 is chosen. Later programs in the list are not considered.
        if (IsProgram(id) && (id & 0xFF) != 0x98) {
          program = id;
          break;
        }
      }
    }
    if (program != 0) {
      const Presence::ConferenceConfLinkKey linkKey{Presence::ConferenceKey(k), Presence::ConferenceKey(program)};
      FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory, "Pellora program identified:" << linkKey);
      const FCSharedPtr<Presence::Conference> programConference =
          PresenceModel().GetConference(Presence::ConferenceKey(program));
      if (!programConference) {
        FC_TRACE(FC_TRACE_ERROR, kConferencesCategory, "*** Pellora program entity is null:" << linkKey);
      } else if (!IsAnotherLinkedConferenceTalking(k) && program != m_programKey && m_delegate != nullptr) {
        m_delegate->LeaveConference(programConference);
      }
    }
  }
  Post(new ZELConferenceConfigEvent(ZELConferenceConfigEvent::confRemove, nullptr, k));
}

void CVoiceClient::OnConferenceLinkUpdated(const CConferenceConnectionEvent& event) {
  const uint32_t code = event.GetCode();
  // Both conditions are checked before the link key is read, so a participant event never gets as
  // far as GetConfConfKey.
  if (!event.IsConferenceLink() ||
      (code != fcEventConnectionOXP::kConfLinkMonitor && code != fcEventConnectionOXP::kConfLinkIdle)) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory, "CVoiceClient::OnConferenceLinkUpdated: Unknown message");
    return;
  }
  if (code == fcEventConnectionOXP::kConfLinkMonitor) {
    FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
             "CVoiceClient::OnConferenceLinkUpdated: oxpConfOnConfLinkMonitor");
    OnConferenceLinkUpdatedMonitor(event.GetConfConfKey());
  } else {
    FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory, "CVoiceClient::OnConferenceLinkUpdated: oxpConfOnConfLinkIdle");
    OnConferenceLinkUpdatedIdle(event.GetConfConfKey());
  }
}

// If the client has not joined the link's first end, the link is only announced. Otherwise the
// program is joined where needed, its volume adjusted, and the link announced last; a conference,
// program or link absent from the presence model ends the call without an announcement.
void CVoiceClient::OnConferenceLinkUpdatedMonitor(const Presence::ConferenceConfLinkKey& key) {
  const Presence::ConferenceKey c = key.GetConferenceKey();
  const Presence::ConferenceKey p = key.GetProgramKey();
  if (!HasConference(c)) {
    const FCSharedPtr<Presence::ConfConfLink> link = PresenceModel().GetConfConfLink(key);
    // If the link turns up later with a real dim value other than 0x80, the next Publish sees a
    // difference and posts again.
    Publish(key, false, link ? static_cast<uint32_t>(link->GetIfbDim()) : kIfbUnknown);
    return;
  }
  const FCSharedPtr<Presence::Conference> conference = PresenceModel().GetConference(c);
  if (!conference) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory,
             "CVoiceClient::OnConferenceLinkUpdatedMonitor() Unknown conference:" << c);
    return;
  }
  const FCSharedPtr<Presence::Conference> program = PresenceModel().GetConference(p);
  if (!program) {
    FC_TRACE(FC_TRACE_ERROR, kConferencesCategory,
             "CVoiceClient::OnConferenceLinkUpdatedMonitor() Failed to retrieve program:" << p);
    return;
  }
  const FCSharedPtr<Presence::ConfConfLink> link = PresenceModel().GetConfConfLink(key);
  if (!link) {
    FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory, "Dropping" << key << ", since pConfConfLink is null...");
    return;
  }
  const uint32_t ifbDim = static_cast<uint32_t>(link->GetIfbDim());
  // Read before the join below. Read afterwards, a program just joined over a silent IFB link
  // would look like an old one and miss its volume update.
  const bool programJoined = HasConference(p);
  if (!programJoined && m_delegate != nullptr) {
    FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
             "CVoiceClient::OnConferenceLinkUpdatedMonitor() JoinConference:" << key);
    m_delegate->JoinConference(program, 1, true);
  }
  if (m_delegate != nullptr) {
    // A talker on an IFB link dims the program. A silent IFB link leaves a program that was
    // already joined untouched, so other dimming survives. What remains, a plain link or a program
    // just joined, gets the normal volume update if the second end is a program.
    if (link->IsIFB() && HasTalker(*conference)) {
      FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory,
               "OnConferenceLinkUpdatedMonitor() OnDimProgram :" << ifbDim << p);
      m_delegate->OnDimProgram(ifbDim, p);
    } else if (link->IsIFB() && programJoined) {
      FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory, "OnConferenceLinkUpdatedMonitor() no volume change :" << p);
    } else if (IsProgram(p.GetId())) {
      FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory, "OnConferenceLinkUpdatedMonitor() set to full volume :" << p);
      m_delegate->OnProgramConferenceUpdated(Presence::ProgramKey(p));
    } else {
      // An IFB link's second end may be a plain conference, never a program.
      FC_TRACE(FC_TRACE_ERROR, kConferencesCategory,
               "OnConferenceLinkUpdatedMonitor() not a program, no volume change :" << p);
    }
  }
  Publish(key, false, ifbDim);
}

void CVoiceClient::OnConferenceLinkUpdatedIdle(const Presence::ConferenceConfLinkKey& key) {
  const Presence::ConferenceKey p = key.GetProgramKey();
  if (HasConference(p)) {
    const FCSharedPtr<Presence::Conference> program = PresenceModel().GetConference(p);
    if (!program) {
      FC_TRACE(FC_TRACE_DETAIL, kConferencesCategory,
               "CVoiceClient::OnConferenceLinkUpdatedIdle() Failed to retrieve program:" << p);
      return;
    }
    // The conference of the ended link is left out of the search, since its talker no longer bears
    // on this program. If another linked conference is talking, the program stays joined and
    // dimmed as it is.
    if (!IsAnotherLinkedConferenceTalking(key.GetConferenceKey().GetId()) && m_delegate != nullptr) {
      // The client's own program is not left, but it is still undimmed below.
      if (p.GetId() != m_programKey) m_delegate->LeaveConference(program);
      FC_TRACE(FC_TRACE_PROTOCOL, kConferencesCategory, "CVoiceClient::OnConferenceLinkUpdatedIdle()" << p);
      m_delegate->OnUnDimProgram(p);
    }
  }
  // The value plays no part in a removal. This also runs when the program was not joined, to
  // withdraw a link that was only announced.
  Publish(key, true, kIfbUnknown);
}

// Sends request 2 for voice and 1 for silence to each joined plain conference; programs keep their
// request. Repeated calls with the same state send nothing, because JoinConference returns on an
// equal request.
void CVoiceClient::OnVoxAction(bool voice) {
  FC_TRACE(FC_TRACE_VERBOSE, kConferencesCategory,
           (voice ? "CVoiceClient::OnVoxAction: Talking" : "CVoiceClient::OnVoxAction: Listening"));
  // Copied because JoinConference takes the record lock for writing and may append to the records,
  // which must not happen inside a loop over them.
  std::vector<FCSharedPtr<Presence::Conference>> conferences;
  {
    ZelReadLock lock(m_recordLock);
    for (const CConferencePermission& record : m_records) {
      if (!IsProgram(record.conference->GetKey().GetId())) conferences.push_back(record.conference);
    }
  }
  for (const auto& conference : conferences) JoinConference(conference, voice ? 2 : 1, false);
}
