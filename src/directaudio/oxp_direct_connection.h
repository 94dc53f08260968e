// The OXP connection of a call on the station's own headset: its audio path
// is a DirectAudioProcessor on the PCM devices the host connection manager
// names for it (or on the test files of the client configuration), and its
// media settings come from the client configuration.
#pragma once

#include <cstdint>
#include <memory>

#include "directaudio/direct_client_services.h"
#include "directaudio/oxp_direct_audio_driver.h"
#include "oxp/oxp_connection.h"

// The driver's settings from the client configuration, with its defaults.
OXPDirectAudioSettings ReadDirectAudioSettings(const IOXPClientConfig& config);

class OXPDirectConnection : public OXPConnection {
 public:
  // The configuration and the device names must outlive the connection.
  OXPDirectConnection(OXPManager& manager, OXPProcessorAction* action, const IOXPClientConfig& config,
                      IOXPAudioDeviceNames& devices, intptr_t value);

  // A connection held by a shared pointer and registered with the manager.
  static std::shared_ptr<OXPDirectConnection> Create(OXPManager& manager, OXPProcessorAction* action,
                                                     const IOXPClientConfig& config, IOXPAudioDeviceNames& devices,
                                                     intptr_t value = 0);

  void CreateAudioProcessorAction(int mode) override;
  void Initialize() override;
  void OnOpeningAudioDriver(OXPMediaAudioDriver* driver) override;

  // The value the connection was created with.
  intptr_t GetValue() const { return m_value; }
  bool IsEchoCancelation() const { return m_echoCancelation; }

 private:
  const IOXPClientConfig& m_config;
  IOXPAudioDeviceNames& m_devices;
  intptr_t m_value;
  bool m_echoCancelation = false;
};
