/*
 * Paints labels, level bars, icons and panels through MDisplay's pattern, blit and text calls, and
 * wraps text into lines. Setters store state and derived sizes, and the OnPaint methods turn them
 * into pixels. MPanel paints its visible children in order and then calls Update, which the other
 * widgets leave to their caller. MMultiLineLabel keeps its wrapped lines until text, font size or
 * rectangle changes through its setters.
 */
#include "graphics/widgets.h"

#include <algorithm>
#include <boost/assert.hpp>
#include <cstdlib>

// The end column is exclusive: x1 = 3 and x2 = 6 paint columns 3, 4 and 5.
void DrawHLine(MDisplay& display, int x1, int x2, int y, uint8_t pattern) {
  display.CopyPattern(pattern, MRect(x1, y, x2, y + 1));
}

void DrawVLine(MDisplay& display, int x, int y1, int y2, uint8_t pattern) {
  display.CopyPattern(pattern, MRect(x, y1, x + 1, y2));
}

// The lower line lies on row bottom and the right one on column right, just outside an MRect with
// the same edges, so filling that rectangle leaves both standing.
void DrawFrame(MDisplay& display, int left, int top, int right, int bottom, uint8_t pattern) {
  DrawHLine(display, left, right, top, pattern);
  DrawHLine(display, left, right, bottom, pattern);
  DrawVLine(display, left, top + 1, bottom - 1, pattern);
  DrawVLine(display, right, top + 1, bottom - 1, pattern);
}

namespace {
uint8_t FramePattern(const MDisplay& display) { return display.lit ? 255 : 0; }
}  // namespace

void MLabel::OnPaint(MDisplay& display) {
  if (framed) DrawFrame(display, rect.left, rect.top, rect.right, rect.bottom, grey ? 170 : FramePattern(display));
  MRect textRect = rect;
  // Keeps the background fill off the checkerboard's top row and left column.
  if (grey) textRect.Inset(1, 1, 1, 1);
  // The text fills its rectangle with the background first, so the frame of
  // a label that is not grey stays only on its bottom row and right column.
  display.DrawText(hideText ? FCString() : text, textRect, font, align, inverted);
}

MLevel::MLevel() : MComponent(MRect(10, 53, 115, 63)) { SetRect(rect); }

void MLevel::SetRect(const MRect& r) {
  rect = r;
  // Leaves three pixels on either side, matching the l + 3 in OnPaint: the constructor's rectangle
  // is 105 wide and gives 99.
  innerWidth = std::abs(r.right - r.left) - 6;
  SetValue(0);
}

void MLevel::SetValue(int v) {
  if (v < 0) v = 0;
  if (v > max) v = max;
  value = v;
  // Value 0 still shows a stub and the maximum fills the bar: with innerWidth 99 and max 9, value
  // 0 gives 9, value 4 gives 49 and value 9 gives 99. The test keeps the divisor above zero.
  fillWidth = max + 1 > 0 ? (innerWidth + v * innerWidth) / (max + 1) : innerWidth;
}

void MLevel::SetMax(int m) {
  max = m;
  // Clamps the old value to the new maximum and recomputes the fill, which depends on max.
  SetValue(value);
}

void MLevel::OnPaint(MDisplay& display) {
  const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  const int h = std::abs(b - t);
  display.CopyPattern(0, rect);
  if (!shown) return;
  if (framed) {
    DrawFrame(display, l, t, r, b, FramePattern(display));
  } else {
    DrawVLine(display, l, t, b, 255);
    DrawVLine(display, r - 1, t, b, 255);
  }
  // Puts the thin line at the middle of the bar: for height 10 the bar covers rows t + 3 to t + 7
  // and the line runs on row t + 5. It starts one dark column after the bar.
  const int q = h / 4;
  if (lineOnly) {
    DrawHLine(display, l + 3, l + 3 + innerWidth, t + 3 + q, 255);
  } else {
    display.CopyPattern(255, MRect(l + 3, t + 3, l + 3 + fillWidth, t + 3 + h / 2));
    DrawHLine(display, l + 4 + fillWidth, r - 3, t + 3 + q, 255);
  }
}

void MMultiLineLabel::SetText(const FCString& t) {
  if (t == text) return;
  text = t;
  // An empty list makes Lines() wrap again at its next call.
  lines.clear();
}

