#include "application/application.h"

#include <pthread.h>
#include <unistd.h>

#include <boost/assert.hpp>

#include "application/bootoverlay.h"
#include "application/stationevents.h"
#include "audio/caudio.h"
#include "base/clientpresencemanager.h"
#include "clientpresence/zelclientpresence.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientloginservice.h"
#include "core/hostlink/clientoxpclient.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/iclientmanager.h"
#include "core/hostlink/relaylinkservices.h"
#include "core/voice/voiceclient.h"
#include "network/networkmonitor.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kZelApp = "ZELApp";
constexpr int32_t kClientManagerOption = 1;
constexpr int kDelayedInitStack = 128000;

// The presence classes are installed once per process and keep these for
// its whole life; each application fills the holder while it lives.
struct StationPresence {
  CZELClientPresence::VoiceClientHolder holder;
  StationEvents events;
  bool installed = false;
};

StationPresence& ThePresence() {
  static StationPresence* presence = new StationPresence();  // used until the process ends
  return *presence;
}

}  // namespace

CApplication::CApplication(RoleMenuRegistry* roleMenus) : m_roleMenus(roleMenus) {
  OverlayZELDisplays::AddLine("App Init");
  ZELConfig& config = ZELConfig::Instance();
  IClientConfig::Instance().SetConfig(config.GetConfig(), &config);
}

CApplication::~CApplication() {
  StopBackgroundWork();
  // The client OXP side ends its thread here, after Stop released the calls.
  m_oxpClient.reset();
  SetMainVoiceClient(nullptr);
  if (m_relayLinks) ZELConfig::Instance().SetRelayConferenceLinkServices(nullptr);
  if (m_loginService) IClientManager::Instance().SetLoginService(nullptr);
}

void CApplication::Init(ZELConfig& /*config*/) {
  // The levels above initialise through Init(manager, config).
  BOOST_ASSERT_MSG(false, "false");
}

void CApplication::Init(IClientOxpManager& oxpManager, ZELConfig& config) {
  CCommonApplication::Init(config);
  FC_TRACE(FC_TRACE_LIFE, kZelApp, "-------[ CApplication::Init() ]-------");

  IClient::Manager& presence = IClient::Manager::Instance();
  StationPresence& station = ThePresence();
  if (!station.installed) {
    // Before the OXP thread exists: the factories must be in place before
    // the host's first announcement.
    CZELClientPresence::Init(presence, &station.holder, &station.events, StationPresenceSettings::FromConfig(config),
                             m_roleMenus);
    station.installed = true;
  }
  presence.SetIncompleteLinkLimit(kIncompleteLinkLimit);

  IClientManager& clients = IClientManager::Instance();
  m_loginService = std::make_unique<ClientLoginService>();
  clients.SetLoginService(m_loginService.get());
  m_relayLinks = std::make_unique<ClientRelayConferenceLinkServices>(
      clients, presence, [] { return ZELConfig::Instance().GetGpioConnectionKey(); });
  config.SetRelayConferenceLinkServices(m_relayLinks.get());

  AdoptBackgroundThread(
      pruntime::StartThread(pruntime::ThreadOptions("CAppDelayedInit"), [this] { RunDelayedInit(); }));

  IClientConfig::Instance().SetOxpBaseListenPort(kOxpBaseListenPort);
  m_oxpManager = &oxpManager;
  m_oxpClient = std::make_unique<IClientOxpClient>(&oxpManager, &oxpManager);
  // Also installs the connection-event routing of the presence layer.
  clients.Init(m_oxpClient.get(), kClientManagerOption, 0);

  CAudio& audio = CAudio::Instance();
  CMixer& mixer = audio.Mixer();
  mixer.ClearGains();
  mixer.SetGain(audio.HeadsetOutput(2), audio.NetworkInput(4), DbToGain(0));
  mixer.SetGain(audio.NetworkOutput(4), audio.PanelMic(), DbToGain(0));
}

void CApplication::RunDelayedInit() {
  FC_TRACE(FC_TRACE_BANNER, kZelApp,
           "CApplication::CAppDelayedInitThread::Main - PID:" << ::getpid() << " - TID:0x" << std::hex
                                                              << static_cast<unsigned long>(::pthread_self()));
  if (!WaitUnlessStopping(kDelayedInitMs)) return;
  DelayedInit();
}

void CApplication::Start() {
  NetworkMonitor::Instance().SetActivationCheck([] { return IClientManager::Instance().IsStarted(); });
  FC_TRACE(FC_TRACE_DETAIL, kZelApp,
           "CApplication::Start() - network delegates are now waiting for ICLIENT to start !!!");
  IClientManager::Instance().Start();
}

void CApplication::Stop() {
  // The network monitor's thread asks its check on every read time-out and
  // outlives the client manager (at exit the manager goes first): once this
  // returns, the monitor no longer calls into the manager.
  NetworkMonitor::Instance().SetActivationCheck(nullptr);
  // Every host hears the station go before the OXP side ends.
  if (m_oxpManager != nullptr) m_oxpManager->DisconnectAll();
  IClientManager::Instance().Stop();
}

void CApplication::ShutDown() {
  IClientManager::Instance().ShutDownApplication(IClientManager::kDefaultShutdownPasses);
}

void CApplication::SetMainVoiceClient(const std::shared_ptr<CVoiceClient>& client) {
  ThePresence().holder = client ? std::make_shared<MainVoiceClient>(client) : nullptr;
}
