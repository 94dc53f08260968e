// The display controller: owns the station's displays and one screen (an
// MPanel) per display, and decides what each display shows outside the
// menu: the keyset views, the program-level and balance views, the screen
// saver with its dimming, the network-storm and hardware-fault messages,
// firmware-update and USB backup/restore progress, the "LOCKED" and
// version-mismatch overlays, and the call and tally blinking. The views are
// passed in; the controller repaints the panel a view hands back on the
// display the mapper names, while the UI shows the keyset views.
// FlippableDisplayController adds the 180-degree rotation of the beltpack.
//
// Repaint rules of the keyset-view operations (k a keyset index, "normal"
// the UI in mode 1): "paint" draws the view's panel over the old picture
// when normal and k has a display; "clear and paint" first clears that
// display (without update) when the panel is visible, for elements that
// disappear or text that changes.
//
// Thread rules: everything on the UI dispatcher thread, including the tick
// and event handlers it subscribes. The display writer must exist before
// construction (the displays register with it).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "graphics/widgets.h"
#include "presence/keys.h"
#include "twfc/fcsharedptr.h"
#include "ui/display/displayservices.h"

class ZELDisplay;
class ZELWarningEvent;
class fcEvent;
class fcEventUI;
class CUpdateEvent;
class ZELLinkStatusUpdateEvent;
class ZELStackStatusUpdateEvent;
class ZELPairStatusUpdateEvent;
class KeysetViews;
class ScreenSaverViews;
class UpdateView;
class ProgramLevelView;
class BinauralLevelsView;
namespace Presence {
class Conference;
}

class DisplayController {
 public:
  // Overlay bits.
  static constexpr int kOverlayVersionMismatch = 2;
  static constexpr int kOverlayLocked = 4;
  // The brightness of a dimmed display.
  static constexpr int kDimmedBrightness = 10;
  static constexpr int kTickMs = 250;

  // What the controller uses (not owned; all outlive it).
  struct Services {
    IDisplayUI& ui;
    IDisplayKeysets& keysets;
    DisplayMapper& mapper;
    IDisplaySettings& settings;
    const IConferenceNames& names;
  };

  // Creates the displays 0 to displayCount - 1 with an empty panel each,
  // clears them and subscribes the version-mismatch, update-count and
  // warning events.
  DisplayController(KeysetViews& keysetViews, ScreenSaverViews& saverViews, UpdateView& updateView, Services services,
                    unsigned displayCount);
  virtual ~DisplayController();
  DisplayController(const DisplayController&) = delete;
  DisplayController& operator=(const DisplayController&) = delete;

  // Subscribes the blink tick, applies the stored brightness and screen-saver
  // mode (which starts the saver unless it is 0).
  void Init();
  // Every display cleared with update.
  void ClearDisplays();

  unsigned GetDisplayCount() const { return static_cast<unsigned>(m_displays.size()); }
  // REQUIRES: index below the display count (fatal otherwise).
  ZELDisplay& GetDisplay(unsigned index);
  MPanel& GetPanel(unsigned index);

