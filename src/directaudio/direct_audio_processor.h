// The audio action of a call on the station's own headset: the base action
// with the direct PCM driver.
#pragma once

#include <memory>
#include <string>

#include "directaudio/oxp_direct_audio_driver.h"
#include "oxpmedia/oxp_audio_processor_action.h"

class DirectAudioProcessor : public OXPAudioProcessorAction {
 public:
  // cycleMs: the scheduler's cycle interval (sets the driver's block size).
  DirectAudioProcessor(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                       const std::string& userName, int cycleMs, const OXPDirectAudioSettings& settings);
  OXPMediaAudioDriver* CreateAudioDriver() override;

 private:
  int m_cycleMs;
  OXPDirectAudioSettings m_settings;
};
