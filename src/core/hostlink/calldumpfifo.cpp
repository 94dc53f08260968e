/*
 * Serves text dumps through a named pipe, one per reader. Start makes the pipe and the thread, and
 * Serve then loops: wait in open for a reader, build the dump, write it, close, and wait until
 * that reader has gone. The stop flag is shared by these steps, and the destructor sets it, wakes
 * the thread, joins it and removes the pipe.
 */
#include "core/hostlink/calldumpfifo.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kCallDumpCategory = "Collections";
}

CallDumpFifo::CallDumpFifo(Dump dump, const std::string& boardPath)
    : m_dump(std::move(dump)), m_path(platform::BoardPath(boardPath)) {}

CallDumpFifo::~CallDumpFifo() {
  // The flag must be set before the mutex is passed and the wake-up sent. A thread between testing
  // the flag and going to sleep holds that mutex, so it cannot miss the notification.
  m_stop.store(true);
  { ZelLockGuard lock(m_mutex); }
  m_wake.notify_all();
  if (m_thread.joinable()) {
    // A writer blocked in open waits for a reader: be that reader.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    m_thread.join();
    if (fd >= 0) ::close(fd);
  }
  ::unlink(m_path.c_str());
}

bool CallDumpFifo::Start() {
  ::unlink(m_path.c_str());
  if (::mkfifo(m_path.c_str(), 0664) != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCallDumpCategory, "Error creating FIFO " << m_path << ": " << std::strerror(errno));
    return false;
  }
  ::chmod(m_path.c_str(), 0664);  // not narrowed by the umask
  m_thread = pruntime::StartThread(pruntime::ThreadOptions(m_threadName), [this] { Serve(); });
  return true;
}

void CallDumpFifo::Serve() {
  if (m_started) m_started();
  while (!m_stop.load()) {
    // Blocks until a reader opens the other end. O_NOFOLLOW: a link put in
    // the pipe's place is not followed.
    m_waiting.store(true);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    m_waiting.store(false);
    if (fd < 0) {
      if (errno == EINTR) continue;
      FC_TRACE(FC_TRACE_ERROR, kCallDumpCategory, "Error opening FIFO " << m_path);
      return;
    }
    // The open may have been completed by the destructor acting as reader, in which case no dump
    // is made.
    if (m_stop.load()) {
      ::close(fd);
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      FC_TRACE(FC_TRACE_ERROR, kCallDumpCategory, "Error opening FIFO " << m_path << ": not a FIFO");
      ::close(fd);
      return;
    }
    std::ostringstream text;
    // The whole text is built in memory before the first byte is written, so a slow reader does
    // not keep the dump function running.
    m_dump(text);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    WriteAll(fd, text.str());
    ::close(fd);
    m_dumps.fetch_add(1);
    if (!WaitForReaderToLeave()) return;
  }
}

bool CallDumpFifo::WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size() && !m_stop.load()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;  // the reader went away
    // The pipe is full. Each wait starts a new time limit, so a slow reader that keeps taking data
    // is not cut off.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kWriteTimeoutMs) <= 0) {
      FC_TRACE(FC_TRACE_ERROR, kCallDumpCategory, "FIFO " << m_path << ": reader takes nothing, dump dropped");
      return false;
    }
  }
  return done == text.size();
}

bool CallDumpFifo::WaitForReaderToLeave() {
  while (!m_stop.load()) {
    // Succeeds only while a reader still holds the pipe open.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // A write-only, non-blocking open of a pipe fails when nobody is reading, which is the sign
    // that the next reader can be served.
    if (fd < 0) return true;
    ::close(fd);
    ZelUniqueLock lock(m_mutex);
    m_wake.wait_for(lock.Native(), std::chrono::milliseconds(kReaderPollMs), [this] { return m_stop.load(); });
  }
  return false;
}
