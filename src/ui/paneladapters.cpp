/*
 * Connects the panel's settings interfaces to the station configuration, so the UI code does not
 * depend on ZELConfig itself. Most calls go straight through: values are neither checked,
 * converted nor cached here, and a getter asks the configuration each time. Two calls go
 * elsewhere, the reset to SystemUtils and the mixer balance to the audio driver. The adapters hold
 * a reference to the configuration, which must outlive them.
 */
#include "ui/paneladapters.h"

#include <algorithm>

#include "audio/caudio.h"
#include "core/config/zelconfig.h"
#include "twfc/systemutils.h"

int32_t ZELConfigProgramLevelSettings::GetProgramLevel() const { return m_config.GetProgramLevel(); }
// The level is not compared with the minimum and maximum volume here, and changing either limit
// does not adjust the level.
void ZELConfigProgramLevelSettings::SetProgramLevel(int32_t level) { m_config.SetProgramLevel(level); }
int32_t ZELConfigProgramLevelSettings::GetProgramMinimumVolume() const { return m_config.GetProgramMinimumVolume(); }
void ZELConfigProgramLevelSettings::SetProgramMinimumVolume(int32_t value) { m_config.SetProgramMinimumVolume(value); }
int32_t ZELConfigProgramLevelSettings::GetProgramMaximumVolume() const { return m_config.GetProgramMaximumVolume(); }
void ZELConfigProgramLevelSettings::SetProgramMaximumVolume(int32_t value) { m_config.SetProgramMaximumVolume(value); }

ZEL::usb_flasher_mode ZELConfigUsbFlasherSettings::GetKeysetUsbFlasherMode(int keysetIndex) const {
  return m_config.GetKeysetUsbFlasherMode(keysetIndex);
}

int32_t ZELConfigBeltpackUISettings::GetMenuTimeout() const { return m_config.GetMenuTimeout(); }
int32_t ZELConfigBeltpackUISettings::GetPgmLevelTimeout() const { return m_config.GetPgmLevelTimeout(); }
bool ZELConfigBeltpackUISettings::IsMenuLocked() const { return m_config.IsMenuLocked(); }
void ZELConfigBeltpackUISettings::SetMenuLocked(bool locked) { m_config.SetMenuLocked(locked); }
int ZELConfigBeltpackUISettings::GetKeyBrightness() const { return m_config.GetKeyBrightness(); }
void ZELConfigBeltpackUISettings::SetKeyBrightness(int choice) { m_config.SetKeyBrightness(choice); }
void ZELConfigBeltpackUISettings::ResetToDefault() { SystemUtils::ResetAllToDefault(false, true); }

// Asks the configuration the same question as ZELConfigUsbFlasherSettings does, so both interfaces
// share one setting for a keyset.
ZEL::usb_flasher_mode ZELConfigBeltpackUISettings::GetKeysetUsbFlasherMode(int keysetIndex) const {
  return m_config.GetKeysetUsbFlasherMode(keysetIndex);
}
void ZELConfigBeltpackUISettings::SetKeysetUsbFlasherMode(int keysetIndex, ZEL::usb_flasher_mode mode) {
  m_config.SetKeysetUsbFlasherMode(keysetIndex, mode);
}
bool ZELConfigBeltpackUISettings::GetVibrateOnCallEnabled() const { return m_config.GetVibrateOnCallEnabled(); }
void ZELConfigBeltpackUISettings::SetVibrateOnCallEnabled(bool enabled) { m_config.SetVibrateOnCallEnabled(enabled); }
unsigned ZELConfigBeltpackUISettings::GetHeadsetConnector() const { return m_config.GetHeadsetConnector(); }
int ZELConfigBeltpackUISettings::GetBinauralMode(int ear) const { return m_config.GetBinauralMode(ear); }
// Passes the level to the configuration without touching the mixer; SetMixerBalance does the
// reverse, so a caller that wants both must make both calls.
void ZELConfigBeltpackUISettings::SetBinauralMode(int ear, int level) { m_config.SetBinauralMode(ear, level); }
void ZELConfigBeltpackUISettings::SetMixerBalance(int ear, int position) {
  // The mixer refuses positions outside 0 to 30 as fatal; a hand-edited
  // stored level must not end the station.
  CAudio& audio = CAudio::Instance();
  // Ear 0 selects input 4 and any other value input 5. A position of 35 becomes 30, and -2 becomes
  // 0.
  audio.Mixer().SetBalance(audio.NetworkInput(ear == 0 ? 4 : 5), std::clamp(position, 0, 30));
}
