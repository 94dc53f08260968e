// The device paths and the test factory of the OLED; the devices themselves
// are in sim/oled_sim.cpp and board/oled_board.cpp.
#include "platform/oled.h"

#include <atomic>
#include <cstdio>

namespace platform {

std::unique_ptr<OledDevice> CreatePlatformOledDevice(int displayId);

namespace {
std::atomic<OledDeviceFactory> g_factory{nullptr};
}  // namespace

std::string OledBoardPath(OledFile file) { return file == OledFile::kCommand ? "/dev/oledc" : "/dev/oledd"; }

std::array<uint8_t, 3> OledPageAddressCommand(int page) {
  // The mask wraps a page outside 0 to 7 into range: page 3 gives B3 00 10, and so would page 11.
  return {static_cast<uint8_t>(0xB0 | (page & 7)), 0x00, 0x10};
}

uint8_t OledOrientationCommand(bool flipped) { return flipped ? 0x11 : 0x10; }

std::unique_ptr<OledDevice> CreateOledDevice(int displayId) {
  // Loaded once into a local, so a reset to nullptr between the test and the call cannot lead to a
  // null call.
  if (OledDeviceFactory factory = g_factory.load()) return factory(displayId);
  return CreatePlatformOledDevice(displayId);
}

std::string OledTextDump(const uint8_t (&ram)[kOledPages][kOledColumns]) {
  std::string out;
  // The 5 extra characters a line are the head, such as "C 7:", and the newline.
  out.reserve(kOledPages * 8 * (kOledColumns + 5));
  for (int y = 0; y < kOledPages * 8; ++y) {
    char head[8];
    std::snprintf(head, sizeof head, "C%2d:", y);
    out += head;
    // Row y is bit y & 7 of page y >> 3: row 13 is bit 5 of page 1.
    for (int x = 0; x < kOledColumns; ++x) out += ((ram[y >> 3][x] >> (y & 7)) & 1) ? '#' : ' ';
    out += '\n';
  }
  return out;
}

void SetOledDeviceFactoryForTests(OledDeviceFactory factory) { g_factory.store(factory); }

}  // namespace platform
