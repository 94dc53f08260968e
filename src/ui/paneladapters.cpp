#include "ui/paneladapters.h"

#include "core/zelconfig.h"

int32_t ZELConfigProgramLevelSettings::GetProgramLevel() const { return m_config.GetProgramLevel(); }
void ZELConfigProgramLevelSettings::SetProgramLevel(int32_t level) { m_config.SetProgramLevel(level); }
int32_t ZELConfigProgramLevelSettings::GetProgramMinimumVolume() const { return m_config.GetProgramMinimumVolume(); }
void ZELConfigProgramLevelSettings::SetProgramMinimumVolume(int32_t value) { m_config.SetProgramMinimumVolume(value); }
int32_t ZELConfigProgramLevelSettings::GetProgramMaximumVolume() const { return m_config.GetProgramMaximumVolume(); }
void ZELConfigProgramLevelSettings::SetProgramMaximumVolume(int32_t value) { m_config.SetProgramMaximumVolume(value); }

ZEL::usb_flasher_mode ZELConfigUsbFlasherSettings::GetKeysetUsbFlasherMode(int keysetIndex) const {
  return m_config.GetKeysetUsbFlasherMode(keysetIndex);
}
