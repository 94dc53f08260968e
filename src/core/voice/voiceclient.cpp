// The voice client's connection life: creation and teardown, connecting and
// disconnecting with its linked clients, the dispatch of its connection
// events, authentication and media control.
#include "core/voice/voiceclient.h"

#include <algorithm>
#include <ostream>

#include "base/clientitems.h"
#include "base/clientpresencemanager.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/zelconferenceevents.h"
#include "interface/dataconnection.h"
#include "interface/oxpdatacall.h"
#include "presence/manager.h"
#include "twfc/boardidentity.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"

namespace {
const char* const kVoiceClientCategory = "ZELApp";

// The voice clients that are disconnected now, and how many are alive.
struct DisconnectedVoiceClients {
  ZelMutex mutex;
  std::vector<CVoiceClient*> clients ZEL_GUARDED_BY(mutex);
  // Counts constructed clients, connected or not. OnDisconnected compares it with the size of the
  // list to find out whether the last client has gone.
  size_t live ZEL_GUARDED_BY(mutex) = 0;
};
DisconnectedVoiceClients& Disconnected() {
  // Never destroyed: clients may die during static destruction.
  static DisconnectedVoiceClients* list = new DisconnectedVoiceClients;
  return *list;
}

// Not owned. While it is null, the event for the last lost server is logged and nothing is reset.
std::atomic<CVoiceClient::PresenceReset*> g_presenceReset{nullptr};
}  // namespace

// The event manager keeps the subscriber alive while it runs a handler; the
// subscriber reaches the client only through a weak reference, so an event
// in flight at teardown finds nothing to call.
class CVoiceClient::Subscription {
 public:
  // The event manager is given the small Target instead of the client, so a subscription does not
  // prolong the client's life. Verdict events are wanted by the main client alone, which is the
  // one that can have an authentication handler.
  Subscription(const std::shared_ptr<CVoiceClient>& client, bool authenticationResults)
      : m_target(std::make_shared<Target>(client)), m_results(authenticationResults) {
    fcEventManager::SubscribeIPEvent(fcEventIP::connectionCommand, &Subscription::OnConnection, m_target);
    if (m_results) fcEventManager::SubscribeIPEvent(fcEventIP::ipAuthenticateResult, &Subscription::OnResult, m_target);
  }
  // Unsubscribing names the same handler and Target pointer as the constructor did, and m_results
  // must still hold the constructor's value, or the verdict subscription would be left behind.
  ~Subscription() {
    fcEventManager::UnsubscribeIPEvent(fcEventIP::connectionCommand, &Subscription::OnConnection, m_target.get());
    if (m_results) {
      fcEventManager::UnsubscribeIPEvent(fcEventIP::ipAuthenticateResult, &Subscription::OnResult, m_target.get());
    }
  }

 private:
  struct Target {
    explicit Target(const std::shared_ptr<CVoiceClient>& c) : client(c) {}
    std::weak_ptr<CVoiceClient> client;
  };
  static void OnConnection(void* subscriber, const fcEvent& event) {
    const auto* connection = dynamic_cast<const fcEventConnectionOXP*>(&event);
    if (connection == nullptr) return;
    // The locked pointer keeps the client alive until the handler returns. If the owner lets go
    // meanwhile, the client's destructor runs here, on the thread that delivers the event.
    if (std::shared_ptr<CVoiceClient> client = static_cast<Target*>(subscriber)->client.lock()) {
      client->OnConnectionEvent(*connection);
    }
  }
  static void OnResult(void* subscriber, const fcEvent& event) {
    const auto* result = dynamic_cast<const fcEventIpAuthenticateResult*>(&event);
    if (result == nullptr) return;
    if (std::shared_ptr<CVoiceClient> client = static_cast<Target*>(subscriber)->client.lock()) {
      client->OnAuthenticateResult(static_cast<int32_t>(result->GetConnectionId()), result->IsAccepted());
    }
  }

  std::shared_ptr<Target> m_target;
  bool m_results;
};

