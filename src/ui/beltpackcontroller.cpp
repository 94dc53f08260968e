/*
 * Adapts the general UI controller to a device whose encoders and call keys serve the menu while
 * it is open. Key and scroll input is redirected here in the menu and otherwise handed to
 * UIController unchanged. The mapper's offset says which menu level the displays start at, so
 * moving it and redrawing is how the call keys walk through the tree. Call signals go to the
 * flasher as well as to the base class, and a periodic UI event ticks the flasher. Init draws the
 * displays before it enables the flasher; Stop disables it again.
 */
#include "ui/beltpackcontroller.h"

#include <boost/assert.hpp>

#include "core/roles/rolemenus.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/display/viewevents.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/menu/pageregistration.h"
#include "ui/pages/stationpages.h"

namespace {
const char kBeltpackcontrollerCategory[] = "ZELBPApp";
}

// The keyset list as the display controller reads it; the list may come
// after the controller.
class CAppBeltpackController::KeysetsOfList : public IDisplayKeysets {
 public:
  explicit KeysetsOfList(CAppBeltpackController& owner) : m_owner(owner) {}
  // Until the list exists the count is kKeysets, talk is refused and flips are dropped, so the
  // display controller can work before the keysets do.
  unsigned GetCount() const override {
    CKeysetList* list = m_owner.KeysetList();
    return list != nullptr ? list->GetCount() : kKeysets;
  }
  bool IsTalkAllowed(unsigned index) override {
    CKeysetList* list = m_owner.KeysetList();
    return list != nullptr && list->IsTalkAllowed(index);
  }
  void FlipKeysets(bool flipped, unsigned a, unsigned b) override {
    CKeysetList* list = m_owner.KeysetList();
    if (list != nullptr) list->FlipKeysets(flipped, a, b);
  }

 private:
  CAppBeltpackController& m_owner;
};

// Keeps the event handlers in one object, so that the destructor can end them together, before the
// members they reach are destroyed.
class CAppBeltpackController::Subscriptions {
 public:
  explicit Subscriptions(CAppBeltpackController& owner)
      : flasherTick(this, fcEventUI::ui1000msTick, &Subscriptions::OnFlasherTick),
        pair(this, fcEventUI::uiPairStatusUpdate, &Subscriptions::OnPairStatus),
        signal(this, fcEventUI::uiUpdateSignalStrength, &Subscriptions::OnSignalStrength),
        m_owner(owner) {}

 private:
  void OnFlasherTick(const fcEventUI&) { m_owner.OnFlasherTick(); }
  void OnPairStatus(const ZELPairStatusUpdateEvent& event) { m_owner.displayController.ShowPair(event); }
  void OnSignalStrength(const fcEventUI& event) { m_owner.displayController.ShowSignalStrength(0, event.GetData()); }

  UIEventHandler<Subscriptions, fcEventUI> flasherTick;
  UIEventHandler<Subscriptions, ZELPairStatusUpdateEvent> pair;
  UIEventHandler<Subscriptions, fcEventUI> signal;
  CAppBeltpackController& m_owner;
};

// The base class is built before the members whose references it receives here, so its constructor
// may keep those references but must not use the objects behind them.
CAppBeltpackController::CAppBeltpackController(Services services, CKeysetList* keysets, bool master)
    : UIController(UIController::Services{services.factory, m_menuViewController, m_mapper, displayController,
                                          m_keysetViews, services.settings, services.conferences, services.boardType,
                                          services.startTickService},
                   keysets, master),
      m_settings(services.settings),
      m_menuKey(MenuKeyUI()),
      m_menuViewController(services.boardType, static_cast<int32_t>(services.displayCount)),
      m_displayKeysets(std::make_unique<KeysetsOfList>(*this)),
      m_mapper(*this),
      m_saverViews(services.displaySettings),
      m_keysetViews(services.displaySettings, services.names),
      displayController(
          m_keysetViews, m_saverViews, m_updateView,
          DisplayController::Services{*this, *m_displayKeysets, m_mapper, services.displaySettings, services.names},
          services.displayCount),
      m_binaural(static_cast<IKeysetUI&>(*this), Modes(), services.settings),
      m_vibrateSetting([this] { return GetVibrateOnCall() ? 1 : 0; },
                       [this](int value) { SetVibrateOnCall(value != 0); }) {
  // Created in the body, when the members that the handlers call into are all built.
  m_subscriptions = std::make_unique<Subscriptions>(*this);
  InitMenus(services.factory, services.app);
}

CAppBeltpackController::~CAppBeltpackController() {
  Retire();
  // The handlers go first, so that no tick reaches the flasher after it has stopped.
  m_subscriptions.reset();
  m_flasher.Stop();
}

