/*
 * Connects keys, encoders, call signals and UI events to the display and the menus, with the mode
 * machine m_modes deciding which of them is on screen. Input arrives at the Dispatch and On
 * methods, which look at the current mode and then pass it to the display, pass it to the menu or
 * drop it. Mode changes go to m_modes, which acts on the hardware and views through the output
 * methods of this same class. Timers do not act directly: they post events or work that comes back
 * on the UI thread. Construction subscribes to three events, Init to the rest, and Stop drops
 * those again.
 */
#include "ui/uicontroller.h"

#include <boost/assert.hpp>
#include <mutex>
#include <ostream>
#include <sstream>

#include "graphics/zeldisplay.h"
#include "iolib/cgpo.h"
#include "presence/conference.h"
#include "presence/manager.h"
#include "runtime/threadrole.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctickservice.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"
#include "ui/display/displaycontroller.h"
#include "ui/display/keysetviews.h"
#include "ui/display/viewevents.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/uikeyset.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menuview.h"
#include "ui/menu/pageregistration.h"

namespace {

const char kUicontrollerCategory[] = "ZEL-Controllers";
const char kMenuTree[] = "MENU-TREE";
const char kHiddenMenuTree[] = "HIDDEN-MENU-TREE";

// The four tick events live as long as the process ticks.
void StartTickService() {
  static fcEventUI tick250(fcEventUI::ui250msTick);
  static fcEventUI tick500(fcEventUI::ui500msTick);
  static fcEventUI tick1000(fcEventUI::ui1000msTick);
  static fcEventUI tick2000(fcEventUI::ui2000msTick);
  static std::once_flag once;
  // The service is given raw pointers, which stay valid because the events are function statics.
  // They are handed over on the first call in the process, while Start below runs on each call.
  std::call_once(once, [] { FCTickService::Instance().SetTickEvents(&tick250, &tick500, &tick1000, &tick2000); });
  FCTickService::Instance().Start();
}

}  // namespace

// A null keyset conference gives an empty pointer, the same value ClearConference uses for "no
// conference here".
FCSharedPtr<Presence::Conference> PresenceUIConferences::GetPresenceConference(
    const KeysetConferencePtr& conference) const {
  if (!conference) return FCSharedPtr<Presence::Conference>();
  return m_manager.GetConference(conference->GetKey());
}

// The mode machine's timers: one-shot FCTimers that post UI events, so that
// every firing is handled on the UI thread in order with the other events.
// The menu time-out posts "timMenuInactivity", which the menu key answers;
// the delayed menu exit posts "uiMenuExit" with no delay, which leaves the
// menu only if it is still open.
class UIController::ModeTimers : public UIModeTimers {
 public:
  // The events must stand in the order of the Timer values, since one index picks both the event
  // and its timer: m_timers[1] posts timProgramInactivity.
  ModeTimers()
      : m_events{fcEventUI(fcEventUI::timMenuInactivity), fcEventUI(fcEventUI::timProgramInactivity),
                 fcEventUI(fcEventUI::timBinauralInactivity), fcEventUI(fcEventUI::uiMenuExit, 0)},
        m_timers{std::make_unique<FCTimer>(0, m_events[0]), std::make_unique<FCTimer>(0, m_events[1]),
                 std::make_unique<FCTimer>(0, m_events[2]), std::make_unique<FCTimer>(0, m_events[3])} {}

  // A zero interval leaves a timer stopped in one-shot mode: SetInterval
  // arms exactly one firing, and re-arms a running one.
  void Start(Timer timer, int milliseconds) override {
    // Values outside the arrays are ignored, here and in Stop.
    if (timer >= kTimerCount) return;
    m_timers[timer]->SetInterval(milliseconds);
  }
  void Stop(Timer timer) override {
    if (timer >= kTimerCount) return;
    m_timers[timer]->Stop();
  }
  void StopAll() {
    for (auto& timer : m_timers) timer->Stop();
  }
  bool IsRunning(Timer timer) const { return m_timers[timer]->IsRunning(); }