// Creation takes two steps because the subscription needs a weak reference, and none can be made
// before a shared_ptr owns the client. With services.subscribe off, no event reaches the client
// through the event manager.
std::shared_ptr<CVoiceClient> CVoiceClient::Create(StationNameSetter* stationName, Delegate* delegate,
                                                   const Presence::ParticipantKey& key, int32_t clientType,
                                                   const Services& services) {
  std::shared_ptr<CVoiceClient> client(new CVoiceClient(stationName, delegate, key, clientType, services));
  if (services.subscribe) client->m_subscription.reset(new Subscription(client, clientType == kMain));
  return client;
}

CVoiceClient::CVoiceClient(StationNameSetter* stationName, Delegate* delegate, const Presence::ParticipantKey& key,
                           int32_t clientType, const Services& services)
    : m_clientType(clientType),
      m_participantKey(key),
      m_services(services),
      m_delegate(delegate),
      m_stationName(stationName) {
  // Whether this handler exists decides later how OnAuthenticate answers: with it the delegate is
  // asked, without it the answer is given at once.
  if (clientType == kMain && delegate != nullptr) {
    m_authenticationHandler.reset(new AuthenticationHandler(*delegate, m_services.post));
  }
  DisconnectedVoiceClients& list = Disconnected();
  ZelLockGuard lock(list.mutex);
  ++list.live;
}

CVoiceClient::~CVoiceClient() {
  {
    // The client leaves the list before its members are torn down. Another client's OnDisconnected
    // calls ClearConferences on the listed clients under this same mutex, so it either finishes
    // first or no longer finds this one.
    DisconnectedVoiceClients& list = Disconnected();
    ZelLockGuard lock(list.mutex);
    list.clients.erase(std::remove(list.clients.begin(), list.clients.end(), this), list.clients.end());
    --list.live;
  }
  m_subscription.reset();
  // Joins the worker, which may still be inside the delegate's Authenticate. The delegate must
  // therefore live until this returns, and a slow check delays the destruction.
  m_authenticationHandler.reset();
}

bool CVoiceClient::Delegate::AcceptWithoutSoftwareCheck() {
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
           "CVoiceClient::Delegate::Authenticate - host accepted without a software check (no update client)");
  return true;
}

// Must run before Connect, which hands both names to CreateConnection. Program and stage-announce
// clients keep the names they have.
void CVoiceClient::UseStationDevices() {
  if (m_clientType == kMain) {
    m_playbackDeviceName = "/dev/pcmrnwout";
    m_recordDeviceName = "/dev/pcmpnwin";
  } else if (m_clientType == kOther) {
    m_playbackDeviceName = "/dev/pcmrnwoutext";
    m_recordDeviceName = "/dev/pcmpnwinext";
  }
}

void CVoiceClient::SetPresenceReset(PresenceReset* reset) { g_presenceReset.store(reset); }

// This accessor and the three after it prefer the service given at creation and fall back to the
// process-wide instance. A given service is held as a plain pointer, so it must outlive the
// client.
IClientManager& CVoiceClient::Commands() {
  return m_services.clientManager != nullptr ? *m_services.clientManager : IClientManager::Instance();
}
ZELConfig& CVoiceClient::Config() { return m_services.config != nullptr ? *m_services.config : ZELConfig::Instance(); }
IClient::Manager& CVoiceClient::PresenceModel() {
  return m_services.presence != nullptr ? *m_services.presence : IClient::Manager::Instance();
}
IClientConfig& CVoiceClient::ClientConfig() {
  return m_services.clientConfig != nullptr ? *m_services.clientConfig : IClientConfig::Instance();
}
void CVoiceClient::Post(fcEvent* event) {
  if (m_services.post) {
    m_services.post(event);
  } else {
    fcPostEvent(event);
  }
}
// A negative board type in the services means that none was given, and the board identity is asked
// instead; 0 counts as a given type.
int32_t CVoiceClient::BoardType() const {
  return m_services.boardType >= 0 ? m_services.boardType : BoardIdentity::GetBoardType();
}

