// The board's PCM devices, opened at their board paths; the driver's
// requests are its sample-size (0xC0045005), block-size (0xC0045004) and
// cycle-timer (100) ioctls.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/pcm.h"

namespace platform {
namespace {

constexpr unsigned long kSetSampleSize = 0xC0045005UL;
constexpr unsigned long kGetBlockSize = 0xC0045004UL;
constexpr unsigned long kCycleTimer = 100UL;
// A device that stops completing blocks must not hold the scheduler thread:
// a transfer waits at most this long for the device to become ready.
constexpr int kStallTimeoutMs = 20;

bool WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  const int r = ::poll(&p, 1, kStallTimeoutMs);
  if (r == 0) errno = ETIMEDOUT;
  return r > 0;
}

class BoardPcmStream : public PcmStream {
 public:
  explicit BoardPcmStream(int fd) : m_fd(fd) {}
  ~BoardPcmStream() override { ::close(m_fd); }
  bool SetBlockSamples(int* samples) override { return ::ioctl(m_fd, kSetSampleSize, samples) >= 0; }
  bool GetBlockSize(int* value) override { return ::ioctl(m_fd, kGetBlockSize, value) >= 0; }
  bool GetCycleTimerValue(int* value) override { return ::ioctl(m_fd, kCycleTimer, value) >= 0; }
  int Read(void* buffer, size_t bytes) override {
    if (!WaitReady(m_fd, POLLIN)) return -1;
    return static_cast<int>(::read(m_fd, buffer, bytes));
  }
  int Write(const void* buffer, size_t bytes) override {
    if (!WaitReady(m_fd, POLLOUT)) return -1;
    return static_cast<int>(::write(m_fd, buffer, bytes));
  }
  int Descriptor() const override { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::unique_ptr<PcmStream> OpenPcm(const std::string& deviceName, bool capture) {
  const int fd = ::open(BoardPath(deviceName).c_str(), capture ? O_RDONLY : O_WRONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<BoardPcmStream>(fd);
}

}  // namespace platform
