// Builds the audio path of each call of an OXP endpoint: the owner installs
// it with OXPManager::SetAudioPathFactory before the endpoint's calls
// connect. Mode 0 (the manager has a shared audio service): the call's
// action only keeps the media processor that the service mixes. Mode 1: the
// call plays and captures through the direct PCM devices itself.
#pragma once

#include "directaudio/direct_audio_processor.h"
#include "oxp/oxp_hooks.h"

class DirectAudioPathFactory : public IOXPAudioPathFactory {
 public:
  // cycleMs: the scheduler's cycle interval; 0 takes the scheduler's own.
  explicit DirectAudioPathFactory(const OXPDirectAudioSettings& settings = {}, int cycleMs = 0,
                                  const OXPDirectAudioDevices& devices = {});
  // The action is registered with the scheduler, suspended until the
  // connection has initialised it.
  IOXPAudioPath* CreateAudioPath(OXPConnection& connection, int mode) override;

 private:
  OXPDirectAudioSettings m_settings;
  int m_cycleMs;
  OXPDirectAudioDevices m_devices;
};
