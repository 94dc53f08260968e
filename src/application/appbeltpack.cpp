/*
 * Assembles the beltpack station in the constructor, starts and stops its parts, and passes events
 * and REST calls on to them. The constructor builds the keyset list, the UI controller, the role
 * manager and the menus from the parts it is given; the voice clients come later, so whatever
 * needs them takes a lambda or a link that looks them up when called. Init starts the client
 * level, wraps the voice clients for the keysets and then runs the start steps queued by
 * AddOwnedParts; Deinit undoes this. A station without a UI has no keyset list, and the hooks at
 * the end then do nothing or return an empty result.
 */
#include "application/appbeltpack.h"

#include <boost/assert.hpp>
#include <functional>
#include <ostream>

#include "application/beltpackpages.h"
#include "application/clientaudiodefaults.h"
#include "application/functionaltests.h"
#include "audio/caudio.h"
#include "base/clientpresencemanager.h"
#include "clientpresence/zelclientpresence.h"
#include "clientpresence/zelconfgroup.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/rolemanager.h"
#include "core/voice/zelconferenceevents.h"
#include "iolib/appinputevents.h"
#include "platform/clock.h"
#include "powerline/statisticspost.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/display/viewevents.h"
#include "ui/keysets/panelbuttons.h"
#include "ui/keysets/zelkeyset.h"
#include "ui/menu/menutrees.h"
#include "ui/pages/infopages.h"
#include "ui/pages/keysetpages.h"
#include "ui/pages/maintenancepages.h"
#include "ui/pages/settingpages.h"

namespace {

constexpr const char* kCategory = "ZELBPApp";

}  // namespace

// The application makes the keyset because the UI, the voice clients and the sidetone control it
// needs are all held there, not in the list.
void CAppBeltpack::KeysetList::CreateKeyset(std::unique_ptr<CUIKeyset>& slot, unsigned index) {
  m_app.CreateUIKeyset(slot, index);
}

// The adapters are built in every case, even when the UI comes from outside; the controller and
// the program level control stay null until BuildController.
CAppBeltpack::OwnUI::OwnUI(ZELConfig& config, Presence::Manager& presence)
    : settings(config), displaySettings(config), programSettings(config), names(presence), conferences(presence) {}

// Fills only the gaps the caller left. The program level link goes in only when the application
// builds its own UI, the clients-info link with any menu factory. With both ui and menuFactory
// set, for example, programLevel stays null while clientsInfo becomes the application's link. The
// pointers refer to members declared before m_parts, so they are already constructed here.
BeltpackParts CAppBeltpack::WithOwnParts(BeltpackParts parts, IProgramLevelControl* programLevel,
                                         IVoiceClientsInfo* clientsInfo) {
  if (parts.ui == nullptr && parts.menuFactory != nullptr && parts.programLevel == nullptr) {
    parts.programLevel = programLevel;
  }
  if (parts.menuFactory != nullptr && parts.clientsInfo == nullptr) parts.clientsInfo = clientsInfo;
  return parts;
}

// The link is handed to the delegate before its page exists, so counts that arrive before
// RegisterBeltpackMenus has set the page are dropped, not kept for later.
void CAppBeltpack::ClientsInfoLink::Count(int client, Counter counter) {
  if (page == nullptr) return;
  const unsigned type = static_cast<unsigned>(client);
  switch (counter) {
    case kConnections:
      page->OnConnected(type);
      break;
    case kDisconnections:
      page->OnDisconnected(type);
      break;
    case kKeepAlivesMissed:
      page->OnKeepAliveMissed(type);
      break;
    case kKeepAlivesRegained:
      page->OnKeepAliveRecovered(type);
      break;
  }
}

