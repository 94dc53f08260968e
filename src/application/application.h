// The second level of the station's application object: the host
// connections. It wires the client core together (client configuration,
// connection events, logins, relay links, the station presence classes), runs
// the client manager's task loop on the main thread in Start, runs the
// delayed initialisation on a thread of its own, and sets the default audio
// routing. The levels above create the voice clients and the user interface.
// Thread rules: construction, Init, Start, Deinit and Stop on the main
// thread; DelayedInit on the "CAppDelayedInit" thread, which the object owns
// and which never outlives it (the final class's destructor calls
// StopBackgroundWork first, which ends the thread before any member goes).
#pragma once

#include <atomic>
#include <memory>

#include "application/commonapplication.h"

class CVoiceClient;
class ClientLoginService;
class ClientRelayConferenceLinkServices;
class IClientOxpClient;
class IClientOxpManager;
class RoleMenuRegistry;

class CApplication : public CCommonApplication {
 public:
  static constexpr int kDelayedInitMs = 1500;
  static constexpr int32_t kOxpBaseListenPort = 6001;
  // Links the presence layer keeps waiting for their conference or
  // participant; beyond it the oldest is dropped.
  static constexpr size_t kIncompleteLinkLimit = 4096;

  // Adds the boot overlay line "App Init" and points the client
  // configuration at the station's INI store. roleMenus (may be null: no
  // stacked groups from roles) is only kept here and used by Init, so a
  // level above may pass one of its own members.
  explicit CApplication(RoleMenuRegistry* roleMenus = nullptr);
  // Ends the delayed-initialisation thread and undoes the installations.
  ~CApplication() override;

  // A programming error: the levels above call Init(manager, config).
  void Init(ZELConfig& config) override;
  // The real initialisation, called by the level above: the common Init,
  // the station's presence classes (once per process) with the main voice
  // client holder and the production station events, the login and
  // relay-link services, starts the delayed-initialisation thread, the OXP
  // base listen port, the client manager over the OXP manager (which also
  // routes connection events), the default audio routing.
  void Init(IClientOxpManager& oxpManager, ZELConfig& config);
  // Runs the client manager's task loop on this thread until it is stopped.
  void Start() override;
  // Stops the client manager (its OXP thread, after every host connection
  // was released).
  void Stop() override;
  // About 1.5 s after Init, on the delayed-initialisation thread. A level
  // that waits longer uses WaitUnlessStopping.
  virtual void DelayedInit() = 0;

  // Ends the client manager's task loop that Start runs (SIGTERM, SIGHUP):
  // the host connections are released first. Any thread, also before Start.
  static void ShutDown();

 protected:
  // The role pages' registry (null: none).
  RoleMenuRegistry* RoleMenuPages() const { return m_roleMenus; }
  // The level that creates the main voice client hands it to the presence
  // classes here, before the client connects; null takes it away (the
  // destructor does too).
  void SetMainVoiceClient(const std::shared_ptr<CVoiceClient>& client);

 private:
  void RunDelayedInit();

  std::unique_ptr<ClientLoginService> m_loginService;
  std::unique_ptr<ClientRelayConferenceLinkServices> m_relayLinks;
  RoleMenuRegistry* m_roleMenus;
  IClientOxpManager* m_oxpManager = nullptr;
  std::unique_ptr<IClientOxpClient> m_oxpClient;
};
