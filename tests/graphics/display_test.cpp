/*
 * Checks drawing on ZELDisplay pixel by pixel: blits, aligned and inverted text, patterns, single
 * pixels and the text dump. The tests draw, copy the frame out and compare it with a snapshot
 * taken before or with a rule worked out in the test. Rectangles include their left and top edges
 * and exclude right and bottom, and whatever lies outside the display or the rectangle must stay
 * as it was.
 */
#include <climits>
#include <sstream>
#include <vector>

#include "graphics_fixture.h"
#include "support/trace_capture.h"

namespace {

using graphics_test::GraphicsTest;

class DisplayTest : public GraphicsTest {
 protected:
  using Frame = std::vector<uint8_t>;
  static Frame Snapshot(const ZELDisplay& d) {
    Frame f(ZELDisplay::kFrameBytes);
    d.CopyFrame(f.data());
    return f;
  }
  // A frame byte holds eight rows of one column, with the lowest bit on top. Pixel (5, 9) is in
  // byte 1 * 128 + 5 = 133, bit 1.
  static bool Bit(const Frame& f, int x, int y) { return (f[(y >> 3) * 128 + x] >> (y & 7)) & 1; }
  static MFont Font(int size) {
    MFont font;
    font.size = size;
    return font;
  }
  // Columns that hold a lit pixel in the rows [top, bottom).
  static std::pair<int, int> InkedColumns(const ZELDisplay& d, int top, int bottom) {
    // If nothing is lit, the result stays {128, -1}, an impossible range that fails the callers'
    // checks on the edges.
    int first = 128, last = -1;
    for (int x = 0; x < 128; ++x)
      for (int y = top; y < bottom; ++y)
        if (Lit(d, x, y)) first = std::min(first, x), last = std::max(last, x);
    return {first, last};
  }
};

TEST_F(DisplayTest, BlitChangesOnlyPixelsInsideTheDisplayAndTheRectangle) {
  struct Case {
    MRect rect;
    int rows;
    int bytesPerRow;
  };
  const Case cases[] = {
      {{-5, -3, 20, 10}, 13, 4},        // past the left and top edges
      {{120, 60, 140, 70}, 10, 3},      // past the right and bottom edges
      {{-100, -100, -90, -90}, 10, 2},  // wholly outside
      {{3, 5, 200, 9}, 64, 2},          // wider rectangle than the image
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 64, 16},
      {{INT_MAX - 8, 0, INT_MAX, 64}, 64, 16},
      {{10, 10, 5, 5}, 8, 1},  // right and bottom before left and top
  };
  std::vector<uint8_t> image(64 * 16);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
  for (const Case& c : cases) {
    for (bool inverted : {false, true}) {
      ZELDisplay d(0);
      // A checkerboard as background has lit and dark pixels everywhere, so a stray write of
      // either kind can show.
      d.CopyPattern(170, MRect(0, 0, 128, 64));
      const Frame before = Snapshot(d);
      d.Blit(image.data(), c.rows, c.bytesPerRow, c.rect, inverted);
      const Frame after = Snapshot(d);
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
          // Computed in 64 bits, because subtracting a left edge of INT_MIN from x would overflow
          // an int.
          const int64_t dx = int64_t{x} - c.rect.left, dy = int64_t{y} - c.rect.top;
          const bool inside = dx >= 0 && dy >= 0 && x < c.rect.right && y < c.rect.bottom && dy < c.rows &&
                              dx < int64_t{c.bytesPerRow} * 8;
          bool expected = Bit(before, x, y);
          // Image rows are packed with the leftmost pixel in the highest bit, unlike the frame.
          // For dx = 9 that is byte 1 of the row, bit 6. Inversion flips the image bit and applies
          // only inside the rectangle.
          if (inside) expected = (((image[dy * c.bytesPerRow + dx / 8] >> (7 - dx % 8)) & 1) != 0) != inverted;
          ASSERT_EQ(Bit(after, x, y), expected)
              << "pixel " << x << "," << y << " rect " << c.rect.left << "," << c.rect.top << " inverted " << inverted;
        }
      }
    }
  }
}

TEST_F(DisplayTest, LongRightAlignedNameIsClippedAtTheLeftEdge) {
  ZELDisplay d(0);
  d.CopyPattern(170, MRect(0, 0, 128, 64));
  const Frame before = Snapshot(d);
  const std::string name = "Conference of the evening shift, stage 2";
  ASSERT_EQ(name.size(), 40u);
  const MRect rect(0, 48, 127, 63);
  // Makes sure the name really is wider than its box; otherwise nothing would be clipped.
  ASSERT_GT(Font(11).GetTextLength(name), 127);
  d.DrawText(name, rect, Font(11), MDisplay::kAlignRight, false);
  const Frame after = Snapshot(d);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      // The right edge is exclusive, so column 127 must keep the background although the box ends
      // there.
      if (y < 48 || x >= 127) {
        ASSERT_EQ(Bit(after, x, y), Bit(before, x, y)) << x << "," << y;
      }
    }
  }
  // The end of the name shows, reaching the right edge.
  const auto inked = InkedColumns(d, 48, 63);
  // Ink this close to the left edge shows that the text fills the whole box and was cut there, not
  // moved.
  EXPECT_LE(inked.first, 2);
  EXPECT_GE(inked.second, 122);
}

