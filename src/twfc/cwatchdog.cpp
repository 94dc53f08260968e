/*
 * Arms the hardware watchdog and ties its feeding to the scheduler's health. Initialise opens the
 * device, then Start enables it, and the scheduler's monitor thread calls Close on each look from
 * then on. Close either feeds the device or gives it up for good, and the m_open flag carries that
 * decision to later looks. Stop is the other way to end, and disarms the card first.
 */
#include "twfc/cwatchdog.h"

#include "twfc/fceventmanager.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"
#include "twfc/zelwarningevent.h"

CWatchdog::CWatchdog(bool useMonitor) : m_device(platform::CreateWatchdogDevice()), m_useMonitor(useMonitor) {}

CWatchdog::~CWatchdog() {
  // The callback captures this, so it must be gone before the members are destroyed.
  if (m_registered) FCScheduler::SetMonitorCallback(nullptr);
}

bool CWatchdog::Initialise() {
  FC_TRACE(FC_TRACE_BANNER, "General", "CWatchdog::Initialise()");
  {
    // This scope ends before Start is called, because Start locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_device->Open()) {
      FC_TRACE(FC_TRACE_ERROR, "General", "can't open watchdog");
      return false;
    }
    int applied = 0;
    if (!m_device->SetTimeout(kTimeoutSeconds, &applied)) {
      FC_TRACE(FC_TRACE_ERROR, "General", "CWatchdog::Initialise() could not set the watchdog timeout");
    }
    FC_TRACE(FC_TRACE_BANNER, "General", "Watchdog timeout set to " << applied << " seconds");
  }
  if (m_useMonitor) {
    Start();
    // The scheduler's construction starts the monitor thread that feeds the
    // device from now on.
    FCScheduler::Instance();
    FCScheduler::SetMonitorCallback([this](bool deadlocked, bool missed) { Close(deadlocked, missed); });
    m_registered = true;
  }
  return true;
}

void CWatchdog::Start() {
  FC_TRACE(FC_TRACE_BANNER, "General", "CWatchdog::Start()");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_device->SetOptions(platform::WatchdogDevice::kEnableCard);
}

void CWatchdog::Stop() {
  FC_TRACE(FC_TRACE_BANNER, "General", "CWatchdog::Stop()");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_device->SetOptions(platform::WatchdogDevice::kDisableCard);
  m_device->WriteMagic();
  m_device->Close();
  m_open = false;
}

void CWatchdog::Close(bool isSchedulerDeadLocked, bool missedCheckpoint) {
  // Posted before the mutex is taken, and also after the device is closed, so the warning keeps
  // flowing.
  fcPostEvent(
      new ZELWarningEvent(ZELWarningEvent::kSchedulerWarning, (isSchedulerDeadLocked || missedCheckpoint) ? 1 : 0));
  std::lock_guard<std::mutex> lock(m_mutex);
  // Once a deadlock has closed the device, a scheduler that recovers cannot resume the feeding.
  if (!m_open) return;
  if (isSchedulerDeadLocked) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "CWatchdog::Close() - isSchedulerDeadLocked=" << 1 << ", missedCheckpoint=" << (missedCheckpoint ? 1 : 0));
    // No magic character: the hardware resets the board when the time-out
    // runs out.
    m_device->Close();
    m_open = false;
    return;
  }
  // A missed checkpoint alone still feeds the device; it only sets the event's flag to 1.
  m_device->KeepAlive();
}

bool CWatchdog::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // m_open is true from construction, so the device's own state must confirm that it was really
  // opened.
  return m_open && m_device->IsOpen();
}
