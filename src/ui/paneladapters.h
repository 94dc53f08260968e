// The program level's, the USB call light's and the balance's settings over
// the station configuration.
// Thread rules: as ZELConfig (any thread).
#pragma once

#include "ui/binauralbalance.h"
#include "ui/programlevel.h"
#include "ui/usbflasher.h"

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
