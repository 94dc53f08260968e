// The board's 128 x 64 monochrome OLED: display RAM of 8 pages of 128
// bytes (bit n of a byte is row n of its page, a set bit is a lit pixel), an
// orientation and a brightness. The board's driver has a command device
// ("/dev/oledc") and a data device ("/dev/oledd"); a beltpack has one display
// (id 0).
//
// The simulated device keeps display RAM, orientation and brightness in
// memory per display id and, at the end of every pass of the display writer
// (EndPass), mirrors them into the board root, each file by a temporary file
// and a rename, so a reader never sees half a file:
//   <root>/run/oled<id>.pbm    the picture as the panel shows it (P4, 128x64,
//                              1 = lit; turned by 180 degrees while flipped)
//   <root>/run/oled<id>.png    the same picture scaled 4x (512x256, lit white)
//   <root>/run/oled<id>.state  "orientation=normal|flipped", "brightness=N",
//                              "frame=N" (passes so far), a line each
// Thread rules: one device object belongs to one display; the display
// writer thread writes pages and orientation while the painting thread may
// set or read the brightness at the same time, and implementations allow
// that. The sim's record may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

constexpr int kOledPages = 8;
constexpr int kOledColumns = 128;

enum class OledFile { kCommand, kData };

// The board path of the command or the data device.
std::string OledBoardPath(OledFile file);

// The command bytes of the board's driver: the address of a page (0 to 7)
// with column 0, and the orientation (0x11 flipped, 0x10 normal).
std::array<uint8_t, 3> OledPageAddressCommand(int page);
uint8_t OledOrientationCommand(bool flipped);

// The text dump of a frame of display RAM (8 pages of 128 bytes): 64 lines,
// one per row y: "C", y right-aligned in 2 characters, ":", then 128
// characters, '#' for a lit and ' ' for a dark pixel, then '\n'.
std::string OledTextDump(const uint8_t (&ram)[kOledPages][kOledColumns]);

class OledDevice {
 public:
  virtual ~OledDevice() = default;
  // Opens one of the two device files write-only. False (errno kept) when
  // it cannot be opened; the other file stays as it is.
  virtual bool Open(OledFile file) = 0;
  // Closes whatever is open.
  virtual void Close() = 0;
  // Writes one page (0 to 7) of 128 bytes to display RAM, column 0 first.
  // Requires: both files open. Errors are not reported (the board's driver
  // reports none that the station could act on).
  virtual void WritePage(int page, const uint8_t* data) = 0;
  // Turns the picture by 180 degrees (flipped) or back. Requires: open.
  virtual void SetOrientation(bool flipped) = 0;
  // Sets the brightness; the driver's result (0 on success).
  virtual int SetBrightness(int value) = 0;
  // The brightness in force, or -1 when the device cannot say.
  virtual int GetBrightness() = 0;
  // The display writer finished a pass over this device.
  virtual void EndPass() = 0;
};

// A device for the display with that id (closed). Tests may install their
// own factory; nullptr restores the platform's.
std::unique_ptr<OledDevice> CreateOledDevice(int displayId);
using OledDeviceFactory = std::unique_ptr<OledDevice> (*)(int displayId);
void SetOledDeviceFactoryForTests(OledDeviceFactory factory);

#if ZEL_PLATFORM_SIM
// What the simulated display with an id holds and has seen, for tests.
struct SimOledRecord {
  uint8_t ram[kOledPages][kOledColumns] = {};
  bool flipped = false;
  int brightness = 0;
  int64_t frames = 0;             // passes ended (EndPass)
  int64_t pageWrites = 0;         // WritePage calls
  int64_t orientationWrites = 0;  // SetOrientation calls
};
SimOledRecord GetSimOledRecord(int displayId);
// Forgets every simulated display. Tests only.
void ResetSimOledForTests();
// The board paths of the mirror files of a display ("pbm", "png", "state").
std::string SimOledFilePath(int displayId, const std::string& extension);
// The picture as the panel shows it, for a terminal: 32 lines of 128
// characters, each character two pixels stacked (UTF-8 half blocks: ' ',
// upper, lower, full), each line ending in '\n'.
std::string SimOledHalfBlocks(const SimOledRecord& record);
// Reads the mirror files of a display back (as a tool watching the root
// does): display RAM, orientation, brightness and frame counter. The files
// are replaced one after the other, so a reader may pair a new picture with
// the previous state for one frame; the frame counter moves again right
// after. False with a reason when a file is missing or malformed.
bool ReadSimOledFiles(int displayId, SimOledRecord* record, std::string* error);
// A PNG of raw scanlines without filter bytes: 1-bit greyscale (rgb false,
// rows of width / 8 bytes, the leftmost pixel in the top bit) or 8-bit RGB
// (rgb true, rows of 3 x width bytes). "" when compression fails.
std::string EncodeSimPng(int width, int height, bool rgb, const std::string& scanlines);
#endif

}  // namespace platform