// The posted call holds the plain delegate pointer and not the client. It may thus run after the
// client is gone, but the delegate has to exist until the UI thread has worked through its queue.
void CVoiceClient::PostToUi(void (Delegate::*member)()) {
  Delegate* delegate = m_delegate;
  if (delegate == nullptr) return;
  Post(NewExecutableOnUIMethod([delegate, member] { (delegate->*member)(); }));
}

void CVoiceClient::Connect() {
  uint16_t port = 0;
  const std::string address = ClientConfig().GetMediaServerAddress(port);
  // Whether the address can be called is the OXP manager's to say: it logs
  // and refuses an unusable one when it makes the call.
  FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory, "CVoiceClient::Connect - media server " << address << ":" << port);
  std::string displayName;
  if (m_clientType == kMain || m_clientType == kOther) {
    displayName = Config().GetStationName();
  } else if (m_clientType == kProgram) {
    displayName = Config().GetProgramLabel();
  } else {
    displayName = Config().GetStageAnnounceLabel();
  }
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
           "Voice client '" << displayName << "' is connecting to media server IP " << address << ":" << port
                            << " (myConnectionId " << myConnectionId.load() << ")");
  // Held from before the connection is made until its id is stored. OnConnectionEvent takes the
  // same mutex before it compares ids, so an early event of the new connection is not thrown away
  // as belonging to somebody else.
  ZelLockGuard connecting(m_connectMutex);
  // A local copy goes into the call because the member is atomic; the value found in it afterwards
  // is stored, also when the call reports a probable duplicate.
  int32_t id = myConnectionId.load();
  const uint32_t key = m_participantKey.GetId();
  if (!Commands().CreateConnection(id, myUsername, displayName, key, address, port, m_playbackDeviceName,
                                   m_recordDeviceName)) {
    FC_TRACE(
        FC_TRACE_LIFE, kVoiceClientCategory,
        "CVoiceClient::Connect: Probable duplicate connection for " << myUsername << " --> newConnectionId=" << id);
  }
  myConnectionId.store(id);
  // Usable ids start at 1, the same limit by which OnNewConnection decides whether an id was known
  // before.
  if (id < 1) {
    FC_TRACE(FC_TRACE_ERROR, kVoiceClientCategory, "Connect - bad connection ID received - myConnectionId=" << id);
  }
}

// The cleanup runs here at once instead of waiting for the disconnect event. If that event still
// arrives with the same id, OnDisconnected runs a second time, so its steps have to stand
// repetition.
void CVoiceClient::Disconnect() {
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
           "Voice client is disconnecting (myConnectionId " << myConnectionId.load() << ")");
  Commands().DestroyConnection(myConnectionId.load());
  OnDisconnected();
}

void CVoiceClient::OnConnected() {
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
           "CVoiceClient::OnConnected - myUsername=" << myUsername << ", myConnectionId=" << myConnectionId.load());
  {
    // Leaving the list comes first: from here on this client counts as present, and another
    // client's disconnect does not clear the conferences of all.
    DisconnectedVoiceClients& list = Disconnected();
    ZelLockGuard lock(list.mutex);
    list.clients.erase(std::remove(list.clients.begin(), list.clients.end(), this), list.clients.end());
  }
  // A program client's media is the program's: it stays as it is.
  if (m_clientType != kProgram) PauseOutgoingMedia();
  // Linked clients follow the main client's connection. Their Connect runs with m_linkedMutex
  // held, so nothing it calls on this thread may add or remove linked clients of this object.
  if (m_clientType == kMain) {
    ZelLockGuard lock(m_linkedMutex);
    for (const auto& linked : m_linkedClients) linked->Connect();
  }
  m_connected.store(true);
  // A client of type kOther has no connection state of its own for the UI, so its changes are not
  // reported to the delegate; OnDisconnected and OnKeepAlive make the same exception.
  if (m_clientType != kOther) PostToUi(&Delegate::OnConnected);
}

