// Fakes of what the beltpack controller needs of the station application
// and the configuration, for the controller tests and benchmarks.
#pragma once

#include <utility>
#include <vector>

#include "ui/beltpackcontroller.h"

namespace uicontroller_test {

constexpr auto D = ZEL::USB_FLASHER_DISABLED;

// Stands in for the application: it keeps the address of the controller's menu without owning it
// and counts InitMenus calls, so a test can tell one call from several.
class FakeHost : public IBeltpackControllerHost {
 public:
  void SetMenuViewController(MenuViewController& m) override { menu = &m; }
  void InitMenus(MenuFactory&) override { ++initMenus; }
  MenuViewController* menu = nullptr;
  int initMenus = 0;
};

// Written on the UI thread, read by the test after a drain.
class FakeSettings : public IBeltpackUISettings {
 public:
  int32_t GetMenuTimeout() const override { return 20000; }
  // The program level test steps the clock around this value: 1500 ms after the last turn the view
  // is still open, 500 ms later it is closed.
  int32_t GetPgmLevelTimeout() const override { return 2000; }
  bool IsMenuLocked() const override { return menuLocked; }
  void SetMenuLocked(bool locked) override { menuLocked = locked; }
  int GetKeyBrightness() const override { return keyBrightness; }
  void SetKeyBrightness(int choice) override { keyBrightness = choice; }
  void ResetToDefault() override { ++resets; }
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int k) const override { return flasher[k]; }
  void SetKeysetUsbFlasherMode(int k, ZEL::usb_flasher_mode mode) override { flasher[k] = mode; }
  bool GetVibrateOnCallEnabled() const override { return vibrate; }
  void SetVibrateOnCallEnabled(bool enabled) override { vibrate = enabled; }
  unsigned GetHeadsetConnector() const override { return 1; }
  // The ear indexes the array directly, so callers must pass 0 or 1. The same holds for the keyset
  // number in the flasher calls.
  int GetBinauralMode(int ear) const override { return ears[ear]; }
  void SetBinauralMode(int ear, int level) override { ears[ear] = level; }
  // Appends instead of overwriting, so back() is the latest change and a call that was ignored
  // leaves the list as it was.
  void SetMixerBalance(int ear, int position) override { balances.push_back({ear, position}); }

  bool menuLocked = false;
  int keyBrightness = 0;
  int resets = 0;
  ZEL::usb_flasher_mode flasher[2] = {D, D};
  bool vibrate = false;
  // Both ears start in the middle of the range 0 to 30, which leaves room to test the limit at
  // either end.
  int ears[2] = {15, 15};
  std::vector<std::pair<int, int>> balances;
};

// Answers every lookup with an empty pointer, so a controller built on it finds no conference for
// any key.
class NoConferences : public IUIConferences {
 public:
  FCSharedPtr<Presence::Conference> GetPresenceConference(const KeysetConferencePtr&) const override {
    return FCSharedPtr<Presence::Conference>();
  }
};

}  // namespace uicontroller_test