// Members are initialised in the order the header declares them, not the order written here.
// m_parts must stay ahead of m_primaryDelegate, because DelegateServices reads it, and m_ui ahead
// of m_flasherModes, which refers to it.
CAppBeltpack::CAppBeltpack(Services services, BeltpackParts parts)
    : CAppClient(std::move(services), parts.roleMenus != nullptr ? parts.roleMenus : &m_ownRoleMenus),
      m_programLevelLink(*this),
      m_parts(WithOwnParts(parts, &m_programLevelLink, &m_clientsInfo)),
      m_oxpManager(IClientConfig::Instance()),
      m_keysetSettings(Config()),
      m_controls(std::make_unique<BeltpackControls>(
          Config(), parts.audio != nullptr ? *parts.audio : CAudio::Instance(), BoardIdentity::GetOptoInputCount(),
          [this](fcEvent* event) { Post(event); })),
      m_keysetCommands(m_services.clientManager),
      m_presenceModel(std::make_unique<ClientPresenceKeysetModel>(PresenceModel())),
      m_ui(Config(), PresenceModel()),
      m_primaryDelegate(myVoiceClient, DelegateServices()),
      m_secondaryDelegate(m_otherClient, parts.programLevel),
      m_uiSubscriptions(std::make_shared<EventRelay<CAppBeltpack>>(this)) {
  // A UI passed in wins over the menu factory: the application builds its own controller only when
  // there is a factory and no ui. With neither, this whole block is skipped and the keyset list
  // stays null.
  const bool ownUI = m_parts.ui == nullptr && m_parts.menuFactory != nullptr;
  if (m_parts.ui != nullptr || ownUI) {
    auto* delegate = new CUIKeysetDefaultBelpackDelegate(
        m_mainKeysetClient, {m_stationPresence, *m_presenceModel, m_keysetCommands, m_keysetSettings},
        [this] { OnTalkStateChanged(); }, m_services.subscribe);
    CKeysetList::Services listServices{m_keysetSettings, m_stationPresence, nullptr};
    // The list gets a way onto the UI thread only if the application itself was given a post
    // service.
    if (m_services.post) {
      listServices.postToUIThread = [this](std::function<void()> work) { RunOnUiThread(std::move(work)); };
    }
    m_keysetList = std::make_unique<KeysetList>(*this, delegate, listServices);
    for (unsigned i = 0; i < kKeysets; ++i)
      m_groupReporters[i] = std::make_unique<StationKeysetOfList>(*m_keysetList, i);
    // Maps a keyset index to its reporter. With kKeysets at 2, indexes 0 and 1 give a reporter,
    // while -1 and 2 give null. The lambda holds this, which is why DetachStackedGroups has to
    // clear it before the application goes.
    m_stationPresence.SetKeysetOf([this](int index) -> IStationKeyset* {
      return index >= 0 && static_cast<unsigned>(index) < kKeysets ? m_groupReporters[index].get() : nullptr;
    });
    // The keysets are made in Init, by then with their UI.
    if (ownUI) BuildController(*m_parts.menuFactory);
    // Must follow BuildController: read earlier, the own controller would still be null and the
    // mic-on button below would dereference it.
    m_keysetUI = ownUI ? m_ui.controller.get() : m_parts.ui;
    m_micOn = std::make_shared<CAppVirtualMicOnButton>(*m_keysetUI);
  }

  // Made before the menus are registered, since RegisterBeltpackMenus dereferences m_roleManager
  // for its page services.
  m_roleManager = std::make_shared<RoleConfigHandler>(*this, Config(),
                                                      parts.roleMenus != nullptr ? *parts.roleMenus : m_ownRoleMenus);

  // Pages are registered whenever there is a factory, but role menus and trees are installed only
  // on the application's own controller. They come after RegisterBeltpackMenus, so the factory and
  // the role registry have by then been through all of the registration calls.
  if (m_parts.menuFactory != nullptr) {
    RegisterBeltpackMenus(*m_parts.menuFactory);
    if (m_ui.controller) {
      m_ui.controller->RegisterRoleMenus(*RoleMenus());
      InstallMenuTrees();
    }
  }

  if (m_keysetUI == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CAppBeltpack - no UI controller: the station runs without keysets");
  }
  // The pairing control needs both the network object and its pairing monitor. If either is null,
  // m_pairingControl stays empty and GetPairingControl returns null.
  if (m_parts.network == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "CAppBeltpack - no dual-interface network monitor yet: no link or pairing handling");
  } else if (PairingMonitor* pairing = m_parts.network->GetPairingMonitor()) {
    m_pairingControl = std::make_unique<CPairingControl>(*pairing, OxrHttpClient());
  }
}

