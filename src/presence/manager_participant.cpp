// Participant operations of the presence manager: participants, their
// status and indications, participant-conference links, and the logins.
#include <boost/assert.hpp>
#include <vector>

#include "presence/manager.h"
#include "twfc/fctrace.h"

namespace Presence {

namespace {
const char* const kParticipantCategory = "Presence";

// The IP interface and mobile app devices stay Online when they log in.
bool StaysOnlineAtLogin(uint32_t type) { return type >= 22 && type <= 29; }
}  // namespace

// Null means that the participant is not registered; the methods below turn that into false.
FCSharedPtr<Participant> Manager::GetParticipant(const ParticipantKey& key) const {
  BOOST_ASSERT(m_ParticipantCollection != nullptr);
  return m_ParticipantCollection->Find(key);
}

// Uses the index by address, not the collection keyed by ParticipantKey. The logins rely on this
// to recognise a device that is already registered, even when it comes with another key.
FCSharedPtr<Participant> Manager::GetParticipant(const OXPAddress& address) const {
  BOOST_ASSERT(m_ParticipantCollection != nullptr);
  return m_participantsByAddress.Find(address);
}

// Stores the participant first and then connects it to its server. The server may be null: the
// participant is kept without one. Null comes back for an invalid key or when the collection gives
// no object, but not when the server refuses the participant; the logins find that out through
// ConfirmLogin().
FCSharedPtr<Participant> Manager::AddParticipant(const ParticipantKey& key, const std::string& name,
                                                 const std::string& displayName, const OXPAddress& address,
                                                 const FCSharedPtr<Server>& server) {
  BOOST_ASSERT(m_ParticipantCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory,
           "AddParticipant() id=" << key << " name=" << name << " displayname=" << displayName
                                  << " participantOxp=" << address);
  if (!key.IsValid()) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory, "AddParticipant(): refusing participant with invalid key" << key);
    return nullptr;
  }
  // A participant starts as Online. The logins move it to Initializing afterwards where that
  // applies.
  ParticipantData data(name, displayName, address, PRESENCE_STATUS_ONLINE, 0);
  FCSharedPtr<Participant> participant = m_ParticipantCollection->AddOrUpdate(key, data);
  if (!participant) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory, "AddParticipant(): Failed to instantiate new Participant object");
    return nullptr;
  }
  DidAddParticipant(server, participant);
  return participant;
}

// Makes the participant and its server refer to each other. Nothing is returned: a missing or
// refusing server is only traced, and the participant stays in the collection in both cases.
void Manager::DidAddParticipant(const FCSharedPtr<Server>& server, const FCSharedPtr<Participant>& participant) {
  if (!server) {
    // Participants reported before their server are admitted by derived
    // managers; here such a participant simply stays without a server.
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
             "Presence::Manager::DidAddParticipant() no server for partKey=" << participant->GetKey());
    return;
  }
  FC_TRACE(
      FC_TRACE_DETAIL, kParticipantCategory,
      "Presence::Manager::DidAddParticipant() serverKey=" << server->GetKey() << " partKey=" << participant->GetKey());
  // A participant that moves to another server must not stay listed by the
  // old one, whose deletion would otherwise take it along.
  FCSharedPtr<Server> previous = participant->GetServer();
  // The comparison matters when a participant is added again to the server it already has, which
  // must not drop it from its list.
  if (previous && previous != server) previous->RemoveParticipant(participant);
  // A refusal does not end the method. During a login it is ConfirmLogin() that looks into the
  // server's list, misses the participant there and deletes it again.
  if (!server->AddParticipant(participant)) {
    FC_TRACE(FC_TRACE_DETAIL, kParticipantCategory, "Participant failed to be added to server !!!");
  }
  if (!participant->SetServer(server)) {
    FC_TRACE(FC_TRACE_DETAIL, kParticipantCategory, "Server failed to be added to participant !!!");
  }
}

// Goes from the outside in: status, relationships, collection. The local pointer holds the
// participant through all three steps. False has one meaning, that the key was not registered.
bool Manager::DeleteParticipant(const ParticipantKey& key) {
  FCSharedPtr<Participant> participant = GetParticipant(key);
  if (!participant) return false;
  // Set while the links and the server are still connected; after the teardown a reaction to the
  // status could no longer count on finding them.
  participant->SetStatus(PRESENCE_STATUS_OFFLINE);
  // A link that could not be deleted is logged by the link deletion; the
  // participant leaves the model all the same.
  participant->TearDownRelationships(*this);
  m_ParticipantCollection->Remove(participant);
  return true;
}

