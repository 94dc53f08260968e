/*
 * Turns changes in the presence model into playback volumes and host requests. Link callbacks
 * reach Conference, which works out who hears whom and how loud, and Participant::SetVolume passes
 * the result to the data connection. ParticipantConfLink also reports its own volume through
 * SendVolume and Participant::SendRawDataTo, at once or after its timer has run out. Only a
 * participant marked local gets anything through; that mark and the weak connection reference
 * share one mutex, which is released before the connection is used. The collections at the end
 * create the items, and the RequestMessage builders fill in the requests.
 */
#include "base/clientitems.h"

#include <boost/assert.hpp>

#include "base/clientpresencemanager.h"
#include "base/sxcommandtable.h"
#include "twfc/fctrace.h"

namespace IClient {

namespace {
constexpr const char* kPresence = "Presence";
constexpr const char* kCollections = "Collections";

// Link statuses.
constexpr int32_t kStatusListen = 1;

// A model item of the station is always one of this layer's classes; an item
// of another kind (only possible in a mis-wired model) is skipped.
Participant* AsClient(const FCSharedPtr<Presence::Participant>& participant) {
  // Gives null for a null item as well as for one of another class, so callers need a single
  // check. The pointer owns nothing and is valid only while a shared pointer holds the item.
  return dynamic_cast<Participant*>(participant.get());
}
}  // namespace

// ---- Server ------------------------------------------------------------

Server::~Server() { FC_TRACE(FC_TRACE_VERBOSE, kCollections, "~Server() ipAddress=" << GetIP()); }
// The server callbacks only trace; no volume depends on a server's name, status or address.
// SendRawDataTo reads the address afresh for each request, so a changed one needs no handling
// here.
void Server::OnNameChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kCollections, "OnNameChanged() called"); }
void Server::OnStatusChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kCollections, "OnStatusChanged() called"); }
void Server::OnOXPAddressChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kCollections, "OnOXPAddressChanged() called"); }
void Server::OnIPAddressChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kCollections, "OnIPAddressChanged() called"); }
void Server::OnPotentiallyOfflineChanged() {
  FC_TRACE(FC_TRACE_PROTOCOL, kCollections, "OnPotentiallyOfflineChanged() called");
}

// ---- Conference --------------------------------------------------------

Conference::~Conference() { FC_TRACE(FC_TRACE_VERBOSE, kPresence, "IClient::~Conference() confName=" << GetName()); }
void Conference::OnNameAndStatusChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnNameAndStatusChanged() called"); }
void Conference::OnStatusChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnStatusChanged() called"); }
void Conference::OnNameChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnNameChanged() called"); }
void Conference::OnTearDown() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnTearDown() called"); }
void Conference::OnConferenceLinkAdded(const FCSharedPtr<Presence::ConfConfLink>&) {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnConferenceLinkAdded() called");
}
void Conference::OnConferenceLinkRemoved(const FCSharedPtr<Presence::ConfConfLink>&) {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnConferenceLinkRemoved() called");
}
void Conference::OnAudioDetectionChanged(bool detected) {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnAudioDetectionChanged() called " << detected);
}

// The new link is paired with every other link of the conference. UpdateVolumeBothWays skips the
// link by its key, so the result is the same whether or not the list already holds it.
void Conference::OnParticipantLinkAdded(const FCSharedPtr<Presence::ParticipantConfLink>& link, bool isProgram) {
  FC_TRACE(FC_TRACE_VERBOSE, kPresence, "Conference::OnParticipantLinkAdded() - " << link->GetKey());
  // Programs are mixed by their own level, not by the conference volumes.
  if (!isProgram) UpdateVolumeBothWays(link);
}

