/*
 * Joins the station's voice clients, host link events, program conference, menus and REST access
 * in one application object. Events reach it through a shared relay or a UI handler; the handlers
 * match them by user name, connection id or conference key and then update the voice clients, the
 * presence model and the configuration. These collaborators come from m_services when supplied
 * there and from process-wide instances otherwise. The program conference is held weakly under
 * m_programMutex, and work for the UI passes through RunOnUiThread, whose guard the destructor
 * closes. The longer Init starts the parts and Deinit stops them, while the voice clients stay
 * until destruction.
 */
#include "application/appclient.h"

#include <rapidjson/document.h>

#include <boost/assert.hpp>
#include <cstdio>
#include <ostream>

#include "application/beltpackcontrols.h"
#include "application/frontpanelbuttons.h"
#include "application/restobjects.h"
#include "base/clientpresencemanager.h"
#include "clientpresence/zelclientpresence.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientcommandif.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/zelconferenceevents.h"
#include "http/client.h"
#include "http/server.h"
#include "presence/confconflink.h"
#include "presence/conference.h"
#include "presence/itemdata.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcfilemgtthread.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"
#include "twfc/systemutils.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/pages/conferencepages.h"
#include "ui/pages/keysetpages.h"
#include "ui/pages/masterpages.h"
#include "ui/pages/stationpages.h"

namespace {

constexpr const char* kCategory = "ZELAppClient";

// The label updates' one answer handler: a failed update is logged and not
// sent again until the next trigger.
class ConfToOxrErrorHandler : public http::ResponseHandler {
 public:
  void HandleResponse(http::ResponseContext& response) override {
    // Success needs both a 200 status and no client error, so a 204 answer is logged as a failure
    // too.
    if (response.GetStatus() == 200 && response.GetClientError() == http::NO_ERROR) return;
    // A client error is reported by its own text alone; status and body are logged only when the
    // exchange itself worked.
    if (response.GetClientError() != http::NO_ERROR) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "Connection update failed " << http::ClientErrroAsString(response.GetClientError()));
      return;
    }
    // The explicit size bounds the copy, so the body does not have to end in a zero byte.
    const std::string text(static_cast<const char*>(response.GetData()), response.GetDataSize());
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Connection update failed " << response.GetStatus() << " " << text);
  }
};

// Built on first use, which the language performs once even with several threads calling. All
// label updates share the object, so it must not hold state for a single request.
ConfToOxrErrorHandler& TheConfToOxrErrorHandler() {
  static ConfToOxrErrorHandler* handler = new ConfToOxrErrorHandler();  // in use until the process ends
  return *handler;
}

// Participant 0x1a2b gives "client_oxr.bpv2.00001a2b". OnNewConnection compares this name with the
// one in the event, so the zero padding and lower case matter.
std::string OtherClientUserName(uint32_t participant) {
  // Eight hex digits cover a whole 32-bit value, and the ninth place takes the terminating zero.
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%08x", participant);
  return std::string("client_oxr") + "." + "bpv2" + "." + hex;
}

}  // namespace

// The services parameter is moved from, so the web server and pairing read the member instead.
// Members are initialised in declaration order, which means m_services has to be declared before
// both of them.
CAppClient::CAppClient(Services services, RoleMenuRegistry* roleMenus)
    : CApplication(roleMenus),
      m_services(std::move(services)),
      m_oxrHttpClient(*this),
      m_restGate(std::make_shared<CRestGate>()),
      m_webServer(m_services.serverFactory),
      m_pairing(m_services.pairing),
      m_subscriptions(std::make_shared<EventRelay<CAppClient>>(this)) {
  // This handler lives from construction to the destructor and is not one of the parts that Deinit
  // stops.
  if (m_services.subscribe) {
    m_conferenceLinkHandler = std::make_unique<UIEventHandler<CAppClient, ZELConferenceLinkEvent>>(
        this, fcEventUI::uiConferenceLinkEvent, &CAppClient::OnConferenceLinkEvent);
  }
}

// The order matters: REST is closed first, then queued UI work, background work and the event
// subscriptions, and only afterwards are the HTTP client, the server and the main voice client
// given up.
CAppClient::~CAppClient() {
  CloseRest();
  {
    // A running piece of UI work holds this mutex, so the destructor waits here for it to finish.
    // Work that starts later finds alive false and returns.
    ZelLockGuard lock(m_uiWorkGuard->mutex);
    m_uiWorkGuard->alive = false;
  }
  StopBackgroundWork();
  Deinit();
  m_conferenceLinkHandler.reset();
  // Role reports and label updates find no client from now on; the writer
  // then finishes what is pending while the server still exists.
  m_httpClientDropped.store(true);
  ZELConfig& config = Config();
  config.GetRoleDelegate().UseHttpClient(nullptr);
  // Either configuration object may be absent, so each is tested before its pending file writes
  // are flushed.
  if (config.GetConfig() != nullptr) config.GetConfig()->GetFileMgt().Flush();
  if (config.GetWebConfig() != nullptr) config.GetWebConfig()->GetFileMgt().Flush();
  m_webServer.Stop();
  m_webServer.Release();
  // Undoes the call made in Init; the "voice clients" part has no stop action, so nothing else
  // releases it.
  SetMainVoiceClient(nullptr);
  // The page belongs to the menu factory, which outlives the application.
  SetStationNameMenu(nullptr);
}

