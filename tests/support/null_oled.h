// An OLED device that does nothing, for benchmarks that count only the
// painting thread's work and for tests of a device that cannot report its
// brightness. Install with platform::SetOledDeviceFactoryForTests.
#pragma once

#include <memory>

#include "platform/oled.h"

namespace testsupport {

class NullOled : public platform::OledDevice {
 public:
  explicit NullOled(int brightness) : m_brightness(brightness) {}
  bool Open(platform::OledFile) override { return true; }
  void Close() override {}
  void WritePage(int, const uint8_t*) override {}
  void SetOrientation(bool) override {}
  int SetBrightness(int) override { return 0; }
  int GetBrightness() override { return m_brightness; }
  void EndPass() override {}

 private:
  int m_brightness;
};

// Brightness reads 0.
inline std::unique_ptr<platform::OledDevice> MakeNullOled(int) { return std::make_unique<NullOled>(0); }
// Brightness reads -1: the device cannot say.
inline std::unique_ptr<platform::OledDevice> MakeSilentOled(int) { return std::make_unique<NullOled>(-1); }

}  // namespace testsupport