void Conference::OnParticipantLinkRemoved(const FCSharedPtr<Presence::ParticipantConfLink>& link) {
  FC_TRACE(FC_TRACE_VERBOSE, kPresence, "Conference::OnParticipantLinkRemoved() - " << link->GetKey());
  FCSharedPtr<Presence::Participant> talker = link->GetParticipant();
  FCSharedPtr<Presence::Conference> conference = link->GetConference();
  // Both ends are needed to name the pair of talker and conference that is to be removed.
  if (!talker || !conference) return;
  // The removed link is already out of the list; everyone left stops
  // hearing its participant through this conference.
  for (const auto& other : LinksSnapshot()) {
    // A negative volume removes the pair from the listener's call, while 0 would keep the pair at
    // volume zero. Listeners that are not local are turned away inside SetVolume.
    if (Participant* listener = AsClient(other->GetParticipant())) listener->SetVolume(*talker, *conference, -1);
  }
}

// Copies the shared pointers so that callers loop over a fixed set: the links stay alive and the
// loop stays valid even if the conference's list changes meanwhile.
std::vector<FCSharedPtr<Presence::ParticipantConfLink>> Conference::LinksSnapshot() const {
  std::vector<FCSharedPtr<Presence::ParticipantConfLink>> links;
  GetParticipantLinks().ForEach([&](const FCSharedPtr<Presence::ParticipantConfLink>& link) {
    links.push_back(link);
    return true;
  });
  return links;
}

// Sets both directions for each pair the link forms. The level comes from the listener's link, and
// the talker's link status decides whether it is used. Example: p has status 1 and volume 5000, q
// has status 2 and volume 8000. Then q hears p at 0, because p only listens, and p hears q at
// 5000. If p changes to status 2, q hears p at 8000.
void Conference::UpdateVolumeBothWays(const FCSharedPtr<Presence::ParticipantConfLink>& link) {
  FCSharedPtr<Presence::Participant> p = link->GetParticipant();
  FCSharedPtr<Presence::Conference> c = link->GetConference();
  if (!p || !c) return;
  FC_TRACE(FC_TRACE_VERBOSE, kPresence, "UpdateVolumeBothWays()" << link->GetKey());
  Participant* self = AsClient(p);
  const bool selfLocal = self != nullptr && self->IsLocal();
  const int32_t selfStatus = link->GetStatus();
  const uint16_t selfVolume = link->GetEffectiveVolume();
  for (const auto& other : LinksSnapshot()) {
    // Without this the participant would be given a volume for hearing itself.
    if (other->GetKey() == link->GetKey()) continue;
    FCSharedPtr<Presence::Participant> q = other->GetParticipant();
    Participant* peer = AsClient(q);
    // Also covers a link whose participant has not arrived yet, so q can be dereferenced below.
    if (peer == nullptr) continue;
    if (peer->IsLocal()) {
      // Here the peer listens, so its own link supplies the volume and the status of the changed
      // link can silence it.
      peer->SetVolume(*p, *c, selfStatus == kStatusListen ? 0 : other->GetEffectiveVolume());
    }
    if (selfLocal) {
      // The reverse direction: the changed link supplies the volume and the other link's status
      // can silence it.
      self->SetVolume(*q, *c, other->GetStatus() == kStatusListen ? 0 : selfVolume);
    }
  }
}

void Conference::UpdateVolume(const FCSharedPtr<Presence::ParticipantConfLink>& link) {
  UpdateVolume(link, link->GetEffectiveVolume());
}

