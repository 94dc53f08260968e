// Conference operations of the presence manager: conferences, joins and
// leaves, link volumes and indications, and conference-conference links.
#include <boost/assert.hpp>
#include <vector>

#include "presence/manager.h"
#include "twfc/fctrace.h"

namespace Presence {

namespace {
const char* const kCategory = "Presence";

// Five request values count as a join; LEAVE and values not listed give false.
// ModifyConferenceImpl deals with LEAVE before it asks, so false means an unknown request there. A
// new kind of join has to be added here, or it is turned away with a null link.
bool IsJoinRequest(confrequest_t request) {
  switch (request) {
    case CONF_REQUEST_LISTEN:
    case CONF_REQUEST_TALK_LISTEN:
    case CONF_REQUEST_TALK:
    case CONF_REQUEST_JOIN:
    case CONF_REQUEST_JOIN2:
      return true;
    default:
      return false;
  }
}

// Static conferences stay until a forced deletion; stacked groups, private
// conferences and programs go when they are left empty.
bool IsKeptStatic(const ConferenceKey& key) { return key.IsStatic() && !key.IsStacked(); }
}  // namespace

// Returns null when the key is not in the collection, so callers test the pointer before they use
// it.
FCSharedPtr<Conference> Manager::GetConference(const ConferenceKey& key) const {
  BOOST_ASSERT(m_ConferenceCollection != nullptr);
  return m_ConferenceCollection->Find(key);
}

// Finds or creates. A key that is already known gets the new name and its existing object back; a
// new key goes through the validity check, the collection and the DidAddConference() hook. Null
// means that the key was refused or that the collection gave no object.
FCSharedPtr<Conference> Manager::AddConference(const ConferenceKey& key, const std::string& name) {
  BOOST_ASSERT(m_ConferenceCollection != nullptr);
  if (FCSharedPtr<Conference> existing = m_ConferenceCollection->Find(key)) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "AddConference(): Conference('" << name << "') already exists, returning pointer");
    existing->SetName(name);
    return existing;
  }
  // Checked just before the key would be stored; a key found above has already returned.
  if (!key.IsValid()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "AddConference(): refusing conference with invalid key" << key);
    return nullptr;
  }
  ConferenceData data(name);
  FCSharedPtr<Conference> conference = m_ConferenceCollection->AddOrUpdate(key, data);
  if (!conference) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "AddConference(): Failed to instantiate new conference(" << key << ")");
    return nullptr;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "AddConference(): Conference(" << key << ", '" << name << "' ) added");
  // The hook runs once the conference is in the collection, and not for one that was merely
  // renamed above. Work that must also follow a rename cannot rely on it.
  DidAddConference(conference);
  return conference;
}

// Has the same find-and-rename step as AddConference(), and hands over to it for an unknown key,
// where the lookup and the key check are done again. A caller sees the same results from both;
// what differs is the tracing.
FCSharedPtr<Conference> Manager::AppendConference(const ConferenceKey& key, const std::string& name) {
  BOOST_ASSERT(m_ConferenceCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "AppendConference(" << key << ", " << name << " )");
  if (FCSharedPtr<Conference> existing = m_ConferenceCollection->Find(key)) {
    existing->SetName(name);
    return existing;
  }
  // The creation of a program is traced at the LIFE level, as its removal is in
  // DeleteConference(); other conferences use the PROTOCOL level.
  FC_TRACE(key.IsProgram() ? FC_TRACE_LIFE : FC_TRACE_PROTOCOL, kCategory, "AddConference:" << key << " name:" << name);
  return AddConference(key, name);
}