// The stacked groups live in the presence model, which outlives the
// application: they must not report to its keysets once these are gone.
void CAppBeltpack::DetachStackedGroups() {
  // Clearing the lookup first stops the presence side from finding a reporter again while the
  // groups below are being released.
  m_stationPresence.SetKeysetOf(nullptr);
  // Both ends of the key range are included, hence the <= in the loop.
  for (uint32_t key = Presence::ConferenceKey::kStackedFirst; key <= Presence::ConferenceKey::kStackedLast; ++key) {
    const FCSharedPtr<Presence::Conference> conference =
        CZELClientPresence::GetConference(Presence::ConferenceKey(key));
    // The cast gives null for a key without a conference as well as for a conference of another
    // type, so both are passed over.
    if (auto* group = dynamic_cast<CZELConfGroup*>(conference.get())) group->SetKeyset(nullptr);
  }
}

void CAppBeltpack::BuildController(MenuFactory& factory) {
  // The application passes itself as host: the controller's constructor calls back into
  // SetMenuViewController and InitMenus. The keyset list must therefore exist already, because
  // InitMenus dereferences it.
  Controller::Services ui{*this,
                          factory,
                          m_ui.settings,
                          m_ui.displaySettings,
                          m_ui.names,
                          m_ui.conferences,
                          BoardIdentity::GetBoardType(),
                          static_cast<unsigned>(BoardIdentity::GetDisplayCount()),
                          m_services.subscribe};
  // During this call m_ui.controller is still null, as the pointer is assigned only once the
  // constructor has returned. Code run from the callbacks may capture it for later but must not
  // use it yet.
  m_ui.controller = std::make_unique<Controller>(ui, m_keysetList.get());
  // Takes the controller by reference for two of its arguments, so it can only be built after it
  // and is destroyed before it.
  m_ui.programLevel = std::make_unique<CAppProgramLevelControl>(
      *m_ui.controller, *m_ui.controller, m_ui.programSettings, m_keysetCommands, MakeProgramScrollTimer());
}

// The controller has to call this before InitMenus, which dereferences m_menuView without a check.
void CAppBeltpack::SetMenuViewController(MenuViewController& menu) {
  m_menuView = &menu;
  RoleMenus()->SetRefreshControl(&menu);
}

void CAppBeltpack::InitMenus(MenuFactory& factory) {
  CAppClient::InitMenus(*m_menuView, factory, *m_keysetList, true, false);
  // The display's pages over the display controller that applies the
  // settings (called from the controller's constructor: it is looked up
  // when a page asks).
  auto display = [this]() -> FlippableDisplayController& { return m_ui.controller->GetDisplayController(); };
  m_ui.displayBrightness = std::make_unique<FunctionChoiceSetting>(
      [display] { return display().GetDisplayBrightness(); },
      [display](int brightness) { display().SetDisplayBrightness(brightness); });
  // The choice is a number on the page and a flag in the controller: any value other than 0 flips
  // the display, so setting 2 would read back as 1.
  m_ui.rotation = std::make_unique<FunctionChoiceSetting>(
      [display] { return display().IsFlipped() ? 1 : 0; },
      [display](int flipped) { display().SetBeltpackDisplayFlipped(flipped != 0); });
  m_ui.screenSaver =
      std::make_unique<FunctionChoiceSetting>([display] { return display().GetScreensaverMode(); },
                                              [display](int mode) { display().SetScreensaverMode(mode); });
  RoleMenuRegistry* roles = RoleMenus();
  // The three settings are passed by reference and owned by m_ui, so they live as long as the
  // application's UI parts and not just for this call.
  RegisterDisplaySettingMenus(factory, roles, {*m_ui.displayBrightness, *m_ui.rotation, *m_ui.screenSaver});
  // m_flasherModes also reaches the controller through m_ui at the time of a call, so it can be
  // registered while the controller is still being constructed.
  RegisterUSBFlasherMenu(factory, roles, m_flasherModes);
}

void CAppBeltpack::InstallMenuTrees() {
  MenuViewController& menu = m_ui.controller->GetMenuViewController();
  MenuFactory& factory = *m_parts.menuFactory;
  const int32_t platform = BoardIdentity::GetBoardType();
  // The result is kept in a variable and asserted separately because BOOST_ASSERT_MSG can compile
  // to nothing; a call placed inside the macro would then vanish, and the tree with it.
  const bool top = menu.AddMenuTree(factory, platform, beltpack_top_ref());
  BOOST_ASSERT_MSG(top, "myUIController.AddMenuTree(factory, beltpack_top_ref())");
  const bool hidden = menu.AddMenuTree(factory, platform, beltpack_hidden_top_ref());
  BOOST_ASSERT_MSG(hidden, "myUIController.AddMenuTree(factory, beltpack_hidden_top_ref())");
  // Selects a tree by name, so it has to follow the calls that add the trees.
  menu.SetCurrentMenuTree("MENU-TREE");
}

