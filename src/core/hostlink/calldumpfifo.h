// A named pipe that hands every reader one text dump: whoever opens it for
// reading (cat) gets the dump and end of file; the next reader gets a fresh
// one. The pipe is served by a thread of its own, which holds no lock of the
// station while it waits or writes, so a reader that opens the pipe and never
// reads stalls only this thread, and only for a bounded time.
//
// Thread rules: Start and the destructor on the owner's thread; the dump
// function runs on the pipe's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "runtime/threadannotations.h"
#include "runtime/threadstart.h"

class CallDumpFifo {
 public:
  typedef std::function<void(std::ostream&)> Dump;
  static constexpr const char* kPath = "/var/tmp/iclient.fifo";
  static constexpr int kReaderPollMs = 250;
  // A reader that takes no byte for this long loses its dump.
  static constexpr int kWriteTimeoutMs = 5000;

  // boardPath: the pipe's path on the board.
  CallDumpFifo(Dump dump, const std::string& boardPath = kPath);
  // Ends the thread (a writer waiting for a reader is released).
  ~CallDumpFifo();
  CallDumpFifo(const CallDumpFifo&) = delete;
  CallDumpFifo& operator=(const CallDumpFifo&) = delete;

  // Makes the pipe (replacing whatever stood at the path) and starts the
  // thread. False (logged) when the pipe cannot be made.
  bool Start();
  // The name the pipe's thread gives itself and work it does first, on
  // itself (before Start; at most 15 characters of the name are kept).
  void SetThreadStart(const std::string& name, std::function<void()> started) {
    m_threadName = name;
    m_started = std::move(started);
  }
  // Dumps handed out so far.
  unsigned GetDumpCount() const { return m_dumps.load(); }
  // Whether the thread waits for the next reader. A reader that opens the
  // pipe while the previous one is still leaving may find it empty.
  bool IsWaitingForReader() const { return m_waiting.load(); }

 private:
  void Serve();
  bool WriteAll(int fd, const std::string& text);
  // Waits while a reader still holds the pipe; false when stopping.
  bool WaitForReaderToLeave();

  Dump m_dump;
  const std::string m_path;  // on this platform
  std::string m_threadName;
  std::function<void()> m_started;
  pruntime::Thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned> m_dumps{0};
  std::atomic<bool> m_waiting{false};
  ZelMutex m_mutex;  // for m_wake only
  std::condition_variable m_wake;
};