// Without force, a conference goes only when it has no participant links, no conference links and
// is not kept static; with force these checks are skipped. For example, an unforced call on an
// empty private conference deletes it, while the same call on an empty static, non-stacked one
// returns false. False also stands for a null pointer and for a failed teardown.
bool Manager::DeleteConference(const FCSharedPtr<Conference>& conference, bool force) {
  BOOST_ASSERT(m_ConferenceCollection != nullptr);
  if (!conference) return false;
  const ConferenceKey& key = conference->GetKey();
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "DeleteConference(FCSharedPtr<Conference>) id=" << key << " force=" << force);
  if (!force) {
    // Both kinds of link keep a conference: one without participants still stays while it is
    // linked to another conference.
    if (!conference->GetParticipantLinks().IsEmpty() || conference->HasConferenceLinks()) {
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
               "DeleteConference(FCSharedPtr<Conference>) id="
                   << key << " conference is NOT empty and cannot be deleted (force flag not set)");
      return false;
    }
    if (IsKeptStatic(key)) {
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
               "DeleteConference(FCSharedPtr<Conference>) id=" << key
                                                               << " conference is static, can only be force removed.");
      return false;
    }
  }
  // Teardown comes before the removal. When it fails the conference stays in the collection, so it
  // can still be found by key and the deletion can be tried again.
  if (!conference->TearDownRelationships(*this)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "DeleteConference(FCSharedPtr<Conference>) id=" << key << " failed TearDownRelationships().");
    return false;
  }
  m_ConferenceCollection->Remove(conference, force);
  if (key.IsProgram()) FC_TRACE(FC_TRACE_LIFE, kCategory, "Removing program " << key);
  return true;
}

// The local pointer holds the conference while the other overload removes it from the collection.
// False covers an unknown key as well as a refused deletion, so it does not tell whether the
// conference still exists.
bool Manager::DeleteConference(const ConferenceKey& key, bool force) {
  FCSharedPtr<Conference> conference = GetConference(key);
  if (!conference) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "DeleteConference(" << key << " ) conference already deleted!");
    return false;
  }
  return DeleteConference(conference, force);
}

// The strict form: both the participant and the conference must be known, otherwise the result is
// null and no link is stored. A LEAVE request is accepted here too and takes the leave path.
FCSharedPtr<ParticipantConfLink> Manager::JoinConference(const ParticipantConfLinkKey& key, confrequest_t request) {
  return ModifyConferenceImpl(key, request, false);
}

// The lenient form: when an end is missing, a link is stored under the key alone, provided that
// the key is valid. Callers must expect a link whose participant or conference is null.
FCSharedPtr<ParticipantConfLink> Manager::JoinConferenceAllowIncomplete(const ParticipantConfLinkKey& key,
                                                                        confrequest_t request) {
  return ModifyConferenceImpl(key, request, true);
}

// Sorts the request first (leave, unknown, join), then looks up both ends. With both present the
// link is found or created and its status is set; with one missing, allowIncomplete decides
// between null and a link without ends.
FCSharedPtr<ParticipantConfLink> Manager::ModifyConferenceImpl(const ParticipantConfLinkKey& key, confrequest_t request,
                                                               bool allowIncomplete) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  // A leave gives null whether it worked or not, and its result goes to the trace alone. A caller
  // that needs the outcome has to call LeaveConference() itself.
  if (request == CONF_REQUEST_LEAVE) {
    const bool result = LeaveConference(key);
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "LeaveConference... " << key << " result=" << result);
    return nullptr;
  }
  if (!IsJoinRequest(request)) {
    FC_TRACE(
        FC_TRACE_VERBOSE, kCategory,
        "ModifyConference() Failed to modify conference to unknown status(" << static_cast<uint32_t>(request) << ")");
    return nullptr;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "ModifyConference(): Joining Conference... " << key << " status=" << static_cast<uint32_t>(request));
  FCSharedPtr<Participant> participant = GetParticipant(key.GetParticipantKey());
  FCSharedPtr<Conference> conference = GetConference(key.GetConferenceKey());
  if (!participant || !conference) {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "ModifyConferenceImpl(): Incomplete part Conf link(" << key << " ) "
                                                                  << "pPart=" << participant.get()
                                                                  << " pConf=" << conference.get());
    if (!allowIncomplete) return nullptr;
    // At least one end was not found on this path, so no stored object vouches for the key, and it
    // is tested before a link is kept under it.
    if (!key.IsValid()) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "ModifyConferenceImpl(): refusing link with invalid key" << key);
      return nullptr;
    }
    // A link without ends: the client layer attaches them once both exist.
    ParticipantConfLinkData data(request, IFB_UNKNOWN, false, false);
    return m_ParticipantConfLinkCollection->AddOrUpdate(key, data);
  }
  // This may be a link that existed before, returned with its old status. The status is therefore
  // set below in both cases: a LISTEN link that is joined again with TALK remains the same object
  // and is then set to TALK.
  FCSharedPtr<ParticipantConfLink> link = AddParticipantConfLink(request, participant, conference);
  if (!link) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        "Part-Conf link failed to be created between " << participant->GetKey() << " and " << conference->GetKey());
    return nullptr;
  }
  // Forced, so that the link's status hook runs even for an equal status.
  link->SetStatus(static_cast<int32_t>(request), true);
  return link;
}

