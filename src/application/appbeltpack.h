// The beltpack application: the top level of the station's application
// object. It assembles the station around the client level: the client OXP
// manager, the keyset list with the beltpack's keyset delegate and its
// front-panel keysets (keyset 2 on the other voice client when the station
// has one), the mic-on control, the voice client delegates, the role
// manager, and it drives the parts of the network, keys and display
// subsystems through their narrow interfaces (beltpackservices.h). Parts
// that are not there yet are left out, with one log line at construction.
// Init starts the client level, then this level's parts in one order (the
// list of AddOwnedParts, ownedparts.h): the link's UI, the web server, the
// network object, the optos, binaural, mic-on, the audio settings, the
// keysets, the UI controller, the program level, the reconnect monitor, the
// role manager, the UI events, the powerline statistics. Deinit stops them
// in reverse (the statistics first, the network object last), then the
// client level's.
// Thread rules: construction, Init, Start, Deinit on the main thread (Start
// does not return while the station runs); UI events on the UI dispatcher;
// DelayedInit on the delayed-initialisation thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "application/appclient.h"
#include "application/beltpackcontrols.h"
#include "application/beltpackdelegates.h"
#include "application/ownedparts.h"
#include "application/pairingcontrol.h"
#include "application/stationkeysets.h"
#include "application/stationoxpmanager.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/roles/rolemenus.h"
#include "ui/audio/programlevel.h"
#include "ui/beltpackcontroller.h"
#include "ui/display/displayadapters.h"
#include "ui/keysets/keysetadapters.h"
#include "ui/keysets/keysetlist.h"
#include "ui/paneladapters.h"

class CAppVirtualMicOnButton;
class CFunctionalTestsServices;
class FunctionalTestsMenu;
class CNetworkSettingsController;
class CAudio;
class IClientConfig;
class RoleConfigHandler;
class VoiceClientsInfoMenu;

// The parts of the subsystems built after the application; null: not there.
class CIntellonDevice;

struct BeltpackParts {
  IBeltpackNetwork* network = nullptr;
  IProgramLevelControl* programLevel = nullptr;
  IHostSoftwareCheck* updateClient = nullptr;
  // The REST update route's operation (null: the route answers 501).
  UtilitiesRoutes::FirmwareUpdate* firmwareUpdate = nullptr;
  IVoiceClientsInfo* clientsInfo = nullptr;
  // The UI controller as the keysets use it (tests); without it, and
  // without a menu factory, the station has no keysets.
  IKeysetUI* ui = nullptr;
  // The audio driver's streams and mixer (null: the station's).
  CAudio* audio = nullptr;
  // The menu pages' registry. With it (and no ui above) the application
  // builds its own UI controller, program level control and menus.
  MenuFactory* menuFactory = nullptr;
  // The role pages' registry (null: the application's own, empty one).
  RoleMenuRegistry* roleMenus = nullptr;
  // The network settings controller of the process's network interface
  // (null: the network settings pages are left out).
  CNetworkSettingsController* networkSettings = nullptr;
  // The powerline manager's device (null: the station started on Ethernet
  // and has none); the application gives it its statistics services.
  CIntellonDevice* powerlineDevice = nullptr;
};

class CAppBeltpack : public CAppClient, public IBeltpackControllerHost {
 public:
  static constexpr unsigned kKeysets = 2;
  static constexpr int kDelayedValidationMs = 5000;

  using PrimaryDelegate = CBeltpackPrimaryDelegate;
  using SecondaryDelegate = CBeltpackSecondaryDelegate;
  using CUIKeysetDefaultBelpackDelegate = ::CUIKeysetDefaultBelpackDelegate;

  // The beltpack's keyset list: its keysets are made by the application.
  class KeysetList : public CKeysetList {
   public:
    KeysetList(CAppBeltpack& app, CUIKeysetDelegate* delegate, Services services)
        : CKeysetList(delegate, kKeysets, std::move(services)), m_app(app) {}

   protected:
    void CreateKeyset(std::unique_ptr<CUIKeyset>& slot, unsigned index) override;

   private:
    CAppBeltpack& m_app;
  };

  // The beltpack's UI controller.
  using Controller = CAppBeltpackController;