void CVoiceClient::OnDisconnected() {
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
           "CVoiceClient::OnDisconnected - myUsername=" << myUsername << ", myConnectionId=" << myConnectionId.load());
  {
    // This lock has to end with the block, because the Disconnect calls on the linked clients
    // further down come back to OnDisconnected and take the same mutex.
    DisconnectedVoiceClients& list = Disconnected();
    ZelLockGuard lock(list.mutex);
    // The search keeps a repeated disconnect from entering the client twice, which would make the
    // list reach the live count too early.
    if (std::find(list.clients.begin(), list.clients.end(), this) == list.clients.end()) list.clients.push_back(this);
    // With every voice client gone, none keeps its conferences.
    if (list.clients.size() == list.live) {
      // With a main client and three linked ones, the main client's entry makes the list 1 of 4
      // and nothing is cleared; the last linked client makes it 4 of 4 and all four are cleared. A
      // client that was created but has not yet disconnected is counted as live without being
      // listed, so it holds the clearing back. ClearConferences runs under the list's mutex and
      // must not take it again.
      for (CVoiceClient* client : list.clients) client->ClearConferences();
    }
  }
  // A verdict still being worked out belongs to the lost connection; cancelling makes the worker
  // drop it.
  if (m_authenticationHandler) m_authenticationHandler->CancelAuthentication();
  if (m_clientType == kMain) {
    ZelLockGuard lock(m_linkedMutex);
    // Each linked client destroys its own connection and runs its own OnDisconnected, one after
    // the other on this thread, before the main client's flag is cleared.
    for (const auto& linked : m_linkedClients) linked->Disconnect();
    m_gpioLinksAnnounced.store(false);
    Config().UpdateGpioConferenceLinks(static_cast<uint32_t>(myConnectionId.load()), false);
  }
  m_connected.store(false);
  if (m_clientType != kOther) PostToUi(&Delegate::OnDisconnected);
  UnlinkAllPublished();
}

// For a main client with an id the flag is not enough: the participant's data connection must also
// hold an established call. A missing participant, connection or call counts as not connected.
// Other clients, and a main client whose id is -1, answer from the flag alone.
bool CVoiceClient::IsConnected() {
  const bool connected = m_connected.load();
  if (m_clientType != kMain || myConnectionId.load() == -1) return connected;
  auto participant = std::dynamic_pointer_cast<IClient::Participant>(PresenceModel().GetParticipant(m_participantKey));
  if (!participant) return false;
  std::shared_ptr<IClient::IDataConnection> connection = participant->GetDataConnection();
  // The plain pointer is borrowed from the shared pointer above, which has to stay in scope while
  // it is used.
  const auto* data = dynamic_cast<const OxpDataConnection*>(connection.get());
  if (data == nullptr || !data->GetCall()) return false;
  return data->GetCall()->IsCallEstablished() && connected;
}

// True for an empty list, so a client without linked clients does not hold its caller up.
bool CVoiceClient::AreLinkedClientsConnected() {
  ZelLockGuard lock(m_linkedMutex);
  for (const auto& linked : m_linkedClients) {
    if (!linked->IsConnected()) return false;
  }
  return true;
}

// Null and duplicates are refused. A client added while this one is connected has missed the loop
// in OnConnected, so it is connected here, after the lock is released.
void CVoiceClient::AddLinkedClient(const std::shared_ptr<CVoiceClient>& client) {
  if (!client) return;
  {
    ZelLockGuard lock(m_linkedMutex);
    if (std::find(m_linkedClients.begin(), m_linkedClients.end(), client) != m_linkedClients.end()) {
      FC_TRACE(FC_TRACE_ERROR, kVoiceClientCategory, "CVoiceClient::AddLinkedClient() ERROR client already present");
      return;
    }
    m_linkedClients.push_back(client);
  }
  if (m_connected.load()) client->Connect();
}