 private:
  // Must be declared before m_timers: members are initialised in declaration order, and each timer
  // is built from its event.
  fcEventUI m_events[kTimerCount];
  std::unique_ptr<FCTimer> m_timers[kTimerCount];
};

// The UI event subscriptions: three for the life of the controller, the
// others from Init to Stop.
class UIController::Subscriptions {
 public:
  template <class Event>
  using Handler = UIEventHandler<UIController, Event>;

  // These three handlers work from construction on, so a reset, a limiter change or a menu lock
  // can reach the controller before Init and after Stop.
  explicit Subscriptions(UIController& owner)
      : resetToDefault(&owner, fcEventUI::uiResetToDefault, &UIController::OnResetToDefaultEvent),
        limiter(&owner, fcEventUI::uiHeadphoneLimiterUpdate, &UIController::OnHeadphoneLimiterEvent),
        menuLock(&owner, fcEventUI::uiMenuLock, &UIController::OnMenuLockEvent) {}

  void Start(UIController& owner) {
    // The refresh handler stands for the whole group: if it exists, all are subscribed, and a
    // repeated Init adds no second set. Stop must therefore reset it along with the others.
    if (refresh) return;
    refresh = std::make_unique<Handler<fcMenuRefreshUIEvent>>(&owner, fcEventUI::uiMenuRefreshOnChange,
                                                              &UIController::OnMenuRefreshEvent);
    menuExit = std::make_unique<Handler<fcEventUI>>(&owner, fcEventUI::uiMenuExit, &UIController::OnMenuExitEvent);
    menuEnter = std::make_unique<Handler<fcEventUI>>(&owner, fcEventUI::uiMenuEnter, &UIController::OnMenuEnterEvent);
    saveRestore =
        std::make_unique<Handler<fcEventUI>>(&owner, fcEventUI::uiSaveRestore, &UIController::OnSaveRestoreEvent);
    update = std::make_unique<Handler<CUpdateEvent>>(&owner, fcEventUI::uiFirmwareUpdate,
                                                     &UIController::OnFirmwareUpdateEvent);
    storm = std::make_unique<Handler<fcEventUI>>(&owner, fcEventUI::uiNetworkStormDetected,
                                                 &UIController::OnNetworkStormEvent);
    program = std::make_unique<Handler<fcEventUI>>(&owner, fcEventUI::timProgramInactivity,
                                                   &UIController::OnProgramInactivityEvent);
    binaural = std::make_unique<Handler<fcEventUI>>(&owner, fcEventUI::timBinauralInactivity,
                                                    &UIController::OnBinauralInactivityEvent);
  }
  // Destroying a handler ends its subscription. Resetting an empty pointer does nothing, so Stop
  // may come twice or without a Start.
  void Stop() {
    refresh.reset();
    menuExit.reset();
    menuEnter.reset();
    saveRestore.reset();
    update.reset();
    storm.reset();
    program.reset();
    binaural.reset();
  }

  Handler<fcEventUI> resetToDefault;
  Handler<fcEventUI> limiter;
  Handler<fcEventUI> menuLock;
  std::unique_ptr<Handler<fcMenuRefreshUIEvent>> refresh;
  std::unique_ptr<Handler<fcEventUI>> menuExit;
  std::unique_ptr<Handler<fcEventUI>> menuEnter;
  std::unique_ptr<Handler<fcEventUI>> saveRestore;
  std::unique_ptr<Handler<CUpdateEvent>> update;
  std::unique_ptr<Handler<fcEventUI>> storm;
  std::unique_ptr<Handler<fcEventUI>> program;
  std::unique_ptr<Handler<fcEventUI>> binaural;
};

