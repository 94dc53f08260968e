#include "application/beltpackcontrols.h"

#include "audio/caudio.h"
#include "core/rolemenus.h"
#include "core/zelconfig.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/audiopages.h"

namespace {

constexpr const char* kCategory = "ZELBPApp";

}  // namespace

unsigned ZELConfigBinauralSettings::GetHeadsetConnector() const { return m_config.GetHeadsetConnector(); }

int ZELConfigBinauralSettings::GetBinauralMode(int ear) const { return m_config.GetBinauralMode(ear); }

void ZELConfigBinauralSettings::SetBinauralMode(int ear, int level) { m_config.SetBinauralMode(ear, level); }

void ZELConfigBinauralSettings::SetMixerBalance(int ear, int position) {
  if ((ear != 0 && ear != 1) || position < 0 || position > CBinauralBalanceControl::kMaxLevel) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "binaural balance " << position << " of ear " << ear << " out of range: mixer left as it is");
    return;
  }
  m_audio.Mixer().SetBalance(m_audio.NetworkInput(4 + ear), position);
}

std::string StationNameStore::GetStationName() { return m_config.GetStationName(); }

void StationNameStore::SetStationName(const std::string& name) {
  if (m_set) {
    m_set(name);
  } else {
    m_config.SetStationName(name);
  }
}

BeltpackControls::BeltpackControls(ZELConfig& config, CAudio& audio, int optoCount, EventPoster post)
    : m_config(config),
      m_sidetone(config, audio),
      m_audioSettings(m_sidetone, audio, std::move(post)),
      m_binaural(config, audio),
      m_optos(optoCount) {}

void BeltpackControls::RegisterMenus(MenuFactory& factory, RoleMenuRegistry* roles) {
  RegisterAudioSettingsMenus(factory, roles, m_audioSettings, m_config);
  RegisterSidetoneMenus(factory, roles, m_sidetone, m_config);
  RegisterHeadsetConnectorMenu(factory, m_audioSettings, m_config);
  if (roles != nullptr) roles->SetRelayControl(&m_relays);
}

void BeltpackControls::InitOptos(OptosRelaysIO::EventPoster post) {
  ZELConfig& config = m_config;
  m_optos.Init([&config](int opto) { return config.GetGpioEventValues(opto); }, std::move(post));
}
