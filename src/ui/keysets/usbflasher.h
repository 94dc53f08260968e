// The external call light on the board's USB power output. Each keyset has
// a flasher mode (0 disabled, 1 blinking, 2 solid); while a call is active
// on a keyset whose mode is not 0 the light blinks that keyset's pattern or
// stays on. The once-a-second tick decides the command; the "USBFlasher"
// thread writes it to the USB power file, so the UI thread never waits on
// the device file.
// Commands: 0 off "0", 1 steady on "1", 2/3/4 the blink pattern of keyset
// 1, keyset 2 or both ("11", "12", "13").
// Thread rules: every operation runs on the UI thread, except Disable, which
// the controller's Stop calls from the stopping thread while the UI thread
// may still run a tick. The decision state has a lock of its own, taken
// before the command mutex; the flasher thread only reads the command under
// the command mutex and writes outside it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/roles/roleenums.h"
#include "runtime/threadannotations.h"
#include "runtime/threadstart.h"

// The flasher modes of the two keysets (configuration).
class IUsbFlasherSettings {
 public:
  virtual ~IUsbFlasherSettings() = default;
  virtual ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keysetIndex) const = 0;
};

// The flasher modes as the USB flasher page reads and sets them (the
// beltpack controller: setting a mode also refreshes the flasher).
class IUsbFlasherModes {
 public:
  virtual ~IUsbFlasherModes() = default;
  virtual void SetKeysetUsbFlasherMode(int keysetIndex, ZEL::usb_flasher_mode mode) = 0;
  virtual ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keysetIndex) const = 0;
};

class CUSBFlasher {
 public:
  enum Command { kOff = 0, kOn = 1, kBlink1 = 2, kBlink2 = 3, kBlinkBoth = 4 };

  // Starts the thread (a failure to start is fatal).
  CUSBFlasher();
  // Stops and joins the thread.
  ~CUSBFlasher();
  CUSBFlasher(const CUSBFlasher&) = delete;
  CUSBFlasher& operator=(const CUSBFlasher&) = delete;

  // Enabled when either keyset's mode is not 0.
  void Enable(const IUsbFlasherSettings& settings);
  // Off at once when both modes became 0.
  void Refresh(const IUsbFlasherSettings& settings);
  void Disable();
  // A call began or ended on keyset 0 or 1 (any other index is fatal).
  void Update(unsigned int keysetIndex, bool callActive);
  // The once-a-second decision.
  void Tick(const IUsbFlasherSettings& settings);
  void SetCommand(int command);
  // Clears running and joins the thread once it has written the last
  // command given.
  void Stop();

  // Tests: the commands the thread has written so far.
  unsigned WrittenCount() const;
  // Waits until the thread has written n commands.
  void WaitWritten(unsigned n) const;

 private:
  void DriverThreadMain();
  void DisableLocked() ZEL_REQUIRES(m_stateMutex);

  mutable ZelMutex m_mutex;
  mutable std::condition_variable m_cv;
  bool m_running ZEL_GUARDED_BY(m_mutex) = true;
  bool m_pending ZEL_GUARDED_BY(m_mutex) = false;
  int m_command ZEL_GUARDED_BY(m_mutex) = kOff;
  unsigned m_written ZEL_GUARDED_BY(m_mutex) = 0;
  // Guards the decision state below, so that a tick never follows a
  // Disable with a command that leaves the light on.
  ZelMutex m_stateMutex;
  bool m_enabled ZEL_GUARDED_BY(m_stateMutex) = false;
  bool m_callActive[2] ZEL_GUARDED_BY(m_stateMutex) = {false, false};
  bool m_solidOn ZEL_GUARDED_BY(m_stateMutex) = false;
  // A blink pattern was sent: the light must be switched off when the calls
  // end, like a steady light.
  bool m_blinking ZEL_GUARDED_BY(m_stateMutex) = false;
  pruntime::Thread m_thread;
};
