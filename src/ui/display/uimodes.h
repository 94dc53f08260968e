// The front panel's mode machine: which screen the panel shows (keyset
// views, menu, hidden menu, program level, binaural balance, screen saver,
// update and backup progress, network storm and hardware fault messages),
// how the menu key, the menu lock and the inactivity timers move between
// them, and what leaving and entering each mode does. It draws nothing: the
// display, the menu and the key LEDs are reached through UIModeOutputs,
// timers through UIModeTimers (their firings come back as OnTimer).
// Thread rules: UI dispatcher thread only.
#pragma once

#include <cstdint>

#include "ui/display/displayservices.h"

// What the modes drive (display controller, menu view controller, menu
// key, configuration).
class UIModeOutputs {
 public:
  virtual ~UIModeOutputs() = default;
  virtual bool IsHostConnected() const = 0;
  virtual void ShowLocked(bool on) = 0;
  // Restores a dimmed display and restarts the dim countdown.
  virtual void WakeDisplay() = 0;
  virtual void ClearDisplays() = 0;
  virtual void ClearLastDisplay() = 0;
  virtual void SetKeysetViewsVisible(bool visible) = 0;
  virtual void RepaintKeysetViews() = 0;
  virtual void OnScreenSaverStart() = 0;
  virtual void StopScreenSaver() = 0;
  // true: the network storm message, false: the hardware fault message.
  virtual void OnNetworkStorm(bool storm) = 0;
  virtual void ShowProgramLevelView(int level) = 0;
  virtual void ShowBinauralView(int left, int right) = 0;
  virtual void ShowHeadphoneLimiter(bool on) = 0;
  // Menu: entered and left (the menu key's LED follows), its tree, its
  // one-second refresh, a refresh and redraw on every display.
  virtual void MenuEntered() = 0;
  virtual void MenuLeft(bool redrawKeysets) = 0;
  virtual void SetMenuTree(bool hidden) = 0;
  virtual void SetMenuOneSecondRefresh(bool on) = 0;
  virtual void RefreshAndDrawMenu() = 0;
  virtual void StoreMenuLocked(bool locked) = 0;
  virtual void StoreKeyBrightness(int choice) = 0;
  // -1: off.
  virtual void SetKeyLedLevels(int active, int idle) = 0;
  virtual void ApplyKeyBrightness() = 0;
  // A real mode change (never to 10), after the leave and enter actions and
  // before the new screen is drawn.
  virtual void OnModeChanged(int /*oldMode*/, int /*newMode*/) {}
};

class UIModeTimers {
 public:
  enum Timer { kMenuInactivity, kProgramInactivity, kBinauralInactivity, kMenuExitDelay, kTimerCount };
  virtual ~UIModeTimers() = default;
  virtual void Start(Timer timer, int milliseconds) = 0;
  virtual void Stop(Timer timer) = 0;
};

class UIModeMachine {
 public:
  static constexpr int kLockedNoticeMs = 3000;
  static constexpr int kBinauralTimeoutMs = 3000;

  // boardType and master decide where the menu lock holds (not on board
  // type 2 unless master).
  UIModeMachine(UIModeOutputs& out, UIModeTimers& timers, int boardType, bool master);

  int GetMode() const { return m_mode; }
  static bool IsNormalMode(int mode) { return mode == kUIModeBinaural || (mode & ~4) == 1; }
  static bool IsMenuMode(int mode) { return mode == kUIModeMenu || mode == kUIModeHiddenMenu; }
  bool IsInMenu() const { return IsMenuMode(m_mode); }

  void SetMenuTimeout(int milliseconds) { m_menuTimeoutMs = milliseconds; }
  void SetProgramTimeout(int milliseconds) { m_programTimeoutMs = milliseconds; }

  void SetMode(int newMode);
  // The menu key: true when it opened the menu.
  bool MenuButtonToggle();
  void OnHiddenMenuDelay();
  void ReturnToNormalMode();
  void ShowProgramLevel(int level);
  // A toggle: a second press closes the view at once.
  void ShowBinauralLevels(int left, int right);
  // A balance change while the view is open: shows the levels and gives
  // the view its full time again. Outside the view, nothing.
  void RefreshBinauralLevels(int left, int right);
  // Key or encoder activity in the menu.
  void RestartMenuTimeout();
  void StartMenuTimeout();
  void StopMenuTimeout();

  // Events.
  void OnMenuLock(bool locked);
  bool IsMenuLocked() const { return m_lockedMode != 0; }
  // The stored lock at start-up (nothing stored, nothing shown).
  void RestoreMenuLock() { m_lockedMode = kUIModeMenu; }
  // Only in the menu: back to the keyset views after delaySeconds (at once
  // for 0), on a timer so that other events go on meanwhile.
  void OnMenuExit(int delaySeconds);
  void OnMenuEnter();
  void OnNetworkStormDetected(int value);
  void OnHeadphoneLimiterUpdate(int value);
  void OnTimer(UIModeTimers::Timer timer);

  // 0 High/Low, 1 High/Off, 2 Low/Off, 3 Off/Off; other values only
  // re-apply the levels.
  void SetKeyBrightness(int choice);

 private:
  void OnModeChanged(int oldMode, int newMode);

  UIModeOutputs& m_out;
  UIModeTimers& m_timers;
  const bool m_lockApplies;
  int m_mode = kUIModeKeysetViews;
  int m_previousMode = kUIModeKeysetViews;
  int m_lockedMode = 0;
  bool m_menuTimeoutArmed = true;
  int m_menuTimeoutMs = 20000;
  int m_programTimeoutMs = 2000;
  int m_keyBrightness = -1;
};
