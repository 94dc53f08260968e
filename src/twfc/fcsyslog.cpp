/*
 * Formats each log line into one fixed buffer and sends it as a datagram over a local socket. The
 * socket, identity, options, facility and mask sit in one shared state, and the public functions
 * that touch it hold its mutex. Opening is optional: a write that finds no socket tries to connect
 * by itself, so a reader that appears later is picked up. A failed send closes the socket, which
 * makes the next write reconnect.
 */
#include "twfc/fcsyslog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/paths.h"

namespace {

constexpr size_t kLineBuffer = 1024;
// Leaves one byte of the buffer for the terminating NUL.
constexpr size_t kMaxLine = kLineBuffer - 1;
constexpr char kTruncated[] = "[truncated]";
constexpr size_t kTruncatedLength = sizeof kTruncated - 1;

struct SyslogState {
  std::mutex mutex;
  int socket = -1;
  char identity[100] = {0};
  int options = 0;
  int facility = FC_SYSLOG_FACILITY_USER;
  // One bit per priority: priority 3 is let through by bit 1 << 3 = 8, and 0xff passes all eight.
  int priorityMask = 0xff;
};

SyslogState& State() {
  // Never destroyed: threads may log while the program exits.
  static SyslogState* state = new SyslogState;
  return *state;
}

// The caller holds the mutex. The -1 marks the socket as closed, so a second call does nothing and
// the next write reconnects.
void CloseLocked(SyslogState& state) {
  if (state.socket >= 0) ::close(state.socket);
  state.socket = -1;
}

// Connects to the syslog socket; false leaves the socket closed.
bool SyslogConnect(SyslogState& state) {
#if !defined(ZEL_PLATFORM_BOARD)
  // Without a board root the path would be the PC's own syslog.
  if (platform::BoardRoot().empty()) return false;
#endif
  const std::string path = platform::BoardPath("/dev/log");
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must fit together with its NUL, since the copy below takes size() + 1 bytes.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Counts just the used part of the address: the bytes before sun_path, the path and its NUL.
  const socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + path.size() + 1);
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return false;
  }
  state.socket = fd;
  return true;
}

void WriteToStderr(const char* line, size_t length) {
  std::string copy(line, length);
  // The newline joins the copy so that one write call carries the whole line.
  copy += '\n';
  ssize_t rc = ::write(STDERR_FILENO, copy.data(), copy.size());
  (void)rc;
}

}  // namespace

void SyslogOpen(const char* identity, int options, int facility) {
  SyslogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (identity != nullptr) {
    // A length of 98 passes and 99 does not, as the array holds 100 bytes.
    if (std::strlen(identity) < sizeof state.identity - 1) {
      std::strncpy(state.identity, identity, sizeof state.identity);
      state.identity[sizeof state.identity - 1] = '\0';
    } else {
      std::strcpy(state.identity, "<BUFFER OVERRUN ATTEMPT>");
    }
  }
  state.options = options;
  // Only bits 3 to 9 may be set, because the low three carry the priority: 8 is accepted, while 11
  // (8 | 3) is ignored and the earlier facility stays.
  if (facility != 0 && (facility & ~0x3f8) == 0) state.facility = facility;
  // A failure here needs no handling, as SyslogWriteV tries again for each line while there is no
  // socket.
  if (state.socket < 0) SyslogConnect(state);
}

void SyslogClose(bool reset) {
  SyslogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  CloseLocked(state);
  if (reset) {
    state.identity[0] = '\0';
    state.options = 0;
    state.facility = FC_SYSLOG_FACILITY_USER;
    state.priorityMask = 0xff;
  }
}

void SyslogWrite(int priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  SyslogWriteV(priority, format, arguments);
  va_end(arguments);
}

void SyslogWriteV(int priority, const char* format, va_list arguments) {
  SyslogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if ((state.priorityMask & (1 << (priority & 7))) == 0) return;

  bool connected = state.socket >= 0 || SyslogConnect(state);
#if defined(ZEL_PLATFORM_BOARD)
  if (!connected) return;
#endif
  // A priority without facility bits takes the stored one: 3 becomes 3 | 8 = 11 and the line
  // starts with "<11>". One that brings its own facility keeps it.
  if ((priority & 0x3f8) == 0) priority |= state.facility;

  char line[kLineBuffer];
  const time_t now = ::time(nullptr);
  char clock[32];
  if (::ctime_r(&now, clock) == nullptr) std::strcpy(clock, "??? ??? ?? ??:??:?? ????");
  // ctime_r yields text like "Wed Jun 30 21:49:08 1993". Skipping 4 characters drops the weekday
  // and %.15s stops before the year, leaving "Jun 30 21:49:08". The fallback text has the same
  // layout, so the same cut works on it.
  int header = std::snprintf(line, sizeof line, "<%d>%.15s %s", priority, clock + 4, state.identity);
  if (header < 0) return;
  // From here header is the offset where the next part goes. The bounded identity keeps it to at
  // most 142 bytes, so the remaining size stays positive.
  if ((state.options & FC_SYSLOG_PID) != 0) {
    header += std::snprintf(line + header, sizeof line - header, "[%d]", static_cast<int>(::getpid()));
  }
  if (state.identity[0] != '\0') header += std::snprintf(line + header, sizeof line - header, ": ");

  const int message = std::vsnprintf(line + header, sizeof line - header, format, arguments);
  if (message < 0) return;
  // vsnprintf returns the length the full message needs, not what it stored, so this sum can
  // exceed the buffer and reveals a cut.
  size_t length = static_cast<size_t>(header) + static_cast<size_t>(message);
  // With a 40-byte header and a 2000-byte message, length is 2040. The first 1023 - 40 - 11 = 972
  // message bytes move up by 11, and the marker fills the gap. The ranges overlap, hence memmove.
  if (length > kMaxLine) {
    // Keep the start of the message behind the marker; the end is cut.
    std::memmove(line + header + kTruncatedLength, line + header, kMaxLine - header - kTruncatedLength);
    std::memcpy(line + header, kTruncated, kTruncatedLength);
    length = kMaxLine;
    line[length] = '\0';
  }

  if ((state.options & FC_SYSLOG_PERROR) != 0) WriteToStderr(line, length);

  if (connected) {
    // The terminating NUL goes with the line. MSG_NOSIGNAL: a vanished reader
    // is an error return, never a SIGPIPE for the process.
    const char* data = line;
    size_t left = length + 1;
    while (left > 0) {
      const ssize_t sent = ::send(state.socket, data, left, MSG_NOSIGNAL);
      if (sent >= 0) {
        data += sent;
        left -= static_cast<size_t>(sent);
      } else if (errno != EAGAIN && errno != EINTR) {
        // EAGAIN and EINTR leave data and left untouched, so the same bytes are sent again. Any
        // other error gives up on this line and closes the socket for a fresh connect at the next
        // one.
        CloseLocked(state);
        connected = false;
        break;
      }
    }
  }
#if !defined(ZEL_PLATFORM_BOARD)
  // With FC_SYSLOG_PERROR the line has already gone to standard error, so the test avoids printing
  // it twice.
  if (!connected && (state.options & FC_SYSLOG_PERROR) == 0) WriteToStderr(line, length);
#endif
}