// Deletes the link, then tries to delete the conference, so that the last leave also clears away a
// conference that need not stay. True means that the link was deleted now or was already gone. The
// optional removed pointer receives the deleted link and is null in the other cases.
bool Manager::LeaveConference(const ParticipantConfLinkKey& key, FCSharedPtr<ParticipantConfLink>* removed) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  // Cleared at the start, because DeleteParticipantConfLinkByKey() writes its output on success
  // only and a caller may pass in a pointer that still holds an earlier link.
  if (removed) removed->reset();
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "ModifyConference(): Leaving Conference... " << key);
  FCSharedPtr<ParticipantConfLink> link;
  if (DeleteParticipantConfLinkByKey(key, &link)) {
    if (removed) *removed = link;
    // The link has to be deleted first, since an unforced deletion refuses a conference that still
    // has participant links. A refusal is normal here, with other participants left or a static
    // conference, and does not change the result of the leave.
    if (DeleteConference(key.GetConferenceKey(), false)) {
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "LeaveConference"
                   << " Conference deleted because of leave on " << key);
    }
    return true;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "ModifyConference() -LEAVE- ParticipantConfLink was already deleted?" << key);
  // Leaving twice is no failure: with no link under the key the answer is true. False is left for
  // a link that is still in the collection although its deletion was asked for.
  return m_ParticipantConfLinkCollection->Find(key) == nullptr;
}

// Calls fn for the links a key stands for. An ordinary key reaches one link at most. A program key
// reaches all program links of its participant, and the program it names need not be linked
// itself. With links to conference A and programs B and C, a key for B reaches B and C but not A.
void Manager::ForEachTargetLink(const ParticipantConfLinkKey& key,
                                const std::function<void(const FCSharedPtr<ParticipantConfLink>&)>& fn) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  if (!key.GetConferenceKey().IsProgram()) {
    if (FCSharedPtr<ParticipantConfLink> link = m_ParticipantConfLinkCollection->Find(key)) fn(link);
    return;
  }
  // One program level applies to all programs of the participant. The links
  // are collected first: their hooks must not run under the collection lock.
  const ParticipantKey& participant = key.GetParticipantKey();
  std::vector<FCSharedPtr<ParticipantConfLink>> links;
  // Returning true continues the walk and false ends it. The links are ordered by participant
  // first, so with participants 1, 2, 2, 3 and a key for 2, the link of 1 is passed over, both
  // links of 2 are tested and the walk stops at 3.
  m_ParticipantConfLinkCollection->ForEach([&](const FCSharedPtr<ParticipantConfLink>& link) {
    const ParticipantConfLinkKey& linkKey = link->GetKey();
    if (participant < linkKey.GetParticipantKey()) return false;  // past the participant's range
    if (linkKey.GetParticipantKey() == participant && linkKey.GetConferenceKey().IsProgram()) links.push_back(link);
    return true;
  });
  // The vector shares ownership, so a link that leaves the collection after the walk is still a
  // valid object when fn gets it.
  for (const auto& link : links) fn(link);
}

// With a program key the volume goes to all programs of the participant. SetDimProgramVolume() is
// the way to reach a single program.
void Manager::SetConferenceVolume(const ParticipantConfLinkKey& key, uint16_t volume, bool notify) {
  bool found = false;
  ForEachTargetLink(key, [&](const FCSharedPtr<ParticipantConfLink>& link) {
    found = true;
    link->SetVolume(volume, notify);
  });
  // A participant without programs is an ordinary case and is not traced; a missing link under an
  // ordinary key is.
  if (!found && !key.GetConferenceKey().IsProgram()) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Could not set volume of" << key);
  }
}

