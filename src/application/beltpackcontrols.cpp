/*
 * Routes station-name edits to a setter or the configuration, and builds the audio, opto and relay
 * controls around one configuration before handing them to the menu pages and the role registry.
 */
#include "application/beltpackcontrols.h"

#include "core/config/zelconfig.h"
#include "core/roles/rolemenus.h"
#include "ui/pages/audiopages.h"

std::string StationNameStore::GetStationName() { return m_config.GetStationName(); }

void StationNameStore::SetStationName(const std::string& name) {
  if (m_set) {
    m_set(name);
  } else {
    m_config.SetStationName(name);
  }
}

// m_sidetone is declared before m_audioSettings, so it is already built when it is passed on here.
BeltpackControls::BeltpackControls(ZELConfig& config, CAudio& audio, int optoCount, EventPoster post)
    : m_config(config),
      m_sidetone(config, audio),
      m_audioSettings(m_sidetone, audio, std::move(post)),
      m_optos(optoCount) {}

void BeltpackControls::RegisterMenus(MenuFactory& factory, RoleMenuRegistry* roles) {
  RegisterAudioSettingsMenus(factory, roles, m_audioSettings, m_config);
  RegisterSidetoneMenus(factory, roles, m_sidetone, m_config);
  RegisterHeadsetConnectorMenu(factory, m_audioSettings, m_config);
  if (roles != nullptr) roles->SetRelayControl(&m_relays);
}

void BeltpackControls::InitOptos(OptosRelaysIO::EventPoster post) {
  // The local reference lets the lambda capture the configuration alone and not this object.
  ZELConfig& config = m_config;
  m_optos.Init([&config](int opto) { return config.GetGpioEventValues(opto); }, std::move(post));
}