// One direction only: the link's own participant is the listener and hears the others at the given
// volume. What the others hear does not depend on this volume, so their settings stay. The volume
// is a parameter so that muting can pass 0 while the stored value is kept. With three links in the
// conference, two pairs are set.
void Conference::UpdateVolume(const FCSharedPtr<Presence::ParticipantConfLink>& link, uint16_t volume) {
  FCSharedPtr<Presence::Participant> p = link->GetParticipant();
  FCSharedPtr<Presence::Conference> c = link->GetConference();
  Participant* listener = AsClient(p);
  if (listener == nullptr || !c) return;
  const std::vector<FCSharedPtr<Presence::ParticipantConfLink>> links = LinksSnapshot();
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence,
           "Conference::UpdateVolume() - looping through " << links.size() << " links in" << c->GetKey());
  for (const auto& other : links) {
    if (other->GetKey() == link->GetKey()) continue;
    FCSharedPtr<Presence::Participant> q = other->GetParticipant();
    if (!q) continue;
    const int32_t status = other->GetStatus();
    // The talker's status selects the action: the listed values take the new volume, and an
    // unknown one is traced and its pair left as it was.
    switch (status) {
      case 0:
      case 2:
      case 3:
      case 10:
      case 11:
        listener->SetVolume(*q, *c, volume);
        break;
      // A talker that only listens keeps its present setting; UpdateVolumeBothWays is where such a
      // pair gets 0. Setting the volume here would undo that.
      case kStatusListen:
        break;
      default:
        FC_TRACE(FC_TRACE_ERROR, kPresence, "UpdateVolume permission UNKNOWN, perm=" << status);
        break;
    }
  }
}

// ---- ConfConfLink ------------------------------------------------------

void ConfConfLink::OnIFBDimLevelChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnIFBDimLevelChanged() called"); }

// ---- Participant -------------------------------------------------------

Participant::Participant(const Presence::ParticipantKey& key, Presence::ParticipantData& data,
                         const std::shared_ptr<IDataConnection>& connection)
    : Presence::Participant(key, data), m_isLocal(connection != nullptr), m_dataConnection(connection) {
  // Being local is decided by whether a connection was given, not by whether it still exists. The
  // reference is weak, so a local participant can later find its connection gone, and the senders
  // below check for both cases.
  FC_TRACE(FC_TRACE_DETAIL, kPresence,
           "Participant::Participant()" << key << " Displayname=" << GetDisplayName() << " oxpAddr=" << GetOXPAddress()
                                        << " status=" << GetStatus() << " local=" << (m_isLocal ? 1 : 0));
}

// Attaches a new connection and makes the participant local; nothing in this class makes it remote
// again. The flag and the reference change under one lock, so a reader never sees one without the
// other.
void Participant::ResetOXPDataConnection(const std::shared_ptr<IDataConnection>& connection) {
  // The connection must not be null: its token is read below, and the participant is marked local
  // on the strength of it.
  BOOST_ASSERT_MSG(connection != nullptr, "pConn");
  std::lock_guard<std::mutex> lock(m_connectionMutex);
  if (!m_isLocal) {
    FC_TRACE(FC_TRACE_DETAIL, kPresence,
             "Participant::ResetOXPDataConnection UpConverting participant" << m_key << " to local Participant!!!");
  }
  // An expired reference locks to null, which differs from the connection passed in, so a dead
  // connection is replaced even on a participant that is already local.
  if (m_dataConnection.lock() == connection) return;
  FC_TRACE(FC_TRACE_DETAIL, kPresence,
           "Participant::ResetOXPDataConnection() - update participant's OXP data connection ("
               << m_key << ", token=" << connection->GetToken() << ", isConnected=" << connection->IsOpen());
  m_dataConnection = connection;
  m_isLocal = true;
}

bool Participant::IsLocal() const {
  std::lock_guard<std::mutex> lock(m_connectionMutex);
  return m_isLocal;
}

// May return null, for a remote participant or when the connection is gone. A non-null result
// keeps the connection alive as long as the caller holds it.
std::shared_ptr<IDataConnection> Participant::GetDataConnection() const {
  std::lock_guard<std::mutex> lock(m_connectionMutex);
  return m_dataConnection.lock();
}