// Looks the key up directly instead of using ForEachTargetLink(), so the participant's other
// programs keep their volume. The notify argument is fixed to true, and a missing link is passed
// over.
void Manager::SetDimProgramVolume(const ParticipantConfLinkKey& key, uint16_t volume) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  if (FCSharedPtr<ParticipantConfLink> link = m_ParticipantConfLinkCollection->Find(key)) link->SetVolume(volume, true);
}

// Sets the muted state to a fixed value rather than switching it, so a repeated call asks for the
// same state. Program keys act on all programs of the participant, and a key without links has no
// effect.
void Manager::MuteConference(const ParticipantConfLinkKey& key) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "Manager::MuteConference() - " << key << " (" << m_ParticipantConfLinkCollection->GetCount()
                                          << " part-conf links)");
  ForEachTargetLink(key, [](const FCSharedPtr<ParticipantConfLink>& link) { link->SetMuted(true); });
}

// Picks its links as MuteConference() does. Programs muted through the key of one program can thus
// be unmuted through the key of another program of the same participant.
void Manager::UnMuteConference(const ParticipantConfLinkKey& key) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "Manager::UnMuteConference() - " << key << " (" << m_ParticipantConfLinkCollection->GetCount()
                                            << " part-conf links)");
  ForEachTargetLink(key, [](const FCSharedPtr<ParticipantConfLink>& link) { link->SetMuted(false); });
}

// Passes the given call state to an existing link. A missing link is not created; false tells the
// caller so.
bool Manager::IncomingCallFromParticipant(const ParticipantConfLinkKey& key, bool call) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "IncomingCallFromParticipant( from" << key << " c:" << call << " )");
  FCSharedPtr<ParticipantConfLink> link = m_ParticipantConfLinkCollection->Find(key);
  if (!link) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "IncomingCallFromParticipant() (" << key << ") is currently not registered with presence");
    return false;
  }
  link->SetCall(call);
  return true;
}

// No state is passed in: the link toggles its own, so the result depends on how often this is
// called. An event that is passed on twice is toggled twice.
bool Manager::IncomingRMKFromParticipant(const ParticipantConfLinkKey& key) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "IncomingRMKFromParticipant( from" << key << " )");
  FCSharedPtr<ParticipantConfLink> link = m_ParticipantConfLinkCollection->Find(key);
  if (!link) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "IncomingRMKFromParticipant() (" << key << ") is currently not registered with presence");
    return false;
  }
  link->ToggleRMK();
  return true;
}

// Hands events and mask to the link and reports back the bits UpdateEvents() returns. On false the
// changed value is left untouched, so a caller must test the result before reading it; a null
// pointer is allowed when the bits are not wanted.
bool Manager::IncomingEventFromParticipant(const ParticipantConfLinkKey& key, uint32_t events, uint32_t mask,
                                           uint32_t* changed) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "IncomingEventFromParticipant( " << key << ", s:" << events << " " << mask << " )");
  FCSharedPtr<ParticipantConfLink> link = m_ParticipantConfLinkCollection->Find(key);
  if (!link) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "IncomingEventFromParticipant() link" << key << " is currently not registered with presence");
    return false;
  }
  const uint32_t bits = link->UpdateEvents(events, mask);
  if (changed) *changed = bits;
  return true;
}

// Tolerates a manager without a conference link collection and returns null then, where the
// methods that change these links assert that it exists.
FCSharedPtr<ConfConfLink> Manager::GetConfConfLink(const ConferenceConfLinkKey& key) const {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Manager::GetConfConfLink(" << key << " )");
  if (!m_ConfConfLinkCollection) return nullptr;
  return m_ConfConfLinkCollection->Find(key);
}

// Strict like JoinConference(): null comes back when no link exists yet and the conference or the
// program is unknown.
FCSharedPtr<ConfConfLink> Manager::LinkConferences(const ConferenceConfLinkKey& key, int32_t ifb) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "LinkConferences" << key << " ifb:" << ifb);
  return AddConfConfLinkImpl(key, ifb, false);
}

