/*
 * Brings up a station that talks to its hosts without keys or display. Init prepares the client
 * defaults, creates the main voice client, puts an HTTP server on its own thread for the sake of
 * its client side, and starts the role handler last; Start then connects the voice client, so it
 * needs a completed Init. The destructor takes the background work down before the server, because
 * role handling and pending file writes may still use the HTTP client that the server owns.
 */
#include "application/headlessapplication.h"

#include <chrono>
#include <ostream>

#include "application/clientaudiodefaults.h"
#include "application/stationoxpmanager.h"
#include "base/clientpresencemanager.h"
#include "clientpresence/zelclientpresence.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpmanager.h"
#include "http/engine/server.h"
#include "twfc/boardidentity.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcfilemgtthread.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kZelApp = "ZELApp";

}  // namespace

// The base is constructed before m_roleMenus, so its constructor may keep this pointer but must
// not use what it points to yet.
CAppHeadless::CAppHeadless() : CApplication(&m_roleMenus) {
  m_oxpManager = std::make_unique<StationOxpManager>(IClientConfig::Instance());
}

CAppHeadless::~CAppHeadless() {
  // The final class stops the background work before any member goes.
  StopBackgroundWork();
  // Deinit stops the handler too, so after a regular shutdown this is a second Stop on the same
  // object. The check covers an application that was never initialised.
  if (m_roleHandler) m_roleHandler->Stop();
  // A role file written last may still report to the host through the HTTP
  // client: the writes happen before the client goes.
  FCFileMgtThread::FlushAll();
  // Joinable only if Init got a server. The join is required: destroying a std::thread that is
  // still joinable ends the process.
  if (m_httpThread.joinable()) {
    // A stop that comes before the thread began serving would be lost: it
    // is repeated until serving has ended.
    while (!m_httpServed.load()) {
      m_httpServer->Stop();
      // Leaves Serve time to return and the flag to be set. The loop has no limit, so it depends
      // on Serve returning after a Stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_httpThread.join();
  }
}

void CAppHeadless::Init(ZELConfig& config) {
  FC_TRACE(FC_TRACE_LIFE, kZelApp, "----------------------[ CAppHeadless::Init() ]------------------------");
  IClientConfig& client = IClientConfig::Instance();
  // Both defaults are applied to the shared client configuration ahead of the base Init and the
  // voice client, so these start with them in place.
  ConfigureClientAudioDefaults(config, client, BoardIdentity::GetBoardType(), BoardIdentity::GetBoardVersion());
  ConfigureClientEchoDefaults(client);
  CApplication::Init(*m_oxpManager, config);

  // The client is given the address of m_delegate. That member is declared before m_mainClient and
  // so outlives this reference, but other holders of the shared pointer must release the client
  // before this object goes.
  m_mainClient =
      CVoiceClient::Create(nullptr, &m_delegate, Presence::ParticipantKey(config.GetUserId()), CVoiceClient::kMain);
  m_mainClient->UseStationDevices();
  m_mainClient->myUsername = config.GetUserName();
  SetMainVoiceClient(m_mainClient);

  // The station's HTTP client towards its hosts. Until the web server with
  // its routes exists it runs on a loopback-only server without routes.
  m_httpServer.reset(http::engine::CreateServer("127.0.0.1", 0));
  if (m_httpServer) {
    // The thread uses a plain pointer and leaves the unique_ptr alone; the server stays in place
    // until the destructor has joined. The flag is set only after Serve has returned, which is how
    // the destructor knows that a Stop took effect.
    http::Server* server = m_httpServer.get();
    m_httpThread = std::thread([this, server] {
      server->Serve();
      m_httpServed.store(true);
    });
  } else {
    FC_TRACE(FC_TRACE_ERROR, kZelApp, "no HTTP client: roles cannot be fetched");
  }
  // Created after the server, because the handler receives this object as its application and
  // GetHttpClient returns null until the server exists.
  m_roleHandler = std::make_shared<RoleConfigHandler>(*this, config, m_roleMenus);
  m_roleHandler->Start();

  FC_TRACE(FC_TRACE_ERROR, kZelApp, "this build has no keysets yet: the station runs without keys");
  FC_TRACE(FC_TRACE_ERROR, kZelApp, "this build has no user interface yet: the station runs without display");
  FC_TRACE(FC_TRACE_ERROR, kZelApp, "this build has no REST routes yet: nothing answers on port 80");
}

void CAppHeadless::Start() {
  fcEventManager::Instance().StartEventClass(fcEvent::CLASS_UI);
  // The network monitor connects the voice clients once a link is up; it is
  // not built yet, so the main client connects once now.
  FC_TRACE(FC_TRACE_ERROR, kZelApp, "no network monitor yet: the main voice client connects once at start");
  m_mainClient->Connect();
  CApplication::Start();
}

void CAppHeadless::Deinit() {
  // Stopped ahead of the common teardown, while the application it refers to is still up.
  if (m_roleHandler) m_roleHandler->Stop();
  CCommonApplication::Deinit();
}

void CAppHeadless::Stop() { CApplication::Stop(); }

void CAppHeadless::ApplyConfigs(const JSONValue& /*configs*/) {
  FC_TRACE(FC_TRACE_ERROR, kZelApp, "ApplyConfigs: no configuration routes in this build; nothing applied");
}

void CAppHeadless::DumpVoiceClients(std::ostream& out) {
  IClient::Manager::Instance().PrintOn(out, true, 1);
  out << "\nMain VoiceClient ";
  if (m_mainClient) {
    m_mainClient->Dump(out);
  } else {
    out << "( null )";
  }
  // This class creates only the main client, so the other entries are fixed text.
  out << "\nOther VoiceClient ( null )\nProgram VoiceClient ( null )\nSA VoiceClient ( null )\n\n\n";
}

void CAppHeadless::DelayedInit() {
  FC_TRACE(FC_TRACE_LIFE, kZelApp, "DelayedInit: no firmware update client yet; the running image is not checked");
}

// The client belongs to the server and goes with it. Callers must expect null before Init and when
// no server could be created.
http::Client* CAppHeadless::GetHttpClient() { return m_httpServer ? &m_httpServer->GetClient() : nullptr; }

void CAppHeadless::ChangeRole(uint32_t roleId) {
  FC_TRACE(FC_TRACE_LIFE, kZelApp, "ChangeRole( " << roleId << " )");
  // Without a main client the request is only logged. The id becomes signed here, so one above
  // 2147483647 would turn negative.
  if (m_mainClient) CZELClientPresence::ChangeRole(m_mainClient->m_participantKey, static_cast<int32_t>(roleId));
}

bool CAppHeadless::Delegate::Authenticate() { return AcceptWithoutSoftwareCheck(); }

void CAppHeadless::Delegate::OnAuthenticated(int32_t connectionId) {
  FC_TRACE(FC_TRACE_LIFE, kZelApp, "main voice client authenticated on connection " << connectionId);
}

void CAppHeadless::Delegate::OnConnected() { FC_TRACE(FC_TRACE_LIFE, kZelApp, "main voice client connected"); }

void CAppHeadless::Delegate::OnDisconnected() { FC_TRACE(FC_TRACE_LIFE, kZelApp, "main voice client disconnected"); }

void CAppHeadless::Delegate::OnKeepAliveMissed() {
  FC_TRACE(FC_TRACE_ERROR, kZelApp, "main voice client: keep-alive missed");
}

void CAppHeadless::Delegate::OnKeepAliveRecovered() {
  FC_TRACE(FC_TRACE_LIFE, kZelApp, "main voice client: keep-alive recovered");
}

void CAppHeadless::Delegate::OnStatusUpdate(const CParticipantEvent&) {}
void CAppHeadless::Delegate::OnProgramConferenceUpdated(const Presence::ProgramKey&) {}
void CAppHeadless::Delegate::OnDimProgram(uint32_t, const Presence::ConferenceKey&) {}
void CAppHeadless::Delegate::OnUnDimProgram(const Presence::ConferenceKey&) {}

void CAppHeadless::Delegate::JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request,
                                            bool) {
  // The conference is dereferenced for the log text, so it must not be null.
  FC_TRACE(FC_TRACE_DETAIL, kZelApp,
           "no keysets: request " << request << " on conference " << conference->GetKey().GetId() << " left alone");
}

void CAppHeadless::Delegate::LeaveConference(const FCSharedPtr<Presence::Conference>& conference) {
  FC_TRACE(FC_TRACE_DETAIL, kZelApp,
           "no keysets: leave of conference " << conference->GetKey().GetId() << " left alone");
}