  // ---- Keyset views -------------------------------------------------------
  // A null conference clears the row. Repaints when inNormalView and the
  // name changed.
  virtual void OnConferenceUpdated(unsigned keysetIndex, bool inNormalView,
                                   const FCSharedPtr<Presence::Conference>& conference);
  virtual void ShowConferenceLoading(unsigned keysetIndex);
  virtual void ShowConferenceNotAvailable(unsigned keysetIndex);
  virtual void ShowHeadphoneLimiter(bool on);
  virtual void ShowLink(const ZELLinkStatusUpdateEvent& event);
  virtual void ShowStack(const ZELStackStatusUpdateEvent& event);
  virtual void ShowPair(const ZELPairStatusUpdateEvent& event);
  void ShowSignalStrength(unsigned keysetIndex, int rate);
  void OnCallKey(unsigned keysetIndex, bool pressed);
  void OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from);
  void OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from);
  void OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller);
  void OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller);
  void OnCallersUpdated(unsigned keysetIndex, const std::vector<Presence::ParticipantKey>& callers);
  void OnInUseTallySignalSet(unsigned keysetIndex);
  void OnInUseTallySignalCleared(unsigned keysetIndex);
  void OnUpdateProgramAssigned(unsigned keysetIndex, bool assigned);
  void OnDisplayIFBForConf(unsigned keysetIndex, bool ifb);
  void OnSetLevel(unsigned keysetIndex, int level);
  void OnMute(unsigned keysetIndex, bool muted);
  // Host connection up or down (nothing when unchanged).
  void ShowConnectionStatus(bool connected, bool inNormalView);
  // Repaints the keyset view of every display from `from` that shows a
  // keyset.
  void RepaintKeysetViews(unsigned from);

  // ---- Other screens ------------------------------------------------------
  void ShowProgramLevel(int level);
  void ShowBinauralLevels(int left, int right);
  // The menu level of the display's physical keyset (fatal when the index
  // is not below the display count), or of every display from `from`.
  void UpdateMenu(IMenuDrawer& menu, unsigned physicalKeyset);
  void DrawMenu(IMenuDrawer& menu, unsigned from);
  // The network-storm (storm) or hardware-fault message on every display.
  void OnNetworkStorm(bool storm);
  // A firmware-update step (uiFirmwareUpdate).
  void ProcessUpdateEvent(const CUpdateEvent& event);
  // USB backup/restore progress (uiSaveRestore) through the menu pages' view
  // (none installed: the mode changes and nothing is drawn).
  void SetBackupRestoreView(IPanelEventView* view) { m_backupRestoreView = view; }
  void ProcessSaveRestoreEvent(const fcEventUI& event);

  // ---- Overlays and warnings ----------------------------------------------
  // The "LOCKED" notice (menu locked) alternating with the role name.
  void ShowLockedNotice();
  void ClearLockedNotice();
  void ClearVersionMismatch();
  int GetOverlayFlags() const { return m_overlayFlags; }
  int GetWarnings() const { return m_warnings; }
  // Event handlers (public for the UI thread's callers and for tests).
  void OnVersionMismatch(const fcEventUI& event);
  void OnUpdateCountChanged(const fcEventUI& event);
  void OnWarning(const ZELWarningEvent& event);

  // ---- Brightness and screen saver ----------------------------------------
  void SetDisplayBrightness(int brightness);
  // Read once from the settings.
  int GetDisplayBrightness();
  // Stores the mode; 0 stops the saver, any other (re)starts it.
  void SetScreensaverMode(int mode);
  int GetScreensaverMode();
  // False in the screen-saver mode; else whether display 0 is at the dimmed
  // brightness (a device that cannot say is not dimmed). Fatal without a
  // display.
  bool IsInDimMode();
  // User activity: the display wakes and the countdown starts again.
  void WakeUp();
  void RestartScreenSaver();
  void StopScreenSaver();
  // Entering the screen-saver mode: each panel gets the saver's labels.
  void OnScreenSaverStart();
  // One frame of the saver.
  void OnScreenSaverUpdate();
  bool IsDimmed() const;
  bool IsSaverOn() const;

  // ---- Ticks (ui250msTick) ------------------------------------------------
  void OnBlinkTick(const fcEvent& tick);
  void OnScreenSaverTick();

  // JSON object {"fifo_0": "<64-line dump>", ...}, one member per display.
  void DumpScreen(std::ostream& out) const;

 protected:
  // The panel of the keyset's display when normal and mapped; null else.
  MPanel* PanelToPaint(unsigned keysetIndex, unsigned& display);
  void Paint(unsigned keysetIndex);
  void ClearAndPaint(unsigned keysetIndex);
  // A call arrived for the keyset: blinking starts; a keyset without a
  // display is reported to the UI.
  void ShowCallSignal(unsigned keysetIndex);
  void CheckInvariant() const;
  IDisplaySettings& Settings() { return m_services.settings; }
  IDisplayUI& UI() { return m_services.ui; }
  IDisplayKeysets& Keysets() { return m_services.keysets; }
  std::vector<std::unique_ptr<ZELDisplay>>& Displays() { return m_displays; }

 private:
  struct ScreenSaverState {
    bool dimmed = false;
    bool saverOn = false;
    int remainingMs = 0;
    bool armed = false;
    int animationCount = 0;
    bool blinkPhase = false;
  };
  class TickSubscription;
  class EventSubscriptions;

  void ResetScreenSaver();
  void ArmScreenSaver(int ms);
  void OnScreenSaverExpiry();
  void SetAllBrightness(int brightness);
  void RedrawOverlays();
  void ShowVersionMismatch();
  void ShowFatalMessage(const char* const (&lines)[4]);
  // Paints the panel on its display from scratch.
  void ShowPanel(unsigned index);
  // The program-level and balance screens paint from scratch next time.
  void ForgetLevelViews();
  void OnScreenSaverTickEvent(const fcEvent& tick);

  std::unique_ptr<TickSubscription> m_blinkTick;
  std::unique_ptr<TickSubscription> m_saverTick;
  ScreenSaverState m_saver;
  std::vector<std::unique_ptr<ZELDisplay>> m_displays;
  int m_overlayFlags = 0;
  std::unique_ptr<EventSubscriptions> m_events;
  int m_warnings = 0;
  KeysetViews& m_keysetViews;
  ScreenSaverViews& m_saverViews;
  UpdateView& m_updateView;
  Services m_services;
  std::vector<MPanel> m_panels;
  std::unique_ptr<ProgramLevelView> m_programLevelView;
  std::unique_ptr<BinauralLevelsView> m_binauralView;
  bool m_connected = true;
  bool m_callBlinkPending = false;
  bool m_tallyBlinkPending = false;
  int m_displayBrightness = -1;
  int m_screensaverMode = -1;
  IPanelEventView* m_backupRestoreView = nullptr;
  std::vector<std::unique_ptr<MLabel>> m_fatalLabels;
};

// The beltpack's controller: the picture turns by 180 degrees and the two
// keysets swap their keys with it.
class FlippableDisplayController : public DisplayController {
 public:
  using DisplayController::DisplayController;
  void SetBeltpackDisplayFlipped(bool flipped);
  bool IsFlipped();
};