// With a supplied configuration the process-wide instance is not touched here; PresenceModel and
// ClientCommands follow the same rule.
ZELConfig& CAppClient::Config() const {
  return m_services.config != nullptr ? *m_services.config : ZELConfig::Instance();
}

IClient::Manager& CAppClient::PresenceModel() const {
  return m_services.presence != nullptr ? *m_services.presence : IClient::Manager::Instance();
}

IClientCommandIF& CAppClient::ClientCommands() const {
  if (m_services.clientManager != nullptr) return *m_services.clientManager;
  return IClientManager::Instance();
}

// Events this class posts go through here, so a supplied post function sees them all in place of
// the event manager.
void CAppClient::Post(fcEvent* event, bool urgent) {
  if (m_services.post) {
    m_services.post(event, urgent);
  } else {
    fcEventManager::PostEvent(event, urgent);
  }
}

void CAppClient::RunOnUiThread(std::function<void()> work) {
  // Work still queued when the application goes does nothing; work that
  // runs holds the application until it is done.
  std::shared_ptr<UiWorkGuard> guard = m_uiWorkGuard;
  Post(NewExecutableOnUIMethod([guard, work = std::move(work)] {
         ZelLockGuard lock(guard->mutex);
         if (guard->alive) work();
       }),
       false);
}

// ---- Life cycle ----

void CAppClient::Init(ZELConfig& config) { CApplication::Init(config); }

// Registers three parts and then starts them: voice clients, event subscriptions, presence dump.
// The clients come first because the event handlers look them up, and a connection announced
// before they exist would be logged as an unknown user name.
void CAppClient::Init(IClientOxpManager& oxpManager, CVoiceClient::Delegate* primary, ZELConfig& config,
                      CVoiceClient::Delegate* secondary) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "-------------[ Begin - CAppClient::Init() ]-------------");
  CApplication::Init(oxpManager, config);
  // Begins with an empty list, so calling Init again does not register the same parts twice.
  m_clientParts = COwnedParts();
  // The voice clients and the presence classes' hold on the main one go
  // with this object (destructor), not at Deinit.
  m_clientParts.Add(
      "voice clients",
      [this, primary, secondary] {
        CreateVoiceClients(primary, secondary);
        SetMainVoiceClient(myVoiceClient);
        // Makes the first static conference that arrives recompute the keysets' assignment states,
        // see OnDefaultConferenceConfigEvent.
        m_assignmentRefreshPending.store(true);
      },
      nullptr);
  m_clientParts.Add(
      "IP events", [this] { Subscribe(); }, [this] { Unsubscribe(); });
  m_clientParts.Add(
      "presence dump", [this] { OpenPresenceDump(); }, nullptr);
  m_clientParts.StartAll();
}

void CAppClient::CreateVoiceClients(CVoiceClient::Delegate* primary, CVoiceClient::Delegate* secondary) {
  ZELConfig& config = Config();
  // Works on a copy, so filling the gaps below leaves m_services as it was. A service set
  // specifically for the voice clients wins over the application's own.
  CVoiceClient::Services clientServices = m_services.voiceClients;
  if (clientServices.config == nullptr) clientServices.config = m_services.config;
  if (clientServices.presence == nullptr) clientServices.presence = m_services.presence;

  // The main client takes its participant key from the configured user id, and ChangeRole and
  // SetStationName later address presence by that key.
  myVoiceClient = CVoiceClient::Create(this, primary, Presence::ParticipantKey(config.GetUserId()), CVoiceClient::kMain,
                                       clientServices);
  // The headset devices as the platform's driver interface names them.
  myVoiceClient->UseStationDevices();
  // OnNewConnection finds the client by this name, so it has to be set before connection events
  // are handled.
  myVoiceClient->myUsername = config.GetUserName();

  // Without a second delegate there is only the main client, so code that uses m_otherClient has
  // to test it first.
  if (secondary == nullptr) return;
  const uint32_t otherId = config.GetOtherUserId();
  m_otherClient =
      CVoiceClient::Create(this, secondary, Presence::ParticipantKey(otherId), CVoiceClient::kOther, clientServices);
  m_otherClient->UseStationDevices();
  m_otherClient->myUsername = OtherClientUserName(otherId);
  myVoiceClient->AddLinkedClient(m_otherClient);
}

