// What the front panel's screens cost on the UI thread: one full paint of the
// main screen (two names, marks, two level bars, "LIM"), one frame of the
// host-name screen saver, and one blink tick that changes nothing (the
// common case: every 250 ms while the keyset views show). The device does
// nothing, so only the painting thread's work counts; glyphs are cached
// before measuring.
//
// Budgets in instructions (bench/views/callgrind.sh), measured 64,000,
// 54,000 and 270: a full paint and a saver frame under 150000 each (well
// under a millisecond of the board's 528 MHz core), an idle blink tick under
// 1000 (it neither clears nor hands pages to the writer).
#include <benchmark/benchmark.h>

#include <memory>

#include "display_fakes.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "twfc/fcevent.h"
#include "ui/displaycontroller.h"
#include "ui/keysetviews.h"
#include "ui/progressview.h"
#include "ui/screensaverview.h"

using namespace display_test;

// Outside the anonymous namespace, so callgrind's names of them have no blank.
__attribute__((noinline)) void FullPaintBlock(DisplayController& controller) { controller.RepaintKeysetViews(0); }
__attribute__((noinline)) void SaverFrameBlock(DisplayController& controller) { controller.OnScreenSaverUpdate(); }
__attribute__((noinline)) void IdleBlinkBlock(DisplayController& controller, const fcEvent& tick) {
  controller.OnBlinkTick(tick);
}

namespace {

class NullOled : public platform::OledDevice {
 public:
  bool Open(platform::OledFile) override { return true; }
  void Close() override {}
  void WritePage(int, const uint8_t*) override {}
  void SetOrientation(bool) override {}
  int SetBrightness(int) override { return 0; }
  int GetBrightness() override { return 0; }
  void EndPass() override {}
};
std::unique_ptr<platform::OledDevice> MakeNullOled(int) { return std::make_unique<NullOled>(); }

// The beltpack's one display with its views, on the keyset views.
struct Panel {
  testsupport::FontBoardRoot root;
  FakeDisplaySettings settings;
  FakeConferenceNames names;
  FakeDisplayUI ui;
  FakeDisplayKeysets keysets;
  OneDisplayMapper mapper{ui};
  ClientUpdateView updateView;
  std::unique_ptr<DualConferencesKeysetView<1>> keysetViews;
  std::unique_ptr<DualConferencesScreenSaverView<1>> saverViews;
  std::unique_ptr<DisplayController> controller;

  Panel() {
    platform::SetOledDeviceFactoryForTests(&MakeNullOled);
    ThreadedDisplayWriter::Create(1);
    keysetViews = std::make_unique<DualConferencesKeysetView<1>>(settings, names);
    saverViews = std::make_unique<DualConferencesScreenSaverView<1>>(settings);
    controller = std::make_unique<DisplayController>(
        *keysetViews, *saverViews, updateView, DisplayController::Services{ui, keysets, mapper, settings, names}, 1);
    ui.controller = controller.get();
    keysetViews->View(0).SetChannelName(0, "Production");
    keysetViews->View(0).SetChannelName(1, "Stage Left");
    keysetViews->OnUpdateProgramAssigned(0, true);
    keysetViews->OnDisplayIFBForConf(1, true);
    keysetViews->OnSetLevel(0, 12);
    keysetViews->OnSetLevel(1, 20);
    keysetViews->ShowHeadphoneLimiter(0, true);
    controller->RepaintKeysetViews(0);
  }
  ~Panel() {
    controller.reset();
    ThreadedDisplayWriter::DestroyForTests();
    platform::SetOledDeviceFactoryForTests(nullptr);
  }
};

void BM_FullMainScreenPaint(benchmark::State& state) {
  Panel panel;
  for (auto _ : state) FullPaintBlock(*panel.controller);
}
BENCHMARK(BM_FullMainScreenPaint);

void BM_ScreenSaverFrame(benchmark::State& state) {
  Panel panel;
  panel.settings.saverMode = 1;
  panel.ui.mode = kUIModeScreenSaver;
  panel.controller->OnScreenSaverStart();
  for (auto _ : state) SaverFrameBlock(*panel.controller);
}
BENCHMARK(BM_ScreenSaverFrame);

void BM_IdleBlinkTick(benchmark::State& state) {
  Panel panel;
  int count = 0;
  for (auto _ : state) {
    fcEventUI tick(fcEventUI::ui250msTick, count++);
    IdleBlinkBlock(*panel.controller, tick);
  }
}
BENCHMARK(BM_IdleBlinkTick);

}  // namespace
