// The front panel's controller: owns the UI mode machine (keyset views,
// menu, hidden menu, program level, balance, screen saver, progress and
// fault screens), routes encoder turns and key presses to the keysets or to
// the menu, runs the menu, program-level and balance inactivity timers on
// FCTimers, enforces the menu lock, answers the UI events of the menus, the
// firmware update, USB backup/restore, network storm and limiter, and starts
// the UI tick service. It draws nothing itself: it drives the display
// controller and the menu view controller of its concrete subclass
// (CAppBeltpackController on the beltpack).
//
// Thread rules: everything on the UI dispatcher thread (the timers post UI
// events), except DumpScreen, which any thread may call: it runs on the UI
// thread and waits with a bound. The controller lives until the UI
// dispatcher has stopped (a dump that timed out may still run later).
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "runtime/pnotifier.h"
#include "twfc/fcevent.h"
#include "twfc/fcsharedptr.h"
#include "ui/audio/programlevel.h"
#include "ui/display/displayservices.h"
#include "ui/display/uimodes.h"
#include "ui/keysets/keysetservices.h"
#include "ui/pages/settingpages.h"

class CKeysetList;
class CUpdateEvent;
class DisplayController;
class FCTimer;
class KeysetViews;
class MenuFactory;
class MenuViewController;
class ModelMenuEntry;
class RoleMenuRegistry;
class fcMenuRefreshUIEvent;
namespace Presence {
class Conference;
class Manager;
}  // namespace Presence

// UI event 37 "uiMenuLock": the host locks or unlocks the menu.
class ZELMenuLockEvent : public fcEventUI {
 public:
  explicit ZELMenuLockEvent(bool locked) : fcEventUI(uiMenuLock, locked ? 1 : 0) {}
  fcEvent* Clone() const override { return new ZELMenuLockEvent(*this); }
  bool IsLocked() const { return GetData() != 0; }

 protected:
  ZELMenuLockEvent(const ZELMenuLockEvent&) = default;
};

// The station settings the controller reads and stores (configuration).
class IUISettings {
 public:
  virtual ~IUISettings() = default;
  // menu_timeout_in_ms (20000) and pgm_level_timeout_in_ms (2000).
  virtual int32_t GetMenuTimeout() const = 0;
  virtual int32_t GetPgmLevelTimeout() const = 0;
  virtual bool IsMenuLocked() const = 0;
  virtual void SetMenuLocked(bool locked) = 0;
  // The key-brightness choice 0 to 3.
  virtual int GetKeyBrightness() const = 0;
  virtual void SetKeyBrightness(int choice) = 0;
  // Resets the configuration (not to factory state) and reboots.
  virtual void ResetToDefault() = 0;
};

// The presence model's conference behind a keyset's conference object (the
// station application knows its own conference objects; the default below
// looks the key up in the presence model).
class IUIConferences {
 public:
  virtual ~IUIConferences() = default;
  // Empty when the model has none.
  virtual FCSharedPtr<Presence::Conference> GetPresenceConference(const KeysetConferencePtr& conference) const = 0;
};

class PresenceUIConferences : public IUIConferences {
 public:
  explicit PresenceUIConferences(Presence::Manager& manager) : m_manager(manager) {}
  FCSharedPtr<Presence::Conference> GetPresenceConference(const KeysetConferencePtr& conference) const override;

 private:
  Presence::Manager& m_manager;
};

class UIController : public IKeysetUI, public IDisplayUI, public IProgramLevelDisplay, private UIModeOutputs {
 public:
  using UIMode = int;  // the DisplayUIMode values 1 to 11
  // How long a dump from another thread waits for the UI thread.
  static constexpr int kDumpScreenTimeoutMs = 2000;
  static constexpr int kSwitchToNormalDelayMs = 500;

  // What the controller drives (not owned). The subclass may pass its own
  // members, constructed after this base: the constructor only stores them.
  struct Services {
    MenuFactory& factory;
    MenuViewController& menu;
    DisplayMapper& mapper;
    DisplayController& display;
    KeysetViews& keysetViews;
    IUISettings& settings;
    IUIConferences& conferences;
    // The board identity's board type (3: beltpack).
    int boardType = 3;
    // The station starts the process-wide UI tick service; tests leave it.
    bool startTickService = true;
  };

  // keysets may be null until SetKeysetList (the keyset list is built with
  // the controller as its UI). Registers KeyBrightnessMenu (a second
  // registration is fatal).
  UIController(Services services, CKeysetList* keysets, bool master);
  ~UIController() override;
  UIController(const UIController&) = delete;
  UIController& operator=(const UIController&) = delete;

