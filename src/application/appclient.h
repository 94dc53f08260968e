// The third level of the station's application object: the voice clients
// (the main one and, with the matching headset connector, the other one),
// the reactions to the connection and conference events of the client core,
// the program conference and its assignments, the labels pushed to the voice
// router, the station and program names, the web server with the REST
// handler objects, and the DNS-SD pairing record. The beltpack level adds the
// keysets, the UI and the delegates. Init starts the levels below, then this
// level's parts in order (ownedparts.h): the voice clients, the IP events,
// the presence dump; Deinit stops them in reverse.
// Thread rules: construction, Init, Deinit on the main thread. IP event
// handlers run on the IP dispatcher, UI event handlers on the UI dispatcher;
// work for the UI is posted as executable events. The REST operations
// (ApplyConfigs, FrontPanelButtons, SetStationName, ChangeRole, ...) run on
// the web server thread. The voice client members are set in Init and never
// change afterwards; the program conference is guarded by its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/application.h"
#include "application/eventrelay.h"
#include "application/ownedparts.h"
#include "application/pairingpublisher.h"
#include "application/webserverthread.h"
#include "core/hostlink/rolemanager.h"
#include "core/roles/oxrhttpclient.h"
#include "core/voice/voiceclient.h"
#include "presence/keys.h"
#include "runtime/threadannotations.h"
#include "twfc/fcsharedptr.h"

class CKeysetList;
class CNewConnectionEvent;
class CRestGate;
class CRestObjects;
class CIntellonDevice;
class IClientCommandIF;
class IKeysetConferenceInfo;
class IKeysetPageSettings;
class IServerLinkStatus;
class IStationNameStore;
class MenuController;
class MenuFactory;
class ZELConferenceAddUpdateEvent;
class ZELConferenceCallEvent;
class ZELConferenceConfigEvent;
class ZELConferenceLinkEvent;
class ZELConferenceRMKEvent;
namespace IClient {
class Manager;
}
namespace Presence {
class Conference;
}
namespace UtilitiesRoutes {
class FirmwareUpdate;
class PairingControl;
}  // namespace UtilitiesRoutes
template <class T, class Event>
class UIEventHandler;

// The station name page of the menus, told of a new name on the UI thread.
class IStationNameMenu {
 public:
  virtual ~IStationNameMenu() = default;
  virtual void SetStationName(const std::string& name) = 0;
};

class CAppClient : public CApplication, public IRoleApplication, public CVoiceClient::StationNameSetter {
 public:
  // The program key of the conference-conference link that carries the
  // program's IFB dim level.
  static constexpr uint32_t kAnyProgramKey = 0xFFFFFFFF;

  // What the level talks to; null members take the station's singletons.
  struct Services {
    ZELConfig* config = nullptr;
    IClient::Manager* presence = nullptr;
    IClientCommandIF* clientManager = nullptr;
    // Posts an event (urgent flag); null: the event manager.
    std::function<void(fcEvent*, bool)> post;
    // The web server's server; null: the HTTP engine's on the port.
    CWebServerThread::ServerFactory serverFactory;
    CPairingPublisher::Services pairing;
    // What the voice clients made in Init use (their services).
    CVoiceClient::Services voiceClients;
    // Subscribe the event handlers with the event manager.
    bool subscribe = true;
  };

  explicit CAppClient(Services services, RoleMenuRegistry* roleMenus = nullptr);
  // Drops the HTTP client from the role reports, lets the writer finish,
  // then stops and deletes the web server.
  ~CAppClient() override;

  using CApplication::Init;
  // A programming error: the level above calls the Init below.
  void Init(ZELConfig& config) override;
  // The level's initialisation: CApplication's, the voice clients (the
  // other one only with a secondary delegate), the event subscriptions.
  void Init(IClientOxpManager& oxpManager, CVoiceClient::Delegate* primary, ZELConfig& config,
            CVoiceClient::Delegate* secondary);
  // Stops the parts Init started, last first: unsubscribes IP events 1, 2,
  // 3 and UI event 42.
  void Deinit() override;

