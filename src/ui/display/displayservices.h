// What the display controller and its views need of the layers around them,
// each as the narrowest interface they call: the station settings they show
// and store (configuration), the conference names of the presence model, the
// UI controller's mode machine, the keyset list, the mapping of keysets to
// displays (station application) and the menu view that draws a menu level.
// The station installs adapters over the real objects (ui/display/displayadapters.h
// for the configuration and the presence model); tests install fakes.
// Thread rules: called on the UI dispatcher thread only.
#pragma once

#include <cstdint>
#include <string>

#include "presence/keys.h"

class MDisplay;
class MPanel;
class fcEventUI;

// The UI modes as the display controller reads and sets them.
enum DisplayUIMode : int {
  kUIModeKeysetViews = 1,
  kUIModeMenu = 2,
  kUIModeUpdate = 3,
  kUIModeScreenSaver = 4,
  kUIModeProgramLevel = 5,
  kUIModeHiddenMenu = 6,
  kUIModeUsbBackup = 7,
  kUIModeNetworkStorm = 8,
  kUIModeHardwareFault = 9,
  kUIModeDimmed = 10,  // a notification, never stored
  kUIModeBinaural = 11,
};

// The station settings of the display.
class IDisplaySettings {
 public:
  virtual ~IDisplaySettings() = default;
  // 85 low, 170 medium, 255 high.
  virtual int GetDisplayBrightness() const = 0;
  virtual void SetDisplayBrightness(int brightness) = 0;
  // 0 disabled, 1 host name, 2 connection name, 3 role name, 4 blank.
  virtual int GetScreensaverMode() const = 0;
  virtual void SetScreensaverMode(int mode) = 0;
  // Milliseconds of inactivity before dimming, then before the saver.
  virtual int32_t GetScreensaverDimTime() const = 0;
  virtual int32_t GetScreensaverTimeout() const = 0;
  // Calls are shown (blinking) on the keyset views.
  virtual bool GetDisplayCallEnabled() const = 0;
  virtual std::string GetStationName() const = 0;
  virtual std::string GetRoleName() const = 0;
  // The keyset's role channel; 0 when it has none.
  virtual Presence::ConferenceKey GetKeysetChannelId(int keysetIndex) const = 0;
  // False while neither a main station name nor its Ethernet address is
  // stored.
  virtual bool IsMasterStationConfigured() const = 0;
  virtual bool GetStatusBarEnabled() const = 0;
  // 0 powerline with twhcp, 1 Ethernet, 2 powerline with DHCP.
  virtual int GetConnectionMode() const = 0;
  virtual bool GetRotateDisplayEnabled() const = 0;
  virtual void SetRotateDisplayEnabled(bool enabled) = 0;
};

// The conference names of the presence model.
class IConferenceNames {
 public:
  virtual ~IConferenceNames() = default;
  // False when the model has no conference with the key.
  virtual bool GetConferenceName(const Presence::ConferenceKey& key, std::string& name) const = 0;
};

// The UI controller's mode machine as the display controller drives it.
class IDisplayUI {
 public:
  virtual ~IDisplayUI() = default;
  virtual int GetUIMode() const = 0;
  // Changes the mode; 10 (dimmed) only notifies. Entering the screen-saver
  // mode starts the saver (DisplayController::OnScreenSaverStart).
  virtual void SetMode(int mode) = 0;
  // A call signal arrived for a keyset that no display shows.
  virtual void OnCallSignalOffDisplay(unsigned keysetIndex) = 0;
  // The key-brightness choice 0 to 3 (2 and 3: the key LEDs stay dark).
  virtual int GetKeyBrightnessChoice() const = 0;
  // The menu's back-row text follows the rotation of the display.
  virtual void SetMenuBackText(bool flipped) = 0;
};

// The keyset list as the display controller reads it.
class IDisplayKeysets {
 public:
  virtual ~IDisplayKeysets() = default;
  virtual unsigned GetCount() const = 0;
  virtual bool IsTalkAllowed(unsigned index) = 0;
  // Swaps the key events of keysets a and b (flipped) or back.
  virtual void FlipKeysets(bool flipped, unsigned a, unsigned b) = 0;
};

// Maps keyset indexes to display indexes and back (a display index to the
// keyset or menu level it shows). The index is changed in place; the result
// says whether it is shown.
class DisplayMapper {
 public:
  virtual ~DisplayMapper() = default;
  virtual bool Map(unsigned& index) const = 0;
  virtual bool ReverseMap(unsigned& index) const = 0;
  virtual void Shift(int steps) = 0;
};

// The menu view: draws one menu level on a display.
class IMenuDrawer {
 public:
  virtual ~IMenuDrawer() = default;
  virtual void Draw(unsigned level, MDisplay& display) = 0;
};

// Fills a panel from an event: the USB backup/restore progress of the menu
// pages.
class IPanelEventView {
 public:
  virtual ~IPanelEventView() = default;
  virtual void Fill(MPanel& panel, const fcEventUI& event) = 0;
};