// Does nothing when the services switch subscriptions off or when they are already in place, so a
// repeated call cannot register the handlers twice.
void CAppClient::Subscribe() {
  if (!m_services.subscribe || m_subscriptions->subscribed) return;
  fcEventManager::SubscribeIPEvent(fcEventIP::oxpCommand,
                                   &EventRelay<CAppClient>::Invoke<&CAppClient::OnConnectionEvent>, m_subscriptions);
  fcEventManager::SubscribeIPEvent(fcEventIP::connectionCommand,
                                   &EventRelay<CAppClient>::Invoke<&CAppClient::OnOxpConnectionEvent>, m_subscriptions);
  fcEventManager::SubscribeIPEvent(fcEventIP::appConferenceEvent,
                                   &EventRelay<CAppClient>::Invoke<&CAppClient::OnConferenceEvent>, m_subscriptions);
  fcEventManager::SubscribeUIEvent(fcEventUI::uiValidIpAddrObtained,
                                   &EventRelay<CAppClient>::Invoke<&CAppClient::OnValidIpAddrEvent>, m_subscriptions);
  m_subscriptions->subscribed = true;
}

// The destructor calls this too, so after an explicit Deinit the parts are asked to stop a second
// time.
void CAppClient::Deinit() { m_clientParts.StopAll(); }

void CAppClient::Unsubscribe() {
  // The flag is set only after all four subscriptions were made, and they are taken back as one
  // group. A subscription added to Subscribe needs its counterpart here.
  if (m_subscriptions->subscribed) {
    fcEventManager::UnsubscribeIPEvent(fcEventIP::appConferenceEvent,
                                       &EventRelay<CAppClient>::Invoke<&CAppClient::OnConferenceEvent>,
                                       m_subscriptions.get());
    fcEventManager::UnsubscribeIPEvent(
        fcEventIP::oxpCommand, &EventRelay<CAppClient>::Invoke<&CAppClient::OnConnectionEvent>, m_subscriptions.get());
    fcEventManager::UnsubscribeIPEvent(fcEventIP::connectionCommand,
                                       &EventRelay<CAppClient>::Invoke<&CAppClient::OnOxpConnectionEvent>,
                                       m_subscriptions.get());
    fcEventManager::UnsubscribeUIEvent(fcEventUI::uiValidIpAddrObtained,
                                       &EventRelay<CAppClient>::Invoke<&CAppClient::OnValidIpAddrEvent>,
                                       m_subscriptions.get());
    m_subscriptions->subscribed = false;
  }
  // Runs even when nothing was subscribed. The relay was given a plain pointer to this object and
  // can be shared beyond it, so the link has to be cut before the object goes.
  m_subscriptions->Detach();
}

// ---- Connection and conference events ----

void CAppClient::OnConnectionEvent(const fcEvent& event) {
  // An event of another class yields null and is dropped without a trace.
  const auto* command = dynamic_cast<const fcEventCommandOXP*>(&event);
  if (command == nullptr) return;
  const uint32_t code = command->GetCode();
  switch (code) {
    case fcEventCommandOXP::kNewConnection: {
      const auto* connection = dynamic_cast<const CNewConnectionEvent*>(command);
      if (connection != nullptr) OnNewConnection(*connection);
      // A new connection brings the host's conferences again: the keysets'
      // assignment states are recomputed with the first of them.
      m_assignmentRefreshPending.store(true);
      return;
    }
    case 1:
    case fcEventCommandOXP::kRoleChanged:
      // A role change reassigns the keysets' channels.
      m_assignmentRefreshPending.store(true);
      return;
    case fcEventCommandOXP::kDestroyConnection:
      // The work is queued rather than run in this handler, and it is skipped if the application
      // has gone by then.
      RunOnUiThread([this] { OnConnectionDestroyed(); });
      return;
    default:
      // Codes 4 to 13, 15 and 17 to 22 are dropped silently when no case above takes them. Any
      // other unhandled code, 23 for instance, is logged.
      if ((code >= 4 && code <= 13) || code == 15 || (code >= 17 && code <= 22)) return;
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppClient::OnConnectionEvent: Unsupported subclass (" << code << ")");
  }
}

void CAppClient::OnNewConnection(const CNewConnectionEvent& event) {
  const std::string& name = event.GetUserName();
  // Kept signed, because the clients' connection ids are compared as signed 32-bit values in
  // OnOxpConnectionEvent.
  const int32_t id = static_cast<int32_t>(event.GetConnectionId());
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CAppClient::OnNewConnection(non MS/RS) - username=" << name << ", connectionId=" << id);
  // The main client is tried first, so if both had the same name it would get the connection. The
  // program client is not looked up here.
  if (myVoiceClient && myVoiceClient->myUsername == name) {
    myVoiceClient->OnNewConnection(id);
  } else if (m_otherClient && m_otherClient->myUsername == name) {
    m_otherClient->OnNewConnection(id);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Username Unknown: " << name);
  }
}

