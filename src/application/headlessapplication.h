// The station application as far as this build has it: the host connection
// with its main voice client, the station presence, the role handler and
// the debug pipes, but no keys, no display and no REST routes (each said
// in one log line). The process runs it until the beltpack application, with
// its keysets, user interface and web server, takes its place.
// Thread rules: as CApplication.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "application/application.h"
#include "core/hostlink/rolemanager.h"
#include "core/roles/rolemenus.h"
#include "core/voice/voiceclient.h"

class IClientOxpManager;
namespace http {
class Server;
}

class CAppHeadless final : public CApplication, public IRoleApplication {
 public:
  CAppHeadless();
  ~CAppHeadless() override;

  void Init(ZELConfig& config) override;
  void Start() override;
  void Deinit() override;
  void Stop() override;
  void ApplyConfigs(const JSONValue& configs) override;
  void DumpVoiceClients(std::ostream& out) override;
  void DelayedInit() override;

  // IRoleApplication
  http::Client* GetHttpClient() override;
  void ChangeRole(uint32_t roleId) override;

  const std::shared_ptr<CVoiceClient>& GetMainVoiceClient() const { return m_mainClient; }
  IClientOxpManager& GetOxpManager() { return *m_oxpManager; }

 private:
  // The main client's reactions where the beltpack's delegates are not
  // built yet: hosts are accepted without a software check, the rest is
  // logged.
  class Delegate : public CVoiceClient::Delegate {
   public:
    bool Authenticate() override;
    void AbortAuthentication() override {}
    void OnAuthenticated(int32_t connectionId) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnKeepAliveMissed() override;
    void OnKeepAliveRecovered() override;
    void OnStatusUpdate(const CParticipantEvent& event) override;
    void OnProgramConferenceUpdated(const Presence::ProgramKey& program) override;
    void OnDimProgram(uint32_t ifbDim, const Presence::ConferenceKey& program) override;
    void OnUnDimProgram(const Presence::ConferenceKey& program) override;
    void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin) override;
    void LeaveConference(const FCSharedPtr<Presence::Conference>& conference) override;
  };

  RoleMenuRegistry m_roleMenus;
  std::unique_ptr<IClientOxpManager> m_oxpManager;
  Delegate m_delegate;
  std::shared_ptr<CVoiceClient> m_mainClient;
  std::unique_ptr<http::Server> m_httpServer;
  std::thread m_httpThread;
  std::atomic<bool> m_httpServed{false};
  std::shared_ptr<RoleConfigHandler> m_roleHandler;
};