void CVoiceClient::RemoveLinkedClient(const std::shared_ptr<CVoiceClient>& client) {
  bool removed = false;
  {
    ZelLockGuard lock(m_linkedMutex);
    const auto end = std::remove(m_linkedClients.begin(), m_linkedClients.end(), client);
    // std::remove only moves the kept entries forward; a new end that differs from the old one
    // shows that the client was in the list. An unknown client is therefore not disconnected.
    removed = end != m_linkedClients.end();
    m_linkedClients.erase(end, m_linkedClients.end());
  }
  if (removed && m_connected.load()) client->Disconnect();
}

// The new id is taken over in any case. From -1 to 4 it is stored without a warning; from 3 to 4
// it is stored and the change is logged as an error.
void CVoiceClient::OnNewConnection(int32_t newConnectionId) {
  const int32_t old = myConnectionId.load();
  if (newConnectionId != old) {
    // The first connection's id may arrive before Connect has stored it:
    // only a change of a known id is worth a warning.
    if (old >= 1) {
      FC_TRACE(FC_TRACE_ERROR, kVoiceClientCategory,
               "CVoiceClient::OnNewConnection - received a different connection id (myConnectionId="
                   << old << ", newConnectionId=" << newConnectionId << ")");
    }
    myConnectionId.store(newConnectionId);
  }
  FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
           "CVoiceClient::OnNewConnection() - "
               << "myUsername=" << myUsername << ", myConnectionId=" << newConnectionId
               << ", recordDeviceName=" << m_recordDeviceName << ", playbackDeviceName=" << m_playbackDeviceName);
}

void CVoiceClient::PauseOutgoingMedia() {
  FC_TRACE(
      FC_TRACE_DETAIL, kVoiceClientCategory,
      "CVoiceClient::PauseOutgoingMedia - myUsername " << myUsername << ", myConnectionId " << myConnectionId.load());
  // Cleared whatever PauseMedia does, as its result is not looked at; ResumeOutgoingMedia, by
  // contrast, sets the flag back when its command fails.
  m_sending.store(false);
  Commands().PauseMedia(myConnectionId.load(), 1);
}

void CVoiceClient::ResumeOutgoingMedia() {
  FC_TRACE(
      FC_TRACE_DETAIL, kVoiceClientCategory,
      "CVoiceClient::ResumeOutgoingMedia - myUsername " << myUsername << ", myConnectionId " << myConnectionId.load());
  m_sending.store(true);
  if (!Commands().ResumeMedia(myConnectionId.load(), 1)) {
    // Nothing is sent: the flag must not claim otherwise.
    m_sending.store(false);
    FC_TRACE(
        FC_TRACE_ERROR, kVoiceClientCategory,
        "CVoiceClient::ResumeOutgoingMedia() ResumeMedia failed ( myConnectionId = " << myConnectionId.load() << " ).");
  }
}

void CVoiceClient::EnableRouterAudioDetection(bool enable) {
  // The exchange lets one caller through, even if several come at once. Later calls send nothing,
  // whatever enable says, until OnAuthenticated clears the flag.
  if (m_routerAudioDetectionRequested.exchange(true)) return;
  Commands().SetRouterAudioDetectionEnabled(myConnectionId.load(), enable);
}

void CVoiceClient::Dump(std::ostream& out) {
  out << "( connID:" << myConnectionId.load() << m_participantKey
      << (m_sending.load() ? " OUTGOING_MEDIA" : " PAUSE_MEDIA")
      << (IsTalkingInAnyConference() ? " TALKING" : " LISTENING") << " )";
  // The shared lock covers the loop, so the records cannot change while they are written out, and
  // a slow stream holds up writers of the list.
  ZelReadLock lock(m_recordLock);
  for (const CConferencePermission& record : m_records) {
    out << "\n--> [" << record.conference->GetKey().GetId() << " confRequest:" << record.request
        << " autoJoin:" << (record.autoJoin ? 1 : 0) << " ]";
  }
}

