/*
 * Turns voice client callbacks into beltpack actions: counters, pair status, network recovery,
 * program level and conference joins. The primary delegate reaches the station through a bundle of
 * services, and an absent one either skips its step or selects a fallback. The secondary delegate
 * only forwards program and conference calls. The keyset delegate can also listen to two IP
 * events, which it passes on to its base class's join handling, and it reports talk changes
 * through a callback. The free function at the end records the time of a reconnection request.
 */
#include "application/beltpackdelegates.h"

#include <mutex>

#include "core/hostlink/connectionevents.h"
#include "core/voice/zelconferenceevents.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/uithreadcall.h"

namespace {
const char* const kCategory = "ZELBPApp";
}  // namespace

// ---- Main voice client ----

CBeltpackPrimaryDelegate::CBeltpackPrimaryDelegate(const std::shared_ptr<CVoiceClient>& client,
                                                   BeltpackDelegateServices services)
    : m_client(client), m_services(std::move(services)) {}

bool CBeltpackPrimaryDelegate::Authenticate() {
  if (m_services.softwareCheck == nullptr) return AcceptWithoutSoftwareCheck();
  return m_services.softwareCheck->Verify();
}

void CBeltpackPrimaryDelegate::AbortAuthentication() {
  if (m_services.softwareCheck != nullptr) m_services.softwareCheck->AbortConnection();
}

void CBeltpackPrimaryDelegate::OnAuthenticated(int32_t) {
  if (m_services.loadRole) m_services.loadRole();
}

void CBeltpackPrimaryDelegate::Count(IVoiceClientsInfo::Counter counter) {
  IVoiceClientsInfo* info = m_services.clientsInfo;
  if (info == nullptr) return;
  // The lambda copies the info pointer and the counter but not this delegate, so work still queued
  // when the delegate goes does not touch it. The info object itself must live until the queued
  // work has run. Everything counted here goes to index 0.
  auto work = [info, counter] { info->Count(0, counter); };
  if (m_services.runOnUiThread) {
    m_services.runOnUiThread(work);
  } else {
    PostExecutableToUIThread(work);
  }
}

void CBeltpackPrimaryDelegate::PostPairStatus(bool connected) {
  // Both services are needed: the network works out the status from the flag and postPairStatus
  // delivers it, so with either one absent nothing is posted.
  if (m_services.network == nullptr || !m_services.postPairStatus) return;
  m_services.postPairStatus(m_services.network->GetPairStatus(connected));
}

void CBeltpackPrimaryDelegate::OnConnected() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "OnConnected");
  Count(IVoiceClientsInfo::kConnections);
  if (m_services.network != nullptr) m_services.network->SetPLStatisticsEnabled(false);
  PostPairStatus(true);
  if (m_services.network != nullptr) m_services.network->OnReconnectMonitorConnected();
  if (m_services.setupConferenceGroups) m_services.setupConferenceGroups();
}

void CBeltpackPrimaryDelegate::OnDisconnected() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "OnDisconnected");
  Count(IVoiceClientsInfo::kDisconnections);
  PostPairStatus(false);
  // Built ahead of the network check below, so the event goes out on every disconnect, even
  // without a network service.
  fcEvent* mismatch = new fcEventUI(fcEventUI::uiVersionMismatch);
  if (m_services.postEvent) {
    m_services.postEvent(mismatch);
  } else {
    fcPostEvent(mismatch);
  }
  IBeltpackNetwork* network = m_services.network;
  if (network == nullptr) return;
  // Called unconditionally and kept in a variable because the call also tells the monitor about
  // the disconnect; moved behind the link tests below, it could be skipped by short-circuit
  // evaluation.
  const bool notCausedByMonitor = network->OnReconnectMonitorDisconnected();
  const bool powerlineUp = network->GetLinkState(IBeltpackNetwork::kPowerline) == IBeltpackNetwork::kLinkUp;
  const bool dhcpPowerlineUp = network->GetLinkState(IBeltpackNetwork::kDhcpPowerline) == IBeltpackNetwork::kLinkUp;
  // Three cases follow. With the powerline up, its DHCP link down and a drop the monitor did not
  // cause, the address is renewed. With the DHCP powerline up, the transmit-error check runs
  // whoever caused the drop. If the monitor caused it and only the plain powerline is up, neither
  // happens.
  if (notCausedByMonitor && powerlineUp && !dhcpPowerlineUp) {
    network->RenewIP();
  } else if (dhcpPowerlineUp) {
    network->TryCheckTransmitError();
  }
}

