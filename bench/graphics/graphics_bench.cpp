// What painting costs on the UI thread: measuring text with a cold and a
// warm glyph cache, a full-screen DrawText, the page diff of Update, and a
// 200-character word wrap. Budgets in instructions (bench/graphics/
// callgrind.sh), so that a whole screen repaints in well under a millisecond
// of the board's 528 MHz core once its characters are cached: a warm measure
// under 5000, a full-screen text under 150000, an Update under 2000, a
// 200-character wrap under 100000. A cold measure (FreeType started, the face
// opened, every character rendered) happens once per face, size and
// character in the life of the process.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/widgets.h"
#include "graphics/zeldisplay.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/null_oled.h"

namespace {

// A board root with the station's fonts and a display writer, for the whole
// run.
struct Environment {
  testsupport::FontBoardRoot root;
  Environment() {
    // The device does nothing, so that only the painting thread's work counts.
    platform::SetOledDeviceFactoryForTests(&testsupport::MakeNullOled);
    ThreadedDisplayWriter::Create(1);
  }
  ~Environment() { ThreadedDisplayWriter::DestroyForTests(); }
};

Environment& Env() {
  static Environment environment;
  return environment;
}

MFont Font(int size) {
  MFont font;
  font.size = size;
  return font;
}

const char* const kLabel = "Production 1 Talk";
const char* const kTwoHundred =
    "Connection to the main station lost. The beltpack retries every ten seconds; check the powerline "
    "adapter, the Ethernet cable and the main station's network settings before calling for help, please.";

}  // namespace

namespace graphics_bench {
// Out of line and outside the anonymous namespace, so that callgrind can
// count one call of each.
__attribute__((noinline)) int MeasureCold(const MFont& font) { return font.GetTextLength(kLabel); }
__attribute__((noinline)) int MeasureWarm(const MFont& font) { return font.GetTextLength(kLabel); }
__attribute__((noinline)) void DrawFullScreen(ZELDisplay& display, const MFont& font) {
  display.DrawText("Production 1  Talk 12", MRect(0, 0, 128, 64), font, MDisplay::kAlignCentre, false);
}
__attribute__((noinline)) void UpdateFrame(const ZELDisplay& display) { display.Update(); }
__attribute__((noinline)) size_t Wrap(const MFont& font) { return WrapText(kTwoHundred, font, 124).size(); }
}  // namespace graphics_bench

namespace {

using namespace graphics_bench;

void BM_GetTextLengthCold(benchmark::State& state) {
  Env();
  const MFont font = Font(11);
  for (auto _ : state) {
    state.PauseTiming();
    MFont::ResetForTests();
    state.ResumeTiming();
    benchmark::DoNotOptimize(MeasureCold(font));
  }
}
BENCHMARK(BM_GetTextLengthCold);

void BM_GetTextLengthWarm(benchmark::State& state) {
  Env();
  const MFont font = Font(11);
  font.GetTextLength(kLabel);
  for (auto _ : state) benchmark::DoNotOptimize(MeasureWarm(font));
}
BENCHMARK(BM_GetTextLengthWarm);

void BM_DrawTextFullScreen(benchmark::State& state) {
  Env();
  ZELDisplay display(0);
  const MFont font = Font(static_cast<int>(state.range(0)));
  DrawFullScreen(display, font);
  for (auto _ : state) DrawFullScreen(display, font);
}
BENCHMARK(BM_DrawTextFullScreen)->Arg(11)->Arg(40);

// Unchanged frames find no difference; one changed page is copied and
// handed to the writer.
void BM_UpdateDiff(benchmark::State& state) {
  Env();
  ZELDisplay display(0);
  display.Update();
  ThreadedDisplayWriter::Get()->WaitIdle();
  const bool change = state.range(0) != 0;
  bool on = false;
  for (auto _ : state) {
    if (change) display.SetPixel(5, 60, on = !on);
    UpdateFrame(display);
  }
  ThreadedDisplayWriter::Get()->WaitIdle();
}
BENCHMARK(BM_UpdateDiff)->Arg(0)->Arg(1);

void BM_Wrap200(benchmark::State& state) {
  Env();
  const MFont font = Font(11);
  Wrap(font);
  for (auto _ : state) benchmark::DoNotOptimize(Wrap(font));
}
BENCHMARK(BM_Wrap200);

}  // namespace
