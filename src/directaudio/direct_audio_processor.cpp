/*
 * Supplies the base audio action with a direct PCM driver. The constructors store the cycle
 * length, settings and device names, and CreateAudioDriver later turns them into a configured
 * driver whose played blocks start the scheduler's cycle timer.
 */
#include "directaudio/direct_audio_processor.h"

#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kProcessorCategory = "DirectAudioProcessor";

// The first block the device takes starts the scheduler's cycle timer, so
// the cycles follow the device's clock from then on.
void StartSchedulerCycleTimer(uint64_t value) { FCScheduler::Instance().StartCycleTimer(value); }
}  // namespace

DirectAudioProcessor::DirectAudioProcessor(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                                           const std::string& userName, int cycleMs,
                                           const OXPDirectAudioSettings& settings)
    : OXPAudioProcessorAction(connection, ownDriver, userName),
      m_cycleMs(cycleMs),
      m_settings(settings),
      m_devices{"", ""} {
  FC_TRACE(FC_TRACE_DETAIL, kProcessorCategory, "Creating DirectAudioProcessor");
}

DirectAudioProcessor::DirectAudioProcessor(OXPConnection& connection, bool ownDriver, const std::string& userName,
                                           int cycleMs, const OXPDirectAudioSettings& settings,
                                           const OXPDirectAudioDevices& devices)
    : OXPAudioProcessorAction(connection, ownDriver, userName),
      m_cycleMs(cycleMs),
      m_settings(settings),
      m_devices(devices) {
  FC_TRACE(FC_TRACE_DETAIL, kProcessorCategory, "Creating DirectAudioProcessor");
}

OXPMediaAudioDriver* DirectAudioProcessor::CreateAudioDriver() {
  auto* driver = new OXPDirectAudioDriver(m_cycleMs, m_settings);
  // True selects the PCM device; false would make the driver treat the name as a file. An empty
  // name leaves the driver's own setting untouched.
  if (!m_devices.playback.empty()) driver->SetPlaybackDevice(m_devices.playback, true);
  if (!m_devices.record.empty()) driver->SetRecordDevice(m_devices.record, true);
  // A plain function pointer is enough, since the function reaches the scheduler through its
  // singleton.
  driver->SetCycleTimerStarter(&StartSchedulerCycleTimer);
  return driver;
}
