/*
 * Checks that showing the first boot screen brings up the display writer, sized for the board's
 * displays, and that the progress text reaches the screen. A recording screen stands in for a real
 * one and keeps its lines in memory.
 */
#include "graphics/bootscreen.h"

#include <string>
#include <vector>

#include "graphics/threadeddisplaywriter.h"
#include "support/sim_root.h"
#include "twfc/boardidentity.h"

namespace {

class RecordingBootScreen : public DisplayBootScreen {
 public:
  int AddLine(const std::string& text) override {
    lines.push_back(text);
    return static_cast<int>(lines.size());
  }
  // Line numbers start at 1, as AddLine returns the size after adding. at() throws for a line that
  // was not added.
  void SetLine(int line, const std::string& text) override { lines.at(static_cast<size_t>(line - 1)) = text; }
  std::vector<std::string> lines;
};

class BootScreenTest : public testsupport::SimRootTest {
 protected:
  // The screen is a local of the test body and is gone by now, so the pointer to it must be
  // cleared.
  void TearDown() override {
    SystemUtils::SetBootScreen(nullptr);
    ThreadedDisplayWriter::DestroyForTests();
  }
};

TEST_F(BootScreenTest, TheFirstBootScreenCreatesTheWriterForTheBoardsDisplays) {
  // Starts without a writer, so the one found below must be new.
  ThreadedDisplayWriter::DestroyForTests();
  RecordingBootScreen screen;
  SystemUtils::SetBootScreen(&screen);
  SystemUtils::ShowInitializing();
  ThreadedDisplayWriter* writer = ThreadedDisplayWriter::Get();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->MaxDisplays(), BoardIdentity::GetDisplayCount());
  EXPECT_GE(writer->MaxDisplays(), 1);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"Initializing ."}));
}

}  // namespace