void CVoiceClient::OnConnectionEvent(const fcEventConnectionOXP& event) {
  const uint32_t code = event.GetCode();
  const int32_t taskId = static_cast<int32_t>(event.GetConnectionId());
  // A Connect still storing the id of the connection it made (whose event
  // this may be) ends first.
  { ZelLockGuard connected(m_connectMutex); }
  // Subscribed clients all receive the connection events, so the id picks out the one concerned. A
  // mismatch is normal while linked clients exist, since the event may be theirs; a main client
  // without any logs it as an error.
  if (taskId != myConnectionId.load()) {
    if (m_clientType == kMain) {
      bool alone = false;
      {
        ZelLockGuard lock(m_linkedMutex);
        alone = m_linkedClients.empty();
      }
      if (alone) {
        FC_TRACE(FC_TRACE_ERROR, kVoiceClientCategory,
                 "OnConnectionEvent(" << code << ") - CONNECTION ID DOESN'T MATCH (myConnectionId="
                                      << myConnectionId.load() << ", eventTaskId=" << taskId << ")");
      }
    }
    return;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kVoiceClientCategory, "CVoiceClient::OnConnectionEvent( " << code << " )");
  // Null when the event is of another class. The cases that need conference data test it and
  // ignore such an event, even if its code fits.
  const auto* conference = dynamic_cast<const CConferenceConnectionEvent*>(&event);
  switch (code) {
    case fcEventConnectionOXP::kDataConnected:
      OnConnected();
      break;
    case fcEventConnectionOXP::kDisconnected:
      OnDisconnected();
      break;
    case fcEventConnectionOXP::kAuthenticated:
      OnAuthenticated();
      break;
    case fcEventConnectionOXP::kConferenceConfigUpdated:
      if (conference != nullptr) OnConferenceConfigUpdated(*conference);
      break;
    case fcEventConnectionOXP::kConferenceConfigRemoved:
      if (conference != nullptr) OnConferenceRemoved(*conference);
      break;
    case fcEventConnectionOXP::kStatusTalk:
    case fcEventConnectionOXP::kStatusListen:
    case fcEventConnectionOXP::kStatusTalkListen:
    case fcEventConnectionOXP::kStatusLeft:
      if (conference != nullptr) OnConferenceUpdated(*conference);
      break;
    // Both codes share one handler, which takes the call state from the presence model where it
    // can and looks at the code only when the link is gone.
    case fcEventConnectionOXP::kCallSet:
    case fcEventConnectionOXP::kCallCleared:
      if (conference != nullptr) OnConferenceCall(*conference);
      break;
    case fcEventConnectionOXP::kRemoteMicKill:
      if (conference != nullptr) OnConferenceRMK(*conference);
      break;
    case fcEventConnectionOXP::kParticipantStatus:
      if (const auto* status = dynamic_cast<const CParticipantEvent*>(&event)) OnStatusUpdate(*status);
      break;
    case fcEventConnectionOXP::kConfLinkMonitor:
    case fcEventConnectionOXP::kConfLinkIdle:
      if (conference != nullptr) OnConferenceLinkUpdated(*conference);
      break;
    case fcEventConnectionOXP::kVoiceDetected:
    case fcEventConnectionOXP::kSilenceDetected:
      if (m_clientType == kMain || m_clientType == kOther) OnVoxAction(code == fcEventConnectionOXP::kVoiceDetected);
      break;
    case fcEventConnectionOXP::kDestroyConnection:
      // From here on events that carry the old id fail the comparison at the top and are ignored.
      OnConnectionIdReset();
      break;
    case fcEventConnectionOXP::kAuthenticate:
      OnAuthenticate();
      break;
    case fcEventConnectionOXP::kKeepAliveMissed:
      OnKeepAlive(false);
      break;
    case fcEventConnectionOXP::kKeepAliveRecovered:
      OnKeepAlive(true);
      break;
    case fcEventConnectionOXP::kParticipantDisplayName:
      OnParticipantDisplayNameUpdate(event);
      break;
    case fcEventConnectionOXP::kLastServerDisconnected:
      FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory, "oxpConOnLastServerDisconnected");
      // The pointer is loaded once, so the value tested is the value used even if SetPresenceReset
      // changes it in between.
      if (PresenceReset* reset = g_presenceReset.load()) reset->ResetPresenceModel();
      break;
    default:
      break;
  }
}

