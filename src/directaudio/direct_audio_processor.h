// The audio action of a call on the station's own headset: the base action
// with the direct PCM driver.
#pragma once

#include <memory>
#include <string>

#include "directaudio/oxp_direct_audio_driver.h"
#include "oxpmedia/oxp_audio_processor_action.h"

// The devices a direct driver opens unless its connection names others.
struct OXPDirectAudioDevices {
  std::string playback = "/dev/pcmrnwout";
  std::string record = "/dev/pcmpnwin";
};

class DirectAudioProcessor : public OXPAudioProcessorAction {
 public:
  // cycleMs: the scheduler's cycle interval (sets the driver's block size).
  DirectAudioProcessor(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                       const std::string& userName, int cycleMs, const OXPDirectAudioSettings& settings);
  DirectAudioProcessor(OXPConnection& connection, bool ownDriver, const std::string& userName, int cycleMs,
                       const OXPDirectAudioSettings& settings, const OXPDirectAudioDevices& devices);
  OXPMediaAudioDriver* CreateAudioDriver() override;

 private:
  int m_cycleMs;
  OXPDirectAudioSettings m_settings;
  OXPDirectAudioDevices m_devices;  // empty names: the connection must name them
};