// Sends a request from this participant to its server. Every failure is traced and the request
// dropped; the caller gets no result and nothing is tried again.
void Participant::SendRawDataTo(const RequestMessage& message) {
  // Declared outside the block so that the strong reference outlives the lock. The send then runs
  // without the mutex, which is not recursive: a call back into IsLocal during the send would
  // otherwise deadlock.
  std::shared_ptr<IDataConnection> connection;
  {
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    if (!m_isLocal) {
      FC_TRACE(FC_TRACE_ERROR, kPresence,
               "Participant::SendRawDataTo: FIX this !! -> sending sxmessage from non local participants "
                   << message.command);
      return;
    }
    connection = m_dataConnection.lock();
  }
  if (!connection) {
    // A volume report that finds no connection is traced at a different level from other lost
    // requests.
    if (message.command == CMD_UPDATE_CONF_VOLUME) {
      FC_TRACE(FC_TRACE_LIFE, kPresence,
               "SendToServer() Did not transmit CMD_UPDATE_CONF_VOLUME, remote participant -" << m_key);
    } else {
      FC_TRACE(FC_TRACE_ERROR, kPresence,
               "SendToServer() Did not transmit " << message.command << ", remote participant -" << m_key);
    }
    return;
  }
  // The server supplies the destination address, so without one the request cannot be addressed.
  FCSharedPtr<Presence::Server> server = GetServer();
  if (!server) {
    FC_TRACE(FC_TRACE_ERROR, kPresence, "SendToServer() Failed to transmit message , pServer(null)");
    return;
  }
  const OXPAddress to = server->GetOXPAddress();
  if (connection->SendRequest(GetOXPAddress(), to, message) < 1) {
    FC_TRACE(FC_TRACE_ERROR, kPresence, "SendToServer() Failed to transmit message to " << to);
  }
}

// This participant is the listener and other is the talker. A negative volume removes the pair.
// When the connection has gone, the call does nothing.
void Participant::SetVolume(const Presence::Participant& other, const Presence::Conference& conference,
                            int32_t volume) {
  std::shared_ptr<IDataConnection> connection;
  {
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    if (!m_isLocal) {
      FC_TRACE(FC_TRACE_PROTOCOL, kPresence,
               "SetVolume() Did not transmit volume, remote participant -" << m_key << ", volume=" << volume);
      return;
    }
    connection = m_dataConnection.lock();
  }
  if (connection) connection->SetVolumeForIncomingUser(other.GetKey().GetId(), conference.GetKey().GetId(), volume);
}

// Clears the listener's side of a removed link. Conference::OnParticipantLinkRemoved does the
// talker's side, in the calls of those who remain.
void Participant::OnConferenceLinkRemoval(const FCSharedPtr<Presence::ParticipantConfLink>& link) {
  if (!IsLocal()) return;
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence,
           "OnConferenceLinkRemoval() removing" << link->GetKey() << " " << m_key << " from all incoming tracks");
  // Given the station's own key, the call drops this conference's volume
  // from every talker.
  if (FCSharedPtr<Presence::Conference> conference = link->GetConference()) SetVolume(*this, *conference, -1);
}

void Participant::OnStatusChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnStatusChanged() called"); }
void Participant::OnDisplayNameChanged() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnDisplayNameChanged() called"); }
void Participant::OnParticipantEvents() {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnParticipantEvents() called " << GetEvents());
}
void Participant::OnExternalConnectionStatus() {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnExternalConnectionStatus() called " << GetExternalConnectionStatus());
}
void Participant::OnConferenceLinkAdded(const FCSharedPtr<Presence::ParticipantConfLink>&) {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnConferenceLinkAdded() called");
}
void Participant::OnServerSet() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnServerSet() called"); }
void Participant::OnAudioDetectionChange(bool detected) {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnAudioDetectionChange() called " << detected);
}

// ---- ParticipantConfLink ----------------------------------------------

ParticipantConfLink::ParticipantConfLink(const Presence::ParticipantConfLinkKey& key,
                                         Presence::ParticipantConfLinkData& data)
    // Built stopped: the interval is given at each arming.
    : Presence::ParticipantConfLink(key, data),
      m_volumeStableTimer(PNotifier(new OnVolumeStableTimeout_PNotifier(this)), 0) {}

