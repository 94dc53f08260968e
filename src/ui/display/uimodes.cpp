/*
 * Runs the panel's modes as one state machine: key presses, events and timer firings change the
 * mode only through SetMode. SetMode first filters the request (same mode, locked menu, dimmed),
 * then runs the private OnModeChanged for the leave and enter actions, then the output's own
 * OnModeChanged, and last clears and redraws the displays. Entering a menu, the program level or
 * the binaural view starts its timer, leaving stops it, and a firing comes back through OnTimer to
 * return to the keyset views. The menus and the locked notice share the timer kMenuInactivity.
 */
#include "ui/display/uimodes.h"

#include "twfc/fctrace.h"

namespace {
const char kUimodesCategory[] = "ZEL-Controllers";
}

UIModeMachine::UIModeMachine(UIModeOutputs& out, UIModeTimers& timers, int boardType, bool master)
    : m_out(out), m_timers(timers), m_lockApplies(boardType != 2 || master) {}

void UIModeMachine::SetMode(int newMode) {
  if (newMode == m_mode) return;
  // A refused request leaves m_mode alone and shows only the notice. The menu timer takes the
  // notice down again: its firing after 3000 ms reaches ReturnToNormalMode. A change from the USB
  // backup is exempt, so a menu that was open before the backup can reappear even if it was locked
  // meanwhile.
  if (newMode == m_lockedMode && m_mode != kUIModeUsbBackup && m_out.IsHostConnected() && m_lockApplies) {
    m_out.ShowLocked(true);
    m_timers.Start(UIModeTimers::kMenuInactivity, kLockedNoticeMs);
    m_menuTimeoutArmed = true;
    return;
  }
  if (newMode == kUIModeDimmed) return;  // a notification only
  m_previousMode = m_mode;
  // Set before any callback, so an output that asks GetMode during the leave and enter actions
  // already sees the new mode.
  m_mode = newMode;
  OnModeChanged(m_previousMode, newMode);
  m_out.OnModeChanged(m_previousMode, newMode);
  switch (newMode) {
    case kUIModeUsbBackup:
      m_out.ClearLastDisplay();
      break;
    // No clearing for these: the storm and fault message was requested in the enter actions, which
    // have already run, and ShowProgramLevel and ShowBinauralLevels call ClearDisplays themselves
    // after SetMode.
    case kUIModeProgramLevel:
    case kUIModeNetworkStorm:
    case kUIModeHardwareFault:
    case kUIModeBinaural:
      break;
    default:
      m_out.ClearDisplays();
      if (IsMenuMode(newMode)) {
        m_out.RefreshAndDrawMenu();
      } else if (newMode == kUIModeKeysetViews) {
        m_out.RepaintKeysetViews();
      }
  }
}

// Two switches in sequence: the first undoes the old mode, the second sets up the new one. A
// return in the first therefore also skips the enter actions, while a break goes on to them.
void UIModeMachine::OnModeChanged(int oldMode, int newMode) {
  switch (oldMode) {
    case kUIModeKeysetViews:
      m_out.SetKeysetViewsVisible(false);
      break;
    case kUIModeMenu:
      if (newMode == kUIModeUsbBackup) {
        // The backup screen returns to the menu as it was.
        m_out.SetMenuOneSecondRefresh(false);
        m_timers.Stop(UIModeTimers::kMenuInactivity);
        return;
      }
      // Into the hidden menu the keysets' call indications need no redraw.
      m_out.MenuLeft(newMode != kUIModeHiddenMenu);
      m_timers.Stop(UIModeTimers::kMenuInactivity);
      break;
    case kUIModeScreenSaver:
      m_out.WakeDisplay();
      break;
    case kUIModeProgramLevel:
      m_timers.Stop(UIModeTimers::kProgramInactivity);
      break;
    case kUIModeHiddenMenu:
      // The menu is left while the hidden tree is still set, and only then is the tree switched
      // back. Entering mirrors this: tree first, then MenuEntered.
      m_out.MenuLeft(true);
      m_timers.Stop(UIModeTimers::kMenuInactivity);
      m_out.SetMenuTree(false);
      break;
    case kUIModeNetworkStorm:
    case kUIModeHardwareFault:
      return;  // these screens end by reboot: no enter action either
    case kUIModeBinaural:
      m_timers.Stop(UIModeTimers::kBinauralInactivity);
      break;
    case kUIModeUsbBackup:
      // The counterpart of the menu's pause above. A menu interrupted by the backup never got
      // MenuLeft, so it gets no MenuEntered either, just its one-second refresh and a full new
      // timeout.
      if (newMode == kUIModeMenu) {
        m_out.SetMenuOneSecondRefresh(true);
        StartMenuTimeout();
        return;
      }
      break;
    default:
      break;
  }
  switch (newMode) {
    case kUIModeKeysetViews:
      m_out.SetKeysetViewsVisible(true);
      break;
    case kUIModeMenu:
      m_out.MenuEntered();
      StartMenuTimeout();
      break;
    case kUIModeUpdate:
      m_out.WakeDisplay();
      m_out.SetKeysetViewsVisible(false);
      break;
    case kUIModeScreenSaver:
      m_out.OnScreenSaverStart();
      break;
    case kUIModeProgramLevel:
      m_timers.Start(UIModeTimers::kProgramInactivity, m_programTimeoutMs);
      break;
    case kUIModeHiddenMenu:
      m_out.SetMenuTree(true);
      m_out.MenuEntered();
      StartMenuTimeout();
      break;
    case kUIModeNetworkStorm:
    case kUIModeHardwareFault:
      m_out.StopScreenSaver();
      m_out.OnNetworkStorm(newMode == kUIModeNetworkStorm);
      break;
    case kUIModeBinaural:
      m_timers.Start(UIModeTimers::kBinauralInactivity, kBinauralTimeoutMs);
      break;
    default:
      break;
  }
}