  CAppBeltpack(Services services, BeltpackParts parts);
  ~CAppBeltpack() override;

  using CAppClient::Init;
  void Init(ZELConfig& config) override;
  // Starts the front-panel input, the UI dispatcher and the client
  // manager's task loop (which does not return while the station runs).
  void Start() override;
  void Deinit() override;
  CIntellonDevice* GetPowerlineDevice() override { return m_parts.powerlineDevice; }
  // Null without the network object's pairing monitor (the pair route: 501).
  UtilitiesRoutes::PairingControl* GetPairingControl() override { return m_pairingControl.get(); }
  // About 6.5 s after Init: the update client confirms the running image.
  void DelayedInit() override;
  UtilitiesRoutes::FirmwareUpdate* GetFirmwareUpdate() override { return m_parts.firmwareUpdate; }

  // The keyset factory of the keyset list: a front-panel keyset on the main
  // client (index 1 on the other client when there is one).
  void CreateUIKeyset(std::unique_ptr<CUIKeyset>& slot, unsigned index);
  // UI event "uiReconnect".
  void OnReconnectRequest(const fcEvent& event);

  // ---- The client level's keyset hooks ----
  void KeysetsToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) override;
  bool DumpScreen(std::ostream& out, bool menu) override;
  // Stores the role URI and has the role manager load it.
  void LoadRole(const std::string& uri) override;
  // A copy of the opto cache; empty until the optos are made in Start.
  std::vector<int> ReadOptos() override;
  void OnConferenceAddUpdate(const ZELConferenceAddUpdateEvent& event) override;
  void OnConferenceCall(const ZELConferenceCallEvent& event) override;
  void OnConferenceRMK(const ZELConferenceRMKEvent& event) override;
  void OnConnectionDestroyed() override;
  void RefreshAssignmentStates() override;
  void OnConferenceConfigAddUpdate(const ZELConferenceConfigEvent& event) override;
  void OnConferenceConfigRemove(const ZELConferenceConfigEvent& event) override;

  // The beltpack's own pages (the audio, sidetone, headset connector and
  // trace level pages); each type once.
  void RegisterBeltpackMenus(MenuFactory& factory);

  // ---- IBeltpackControllerHost (the UI controller's constructor) ----
  void SetMenuViewController(MenuViewController& menu) override;
  // The client level's pages and the display pages over the controller.
  void InitMenus(MenuFactory& factory) override;
  using CAppClient::InitMenus;

  // Null without a UI controller of its own.
  Controller* GetController() const { return m_ui.controller.get(); }
  CAppProgramLevelControl* GetProgramLevel() const { return m_ui.programLevel.get(); }
  // Null without a UI controller.
  KeysetList* GetKeysetList() const { return m_keysetList.get(); }
  BeltpackControls& Controls() { return *m_controls; }
  PrimaryDelegate& GetPrimaryDelegate() { return m_primaryDelegate; }
  SecondaryDelegate& GetSecondaryDelegate() { return m_secondaryDelegate; }

 protected:
  // The keyset side of the voice clients, once they exist.
  void BindKeysetVoiceClients();

 private:
  // The main client delegate's services over this application's parts
  // (m_parts must be set).
  BeltpackDelegateServices DelegateServices();
  void OnConferenceConfigEvent(const fcEvent& event);
  void OnTalkStateChanged();
  RoleMenuRegistry* RoleMenus() { return m_parts.roleMenus != nullptr ? m_parts.roleMenus : &m_ownRoleMenus; }

  // The program level control as the delegates reach it.
  class ProgramLevelLink : public IProgramLevelControl {
   public:
    explicit ProgramLevelLink(CAppBeltpack& app) : m_app(app) {}
    void Start() override;
    void Stop() override;
    void SetVoiceClients(const std::shared_ptr<CVoiceClient>&, const std::shared_ptr<CVoiceClient>&) override;
    void SetProgramConference(const Presence::ProgramKey& program) override;
    void SetDimLevel(uint32_t ifbDim, const Presence::ConferenceKey& program) override;
    void UnSetDimLevel(const Presence::ConferenceKey& program) override;

   private:
    CAppBeltpack& m_app;
  };

  // The front panel the application builds itself (empty in tests that
  // bring a UI of their own).
  struct OwnUI {
    explicit OwnUI(ZELConfig& config, Presence::Manager& presence);
    ZELConfigBeltpackUISettings settings;
    ZELConfigDisplaySettings displaySettings;
    ZELConfigProgramLevelSettings programSettings;
    PresenceConferenceNames names;
    PresenceUIConferences conferences;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<CAppProgramLevelControl> programLevel;
    std::unique_ptr<FunctionChoiceSetting> displayBrightness;
    std::unique_ptr<FunctionChoiceSetting> rotation;
    std::unique_ptr<FunctionChoiceSetting> screenSaver;
  };

  // The call light's modes of the controller, for its page (registered
  // while the controller is being built).
  class FlasherModesLink : public IUsbFlasherModes {
   public:
    explicit FlasherModesLink(OwnUI& ui) : m_ui(ui) {}
    void SetKeysetUsbFlasherMode(int keysetIndex, ZEL::usb_flasher_mode mode) override {
      m_ui.controller->SetKeysetUsbFlasherMode(keysetIndex, mode);
    }
    ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keysetIndex) const override {
      return m_ui.controller->GetKeysetUsbFlasherMode(keysetIndex);
    }

   private:
    OwnUI& m_ui;
  };

  // The voice-clients page's counters as the main client's delegate counts
  // them (nothing until the page exists).
  struct ClientsInfoLink : IVoiceClientsInfo {
    void Count(int client, Counter counter) override;
    VoiceClientsInfoMenu* page = nullptr;
  };

  static BeltpackParts WithOwnParts(BeltpackParts parts, IProgramLevelControl* programLevel,
                                    IVoiceClientsInfo* clientsInfo);
  void BuildController(MenuFactory& factory);
  void DetachStackedGroups();
  // The menus' two trees, "MENU-TREE" current.
  void InstallMenuTrees();
  // The parts Init starts and Deinit stops, in their one order (Init).
  void AddOwnedParts(ZELConfig& config);

  ProgramLevelLink m_programLevelLink;
  ClientsInfoLink m_clientsInfo;
  BeltpackParts m_parts;
  RoleMenuRegistry m_ownRoleMenus;
  StationOxpManager m_oxpManager;
  ZELConfigKeysetSettings m_keysetSettings;
  std::unique_ptr<BeltpackControls> m_controls;
  // Set once the optos are made (Start); the web server thread reads them.
  std::atomic<bool> m_optosReady{false};
  StationKeysetPresence m_stationPresence;
  StationKeysetClientManager m_keysetCommands;
  std::unique_ptr<IKeysetPresenceModel> m_presenceModel;
  // The keyset side's voice clients (empty until Init).
  KeysetVoiceClientPtr m_mainKeysetClient;
  KeysetVoiceClientPtr m_otherKeysetClient;
  std::unique_ptr<KeysetList> m_keysetList;
  OwnUI m_ui;
  FlasherModesLink m_flasherModes{m_ui};
  // The keysets' UI: the parts' or the own controller (null: no keysets).
  IKeysetUI* m_keysetUI = nullptr;
  MenuViewController* m_menuView = nullptr;
  std::array<std::unique_ptr<StationKeysetOfList>, kKeysets> m_groupReporters;
  std::shared_ptr<CAppVirtualMicOnButton> m_micOn;
  PrimaryDelegate m_primaryDelegate;
  SecondaryDelegate m_secondaryDelegate;
  std::shared_ptr<RoleConfigHandler> m_roleManager;
  std::shared_ptr<EventRelay<CAppBeltpack>> m_uiSubscriptions;
  // The factory tests' station side and their page (owned by the factory,
  // which outlives the application: its test is stopped first).
  std::unique_ptr<CFunctionalTestsServices> m_functionalTestServices;
  FunctionalTestsMenu* m_functionalTests = nullptr;
  // The REST pair routes over the network object's pairing monitor.
  std::unique_ptr<CPairingControl> m_pairingControl;
  // Started by Init after the client level, stopped by Deinit before it.
  COwnedParts m_ownedParts;
};

// The process's application object: the beltpack, final.
class CAppBeltpack_ final : public CAppBeltpack {
 public:
  using CAppBeltpack::CAppBeltpack;
  ~CAppBeltpack_() override { StopBackgroundWork(); }
};
