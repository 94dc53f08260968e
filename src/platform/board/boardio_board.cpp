// The board's input device and I/O driver files, opened at their real paths.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/boardio.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Owns the descriptor from construction on and closes it when destroyed, so it must be given one
// that opened successfully.
class BoardInputDevice : public InputDevice {
 public:
  explicit BoardInputDevice(int fd) : m_fd(fd) {}
  ~BoardInputDevice() override { ::close(m_fd); }
  // An interrupted read is not repeated here; the -1 and its errno go straight to the caller.
  int Read(void* buffer, size_t bytes) override { return static_cast<int>(::read(m_fd, buffer, bytes)); }

 private:
  int m_fd;
};

class BoardValueFile : public ValueFile {
 public:
  explicit BoardValueFile(int fd) : m_fd(fd) {}
  ~BoardValueFile() override { ::close(m_fd); }
  // A sysfs attribute takes each write as a whole new value.
  int Write(const void* data, size_t bytes) override { return static_cast<int>(::pwrite(m_fd, data, bytes, 0)); }

 private:
  int m_fd;
};

}  // namespace

std::unique_ptr<InputDevice> OpenInputDevice(const std::string& boardPath) {
  // O_CLOEXEC keeps the descriptor from passing to programs the station starts.
  const int fd = ::open(BoardPath(boardPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputDevice>(new BoardInputDevice(fd));
}

std::unique_ptr<ValueFile> OpenValueFile(const std::string& boardPath, bool readWrite) {
  const int fd = ::open(BoardPath(boardPath).c_str(), (readWrite ? O_RDWR : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ValueFile>(new BoardValueFile(fd));
}

bool WriteDriverFile(const std::string& boardPath, const void* data, size_t bytes) {
  const int fd = ::open(BoardPath(boardPath).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, data, bytes);
  // close may change errno, so the value left by the write is put back for the caller.
  const int savedErrno = errno;
  ::close(fd);
  errno = savedErrno;
  // A failed write (-1) and a partial one, such as 3 of 4 bytes, both give false.
  return n == static_cast<ssize_t>(bytes);
}

}  // namespace platform