// Offline is not stored as a lasting status: it deletes the participant together with its links.
// Other values are set on the participant, which stays. After a call with Offline, a second call
// for the same key therefore returns false.
bool Manager::ModifyParticipantStatus(const ParticipantKey& key, uint32_t status) {
  FC_TRACE(FC_TRACE_DETAIL, kParticipantCategory,
           "Manager::ModifyParticipantStatus( " << key << ", status=" << status << " )");
  FCSharedPtr<Participant> participant = GetParticipant(key);
  if (!participant) {
    FC_TRACE(FC_TRACE_LIFE, kParticipantCategory,
             "ModifyParticipantStatus() Participant is not registered with presence, id=" << key);
    return false;
  }
  if (status == PRESENCE_STATUS_OFFLINE) {
    // The result is not needed. It could be false only if the participant had gone since the
    // lookup above, which is the state asked for.
    DeleteParticipant(key);
    return true;
  }
  participant->SetStatus(status);
  return true;
}

// Deletes the participant by way of ModifyParticipantStatus(). To mark a participant that may come
// back, use SetParticipantPotentiallyOffline(), which keeps it.
bool Manager::SetParticipantOffline(const ParticipantKey& key) {
  return ModifyParticipantStatus(key, PRESENCE_STATUS_OFFLINE);
}

// Marks the participant and nothing more: it stays in the collection with its status and links,
// and the same call with false takes the mark back.
bool Manager::SetParticipantPotentiallyOffline(const ParticipantKey& key, bool potentiallyOffline) {
  FCSharedPtr<Participant> participant = GetParticipant(key);
  if (!participant) return false;
  participant->SetPotentiallyOffline(potentiallyOffline);
  return true;
}

// The optional touched pointer receives the object that was looked up, so the caller can go on
// with that same participant without a second lookup. It is written before the test and thus
// becomes null when the participant is unknown.
bool Manager::SetParticipantDisplayName(const ParticipantKey& key, const std::string& name,
                                        FCSharedPtr<Participant>* touched) {
  FCSharedPtr<Participant> participant = GetParticipant(key);
  if (touched) *touched = participant;
  if (!participant) {
    FC_TRACE(FC_TRACE_VERBOSE, kParticipantCategory,
             "SetParticipantDisplayName() Participant is not registered with presence, id=" << key
                                                                                            << "displayName=" << name);
    return false;
  }
  participant->SetDisplayName(name);
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory,
           "SetParticipantDisplayName() id=" << key << " displayname=" << name);
  return true;
}

// Passes events and mask on together. Unlike IncomingEventFromParticipant(), which works on one
// link, this acts on the participant itself and reports no changed bits.
bool Manager::SetParticipantEvents(const ParticipantKey& key, uint32_t events, uint32_t mask) {
  FC_TRACE(FC_TRACE_LINK, kParticipantCategory, "SetParticipantEvents( " << key << ", " << events << " )");
  FCSharedPtr<Participant> participant = GetParticipant(key);
  if (!participant) {
    FC_TRACE(FC_TRACE_VERBOSE, kParticipantCategory,
             "SetParticipantVox() Participant is not registered with presence, id=" << key);
    return false;
  }
  participant->SetEvents(events, mask);
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory, "SetParticipantEvents() id=" << key << " events=" << events);
  return true;
}

// The code is handed on as it came, without a range check here, so its meaning is settled between
// the caller and the participant.
bool Manager::SetParticipantExternalConnectionStatus(const ParticipantKey& key, int32_t code) {
  FC_TRACE(FC_TRACE_LINK, kParticipantCategory,
           "SetParticipantExternalConnectionStatus( " << key << ", " << code << " )");
  FCSharedPtr<Participant> participant = GetParticipant(key);
  if (!participant) {
    FC_TRACE(FC_TRACE_VERBOSE, kParticipantCategory,
             "SetParticipantExternalConnectionStatus() Participant is not registered, id=" << key);
    return false;
  }
  participant->SetExternalConnectionStatus(code);
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory,
           "SetParticipantExternalConnectionStatus() id=" << key << " status=" << code);
  return true;
}

