/*
 * Wraps the platform's OLED device and forwards pages, orientation and brightness to it only while
 * both of its files are open. A closed driver ignores writes and answers brightness calls with -1.
 */
#include "graphics/zeldisplaydriver.h"

#include <cerrno>

#include "platform/oled.h"
#include "twfc/fctrace.h"

ZELDisplayDriver::ZELDisplayDriver(int id) : m_id(id) {}

ZELDisplayDriver::~ZELDisplayDriver() { Close(); }

bool ZELDisplayDriver::Open() {
  // The device object is created once and kept through Close, so a later Open reuses it.
  if (!m_device) m_device = platform::CreateOledDevice(m_id);
  for (platform::OledFile file : {platform::OledFile::kCommand, platform::OledFile::kData}) {
    const std::string path = platform::OledBoardPath(file);
    FC_TRACE(FC_TRACE_LIFE, "ZEL-UI", "ZELDisplayDriver opening " << path);
    if (!m_device->Open(file)) {
      // Saved at once, because the logging below may change errno.
      const int error = errno;
      FC_TRACE(FC_TRACE_ERROR, "ZEL-UI",
               "ZELDisplayDriver: Error opening display " << m_id << " file: " << path << " errno=" << error);
      Close();
      return false;
    }
  }
  m_open = true;
  return true;
}

void ZELDisplayDriver::Close() {
  // May be called repeatedly, or before Open: the owning display closes the driver and the
  // destructor closes it again.
  if (m_device) m_device->Close();
  m_open = false;
}

void ZELDisplayDriver::WritePage(int page, const uint8_t* data) {
  if (m_open) m_device->WritePage(page, data);
}

void ZELDisplayDriver::SetOrientation(bool flipped) {
  if (m_open) m_device->SetOrientation(flipped);
}

int ZELDisplayDriver::SetBrightness(int value) { return m_open ? m_device->SetBrightness(value) : -1; }

int ZELDisplayDriver::GetBrightness() { return m_open ? m_device->GetBrightness() : -1; }

void ZELDisplayDriver::EndPass() {
  if (m_open) m_device->EndPass();
}