bool UIModeMachine::MenuButtonToggle() {
  FC_TRACE(FC_TRACE_DETAIL, kUimodesCategory, "UIController::MenuButtonToggle(): mode = " << m_mode);
  // Leaving the screen saver wakes the display in OnModeChanged, so it is not woken here as well.
  if (m_mode != kUIModeScreenSaver) m_out.WakeDisplay();
  switch (m_mode) {
    case kUIModeKeysetViews:
    case kUIModeScreenSaver:
    case kUIModeProgramLevel:
    case kUIModeBinaural:
      SetMode(kUIModeMenu);
      return true;
    case kUIModeMenu:
    case kUIModeHiddenMenu:
      SetMode(kUIModeKeysetViews);
      return false;
    case kUIModeUpdate:
    case kUIModeUsbBackup:
    case kUIModeNetworkStorm:
    case kUIModeHardwareFault:
      return false;
    default:
      FC_TRACE(FC_TRACE_ERROR, kUimodesCategory, "UIController::MenuButtonToggle(default)");
      return false;
  }
}

// The lock does not stop this step, because m_lockedMode holds either 0 or kUIModeMenu and SetMode
// compares it with the hidden menu's mode. The change runs MenuLeft(false), SetMenuTree(true) and
// MenuEntered, in that order.
void UIModeMachine::OnHiddenMenuDelay() {
  if (IsMenuLocked()) m_out.ShowLocked(false);
  if (m_mode == kUIModeMenu) {
    RestartMenuTimeout();
    SetMode(kUIModeHiddenMenu);
  }
}

// Serves both uses of the menu timer: it takes down a locked notice and closes an open menu of
// either kind. In other modes the mode stays as it is.
void UIModeMachine::ReturnToNormalMode() {
  if (IsMenuLocked()) m_out.ShowLocked(false);
  if (IsInMenu()) SetMode(kUIModeKeysetViews);
}

void UIModeMachine::ShowProgramLevel(int level) {
  if (m_mode != kUIModeProgramLevel) {
    SetMode(kUIModeProgramLevel);
    m_out.ClearDisplays();
  } else {
    // SetMode returns at once for an unchanged mode, so the time has to be restarted here. With
    // 2000 ms, a level change 1500 ms after opening keeps the view until 3500 ms.
    m_timers.Start(UIModeTimers::kProgramInactivity, m_programTimeoutMs);
  }
  m_out.ShowProgramLevelView(level);
}

void UIModeMachine::ShowBinauralLevels(int left, int right) {
  if (m_mode == kUIModeBinaural) {
    SetMode(kUIModeKeysetViews);
    return;
  }
  SetMode(kUIModeBinaural);
  m_out.ClearDisplays();
  m_out.ShowBinauralView(left, right);
}

