// The front panel's own decisions without drawing: one program level key
// step (limit, store, show, send on two connections, arm the repeat timer)
// and one menu key round trip through the mode machine (open the menu and
// close it again) over outputs that do nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "keyset_fakes.h"
#include "ui/audio/programlevel.h"
#include "ui/display/uimodes.h"

namespace {

// Runs the program level control and the menu mode machine against stubs of the interfaces they
// call. Each benchmark declares its stubs before the object that uses them, so they are destroyed
// after it. Inside the loops every action is followed by its opposite, a Down after an Up or a
// second toggle after the first, so state does not drift with the iteration count. The stubbed
// level of 15 in a range of 0 to 29 keeps a step away from both limits.
struct NullSettings : IProgramLevelSettings {
  int32_t GetProgramLevel() const override { return 15; }
  void SetProgramLevel(int32_t) override {}
  int32_t GetProgramMinimumVolume() const override { return 0; }
  void SetProgramMinimumVolume(int32_t) override {}
  int32_t GetProgramMaximumVolume() const override { return 29; }
  void SetProgramMaximumVolume(int32_t) override {}
};
struct NullDisplay : IProgramLevelDisplay {
  void ShowProgramLevel(int) override {}
};
// Both kinds of request add to one total and report success: the first call raises sent from 0 to
// 1 and returns true.
struct CountingClients : IProgramClientManager {
  bool SetConferenceVolume(int32_t, const Presence::ConferenceKey&, uint16_t, bool) override { return ++sent != 0; }
  bool SetDimLevel(int32_t, const Presence::ConferenceKey&, uint16_t) override { return ++sent != 0; }
  uint64_t sent = 0;
};
// Remembers only whether it is armed and never fires, so no repeat steps enter the measurement.
struct NullTimer : IProgramScrollTimer {
  void Arm(int) override { armed = true; }
  void Stop() override { armed = false; }
  bool IsArmed() const override { return armed; }
  bool armed = false;
};

void BM_ProgramLevelStep(benchmark::State& state) {
  keyset_test::Log log;
  keyset_test::FakeActivity keys;
  NullDisplay display;
  NullSettings settings;
  CountingClients clients;
  CAppProgramLevelControl control(keys, display, settings, clients, std::make_unique<NullTimer>());
  control.SetVoiceClients(std::make_shared<keyset_test::FakeVoiceClient>(1, 100, log),
                          std::make_shared<keyset_test::FakeVoiceClient>(2, 100, log));
  control.SetProgramConference(Presence::ConferenceKey(65536));
  bool up = true;
  for (auto _ : state) {
    // Up and Down take turns, so the reported time is an average of the two.
    if (up) {
      control.Up();
    } else {
      control.Down();
    }
    // The release ends each key press before the next one starts.
    control.OnKeyReleased();
    up = !up;
  }
  benchmark::DoNotOptimize(clients.sent);
}
BENCHMARK(BM_ProgramLevelStep)->Unit(benchmark::kNanosecond);

struct NullOutputs : UIModeOutputs {
  bool IsHostConnected() const override { return true; }
  void ShowLocked(bool) override {}
  void WakeDisplay() override {}
  void ClearDisplays() override {}
  void ClearLastDisplay() override {}
  void SetKeysetViewsVisible(bool) override {}
  void RepaintKeysetViews() override {}
  void OnScreenSaverStart() override {}
  void StopScreenSaver() override {}
  void OnNetworkStorm(bool) override {}
  void ShowProgramLevelView(int) override {}
  void ShowBinauralView(int, int) override {}
  void ShowHeadphoneLimiter(bool) override {}
  void MenuEntered() override {}
  void MenuLeft(bool) override {}
  void SetMenuTree(bool) override {}
  void SetMenuOneSecondRefresh(bool) override {}
  void RefreshAndDrawMenu() override {}
  void StoreMenuLocked(bool) override {}
  void StoreKeyBrightness(int) override {}
  void SetKeyLedLevels(int, int) override {}
  void ApplyKeyBrightness() override {}
};
// Requests are dropped, so no timeout reaches the mode machine during a run.
struct NullTimers : UIModeTimers {
  void Start(Timer, int) override {}
  void Stop(Timer) override {}
};

void BM_MenuKeyRoundTrip(benchmark::State& state) {
  NullOutputs out;
  NullTimers timers;
  UIModeMachine modes(out, timers, 1, false);
  for (auto _ : state) {
    // Two toggles make one iteration, so the reported time covers opening and closing together.
    modes.MenuButtonToggle();
    modes.MenuButtonToggle();
  }
  benchmark::DoNotOptimize(modes.GetMode());
}
BENCHMARK(BM_MenuKeyRoundTrip)->Unit(benchmark::kNanosecond);

}  // namespace
