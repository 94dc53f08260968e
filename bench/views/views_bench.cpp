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
#include "support/null_oled.h"
#include "twfc/fcevent.h"
#include "ui/display/displaycontroller.h"
#include "ui/display/keysetviews.h"
#include "ui/display/progressview.h"
#include "ui/display/screensaverview.h"

using namespace display_test;

// Outside the anonymous namespace, so callgrind's names of them have no blank.
__attribute__((noinline)) void FullPaintBlock(DisplayController& controller) { controller.RepaintKeysetViews(0); }
__attribute__((noinline)) void SaverFrameBlock(DisplayController& controller) { controller.OnScreenSaverUpdate(); }
__attribute__((noinline)) void IdleBlinkBlock(DisplayController& controller, const fcEvent& tick) {
  controller.OnBlinkTick(tick);
}

namespace {

// The beltpack's one display with its views, on the keyset views.
struct Panel : DisplayRig {
  testsupport::FontBoardRoot root;

  Panel() {
    platform::SetOledDeviceFactoryForTests(&testsupport::MakeNullOled);
    ThreadedDisplayWriter::Create(1);
    Build();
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