// m_modes is built from *m_timers and so has to follow it in the class. It also receives this
// controller as the target of its outputs. The two lambdas let the brightness menu read and change
// the level through the controller, and m_alive is the token by which work queued for the UI
// thread finds out whether the controller still exists.
UIController::UIController(Services services, CKeysetList* keysets, bool master)
    : m_services(services),
      m_keysetList(keysets),
      m_masterFlag(master),
      m_timers(std::make_unique<ModeTimers>()),
      m_modes(*this, *m_timers, services.boardType, master),
      m_menuKeyUI(*this),
      m_keyBrightnessSetting([this] { return GetKeyBrightness(); }, [this](int choice) { SetKeyBrightness(choice); }),
      m_alive(std::make_shared<std::atomic<bool>>(true)) {
  FC_TRACE(FC_TRACE_DETAIL, kUicontrollerCategory, "-------------[ Begin - UIController::CTOR() ]-------------");
  if (services.startTickService) StartTickService();
  // The page works through m_keyBrightnessSetting, whose lambdas capture this controller, so it
  // must not be used once the controller is gone.
  RegisterNewPage(services.factory, new KeyBrightnessMenu(m_keyBrightnessSetting));
  // Created with interval 0 and therefore stopped; WakeUp(true) arms it.
  m_switchToNormal = std::make_unique<FCTimer>(PCREATE_NOTIFIER(OnSwitchToNormalTimeout), 0);
  m_subscriptions = std::make_unique<Subscriptions>(*this);
}

// The order matters: the event handlers go before the timers are stopped and before m_modes is
// destroyed, so no event can reach a controller that is half taken down. StopAll covers all four
// mode timers.
UIController::~UIController() {
  Retire();
  m_subscriptions.reset();
  m_switchToNormal.reset();
  m_timers->StopAll();
}

// Lets a role set the brightness through the same page the menu uses. Without that page in the
// factory nothing is registered. The handler keeps the plain page pointer, so the page must live
// as long as the registration is in use.
void UIController::RegisterRoleMenus(RoleMenuRegistry& roles) {
  KeyBrightnessMenu* page = m_services.factory.Find<KeyBrightnessMenu>();
  if (page == nullptr) return;
  roles.Register(kKeyBrightnessMenu, [page](int, int32_t value) { page->Action(value); });
}

// ---- Life cycle -------------------------------------------------------------

void UIController::Init() {
  // The time-outs are loaded before the event handlers start, so that an event arriving at once
  // already finds them set.
  m_modes.SetMenuTimeout(m_services.settings.GetMenuTimeout());
  m_modes.SetProgramTimeout(m_services.settings.GetPgmLevelTimeout());
  m_subscriptions->Start(*this);
  m_services.display.Init();
  m_services.keysetViews.SetVisible(true);
  // Comes last, when the display has been initialised and the keyset views are visible, because a
  // lock is shown through the display.
  if (m_services.settings.IsMenuLocked()) m_modes.RestoreMenuLock();
}

void UIController::Stop() {
  // Dropping the subscriptions first means that a timer firing during the next lines finds no
  // handler here.
  m_subscriptions->Stop();
  m_timers->Stop(UIModeTimers::kProgramInactivity);
  m_timers->Stop(UIModeTimers::kBinauralInactivity);
  m_timers->Stop(UIModeTimers::kMenuExitDelay);
  m_switchToNormal->Stop();
}

// ---- Modes ------------------------------------------------------------------

void UIController::SetMode(int mode) { m_modes.SetMode(mode); }

void UIController::ReturnToNormalMode() { m_modes.ReturnToNormalMode(); }

bool UIController::MenuButtonToggle() { return m_modes.MenuButtonToggle(); }

void UIController::OnHiddenMenuDelay() { m_modes.OnHiddenMenuDelay(); }

