// The hardware watchdog, fed only while the cooperative scheduler makes
// progress: with the use-monitor flag it registers Close as the scheduler
// monitor's callback, which feeds the device on every look and, once the
// monitor reports a deadlock, closes it without the magic character so the
// board resets when the time-out runs out. Every look also posts the
// warning UI event (36, code 2048) with the stuck flag.
// Thread rules: Initialise and Stop are called by the process object's
// thread, Close by the monitor thread; the device is guarded by one mutex.
#pragma once

#include <memory>
#include <mutex>

#include "platform/watchdog.h"

class CWatchdog {
 public:
  static constexpr int kTimeoutSeconds = 20;

  explicit CWatchdog(bool useMonitor);
  // Unregisters the monitor callback (waiting for a look in progress). The
  // device is left as it is: only Stop disarms it.
  ~CWatchdog();
  CWatchdog(const CWatchdog&) = delete;
  CWatchdog& operator=(const CWatchdog&) = delete;

  // Opens the device, sets the 20 s time-out and, with the use-monitor flag,
  // enables it and hands Close to the scheduler monitor. False (logged) when
  // the device cannot be opened; the monitor then still reports lockups.
  bool Initialise();
  // Enables the card.
  void Start();
  // The orderly end: disables the card, writes the magic character and
  // closes the device.
  void Stop();
  // The monitor's callback (monitor thread): posts the warning event, then
  // feeds the device, or, when the scheduler is deadlocked, closes it
  // without the magic character. Nothing more once the device is closed.
  void Close(bool isSchedulerDeadLocked, bool missedCheckpoint);

  bool IsOpen() const;

 private:
  std::unique_ptr<platform::WatchdogDevice> m_device;
  bool m_useMonitor;
  bool m_open = true;  // from construction until the device is closed
  bool m_registered = false;
  mutable std::mutex m_mutex;  // guards m_device and m_open
};
