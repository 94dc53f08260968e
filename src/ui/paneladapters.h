// The program level's, the USB call light's, the balance's and the UI
// controllers' settings over the station configuration (and, for the
// balance, the audio driver's mixer).
// Thread rules: as ZELConfig (any thread).
#pragma once

#include "ui/audio/binauralbalance.h"
#include "ui/audio/programlevel.h"
#include "ui/beltpackcontroller.h"
#include "ui/keysets/usbflasher.h"

class ZELConfig;

class ZELConfigProgramLevelSettings : public IProgramLevelSettings {
 public:
  explicit ZELConfigProgramLevelSettings(ZELConfig& config) : m_config(config) {}
  int32_t GetProgramLevel() const override;
  void SetProgramLevel(int32_t level) override;
  int32_t GetProgramMinimumVolume() const override;
  void SetProgramMinimumVolume(int32_t value) override;
  int32_t GetProgramMaximumVolume() const override;
  void SetProgramMaximumVolume(int32_t value) override;

 private:
  ZELConfig& m_config;
};

class ZELConfigUsbFlasherSettings : public IUsbFlasherSettings {
 public:
  explicit ZELConfigUsbFlasherSettings(ZELConfig& config) : m_config(config) {}
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keysetIndex) const override;

 private:
  ZELConfig& m_config;
};

class ZELConfigBeltpackUISettings : public IBeltpackUISettings {
 public:
  explicit ZELConfigBeltpackUISettings(ZELConfig& config) : m_config(config) {}
  int32_t GetMenuTimeout() const override;
  int32_t GetPgmLevelTimeout() const override;
  bool IsMenuLocked() const override;
  void SetMenuLocked(bool locked) override;
  int GetKeyBrightness() const override;
  void SetKeyBrightness(int choice) override;
  // Not to factory state; reboots.
  void ResetToDefault() override;
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keysetIndex) const override;
  void SetKeysetUsbFlasherMode(int keysetIndex, ZEL::usb_flasher_mode mode) override;
  bool GetVibrateOnCallEnabled() const override;
  void SetVibrateOnCallEnabled(bool enabled) override;
  unsigned GetHeadsetConnector() const override;
  int GetBinauralMode(int ear) const override;
  void SetBinauralMode(int ear, int level) override;
  // The ear's headphone stream (network input 4 or 5) in the mixer.
  void SetMixerBalance(int ear, int position) override;

 private:
  ZELConfig& m_config;
};