// The work for the whole station is done once, by the main client: it tells the delegate, sets up
// router audio detection and asks for the conference list. Linked clients return early.
void CVoiceClient::OnAuthenticated() {
  const int32_t id = myConnectionId.load();
  if (m_clientType != kMain) {
    FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
             "CVoiceClient::OnAuthenticated - process bypass for myConnectionId " << id << " (i.e. OTHER, PGM or SA)");
    return;
  }
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
           "CVoiceClient::OnAuthenticated - myUsername " << myUsername << ", myConnectionId " << id);
  // Called directly on the thread that delivers the event, unlike the connected and disconnected
  // notices, which go through PostToUi.
  if (m_delegate != nullptr) m_delegate->OnAuthenticated(id);
  const int32_t board = BoardType();
  // On these two board types the command is not sent and the request flag keeps its value.
  if (board != 5 && board != 6) {
    if (Config().IsAnyKeysetInUseTally()) {
      Commands().SetRouterAudioDetectionEnabled(id, true);
      // Set so that a later EnableRouterAudioDetection does not send the command again for this
      // connection.
      m_routerAudioDetectionRequested.store(true);
    } else {
      // Cleared so that EnableRouterAudioDetection can send its command once, for example when a
      // keyset gets its in-use tally after the connection was made.
      m_routerAudioDetectionRequested.store(false);
    }
  }
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory, "CVoiceClient::OnAuthenticated - requesting conference list...");
  Commands().RequestPublicConfList(id, 0);
}

// Answers the host's authentication request in one of two ways. Without a handler, true is
// reported at once; with one, the worker asks the delegate and the verdict comes back later as an
// event that ends in OnAuthenticateResult.
void CVoiceClient::OnAuthenticate() {
  const int32_t id = myConnectionId.load();
  if (!m_authenticationHandler) {
    FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
             "CVoiceClient::OnAuthenticate - process bypass for myConnectionId " << id << " (i.e. OTHER, PGM or SA)");
    Commands().SetAuthenticationResult(id, true);
    return;
  }
  m_authenticationHandler->RequestAuthentication(id);
}

void CVoiceClient::OnAuthenticateResult(int32_t connectionId, bool result) {
  const int32_t id = myConnectionId.load();
  // The verdict was posted and may be overtaken by a reconnect: a result for id 7 that arrives
  // when the client already has id 8 must not decide about connection 8.
  if (connectionId != id) {
    FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
             "CVoiceClient::OnAuthenticateResult - Received result for " << connectionId
                                                                         << " but connection changed to " << id);
    return;
  }
  FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
           "CVoiceClient::OnAuthenticateResult - myConnectionId " << id << " --> update process result is "
                                                                  << (result ? "GOOD" : "BAD"));
  // A refusal is passed on as well as an acceptance, so the connection gets its answer either way.
  Commands().SetAuthenticationResult(id, result);
  if (result) {
    FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
             "CVoiceClient::OnAuthenticateResult - delegate succeeded its authentication !!!");
  } else {
    FC_TRACE(FC_TRACE_ERROR, kVoiceClientCategory,
             "CVoiceClient::OnAuthenticateResult - delegate failed its authentication !!!");
  }
}

void CVoiceClient::OnConnectionIdReset() {
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory, "OnConnectionEvent - CONNECTION ID RESET TO -1 for " << myUsername);
  // The id goes before the cancel. A verdict that was posted just before the cancel still arrives,
  // but no longer matches -1 and is dropped by OnAuthenticateResult.
  myConnectionId.store(-1);
  if (m_authenticationHandler) m_authenticationHandler->CancelAuthentication();
}

