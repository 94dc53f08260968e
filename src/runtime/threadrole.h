// The role of the calling thread: the threads that entry points are tied to
// tag themselves when they start, and an entry point whose header names its
// thread checks the tag. A thread's name is for people (ps, gdb, the trace
// lines); its role is for the code, so renaming a thread or a thread that
// happens to carry the same name changes nothing.
//
// Thread rules: each thread sets and reads only its own tag (thread-local);
// a thread starts untagged.
#pragma once

#include <boost/assert.hpp>
#include <cstdint>

// One role for each thread of THREADS.md that entry points are tied to.
enum class ThreadRole : uint8_t {
  kUntagged = 0,
  // The host connection manager's scheduler thread ("OxpProcessing").
  kOxpProcessing,
  // The dispatcher of the UI event class ("EventClass_UI").
  kUiDispatcher,
  // The dispatchers of the IP and OXR event classes ("EventClass_IP",
  // "EventClass_OXR").
  kIpDispatcher,
  kOxrDispatcher,
  // The shown menu's once-a-second redraw ("MenuRefresh").
  kMenuRefresh,
  // The deferred file writer ("FCFileMgt").
  kFileWriter,
  // The station's REST server ("HttpServer").
  kHttpServer,
};

// Tags the calling thread; called first thing on the thread that has the role.
void SetCurrentThreadRole(ThreadRole role);
ThreadRole CurrentThreadRole();
inline bool OnThreadOfRole(ThreadRole role) { return CurrentThreadRole() == role; }

// At an entry point whose header names the thread that runs it: a call from
// any other thread is a programming error, and goes the tree's fatal
// assertion path.
#define ZEL_ASSERT_THREAD_ROLE(role) BOOST_ASSERT_MSG(OnThreadOfRole(role), "called off the thread of " #role)

// Tags the calling thread for a scope and restores its tag after: a test's
// thread standing in for the thread of a role.
class ScopedThreadRole {
 public:
  explicit ScopedThreadRole(ThreadRole role) : m_saved(CurrentThreadRole()) { SetCurrentThreadRole(role); }
  ~ScopedThreadRole() { SetCurrentThreadRole(m_saved); }
  ScopedThreadRole(const ScopedThreadRole&) = delete;
  ScopedThreadRole& operator=(const ScopedThreadRole&) = delete;

 private:
  ThreadRole m_saved;
};