ParticipantConfLink::~ParticipantConfLink() = default;

// A status change can turn a talker into a listener or back, which affects what the others hear,
// so both directions are set again. Status 0 leaves the volumes as they are.
void ParticipantConfLink::OnStatusChanged() {
  if (GetStatus() == 0) return;
  FCSharedPtr<Presence::Conference> conference = GetConference();
  if (auto* client = dynamic_cast<Conference*>(conference.get())) client->UpdateVolumeBothWays(shared_from_this());
}

void ParticipantConfLink::OnVolumeChanged(uint16_t oldVolume) {
  FC_TRACE(FC_TRACE_VERBOSE, kPresence, "ParticipantConfLink::OnVolumeChanged() - oldVolume " << oldVolume);
  // While muted, neither the host nor the talkers' volumes are touched; the unmute sends the
  // stored volume.
  if (IsMuted()) return;
  const uint16_t volume = GetEffectiveVolume();
  // Going from silence to sound is reported at once, any other change only after the wait.
  // Example: 0 to 4000 is sent immediately; moving on to 4500 and then 5000 arms the timer, and
  // the value sent is the one in force when it fires.
  if (volume != 0 && oldVolume == 0) {
    // A wait left from an earlier change would report the volume a second time.
    m_volumeStableTimer.Stop();
    SendVolume(volume);
  } else {
    // The host hears of a moving volume once it has settled.
    m_volumeStableTimer.SetInterval(kVolumeStableMs);
  }
  FCSharedPtr<Presence::Conference> conference = GetConference();
  // Playback follows every change at once; only the report to the host may wait.
  if (auto* client = dynamic_cast<Conference*>(conference.get())) client->UpdateVolume(shared_from_this());
}

void ParticipantConfLink::OnMuteChanged() {
  FC_TRACE(FC_TRACE_VERBOSE, kPresence, "ParticipantConfLink::OnMuteChanged()");
  FCSharedPtr<Presence::Conference> conference = GetConference();
  auto* client = dynamic_cast<Conference*>(conference.get());
  if (!IsMuted()) {
    // A mute may still be waiting to be reported; the unmuted volume sent next replaces it.
    m_volumeStableTimer.Stop();
    SendVolume(GetVolume());
    if (client) client->UpdateVolume(shared_from_this());
    return;
  }
  // A stored volume of 0 was silent before the mute, so there is nothing to report or to silence.
  if (GetVolume() == 0) return;
  // An unmute before the timer fires stops it, so the host is not told of a very short mute.
  m_volumeStableTimer.SetInterval(kVolumeStableMs);
  // The talkers go silent at once; the stored volume stays for the unmute.
  if (client) client->UpdateVolume(shared_from_this(), 0);
}

// Reads the volume when the timer fires, not when it was armed, so several changes end in one
// report of the latest value.
void ParticipantConfLink::OnVolumeStableTimeout() { SendVolume(GetEffectiveVolume()); }

// The request carries the conference id first and the volume second. It is not sent when the link
// has no participant, and SendRawDataTo drops it for a remote one.
void ParticipantConfLink::SendVolume(uint16_t volume) {
  FCSharedPtr<Presence::Participant> participant = GetParticipant();
  if (Participant* client = AsClient(participant)) {
    client->SendRawDataTo(
        RequestMessage::TwoValues(CMD_UPDATE_CONF_VOLUME, GetKey().GetConferenceKey().GetId(), volume));
  }
}

// Gives the links of local participants of the listed types a starting volume; other types and
// remote participants keep what they have.
void ParticipantConfLink::OnRelationshipsComplete() {
  FCSharedPtr<Presence::Participant> participant = GetParticipant();
  Participant* client = AsClient(participant);
  if (client == nullptr || !client->IsLocal()) return;
  switch (client->GetType()) {
    case 1:   // User
    case 2:   // 4W
    case 3:   // SIP
    case 10:  // program
    case 12:  // option module 2W
    case 13:  // option module 4W
    case 16:  // stage announce
      break;
    default:
      return;
  }
  FC_TRACE(FC_TRACE_LIFE, kPresence,
           "ParticipantConfLink::SetParticipant - " << client->GetName() << " setting volume to max 10000");
  SetVolume(10000, false);
  // Passing 0 as the old volume selects the immediate path, so 10000 reaches the host without the
  // wait, unless the link is muted or its effective volume is 0. It also sets the talkers'
  // playback volumes.
  OnVolumeChanged(0);
}