// Leaving the screen saver takes a mode change. In any other mode the display is woken and the
// mode stays, so a call that arrives while a menu is open does not close it.
void UIController::WakeUp() {
  if (GetUIMode() == kUIModeScreenSaver) {
    SetMode(kUIModeKeysetViews);
  } else {
    WakeDisplay();
  }
}

void UIController::WakeUp(bool delayed) {
  if (GetUIMode() != kUIModeScreenSaver) {
    WakeDisplay();
  } else if (!delayed) {
    SetMode(kUIModeKeysetViews);
  } else {
    // The screen saver stays until the timer fires. A further delayed call before that starts the
    // wait again, so the switch follows the last call.
    m_switchToNormal->SetInterval(kSwitchToNormalDelayMs);
  }
}

// Changes no mode itself but queues the change for the UI thread, where the other mode changes are
// handled.
void UIController::OnSwitchToNormalTimeout(PObject&, intptr_t) { PostSwitchToNormalMode(); }

void UIController::PostSwitchToNormalMode() {
  // The queued work may run after the controller has been destroyed. It holds a weak pointer, so
  // it does not keep the token alive, and it touches "this" only after the lock has succeeded and
  // the flag still reads true.
  std::weak_ptr<std::atomic<bool>> alive = m_alive;
  PostExecutableToUIThread([this, alive] {
    auto token = alive.lock();
    if (token && *token) SetMode(kUIModeKeysetViews);
  });
}

// ---- Screens ----------------------------------------------------------------

void UIController::ShowProgramLevel(int level) { m_modes.ShowProgramLevel(level); }

void UIController::ShowBinauralLevels(int left, int right) { m_modes.ShowBinauralLevels(left, right); }

void UIController::RestartMenuTimeout() { m_modes.RestartMenuTimeout(); }

void UIController::StopMenuTimeout() { m_modes.StopMenuTimeout(); }

void UIController::StartMenuTimeout() { m_modes.StartMenuTimeout(); }

void UIController::ArmMenuTimeout() { m_modes.StartMenuTimeout(); }

// Parent 0 asks for a full refresh, which starts at the current root and redraws whatever
// RefreshEntry returns. Any other id is refreshed only if it is the root or lies on the cursor
// path, since other entries are not on view, and is redrawn only if RefreshEntry returns true.
// Outside the menu the entries are brought up to date but not drawn.
void UIController::RefreshMenus(unsigned parentId) {
  MenuViewController& menu = m_services.menu;
  if (parentId == 0) {
    // Cleared before the refresh and not after it, so that a request made meanwhile stays pending.
    MenuController::ClearFullRefreshPending();
    menu.RefreshEntry(ModelMenuEntry::kCurrentRootId, 0);
  } else if (parentId == ModelMenuEntry::kCurrentRootId || menu.IsOnCursorPath(parentId)) {
    if (!menu.RefreshEntry(parentId, 0)) return;
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kUicontrollerCategory,
             "UIController::RefreshMenus - parentID=" << parentId << " --> no UI refresh required !!!");
    return;
  }
  if (IsInMenu()) DrawMenu(0);
}

void UIController::RefreshDisplays() {
  // A mode that is neither normal nor a menu draws nothing here, because RefreshMenus checks
  // IsInMenu before drawing.
  if (!IsNormalMode(GetUIMode())) {
    RefreshMenus(0);
  } else {
    m_services.display.RepaintKeysetViews(0);
  }
}

void UIController::ClearAndRefreshDisplays() {
  m_services.display.ClearDisplays();
  RefreshDisplays();
}

void UIController::DrawMenu(unsigned from) { m_services.display.DrawMenu(m_services.menu, from); }

// ---- Keys and encoders ------------------------------------------------------

unsigned UIController::MenuLevelOf(unsigned keysetIndex, const char* what) {
  unsigned level = keysetIndex;
  // ReverseMap uses level for input and output: the keyset index goes in and the menu level comes
  // out. A keyset without a menu level breaks the precondition and trips the assertion.
  const bool mapped = m_services.mapper.ReverseMap(level);
  BOOST_ASSERT_MSG(mapped, what);
  (void)mapped;
  return level;
}