void CAppClient::OnConferenceEvent(const fcEvent& event) {
  const auto* conference = dynamic_cast<const ZELConferenceEvent*>(&event);
  if (conference == nullptr) return;
  // The type value picks the case and the cast then confirms the class. A known type on the wrong
  // class is ignored quietly, while an unknown type is logged.
  switch (conference->GetType()) {
    case ZELConferenceEvent::kAddOrUpdate:
      if (auto* e = dynamic_cast<const ZELConferenceAddUpdateEvent*>(conference)) OnConferenceAddUpdate(*e);
      return;
    case ZELConferenceEvent::kCall:
      if (auto* e = dynamic_cast<const ZELConferenceCallEvent*>(conference)) OnConferenceCall(*e);
      return;
    case ZELConferenceEvent::kRemoteMicKill:
      if (auto* e = dynamic_cast<const ZELConferenceRMKEvent*>(conference)) OnConferenceRMK(*e);
      return;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppClient::OnConferenceEvent() - Conference Event Type UNKNOWN");
  }
}

void CAppClient::OnDefaultConferenceConfigEvent(const ZELConferenceConfigEvent& event) {
  const Presence::ConferenceKey key(event.GetConferenceKey());
  switch (event.GetType()) {
    case ZELConferenceConfigEvent::confAddOrUpdate:
      // Tested before the pending flag is read, so a conference that is not static cannot use up
      // the refresh meant for the first static one.
      if (!key.IsStatic()) return;
      // exchange reads and clears the flag in one step, so one trigger gives one refresh. A
      // trigger that arrives during the refresh sets the flag again and is served by the next
      // static conference.
      if (m_assignmentRefreshPending.exchange(false)) RefreshAssignmentStates();
      OnConferenceConfigAddUpdate(event);
      return;
    case ZELConferenceConfigEvent::confRemove:
      // A removal posted by a model reset may arrive after the host
      // announced the conference again: that newer conference stays.
      if (!CZELClientPresence::IsRemovalCurrent(key, event.GetConference())) {
        FC_TRACE(FC_TRACE_DETAIL, kCategory,
                 "CAppClient::OnDefaultConferenceConfigEvent() - conference " << key.GetId()
                                                                              << " was announced again, kept");
        return;
      }
      // The removal handler and both voice clients are told first, and the model's entry goes
      // last, so the conference is still in the model while they let go of it.
      OnConferenceConfigRemove(event);
      if (myVoiceClient) myVoiceClient->RemoveConference(key);
      if (m_otherClient) m_otherClient->RemoveConference(key);
      PresenceModel().DeleteConference(key, true);
      return;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "CAppClient::OnDefaultConferenceConfigEvent() Conference Config Event Type UNKNOWN");
  }
}

void CAppClient::OnConferenceLinkEvent(const ZELConferenceLinkEvent& event) {
  const Presence::ConferenceConfLinkKey& link = event.GetLinkKey();
  ZELConfig& config = Config();
  // Links to other programs must not change this station's stored assignments.
  if (link.GetProgramKey() != config.GetProgramConferenceKey()) return;
  if (event.IsRemoved()) {
    config.RemoveProgramAssignment(link.GetConferenceKey());
    return;
  }
  config.AddProgramAssignment(link.GetConferenceKey());
  // The link may not be in the model, so a null result just leaves the dim level alone.
  const auto confLink = PresenceModel().GetConfConfLink(link);
  if (confLink && confLink->GetIfbDim() == Presence::IFB_UNKNOWN) {
    // Only a link without a known dim level gets the configured one; a level already set is kept.
    const int32_t dim = config.GetPgmIfbDimLevel();
    SendConfConfLink(static_cast<uint32_t>(dim));
    FC_TRACE(FC_TRACE_LIFE, kCategory, " Ifb from Presence::IFB_UNKNOWN to " << dim);
  }
}

void CAppClient::OnOxpConnectionEvent(const fcEvent& event) {
  const auto* connection = dynamic_cast<const fcEventConnectionOXP*>(&event);
  if (connection == nullptr) return;
  const int32_t id = static_cast<int32_t>(connection->GetConnectionId());
  switch (connection->GetCode()) {
    case fcEventConnectionOXP::kVoiceDetected:
    case fcEventConnectionOXP::kSilenceDetected: {
      // Voice activity counts only on the program client's own connection, since the same codes
      // can arrive for other connections.
      if (!myProgramClient || myProgramClient->myConnectionId.load() != id) return;
      const bool talking = connection->GetCode() == fcEventConnectionOXP::kVoiceDetected;
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "PGM OnVoxAction: " << (talking ? "Talking" : "Leaving"));
      // Takes one strong reference up front, so the conference cannot vanish between the test and
      // the join or leave.
      const FCSharedPtr<Presence::Conference> program = ProgramConference();
      if (!program) return;
      if (talking) {
        // JoinToProgram joins with 1 when voice detection is enabled and with 2 when it is not;
        // detected voice joins with 2 here, and silence leaves the conference again.
        myProgramClient->JoinConference(program, 2, false);
      } else {
        myProgramClient->LeaveConference(program);
      }
      return;
    }
    case fcEventConnectionOXP::kConferenceConfigRemoved: {
      // An id below 1 counts as not connected, and then the removal is ignored.
      if (!myProgramClient || myProgramClient->myConnectionId.load() < 1) return;
      const auto* config = dynamic_cast<const CConferenceConnectionEvent*>(connection);
      if (config == nullptr) return;
      const Presence::ConferenceKey key(config->GetConferenceKey());
      if (key != Config().GetProgramConferenceKey()) return;
      FC_TRACE(FC_TRACE_ERROR, kCategory, "Our program was removed but we're still up. Recreate:" << key.GetId());
      // Sends the stored label again under the same key. The call returns without sending if there
      // is no HTTP client or no master address.
      SendConfToOXR(key, Config().GetProgramLabel());
      return;
    }
    case fcEventConnectionOXP::kConferenceConfigUpdated:
      // Only the main client's connection is followed, so the same update arriving on another
      // client's connection is not handled twice.
      if (!myVoiceClient || myVoiceClient->myConnectionId.load() != id) return;
      OnConfigUpdated(event);
      return;
    default:
      return;
  }
}