void CAppBeltpack::ProgramLevelLink::Start() {
  // Each method of the link tests for the control when called, because the delegates receive the
  // link before BuildController has made the control. Calls made before that, or without an own
  // UI, have no effect.
  if (m_app.m_ui.programLevel) m_app.m_ui.programLevel->Start();
}

void CAppBeltpack::ProgramLevelLink::Stop() {
  if (m_app.m_ui.programLevel) m_app.m_ui.programLevel->Stop();
}

void CAppBeltpack::ProgramLevelLink::SetVoiceClients(const std::shared_ptr<CVoiceClient>&,
                                                     const std::shared_ptr<CVoiceClient>&) {
  // The control talks to the keyset side of the same clients.
  if (m_app.m_ui.programLevel) {
    // The keyset clients are bound in Init before any owned part starts, so they are set by the
    // time the program level part calls this. Without a second voice client the second argument is
    // empty.
    m_app.m_ui.programLevel->SetVoiceClients(m_app.m_mainKeysetClient, m_app.m_otherKeysetClient);
  }
}

void CAppBeltpack::ProgramLevelLink::SetProgramConference(const Presence::ProgramKey& program) {
  if (m_app.m_ui.programLevel) m_app.m_ui.programLevel->SetProgramConference(program);
}

void CAppBeltpack::ProgramLevelLink::SetDimLevel(uint32_t ifbDim, const Presence::ConferenceKey& program) {
  if (m_app.m_ui.programLevel) m_app.m_ui.programLevel->SetDimLevel(static_cast<int>(ifbDim), program);
}

void CAppBeltpack::ProgramLevelLink::UnSetDimLevel(const Presence::ConferenceKey& program) {
  if (m_app.m_ui.programLevel) m_app.m_ui.programLevel->UnSetDimLevel(program);
}

void CAppBeltpack::RegisterBeltpackMenus(MenuFactory& factory) {
  Controller* ui = m_ui.controller.get();
  // Null when the UI was passed in from outside: the pages are still registered, but without a
  // menu controller.
  MenuController* menus = ui != nullptr ? &ui->GetMenuViewController() : nullptr;
  IBeltpackNetwork* network = m_parts.network;
  BeltpackPageServices pages{Config(), *m_roleManager, OxrHttpClient(), menus, m_parts.networkSettings};
  pages.twhcp = network != nullptr ? network->GetTwhcpAddresses() : nullptr;
  // True only if both network and menus are non-null; the InitMenus call below relies on this and
  // dereferences both without a further check.
  pages.pairing = network != nullptr && menus != nullptr;
  RegisterBeltpackPages(factory, pages);
  if (pages.pairing) network->InitMenus(factory, *menus, OxrHttpClient());
  m_controls->RegisterMenus(factory, RoleMenus());
  // From here on the counts of the main client's delegate reach a page; until now ClientsInfoLink
  // dropped them.
  m_clientsInfo.page = RegisterBeltpackInfoMenus(factory);
  CFunctionalTestsServices::Parts tests;
  tests.config = &Config();
  tests.httpClient = &OxrHttpClient();
  // The same choice of audio object as for m_controls in the constructor, so the tests and the
  // controls work on one instance.
  tests.audio = m_parts.audio != nullptr ? m_parts.audio : &CAudio::Instance();
  tests.ui = ui;
  tests.keysets = m_keysetList.get();
  // The clients are given as functions because the constructor runs this before Init has bound
  // them; a pointer copied now would stay empty.
  tests.mainClient = [this] { return GetMainClient(); };
  tests.mainKeysetClient = [this] { return m_mainKeysetClient; };
  m_functionalTestServices = std::make_unique<CFunctionalTestsServices>(std::move(tests));
  m_functionalTests = RegisterFunctionalTestsMenu(factory, *m_functionalTestServices, BoardIdentity::GetSerialNumber());
  // The keyset list can be dereferenced here: a program level control exists only with an own UI,
  // and the list was built before it.
  if (m_ui.programLevel) RegisterEncoderVolumeMenus(factory, RoleMenus(), m_ui.programLevel->Limiter(), *m_keysetList);
}