// In a menu the turn moves the entry on the matching level and redraws from this keyset on; in
// other modes that are not normal it is dropped. With direct set, the menu is bypassed and the
// value goes to the keyset's level even while a menu is open.
void UIController::DispatchScroll(unsigned keysetIndex, int value, bool direct) {
  const int mode = GetUIMode();
  if (!direct && !IsNormalMode(mode)) {
    if (!IsInMenu()) return;
    const unsigned level = MenuLevelOf(keysetIndex, "m_mapper.ReverseMap(keysetIndex)");
    m_services.menu.DispatchScroll(level, value);
    DrawMenu(keysetIndex);
    return;
  }
  // The program level view gives way first, so that the level change is shown on the keyset views.
  if (mode == kUIModeProgramLevel) SetMode(kUIModeKeysetViews);
  m_services.display.OnSetLevel(keysetIndex, value);
}

void UIController::DispatchKey(int id, bool pressed, bool direct) {
  // Encoder ids count up from dplEnc1, so dplEnc1 + 2 gives k = 2. The test below repeats the
  // assertion for builds in which assertions are compiled out; a negative k would otherwise become
  // a huge unsigned index.
  const int k = id - static_cast<int>(fcEventUI::dplEnc1);
  BOOST_ASSERT_MSG(k >= 0, "id - static_cast<int>(fcEventUI::dplEnc1) >= 0");
  if (k < 0) return;
  const int mode = GetUIMode();
  if (!direct && !IsNormalMode(mode)) {
    if (!IsInMenu()) return;
    const unsigned level = MenuLevelOf(static_cast<unsigned>(k), "m_mapper.ReverseMap(keysetIndex)");
    bool taken = false;
    {
      // The _nolock lookup needs the menu lock held, and the entry must not be used after the lock
      // is released, so the hook runs inside this block. The hook sees the entry at level + 1, the
      // one below the level the key belongs to. DispatchKey comes after the block and runs without
      // this guard.
      MenuLockGuard guard(m_services.menu.GetMenuLock());
      ModelMenuEntry* entry = m_services.menu.GetCurrentModelEntry_nolock(level + 1);
      taken = OnMenuKeyHook(level, entry);
    }
    // A key taken by the hook is kept from the menu, but the display is updated in both cases, as
    // the hook may have changed what is shown.
    if (!taken) m_services.menu.DispatchKey(level, pressed ? 1 : 0);
    m_services.display.UpdateMenu(m_services.menu, static_cast<unsigned>(k));
    return;
  }
  // Outside the menu a key has one effect here: it ends the program level view.
  if (mode == kUIModeProgramLevel) SetMode(kUIModeKeysetViews);
}

void UIController::OnCallKey(unsigned keysetIndex, bool pressed) {
  if (GetUIMode() == kUIModeScreenSaver) SetMode(kUIModeKeysetViews);
  // The mode is read again because the line above may have changed it. A key pressed during the
  // screen saver thus both wakes the views and acts as a call key; if the mode did not change, it
  // is dropped.
  if (GetUIMode() == kUIModeKeysetViews) m_services.display.OnCallKey(keysetIndex, pressed);
}

// ---- Calls, tallies and keyset views ----------------------------------------

void UIController::OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from, bool) {
  // Waking comes first, so that a call arriving during the screen saver is judged by the new mode
  // and shown. A call that arrives in a menu is not passed on; RefreshCallIndications catches up
  // when the menu closes.
  WakeUp();
  if (IsNormalMode(GetUIMode())) m_services.display.OnCallSignalSet(keysetIndex, from);
}

// Unlike the start of a call, its end does not wake the display.
void UIController::OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from) {
  if (IsNormalMode(GetUIMode())) m_services.display.OnCallSignalCleared(keysetIndex, from);
}