// A missed keep-alive already shows the station as not connected, but without the mismatch event
// and network recovery of OnDisconnected; OnKeepAliveRecovered reverses the status.
void CBeltpackPrimaryDelegate::OnKeepAliveMissed() {
  Count(IVoiceClientsInfo::kKeepAlivesMissed);
  PostPairStatus(false);
}

void CBeltpackPrimaryDelegate::OnKeepAliveRecovered() {
  Count(IVoiceClientsInfo::kKeepAlivesRegained);
  PostPairStatus(true);
}

void CBeltpackPrimaryDelegate::OnStatusUpdate(const CParticipantEvent&) {}

void CBeltpackPrimaryDelegate::OnProgramConferenceUpdated(const Presence::ProgramKey& program) {
  if (m_services.programLevel != nullptr) m_services.programLevel->SetProgramConference(program);
}

void CBeltpackPrimaryDelegate::OnDimProgram(uint32_t ifbDim, const Presence::ConferenceKey& program) {
  if (m_services.programLevel != nullptr) m_services.programLevel->SetDimLevel(ifbDim, program);
}

void CBeltpackPrimaryDelegate::OnUnDimProgram(const Presence::ConferenceKey& program) {
  if (m_services.programLevel != nullptr) m_services.programLevel->UnSetDimLevel(program);
}

void CBeltpackPrimaryDelegate::JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request,
                                              bool autoJoin) {
  // The local shared pointer keeps the client alive until the call returns.
  const std::shared_ptr<CVoiceClient> client = m_client;
  if (client) client->JoinConference(conference, request, autoJoin);
}

void CBeltpackPrimaryDelegate::LeaveConference(const FCSharedPtr<Presence::Conference>& conference) {
  const std::shared_ptr<CVoiceClient> client = m_client;
  if (client) client->LeaveConference(conference);
}

// ---- Other voice client ----

void CBeltpackSecondaryDelegate::OnProgramConferenceUpdated(const Presence::ProgramKey& program) {
  if (m_programLevel != nullptr) m_programLevel->SetProgramConference(program);
}

void CBeltpackSecondaryDelegate::OnDimProgram(uint32_t ifbDim, const Presence::ConferenceKey& program) {
  if (m_programLevel != nullptr) m_programLevel->SetDimLevel(ifbDim, program);
}

void CBeltpackSecondaryDelegate::OnUnDimProgram(const Presence::ConferenceKey& program) {
  if (m_programLevel != nullptr) m_programLevel->UnSetDimLevel(program);
}

void CBeltpackSecondaryDelegate::JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request,
                                                bool autoJoin) {
  const std::shared_ptr<CVoiceClient> client = m_client;
  if (client) client->JoinConference(conference, request, autoJoin);
}

void CBeltpackSecondaryDelegate::LeaveConference(const FCSharedPtr<Presence::Conference>& conference) {
  const std::shared_ptr<CVoiceClient> client = m_client;
  if (client) client->LeaveConference(conference);
}

// ---- Keyset delegate ----

