/*
 * Paints widgets on display 0 and checks the result in two ways: the whole frame against a golden
 * picture, and single facts by counting or reading lit pixels. Rectangles leave out their right
 * and bottom edge, and the expected counts rest on that. Text wrapping is checked on the returned
 * strings and their measured widths, so those tests need no picture. The panel tests swap the
 * display and the children for counters, because they ask how often something is called and not
 * what it looks like.
 */
#include "graphics/widgets.h"

#include <vector>

#include "graphics_fixture.h"

namespace {

using graphics_test::GraphicsTest;

class WidgetsTest : public GraphicsTest {
 protected:
  // Fixes the font size at 11 and returns the label by value; a test then sets frame, colour or
  // alignment before it calls OnPaint.
  static MLabel Label(const MRect& rect, const std::string& text) {
    MLabel label(rect);
    label.SetFontSize(11);
    label.SetText(text);
    return label;
  }
};

TEST_F(WidgetsTest, LabelsFramedGreyHiddenAndInverted) {
  ZELDisplay d(0);
  MLabel framed = Label(MRect(0, 0, 64, 14), "Framed");
  framed.SetFramed(true);
  MLabel grey = Label(MRect(64, 0, 127, 14), "Grey");
  grey.SetFramed(true);
  grey.SetGrey(true);
  MLabel hidden = Label(MRect(0, 16, 64, 30), "Hidden");
  hidden.SetFramed(true);
  hidden.SetHideText(true);
  MLabel inverted = Label(MRect(64, 16, 127, 30), "Inverted");
  inverted.SetInverted(true);
  MLabel italic = Label(MRect(0, 32, 127, 46), "Italic label");
  italic.SetFontType(1);
  for (MLabel* label : {&framed, &grey, &hidden, &inverted, &italic}) label->OnPaint(d);
  ExpectGolden(d, "labels");

  // The hidden label shows only the frame's bottom row and right column.
  EXPECT_EQ(LitCount(d, MRect(0, 16, 64, 30)), 0);
  // Row 30 is the rectangle's own bottom value, so the frame's last row lies just outside the area
  // counted above. That count covers rows 16 to 29, this one the 64 pixels of row 30.
  EXPECT_EQ(LitCount(d, MRect(0, 30, 64, 31)), 64);
  // The grey frame is a checkerboard around a cleared text area.
  EXPECT_NE(Lit(d, 70, 0), Lit(d, 71, 0));
  // Comparing neighbours, once along the top edge and once down the left edge, holds whichever of
  // the two pixels the checkerboard lights.
  EXPECT_NE(Lit(d, 64, 5), Lit(d, 64, 6));
}

TEST_F(WidgetsTest, LabelAlignments) {
  ZELDisplay d(0);
  std::vector<MLabel> labels;
  for (int align : {1, 2, 3}) {
    // Alignments 1, 2 and 3 land on rows 0 to 13, 16 to 29 and 32 to 45, so the three labels share
    // one golden picture without overlapping.
    MLabel label = Label(MRect(0, (align - 1) * 16, 128, (align - 1) * 16 + 14), "Channel A");
    label.SetAlign(static_cast<MDisplay::TextAlign>(align));
    label.OnPaint(d);
  }
  ExpectGolden(d, "alignments");
}

TEST_F(WidgetsTest, LevelBars) {
  ZELDisplay d(0);
  MLevel level;
  level.SetMax(29);
  EXPECT_EQ(level.innerWidth, 99);
  level.SetValue(0);
  // A maximum of 29 gives 30 steps, and value 0 already fills one of them: 99 / 30 is 3 pixels in
  // integer division.
  EXPECT_EQ(level.fillWidth, 99 / 30);
  level.SetRect(MRect(10, 0, 115, 10));
  level.SetMax(29);
  level.SetValue(0);
  level.OnPaint(d);
  // One bit per pixel: 128 columns times 8 pages of 8 rows is 1024 bytes. The copy is taken now,
  // while the frame holds nothing but the first bar.
  std::vector<uint8_t> zero(1024);
  d.CopyFrame(zero.data());

  // Same size and columns as the first bar but 20 rows lower, which lets the loop at the end
  // compare row y of the saved frame with row y + 20.
  level.SetRect(MRect(10, 20, 115, 30));
  level.SetValue(-5);
  EXPECT_EQ(level.value, 0);
  level.OnPaint(d);
  level.SetRect(MRect(10, 40, 115, 50));
  // Values outside 0 to 29 are clamped at both ends: -5 became 0 above, and 40 becomes 29, which
  // fills the whole inner width.
  level.SetValue(40);
  EXPECT_EQ(level.value, 29);
  EXPECT_EQ(level.fillWidth, level.innerWidth);
  level.OnPaint(d);
  MLevel framedLine;
  framedLine.framed = true;
  framedLine.lineOnly = true;
  framedLine.OnPaint(d);
  ExpectGolden(d, "levels");

  // -5 draws the same bar as 0.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 128; ++x)
      ASSERT_EQ(Lit(d, x, y + 20), ((zero[(y >> 3) * 128 + x] >> (y & 7)) & 1) != 0) << x << "," << y;
}

TEST_F(WidgetsTest, SignalBarsBalanceAndPairIcons) {
  ZELDisplay d(0);
  MSignalStrength none(MRect(0, 0, 16, 12));
  MSignalStrength stubs(MRect(20, 0, 36, 12));
  // Level 0 differs from a level that was not set: it still draws ten pixels of stubs, while the
  // untouched widget leaves its area dark.
  stubs.SetLevel(0);
  MSignalStrength three(MRect(40, 0, 56, 12));
  EXPECT_TRUE(three.SetLevel(3));
  // SetLevel reports whether the level changed, so the same value a second time gives false.
  EXPECT_FALSE(three.SetLevel(3));
  // Lit beforehand so that a count of 0 proves the widget clears its area; on a dark display it
  // would pass without any painting.
  d.CopyPattern(255, none.rect);
  for (MSignalStrength* s : {&none, &stubs, &three}) s->OnPaint(d);
  EXPECT_EQ(LitCount(d, none.rect), 0);
  EXPECT_EQ(LitCount(d, stubs.rect), 5 * 2);

  int row = 16;
  for (int value : {0, 15, 30}) {
    MBalance balance(MRect(10, row, 100, row + 12));
    balance.value = value;
    balance.OnPaint(d);
    // The knob sits on the left, middle and right tick.
    const int x = 10 + value * 90 / 30;
    // The knob is a 5 by 5 square centred on x, hence 25 pixels. Values 0, 15 and 30 put x at 10,
    // 55 and 100, so at the maximum the knob reaches past the right edge of the rectangle.
    EXPECT_EQ(LitCount(d, MRect(x - 2, row + 4, x + 3, row + 9)), 25) << value;
    row += 14;
  }
  MPairIcon pair;
  pair.SetPosition(100, 0);
  pair.OnPaint(d);
  MBrokenPairIcon broken;
  broken.SetPosition(110, 44);
  broken.OnPaint(d);
  ExpectGolden(d, "indicators");
}

TEST_F(WidgetsTest, SignalLevelFromRate) {
  // The pairs sit on both sides of each step: 15 still gives 0 bars and 16 gives 1, 130 gives 4
  // and 131 gives 5. Larger rates stay at 5.
  const std::pair<int, int> table[] = {{0, 0},  {15, 0},  {16, 1},  {40, 1},  {41, 2},  {70, 2},
                                       {71, 3}, {100, 3}, {101, 4}, {130, 4}, {131, 5}, {1000, 5}};
  for (const auto& [rate, bars] : table) EXPECT_EQ(MSignalStrength::LevelFromRate(rate), bars) << rate;
}

TEST_F(WidgetsTest, MultiLineLabelWrapsAndClipsAtTheBottom) {
  ZELDisplay d(0);
  // With the whole display lit, cleared pixels can be told from untouched ones in the counts at
  // the end.
  d.CopyPattern(255, MRect(0, 0, 128, 64));
  MMultiLineLabel label(MRect(0, 0, 100, 50));
  label.SetFontSize(11);
  label.SetText("Main station\nSupercalifragilisticexpialidocious link lost, retrying every minute");
  label.OnPaint(d);
  ExpectGolden(d, "wrap");
  const auto& lines = label.Lines();
  // Stops the test here when the wrap yields too few lines, before lines[0] is read.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Main station");
  // The long word is split without a hyphen and nothing is lost.
  std::string joined;
  for (size_t i = 1; i < lines.size(); ++i) joined += lines[i];
  EXPECT_EQ(joined.find('-'), std::string::npos);
  EXPECT_EQ(joined.substr(0, 34), "Supercalifragilisticexpialidocious");
  // Three lines of 13 pixels fit in 50 (a fourth would reach the bottom);
  // the rest of the label is cleared, and nothing outside it is touched.
  EXPECT_EQ(LitCount(d, MRect(0, 39, 100, 50)), 0);
  EXPECT_EQ(LitCount(d, MRect(0, 50, 100, 64)), 100 * 14);
  EXPECT_EQ(LitCount(d, MRect(100, 0, 128, 64)), 28 * 64);
}

TEST_F(WidgetsTest, MultiLineLabelKeepsItsWrapUntilSomethingChanges) {
  MMultiLineLabel label(MRect(0, 0, 60, 40));
  label.SetFontSize(11);
  label.SetText("one two three four");
  // Lines() wraps the text and keeps the result in the field lines. The three setters that follow
  // repeat the current values and must leave that result alone.
  ASSERT_FALSE(label.Lines().empty());
  label.SetText("one two three four");
  label.SetFontSize(11);
  label.SetRect(MRect(0, 0, 60, 40));
  // Reads the field and not Lines(), which would wrap again and hide that the result had been
  // dropped.
  EXPECT_FALSE(label.lines.empty());
  label.SetRect(MRect(0, 0, 61, 40));
  EXPECT_TRUE(label.lines.empty());
  // Fills the kept wrap again before the next setter; otherwise the field would still be empty
  // from the previous step and the check would prove nothing.
  label.Lines();
  label.SetFontSize(12);
  EXPECT_TRUE(label.lines.empty());
  label.Lines();
  label.SetText("five");
  EXPECT_TRUE(label.lines.empty());
}

TEST_F(WidgetsTest, WrapEndsEvenWhenNoCharacterFits) {
  MFont big;
  big.size = 40;
  // Each W is wider than the whole line: one character per line.
  EXPECT_EQ(WrapText("WWW", big, 10), (std::vector<std::string>{"W", "W", "W"}));
  MFont small;
  small.size = 11;
  // Even at width 0 each line takes one character, which is what lets the wrapping end. The space
  // is a separator and gets no line.
  EXPECT_EQ(WrapText("ab cd", small, 0), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Two newlines in a row keep the empty line between them.
  EXPECT_EQ(WrapText("a\n\nb", small, 100), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(WrapText("Hello\nWorld", small, 100), (std::vector<std::string>{"Hello", "World"}));
}

// Every line that holds more than one character fits the width, and no
// character other than a separator is lost: remainders of cut words are
// measured as they are, and a word that cannot start behind a line starts
// its own.
TEST_F(WidgetsTest, WrappedLinesFitTheirWidth) {
  const char* const texts[] = {"WWWWWWWW Supercalifragilistic", "iiiiiiiiiiiiiiiiiiiii WWWWWWWW",
                               "iiiiiiiiiiiiiiiiiiiii mm",      "ab WWWWWWWW",
                               "Supercalifragilistic mm",       "Conference of the evening shift,\tstage 2"};
  // Counts the characters that wrapping must preserve; spaces, newlines and tabs may vanish at a
  // line break.
  auto inked = [](const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c != ' ' && c != '\n' && c != '\t';
    return n;
  };
  for (int size : {11, 14}) {
    MFont font;
    font.size = size;
    for (int width = 20; width < 70; width += 3) {
      for (const char* text : texts) {
        size_t kept = 0;
        for (const std::string& line : WrapText(text, font, width)) {
          kept += inked(line);
          // A line of one character is exempt, since a single glyph may be wider than the line and
          // still has to go somewhere.
          if (line.size() > 1) {
            EXPECT_LE(font.GetTextLength(line), width) << text << " / " << line << " / " << width;
          }
        }
        EXPECT_EQ(kept, inked(text)) << text << " / " << width;
      }
    }
  }
}

// Counts what a panel asks of its display and children.
class CountingDisplay : public MDisplay {
 public:
  int GetId() const override { return 0; }
  void Clear(bool) override {}
  void SetFlipped(bool) override {}
  void Update() const override { ++updates; }
  void SetPixel(int, int, bool) override {}
  void Blit(const uint8_t*, int, int, const MRect&, bool) override {}
  void CopyPattern(uint8_t, const MRect&) override {}
  void DrawText(const FCString&, const MRect&, const MFont&, TextAlign, bool) override {}
  int SetBrightness(int) override { return 0; }
  int GetBrightness() override { return 0; }
  // Mutable because Update is const in the display interface.
  mutable int updates = 0;
};

class CountingComponent : public MComponent {
 public:
  void OnPaint(MDisplay&) override { ++paints; }
  int paints = 0;
};

TEST(PanelTest, PaintsOnlyWhenVisibleAndUpdatesOnce) {
  CountingDisplay display;
  CountingComponent shown, hidden;
  hidden.visible = false;
  MPanel panel;
  // The panel is given addresses of locals declared before it, so the children outlive it.
  panel.Add(&shown);
  panel.Add(&hidden);

  panel.OnPaint(display);  // hidden panel
  EXPECT_EQ(shown.paints, 0);
  EXPECT_EQ(display.updates, 0);

  panel.SetVisible(true, display);
  EXPECT_EQ(shown.paints, 1);
  EXPECT_EQ(hidden.paints, 0);
  EXPECT_EQ(display.updates, 1);
  panel.SetVisible(true, display);  // unchanged
  EXPECT_EQ(shown.paints, 1);

  // Hiding neither paints nor updates: both counters keep their values.
  panel.SetVisible(false, display);
  EXPECT_EQ(shown.paints, 1);
  EXPECT_EQ(display.updates, 1);
  panel.RemoveAll();
  // A panel without children still updates the display once when it becomes visible, so the count
  // goes from 1 to 2.
  panel.SetVisible(true, display);
  EXPECT_EQ(shown.paints, 1);
  EXPECT_EQ(display.updates, 2);
}

TEST(RectTest, OffsetAndInset) {
  MRect r;
  // A default rectangle covers one pixel and is not empty.
  EXPECT_EQ(r, MRect(0, 0, 1, 1));
  r.Set(10, 20, 30, 40);
  r.Offset(1, 2, 3, 4);
  EXPECT_EQ(r, MRect(11, 22, 33, 44));
  // Inset adds to left and top and subtracts from right and bottom: 33 - 3 is 30, and 44 - (-4) is
  // 48, so a negative inset grows the rectangle.
  r.Inset(1, 2, 3, -4);
  EXPECT_EQ(r, MRect(12, 24, 30, 48));
}

}  // namespace