void ParticipantConfLink::OnIFBDimLevelChanged() {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnIFBDimLevelChanged() called");
}
void ParticipantConfLink::OnCallIndicationChanged() {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnCallIndicationChanged() called");
}
void ParticipantConfLink::OnRMKIndication() { FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnRMKIndication() called"); }
void ParticipantConfLink::OnConferenceEvents() {
  FC_TRACE(FC_TRACE_PROTOCOL, kPresence, "OnConferenceEvents() called");
}

// ---- Collections -------------------------------------------------------

ServerCollection::ItemPtr ServerCollection::CreateItem(const Key& key, Data& data) {
  // The casts in this file expect the model to hold this layer's classes, so each collection
  // builds its own items.
  return std::make_shared<Server_>(key, data);
}
ConferenceCollection::ItemPtr ConferenceCollection::CreateItem(const Key& key, Data& data) {
  return std::make_shared<Conference_>(key, data);
}
ConferenceConfLinkCollection::ItemPtr ConferenceConfLinkCollection::CreateItem(const Key& key, Data& data) {
  return std::make_shared<ConfConfLink_>(key, data);
}
ParticipantConfLinkCollection::ItemPtr ParticipantConfLinkCollection::CreateItem(const Key& key, Data& data) {
  return std::make_shared<ParticipantConfLink_>(key, data);
}
ParticipantCollection::ItemPtr ParticipantCollection::CreateItem(const Key& key, Data& data) {
  std::shared_ptr<IDataConnection> connection;
  // Must come before the item is built, because the constructor decides from the connection
  // whether the participant is local. If the pointer stays null the participant starts as remote,
  // and ResetOXPDataConnection can make it local later.
  m_manager.DequeueParticipantConnection(key, connection);
  return std::make_shared<Participant_>(key, data, connection);
}

// ---- RequestMessage ----------------------------------------------------

RequestMessage RequestMessage::OneValue(uint32_t command, uint64_t value) {
  // In all five builders the shape tells which fields count; the fields not set keep their
  // defaults of zero or empty.
  RequestMessage m;
  m.shape = Shape::kOneValue;
  m.command = command;
  m.value1 = value;
  return m;
}
// The order of the values matters: SendVolume for conference 7 at 10000 gives value1 = 7 and
// value2 = 10000.
RequestMessage RequestMessage::TwoValues(uint32_t command, uint64_t value1, uint64_t value2) {
  RequestMessage m;
  m.shape = Shape::kTwoValues;
  m.command = command;
  m.value1 = value1;
  m.value2 = value2;
  return m;
}
RequestMessage RequestMessage::Text(uint32_t command, const std::string& text) {
  RequestMessage m;
  m.shape = Shape::kText;
  m.command = command;
  m.text = text;
  return m;
}
// Differs from ParticipantIds only in the shape, which alone tells what kind of ids the list
// holds. The list is copied, and an empty one is accepted.
RequestMessage RequestMessage::ConferenceIds(uint32_t command, const std::vector<uint32_t>& ids) {
  RequestMessage m;
  m.shape = Shape::kConferenceIds;
  m.command = command;
  m.ids = ids;
  return m;
}
RequestMessage RequestMessage::ParticipantIds(uint32_t command, const std::vector<uint32_t>& ids) {
  RequestMessage m;
  m.shape = Shape::kParticipantIds;
  m.command = command;
  m.ids = ids;
  return m;
}

}  // namespace IClient
