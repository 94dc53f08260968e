/*
 * Drives the static boot overlay through a draw callback that records each (display, text) pair,
 * so the tests compare exactly what was drawn and where. The overlay's state is shared by the
 * whole process, so a test calls SetUpDisplays first, which resets it and sets the number of
 * displays. Clearing the record after the preparation leaves only the draws of the call being
 * checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "application/bootoverlay.h"

namespace {

class OverlayTest : public ::testing::Test {
 protected:
  void SetUpDisplays(int count) {
    OverlayZELDisplays::ResetForTests(
        [this](int display, const std::string& text) { drawn.emplace_back(display, text); }, count);
  }
  std::vector<std::pair<int, std::string>> drawn;
};

TEST_F(OverlayTest, ThreeLinesOnOneDisplayShowOnlyTheNewest) {
  SetUpDisplays(1);
  EXPECT_EQ(OverlayZELDisplays::AddLine("Initializing"), 1);
  EXPECT_EQ(OverlayZELDisplays::AddLine("Network Init"), 2);
  drawn.clear();
  EXPECT_EQ(OverlayZELDisplays::AddLine("App Init"), 3);
  EXPECT_EQ(drawn, (std::vector<std::pair<int, std::string>>{{0, "App Init"}}));
  // Line 1 is not on any display: replaced, not drawn.
  drawn.clear();
  OverlayZELDisplays::SetLine(1, "Initializing ..");
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(OverlayZELDisplays::GetLines()[0], "Initializing ..");
  OverlayZELDisplays::SetLine(3, "App Init .");
  EXPECT_EQ(drawn, (std::vector<std::pair<int, std::string>>{{0, "App Init ."}}));
}

TEST_F(OverlayTest, LinesGoToTheirDisplaysOldestFirstWhenThereAreMoreDisplays) {
  SetUpDisplays(2);
  OverlayZELDisplays::AddLine("one");
  OverlayZELDisplays::AddLine("two");
  EXPECT_EQ(drawn.back(), std::make_pair(1, std::string("two")));
  drawn.clear();
  OverlayZELDisplays::AddLine("three");
  // Two displays show the last two of three lines, so "two" moves from display 1 to display 0.
  EXPECT_EQ(drawn, (std::vector<std::pair<int, std::string>>{{0, "two"}, {1, "three"}}));
}

TEST_F(OverlayTest, AnEmptyLineTurnsTheOverlayOffForGood) {
  SetUpDisplays(2);
  OverlayZELDisplays::AddLine("one");
  drawn.clear();
  // Both displays are blanked, even display 1, which had no line yet; 0 is no valid line number.
  EXPECT_EQ(OverlayZELDisplays::AddLine(""), 0);
  EXPECT_EQ(drawn, (std::vector<std::pair<int, std::string>>{{0, ""}, {1, ""}}));
  drawn.clear();
  EXPECT_EQ(OverlayZELDisplays::AddLine("late"), 0);
  OverlayZELDisplays::SetLine(1, "late");
  EXPECT_TRUE(drawn.empty());
  EXPECT_FALSE(OverlayZELDisplays::IsEnabled());
  EXPECT_TRUE(OverlayZELDisplays::GetLines().empty());
}

TEST_F(OverlayTest, SetLineOutOfRangeChangesNothing) {
  SetUpDisplays(1);
  OverlayZELDisplays::AddLine("one");
  drawn.clear();
  // With one line only number 1 is valid; 0 and 2 are its neighbours.
  OverlayZELDisplays::SetLine(0, "x");
  OverlayZELDisplays::SetLine(2, "x");
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(OverlayZELDisplays::GetLines(), std::vector<std::string>{"one"});
}

}  // namespace
