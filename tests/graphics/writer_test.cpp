/*
 * Runs the real display writer thread against a fake OLED device and checks which commands and
 * pages reach it. A test draws on a ZELDisplay, whose updates are handed to the writer; the writer
 * calls the fake device, which notes everything in one global record. Both threads use that
 * record, so it is read and changed under its mutex. A test calls WaitIdle before it looks at the
 * record, since the writer may still be at work until then, and clears the record to look at one
 * step alone.
 */
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "graphics_fixture.h"

namespace {

using graphics_test::GraphicsTest;

// Records what the writer sends to each display's device as the bytes the
// board's driver would get, keeps the device's RAM, and can hold the writer
// inside a page write.
struct Recording {
  // Guards every field below; the writer thread fills them while the test thread reads them and
  // sets the flags.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, std::vector<uint8_t>> commands;  // per display id
  std::map<int, int> pageWrites;
  std::map<int, std::vector<uint8_t>> ram;
  bool failBrightness = false;
  bool holdWrites = false;
  // Set by the writer once it is stopped inside a page write, so that a test can wait for that
  // moment.
  bool writerHeld = false;

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    commands.clear();
    pageWrites.clear();
    ram.clear();
    // Clears holdWrites without waking anyone, so no writer may be waiting in WritePage when this
    // runs.
    failBrightness = holdWrites = writerHeld = false;
  }
};
// Global because the device factory is a plain function that receives just the display id and can
// carry no other state.
Recording g_rec;

class RecordingOled : public platform::OledDevice {
 public:
  explicit RecordingOled(int id) : m_id(id) {}
  bool Open(platform::OledFile) override { return true; }
  void Close() override {}
  void WritePage(int page, const uint8_t* data) override {
    std::unique_lock<std::mutex> lock(g_rec.mutex);
    if (g_rec.holdWrites) {
      g_rec.writerHeld = true;
      g_rec.changed.notify_all();
      // Waiting releases the mutex, which lets the test reach the record and clear holdWrites
      // while the writer stands still.
      g_rec.changed.wait(lock, [] { return !g_rec.holdWrites; });
    }
    const auto address = platform::OledPageAddressCommand(page);
    auto& commands = g_rec.commands[m_id];
    // Just the address command is noted here; the pixel data goes to the RAM copy below.
    commands.insert(commands.end(), address.begin(), address.end());
    ++g_rec.pageWrites[m_id];
    auto& ram = g_rec.ram[m_id];
    // The first page written creates all 1024 bytes as zero, so pages not yet written read as
    // dark.
    ram.resize(1024);
    std::memcpy(ram.data() + page * 128, data, 128);
  }
  void SetOrientation(bool flipped) override {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.commands[m_id].push_back(platform::OledOrientationCommand(flipped));
  }
  int SetBrightness(int value) override {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    // A failed call leaves the stored brightness as it was.
    if (g_rec.failBrightness) return -1;
    m_brightness = value;
    return 0;
  }
  int GetBrightness() override {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    return g_rec.failBrightness ? -1 : m_brightness;
  }
  void EndPass() override {}

 private:
  const int m_id;
  int m_brightness = 0;
};

std::unique_ptr<platform::OledDevice> MakeRecordingOled(int id) { return std::make_unique<RecordingOled>(id); }

class WriterTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    g_rec.Reset();
    platform::SetOledDeviceFactoryForTests(&MakeRecordingOled);
  }
  ThreadedDisplayWriter& Writer() { return *ThreadedDisplayWriter::Get(); }
  std::vector<uint8_t> Commands(int id = 0) {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    // Returns a copy made under the lock, so the caller can examine it while the writer goes on.
    // An id without commands gives an empty list.
    return g_rec.commands[id];
  }
  int PageWrites(int id = 0) {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    return g_rec.pageWrites[id];
  }
  // Pages written so far, by page number, in order.
  std::vector<int> PagesWritten(int id = 0) {
    std::vector<int> pages;
    // A page address starts with 0xb0 plus the page, so 0xb7 is page 7. The other command bytes
    // these tests expect, 0x00, 0x10 and 0x11, have a different high half and are skipped.
    for (uint8_t byte : Commands(id))
      if ((byte & 0xf0) == 0xb0) pages.push_back(byte & 0x0f);
    return pages;
  }
  bool DeviceLit(int x, int y, int id = 0) {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    const auto& ram = g_rec.ram[id];
    // A byte holds eight rows of one column, lowest bit on top: pixel (10, 20) is bit 4 of byte 2
    // * 128 + 10. A device without any page write counts as dark.
    return !ram.empty() && ((ram[(y >> 3) * 128 + x] >> (y & 7)) & 1);
  }
  // Leaves the RAM copy alone: the device still shows its picture, and later checks read pixels
  // written before this call.
  void ClearRecord() {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.commands.clear();
    g_rec.pageWrites.clear();
  }
};

