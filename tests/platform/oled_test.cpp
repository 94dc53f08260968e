/*
 * Drives the simulated display and checks what it leaves under the sim root: a pbm picture, a png
 * and a state file, beside the counters of GetSimOledRecord. A test opens a device, writes pages,
 * ends the pass and reads the files back. The simulated state is reached by display number, not
 * through the device object, so the fixture resets it before and after a test. The half-block text
 * and the command bytes are checked without a device.
 */
#include "platform/oled.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "support/sim_root.h"

namespace {

class SimOledTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override { platform::ResetSimOledForTests(); }
  void TearDown() override { platform::ResetSimOledForTests(); }

  // A gtest ASSERT needs a function returning void, so a failed Open is only recorded here and the
  // device is returned all the same.
  static std::unique_ptr<platform::OledDevice> OpenDevice(int id) {
    auto device = platform::CreateOledDevice(id);
    EXPECT_TRUE(device->Open(platform::OledFile::kCommand));
    EXPECT_TRUE(device->Open(platform::OledFile::kData));
    return device;
  }
  // Pixel (x, y) of a P4 picture of 128 x 64.
  static bool PbmPixel(const std::string& pbm, int x, int y) {
    const size_t header = std::string("P4\n128 64\n").size();
    // The header takes 10 bytes, a row 128 / 8 = 16, and the leftmost pixel is the highest bit.
    // Pixel (10, 2) is in byte 10 + 32 + 1 = 43, shifted right by 5.
    return (static_cast<uint8_t>(pbm[header + y * 16 + x / 8]) >> (7 - x % 8)) & 1;
  }
};

TEST_F(SimOledTest, PictureFollowsThePixelRuleOfTheDisplayRam) {
  auto device = OpenDevice(0);
  uint8_t page[8][128] = {};
  for (int p = 0; p < 8; ++p)
    for (int x = 0; x < 128; ++x) page[p][x] = static_cast<uint8_t>((x * 7 + p * 13) ^ (x >> 2));
  for (int p = 0; p < 8; ++p) device->WritePage(p, page[p]);
  device->EndPass();

  const std::string pbm = Read(platform::SimOledFilePath(0, "pbm"));
  ASSERT_EQ(pbm.size(), std::string("P4\n128 64\n").size() + 1024);
  ASSERT_EQ(pbm.substr(0, 10), "P4\n128 64\n");
  // Display RAM is laid out differently from P4: a byte holds eight rows of one column, the lowest
  // bit on top. Row 13 is bit 5 of page 1.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      ASSERT_EQ(PbmPixel(pbm, x, y), ((page[y >> 3][x] >> (y & 7)) & 1) != 0) << x << "," << y;

  // The panel turns the picture while flipped.
  device->SetOrientation(true);
  // No page is written again, so the turned picture has to come from the RAM kept since the first
  // pass.
  device->EndPass();
  const std::string flipped = Read(platform::SimOledFilePath(0, "pbm"));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) ASSERT_EQ(PbmPixel(flipped, 127 - x, 63 - y), PbmPixel(pbm, x, y));

  const std::string png = Read(platform::SimOledFilePath(0, "png"));
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the substr offsets below
  // stay in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\0\0\0\x01\0", 8));  // 512 x 256
  EXPECT_FALSE(Exists(platform::SimOledFilePath(0, "png") + ".tmp"));
}

TEST_F(SimOledTest, StateAndBrightness) {
  auto device = OpenDevice(0);
  EXPECT_EQ(device->SetBrightness(7), 0);
  EXPECT_EQ(device->GetBrightness(), 7);
  device->SetOrientation(true);
  device->EndPass();
  device->EndPass();
  EXPECT_EQ(Read(platform::SimOledFilePath(0, "state")), "orientation=flipped\nbrightness=7\nframe=2\n");
  const platform::SimOledRecord record = platform::GetSimOledRecord(0);
  EXPECT_EQ(record.orientationWrites, 1);
  EXPECT_EQ(record.frames, 2);

  // A device that is not open cannot say.
  auto closed = platform::CreateOledDevice(1);
  EXPECT_EQ(closed->GetBrightness(), -1);
}

// The screen saver dims without drawing: the files show it at once, not with
// the next pass; a turn also turns the picture.
TEST_F(SimOledTest, AChangeReachesTheFilesWithoutAPass) {
  auto device = OpenDevice(0);
  uint8_t page[128] = {};
  page[0] = 0x01;  // pixel (0, 0)
  device->WritePage(0, page);
  device->EndPass();
  device->SetBrightness(2);
  EXPECT_EQ(Read(platform::SimOledFilePath(0, "state")), "orientation=normal\nbrightness=2\nframe=1\n");
  device->SetOrientation(true);
  EXPECT_EQ(Read(platform::SimOledFilePath(0, "state")), "orientation=flipped\nbrightness=2\nframe=1\n");
  EXPECT_TRUE(PbmPixel(Read(platform::SimOledFilePath(0, "pbm")), 127, 63));
  EXPECT_FALSE(PbmPixel(Read(platform::SimOledFilePath(0, "pbm")), 0, 0));
  EXPECT_EQ(platform::GetSimOledRecord(0).frames, 1) << "a change is no frame";
}

TEST(SimOledPictureTest, HalfBlocksStackTwoRows) {
  platform::SimOledRecord record;
  record.ram[0][0] = 0x01;    // (0, 0)
  record.ram[0][1] = 0x02;    // (1, 1)
  record.ram[0][2] = 0x03;    // (2, 0) and (2, 1)
  record.ram[7][127] = 0x80;  // (127, 63)
  const std::string blocks = platform::SimOledHalfBlocks(record);
  std::vector<std::string> lines;
  std::istringstream in(blocks);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 32u);
  // Ten bytes are three block characters of three UTF-8 bytes each and one space: upper, lower and
  // both pixels set, then none.
  EXPECT_EQ(lines[0].substr(0, 10), "\u2580\u2584\u2588 ");
  EXPECT_EQ(lines[31].substr(lines[31].size() - 4), " \u2584");
  record.flipped = true;  // the panel turns the picture
  // Turned, (127, 63) lands on (0, 0), an even row, so the lower block becomes an upper one.
  EXPECT_EQ(platform::SimOledHalfBlocks(record).substr(0, 4), "\u2580 ");
}

TEST(OledCommandTest, BytesOfTheBoardDriver) {
  EXPECT_EQ(platform::OledPageAddressCommand(0), (std::array<uint8_t, 3>{0xb0, 0x00, 0x10}));
  EXPECT_EQ(platform::OledPageAddressCommand(7), (std::array<uint8_t, 3>{0xb7, 0x00, 0x10}));
  EXPECT_EQ(platform::OledOrientationCommand(true), 0x11);
  EXPECT_EQ(platform::OledOrientationCommand(false), 0x10);
  EXPECT_EQ(platform::OledBoardPath(platform::OledFile::kCommand), "/dev/oledc");
  EXPECT_EQ(platform::OledBoardPath(platform::OledFile::kData), "/dev/oledd");
}

}  // namespace