CUIKeysetDefaultBelpackDelegate::CUIKeysetDefaultBelpackDelegate(const KeysetVoiceClientPtr& voiceClient,
                                                                 Services services,
                                                                 std::function<void()> talkStateChanged, bool subscribe)
    : CUIKeysetDefaultDelegate(voiceClient, services), m_talkStateChanged(std::move(talkStateChanged)) {
  // Without a subscription m_handler stays null, which tells the destructor that there is nothing
  // to undo.
  if (!subscribe) return;
  // One relay serves both subscriptions; the event manager is given this shared object rather than
  // a pointer to the delegate.
  m_handler = std::make_shared<EventRelay<CUIKeysetDefaultBelpackDelegate>>(this);
  fcEventManager::SubscribeIPEvent(
      fcEventIP::connectionCommand,
      &EventRelay<CUIKeysetDefaultBelpackDelegate>::Invoke<&CUIKeysetDefaultBelpackDelegate::OnConnectionEvent>,
      m_handler);
  fcEventManager::SubscribeIPEvent(
      fcEventIP::appConferenceEvent,
      &EventRelay<CUIKeysetDefaultBelpackDelegate>::Invoke<&CUIKeysetDefaultBelpackDelegate::OnConferenceEvent>,
      m_handler);
}

// Each unsubscription must name the same event, function and relay as its counterpart in the
// constructor. The relay is a separate shared object that can outlive this delegate, so it is
// detached once both subscriptions are gone.
CUIKeysetDefaultBelpackDelegate::~CUIKeysetDefaultBelpackDelegate() {
  if (!m_handler) return;
  fcEventManager::UnsubscribeIPEvent(
      fcEventIP::connectionCommand,
      &EventRelay<CUIKeysetDefaultBelpackDelegate>::Invoke<&CUIKeysetDefaultBelpackDelegate::OnConnectionEvent>,
      m_handler.get());
  fcEventManager::UnsubscribeIPEvent(
      fcEventIP::appConferenceEvent,
      &EventRelay<CUIKeysetDefaultBelpackDelegate>::Invoke<&CUIKeysetDefaultBelpackDelegate::OnConferenceEvent>,
      m_handler.get());
  m_handler->Detach();
}

// Talk start, talk end and a changed keyset conference share one callback without arguments, so
// the receiver has to read the current state itself.
void CUIKeysetDefaultBelpackDelegate::OnTalkStarted() {
  if (m_talkStateChanged) m_talkStateChanged();
}

void CUIKeysetDefaultBelpackDelegate::OnTalkEnded() {
  if (m_talkStateChanged) m_talkStateChanged();
}

void CUIKeysetDefaultBelpackDelegate::OnKeysetConferenceUpdated() {
  if (m_talkStateChanged) m_talkStateChanged();
}

void CUIKeysetDefaultBelpackDelegate::OnConnectionEvent(const fcEvent& event) {
  // An event of another type casts to null and is ignored, as is a connection event with any code
  // but the configuration update. What remains names the connection and conference for which a
  // join may be pending.
  const auto* config = dynamic_cast<const CConferenceConnectionEvent*>(&event);
  if (config == nullptr || config->GetCode() != fcEventConnectionOXP::kConferenceConfigUpdated) return;
  JoinPendingConference(static_cast<int32_t>(config->GetConnectionId()),
                        Presence::ConferenceKey(config->GetConferenceKey()));
}

void CUIKeysetDefaultBelpackDelegate::OnConferenceEvent(const fcEvent& event) {
  const auto* update = dynamic_cast<const ZELConferenceAddUpdateEvent*>(&event);
  if (update == nullptr) return;
  OnConferenceAddUpdateEvent(Presence::ConferenceKey(update->GetConferenceKey()));
}

// ---- Reconnection request ----

void HandleReconnectRequest(IBeltpackNetwork& network, uint64_t nowUs) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Received request for reconnection !!!");
  // One link up out of the three is enough. With only Ethernet up and nowUs at 5000000, the last
  // attempt becomes 5000000; with all three down the earlier time stays. Nothing is disconnected
  // or connected here, only the time is recorded.
  const bool anyUp = network.GetLinkState(IBeltpackNetwork::kPowerline) == IBeltpackNetwork::kLinkUp ||
                     network.GetLinkState(IBeltpackNetwork::kDhcpPowerline) == IBeltpackNetwork::kLinkUp ||
                     network.GetLinkState(IBeltpackNetwork::kEthernet) == IBeltpackNetwork::kLinkUp;
  if (anyUp) network.SetLastConnectionAttemptUs(nowUs);
}