void CVoiceClient::OnConferenceCall(const CConferenceConnectionEvent& event) {
  if (event.IsConferenceLink()) return;
  const Presence::ParticipantConfLinkKey& key = event.GetPartConfKey();
  auto link = PresenceModel().GetParticipantConfLink(key);
  if (link) {
    // The state comes from the link and not from the event code: if a call was set and cleared
    // again before this runs, the cleared state is what gets posted.
    const bool set = link->GetCall();
    FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
             "CVoiceClient::OnConferenceCall:" << key << ", set=" << (set ? "True" : "False"));
    Post(new ZELConferenceCallEvent(key, set));
  } else if (event.GetCode() == fcEventConnectionOXP::kCallCleared) {
    // A link that is already gone cannot be calling any more, so the clearing is still posted and
    // no call is left showing. A set for a missing link is merely logged.
    Post(new ZELConferenceCallEvent(key, false));
  } else {
    FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory, "CVoiceClient::OnConferenceCall: Could not find link " << key);
  }
}

void CVoiceClient::OnConferenceRMK(const CConferenceConnectionEvent& event) {
  if (event.IsConferenceLink()) return;
  const Presence::ParticipantConfLinkKey& key = event.GetPartConfKey();
  auto link = PresenceModel().GetParticipantConfLink(key);
  // Unlike a cleared call, a mic kill has no meaning without its link, so nothing is posted.
  if (!link) {
    FC_TRACE(FC_TRACE_ERROR, kVoiceClientCategory, "CVoiceClient::OnConferenceRMK: Could not find link" << key);
    return;
  }
  FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory, "CVoiceClient::OnConferenceRMK:" << key << key.GetConferenceKey());
  Post(new ZELConferenceRMKEvent(link->GetKey()));
}

void CVoiceClient::OnStatusUpdate(const CParticipantEvent& event) {
  FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
           "StatusUpdate:" << Presence::ParticipantKey(event.GetParticipantKey())
                           << " t=" << Presence::Manager::ParticipantTypeToString(event.GetParticipantType())
                           << " st=" << Presence::Manager::PresenceStatusToString(event.GetStatus())
                           << " potOffline=" << event.IsPotentiallyOffline());
  // The event is handed on by reference during the delivery, not posted, so the delegate must copy
  // what it wants to keep.
  if (m_delegate != nullptr) m_delegate->OnStatusUpdate(event);
}

void CVoiceClient::OnKeepAlive(bool recovered) {
  FC_TRACE(FC_TRACE_LIFE, kVoiceClientCategory,
           (recovered ? "CVoiceClient::OnKeepAliveRecovered - taskId=" : "CVoiceClient::OnKeepAliveMissed - taskId=")
               << myConnectionId.load());
  if (m_clientType == kOther) return;
  PostToUi(recovered ? &Delegate::OnKeepAliveRecovered : &Delegate::OnKeepAliveMissed);
}

void CVoiceClient::OnParticipantDisplayNameUpdate(const fcEventConnectionOXP& event) {
  const auto* update = dynamic_cast<const CParticipantDisplayNameEvent*>(&event);
  if (update == nullptr) return;
  if (m_clientType != kMain) {
    FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
             "CVoiceClient::OnParticipantDisplayNameUpdate - process bypass for myConnectionId "
                 << myConnectionId.load() << " (i.e. OTHER, PGM or SA)");
    return;
  }
  // Name changes of other participants are none of this client's business; only the station's own
  // user id goes further.
  if (update->GetParticipantKey() != Config().GetUserId()) return;
  const std::string stationName = Config().GetStationName();
  // Stops here when the names agree, so an event that carries the restored name does not set it
  // once more.
  if (update->GetDisplayName() == stationName) return;
  // The configured name wins: the host cannot rename the station.
  if (m_stationName != nullptr) m_stationName->SetStationName(stationName);
  FC_TRACE(FC_TRACE_DETAIL, kVoiceClientCategory,
           "CVoiceClient::OnParticipantDisplayNameUpdate - revert endpoint label to " << stationName);
}
