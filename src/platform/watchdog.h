// The board's hardware watchdog ("/dev/watchdog"): once enabled it resets
// the board unless it is fed within its time-out; writing the magic
// character before closing disarms it, closing without it leaves the reset
// armed. The sim records everything for tests and, for a close without the
// magic character, ends the process as a simulated reset once the time-out
// has passed on the platform clock.
// Thread rules: one device object belongs to one owner, which serialises
// its calls; the sim's record may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class WatchdogDevice {
 public:
  // Watchdog option bits of the Linux interface.
  static constexpr int kDisableCard = 1;
  static constexpr int kEnableCard = 2;

  virtual ~WatchdogDevice() = default;
  // Opens the device read-write; false when it cannot be opened.
  virtual bool Open() = 0;
  // Requests a time-out in seconds; the driver reports the one it applied.
  // Requires: open.
  virtual bool SetTimeout(int seconds, int* appliedSeconds) = 0;
  // kEnableCard or kDisableCard. Requires: open.
  virtual bool SetOptions(int options) = 0;
  // Feeds the watchdog. Requires: open.
  virtual bool KeepAlive() = 0;
  // Writes the magic character 'V', so that the next close disarms.
  virtual bool WriteMagic() = 0;
  // Closes the descriptor (a no-op when not open).
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// The platform's watchdog device.
std::unique_ptr<WatchdogDevice> CreateWatchdogDevice();

#if ZEL_PLATFORM_SIM
// What the simulated watchdog has seen, for tests.
struct SimWatchdogRecord {
  int opens = 0;
  bool open = false;
  int timeoutSeconds = 0;  // the last applied time-out; 60 until one is set
  bool enabled = false;
  int keepAlives = 0;
  bool magicWritten = false;  // since the last open
  int closesWithMagic = 0;
  int closesWithoutMagic = 0;
  bool resetPending = false;   // a close without magic is counting down
  int64_t resetDueMicros = 0;  // platform clock time of the simulated reset
};
SimWatchdogRecord GetSimWatchdogRecord();
// Forgets everything (and any pending reset). Tests only.
void ResetSimWatchdogForTests();
#endif

}  // namespace platform
