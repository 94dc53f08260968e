// Text from outside (conference and participant names from the host, labels
// from role documents) drawn in any font, place and alignment, word-wrapped,
// and images blitted anywhere: nothing may be written outside the frame
// buffer, and nothing may hang.
//
// Input: 12 bytes of parameters (size, face, alignment, inverted, a
// rectangle as four signed 16-bit values, a wrap width), then the text; the
// same bytes also serve as a blit image at the rectangle.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/widgets.h"
#include "graphics/zeldisplay.h"
#include "platform/system.h"
#include "support/display_fonts.h"

namespace {

// A board root of its own with the station's fonts, a writer and a display.
struct Environment {
  testsupport::FontBoardRoot root;
  std::unique_ptr<ZELDisplay> display;

  Environment() {
    // A fatal assertion kills the process; libFuzzer keeps the input of an
    // abort.
    platform::SetKillHookForTests([] { std::abort(); });
    ThreadedDisplayWriter::Create(1);
    display.reset(new ZELDisplay(0));
  }
  ~Environment() {
    display.reset();
    ThreadedDisplayWriter::DestroyForTests();
  }
};

Environment& Env() {
  static Environment environment;
  return environment;
}

int16_t S16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  ZELDisplay& display = *Env().display;
  // Sizes the station uses and a few it must refuse; larger ones would only
  // fill the never-evicted glyph cache.
  MFont font(data[1] & 1 ? MFont::kItalic : MFont::kRegular);
  static const int kEdgeSizes[8] = {0, -1, 256, 257, 100000, INT_MIN, INT_MAX, 255};
  font.size = data[0] < 240 ? 1 + data[0] % 40 : kEdgeSizes[data[0] % 8];
  const auto align = static_cast<MDisplay::TextAlign>(data[2] % 5);
  const bool inverted = data[3] & 1;
  const MRect rect(S16(data + 4), S16(data + 6), S16(data + 8), S16(data + 10));
  const std::string text(reinterpret_cast<const char*>(data + 12), size - 12);

  display.DrawText(text, rect, font, align, inverted);
  const int rows = data[2];
  const int bytesPerRow = 1 + data[3] % 16;
  if (static_cast<size_t>(rows) * bytesPerRow <= size) display.Blit(data, rows, bytesPerRow, rect, inverted);
  display.CopyPattern(data[1], rect);

  const std::vector<std::string> lines = WrapText(text, font, (data[4] | (data[5] << 8)) % 160);
  // The wrap keeps every character that is not a separator.
  auto inked = [](const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c != ' ' && c != '\n' && c != '\t';
    return n;
  };
  size_t kept = 0;
  for (const std::string& line : lines) kept += inked(line);
  if (kept != inked(text)) std::abort();
  return 0;
}