// Acts on the participant as a whole and not on its links. False means that it is not registered,
// and nothing is stored for a later login.
bool Manager::SetParticipantAudioDetection(const ParticipantKey& key, bool audio) {
  FCSharedPtr<Participant> participant = GetParticipant(key);
  if (!participant) {
    FC_TRACE(FC_TRACE_DETAIL, kParticipantCategory,
             "SetParticipantAudioDetection() Participant is not registered, id=" << key);
    return false;
  }
  participant->SetAudioDetection(audio);
  return true;
}

// Can return a link whose participant or conference is null, since JoinConferenceAllowIncomplete()
// stores such links in the same collection.
FCSharedPtr<ParticipantConfLink> Manager::GetParticipantConfLink(const ParticipantConfLinkKey& key) const {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory, "Manager::GetParticipantConfLink( " << key << " )");
  return m_ParticipantConfLinkCollection->Find(key);
}

// Finds or creates the link between two known ends. Both pointers must be set, as the key is built
// from them at once. A new link is stored, then connected, and taken out again if connecting
// fails; the caller gets a fully connected new link, an existing one or null.
FCSharedPtr<ParticipantConfLink> Manager::AddParticipantConfLink(confrequest_t request,
                                                                 const FCSharedPtr<Participant>& participant,
                                                                 const FCSharedPtr<Conference>& conference) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  BOOST_ASSERT(participant != nullptr && conference != nullptr);
  const ParticipantConfLinkKey key(participant->GetKey(), conference->GetKey());
  // An existing link comes back unchanged and the request is not applied to it.
  // ModifyConferenceImpl() sets the status after this call for that reason, and another caller
  // would have to do the same.
  if (FCSharedPtr<ParticipantConfLink> existing = m_ParticipantConfLinkCollection->Find(key)) {
    FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory,
             "Manager::AddParticipantConfLink(): returning existing participant-conf link...");
    return existing;
  }
  ParticipantConfLinkData data(request, IFB_UNKNOWN, false, false);
  FCSharedPtr<ParticipantConfLink> link = m_ParticipantConfLinkCollection->AddOrUpdate(key, data);
  if (!link) {
    FC_TRACE(FC_TRACE_VERBOSE, kParticipantCategory,
             "Manager::AddParticipantConfLink() Failed to instantiate a new ParticipantConfLink  object");
    return nullptr;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory,
           "AddParticipantConfLink() Participant-Conf link creation successful key=" << key);
  // Undoes the insertion when the ends cannot be connected. Left in place, the link would be
  // returned as existing by the next join.
  if (!DidAddParticipantConfLink(link, participant, conference)) {
    if (!m_ParticipantConfLinkCollection->Remove(link)) {
      FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
               "AddParticipantConfLink() Failed to remove OxpParticipantConfLink from collection after "
               "post-processing failure");
    }
    return nullptr;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory,
           "Manager::AddParticipantConfLink() Participant-Conf link creation successful");
  return link;
}

// The link gets both ends before it is handed to them, so the participant and the conference
// receive a link that can already name the other side. The conference is not asked once the
// participant has refused; the teardown covers both cases, and the caller removes the link from
// the collection.
bool Manager::DidAddParticipantConfLink(const FCSharedPtr<ParticipantConfLink>& link,
                                        const FCSharedPtr<Participant>& participant,
                                        const FCSharedPtr<Conference>& conference) {
  link->SetConference(conference);
  link->SetParticipant(participant);
  if (participant->AddConference(link) && conference->AddParticipant(link)) return true;
  link->TearDownRelationships();
  FC_TRACE(FC_TRACE_LIFE, kParticipantCategory,
           "DidAddParticipantConfLink() mutual references could not be established");
  return false;
}

// Sets the status to LEAVE, cuts the relationships and then removes the link. A null link gives
// false, which lets the overload by key pass on a failed lookup untested. False can also follow a
// failed removal, and the link is disconnected by then.
bool Manager::DeleteParticipantConfLink(const FCSharedPtr<ParticipantConfLink>& link) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  if (!link) return false;
  // The status changes while the link still has its ends, so that its hook can reach them. It is
  // not forced, unlike in a join: a link already at LEAVE does not announce it again.
  link->SetStatus(CONF_REQUEST_LEAVE, false);
  link->TearDownRelationships();
  if (m_ParticipantConfLinkCollection->Remove(link)) return true;
  FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
           "DeleteParticipantConfLink(): Failed to remove OxpParticipantConfLink from OXPParticipantConfLinks");
  return false;
}