  // Also on the main thread at the application's end, while the UI
  // dispatcher may still read the list (hence the atomic).
  void SetKeysetList(CKeysetList* keysets) { m_keysetList.store(keysets); }
  // The key-brightness page's role setting (the role documents apply it).
  virtual void RegisterRoleMenus(RoleMenuRegistry& roles);

  // ---- Life cycle ----
  // Subscribes the menu, update and storm events, the program and balance
  // timers' events; initialises the display controller; shows the keyset
  // views; reads the menu lock.
  virtual void Init();
  // Unsubscribes them all and stops the timers.
  virtual void Stop();

  // ---- Modes ----
  int GetUIMode() const override { return m_modes.GetMode(); }
  bool IsInMenu() const override { return m_modes.IsInMenu(); }
  static bool IsNormalMode(int mode) { return UIModeMachine::IsNormalMode(mode); }
  void SetMode(int mode) override;
  virtual void ReturnToNormalMode();
  // The menu key: true when the menu opened (or the lock refused it).
  bool MenuButtonToggle();
  void OnHiddenMenuDelay();
  // Encoder activity: leaves the screen saver, else wakes the display.
  void WakeUp();
  void WakeUp(bool delayed) override;
  // Posts SetMode(1) to the UI thread (the switch-to-normal timer's work).
  virtual void PostSwitchToNormalMode();
  bool IsMenuLocked() const { return m_modes.IsMenuLocked(); }
  UIModeMachine& Modes() { return m_modes; }
  // The menu key's view of the controller.
  IMenuKeyUI& MenuKeyUI() { return m_menuKeyUI; }

  // ---- Screens ----
  void ShowProgramLevel(int level) override;
  // A toggle: the second call closes the view.
  void ShowBinauralLevels(int left, int right);
  void RestartMenuTimeout() override;
  void StopMenuTimeout();
  void StartMenuTimeout();
  void ArmMenuTimeout();
  // parentId 0: the whole menu; else only when that entry is on screen.
  void RefreshMenus(unsigned parentId);
  void RefreshDisplays();
  void ClearAndRefreshDisplays();

  // ---- Keys and encoders ----
  bool OnUserActivity() override { return false; }
  void DispatchScroll(unsigned keysetIndex, int value, bool direct) override;
  void DispatchKey(int id, bool pressed, bool direct) override;
  void OnBinauralScroll(unsigned /*ear*/, int /*steps*/) override {}
  void OnCallKey(unsigned keysetIndex, bool pressed) override;