// Both pages act through callbacks into this controller, by way of m_vibrateSetting and the
// captured this, so they must not be triggered once it is destroyed.
void CAppBeltpackController::InitMenus(MenuFactory& factory, IBeltpackControllerHost& app) {
  RegisterNewPage(factory, new VibrationModeMenu(m_vibrateSetting));
  RegisterNewPage(factory, new ResetToDefaultsMenu([this] { ResetToDefault(); }, &PostExecutableToUIThread));
  app.SetMenuViewController(m_menuViewController);
  app.InitMenus(factory);
}

void CAppBeltpackController::RegisterRoleMenus(RoleMenuRegistry& roles) {
  UIController::RegisterRoleMenus(roles);
  VibrationModeMenu* page = Factory().Find<VibrationModeMenu>();
  // The lambda keeps the raw page pointer, so the page must live as long as the registry may call
  // it.
  if (page != nullptr) roles.Register(kVibrationModeMenu, [page](int, int32_t value) { page->Action(value); });
}

void CAppBeltpackController::Init() {
  FC_TRACE(FC_TRACE_DETAIL, kBeltpackcontrollerCategory,
           "-------------[ Begin - CAppBeltpackController::Init() ]-------------");
  UIController::Init();
  RefreshDisplays();
  m_flasher.Enable(m_settings);
}

void CAppBeltpackController::Stop() {
  UIController::Stop();
  m_flasher.Disable();
}

// True means the activity was used to keep the menu open; outside the menu nothing is restarted
// and the result is false.
bool CAppBeltpackController::OnUserActivity() {
  if (!IsInMenu()) return false;
  RestartMenuTimeout();
  return true;
}

// In the menu a turn of any encoder counts as a turn of keyset 0's, so it does not matter which
// one the user takes.
void CAppBeltpackController::DispatchScroll(unsigned keysetIndex, int value, bool direct) {
  UIController::DispatchScroll(IsInMenu() ? 0 : keysetIndex, value, direct);
}

// While the menu is open, an id above dplEnc1 is passed on as dplEnc1. Lower ids, and all ids
// outside the menu, go through unchanged.
void CAppBeltpackController::DispatchKey(int id, bool pressed, bool direct) {
  const bool anyEncoder = IsInMenu() && id > static_cast<int>(fcEventUI::dplEnc1);
  UIController::DispatchKey(anyEncoder ? static_cast<int>(fcEventUI::dplEnc1) : id, pressed, direct);
}

void CAppBeltpackController::OnBinauralScroll(unsigned ear, int steps) { m_binaural.OnBinauralScroll(ear, steps); }

// In the menu the call keys navigate: keyset 1 goes one level deeper or applies a leaf, keyset 0
// goes one level back. Only the press acts; the release is swallowed so that it does not reach the
// base class as a call.
void CAppBeltpackController::OnCallKey(unsigned keysetIndex, bool pressed) {
  if (!IsInMenu()) {
    UIController::OnCallKey(keysetIndex, pressed);
    return;
  }
  if (!pressed) return;
  if (keysetIndex == 1) {
    // Starts as display index 0, which ReverseMap turns into the menu level shown there: with an
    // offset of 2 it becomes 2, and the check below then looks for children at level 3.
    unsigned level = 0;
    const bool mapped = m_mapper.ReverseMap(level);
    BOOST_ASSERT_MSG(mapped, "m_displayController.m_mapper.ReverseMap(level)");
    if (!mapped) return;
    if (!Menu().HasChildren(level + 1)) {
      // A leaf: the right call key applies it like the encoder's push.
      Menu().DispatchKey(level, 1);
      displayController.UpdateMenu(Menu(), 0);
    } else {
      // Moves the window one level deeper: going from offset 2 to 3 puts level 3 on display 0.
      m_mapper.SetOffset(m_mapper.GetOffset() + 1);
      ClearAndRefresh();
    }
  } else if (keysetIndex == 0) {
    // The offset stops at 0, the top of the tree; a press there only redraws.
    if (m_mapper.GetOffset() >= 1) m_mapper.SetOffset(m_mapper.GetOffset() - 1);
    ClearAndRefresh();
  }
}

void CAppBeltpackController::ClearAndRefresh() { ClearAndRefreshDisplays(); }

// The flasher needs only the keyset, not the caller, so the participant and conference overloads
// update it in the same way.
void CAppBeltpackController::OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from, bool on) {
  m_flasher.Update(keysetIndex, true);
  UIController::OnCallSignalSet(keysetIndex, from, on);
}

void CAppBeltpackController::OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from) {
  m_flasher.Update(keysetIndex, false);
  UIController::OnCallSignalCleared(keysetIndex, from);
}

void CAppBeltpackController::OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller, bool on) {
  m_flasher.Update(keysetIndex, true);
  UIController::OnCallSignalSet(keysetIndex, caller, on);
}