bool Manager::DeleteParticipantConfLink(const ParticipantConfLinkKey& key) {
  return DeleteParticipantConfLinkByKey(key, nullptr);
}

// Looks the link up, deletes it and hands the object out on request, so that a caller can still
// read it after it has left the collection. The removed pointer is written on success only;
// LeaveConference() clears it beforehand.
bool Manager::DeleteParticipantConfLinkByKey(const ParticipantConfLinkKey& key,
                                             FCSharedPtr<ParticipantConfLink>* removed) {
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory, "DeleteParticipantConfLink( " << key << " )");
  FCSharedPtr<ParticipantConfLink> link = m_ParticipantConfLinkCollection->Find(key);
  if (!DeleteParticipantConfLink(link)) return false;
  if (removed) *removed = link;
  return true;
}

// Deletes the participant's links that lack an end and leaves its complete ones alone. With two
// complete links and one without a conference, one is deleted. True also covers the case that
// there was nothing to delete.
bool Manager::DeleteIncompleteParticipantConfLink(const ParticipantKey& key) {
  FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory, "DeleteIncompleteParticipantConfLink( " << key << " )");
  BOOST_ASSERT_MSG(m_ParticipantConfLinkCollection != nullptr, "m_ParticipantConfLinkCollection != NULL");
  // Collected under the collection's shared lock, deleted after it: each
  // deletion takes the collection's exclusive lock.
  std::vector<FCSharedPtr<ParticipantConfLink>> incomplete;
  // False ends the walk at the first link of a greater participant; links of smaller ones are
  // passed over with true.
  m_ParticipantConfLinkCollection->ForEach([&](const FCSharedPtr<ParticipantConfLink>& link) {
    const ParticipantKey& owner = link->GetKey().GetParticipantKey();
    if (key < owner) return false;  // the links are ordered by participant first
    // One missing end is enough. A link created before its conference existed counts, even if its
    // participant is known.
    if (owner == key && (!link->GetParticipant() || !link->GetConference())) incomplete.push_back(link);
    return true;
  });
  bool allDeleted = true;
  for (const auto& link : incomplete) {
    // A failure is remembered but does not stop the loop, so the remaining links are still tried
    // and a single one cannot hold up the others.
    if (!DeleteParticipantConfLink(link)) allDeleted = false;
  }
  return allDeleted;
}

// The last step of a login: tests whether the participant is really in the model, since the
// earlier steps do not report a server's refusal or a removal that happened meanwhile. The
// operation name serves the trace. A null server skips the first test, as for a participant that
// was already registered.
bool Manager::ConfirmLogin(const char* operation, const FCSharedPtr<Participant>& participant,
                           const FCSharedPtr<Server>& server) {
  const ParticipantKey& key = participant->GetKey();
  // Compares the objects and not just the presence of the key: another participant object listed
  // under the same key is a refusal too.
  if (server && server->GetParticipants().Find(key) != participant) {
    // The server is leaving the model and no longer takes participants; its
    // teardown would never delete this one, so it goes now.
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
             "Manager::" << operation << "() server " << server->GetKey() << " refused participant " << key
                         << ", login failed");
    // The key may by now belong to another object, from another login for instance. Deleting by
    // key without this comparison would remove that participant instead.
    if (m_ParticipantCollection->Find(key) == participant) DeleteParticipant(key);
    return false;
  }
  // Covers a participant deleted during the login, and one whose key is now held by another
  // object. Nothing is deleted here, as this object is no longer the one in the model.
  if (participant->IsTornDown() || m_ParticipantCollection->Find(key) != participant) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
             "Manager::" << operation << "() participant " << key << " left the model during the login");
    return false;
  }
  return true;
}

