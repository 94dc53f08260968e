#include "application/stationupdate.h"

#include "twfc/fctrace.h"
#include "update/updateclientbp.h"

namespace {
constexpr const char* kCategory = "ZELUpdate";
}  // namespace

bool CHostSoftwareCheck::Verify() { return m_client.Verify(); }

void CHostSoftwareCheck::AbortConnection() { m_client.AbortConnection(); }

void CHostSoftwareCheck::ValidateRunningImage() { m_client.ValidateRunningImage(); }

CRestFirmwareUpdate::CRestFirmwareUpdate(IUpdateClient& client) : m_client(client) {}

CRestFirmwareUpdate::~CRestFirmwareUpdate() { Stop(); }

bool CRestFirmwareUpdate::RemoteUpdate(const std::string& firmware, bool /*fromRest*/) {
  ZelUniqueLock lock(m_mutex);
  if (m_stopped || m_running) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CRestFirmwareUpdate::RemoteUpdate - '"
                 << firmware << "' refused: " << (m_stopped ? "the station stops" : "an update is running"));
    return false;
  }
  // A worker that is not running has reported its end and takes no lock
  // again: joining it here cannot wait on us.
  m_worker.join();
  m_running = true;
  m_worker = pruntime::StartThread(pruntime::ThreadOptions("RestUpdate"), [this, firmware] {
    // The image always comes over the network from the paired main station.
    const bool ok = m_client.RemoteUpdate(firmware, true);
    ZelLockGuard done(m_mutex);
    m_result = ok;
    m_running = false;
    m_changed.notify_all();
  });
  if (!m_worker.Started()) {
    m_running = false;
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CRestFirmwareUpdate::RemoteUpdate - no update thread: '" << firmware << "' not loaded");
    return false;
  }
  while (m_running && !m_stopped) m_changed.wait(lock.Native());
  if (m_running) {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "CRestFirmwareUpdate::RemoteUpdate - the station stops; the update of '" << firmware
                                                                                      << "' ends before its next step");
    return false;
  }
  return m_result;
}

void CRestFirmwareUpdate::Stop() {
  pruntime::Thread worker;
  {
    ZelLockGuard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
    // Once stopped, RemoteUpdate no longer touches m_worker: it is ours.
    worker = std::move(m_worker);
  }
  // The client's update (whichever face started it) ends before its next
  // step; the worker takes m_mutex to report its end: joined without it.
  m_client.StopUpdates();
  if (worker.joinable()) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CRestFirmwareUpdate::Stop - waiting for the update's step to end");
  }
  worker.join();
}
