/*
 * Creates the audio action of a call and registers it with the scheduler before handing it out.
 * Mode 0 gives the base action without its own driver, and other modes give a DirectAudioProcessor
 * with the stored settings and devices.
 */
#include "directaudio/direct_audio_path_factory.h"

#include "oxp/oxp_connection.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

DirectAudioPathFactory::DirectAudioPathFactory(const OXPDirectAudioSettings& settings, int cycleMs,
                                               const OXPDirectAudioDevices& devices)
    : m_settings(settings), m_cycleMs(cycleMs), m_devices(devices) {}

IOXPAudioPath* DirectAudioPathFactory::CreateAudioPath(OXPConnection& connection, int mode) {
  const std::string user = connection.GetUserName();
  OXPAudioProcessorAction* action = nullptr;
  if (mode == 0) {
    action = new OXPAudioProcessorAction(connection, false, user);
  } else {
    // Asked at each call, so a later change of the scheduler's interval reaches new calls.
    const int cycleMs = m_cycleMs > 0 ? m_cycleMs : FCScheduler::Instance().GetIntervalMs();
    action = new DirectAudioProcessor(connection, true, user, cycleMs, m_settings, m_devices);
  }
  // Registered only once fully built: the scheduler thread may pick up
  // registrations while this runs on another thread.
  if (!action->RegisterToScheduler(false)) {
    FC_TRACE(FC_TRACE_ERROR, "DirectAudioPathFactory",
             "DirectAudioPathFactory::CreateAudioPath() scheduler refused the audio action of " << user);
    // A refused action was not handed to anyone, so it is freed here.
    delete action;
    return nullptr;
  }
  return action;
}