// The order is: key check, known address, server, creation, status, confirmation. The first steps
// change nothing in the model, so a login without a valid key or a registered server leaves no
// trace of a participant behind.
bool Manager::LoginParticipant(const OXPAddress& address, const ParticipantKey& key, const std::string& participantName,
                               const std::string& displayName) {
  FC_TRACE(FC_TRACE_DETAIL, kParticipantCategory,
           "Manager::LoginParticipant() oxpAddress=" << address << " key=" << key << " participantname="
                                                     << participantName << " displayname=" << displayName);
  if (!key.IsValid()) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
             "Manager::LoginParticipant() refusing login of participant with key " << key);
    return false;
  }
  // A known address ends the login early. The stored participant keeps its key and names: if it is
  // registered under key 5 and logs in with key 7, it stays under 5 and the login succeeds as long
  // as that participant is still in the model.
  if (FCSharedPtr<Participant> existing = GetParticipant(address)) {
    FC_TRACE(FC_TRACE_PROTOCOL, kParticipantCategory,
             "LoginParticipant(): participant already registered with presence (oldKey=" << existing->GetKey()
                                                                                         << " newKey=" << key << ")");
    return ConfirmLogin("LoginParticipant", existing, nullptr);
  }
  const OXPAddress serverAddress = address.GetServerAddress();
  FCSharedPtr<Server> server = GetServer(serverAddress);
  // The server is required here and must be registered first. LoginParticipantWithServerBypass()
  // goes on without it.
  if (!server) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
             "LoginParticipant() Server did not yet register!!!, oxp=" << serverAddress);
    return false;
  }
  FCSharedPtr<Participant> participant = AddParticipant(key, participantName, displayName, address, server);
  if (!participant) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory, "LoginParticipant() Failed to add as new participant" << key);
    return false;
  }
  // AddParticipant() has set Online, and types 22 to 29 keep it: type 24 remains Online, while
  // type 30 goes to Initializing.
  if (!StaysOnlineAtLogin(participant->GetType())) {
    participant->SetStatus(PRESENCE_STATUS_INITIALIZING);
    participant->SetDisplayName(displayName);
  }
  // Comes last, so that a removal during the creation or the status change above is noticed as
  // well.
  return ConfirmLogin("LoginParticipant", participant, server);
}

// Differs from LoginParticipant() in three ways: a missing server does not stop it, the status
// becomes Initializing for all device types, and the address is looked up before the key is
// checked. The remaining steps and the meaning of the result are the same.
bool Manager::LoginParticipantWithServerBypass(const OXPAddress& address, const ParticipantKey& key,
                                               const std::string& participantName, const std::string& displayName) {
  // As this comes before the key check, a known address is confirmed even if the new key is
  // invalid; the key is used for the trace only on this path.
  if (FCSharedPtr<Participant> existing = GetParticipant(address)) {
    FC_TRACE(FC_TRACE_VERBOSE, kParticipantCategory,
             "LoginParticipantWithServerBypass(): participant already registered with presence (oldKey="
                 << existing->GetKey() << " newKey=" << key << ")");
    return ConfirmLogin("LoginParticipantWithServerBypass", existing, nullptr);
  }
  FC_TRACE(FC_TRACE_DETAIL, kParticipantCategory,
           "Manager::LoginParticipantWithServerBypass() oxpAddress=" << address << " key=" << key
                                                                     << " participantname=" << participantName
                                                                     << " displayname=" << displayName);
  if (!key.IsValid()) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
             "Manager::LoginParticipantWithServerBypass() refusing login of participant with key " << key);
    return false;
  }
  const OXPAddress serverAddress = address.GetServerAddress();
  FCSharedPtr<Server> server = GetServer(serverAddress);
  // Traced and nothing more. The null server goes on to AddParticipant(), which keeps the
  // participant without one, and to ConfirmLogin(), which then skips the test of the server's
  // list.
  if (!server) {
    FC_TRACE(FC_TRACE_DETAIL, kParticipantCategory,
             "LoginParticipantWithServerBypass() Server did not yet register!!!, oxp=" << serverAddress);
  }
  FCSharedPtr<Participant> participant = AddParticipant(key, participantName, displayName, address, server);
  if (!participant) {
    FC_TRACE(FC_TRACE_ERROR, kParticipantCategory,
             "LoginParticipantWithServerBypass() Failed to add as new participant" << key);
    return false;
  }
  // Applies to types 22 to 29 as well, which LoginParticipant() leaves Online.
  participant->SetStatus(PRESENCE_STATUS_INITIALIZING);
  participant->SetDisplayName(displayName);
  return ConfirmLogin("LoginParticipantWithServerBypass", participant, server);
}

}  // namespace Presence