// Runs in the constructor's initialiser list, when the role manager and the keyset list are still
// null. The lambdas therefore test them on each call instead of copying them.
BeltpackDelegateServices CAppBeltpack::DelegateServices() {
  BeltpackDelegateServices services;
  services.network = m_parts.network;
  services.programLevel = m_parts.programLevel;
  services.softwareCheck = m_parts.updateClient;
  services.clientsInfo = m_parts.clientsInfo;
  services.loadRole = [this] {
    // The URL is read at the time of the call, so a role stored by LoadRole in the meantime is the
    // one that gets loaded.
    if (m_roleManager) m_roleManager->GetAndLoadRole(Config().GetRoleURL());
  };
  services.setupConferenceGroups = [this] {
    if (m_keysetList) m_keysetList->SetupConferenceGroups();
  };
  services.postPairStatus = [this](uint32_t status) { Post(new ZELPairStatusUpdateEvent(static_cast<int>(status))); };
  services.postEvent = [this](fcEvent* event) { Post(event); };
  services.runOnUiThread = [this](std::function<void()> work) { RunOnUiThread(std::move(work)); };
  return services;
}

CAppBeltpack::~CAppBeltpack() {
  // The web server serves until the client level goes; its routes must not
  // reach this level's parts while they are taken down.
  CloseRest();
  // A factory test still running uses the station's parts: it ends first.
  if (m_functionalTests != nullptr) m_functionalTests->Stop();
  // The test page works through these services, so they are released only after its test has been
  // stopped.
  m_functionalTestServices.reset();
  // CAppBeltpack_ has already made this call in its own destructor; here it covers an object
  // created directly as CAppBeltpack.
  StopBackgroundWork();
  // The stop steps still use the role manager, the mic-on button and the controller, so this comes
  // before all the resets below. Called from a destructor, it runs this class's own Deinit.
  Deinit();
  m_roleManager.reset();
  m_micOn.reset();
  DetachStackedGroups();
  // The menu pages read the keyset list while the controller's menus are
  // taken down: the controller goes first, then the keysets (which only
  // unsubscribe).
  m_ui.programLevel.reset();
  if (m_ui.controller) m_ui.controller->SetKeysetList(nullptr);
  m_ui.controller.reset();
  m_keysetList.reset();
}

// ---- Life cycle ----

void CAppBeltpack::Init(ZELConfig& config) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "----------------------[ CAppBeltpack::Init() ]------------------------");
  IClientConfig& client = IClientConfig::Instance();
  ConfigureClientAudioDefaults(config, client, BoardIdentity::GetBoardType(), BoardIdentity::GetBoardVersion());
  ConfigureClientEchoDefaults(client);
  // Only headset connector setting 1 supplies the secondary delegate; any other value passes null.
  CAppClient::Init(m_oxpManager, &m_primaryDelegate, config,
                   config.GetHeadsetConnector() == 1 ? &m_secondaryDelegate : nullptr);
  // Belongs between the two levels: the voice clients come from the client level, and the keysets,
  // mic-on and program level parts started below need the wrapped ones.
  BindKeysetVoiceClients();
  // Starts from an empty list, because AddOwnedParts only appends: a second Init would otherwise
  // run each step twice.
  m_ownedParts = COwnedParts();
  AddOwnedParts(config);
  m_ownedParts.StartAll();
}