TEST_F(WriterTest, OnlyChangedPagesReachTheDevice) {
  ZELDisplay d(0);
  d.Update();
  Writer().WaitIdle();
  EXPECT_EQ(PagesWritten(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));  // a new display rewrites all

  ClearRecord();
  const int64_t passes = Writer().PassCount();
  d.Update();  // nothing changed: no pass at all
  Writer().WaitIdle();
  EXPECT_EQ(Writer().PassCount(), passes);
  EXPECT_TRUE(Commands().empty());

  d.SetPixel(10, 20, true);  // page 2
  d.SetPixel(10, 63, true);  // page 7
  d.Update();
  Writer().WaitIdle();
  EXPECT_EQ(PagesWritten(), (std::vector<int>{2, 7}));
  EXPECT_TRUE(DeviceLit(10, 20));
  EXPECT_TRUE(DeviceLit(10, 63));
  // Three command bytes per page, and nothing for the six pages that did not change.
  const std::vector<uint8_t> expected = {0xb2, 0x00, 0x10, 0xb7, 0x00, 0x10};
  EXPECT_EQ(Commands(), expected);
}

TEST_F(WriterTest, OrientationIsWrittenOncePerChange) {
  ZELDisplay d(0);
  d.Update();
  Writer().WaitIdle();
  ClearRecord();

  d.SetFlipped(true);
  // The second call asks for the orientation already set and must not produce a second command.
  // SetFlipped reaches the device without an Update.
  d.SetFlipped(true);
  Writer().WaitIdle();
  std::vector<uint8_t> commands = Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], 0x11);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x11), 1);

  ClearRecord();
  d.SetFlipped(false);
  Writer().WaitIdle();
  commands = Commands();
  // One orientation byte followed by three address bytes for each of the 8 pages: turning the
  // picture rewrites all of it, and the orientation goes first.
  ASSERT_EQ(commands.size(), 1u + 8 * 3);
  EXPECT_EQ(commands[0], 0x10);
  EXPECT_EQ(PagesWritten(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(WriterTest, KeptPagesStayUntilDrawnThere) {
  {
    ZELDisplay first(0);
    // Passing false lights the screen, as the DeviceLit checks below rely on, and the fill reaches
    // the device without an Update.
    first.FillScreen(false);
    Writer().WaitIdle();
  }
  ClearRecord();
  // The 4 keeps pages 0 to 3 as the device shows them; a new display would otherwise rewrite all
  // eight.
  ZELDisplay overlay(0, 4);
  overlay.CopyPattern(255, MRect(0, 53, 128, 64));
  overlay.Update();
  Writer().WaitIdle();
  EXPECT_EQ(PagesWritten(), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_TRUE(DeviceLit(0, 0));    // the picture of the first display
  EXPECT_FALSE(DeviceLit(0, 40));  // page 5 of the overlay, dark above its text row
  EXPECT_TRUE(DeviceLit(0, 60));

  overlay.SetPixel(0, 9, true);  // page 1: now drawn there
  overlay.Update();
  Writer().WaitIdle();
  // The record was not cleared in between, so page 1 comes after the four pages of the first
  // update.
  EXPECT_EQ(PagesWritten(), (std::vector<int>{4, 5, 6, 7, 1}));
  EXPECT_TRUE(DeviceLit(0, 9));
  // Once drawn on, the whole page belongs to the overlay: row 8 shares page 1 with row 9 and loses
  // the first display's light.
  EXPECT_FALSE(DeviceLit(0, 8));
  EXPECT_TRUE(DeviceLit(0, 0));  // page 0 is still the first display's
}

TEST_F(WriterTest, CoveredDisplayNeverReachesTheDeviceAndShowsAgainAfterTheTopLeaves) {
  ZELDisplay below(0);
  below.Update();
  Writer().WaitIdle();
  {
    // A newer display with the same id covers the older one for as long as it exists.
    ZELDisplay top(0);
    top.SetPixel(1, 1, true);
    top.Update();
    Writer().WaitIdle();
    ClearRecord();

    const int64_t passes = Writer().PassCount();
    // The covered display keeps this fill in its own frame, which is why a plain Update shows it
    // once the top has gone.
    below.FillScreen(false);
    Writer().WaitIdle();
    EXPECT_EQ(PageWrites(), 0);
    EXPECT_EQ(Writer().PassCount(), passes);
    EXPECT_TRUE(DeviceLit(1, 1));
    EXPECT_FALSE(DeviceLit(5, 5));
  }
  // The top left: the device is blank until the display below updates.
  Writer().WaitIdle();
  EXPECT_EQ(PageWrites(), 8);
  // Steps of seven rows touch each of the eight pages at least once.
  for (int y = 0; y < 64; y += 7) EXPECT_FALSE(DeviceLit(1, y)) << y;

  below.Update();
  Writer().WaitIdle();
  EXPECT_TRUE(DeviceLit(5, 5));
  EXPECT_TRUE(DeviceLit(127, 63));
}

TEST_F(WriterTest, UpdatesDuringAPassMakeOneMorePass) {
  ZELDisplay zero(0);
  ZELDisplay one(1);
  zero.Update();
  one.Update();
  // Gets the full rewrite of both new displays out of the way, so that it is not counted below.
  Writer().WaitIdle();
  const int64_t passes = Writer().PassCount();

  {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.holdWrites = true;
  }
  zero.SetPixel(0, 0, true);
  zero.Update();
  {
    std::unique_lock<std::mutex> lock(g_rec.mutex);
    // Without this wait the updates of display 1 could come before the writer has begun and share
    // a pass with display 0.
    g_rec.changed.wait(lock, [] { return g_rec.writerHeld; });
  }
  // The writer is inside display 0's pass: display 1 updates three times.
  for (int i = 0; i < 3; ++i) {
    one.SetPixel(i, 0, true);
    one.Update();
  }
  {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    // Must be cleared before WaitIdle, which would otherwise wait for a writer that is itself
    // waiting for this flag.
    g_rec.holdWrites = false;
    g_rec.changed.notify_all();
  }
  Writer().WaitIdle();
  // One pass for display 0 and one for all three updates of display 1, which were merged while the
  // writer was held.
  EXPECT_EQ(Writer().PassCount(), passes + 2);
  EXPECT_TRUE(DeviceLit(2, 0, 1));
}

TEST_F(WriterTest, BrightnessReadsMinusOneWhenTheDeviceCannotSay) {
  ZELDisplay d(0);
  EXPECT_EQ(d.SetBrightness(40), 0);
  EXPECT_EQ(d.GetBrightness(), 40);
  {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.failBrightness = true;
  }
  // A failing device gives -1 and not the 40 that was read before.
  EXPECT_EQ(d.GetBrightness(), -1);
}

// Painting threads keep updating while overlays come and go on one of the
// displays: the device ends with each display's last frame.
TEST_F(WriterTest, DisplaysOnSeveralThreadsEndWithTheirLastFrames) {
  ZELDisplay zero(0);
  ZELDisplay one(1);
  // Each display object is used by one thread: zero by this one, one by the test thread, and the
  // overlays by the thread that creates them.
  std::thread painter([&zero] {
    for (int i = 0; i < 400; ++i) {
      zero.Clear(true);
      zero.CopyPattern(255, MRect(i % 128, 0, i % 128 + 1, 64));
      zero.Update();
    }
  });
  std::thread overlays([] {
    for (int i = 0; i < 40; ++i) {
      ZELDisplay overlay(1, 4);
      overlay.SetPixel(i, 60, true);
      overlay.Update();
    }
  });
  for (int i = 0; i < 400; ++i) {
    // The first 128 rounds light all of row 0; later rounds move on to rows 8, 16 and 24.
    one.SetPixel(i % 128, (i / 128) * 8, true);
    one.Update();
  }
  painter.join();
  overlays.join();
  // Both threads have ended and no overlay is left, so this update decides what display 1 shows in
  // the end.
  one.Update();
  Writer().WaitIdle();
  for (int x = 0; x < 128; ++x) {
    // The last round of the painter was i = 399, so column 15 alone is lit.
    EXPECT_EQ(DeviceLit(x, 10, 0), x == 399 % 128) << x;
    EXPECT_TRUE(DeviceLit(x, 0, 1)) << x;
    EXPECT_FALSE(DeviceLit(x, 60, 1)) << x;
  }
}

// Death tests (forked while no writer thread runs yet): the fatal path ends
// the child with SIGKILL.
class WriterDeathTest : public WriterTest {};

TEST_F(WriterDeathTest, DisplayIdOutOfRangeIsFatal) {
  // The display is built in a child process, so the SIGKILL ends the child and not the test run.
  // The other tests use ids 0 and 1.
  EXPECT_EXIT({ ZELDisplay d(2); }, testing::KilledBySignal(SIGKILL), "");
}

std::unique_ptr<platform::OledDevice> MakeFailingOled(int);
class FailingOled : public RecordingOled {
 public:
  FailingOled() : RecordingOled(0) {}
  bool Open(platform::OledFile) override { return false; }
};
std::unique_ptr<platform::OledDevice> MakeFailingOled(int) { return std::make_unique<FailingOled>(); }

TEST_F(WriterDeathTest, DeviceThatCannotOpenIsFatal) {
  // Replaces the factory that SetUp installed; this has to happen before the display is built.
  platform::SetOledDeviceFactoryForTests(&MakeFailingOled);
  EXPECT_EXIT({ ZELDisplay d(0); }, testing::KilledBySignal(SIGKILL), "");
}

}  // namespace
