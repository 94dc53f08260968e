// One display's OLED as the display writer uses it: the platform's device
// for the display id, with the log lines of opening it. Drivers of displays
// that share an id (a start-up overlay over the station's display) are
// stacked in the writer's slot through `next`.
// Thread rules: opened and closed by the display that owns it; written by the
// display writer thread under its slot's lock; brightness from the painting
// thread.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class OledDevice;
}

class ZELDisplayDriver {
 public:
  explicit ZELDisplayDriver(int id);
  ~ZELDisplayDriver();
  ZELDisplayDriver(const ZELDisplayDriver&) = delete;
  ZELDisplayDriver& operator=(const ZELDisplayDriver&) = delete;

  int GetId() const { return m_id; }
  // Opens the command and the data device; on a failure logs it, closes
  // what is open and returns false.
  bool Open();
  void Close();
  bool IsOpen() const { return m_open; }

  // Page (0 to 7) of 128 bytes. Write errors are not reported.
  void WritePage(int page, const uint8_t* data);
  void SetOrientation(bool flipped);
  int SetBrightness(int value);
  // -1 when the device cannot say.
  int GetBrightness();
  // The writer finished a pass over this driver's device.
  void EndPass();

  // The driver registered before this one for the same id (writer's slot
  // lock).
  ZELDisplayDriver* next = nullptr;

 private:
  const int m_id;
  bool m_open = false;
  std::unique_ptr<platform::OledDevice> m_device;
};
