/*
 * Drives a USB light from the call state of two keysets, with a worker thread so that Tick does
 * not wait for the device. Update stores the call states, Tick turns them and the role's modes
 * into a command, and SetCommand leaves it in a one-place slot that DriverThreadMain empties.
 * m_stateMutex guards the decision and m_mutex the slot; where both are held, m_stateMutex is
 * taken first.
 */
#include "ui/keysets/usbflasher.h"

#include <pthread.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <cstdio>
#include <functional>

#include "iolib/cgpo.h"
#include "twfc/fctrace.h"

CUSBFlasher::CUSBFlasher()
    : m_thread(pruntime::StartThread(pruntime::ThreadOptions("USBFlasher"), [this] { DriverThreadMain(); })) {}

CUSBFlasher::~CUSBFlasher() { Stop(); }

// Gives no command itself, and one given after the thread has ended is not written, so a final
// Disable belongs before it. A second call finds the thread already joined and returns.
void CUSBFlasher::Stop() {
  {
    ZelLockGuard lock(m_mutex);
    m_running = false;
  }
  m_cv.notify_all();
  if (!m_thread.joinable()) return;
  BOOST_ASSERT_MSG(!m_thread.IsCurrent(), "boost thread: trying joining itself");
  m_thread.join();
}

void CUSBFlasher::Enable(const IUsbFlasherSettings& settings) {
  ZelLockGuard lock(m_stateMutex);
  m_enabled = settings.GetKeysetUsbFlasherMode(0) != ZEL::USB_FLASHER_DISABLED ||
              settings.GetKeysetUsbFlasherMode(1) != ZEL::USB_FLASHER_DISABLED;
}

void CUSBFlasher::Refresh(const IUsbFlasherSettings& settings) {
  const bool disabled = settings.GetKeysetUsbFlasherMode(0) == ZEL::USB_FLASHER_DISABLED &&
                        settings.GetKeysetUsbFlasherMode(1) == ZEL::USB_FLASHER_DISABLED;
  ZelLockGuard lock(m_stateMutex);
  // Turning off acts at once, while turning on only sets the flag and the light follows at the
  // next Tick.
  if (m_enabled) {
    if (disabled) DisableLocked();
  } else {
    m_enabled = !disabled;
  }
}

void CUSBFlasher::Disable() {
  ZelLockGuard lock(m_stateMutex);
  DisableLocked();
}

void CUSBFlasher::DisableLocked() {
  m_enabled = false;
  SetCommand(kOff);
  m_solidOn = false;
  m_blinking = false;
}

void CUSBFlasher::Update(unsigned int keysetIndex, bool callActive) {
  BOOST_ASSERT_MSG(keysetIndex == 0 || keysetIndex == 1,
                   "(keysetIndex == ZELConfig::KEYSET1) || (keysetIndex == ZELConfig::KEYSET2)");
  ZelLockGuard lock(m_stateMutex);
  m_callActive[keysetIndex] = callActive;
}

void CUSBFlasher::Tick(const IUsbFlasherSettings& settings) {
  ZelLockGuard lock(m_stateMutex);
  if (!m_enabled) return;
  const int m0 = settings.GetKeysetUsbFlasherMode(0);
  const int m1 = settings.GetKeysetUsbFlasherMode(1);
  const bool c0 = m_callActive[0];
  const bool c1 = m_callActive[1];
  auto off = [this]() ZEL_REQUIRES(m_stateMutex) {
    // An off goes out only if the light was lit, so idle ticks do not keep writing to the device.
    if (m_solidOn || m_blinking) SetCommand(kOff);
    m_solidOn = false;
    m_blinking = false;
  };
  // A keyset counts only while its own call is active, and solid beats blinking: keyset 0 blinking
  // and keyset 1 solid, both in a call, give a steady light.
  if ((!c0 && !c1) || (m0 == ZEL::USB_FLASHER_DISABLED && m1 == ZEL::USB_FLASHER_DISABLED)) {
    off();
  } else if ((m0 == ZEL::USB_FLASHER_SOLID && c0) || (m1 == ZEL::USB_FLASHER_SOLID && c1)) {
    m_solidOn = true;
    m_blinking = false;
    SetCommand(kOn);
  } else if (m0 == ZEL::USB_FLASHER_BLINKING && c0) {
    SetCommand(m1 == ZEL::USB_FLASHER_BLINKING && c1 ? kBlinkBoth : kBlink1);
    m_solidOn = false;
    m_blinking = true;
  } else if (m1 == ZEL::USB_FLASHER_BLINKING && c1) {
    SetCommand(kBlink2);
    m_solidOn = false;
    m_blinking = true;
  } else {
    // Reached, for example, when keyset 0 has a call but a disabled flasher and keyset 1 is set to
    // solid without a call.
    off();
  }
}

void CUSBFlasher::SetCommand(int command) {
  {
    ZelLockGuard lock(m_mutex);
    // A newer command replaces one not yet taken by the thread, so m_written can stay below the
    // number of calls.
    m_command = command;
    m_pending = true;
  }
  m_cv.notify_all();
}

unsigned CUSBFlasher::WrittenCount() const {
  ZelLockGuard lock(m_mutex);
  return m_written;
}

// Also returns once the flasher is stopped, so the count may not have been reached.
void CUSBFlasher::WaitWritten(unsigned n) const {
  ZelUniqueLock lock(m_mutex);
  // The predicate form of wait, written out so that the lock analysis sees
  // the reads under the lock.
  while (!(m_written >= n || !m_running)) m_cv.wait(lock.Native());
}

void CUSBFlasher::DriverThreadMain() {
  char tid[16];
  std::snprintf(tid, sizeof tid, "%08x",
                static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
  FC_TRACE(FC_TRACE_BANNER, "ZELBPApp",
           "CAppBeltpackController::CUSBFlasher::DriverThreadMain - PID:" << getpid() << " - TID:0x" << tid);
  CUSBPOWER power;
  ZelUniqueLock lock(m_mutex);
  while (true) {
    while (!(m_pending || !m_running)) m_cv.wait(lock.Native());
    // A command given before the stop is still written: the off of the
    // shutdown must reach the light.
    if (!m_pending) break;
    const int command = m_command;
    m_pending = false;
    // The device is driven without the lock, so SetCommand is not held up; a command given
    // meanwhile sets m_pending again and is written in the next round.
    lock.unlock();
    switch (command) {
      case kOff:
        power.Off();
        break;
      case kOn:
        power.On();
        break;
      case kBlink1:
      case kBlink2:
      case kBlinkBoth:
        power.SetMode(command - 1);
        break;
      default:
        BOOST_ASSERT_MSG(false, "false");
    }
    lock.lock();
    // Counted after the device call, so a waiter that sees the number knows the write has been
    // made.
    ++m_written;
    m_cv.notify_all();
  }
}