void MMultiLineLabel::SetFontSize(int size) {
  if (size == font.size) return;
  font.size = size;
  lines.clear();
}

void MMultiLineLabel::SetRect(const MRect& r) {
  if (r == rect) return;
  lines.clear();
  rect = r;
}

const std::vector<std::string>& MMultiLineLabel::Lines() {
  if (lines.empty() && !text.empty()) lines = WrapText(text, font, std::abs(rect.right - rect.left));
  return lines;
}

void MMultiLineLabel::OnPaint(MDisplay& display) {
  Lines();
  const int size = font.size;
  int y = rect.top;
  for (const std::string& line : lines) {
    // A line is drawn only if its font height ends above the bottom edge. With size 10 and a
    // rectangle from 0 to 24, lines start at 0 and 12, and a third is left out.
    if (y + size >= rect.bottom) break;
    display.DrawText(line, MRect(rect.left, y, rect.right, std::min(y + size + 2, rect.bottom)), font,
                     MDisplay::kAlignLeft, false);
    y += size + 2;
  }
  // DrawText clears just its own strip, so the rows below the last line are cleared here;
  // otherwise a longer earlier text would show through.
  if (y < rect.bottom) display.CopyPattern(0, MRect(rect.left, y, rect.right, rect.bottom));
}

namespace {

// Cuts from a word wider than the room the longest prefix that fits: a
// first guess from the average character width, then one character at a
// time. At least one character, so that a character wider than a whole line
// still moves on.
size_t TruncateWord(const std::string& word, int wordFontLength, int width, int spaceLength, const MFont& font) {
  BOOST_ASSERT(wordFontLength > width);
  const long chars = static_cast<long>(word.size());
  // Estimates how many characters to drop, taking a space as the average width: 10 characters
  // measuring 61 in a room of 40 with a space of 7 give 3, so the search starts at 7.
  const long quotient = (wordFontLength - width) / std::max(spaceLength, 1);
  long n = quotient == 0 ? chars - 1 : chars - quotient;
  n = std::max(1L, std::min(n, chars));
  if (font.GetTextLength(word.substr(0, static_cast<size_t>(n))) > width) {
    while (n > 0 && font.GetTextLength(word.substr(0, static_cast<size_t>(n))) > width) --n;
  } else {
    while (n < chars - 1 && font.GetTextLength(word.substr(0, static_cast<size_t>(n + 1))) <= width) ++n;
  }
  return static_cast<size_t>(std::max(1L, n));
}

}  // namespace

std::vector<std::string> WrapText(const FCString& text, const MFont& font, int width) {
  std::vector<std::string> lines;
  // Each measure includes one extra pixel, so sums of word and space lengths err on the wide side
  // and a joined line still fits.
  const int space = font.GetTextLength(" ");
  std::string line;
  int lineLength = 0;
  size_t pos = 0;
  // The test includes the end position, so a text ending in a newline yields a last empty line:
  // "a\n" becomes "a" and "".
  while (pos <= text.size()) {
    const size_t end = text.find_first_of(" \n\t", pos);
    std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // The last word ends as if by a newline.
    const char separator = end == std::string::npos ? '\n' : text[end];
    pos = end == std::string::npos ? text.size() + 1 : end + 1;

    int wordLength = font.GetTextLength(word);
    bool cut = false;
    while (wordLength > width && !word.empty()) {
      if (!line.empty()) {
        // Not even the first character fits behind the line: the line ends
        // here, and the word starts a line of its own.
        if (lineLength + space + font.GetTextLength(word.substr(0, 1)) > width) {
          lines.push_back(line);
          line.clear();
          lineLength = 0;
          continue;
        }
        line += ' ';
        lineLength += space;
      }
      // The word is wider than the full width, hence also wider than the room left, as
      // TruncateWord asserts.
      const size_t n = TruncateWord(word, wordLength, width - lineLength, space, font);
      const std::string prefix = word.substr(0, n);
      line += prefix;
      lines.push_back(line);
      line.clear();
      lineLength = 0;
      word.erase(0, n);
      // Measured again: taking the prefix's length off the word's would
      // count the extra pixel of every measure once per cut, so the rest
      // would seem narrower than it is and overflow its line.
      wordLength = font.GetTextLength(word);
      cut = true;
    }
    // Happens when the last remaining character was itself wider than a line. It is already
    // stored, and going on would add an empty line at a newline.
    if (cut && word.empty()) continue;

    // Tabs become spaces here, and repeated separators arrive as empty words that each add another
    // space.
    if (!line.empty() && lineLength + space + wordLength <= width) {
      line += ' ';
      line += word;
      lineLength += space + wordLength;
    } else {
      if (!line.empty()) lines.push_back(line);
      line = word;
      lineLength = wordLength;
    }
    // Ends the line early when a space would use up the room, since no further word could follow.
    if (separator == '\n' || lineLength + space >= width) {
      lines.push_back(line);
      line.clear();
      lineLength = 0;
    }
  }
  return lines;
}