  // ---- Calls, tallies and keyset views ----
  void OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from, bool on) override;
  void OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from) override;
  virtual void OnCallersUpdated(unsigned keysetIndex, const std::vector<Presence::ParticipantKey>& callers);
  virtual void OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller, bool on);
  virtual void OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller);
  void OnInUseTallySignalSet(unsigned keysetIndex) override;
  void OnInUseTallySignalCleared(unsigned keysetIndex) override;
  void OnCallSignalOffDisplay(unsigned /*keysetIndex*/) override {}
  void ShowConnectionStatus(bool connected);
  bool IsHostConnected() const override { return m_hostConnected; }
  void OnConferenceUpdated(unsigned keysetIndex, const KeysetConferencePtr& conference) override;
  void ShowConferenceLoading(unsigned keysetIndex) override;
  void ShowConferenceNotAvailable(unsigned keysetIndex) override;
  void ClearConference(unsigned keysetIndex) override;
  void OnUpdateProgramAssigned(unsigned keysetIndex, bool assigned) override;
  void OnDisplayIFBForConf(unsigned keysetIndex, bool ifb) override;
  void OnMute(unsigned keysetIndex, bool muted) override;

  // ---- Menus ----
  virtual void ResetToDefault();
  virtual void ExitMenu(bool redrawKeysets);
  virtual void EnterMenu();
  // The hidden menu's tree, or the menu's.
  void SetMenuTree(bool hidden) override;

  // ---- Key brightness ----
  // 0 High/Low, 1 High/Off, 2 Low/Off, 3 Off/Off.
  void SetKeyBrightness(int choice);
  int GetKeyBrightness();
  int GetKeyBrightnessChoice() const override;
  virtual void ApplyKeyBrightness() = 0;

  // ---- Screen dump (any thread) ----
  // The displays' text (isMenu false), or the menu rows as JSON while a
  // menu is shown. False when the UI thread did not answer in time.
  bool DumpScreen(std::ostream& out, bool isMenu, int timeoutMs = kDumpScreenTimeoutMs);
  void SetMenuBackText(bool flipped) override;

  // ---- Event reactions (public for the event handlers and tests) ----
  void OnMenuRefreshEvent(const fcMenuRefreshUIEvent& event);
  void OnMenuExitEvent(const fcEventUI& event);
  void OnMenuEnterEvent(const fcEventUI& event);
  void OnFirmwareUpdateEvent(const CUpdateEvent& event);
  void OnSaveRestoreEvent(const fcEventUI& event);
  void OnNetworkStormEvent(const fcEventUI& event);
  void OnHeadphoneLimiterEvent(const fcEventUI& event);
  void OnMenuLockEvent(const fcEventUI& event);
  void OnResetToDefaultEvent(const fcEventUI& event);
  void OnProgramInactivityEvent(const fcEventUI& event);
  void OnBinauralInactivityEvent(const fcEventUI& event);

 protected:
  // After the mode machine's own leave and enter actions of a real change
  // (never for 10), before the new screen is drawn.
  void OnModeChanged(int /*oldMode*/, int /*newMode*/) override {}
  // Whether the subclass took the select key of a menu level (the item one
  // level deeper, null when there is none).
  virtual bool OnMenuKeyHook(unsigned level, ModelMenuEntry* entry) = 0;

  MenuFactory& Factory() { return m_services.factory; }
  MenuViewController& Menu() { return m_services.menu; }
  DisplayController& Display() { return m_services.display; }
  DisplayMapper& Mapper() { return m_services.mapper; }
  IUISettings& Settings() { return m_services.settings; }
  CKeysetList* KeysetList() const { return m_keysetList.load(); }
  // Maps a keyset index to a menu level; a failure is fatal.
  unsigned MenuLevelOf(unsigned keysetIndex, const char* what);
  // The menu on every display from `from`.
  void DrawMenu(unsigned from);
  // Work still queued for the UI thread (a late dump, the switch to the
  // keyset views) does nothing from now on: the first step of a subclass's
  // destructor, before its members go.
  void Retire() { m_alive->store(false); }

 private:
  class ModeTimers;
  class Subscriptions;
  class MenuKeyAdapter : public IMenuKeyUI {
   public:
    explicit MenuKeyAdapter(UIController& owner) : m_owner(owner) {}
    void WakeUp(bool delayed) override { m_owner.WakeUp(delayed); }
    bool OnUserActivity() override { return m_owner.OnUserActivity(); }
    bool MenuButtonToggle() override { return m_owner.MenuButtonToggle(); }
    void ReturnToNormalMode() override { m_owner.ReturnToNormalMode(); }
    void OnHiddenMenuDelay() override { m_owner.OnHiddenMenuDelay(); }

   private:
    UIController& m_owner;
  };

  // UIModeOutputs.
  void ShowLocked(bool on) override;
  void WakeDisplay() override;
  void ClearDisplays() override;
  void ClearLastDisplay() override;
  void SetKeysetViewsVisible(bool visible) override;
  void RepaintKeysetViews() override;
  void OnScreenSaverStart() override;
  void StopScreenSaver() override;
  void OnNetworkStorm(bool storm) override;
  void ShowProgramLevelView(int level) override;
  void ShowBinauralView(int left, int right) override;
  void ShowHeadphoneLimiter(bool on) override;
  void MenuEntered() override { EnterMenu(); }
  void MenuLeft(bool redrawKeysets) override { ExitMenu(redrawKeysets); }
  void SetMenuOneSecondRefresh(bool on) override;
  void RefreshAndDrawMenu() override { RefreshMenus(0); }
  void StoreMenuLocked(bool locked) override;
  void StoreKeyBrightness(int choice) override;
  void SetKeyLedLevels(int active, int idle) override;

  PDECLARE_NOTIFIER(UIController, OnSwitchToNormalTimeout);
  void RefreshCallIndications();

  Services m_services;
  std::atomic<CKeysetList*> m_keysetList;
  const bool m_masterFlag;
  std::unique_ptr<ModeTimers> m_timers;
  UIModeMachine m_modes;
  MenuKeyAdapter m_menuKeyUI;
  FunctionChoiceSetting m_keyBrightnessSetting;
  std::unique_ptr<FCTimer> m_switchToNormal;
  std::unique_ptr<Subscriptions> m_subscriptions;
  // Work posted to the UI thread runs only while the controller lives.
  std::shared_ptr<std::atomic<bool>> m_alive;
  bool m_hostConnected = false;
  int m_keyBrightness = -1;
};
