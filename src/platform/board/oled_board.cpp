// The board's OLED driver: page and orientation commands on the command
// device, display RAM on the data device, brightness by ioctl on the command
// device.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/oled.h"
#include "platform/paths.h"

namespace platform {

namespace {

constexpr unsigned long kSetBrightnessRequest = 0x1235;
constexpr unsigned long kGetBrightnessRequest = 0x1236;

// Holds one descriptor for each of the two devices, -1 while closed. Both have to be open before a
// page can be written.
class BoardOledDevice : public OledDevice {
 public:
  ~BoardOledDevice() override { Close(); }

  bool Open(OledFile file) override {
    // A reference, so the descriptor opened below lands in the member for the chosen file. An open
    // one is kept, which makes a repeated Open harmless.
    int& fd = file == OledFile::kCommand ? m_commandFd : m_dataFd;
    if (fd >= 0) return true;
    fd = ::open(BoardPath(OledBoardPath(file)).c_str(), O_WRONLY | O_CLOEXEC);
    return fd >= 0;
  }

  void Close() override {
    // Setting each descriptor to -1 lets the destructor call Close again and lets Open start
    // afresh.
    for (int* fd : {&m_commandFd, &m_dataFd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void WritePage(int page, const uint8_t* data) override {
    // The address command goes out before the data because it selects the page the bytes land in.
    // The caller's buffer must hold kOledColumns bytes.
    const std::array<uint8_t, 3> command = OledPageAddressCommand(page);
    (void)!::write(m_commandFd, command.data(), command.size());
    (void)!::write(m_dataFd, data, kOledColumns);
  }

  void SetOrientation(bool flipped) override {
    const uint8_t command = OledOrientationCommand(flipped);
    (void)!::write(m_commandFd, &command, 1);
  }

  // The set request takes the value itself, while the get request below takes a pointer to fill.
  int SetBrightness(int value) override { return ::ioctl(m_commandFd, kSetBrightnessRequest, value); }

  int GetBrightness() override {
    int value = -1;
    if (::ioctl(m_commandFd, kGetBrightnessRequest, &value) != 0) return -1;
    return value;
  }

  void EndPass() override {}

 private:
  int m_commandFd = -1;
  int m_dataFd = -1;
};

}  // namespace

std::unique_ptr<OledDevice> CreatePlatformOledDevice(int) { return std::unique_ptr<OledDevice>(new BoardOledDevice); }

}  // namespace platform
