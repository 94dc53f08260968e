// The display controller's services over the station's existing objects:
// the display settings over ZELConfig, the conference names over the presence
// model, and the keyset list.
// Thread rules: as the objects they wrap (the configuration and the presence
// model are safe from any thread; the keyset list belongs to the UI thread).
#pragma once

#include "ui/display/displayservices.h"

class ZELConfig;
class CKeysetList;
namespace Presence {
class Manager;
}

class ZELConfigDisplaySettings : public IDisplaySettings {
 public:
  explicit ZELConfigDisplaySettings(ZELConfig& config) : m_config(config) {}
  int GetDisplayBrightness() const override;
  void SetDisplayBrightness(int brightness) override;
  int GetScreensaverMode() const override;
  void SetScreensaverMode(int mode) override;
  int32_t GetScreensaverDimTime() const override;
  int32_t GetScreensaverTimeout() const override;
  bool GetDisplayCallEnabled() const override;
  std::string GetStationName() const override;
  std::string GetRoleName() const override;
  Presence::ConferenceKey GetKeysetChannelId(int keysetIndex) const override;
  bool IsMasterStationConfigured() const override;
  bool GetStatusBarEnabled() const override;
  int GetConnectionMode() const override;
  bool GetRotateDisplayEnabled() const override;
  void SetRotateDisplayEnabled(bool enabled) override;

 private:
  ZELConfig& m_config;
};

class PresenceConferenceNames : public IConferenceNames {
 public:
  explicit PresenceConferenceNames(Presence::Manager& manager) : m_manager(manager) {}
  bool GetConferenceName(const Presence::ConferenceKey& key, std::string& name) const override;

 private:
  Presence::Manager& m_manager;
};

class KeysetListDisplayKeysets : public IDisplayKeysets {
 public:
  explicit KeysetListDisplayKeysets(CKeysetList& list) : m_list(list) {}
  unsigned GetCount() const override;
  bool IsTalkAllowed(unsigned index) override;
  void FlipKeysets(bool flipped, unsigned a, unsigned b) override;

 private:
  CKeysetList& m_list;
};