TEST_F(DisplayTest, TallGlyphAtTheTopIsClipped) {
  ZELDisplay d(0);
  // An accented capital rises above a box at row 0.
  d.DrawText("\xc9\xc9", MRect(0, 0, 40, 8), Font(16), MDisplay::kAlignLeft, false);
  EXPECT_GT(LitCount(d, MRect(0, 0, 40, 8)), 0);
}

TEST_F(DisplayTest, AlignmentsPlaceTheText) {
  ZELDisplay d(0);
  const MFont font = Font(11);
  const int length = font.GetTextLength("Mic");
  d.DrawText("Mic", MRect(10, 0, 100, 14), font, MDisplay::kAlignRight, false);
  auto inked = InkedColumns(d, 0, 14);
  EXPECT_GE(inked.second, 96);
  EXPECT_LT(inked.second, 100);
  EXPECT_GE(inked.first, 100 - length);

  // Text from the step before would count as ink, so the display is cleared before each new
  // alignment.
  d.Clear(true);
  d.DrawText("Mic", MRect(10, 0, 100, 14), font, MDisplay::kAlignCentre, false);
  inked = InkedColumns(d, 0, 14);
  // The box is 90 wide, so half of the spare width goes to the left. The check below adds 1
  // because the first glyph starts one pixel in, and allows 2 for the blank edge of the letter.
  const int centre = 10 + (90 - length) / 2;
  EXPECT_NEAR(inked.first, centre + 1, 2);

  // Wider than its box: starts at the left edge and is cut at the right.
  d.Clear(true);
  d.DrawText("Intercom channel two", MRect(20, 0, 60, 14), font, MDisplay::kAlignCentre, false);
  inked = InkedColumns(d, 0, 14);
  EXPECT_LE(inked.first, 22);
  EXPECT_GE(inked.second, 55);
  EXPECT_LT(inked.second, 60);
}

TEST_F(DisplayTest, InvertedTextIsDarkOnLit) {
  ZELDisplay d(0);
  const MRect rect(0, 0, 60, 14);
  // Inverted empty text still fills its box, so all 60 * 14 = 840 pixels are lit. The word drawn
  // next may only darken some of them.
  d.DrawText("", rect, Font(11), MDisplay::kAlignLeft, true);
  EXPECT_EQ(LitCount(d, rect), 60 * 14);
  d.DrawText("Talk", rect, Font(11), MDisplay::kAlignLeft, true);
  const int lit = LitCount(d, rect);
  EXPECT_LT(lit, 60 * 14);
  EXPECT_GT(lit, 60 * 14 / 2);
}

TEST_F(DisplayTest, CheckerboardsAreComplementary) {
  ZELDisplay a(0);
  ZELDisplay b(1);
  const MRect rect(3, 5, 40, 30);
  a.CopyPattern(85, rect);
  b.CopyPattern(170, rect);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      const bool inside = x >= 3 && x < 40 && y >= 5 && y < 30;
      if (!inside) {
        ASSERT_FALSE(Lit(a, x, y) || Lit(b, x, y)) << x << "," << y;
      } else {
        ASSERT_NE(Lit(a, x, y), Lit(b, x, y)) << x << "," << y;
        // Anchored at the rectangle's corner.
        ASSERT_EQ(Lit(b, x, y), ((x - 3 + y - 5) & 1) == 1) << x << "," << y;
      }
    }
  }
}

TEST_F(DisplayTest, UnsupportedPatternChangesNothing) {
  ZELDisplay d(0);
  d.CopyPattern(85, MRect(0, 0, 128, 64));
  const Frame before = Snapshot(d);
  TraceCapture capture(FC_TRACE_ERROR);
  d.CopyPattern(7, MRect(0, 0, 128, 64));
  EXPECT_EQ(Snapshot(d), before);
  EXPECT_TRUE(capture.Contains("ZELDisplay::CopyPattern unsupported pattern:7"));
}

TEST_F(DisplayTest, PixelsAndDump) {
  ZELDisplay d(0);
  d.SetPixel(0, 0, true);
  d.SetPixel(127, 63, true);
  d.SetPixel(5, 9, true);
  d.SetPixel(5, 9, false);
  // Both positions lie just outside the display and must be ignored. Used unchecked, they would
  // give the frame indexes -1 and 1024, while the last pixel is in byte 1023.
  d.SetPixel(-1, 0, true);
  d.SetPixel(128, 63, true);
  uint8_t frame[ZELDisplay::kFrameBytes];
  d.CopyFrame(frame);
  EXPECT_EQ(frame[0], 0x01);
  EXPECT_EQ(frame[7 * 128 + 127], 0x80);
  std::istringstream dump(Dump(d));
  std::vector<std::string> lines;
  for (std::string line; std::getline(dump, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 64u);
  // Each dump line starts with C, the row padded to two places and a colon; then # is a lit pixel
  // and a space a dark one.
  EXPECT_EQ(lines[0], "C 0:#" + std::string(127, ' '));
  EXPECT_EQ(lines[63], "C63:" + std::string(127, ' ') + "#");

  d.FillScreen(true);
  EXPECT_EQ(LitCount(d, MRect(0, 0, 128, 64)), 128 * 64);
  d.Clear(true);
  EXPECT_EQ(LitCount(d, MRect(0, 0, 128, 64)), 0);
}

}  // namespace
