// Stores an applied role's interface modules in the station configuration,
// without reporting anything to the host (the role came from it).
// Thread rules: as the configuration's setters.
#pragma once

#include "core/config/zelconfig.h"
#include "core/roles/rolesettings.h"

class ZELConfigPortStore : public Config::ModulePortStore {
 public:
  explicit ZELConfigPortStore(ZELConfig& config);
  void SetModuleType(int slot, int type) override;
  void SetPortModuleType(int slot, int port, int type) override;
  void SetPortLabel(int slot, int port, const std::string& label) override;
  void SetPortInGain(int slot, int port, int32_t gain) override;
  void SetPortOutGain(int slot, int port, int32_t gain) override;
  void SetPortPgmMute(int slot, int port, bool mute) override;
  void SetPortConference(int slot, int port, uint32_t conferenceKey) override;
  void SetPortVoxOffDelay(int slot, int port, int32_t delayMs) override;
  void SetPortVoxEnabled(int slot, int port, bool enabled) override;
  void SetPortGpoTriggerEnabled(int slot, int port, bool enabled) override;
  void SetPortMode(int slot, int port, int mode) override;
  void SetPortRmkIn(int slot, int port, bool enabled) override;
  void SetPortRmkOut(int slot, int port, bool enabled) override;

 private:
  ZELConfig& m_config;
};
