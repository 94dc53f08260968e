/*
 * Gives the factory tests their hold on the running station. Reads go straight to the
 * configuration, while changes to keysets and voice clients travel as closures through
 * PostToUIThread. Those closures capture this as a plain pointer, so the shared lifeline checked
 * there is what keeps a late one from touching a destroyed object. StopIdleServices and
 * RestartIdleServices work as a pair, joined by the remembered tick state.
 */
#include "application/functionaltests.h"

#include "core/config/zelconfig.h"
#include "core/voice/voiceclient.h"
#include "diagnostic/diagfrontpanel.h"
#include "platform/clock.h"
#include "twfc/fctickservice.h"
#include "ui/beltpackcontroller.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/uithreadcall.h"

CFunctionalTestsServices::CFunctionalTestsServices(Parts parts) : m_parts(std::move(parts)) {}

CFunctionalTestsServices::~CFunctionalTestsServices() {
  // Each queued closure keeps its own reference to the lifeline, so the flag can still be read
  // after this object has gone.
  ZelLockGuard lock(m_lifeline->mutex);
  m_lifeline->alive = false;
}

std::unique_ptr<IFunctionalTest> CFunctionalTestsServices::CreateTest(int diagnostic) {
  switch (diagnostic) {
    case 1:
      // The key LEDs are left to the test by the stopped tick service and
      // the test's own input listener: no hold flag is needed here.
      return std::make_unique<CDiagFrontPanel>(*this, nullptr);
    // Needs m_parts.audio to be set, as it is dereferenced here. Numbers other than 1 and 3 give
    // null, which the caller has to expect.
    case 3:
      return std::make_unique<CDiagAudio>(*this, *this, *m_parts.audio);
    default:
      return nullptr;
  }
}

void CFunctionalTestsServices::StopIdleServices() {
  if (m_parts.ui != nullptr) {
    m_parts.ui->StopMenuTimeout();
    m_parts.ui->GetDisplayController().StopScreenSaver();
  }
  // Read before the stop, so that the restart brings the ticks back only if they ran before. Each
  // stop overwrites the remembered state, so stops and restarts have to alternate.
  m_wasTicking = FCTickService::Instance().IsTicking();
  FCTickService::Instance().Stop();
}

void CFunctionalTestsServices::RestartIdleServices() {
  if (m_parts.ui != nullptr) {
    m_parts.ui->ArmMenuTimeout();
    m_parts.ui->GetDisplayController().RestartScreenSaver();
  }
  if (m_wasTicking) FCTickService::Instance().Start();
}

void CFunctionalTestsServices::PostToUIThread(std::function<void()> work) {
  std::shared_ptr<Lifeline> lifeline = m_lifeline;
  PostExecutableToUIThread([lifeline, work = std::move(work)] {
    // Held for the whole of work, so the object cannot go between the check and the last use of
    // it.
    ZelLockGuard lock(lifeline->mutex);
    if (lifeline->alive) work();
  });
}

void CFunctionalTestsServices::Pause(int milliseconds) {
  // Widened before the multiplication: in 32 bits a pause above 2147483 ms would overflow. 250 ms
  // becomes 250000 microseconds.
  platform::GetClock().SleepMicros(int64_t(milliseconds) * 1000);
}

std::string CFunctionalTestsServices::GetMainStationAddress() { return m_parts.config->GetMasterIpAddr(); }

std::string CFunctionalTestsServices::GetHostCredential() { return m_parts.config->GetHostCredential(); }

uint32_t CFunctionalTestsServices::GetUserId() { return m_parts.config->GetUserId(); }

void CFunctionalTestsServices::SetKeysetVolume(unsigned index, uint16_t percentValue) {
  PostToUIThread([this, index, percentValue] {
    if (m_parts.keysets != nullptr) m_parts.keysets->OnConferenceVolumeUpdate(index, percentValue);
  });
}

void CFunctionalTestsServices::ResumeOutgoingMedia() {
  PostToUIThread([this] {
    // The client is looked up when the work runs, not when it was requested. An empty function or
    // a null client makes the request do nothing.
    if (std::shared_ptr<CVoiceClient> client = m_parts.mainClient ? m_parts.mainClient() : nullptr) {
      client->ResumeOutgoingMedia();
    }
  });
}

void CFunctionalTestsServices::PauseOutgoingMedia() {
  PostToUIThread([this] {
    if (std::shared_ptr<CVoiceClient> client = m_parts.mainClient ? m_parts.mainClient() : nullptr) {
      client->PauseOutgoingMedia();
    }
  });
}

void CFunctionalTestsServices::JoinKeysetConference(unsigned index, int32_t request) {
  PostToUIThread([this, index, request] {
    if (m_parts.keysets == nullptr || !m_parts.mainKeysetClient) return;
    // The index is resolved to a conference only now, on the UI thread; without a conference or a
    // client the join is dropped.
    const KeysetConferencePtr conference = m_parts.keysets->GetConference(index);
    const KeysetVoiceClientPtr client = m_parts.mainKeysetClient();
    if (conference && client) client->JoinConference(conference, static_cast<Presence::confrequest_t>(request), false);
  });
}