void CAppClient::OnConfigUpdated(const fcEvent& event) {
  const auto* config = dynamic_cast<const CConferenceConnectionEvent*>(&event);
  if (config == nullptr) return;
  const Presence::ConferenceKey key(config->GetConferenceKey());
  const Presence::ConferenceKey programId = Config().GetProgramConferenceKey();
  // Another conference matters only if it is static, the program is known and the stored list
  // assigns it to the program. A conference that already has its link is left alone.
  if (key != programId) {
    const FCSharedPtr<Presence::Conference> program = ProgramConference();
    if (!key.IsStatic() || !program) return;
    Config::ConnectionList assignments;
    Config().GetProgramAssignments(assignments);
    bool assigned = false;
    for (const auto& k : assignments) assigned = assigned || k == key;
    if (!assigned) return;
    const FCSharedPtr<Presence::Conference> conference = CZELClientPresence::GetConference(key);
    if (conference && !conference->HasConferenceLink(Presence::ConferenceConfLinkKey(key, programId))) {
      UpdateConferenceAssignment(conference, program, true);
    }
    return;
  }
  // True before the program was first seen and also after its object has expired, because the
  // reference is weak. Both cases go through the full set-up below.
  if (!ProgramConference()) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "ivpConfOnConfigUpdated Setting m_pgmConference ");
    const FCSharedPtr<Presence::Conference> program = PresenceModel().GetConference(key);
    if (!program) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "Was expecting our pgm conference, will wait for next connect" << key.GetId());
      // Nothing has been stored, so the next update for this key tries again.
      return;
    }
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Got our pgm conference" << key.GetId());
    {
      // The lock covers the assignment alone; joining and applying assignments run without it, and
      // ApplyProgramAssignments gets the program as an argument.
      ZelLockGuard lock(m_programMutex);
      m_pgmConference = program;
    }
    // The test for both clients also meets the precondition that JoinToProgram asserts.
    if (myProgramClient && myVoiceClient && Config().GetRsPgmEnabled()) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "CAppClient::OnOxpConnectionEvent() ivpConfOnConfigUpdated doing JoinToProgram");
      JoinToProgram(program);
    } else {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "CAppClient::OnOxpConnectionEvent() ivpConfOnConfigUpdated NOT DOING JoinToProgram");
    }
    ApplyProgramAssignments(program, true);
    return;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CAppClient::OnOxpConnectionEvent() ivpConfOnConfigUpdated pgmConf not null");
  // Looks the program up again, since the model may hold a newer object under the same key. A null
  // result clears the reference, so the next update takes the first-time path.
  const FCSharedPtr<Presence::Conference> program = PresenceModel().GetConference(key);
  {
    ZelLockGuard lock(m_programMutex);
    m_pgmConference = program;
  }
  if (program) ApplyProgramAssignments(program, false);
}

// ---- Program ----

FCSharedPtr<Presence::Conference> CAppClient::ProgramConference() const {
  // lock() gives a strong reference, or null if the conference is gone. Callers should keep the
  // result and not ask twice, as the answer can change in between.
  ZelLockGuard lock(m_programMutex);
  return m_pgmConference.lock();
}

// Goes through the stored assignments and skips those presence does not know. With 5 linked and 9
// not, 9 goes to UpdateConferenceAssignment in either mode, while 5 is confirmed only when
// newlySet is true.
void CAppClient::ApplyProgramAssignments(const FCSharedPtr<Presence::Conference>& program, bool newlySet) {
  const Presence::ConferenceKey programId = Config().GetProgramConferenceKey();
  // The loop walks a local list, because UpdateConferenceAssignment can change the stored one on
  // the way.
  Config::ConnectionList assignments;
  Config().GetProgramAssignments(assignments);
  for (const auto& key : assignments) {
    const FCSharedPtr<Presence::Conference> conference = CZELClientPresence::GetConference(key);
    if (!conference) continue;
    if (!conference->HasConferenceLink(Presence::ConferenceConfLinkKey(key, programId))) {
      UpdateConferenceAssignment(conference, program, true);
    } else if (newlySet) {
      OnProgramLinkConfirmed(conference, program);
    }
  }
}

