// A fresh simulated board with the station's fonts, a display writer for
// two displays and the simulated OLED, for each test; golden frames as the
// display's 64-line text dump in tests/graphics/golden/ (ZEL_UPDATE_GOLDEN=1
// rewrites them: only on purpose, e.g. after a FreeType upgrade, with a note
// in the commit).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/sim_root.h"

namespace graphics_test {

inline const char* const kFontDir = testsupport::kDisplayFontDir;

class GraphicsTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    InstallFonts();
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    ThreadedDisplayWriter::Create(2);
  }
  void TearDown() override {
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
    platform::SetOledDeviceFactoryForTests(nullptr);
  }

  void InstallFonts() { testsupport::InstallDisplayFonts(root()); }

  static std::string Dump(const ZELDisplay& display) {
    std::ostringstream out;
    display.DumpScreen(out);
    return out.str();
  }

  static bool Lit(const ZELDisplay& display, int x, int y) {
    uint8_t frame[ZELDisplay::kFrameBytes];
    display.CopyFrame(frame);
    return (frame[(y >> 3) * 128 + x] >> (y & 7)) & 1;
  }

  static int LitCount(const ZELDisplay& display, const MRect& r) {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, 64); ++y)
      for (int x = std::max(r.left, 0); x < std::min(r.right, 128); ++x) n += Lit(display, x, y);
    return n;
  }

  // Compares the display with a golden frame.
  static void ExpectGolden(const ZELDisplay& display, const std::string& name) {
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ZEL_SOURCE_DIR is not set";
    const std::string path = std::string(source) + "/tests/graphics/golden/" + name + ".txt";
    const std::string actual = Dump(display);
    const char* update = std::getenv("ZEL_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden frame " << path << " (ZEL_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "frame differs from " << path << ":\n" << actual;
  }
};

}  // namespace graphics_test