// Only queues the steps; nothing starts until StartAll. Each entry has a name, a start action and
// a stop action, with nullptr where there is nothing to stop. Moving an entry changes both the
// start order and the reverse stop order.
void CAppBeltpack::AddOwnedParts(ZELConfig& config) {
  IBeltpackNetwork* network = m_parts.network;
  // A lost host shows on the screen and unbinds the keysets.
  m_ownedParts.Add(
      "link",
      [this, network] {
        if (network == nullptr) return;
        network->AttachUI(m_keysetList.get(), m_ui.controller.get());
        // Reports an Ethernet link that is already up when the UI is attached, but only if neither
        // powerline link is up. With kEthernet and kPowerline both up, for example, no call is
        // made here.
        if (network->GetLinkState(IBeltpackNetwork::kEthernet) == IBeltpackNetwork::kLinkUp &&
            network->GetLinkState(IBeltpackNetwork::kPowerline) != IBeltpackNetwork::kLinkUp &&
            network->GetLinkState(IBeltpackNetwork::kDhcpPowerline) != IBeltpackNetwork::kLinkUp) {
          network->OnLinkUp("ethernet");
        }
      },
      nullptr);
  // The client level stops the server when it goes, after its REST gate
  // closed.
  m_ownedParts.Add(
      "web server", [this] { StartWebServer(); }, nullptr);
  // The network stops last: its monitor threads reach the keysets and the
  // UI (detached by its Stop) until then.
  m_ownedParts.Add(
      "network",
      [this, network] {
        if (network != nullptr) network->Start(myVoiceClient, m_otherClient);
      },
      [network] {
        if (network != nullptr) network->Stop();
      });
  m_ownedParts.Add(
      "optos",
      [this] {
        // The flag is set only after the optos are made. The web server part is already running by
        // now, and ReadOptos returns an empty list to its thread until it sees true, after which
        // the finished optos are visible to it.
        m_controls->InitOptos();
        m_optosReady.store(true);
      },
      nullptr);
  m_ownedParts.Add(
      "binaural",
      [this] {
        if (m_ui.controller) m_ui.controller->Binaural().Enable();
      },
      [this] {
        if (m_ui.controller) m_ui.controller->Binaural().Disable();
      });
  m_ownedParts.Add(
      "mic-on",
      [this] {
        if (!m_micOn) return;
        m_micOn->Enable();
        // An empty client, or one of another type, casts to null, so a station with one voice
        // client passes null as the second argument.
        m_micOn->SetVoiceClients(std::dynamic_pointer_cast<StationKeysetVoiceClient>(m_mainKeysetClient),
                                 std::dynamic_pointer_cast<StationKeysetVoiceClient>(m_otherKeysetClient));
      },
      [this] {
        if (m_micOn) m_micOn->Disable();
      });
  // config is captured by reference, which holds because Init runs StartAll before it returns.
  m_ownedParts.Add(
      "audio settings", [this, &config] { m_controls->AudioSettings().Start(config, m_micOn); },
      [this] { m_controls->AudioSettings().Stop(); });
  m_ownedParts.Add(
      "keysets",
      [this] {
        if (!m_keysetList) return;
        m_keysetList->Init();
        // Has to follow Init, which makes the keysets: the latching state the list reports for
        // index 0 and 1 is read and set back on it.
        for (unsigned i = 0; i < kKeysets; ++i) m_keysetList->SetLatching(i, m_keysetList->GetLatchingState(i));
      },
      nullptr);
  m_ownedParts.Add(
      "UI controller",
      [this] {
        if (m_ui.controller) m_ui.controller->Init();
      },
      [this] {
        if (m_ui.controller) m_ui.controller->Stop();
      });
  m_ownedParts.Add(
      "program level",
      [this] {
        // This may be a control from outside or the application's own link. The link ignores the
        // two clients passed here and hands over the keyset clients instead.
        if (m_parts.programLevel == nullptr) return;
        m_parts.programLevel->Start();
        m_parts.programLevel->SetVoiceClients(myVoiceClient, m_otherClient);
      },
      [this] {
        if (m_parts.programLevel != nullptr) m_parts.programLevel->Stop();
      });
  m_ownedParts.Add(
      "reconnect monitor",
      [network] {
        if (network != nullptr) network->SubscribeReconnectMonitor();
      },
      [network] {
        if (network != nullptr) network->UnsubscribeReconnectMonitor();
      });
  m_ownedParts.Add(
      "role manager",
      [this] {
        // Without a subscribe service the role manager is never started, though LoadRole can still
        // ask it for a role.
        if (m_services.subscribe) m_roleManager->Start();
      },
      [this] {
        if (m_roleManager) m_roleManager->Stop();
      });
  m_ownedParts.Add(
      "UI events",
      [this] {
        // The subscribed flag keeps a repeated start from subscribing twice and tells the stop
        // step whether there is anything to undo.
        if (!m_services.subscribe || m_uiSubscriptions->subscribed) return;
        fcEventManager::SubscribeUIEvent(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT,
                                         &EventRelay<CAppBeltpack>::Invoke<&CAppBeltpack::OnConferenceConfigEvent>,
                                         m_uiSubscriptions);
        fcEventManager::SubscribeUIEvent(fcEventUI::uiReconnect,
                                         &EventRelay<CAppBeltpack>::Invoke<&CAppBeltpack::OnReconnectRequest>,
                                         m_uiSubscriptions);
        m_uiSubscriptions->subscribed = true;
      },
      [this] {
        if (m_uiSubscriptions->subscribed) {
          fcEventManager::UnsubscribeUIEvent(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT,
                                             &EventRelay<CAppBeltpack>::Invoke<&CAppBeltpack::OnConferenceConfigEvent>,
                                             m_uiSubscriptions.get());
          fcEventManager::UnsubscribeUIEvent(fcEventUI::uiReconnect,
                                             &EventRelay<CAppBeltpack>::Invoke<&CAppBeltpack::OnReconnectRequest>,
                                             m_uiSubscriptions.get());
          m_uiSubscriptions->subscribed = false;
        }
        // Done even if nothing was subscribed. The relay is a shared object that may outlive the
        // application, so its link back to it is cut here.
        m_uiSubscriptions->Detach();
      });
  // The statistics sender posts through this application's HTTP client: it
  // stops first.
  m_ownedParts.Add(
      "powerline statistics",
      [this, network] {
        if (network != nullptr) network->AttachPowerlineDevice(OxrHttpClient());
        if (m_parts.powerlineDevice == nullptr) return;
        // The pairing monitor knows whether all the voice clients are
        // connected; without one the main voice client's connection stands
        // for them.
        PairingMonitor* pairing = network != nullptr ? network->GetPairingMonitor() : nullptr;
        std::function<bool()> connected = [this] {
          return myVoiceClient != nullptr && myVoiceClient->IsConnectedFlag();
        };
        // Replaces the fallback test. The monitor is captured as a plain pointer, so the network
        // object must outlive the statistics; this part is queued last and therefore stopped
        // first.
        if (pairing != nullptr) connected = [pairing] { return pairing->AreVoiceClientsConnected(); };
        m_parts.powerlineDevice->SetStatisticsServices(
            MakeStationStatisticsServices(OxrHttpClient(), std::move(connected)));
      },
      [this] {
        if (m_parts.powerlineDevice != nullptr) m_parts.powerlineDevice->StopStatistics();
      });
}

