// The board's watchdog driver through the standard Linux watchdog requests.
#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/watchdog.h"

namespace platform {

namespace {

class BoardWatchdogDevice : public WatchdogDevice {
 public:
  ~BoardWatchdogDevice() override { Close(); }

  bool Open() override {
    if (m_fd >= 0) return true;
    m_fd = ::open(BoardPath("/dev/watchdog").c_str(), O_RDWR | O_CLOEXEC);
    return m_fd >= 0;
  }

  bool SetTimeout(int seconds, int* appliedSeconds) override {
    if (m_fd < 0) return false;
    // The request writes back the timeout the driver really set, so a copy is passed: if 60 is
    // asked and the driver settles on 64, appliedSeconds receives 64. A null appliedSeconds is
    // allowed.
    int value = seconds;
    if (::ioctl(m_fd, WDIOC_SETTIMEOUT, &value) != 0) return false;
    if (appliedSeconds) *appliedSeconds = value;
    return true;
  }

  bool SetOptions(int options) override {
    if (m_fd < 0) return false;
    // Translates the platform's own option bits into the kernel's, so callers need no Linux
    // header. Other bits are ignored.
    int value = 0;
    if (options & kEnableCard) value |= WDIOS_ENABLECARD;
    if (options & kDisableCard) value |= WDIOS_DISABLECARD;
    return ::ioctl(m_fd, WDIOC_SETOPTIONS, &value) == 0;
  }

  bool KeepAlive() override {
    if (m_fd < 0) return false;
    int dummy = 0;
    return ::ioctl(m_fd, WDIOC_KEEPALIVE, &dummy) == 0;
  }

  bool WriteMagic() override {
    if (m_fd < 0) return false;
    // By the Linux magic close convention, a 'V' written just before closing lets a driver that
    // supports it stop the timer on close. Close does not send it, so the caller must do so first.
    const char magic = 'V';
    return ::write(m_fd, &magic, 1) == 1;
  }

  void Close() override {
    if (m_fd < 0) return;
    ::close(m_fd);
    // Marks the device closed, so a second Close does nothing and Open can be used again.
    m_fd = -1;
  }

  bool IsOpen() const override { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace

std::unique_ptr<WatchdogDevice> CreateWatchdogDevice() {
  return std::unique_ptr<WatchdogDevice>(new BoardWatchdogDevice);
}

}  // namespace platform
