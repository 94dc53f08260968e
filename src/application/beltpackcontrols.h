// The beltpack's audio and I/O controls that stand on their own: the
// loudest-encoder sidetone (each keyset's talk key and encoder report to it),
// the audio settings with the headset connector, the opto inputs and the
// relays; and the registration of the menu pages that belong to these
// controls and to the application.
// Thread rules: built and registered on the main thread before the UI
// dispatcher starts; afterwards the controls run on the UI dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/audio/audiosettingscontroller.h"
#include "ui/audio/sidetonecontrol.h"
#include "ui/keysets/optosrelays.h"
#include "ui/menu/menuhandler.h"
#include "ui/pages/stationpages.h"

class CAudio;
class CKeysetList;
class MenuController;
class RoleMenuRegistry;
class ZELConfig;

// The station name in the configuration; storing goes through the
// application, which tells the menu and the host.
class StationNameStore : public IStationNameStore {
 public:
  StationNameStore(ZELConfig& config, std::function<void(const std::string&)> set)
      : m_config(config), m_set(std::move(set)) {}
  std::string GetStationName() override;
  void SetStationName(const std::string& name) override;

 private:
  ZELConfig& m_config;
  std::function<void(const std::string&)> m_set;
};

class BeltpackControls {
 public:
  // Posts a UI event; null: the event manager.
  using EventPoster = CAudioSettingsController::EventPoster;

  BeltpackControls(ZELConfig& config, CAudio& audio, int optoCount, EventPoster post = EventPoster());
  BeltpackControls(const BeltpackControls&) = delete;
  BeltpackControls& operator=(const BeltpackControls&) = delete;

  // The pages of the audio settings, the sidetone and the headset
  // connector; their role-setting actions go to roles (may be null).
  void RegisterMenus(MenuFactory& factory, RoleMenuRegistry* roles);
  // The opto inputs subscribe and the relay settings are announced once.
  void InitOptos(OptosRelaysIO::EventPoster post = OptosRelaysIO::EventPoster());

  CLoudestEncoderSideToneControl& Sidetone() { return m_sidetone; }
  CBeltpackAudioSettingsController& AudioSettings() { return m_audioSettings; }
  OptosRelaysIO& Optos() { return m_optos; }
  CRelays& Relays() { return m_relays; }

 private:
  ZELConfig& m_config;
  CLoudestEncoderSideToneControl m_sidetone;
  CBeltpackAudioSettingsController m_audioSettings;
  OptosRelaysIO m_optos;
  CRelays m_relays;
};