void UIController::OnCallersUpdated(unsigned keysetIndex, const std::vector<Presence::ParticipantKey>& callers) {
  if (IsNormalMode(GetUIMode())) m_services.display.OnCallersUpdated(keysetIndex, callers);
}

// The same rule as for a participant, for a call that comes from a conference.
void UIController::OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller, bool) {
  WakeUp();
  if (IsNormalMode(GetUIMode())) m_services.display.OnCallSignalSet(keysetIndex, caller);
}

void UIController::OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller) {
  if (IsNormalMode(GetUIMode())) m_services.display.OnCallSignalCleared(keysetIndex, caller);
}

void UIController::OnInUseTallySignalSet(unsigned keysetIndex) {
  if (IsNormalMode(GetUIMode())) m_services.display.OnInUseTallySignalSet(keysetIndex);
}

void UIController::OnInUseTallySignalCleared(unsigned keysetIndex) {
  if (IsNormalMode(GetUIMode())) m_services.display.OnInUseTallySignalCleared(keysetIndex);
}

void UIController::ShowConnectionStatus(bool connected) {
  // Remembered in every mode. The display is told in every mode too, and the second argument says
  // whether the keyset views are on screen at the moment.
  m_hostConnected = connected;
  m_services.display.ShowConnectionStatus(connected, GetUIMode() == kUIModeKeysetViews);
}

void UIController::OnConferenceUpdated(unsigned keysetIndex, const KeysetConferencePtr& conference) {
  // Passed on even while a menu is open, so that the views hold the right conference when they
  // return. The flag asks for exactly the keyset views mode, which is narrower than the
  // IsNormalMode test used for calls.
  m_services.display.OnConferenceUpdated(keysetIndex, GetUIMode() == kUIModeKeysetViews,
                                         m_services.conferences.GetPresenceConference(conference));
}

void UIController::ShowConferenceLoading(unsigned keysetIndex) {
  m_services.display.ShowConferenceLoading(keysetIndex);
}

void UIController::ShowConferenceNotAvailable(unsigned keysetIndex) {
  m_services.display.ShowConferenceNotAvailable(keysetIndex);
}

// Clearing is an ordinary update with an empty conference.
void UIController::ClearConference(unsigned keysetIndex) {
  m_services.display.OnConferenceUpdated(keysetIndex, GetUIMode() == kUIModeKeysetViews,
                                         FCSharedPtr<Presence::Conference>());
}

void UIController::OnUpdateProgramAssigned(unsigned keysetIndex, bool assigned) {
  m_services.display.OnUpdateProgramAssigned(keysetIndex, assigned);
}

void UIController::OnDisplayIFBForConf(unsigned keysetIndex, bool ifb) {
  m_services.display.OnDisplayIFBForConf(keysetIndex, ifb);
}

void UIController::OnMute(unsigned keysetIndex, bool muted) { m_services.display.OnMute(keysetIndex, muted); }

// ---- Menus ------------------------------------------------------------------

void UIController::ResetToDefault() { m_services.settings.ResetToDefault(); }

void UIController::EnterMenu() {
  m_services.menu.OnMenuEntered();
  m_modes.StartMenuTimeout();
}

void UIController::ExitMenu(bool redrawKeysets) {
  m_services.menu.OnMenuLeft();
  // Stopped so that the inactivity event does not arrive for a menu that has already been left.
  m_timers->Stop(UIModeTimers::kMenuInactivity);
  if (redrawKeysets) RefreshCallIndications();
}

