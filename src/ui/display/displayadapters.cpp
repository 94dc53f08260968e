/*
 * Thin adapters that let the display controller reach the station's configuration, its presence
 * model and its keyset list through small interfaces. Calls are forwarded to the wrapped object
 * and nothing is cached here, so a read returns what that object holds at that moment. The wrapped
 * objects are held by reference and must outlive their adapters.
 */
#include "ui/display/displayadapters.h"

#include "core/config/zelconfig.h"
#include "presence/conference.h"
#include "presence/manager.h"
#include "ui/keysets/keysetlist.h"

int ZELConfigDisplaySettings::GetDisplayBrightness() const { return m_config.GetDisplayBrightness(); }

void ZELConfigDisplaySettings::SetDisplayBrightness(int brightness) { m_config.SetDisplayBrightness(brightness); }

int ZELConfigDisplaySettings::GetScreensaverMode() const { return m_config.GetScreensaverMode(); }

void ZELConfigDisplaySettings::SetScreensaverMode(int mode) { m_config.SetScreensaverMode(mode); }

int32_t ZELConfigDisplaySettings::GetScreensaverDimTime() const { return m_config.GetScreensaverDimTime(); }

int32_t ZELConfigDisplaySettings::GetScreensaverTimeout() const { return m_config.GetScreensaverTimeout(); }

// The configured value is compared with zero, so any nonzero value counts as enabled.
bool ZELConfigDisplaySettings::GetDisplayCallEnabled() const { return m_config.GetDisplayCallEnabled() != 0; }

std::string ZELConfigDisplaySettings::GetStationName() const { return m_config.GetStationName(); }

std::string ZELConfigDisplaySettings::GetRoleName() const { return m_config.GetRoleLabel(); }

Presence::ConferenceKey ZELConfigDisplaySettings::GetKeysetChannelId(int keysetIndex) const {
  return m_config.GetKeysetChannelId(keysetIndex);
}

bool ZELConfigDisplaySettings::IsMasterStationConfigured() const {
  // One of the two is enough: a master name, or an address other than the all-zero one, which here
  // means that none is set.
  return !m_config.GetMasterStationName().empty() || m_config.GetMasterEthernetIpAddr() != "0.0.0.0";
}

bool ZELConfigDisplaySettings::GetStatusBarEnabled() const { return m_config.GetStatusBarEnabled(); }

int ZELConfigDisplaySettings::GetConnectionMode() const { return m_config.GetConnectionMode(); }

bool ZELConfigDisplaySettings::GetRotateDisplayEnabled() const { return m_config.GetRotateDisplayEnabled(); }

void ZELConfigDisplaySettings::SetRotateDisplayEnabled(bool enabled) { m_config.SetRotateDisplayEnabled(enabled); }

bool PresenceConferenceNames::GetConferenceName(const Presence::ConferenceKey& key, std::string& name) const {
  FCSharedPtr<Presence::Conference> conference = m_manager.GetConference(key);
  // On false, name keeps what the caller put in it; the screen saver then writes its own "not
  // available" text.
  if (!conference) return false;
  name = conference->GetName();
  return true;
}

unsigned KeysetListDisplayKeysets::GetCount() const { return m_list.GetCount(); }

bool KeysetListDisplayKeysets::IsTalkAllowed(unsigned index) { return m_list.IsTalkAllowed(index); }

void KeysetListDisplayKeysets::FlipKeysets(bool flipped, unsigned a, unsigned b) { m_list.FlipKeysets(flipped, a, b); }
