// The simulated watchdog keeps its state in memory. A close without the
// magic character starts a count-down on the platform clock; when it runs
// out the process ends as the board would reset (exit code 87). Opening the
// device again cancels the count-down: its new owner feeds it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/system.h"
#include "platform/watchdog.h"

namespace platform {

namespace {

constexpr int kDefaultTimeoutSeconds = 60;

struct SimWatchdog {
  std::mutex mutex;  // guards record and the reset thread
  SimWatchdogRecord record;
  std::thread resetThread;
  std::atomic<bool> cancelReset{false};

  SimWatchdog() { record.timeoutSeconds = kDefaultTimeoutSeconds; }

  // Requires mutex.
  void StopResetThreadLocked(std::unique_lock<std::mutex>& lock) {
    record.resetPending = false;
    if (!resetThread.joinable()) return;
    cancelReset.store(true);
    std::thread thread = std::move(resetThread);
    lock.unlock();
    thread.join();
    lock.lock();
    cancelReset.store(false);
  }

  // Polls the platform clock (a test's fake clock moves only when the test
  // moves it) until the reset is due or cancelled.
  void CountDown(int64_t dueMicros) {
    while (!cancelReset.load()) {
      if (GetClock().NowMicros() >= dueMicros) {
        PlatformLog("simulated watchdog reset: the watchdog was closed without the magic character");
        OrderlyExit(kSimWatchdogResetExitCode);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

// Never destroyed: the count-down thread may still run while the process
// ends.
SimWatchdog& State() {
  static SimWatchdog* state = new SimWatchdog;
  return *state;
}

class SimWatchdogDevice : public WatchdogDevice {
 public:
  ~SimWatchdogDevice() override { Close(); }

  bool Open() override {
    SimWatchdog& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.record.open) return false;  // the device allows one opener at a time
    s.StopResetThreadLocked(lock);
    s.record.open = true;
    s.record.magicWritten = false;
    ++s.record.opens;
    m_open = true;
    return true;
  }

  bool SetTimeout(int seconds, int* appliedSeconds) override {
    if (!m_open || seconds <= 0) return false;
    SimWatchdog& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.record.timeoutSeconds = seconds;
    if (appliedSeconds) *appliedSeconds = seconds;
    return true;
  }

  bool SetOptions(int options) override {
    if (!m_open) return false;
    SimWatchdog& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (options & kEnableCard) s.record.enabled = true;
    if (options & kDisableCard) s.record.enabled = false;
    return true;
  }

  bool KeepAlive() override {
    if (!m_open) return false;
    SimWatchdog& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.record.keepAlives;
    return true;
  }

  bool WriteMagic() override {
    if (!m_open) return false;
    SimWatchdog& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.record.magicWritten = true;
    return true;
  }

  void Close() override {
    if (!m_open) return;
    m_open = false;
    SimWatchdog& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.record.open = false;
    if (s.record.magicWritten) {
      ++s.record.closesWithMagic;
      s.record.enabled = false;
      return;
    }
    ++s.record.closesWithoutMagic;
    if (!s.record.enabled) return;
    s.record.resetPending = true;
    s.record.resetDueMicros = GetClock().NowMicros() + static_cast<int64_t>(s.record.timeoutSeconds) * 1000000;
    const int64_t due = s.record.resetDueMicros;
    s.resetThread = std::thread([due] { State().CountDown(due); });
  }

  bool IsOpen() const override { return m_open; }

 private:
  bool m_open = false;
};

}  // namespace

std::unique_ptr<WatchdogDevice> CreateWatchdogDevice() {
  return std::unique_ptr<WatchdogDevice>(new SimWatchdogDevice);
}

SimWatchdogRecord GetSimWatchdogRecord() {
  SimWatchdog& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.record;
}

void ResetSimWatchdogForTests() {
  SimWatchdog& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.StopResetThreadLocked(lock);
  s.record = SimWatchdogRecord();
  s.record.timeoutSeconds = kDefaultTimeoutSeconds;
}

}  // namespace platform
