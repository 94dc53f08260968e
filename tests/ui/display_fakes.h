// Fakes of the display controller's services for the view tests and the
// views benchmark: settings in plain fields, conference names in a map, a UI
// controller that records its modes and starts the saver on mode 4 as the
// real one does, a keyset list and the mapper of a one-display beltpack.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/threadrole.h"
#include "ui/display/displaycontroller.h"
#include "ui/display/displayservices.h"
#include "ui/display/keysetviews.h"
#include "ui/display/progressview.h"
#include "ui/display/screensaverview.h"

namespace display_test {

class FakeDisplaySettings : public IDisplaySettings {
 public:
  int GetDisplayBrightness() const override { return brightness; }
  void SetDisplayBrightness(int value) override { brightness = value; }
  int GetScreensaverMode() const override { return saverMode; }
  void SetScreensaverMode(int mode) override { saverMode = mode; }
  int32_t GetScreensaverDimTime() const override { return dimMs; }
  int32_t GetScreensaverTimeout() const override { return saverMs; }
  bool GetDisplayCallEnabled() const override { return displayCall; }
  std::string GetStationName() const override { return stationName; }
  std::string GetRoleName() const override { return roleName; }
  Presence::ConferenceKey GetKeysetChannelId(int index) const override {
    auto it = channels.find(index);
    return Presence::ConferenceKey(it == channels.end() ? 0 : it->second);
  }
  bool IsMasterStationConfigured() const override { return masterConfigured; }
  bool GetStatusBarEnabled() const override { return statusBar; }
  int GetConnectionMode() const override { return connectionMode; }
  bool GetRotateDisplayEnabled() const override { return rotate; }
  void SetRotateDisplayEnabled(bool enabled) override { rotate = enabled; }

  int brightness = 170;
  int saverMode = 0;
  int32_t dimMs = 300000;
  int32_t saverMs = 300000;
  bool displayCall = true;
  std::string stationName = "TB-330_5a4500";
  std::string roleName = "Stage Manager";
  std::map<int, uint32_t> channels;
  bool masterConfigured = false;
  bool statusBar = false;
  int connectionMode = 1;
  bool rotate = false;
};

class FakeConferenceNames : public IConferenceNames {
 public:
  bool GetConferenceName(const Presence::ConferenceKey& key, std::string& name) const override {
    auto it = names.find(key.GetId());
    if (it == names.end()) return false;
    name = it->second;
    return true;
  }
  std::map<uint32_t, std::string> names;
};

class FakeDisplayUI : public IDisplayUI {
 public:
  int GetUIMode() const override { return mode; }
  void SetMode(int m) override {
    modes.push_back(m);
    if (m == kUIModeDimmed) return;
    mode = m;
    if (m == kUIModeScreenSaver && controller != nullptr) controller->OnScreenSaverStart();
  }
  void OnCallSignalOffDisplay(unsigned index) override { offDisplayCalls.push_back(index); }
  int GetKeyBrightnessChoice() const override { return keyBrightness; }
  void SetMenuBackText(bool flipped) override { backTexts.push_back(flipped); }

  int mode = kUIModeKeysetViews;
  std::vector<int> modes;
  DisplayController* controller = nullptr;
  std::vector<unsigned> offDisplayCalls;
  int keyBrightness = 0;
  std::vector<bool> backTexts;
};

class FakeDisplayKeysets : public IDisplayKeysets {
 public:
  unsigned GetCount() const override { return count; }
  bool IsTalkAllowed(unsigned) override { return talkAllowed; }
  void FlipKeysets(bool flipped, unsigned a, unsigned b) override { flips.emplace_back(flipped, a, b); }

  unsigned count = 2;
  bool talkAllowed = true;
  std::vector<std::tuple<bool, unsigned, unsigned>> flips;
};

// The one display shows every keyset outside the menus; in the menus a
// window of `count` levels from `offset`.
class OneDisplayMapper : public DisplayMapper {
 public:
  explicit OneDisplayMapper(const IDisplayUI& ui) : m_ui(ui) {}
  bool Map(unsigned& index) const override {
    if (!InMenu()) {
      index = 0;
      return true;
    }
    if (index < offset || index >= offset + count) return false;
    index -= offset;
    return true;
  }
  bool ReverseMap(unsigned& index) const override {
    if (!InMenu()) {
      index = 0;
      return true;
    }
    if (index >= count) return false;
    index += offset;
    return true;
  }
  void Shift(int steps) override { offset += steps; }

  unsigned offset = 0;
  unsigned count = 1;

 private:
  bool InMenu() const { return m_ui.GetUIMode() == kUIModeMenu || m_ui.GetUIMode() == kUIModeHiddenMenu; }
  const IDisplayUI& m_ui;
};

// A beltpack's display controller with its views over the fakes above. The
// display writer must exist while it is built; Build again after changing
// settings that the views read at construction. The test's thread stands in
// for the UI dispatcher, the controller's only thread.
struct DisplayRig {
  ~DisplayRig() { controller.reset(); }
  void Build() {
    controller.reset();
    keysetViews = std::make_unique<DualConferencesKeysetView<1>>(settings, names);
    saverViews = std::make_unique<DualConferencesScreenSaverView<1>>(settings);
    controller = std::make_unique<FlippableDisplayController>(
        *keysetViews, *saverViews, updateView, DisplayController::Services{ui, keysets, mapper, settings, names}, 1);
    ui.controller = controller.get();
  }

  ScopedThreadRole uiThread{ThreadRole::kUiDispatcher};
  FakeDisplaySettings settings;
  FakeConferenceNames names;
  FakeDisplayUI ui;
  FakeDisplayKeysets keysets;
  OneDisplayMapper mapper{ui};
  ClientUpdateView updateView;
  std::unique_ptr<DualConferencesKeysetView<1>> keysetViews;
  std::unique_ptr<DualConferencesScreenSaverView<1>> saverViews;
  std::unique_ptr<FlippableDisplayController> controller;
};

}  // namespace display_test
