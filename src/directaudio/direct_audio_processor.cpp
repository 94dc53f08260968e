#include "directaudio/direct_audio_processor.h"

#include "twfc/fctrace.h"

DirectAudioProcessor::DirectAudioProcessor(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                                           const std::string& userName, int cycleMs,
                                           const OXPDirectAudioSettings& settings)
    : OXPAudioProcessorAction(connection, ownDriver, userName), m_cycleMs(cycleMs), m_settings(settings) {
  FC_TRACE(FC_TRACE_DETAIL, "DirectAudioProcessor", "Creating DirectAudioProcessor");
}

OXPMediaAudioDriver* DirectAudioProcessor::CreateAudioDriver() {
  return new OXPDirectAudioDriver(m_cycleMs, m_settings);
}