void CAppBeltpackController::OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller) {
  m_flasher.Update(keysetIndex, false);
  UIController::OnCallSignalCleared(keysetIndex, caller);
}

void CAppBeltpackController::ExitMenu(bool redrawKeysets) {
  m_menuKey.OnMenuExit();
  UIController::ExitMenu(redrawKeysets);
}

void CAppBeltpackController::EnterMenu() {
  m_menuKey.OnMenuEnter();
  UIController::EnterMenu();
}

void CAppBeltpackController::ApplyKeyBrightness() {
  m_menuKey.UpdateLED();
  // The keys show the new brightness at once, not at their next change.
  if (KeysetList() != nullptr) KeysetList()->UpdateLEDs();
}

void CAppBeltpackController::OnModeChanged(int oldMode, int newMode) {
  UIController::OnModeChanged(oldMode, newMode);
  if (oldMode == newMode) return;
  // The backup screen returns to the menu where it was.
  if (oldMode == kUIModeMenu && newMode != kUIModeUsbBackup) {
    Menu().ResetToDefault();
    m_mapper.SetOffset(0);
  }
  // The window stays on level 0, the tree's own list: shifting it on entry
  // would open the menu inside the first entry's list (the roles, empty
  // until they are loaded) instead of the main menu.
}

// ---- Display mappers ----------------------------------------------------------

bool CAppBeltpackController::ShiftDisplayMapper::Map(unsigned& index) const {
  // Turns a menu level into a display index. With offset 2 and a count of 1, level 2 gives index
  // 0, while levels 1 and 3 return false and leave index as it was. The signed type keeps the
  // comparison and subtraction with m_offset out of unsigned arithmetic.
  const long value = static_cast<long>(index);
  if (value < m_offset || value >= m_offset + m_count) return false;
  index = static_cast<unsigned>(value - m_offset);
  return true;
}

// The inverse of Map: with offset 2, display 0 gives level 2. An index at or past m_count has no
// display and is refused.
bool CAppBeltpackController::ShiftDisplayMapper::ReverseMap(unsigned& index) const {
  if (index >= static_cast<unsigned>(m_count)) return false;
  index += static_cast<unsigned>(m_offset);
  return true;
}

void CAppBeltpackController::ShiftDisplayMapper::Shift(int steps) {
  if (m_offset < steps) m_offset += steps;
}

// The hidden menu counts as a menu too, so its levels also go through the shifted window.
bool CAppBeltpackController::SingleDisplayMapper::InMenu() const {
  const int mode = m_ui.GetUIMode();
  return mode == kUIModeMenu || mode == kUIModeHiddenMenu;
}

// Outside the menu every index lands on display 0 and the mapping cannot fail, so all keysets
// share that display.
bool CAppBeltpackController::SingleDisplayMapper::Map(unsigned& index) const {
  if (InMenu()) return CAppBeltpackController::ShiftDisplayMapper::Map(index);
  index = 0;
  return true;
}

// Outside the menu the answer is index 0 whatever display was asked for, so this does not undo Map
// there.
bool CAppBeltpackController::SingleDisplayMapper::ReverseMap(unsigned& index) const {
  if (InMenu()) return CAppBeltpackController::ShiftDisplayMapper::ReverseMap(index);
  index = 0;
  return true;
}

// ---- Operations of the menu pages --------------------------------------------

void CAppBeltpackController::SetVibrateOnCall(bool enabled) { m_settings.SetVibrateOnCallEnabled(enabled); }

bool CAppBeltpackController::GetVibrateOnCall() const { return m_settings.GetVibrateOnCallEnabled(); }

void CAppBeltpackController::SetKeysetUsbFlasherMode(int keysetIndex, ZEL::usb_flasher_mode mode) {
  // Stored before the refresh, because the flasher is handed the settings and not the new mode.
  m_settings.SetKeysetUsbFlasherMode(keysetIndex, mode);
  m_flasher.Refresh(m_settings);
}

ZEL::usb_flasher_mode CAppBeltpackController::GetKeysetUsbFlasherMode(int keysetIndex) const {
  return m_settings.GetKeysetUsbFlasherMode(keysetIndex);
}

// Goes straight to the setter, without the mode check and the 0 to 30 clamp of OnBinauralScroll,
// so the caller must pass a level in range.
void CAppBeltpackController::SetKeysetLevel(int ear, int level) { m_binaural.SetKeysetLevel(ear, level); }

int CAppBeltpackController::GetKeysetLevel(int ear) const { return m_binaural.GetKeysetLevel(ear); }

// Called through Subscriptions on each ui1000msTick; the settings are passed along every time.
void CAppBeltpackController::OnFlasherTick() { m_flasher.Tick(m_settings); }