// True tells the caller that the level changed and a repaint is due.
bool MSignalStrength::SetLevel(int l) {
  if (l == level) return false;
  level = l;
  return true;
}

// Limits are exclusive: 131 gives 5, 130 gives 4 and 15 gives 0.
int MSignalStrength::LevelFromRate(int rate) {
  if (rate > 130) return 5;
  if (rate > 100) return 4;
  if (rate > 70) return 3;
  if (rate > 40) return 2;
  if (rate > 15) return 1;
  return 0;
}

void MSignalStrength::OnPaint(MDisplay& display) {
  display.CopyPattern(0, rect);
  // A negative level leaves the area blank, unlike 0, which draws five stubs.
  if (level < 0) return;
  for (int i = 0; i < 5; ++i) {
    const int x = rect.left + 3 * i;
    // At level 3 the first three bars are 4, 5 and 6 rows high and the last two a single row, all
    // ending on the same base row.
    if (level > i) {
      display.CopyPattern(255, MRect(x, rect.bottom - 8 - i, x + 2, rect.bottom - 4));
    } else {
      display.CopyPattern(255, MRect(x, rect.bottom - 5, x + 2, rect.bottom - 4));
    }
  }
}

namespace {
const uint8_t kPairIcon[32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x08, 0x18,
                               0x18, 0x1c, 0x38, 0x7e, 0x7e, 0x7f, 0xfe, 0x7e, 0x7e, 0x1c, 0x38,
                               0x18, 0x18, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t kBrokenPairIcon[32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x08, 0x18,
                                     0x18, 0x1c, 0x38, 0x7c, 0x3e, 0x7c, 0x3e, 0x7c, 0x3e, 0x1c, 0x38,
                                     0x18, 0x18, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}  // namespace

// The 16 rows of 2 bytes cover 16 by 16 pixels; zero bits darken theirs, so no clearing is needed
// first.
void MPairIcon::OnPaint(MDisplay& display) { display.Blit(kPairIcon, 16, 2, rect, false); }

void MBrokenPairIcon::OnPaint(MDisplay& display) { display.Blit(kBrokenPairIcon, 16, 2, rect, false); }

void MBalance::OnPaint(MDisplay& display) {
  const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  const int w = std::abs(r - l);
  // The knob may stand out of the rectangle.
  display.CopyPattern(0, MRect(l - 2, t, r + 3, b));
  const int m = t + std::abs(b - t) / 2;
  for (int x : {l, l + w / 2, l + w}) DrawVLine(display, x, m - 4, m + 5, 255);
  display.CopyPattern(255, MRect(l, m, r, m + 1));
  // Maps 0 to 30 onto the width: at width 60, value 15 puts the knob's centre at l + 30. The knob
  // reaches two pixels to each side, which the clearing above allows for.
  const int x = l + value * w / 30;
  display.CopyPattern(255, MRect(x - 2, m - 2, x + 3, m + 3));
}

void MPanel::SetVisible(bool v, MDisplay& display) {
  if (v == visible) return;
  visible = v;
  // Hiding paints nothing: the panel's pixels stay until something else covers them.
  if (visible) OnPaint(display);
}

void MPanel::OnPaint(MDisplay& display) {
  if (!visible) return;
  // Later children paint over earlier ones, and the single Update afterwards hands over the
  // finished picture.
  for (MComponent* child : children) {
    if (child->visible) child->OnPaint(display);
  }
  display.Update();
}