void CAppBeltpack::BindKeysetVoiceClients() {
  // A missing voice client leaves its keyset pointer empty, which CreateUIKeyset reads as "use the
  // main client" for the second keyset.
  if (myVoiceClient) m_mainKeysetClient = std::make_shared<StationKeysetVoiceClient>(myVoiceClient);
  if (m_otherClient) m_otherKeysetClient = std::make_shared<StationKeysetVoiceClient>(m_otherClient);
}

void CAppBeltpack::Start() {
  StartInputEvents();
  const int32_t board = BoardIdentity::GetBoardType();
  // Other board types skip the GPIO inputs and have only what StartInputEvents sets up.
  if (board == 2 || board == 3 || board == 9) InitGPIOInputs();
  // The UI dispatcher runs before the voice clients connect, so events they cause find it already
  // started.
  fcEventManager::Instance().StartEventClass(fcEvent::CLASS_UI);
  if (m_parts.network == nullptr && myVoiceClient) {
    // The network monitor connects the voice clients once a link is up;
    // without it they connect once now.
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "no dual-interface network monitor yet: the voice clients connect now, not when a link comes up");
    myVoiceClient->Connect();
    if (m_otherClient) m_otherClient->Connect();
  }
  // Must stay the last statement: it does not return while the station runs, so anything placed
  // after it would wait until shutdown.
  CApplication::Start();
}

void CAppBeltpack::Deinit() {
  // This level's parts use the client level's voice clients, so they stop while those still exist.
  m_ownedParts.StopAll();
  CAppClient::Deinit();
}

void CAppBeltpack::DelayedInit() {
  // A false result means the station is stopping; the running image is then left unvalidated.
  // Otherwise validation comes after the full wait of 5000 ms.
  if (!WaitUnlessStopping(kDelayedValidationMs)) return;
  if (m_parts.updateClient != nullptr) m_parts.updateClient->ValidateRunningImage();
}

// ---- Keysets ----

void CAppBeltpack::CreateUIKeyset(std::unique_ptr<CUIKeyset>& slot, unsigned index) {
  auto keyset = std::make_unique<CUIFlippableKeyset>(*m_keysetUI, *m_keysetList, index);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CAppBeltpack::CreateUIKeyset idx:" << index);
  // Index 1 uses the other client only if there is one: with a single voice client both keysets
  // share the main one. Binding happens in Init before the list makes its keysets, so the pointers
  // are final here.
  keyset->AssignVoiceClient(index == 1 && m_otherKeysetClient ? m_otherKeysetClient : m_mainKeysetClient);
  // The keyset hands its talk key and encoder to the loudest-encoder
  // sidetone.
  keyset->CreateControls(&m_controls->Sidetone());
  // The slot is filled only once the keyset has its client and controls, so an earlier keyset
  // stays in place until the new one is complete.
  slot = std::move(keyset);
}