void CAppClient::OnProgramLinkConfirmed(const FCSharedPtr<Presence::Conference>&,
                                        const FCSharedPtr<Presence::Conference>&) {}

// Changes the stored assignment list and sends nothing to the host itself. A null conference or a
// program other than the configured one is ignored.
void CAppClient::UpdateConferenceAssignment(const FCSharedPtr<Presence::Conference>& conference,
                                            const FCSharedPtr<Presence::Conference>& program, bool add) {
  if (!conference || !program) return;
  ZELConfig& config = Config();
  if (program->GetKey() != config.GetProgramConferenceKey()) return;
  if (add) {
    config.AddProgramAssignment(conference->GetKey());
  } else {
    config.RemoveProgramAssignment(conference->GetKey());
  }
}

void CAppClient::SendConfConfLink(uint32_t value) {
  if (!myProgramClient) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CAppClient::SendConfConfLink(" << value << ") - no program client on this station, nothing sent");
    return;
  }
  // The key names kAnyProgramKey and not one particular conference, so callers cannot aim the
  // value at a single link.
  const Presence::ConferenceConfLinkKey key(Presence::ConferenceKey(kAnyProgramKey),
                                            Config().GetProgramConferenceKey());
  // The value passes through unsigned and back, so a negative level survives: -20 travels as
  // 4294967276 and is -20 again here. The error trace above would show the large number.
  ClientCommands().SendConfConfLink(myProgramClient->myConnectionId.load(), key, static_cast<int32_t>(value), 1);
}

void CAppClient::SetPGMLinked(bool linked) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CAppClient::SetPGMLinked() " << (linked ? "true" : "false"));
  // A repeated request for the current state does nothing, so joins and links are not doubled.
  if (linked == m_pgmLinked) return;
  // Returns before m_pgmLinked changes, so the same request can be made again once both clients
  // exist.
  if (!myProgramClient || !myVoiceClient) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppClient::SetPGMLinked() - no program client on this station");
    return;
  }
  const FCSharedPtr<Presence::Conference> program = ProgramConference();
  if (linked) {
    // The clients are linked even while the program is unknown. OnConfigUpdated then does the join
    // when the program arrives, provided the configuration enables it.
    myVoiceClient->AddLinkedClient(myProgramClient);
    if (program) {
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CAppClient::SetPGMLinked() doing JoinToProgram()");
      JoinToProgram(program);
    } else {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "CAppClient::SetPGMLinked() not doing JoinToProgram() as m_pgmConference not set");
    }
  } else {
    if (program) {
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CAppClient::SetPGMLinked() unlinking voice client links ");
      // Both clients leave while the program reference is still held; the links between them are
      // taken down afterwards.
      myProgramClient->LeaveConference(program);
      myVoiceClient->LeaveConference(program);
      ZelLockGuard lock(m_programMutex);
      // With the reference cleared, the next update for the program runs the first-time path in
      // OnConfigUpdated.
      m_pgmConference.reset();
    } else {
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
               "CAppClient::SetPGMLinked() not unlinking voice clients as pogram wasn't created");
    }
    // Done whether or not a program was known, because linking adds the client link in both cases.
    myProgramClient->UnlinkAllPublished();
    myVoiceClient->UnlinkAllPublished();
    myVoiceClient->RemoveLinkedClient(myProgramClient);
  }
  m_pgmLinked = linked;
}

void CAppClient::JoinToProgram(const FCSharedPtr<Presence::Conference>& program) {
  // Both clients and the program are preconditions here, not cases to handle; the two callers test
  // them before the call.
  BOOST_ASSERT_MSG(myProgramClient && myVoiceClient, "myProgramClient && myVoiceClient");
  BOOST_ASSERT_MSG(program, "pConf");
  const Presence::ConferenceKey key = program->GetKey();
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CAppClient::JoinToProgram: Got our pgm conference" << key.GetId() << " join the local client to it");
  // The program key is set on the main client before either client joins.
  myVoiceClient->m_programKey = Config().GetProgramConferenceKey().GetId();
  // With voice detection the join uses 1, and OnOxpConnectionEvent joins again or leaves as voice
  // comes and goes. Without it the client joins with 2 at once.
  myProgramClient->JoinConference(program, Config().GetPgmVoxEnabled() ? 1 : 2, false);
  myProgramClient->ResumeOutgoingMedia();
  myVoiceClient->JoinConference(program, 1, true);
  // No station of this tree has an auxiliary encoder.
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "CAppClient::JoinToProgram: AUX Encoder not initialized, PGM will not work: " << key.GetId());
}