// The views missed the calls that came and went while the menu was shown.
void UIController::RefreshCallIndications() {
  // Loaded once into a local, so that the null check and the whole loop work on the same list even
  // if the member is changed meanwhile.
  CKeysetList* const keysets = m_keysetList.load();
  if (keysets == nullptr) return;
  for (unsigned k = 0; k < keysets->GetCount(); ++k) {
    // Indexes may have gaps, so a count of 4 does not mean that keysets 0 to 3 all exist.
    if (!keysets->HasKeyset(k)) continue;
    FCSharedPtr<Presence::Conference> conference =
        m_services.conferences.GetPresenceConference(keysets->GetConference(k));
    if (conference && conference->GetCallingLink()) {
      // Goes through the normal handlers, which drop everything outside normal mode, so the mode
      // must already have changed when ExitMenu(true) is called. The loop knows that some link is
      // calling but not who, and therefore passes key 0.
      OnCallSignalSet(k, Presence::ParticipantKey(0), true);
    } else {
      OnCallSignalCleared(k, Presence::ParticipantKey(0));
    }
  }
}

void UIController::SetMenuTree(bool hidden) {
  m_services.menu.SetCurrentMenuTree(hidden ? kHiddenMenuTree : kMenuTree);
}

void UIController::SetMenuOneSecondRefresh(bool on) {
  if (on) {
    m_services.menu.StartOneSecondRefresh();
  } else {
    m_services.menu.StopOneSecondRefresh();
  }
}

// ---- Key brightness ---------------------------------------------------------

void UIController::SetKeyBrightness(int choice) {
  // Choices 0 to 3 are remembered; any other value leaves the remembered one alone but still goes
  // to m_modes. After 2 and then 7, m_keyBrightness is still 2. Nothing is written to the settings
  // here; that is left to StoreKeyBrightness.
  if (choice >= 0 && choice <= 3) m_keyBrightness = choice;
  m_modes.SetKeyBrightness(choice);
}

int UIController::GetKeyBrightness() {
  // A negative value means not loaded yet: the first call reads the settings, later calls use the
  // copy.
  if (m_keyBrightness < 0) m_keyBrightness = m_services.settings.GetKeyBrightness();
  return m_keyBrightness;
}

int UIController::GetKeyBrightnessChoice() const {
  // Gives the same answer as GetKeyBrightness but, being const, leaves the copy unfilled and asks
  // the settings again next time.
  return m_keyBrightness < 0 ? m_services.settings.GetKeyBrightness() : m_keyBrightness;
}

void UIController::StoreKeyBrightness(int choice) {
  // Writes to the settings and changes neither the remembered choice nor the lights. Values
  // outside 0 to 3 are ignored.
  if (choice >= 0 && choice <= 3) m_services.settings.SetKeyBrightness(choice);
}

// The leading :: is needed: without it the name would resolve to the member SetKeyBrightness,
// which takes one argument.
void UIController::SetKeyLedLevels(int active, int idle) { ::SetKeyBrightness(active, idle); }

// ---- Screen dump ------------------------------------------------------------

bool UIController::DumpScreen(std::ostream& out, bool isMenu, int timeoutMs) {
  FC_TRACE(FC_TRACE_DETAIL, kUicontrollerCategory, "UIController::DumpScreen isMenu = " << (isMenu ? 1 : 0));
  std::weak_ptr<std::atomic<bool>> alive = m_alive;
  // Runs on the UI thread, where the screens change, and writes to its own string. It must not
  // capture "out", because after a time-out the caller has gone on and the stream may no longer
  // exist when the work finally runs.
  auto work = [this, alive, isMenu]() -> std::string {
    auto token = alive.lock();
    // A controller that is gone gives an empty text, which is not reported as a failure.
    if (!token || !*token) return std::string();
    std::ostringstream text;
    if (!isMenu) {
      m_services.display.DumpScreen(text);
    } else if (IsInMenu()) {
      m_services.menu.DumpScreen(text);
    }
    return text.str();
  };
  std::string result;
  // On a failed or timed-out call the result is false and "out" is left untouched. Asking for the
  // menu when none is open succeeds with no text.
  if (!CallOnUIThread(work, timeoutMs, result)) return false;
  out << result;
  return true;
}