void CAppBeltpack::OnTalkStateChanged() {
  // The check is needed because the delegate receives this callback before the constructor makes
  // the mic-on button.
  if (m_micOn) m_micOn->OnTalkStateChanged();
  m_controls->Sidetone().OnTalkStateChanged();
}

void CAppBeltpack::OnReconnectRequest(const fcEvent&) {
  // Without a network object the request is only logged; the voice clients are not reconnected
  // from here.
  if (m_parts.network == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Received request for reconnection !!!");
    return;
  }
  HandleReconnectRequest(*m_parts.network, static_cast<uint64_t>(platform::GetClock().NowMicros()));
}

void CAppBeltpack::OnConferenceConfigEvent(const fcEvent& event) {
  // The handler is registered by event number and receives the base type, so an event of another
  // class is ignored.
  if (const auto* config = dynamic_cast<const ZELConferenceConfigEvent*>(&event)) {
    OnDefaultConferenceConfigEvent(*config);
  }
}

void CAppBeltpack::KeysetsToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) {
  // Without keysets the JSON object is left exactly as the caller passed it.
  if (m_keysetList) m_keysetList->ToJson(object, allocator);
}

void CAppBeltpack::LoadRole(const std::string& uri) {
  // Stored before loading, so that a later loadRole request from the delegate, which reads the URL
  // from the config, asks for this same role.
  Config().SetRoleURL(uri);
  if (m_roleManager) m_roleManager->GetAndLoadRole(uri);
}

std::vector<int> CAppBeltpack::ReadOptos() {
  // The web server serves before the optos are made (Start).
  if (!m_optosReady.load()) return {};
  // Reached only once m_optosReady is set; before that the main thread may still be creating the
  // handler.
  const std::shared_ptr<OptosRelaysIO::OptoHandler>& handler = m_controls->Optos().Handler();
  return handler ? handler->CacheRead() : std::vector<int>();
}

bool CAppBeltpack::DumpScreen(std::ostream& out, bool menu) {
  if (m_ui.controller) return m_ui.controller->DumpScreen(out, menu);
  // Without an own controller the caller still gets a valid, empty JSON object and true, also when
  // the UI was passed in from outside.
  out << "{}";
  return true;
}

void CAppBeltpack::OnConferenceAddUpdate(const ZELConferenceAddUpdateEvent& event) {
  // Like the hooks below, this drops the event when there is no keyset list. The raw key in the
  // event is converted to the typed key that the list expects.
  if (m_keysetList)
    m_keysetList->OnConferenceAddUpdateEvent(Presence::ConferenceKey(event.GetConferenceKey()), event.IsOwn());
}

void CAppBeltpack::OnConferenceCall(const ZELConferenceCallEvent& event) {
  if (m_keysetList) m_keysetList->HandleConferenceCallEvent(event.GetLinkKey().GetConferenceKey(), event.IsSet());
}

void CAppBeltpack::OnConferenceRMK(const ZELConferenceRMKEvent& event) {
  if (m_keysetList) m_keysetList->OnConferenceRMKEvent(event.GetLinkKey().GetConferenceKey());
}

void CAppBeltpack::OnConnectionDestroyed() {
  if (m_keysetList) m_keysetList->OnConnectionDestroyed();
}

void CAppBeltpack::RefreshAssignmentStates() {
  if (m_keysetList) m_keysetList->RefreshAssignmentStates();
}

void CAppBeltpack::OnConferenceConfigAddUpdate(const ZELConferenceConfigEvent& event) {
  if (m_keysetList) m_keysetList->OnConferenceConfigAddUpdateEvent(Presence::ConferenceKey(event.GetConferenceKey()));
}

void CAppBeltpack::OnConferenceConfigRemove(const ZELConferenceConfigEvent& event) {
  if (m_keysetList) m_keysetList->OnConferenceConfigRemoveEvent(Presence::ConferenceKey(event.GetConferenceKey()));
}