// Sends one label update without waiting for the result, which goes to the shared error handler.
// No HTTP client or no master address means nothing is sent and nothing is queued for later.
void CAppClient::SendConfToOXR(const Presence::ConferenceKey& key, const std::string& label) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CAppClient::SendConfToOXR key=" << key.GetId() << " name=" << label);
  if (GetHttpClient() == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppClient::SendConfToOXR - no HTTP client, label not sent");
    return;
  }
  const std::string host = Config().GetMasterIpAddr();
  if (host.empty()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppClient::SendConfToOXR - master station not resolved, label not sent");
    return;
  }
  JSONDocument document;
  document.SetObject();
  auto& allocator = document.GetAllocator();
  // Passing the allocator makes the document copy the text. The id below depends on this, since
  // its std::to_string result is destroyed at the end of the statement.
  document.AddMember("label", JSONValue(label.c_str(), allocator), allocator);
  http::RequestBuilder builder;
  builder.m_method = http::PUT;
  // Ids below kProgramFirst are named in the path, so such an id of 57 gives
  // "/api/1/connections/57". From kProgramFirst on the path is fixed, and the id travels in the
  // body as a string.
  if (key.GetId() < Presence::ConferenceKey::kProgramFirst) {
    builder.m_uri = "/api/1/connections/" + std::to_string(key.GetId());
  } else {
    document.AddMember("id", JSONValue(std::to_string(key.GetId()).c_str(), allocator), allocator);
    builder.m_uri = "/_api/programs";
  }
  SendJSONRequest(m_oxrHttpClient, builder, Config().GetHostCredential(), document, host, &TheConfToOxrErrorHandler());
}

// ---- Names and role ----

void CAppClient::SetStationName(const std::string& name) {
  ZELConfig& config = Config();
  config.SetStationName(name);
  // Reads the name back, because the configuration may trim it. The page and presence must get the
  // stored form, not the text passed in.
  const std::string stored = config.GetStationName();
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CAppClient::SetStationName - new station trimmed name is '" << stored << "'");
  // Loads the pointer once, so the test and the call use the same page even if SetStationNameMenu
  // changes it meanwhile.
  if (IStationNameMenu* menu = m_stationNameMenu.load()) {
    RunOnUiThread([menu, stored] { menu->SetStationName(stored); });
  }
  if (myVoiceClient) PresenceModel().ChangeDisplayName(myVoiceClient->m_participantKey, stored);
}

namespace {

// The servers page's view of the links: the configured main station mode
// and the link master and members that presence knows as connected.
class PresenceServerLinkStatus : public IServerLinkStatus {
 public:
  // Keeps only a reference, so the configuration has to outlive this object.
  explicit PresenceServerLinkStatus(ZELConfig& config) : m_config(config) {}
  int GetMasterStationMode() override { return m_config.GetMasterStationMode(); }
  bool HasConnectedLinkMaster() override { return CZELClientPresence::HasConnectedLinkMaster(); }
  bool HasConnectedLinkMembers() override { return CZELClientPresence::HasConnectedLinkMembers(); }

 private:
  ZELConfig& m_config;
};

// Tells the station name page of a stored name.
class StationNameMenuLink : public IStationNameMenu {
 public:
  explicit StationNameMenuLink(StationNameMenu& page) : m_page(page) {}
  // The name itself is not passed on; the page is only told that it changed.
  void SetStationName(const std::string&) override { m_page.OnStationNameChange(); }

 private:
  StationNameMenu& m_page;
};

}  // namespace

void CAppClient::InitMenus(MenuController& menus, MenuFactory& factory, CKeysetList& keysets, bool /*interlock*/,
                           bool namedKeysets) {
  RoleMenuRegistry* roles = RoleMenuPages();
  RegisterConferenceMenus(factory, roles, menus, keysets, BoardIdentity::GetBoardType());
  // The settings and info objects are members because the keyset pages are handed references to
  // them. Locals would be gone when InitMenus returns.
  m_keysetPageSettings = std::make_unique<ZELConfigKeysetPageSettings>(Config());
  m_keysetConferenceInfo = std::make_unique<PresenceKeysetConferenceInfo>(PresenceModel());
  RegisterKeysetMenus(factory, roles, menus, keysets, *m_keysetPageSettings, *m_keysetConferenceInfo, namedKeysets);

  // The servers page keeps every host heard of; a station name that is a
  // known host's is refused there ("Label Exists").
  m_serverLinkStatus = std::make_unique<PresenceServerLinkStatus>(Config());
  // The servers page has to be registered first, as the station name page below takes a reference
  // to it.
  ServersMenu* servers = RegisterServersMenu(factory, menus, *m_serverLinkStatus);
  // A name stored by the page comes back through SetStationName, which saves it, tells the page
  // and updates presence.
  m_stationNameStore =
      std::make_unique<StationNameStore>(Config(), [this](const std::string& name) { SetStationName(name); });
  StationNameMenu* stationName = RegisterStationNameMenu(factory, *m_stationNameStore, *servers);
  m_stationNameLink = std::make_unique<StationNameMenuLink>(*stationName);
  // From here on SetStationName finds a page to notify; until then it only stores the name and
  // updates presence.
  SetStationNameMenu(m_stationNameLink.get());
}