void UIController::SetMenuBackText(bool flipped) { m_services.menu.SetBackText(flipped); }

// ---- UIModeOutputs ----------------------------------------------------------

void UIController::ShowLocked(bool on) {
  if (on) {
    m_services.display.ShowLockedNotice();
  } else {
    m_services.display.ClearLockedNotice();
  }
}

void UIController::WakeDisplay() { m_services.display.WakeUp(); }

void UIController::ClearDisplays() { m_services.display.ClearDisplays(); }

void UIController::ClearLastDisplay() {
  const unsigned count = m_services.display.GetDisplayCount();
  // The check protects the subtraction: count is unsigned, so 0 - 1 would wrap to the largest
  // index. With 4 displays, number 3 is cleared.
  if (count > 0) m_services.display.GetDisplay(count - 1).Clear(false);
}

void UIController::SetKeysetViewsVisible(bool visible) { m_services.keysetViews.SetVisible(visible); }

void UIController::RepaintKeysetViews() { m_services.display.RepaintKeysetViews(0); }

void UIController::OnScreenSaverStart() { m_services.display.OnScreenSaverStart(); }

void UIController::StopScreenSaver() { m_services.display.StopScreenSaver(); }

void UIController::OnNetworkStorm(bool storm) { m_services.display.OnNetworkStorm(storm); }

void UIController::ShowProgramLevelView(int level) { m_services.display.ShowProgramLevel(level); }

void UIController::ShowBinauralView(int left, int right) { m_services.display.ShowBinauralLevels(left, right); }

void UIController::ShowHeadphoneLimiter(bool on) { m_services.display.ShowHeadphoneLimiter(on); }

void UIController::StoreMenuLocked(bool locked) { m_services.settings.SetMenuLocked(locked); }

// ---- Event reactions --------------------------------------------------------

void UIController::OnMenuRefreshEvent(const fcMenuRefreshUIEvent& event) {
  // Refreshing and drawing the menu must stay on the UI dispatcher thread; the assertion catches
  // an event delivered elsewhere.
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kUiDispatcher);
  // Ids are handled one by one, so several entries on the cursor path cause several redraws, and
  // an id of 0 asks for a full refresh.
  for (unsigned id : event.GetIds()) RefreshMenus(id);
}

// The event data is the delay handed to the mode machine; the delay timer's own event carries 0.
void UIController::OnMenuExitEvent(const fcEventUI& event) { m_modes.OnMenuExit(event.GetData()); }

void UIController::OnMenuEnterEvent(const fcEventUI&) { m_modes.OnMenuEnter(); }

void UIController::OnFirmwareUpdateEvent(const CUpdateEvent& event) { m_services.display.ProcessUpdateEvent(event); }

void UIController::OnSaveRestoreEvent(const fcEventUI& event) { m_services.display.ProcessSaveRestoreEvent(event); }

void UIController::OnNetworkStormEvent(const fcEventUI& event) { m_modes.OnNetworkStormDetected(event.GetData()); }

void UIController::OnHeadphoneLimiterEvent(const fcEventUI& event) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kUiDispatcher);
  m_modes.OnHeadphoneLimiterUpdate(event.GetData());
}

// Any nonzero data locks the menu, zero unlocks it.
void UIController::OnMenuLockEvent(const fcEventUI& event) { m_modes.OnMenuLock(event.GetData() != 0); }

void UIController::OnResetToDefaultEvent(const fcEventUI&) { ResetToDefault(); }

// Closes the timer's circle: m_modes starts the timer, its firing is posted as an event, and the
// event brings the expiry back to m_modes on the UI thread.
void UIController::OnProgramInactivityEvent(const fcEventUI&) { m_modes.OnTimer(UIModeTimers::kProgramInactivity); }

void UIController::OnBinauralInactivityEvent(const fcEventUI&) { m_modes.OnTimer(UIModeTimers::kBinauralInactivity); }
