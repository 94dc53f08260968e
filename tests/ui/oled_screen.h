// The simulated OLED with the station's fonts for widget and menu tests:
// screens are read back from the simulated device after the display writer
// ran, and compared with the 64-line dumps in tests/ui/golden/
// (ZEL_UPDATE_GOLDEN=1 rewrites them, only on purpose).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/widgets.h"
#include "graphics/zeldisplay.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/sim_root.h"

namespace oled_test {

// The screen of display 0 once the writer is idle.
inline std::string ReadScreen() {
  ThreadedDisplayWriter::Get()->WaitIdle();
  platform::SimOledRecord record;
  std::string error;
  EXPECT_TRUE(platform::ReadSimOledFiles(0, &record, &error)) << error;
  return platform::OledTextDump(record.ram);
}

inline void ExpectGoldenScreen(const std::string& actual, const std::string& name) {
  const char* source = std::getenv("ZEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "ZEL_SOURCE_DIR is not set";
  const std::string path = std::string(source) + "/tests/ui/golden/" + name + ".txt";
  const char* update = std::getenv("ZEL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden screen " << path << " (ZEL_UPDATE_GOLDEN=1 writes it)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "screen differs from " << path << ":\n" << actual;
}

// A board root with the fonts, the display writer and display 0.
class OledTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    testsupport::InstallDisplayFonts(root());
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    ThreadedDisplayWriter::Create(1);
    display = std::make_unique<ZELDisplay>(0);
  }
  void TearDown() override {
    display.reset();
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
  }
  // Paints a widget that fills the display and reads the screen back.
  std::string Paint(MComponent& widget) {
    widget.OnPaint(*display);
    display->Update();
    return ReadScreen();
  }
  void ExpectGolden(MComponent& widget, const std::string& name) { ExpectGoldenScreen(Paint(widget), name); }

  std::unique_ptr<ZELDisplay> display;
};

}  // namespace oled_test