void UIModeMachine::RefreshBinauralLevels(int left, int right) {
  if (m_mode != kUIModeBinaural) return;
  m_out.ShowBinauralView(left, right);
  m_timers.Start(UIModeTimers::kBinauralInactivity, kBinauralTimeoutMs);
}

void UIModeMachine::RestartMenuTimeout() {
  // The flag keeps key activity from reviving a timeout that StopMenuTimeout switched off.
  // StartMenuTimeout, and so entering a menu, arms it again.
  if (IsInMenu() && m_menuTimeoutArmed) m_timers.Start(UIModeTimers::kMenuInactivity, m_menuTimeoutMs);
}

void UIModeMachine::StartMenuTimeout() {
  m_timers.Start(UIModeTimers::kMenuInactivity, m_menuTimeoutMs);
  m_menuTimeoutArmed = true;
}

void UIModeMachine::StopMenuTimeout() {
  m_menuTimeoutArmed = false;
  m_timers.Stop(UIModeTimers::kMenuInactivity);
}

void UIModeMachine::OnMenuLock(bool locked) {
  FC_TRACE(FC_TRACE_PROTOCOL, kUimodesCategory, "Locking menu mode" << locked);
  m_out.StoreMenuLocked(locked);
  if (locked) {
    m_lockedMode = kUIModeMenu;
    // Only the plain menu is closed by the lock; an open hidden menu stays until its timeout or
    // the menu key ends it.
    if (m_mode == kUIModeMenu) SetMode(kUIModeKeysetViews);
  } else {
    if (m_lockedMode != 0) m_out.ShowLocked(false);
    m_lockedMode = 0;
  }
}

void UIModeMachine::OnMenuExit(int delaySeconds) {
  if (m_mode != kUIModeMenu) return;
  // A delay of 3 starts the timer with 3000 ms; zero and negative values leave the menu at once.
  if (delaySeconds > 0) {
    m_timers.Start(UIModeTimers::kMenuExitDelay, delaySeconds * 1000);
    return;
  }
  SetMode(kUIModeKeysetViews);
  m_out.WakeDisplay();
}

void UIModeMachine::OnMenuEnter() {
  SetMode(kUIModeMenu);
  m_out.WakeDisplay();
}

void UIModeMachine::OnNetworkStormDetected(int value) {
  SetMode(value != 0 ? kUIModeHardwareFault : kUIModeNetworkStorm);
}

void UIModeMachine::OnHeadphoneLimiterUpdate(int value) { m_out.ShowHeadphoneLimiter(value != 12); }

void UIModeMachine::OnTimer(UIModeTimers::Timer timer) {
  switch (timer) {
    case UIModeTimers::kMenuInactivity:
      ReturnToNormalMode();
      break;
    case UIModeTimers::kProgramInactivity:
      FC_TRACE(FC_TRACE_VERBOSE, kUimodesCategory, "ProgramInactivityTimer");
      // The mode is checked because a firing may arrive after the view has closed, and it must not
      // pull another mode back to the keyset views.
      if (m_mode == kUIModeProgramLevel) SetMode(kUIModeKeysetViews);
      break;
    case UIModeTimers::kBinauralInactivity:
      FC_TRACE(FC_TRACE_VERBOSE, kUimodesCategory, "BinauralInactivityTimer");
      if (m_mode == kUIModeBinaural) SetMode(kUIModeKeysetViews);
      break;
    case UIModeTimers::kMenuExitDelay:
      // The delayed exit of an event that found the menu open; it still
      // applies only to the menu.
      if (m_mode == kUIModeMenu) {
        SetMode(kUIModeKeysetViews);
        m_out.WakeDisplay();
      }
      break;
    default:
      break;
  }
}

void UIModeMachine::SetKeyBrightness(int choice) {
  // One row per choice, with the active level first and the idle level second: choice 1 gives 15
  // and -1. A value outside 0 to 3 is still stored, but the range check below keeps it from
  // indexing the table.
  static const int kLevels[4][2] = {{15, 2}, {15, -1}, {2, -1}, {-1, -1}};
  m_keyBrightness = choice;
  m_out.StoreKeyBrightness(choice);
  if (choice >= 0 && choice < 4) m_out.SetKeyLedLevels(kLevels[choice][0], kLevels[choice][1]);
  m_out.ApplyKeyBrightness();
}