  // ---- Operations of the REST API and the menus ----
  // Applies "General"/"usb_logging" when it differs from the current state.
  void ApplyConfigs(const JSONValue& configs) override;
  void DumpVoiceClients(std::ostream& out) override;
  // Posts the UI event of a front-panel key (see frontpanelbuttons.h).
  virtual void FrontPanelButtons(int32_t key, int32_t keyset, int32_t value);
  // This station has no states to change to.
  virtual bool ChangeState(int32_t state);
  // Stores the name (at most 16 characters), tells the menu and the host.
  void SetStationName(const std::string& name) override;
  virtual void SetProgramName(const std::string& name);
  // The role of the main client's participant, through the presence layer.
  void ChangeRole(uint32_t roleId) override;
  // Stores the role URI as the station's role and loads it; without a role
  // manager (this level) it is only stored.
  virtual void LoadRole(const std::string& uri);
  // The opto inputs' cached values (0 active); none at this level.
  virtual std::vector<int> ReadOptos();
  // The web server's client, or null without a server (or once the
  // application is going away).
  http::Client* GetHttpClient() override;
  // The main client's participant key; 0 before the voice clients exist.
  Presence::ParticipantKey GetMainParticipantKey() const;
  // {"keysets": [...]} of the station's keysets.
  virtual void KeysetsToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) = 0;
  // The screen (or the menu) as text; false when the UI thread did not
  // answer in time.
  virtual bool DumpScreen(std::ostream& out, bool menu) = 0;

  // ---- Program ----
  virtual void OnProgramLinkConfirmed(const FCSharedPtr<Presence::Conference>& conference,
                                      const FCSharedPtr<Presence::Conference>& program);
  virtual void UpdateConferenceAssignment(const FCSharedPtr<Presence::Conference>& conference,
                                          const FCSharedPtr<Presence::Conference>& program, bool add);
  // Sends the program's IFB dim level; without a program client (the
  // beltpack) it is logged and nothing is sent.
  virtual void SendConfConfLink(uint32_t value);
  virtual void SetPGMLinked(bool linked);
  // REQUIRES: main client, program client and conference.
  virtual void JoinToProgram(const FCSharedPtr<Presence::Conference>& program);
  // A label update to the voice router: PUT {"label"} to
  // "/api/1/connections/<key>" for a conference, {"label", "id"} to
  // "/_api/programs" for a program.
  void SendConfToOXR(const Presence::ConferenceKey& key, const std::string& label);

  // ---- Web server, REST objects, pairing ----
  // Starts (or restarts) the web server on port 80; false without a server.
  bool StartWebServer();
  // The route tree with this level's handler objects (server thread).
  const http::RouteNode* BuildRestRoutes();
  // The powerline manager's device (null: the station has none).
  virtual CIntellonDevice* GetPowerlineDevice() { return nullptr; }
  // The pairing monitor and the update client as the REST routes use them;
  // null: the station cannot pair or update through REST (501).
  virtual UtilitiesRoutes::PairingControl* GetPairingControl() { return nullptr; }
  virtual UtilitiesRoutes::FirmwareUpdate* GetFirmwareUpdate() { return nullptr; }
  // From now on the REST routes no longer call into the application (its
  // levels are going); waits for a call that runs. Main thread.
  void CloseRest();
  // UI event 42: publishes the pairing record (off the UI thread).
  void PublishPairingInfo(bool powerlineAdapter);
  void SetStationNameMenu(IStationNameMenu* menu) { m_stationNameMenu.store(menu); }

  // ---- Menus ----
  // The application's pages (conferences, keysets, servers, and the station
  // name editor, which refuses the name of a host the servers page knows),
  // each type registered once (a second one is fatal): called by the UI
  // controller's constructor with the interlock flag true. namedKeysets: the
  // interlock page names its keysets.
  virtual void InitMenus(MenuController& menus, MenuFactory& factory, CKeysetList& keysets, bool interlock,
                         bool namedKeysets);

  // ---- What the level above does with the events ----
  virtual void OnNewConnection(const CNewConnectionEvent& event);
  virtual void OnConferenceAddUpdate(const ZELConferenceAddUpdateEvent& event) = 0;
  virtual void OnConferenceCall(const ZELConferenceCallEvent& event) = 0;
  virtual void OnConferenceRMK(const ZELConferenceRMKEvent& event) = 0;
  // UI thread.
  virtual void OnConnectionDestroyed() = 0;
  // The keysets' part of a conference configuration event (UI thread).
  virtual void RefreshAssignmentStates() = 0;
  virtual void OnConferenceConfigAddUpdate(const ZELConferenceConfigEvent& event) = 0;
  virtual void OnConferenceConfigRemove(const ZELConferenceConfigEvent& event) = 0;

  // ---- Event handlers ----
  // IP 1 "oxpCommand".
  void OnConnectionEvent(const fcEvent& event);
  // IP 2 "connectionCommand".
  void OnOxpConnectionEvent(const fcEvent& event);
  // IP 3 "appConferenceEvent".
  void OnConferenceEvent(const fcEvent& event);
  // UI 42 "uiValidIpAddrObtained".
  void OnValidIpAddrEvent(const fcEvent& event);
  // UI 8 "uiConferenceLinkEvent".
  void OnConferenceLinkEvent(const ZELConferenceLinkEvent& event);
  // UI 7 "MENU_CONFERENCE_CONFIG_EVENT" (subscribed by the level above).
  void OnDefaultConferenceConfigEvent(const ZELConferenceConfigEvent& event);

  bool IsAssignmentRefreshPending() const { return m_assignmentRefreshPending.load(); }
  const std::shared_ptr<CVoiceClient>& GetMainClient() const { return myVoiceClient; }
  const std::shared_ptr<CVoiceClient>& GetOtherClient() const { return m_otherClient; }
  CPairingPublisher& Pairing() { return m_pairing; }
  CWebServerThread& WebServer() { return m_webServer; }
  COxrHttpClient& OxrHttpClient() { return m_oxrHttpClient; }

 protected:
  // The voice clients of Init (the other one only with a secondary
  // delegate); separate so that tests make them without the client core.
  void CreateVoiceClients(CVoiceClient::Delegate* primary, CVoiceClient::Delegate* secondary);
  void Subscribe();
  void Unsubscribe();
  ZELConfig& Config() const;
  IClient::Manager& PresenceModel() const;
  IClientCommandIF& ClientCommands() const;
  void Post(fcEvent* event, bool urgent = false);
  void RunOnUiThread(std::function<void()> work);
  FCSharedPtr<Presence::Conference> ProgramConference() const;
  void ApplyProgramAssignments(const FCSharedPtr<Presence::Conference>& program, bool newlySet);

  Services m_services;
  std::shared_ptr<CVoiceClient> myVoiceClient;
  std::shared_ptr<CVoiceClient> m_otherClient;
  // Never created on the beltpack; kept so the operations that need them
  // check for them.
  std::shared_ptr<CVoiceClient> myProgramClient;
  std::shared_ptr<CVoiceClient> m_stageAnnounceClient;

 private:
  // The REST objects answer from the configuration and the presence model.
  friend class CRestObjects;
  void OnConfigUpdated(const fcEvent& event);

  struct UiWorkGuard {
    ZelMutex mutex;
    bool alive ZEL_GUARDED_BY(mutex) = true;
  };
  std::shared_ptr<UiWorkGuard> m_uiWorkGuard = std::make_shared<UiWorkGuard>();
  std::atomic<IStationNameMenu*> m_stationNameMenu{nullptr};
  std::unique_ptr<IStationNameStore> m_stationNameStore;
  std::unique_ptr<IServerLinkStatus> m_serverLinkStatus;
  std::unique_ptr<IStationNameMenu> m_stationNameLink;
  std::unique_ptr<IKeysetPageSettings> m_keysetPageSettings;
  std::unique_ptr<IKeysetConferenceInfo> m_keysetConferenceInfo;
  COxrHttpClient m_oxrHttpClient;
  std::atomic<bool> m_httpClientDropped{false};
  std::atomic<bool> m_assignmentRefreshPending{true};
  bool m_pgmLinked = false;
  mutable ZelMutex m_programMutex;
  std::weak_ptr<Presence::Conference> m_pgmConference ZEL_GUARDED_BY(m_programMutex);
  std::shared_ptr<CRestGate> m_restGate;
  std::unique_ptr<CRestObjects> m_rest;
  CWebServerThread m_webServer;
  CPairingPublisher m_pairing;
  std::shared_ptr<EventRelay<CAppClient>> m_subscriptions;
  std::unique_ptr<UIEventHandler<CAppClient, ZELConferenceLinkEvent>> m_conferenceLinkHandler;
  // Started by Init after the levels below, stopped by Deinit.
  COwnedParts m_clientParts;
};