void CAppClient::SetProgramName(const std::string& name) {
  ZELConfig& config = Config();
  config.SetProgramLabel(name);
  // As with the station name, the stored form is read back and used for presence. The label is not
  // sent to the host from here.
  const std::string label = config.GetProgramLabel();
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CAppClient::SetProgramName - new program name is '" << label << "'");
  if (myProgramClient) PresenceModel().ChangeDisplayName(myProgramClient->m_participantKey, label);
}

void CAppClient::ChangeRole(uint32_t roleId) {
  if (!myVoiceClient) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppClient::ChangeRole(" << roleId << ") - no voice client yet");
    return;
  }
  // The role is requested from the presence model and not recorded in this object.
  PresenceModel().ChangeRole(myVoiceClient->m_participantKey, roleId);
}

Presence::ParticipantKey CAppClient::GetMainParticipantKey() const {
  // Before the main client exists this is a default key, so callers should be ready for one that
  // names no participant.
  return myVoiceClient ? myVoiceClient->m_participantKey : Presence::ParticipantKey();
}

// ---- REST operations ----

void CAppClient::ApplyConfigs(const JSONValue& configs) {
  // Reads General.usb_logging and ignores everything else. {"General":{"usb_logging":1}} switches
  // logging on, while a missing member, true or "1" changes nothing, because an integer is
  // required.
  if (!configs.IsObject()) return;
  const auto general = configs.FindMember("General");
  if (general == configs.MemberEnd() || !general->value.IsObject()) return;
  const auto usbLogging = general->value.FindMember("usb_logging");
  if (usbLogging == general->value.MemberEnd() || !usbLogging->value.IsInt()) return;
  const int value = usbLogging->value.GetInt();
  // Compares on and off, not numbers: 5 while logging is already on counts as no change, and the
  // setting is not written again.
  if ((value != 0) == SystemUtils::GetIsUSBLoggingEnabled()) return;
  SystemUtils::SetIsUSBLoggingEnabled(value != 0);
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CAppClient::ApplyConfigs setting usb_logging to " << value);
}

void CAppClient::FrontPanelButtons(int32_t key, int32_t keyset, int32_t value) {
  // Handing over Post keeps button events on the same route as the others, including a supplied
  // post function.
  PostFrontPanelButton(key, keyset, value, [this](fcEvent* event, bool urgent) { Post(event, urgent); });
}

// Refuses whatever state is asked for.
bool CAppClient::ChangeState(int32_t) { return false; }

void CAppClient::LoadRole(const std::string& uri) {
  Config().SetRoleURL(uri);
  FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppClient::LoadRole - no role manager: " << uri << " stored, not loaded");
}

std::vector<int> CAppClient::ReadOptos() { return {}; }

// The gate is shared with the REST objects, so closing it here reaches them as well. The
// destructor does this before anything else.
void CAppClient::CloseRest() { m_restGate->Close(); }

void CAppClient::DumpVoiceClients(std::ostream& out) {
  PresenceModel().PrintOn(out, true, Presence::Manager::DUMP_TEXT);
  const struct {
    const char* name;
    // Holds references, so listing the clients does not take extra ownership of them; the table is
    // valid only within this call.
    const std::shared_ptr<CVoiceClient>& client;
  } clients[] = {
      {"Main", myVoiceClient}, {"Other", m_otherClient}, {"Program", myProgramClient}, {"SA", m_stageAnnounceClient}};
  // A client that was not created still gets its line, marked "( null )", so the layout of the
  // dump stays the same.
  for (const auto& entry : clients) {
    out << "\n" << entry.name << " VoiceClient ";
    if (entry.client) {
      entry.client->Dump(out);
    } else {
      out << "( null )";
    }
  }
  out << "\n\n\n";
}

// ---- Web server and pairing ----

http::Client* CAppClient::GetHttpClient() {
  // The destructor sets this flag before its final flush, so late senders get null instead of a
  // client about to be stopped. Callers must test the result, as SendConfToOXR does.
  if (m_httpClientDropped.load()) return nullptr;
  return m_webServer.GetClient();
}

bool CAppClient::StartWebServer() {
  // The routes are supplied as a callback, so the REST objects are created when the server asks
  // for them and not by this call directly.
  return m_webServer.Start(
      CWebServerThread::kStationPort, [this] { return BuildRestRoutes(); }, &CRestObjects::MakeSchemaResolver);
}

const http::RouteNode* CAppClient::BuildRestRoutes() {
  // The new objects are complete before the old ones are destroyed. The member keeps them alive,
  // since the returned routes come from them.
  m_rest.reset(new CRestObjects(*this, m_restGate));
  return m_rest->Routes();
}

// The event's data works as a flag here: zero means no powerline adapter, any other value means
// there is one.
void CAppClient::OnValidIpAddrEvent(const fcEvent& event) { PublishPairingInfo(event.GetData() != 0); }

void CAppClient::PublishPairingInfo(bool powerlineAdapter) { m_pairing.Publish(powerlineAdapter); }
