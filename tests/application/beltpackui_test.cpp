/*
 * Checks how keyset or menu indexes are mapped to displays and which texts the screen saver shows.
 * The mappers change the index in place and return whether it falls inside their window. Shift
 * moves that window and so affects later Map and ReverseMap calls. The single-display mapper also
 * asks a mode source on each call, which lets the tests switch modes under one mapper.
 */
#include "application/beltpackui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/keyset_fakes.h"

namespace {

// The starting mode 1 is one of those outside the menus.
struct FakeMode : IDisplayModeSource {
  int GetUIMode() const override { return mode; }
  int mode = 1;
};

// When shown is false, out repeats in: a refused index must be left unchanged.
struct MapCase {
  int offset;
  int in;
  bool shown;
  int out;
};

// With offset 3 the window covers indexes 3 and 4, so Map turns 4 into 4 - 3 = 1 and refuses 2 and
// 5. ReverseMap goes the other way: display 1 becomes 1 + 3 = 4.
TEST(ShiftDisplayMapper, MapsTheWindowAndRefusesTheRest) {
  // A window of two indexes.
  const MapCase mapCases[] = {{0, 0, true, 0}, {0, 1, true, 1}, {0, 2, false, 2}, {0, -1, false, -1},
                              {3, 3, true, 0}, {3, 4, true, 1}, {3, 2, false, 2}, {3, 5, false, 5}};
  for (const MapCase& c : mapCases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " index " << c.in);
    ShiftDisplayMapper mapper(2, c.offset);
    int index = c.in;
    EXPECT_EQ(c.shown, mapper.Map(index));
    EXPECT_EQ(c.out, index);
  }
  const MapCase reverseCases[] = {{0, 0, true, 0}, {0, 1, true, 1}, {0, 2, false, 2},
                                  {3, 0, true, 3}, {3, 1, true, 4}, {3, -1, false, -1}};
  for (const MapCase& c : reverseCases) {
    SCOPED_TRACE(testing::Message() << "reverse, offset " << c.offset << " index " << c.in);
    ShiftDisplayMapper mapper(2, c.offset);
    int index = c.in;
    EXPECT_EQ(c.shown, mapper.ReverseMap(index));
    EXPECT_EQ(c.out, index);
  }
}

TEST(ShiftDisplayMapper, ShiftKeepsTheIndexInsideTheWindow) {
  ShiftDisplayMapper mapper(3, 0);
  mapper.Shift(2);  // inside: stays
  EXPECT_EQ(0, mapper.GetOffset());
  // With three displays, the smallest move that shows index 4 gives offset 4 - 3 + 1 = 2.
  mapper.Shift(4);  // above: the window ends at 4
  EXPECT_EQ(2, mapper.GetOffset());
  int index = 4;
  EXPECT_TRUE(mapper.Map(index));
  EXPECT_EQ(2, index);
  mapper.Shift(1);  // below: the window starts at 1
  EXPECT_EQ(1, mapper.GetOffset());
  index = 1;
  EXPECT_TRUE(mapper.Map(index));
  EXPECT_EQ(0, index);
}

// The index is overwritten with 0 in both directions, so even keyset 7 is shown and the original
// keyset cannot be recovered from the display.
TEST(SingleDisplayMapper, OutsideTheMenusEveryKeysetIsOnDisplayZero) {
  FakeMode ui;
  SingleDisplayMapper mapper(ui);
  for (int mode : {0, 1, 3, 5, 11}) {
    ui.mode = mode;
    for (int keyset : {0, 1, 7}) {
      int index = keyset;
      EXPECT_TRUE(mapper.Map(index)) << mode;
      EXPECT_EQ(0, index);
      index = keyset;
      EXPECT_TRUE(mapper.ReverseMap(index)) << mode;
      EXPECT_EQ(0, index);
    }
  }
}

TEST(SingleDisplayMapper, InTheMenusTheWindowFollowsTheLevel) {
  FakeMode ui;
  SingleDisplayMapper mapper(ui);
  for (int mode : {IDisplayModeSource::kMenuMode, IDisplayModeSource::kHiddenMenuMode}) {
    ui.mode = mode;
    // The mapper is kept across both modes, so each pass starts from a known offset.
    mapper.Shift(0);
    int level = 1;
    EXPECT_FALSE(mapper.Map(level));
    mapper.Shift(1);  // the menu went one level down
    level = 1;
    EXPECT_TRUE(mapper.Map(level));
    EXPECT_EQ(0, level);
    int display = 0;
    EXPECT_TRUE(mapper.ReverseMap(display));
    EXPECT_EQ(1, display);
    // There is only display 0, so display 1 is refused whatever the offset.
    display = 1;
    EXPECT_FALSE(mapper.ReverseMap(display));
    mapper.Shift(0);  // and back up
    EXPECT_EQ(0, mapper.GetOffset());
  }
}

// Both vectors grow together: entry i of each belongs to the same SetText call.
struct RecordingLabel : IScreenSaverLabel {
  void SetText(const std::string& text, bool drawText) override {
    texts.push_back(text);
    draws.push_back(drawText);
  }
  std::vector<std::string> texts;
  std::vector<bool> draws;
};

TEST(DualConferencesScreenSaverView, LabelsSayWhetherTheKeysetHasAChannel) {
  keyset_test::FakeSettings settings(2);
  // Only the keyset at index 1 gets a channel, so the two labels must differ.
  settings.channels[1] = {12};
  RecordingLabel first, second;
  DualConferencesScreenSaverView<1> view(first, second);
  view.InitLabels(settings);
  EXPECT_EQ(std::vector<std::string>{"[ Not Assigned ]"}, first.texts);
  EXPECT_EQ(std::vector<std::string>{"[ Not Available ]"}, second.texts);
  EXPECT_EQ(std::vector<bool>{false}, first.draws);
  EXPECT_EQ(std::vector<bool>{false}, second.draws);

  // A stacked keyset has a channel too.
  settings.stacked = {true, false};
  view.InitLabels(settings);
  // Labels keep their earlier texts, so only the last entry belongs to this second InitLabels
  // call.
  EXPECT_EQ("[ Not Available ]", first.texts.back());
}

}  // namespace
