/*
 * Writes a block of bytes at a given offset of a flash device, synchronously and in one call, and
 * describes a failure in words.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/flash.h"
#include "platform/paths.h"

namespace platform {

bool WriteFlash(const std::string& boardPath, uint64_t offset, const void* data, size_t length, std::string* error) {
  const int fd = ::open(BoardPath(boardPath).c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("open: ") + std::strerror(errno);
    return false;
  }
  const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(offset));
  const int saved = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(length)) {
    // A short write sets no errno, so it gets its own text; otherwise the errno saved before close
    // is used.
    if (error) *error = std::string("write: ") + (written < 0 ? std::strerror(saved) : "short write");
    return false;
  }
  return true;
}

void FlashStep(const char*) {}

}  // namespace platform