// Updates a known link, or creates one and connects it to both ends. With an end missing,
// allowIncomplete chooses between null and a link stored by its key alone.
FCSharedPtr<ConfConfLink> Manager::AddConfConfLinkImpl(const ConferenceConfLinkKey& key, int32_t ifb,
                                                       bool allowIncomplete) {
  BOOST_ASSERT(m_ConfConfLinkCollection != nullptr);
  if (FCSharedPtr<ConfConfLink> existing = m_ConfConfLinkCollection->Find(key)) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Manager::AddConfConfLink(): returning existing conf-conf link...");
    // The new value is set before the conference refreshes its flags, so that the refresh finds
    // the link already updated. The conference may be missing, as links can be stored without
    // their ends.
    existing->SetIfbDim(ifb);
    if (FCSharedPtr<Conference> conference = GetConference(key.GetConferenceKey())) {
      conference->RefreshProgramLinkFlags();
    }
    return existing;
  }
  FCSharedPtr<Conference> conference = GetConference(key.GetConferenceKey());
  FCSharedPtr<Conference> program = GetConference(key.GetProgramKey());
  if (!conference || !program) {
    if (!allowIncomplete) return nullptr;
    if (!key.IsValid()) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "AddConfConfLink(): refusing link with invalid key" << key);
      return nullptr;
    }
    ConferenceConfLinkData data(ifb);
    return m_ConfConfLinkCollection->AddOrUpdate(key, data);
  }
  ConferenceConfLinkData data(ifb);
  FCSharedPtr<ConfConfLink> link = m_ConfConfLinkCollection->AddOrUpdate(key, data);
  if (!link) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "AddConfConfLink() Failed to instantiate a new ParticipantConfLink "
                 << "object");
    return nullptr;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "AddConfConfLink(): Created Conf-Conf link(" << key << " )");
  // The link is in the collection before its ends are connected. If connecting fails it is taken
  // out again below, so that later lookups do not return a link without relationships.
  if (DidAddConfConfLink(link, conference, program)) return link;
  if (!m_ConfConfLinkCollection->Remove(link)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "AddConfConfLink() Failed to remove OxpParticipantConfLink from collection after post-processing "
             "failure");
  }
  return nullptr;
}

// Connects in both directions: the link learns its two ends first, then the conference and the
// program each take the link. If the conference refuses, the program is not asked. In either
// failure the link is torn down here, while its removal from the collection is left to the caller.
bool Manager::DidAddConfConfLink(const FCSharedPtr<ConfConfLink>& link, const FCSharedPtr<Conference>& conference,
                                 const FCSharedPtr<Conference>& program) {
  link->SetConference(conference);
  link->SetProgram(program);
  if (conference->AddConference(link) && program->AddConference(link)) return true;
  link->TearDownRelationships();
  FC_TRACE(FC_TRACE_LIFE, kCategory, "DidAddConfConfLink() mutual references could not be established");
  return false;
}

bool Manager::UnlinkConferences(const ConferenceConfLinkKey& key) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "UnlinkConferences(" << key << " )");
  return DeleteConfConfLink(key);
}

// An unknown key arrives at the overload as a null pointer, is traced there and gives false.
bool Manager::DeleteConfConfLink(const ConferenceConfLinkKey& key) {
  BOOST_ASSERT(m_ConfConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "DeleteConfConfLink(" << key << " )");
  return DeleteConfConfLink(m_ConfConfLinkCollection->Find(key));
}

// Relationships are cut before the link leaves the collection. When the removal fails the result
// is false, but the teardown has already taken place by then.
bool Manager::DeleteConfConfLink(const FCSharedPtr<ConfConfLink>& link) {
  BOOST_ASSERT(m_ConfConfLinkCollection != nullptr);
  if (!link) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "DeleteConfConfLink(): No link for Conferences, returning...");
    return false;
  }
  link->TearDownRelationships();
  if (m_ConfConfLinkCollection->Remove(link)) return true;
  FC_TRACE(FC_TRACE_ERROR, kCategory, "DeleteConfConfLink(): Failed to remove OxpConfConfLink from OXPConfConfLinks");
  return false;
}

}  // namespace Presence
