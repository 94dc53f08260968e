/*
 * Runs the possibly slow check of a host on a worker thread and posts the verdict as an event, so
 * that the requester need not wait for it. A request or a cancel changes the pending id and the
 * sequence number under m_mutex; the worker copies both, calls Authenticate with the mutex
 * released, and posts only if the number is unchanged afterwards. The destructor sets the stop
 * flag, aborts a pending check and joins the worker, so the checker must outlive the handler.
 */
#include "core/voice/authenticationhandler.h"

#include <unistd.h>

#include <iomanip>

#include "core/hostlink/connectionevents.h"
#include "twfc/fcassert.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

namespace {
const char* const kAuthCategory = "Collections";

// The worker only waits and calls the delegate; sanitizers need more room.
size_t WorkerStackBytes() {
  size_t bytes = 65536;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  bytes *= 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  bytes *= 8;
#endif
#endif
  const long page = sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages: with 4096-byte pages 65536 stays as it is, while 65537 would become
  // 69632.
  if (page > 0) bytes = (bytes + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
  return bytes;
}
}  // namespace

AuthenticationHandler::AuthenticationHandler(Checker& checker, Poster post)
    : m_checker(checker), m_post(std::move(post)) {
  if (!m_post) m_post = [](fcEvent* event) { fcPostEvent(event); };
  m_thread = pruntime::StartThread(pruntime::ThreadOptions("AuthentHandler").StackBytes(WorkerStackBytes()),
                                   [this] { ThreadEntry(this); });
  if (!m_thread.Started()) {
    const int rc = m_thread.CreateError();
    FC_TRACE(FC_TRACE_ERROR, kAuthCategory, "AuthenticationHandler: cannot start its thread, error " << rc);
    twfc_print_stack_trace();
  }
  m_started = true;
}

AuthenticationHandler::~AuthenticationHandler() {
  {
    ZelLockGuard lock(m_mutex);
    m_stop = true;
  }
  CancelAuthentication();
  m_wakeup.notify_all();
  if (m_started) m_thread.join();
}

void AuthenticationHandler::RequestAuthentication(int32_t connectionId) {
  // The older request goes first, so its check is aborted. With number 1 under way, the cancel
  // makes it 2 and the new request 3; the worker still holds 1 and drops that verdict.
  CancelAuthentication();
  FC_TRACE(FC_TRACE_LIFE, kAuthCategory, "Requesting authentication for connection " << connectionId);
  {
    ZelLockGuard lock(m_mutex);
    m_pendingId = connectionId;
    ++m_pendingSeq;
  }
  m_wakeup.notify_all();
}

void AuthenticationHandler::CancelAuthentication() {
  {
    ZelLockGuard lock(m_mutex);
    if (m_pendingId == -1) return;
    m_pendingId = -1;
    ++m_pendingSeq;
  }
  m_checker.AbortAuthentication();
}

void* AuthenticationHandler::ThreadEntry(void* self) {
  static_cast<AuthenticationHandler*>(self)->ThreadMain();
  return nullptr;
}

void AuthenticationHandler::ThreadMain() {
  FC_TRACE(FC_TRACE_LIFE, kAuthCategory,
           "Starting AuthenticationHandler thread PID:" << getpid() << " - TID:0x" << std::hex << std::setw(8)
                                                        << std::setfill('0')
                                                        << static_cast<unsigned long>(pthread_self()));
  ZelUniqueLock lock(m_mutex);
  for (;;) {
    // Tested before the pending id, so that a worker woken by the destructor ends instead of
    // waiting again.
    if (m_stop) return;
    if (m_pendingId == -1) {
      m_wakeup.wait(lock.Native());
      continue;
    }
    const int32_t id = m_pendingId;
    const uint64_t seq = m_pendingSeq;
    lock.unlock();
    const bool accepted = m_checker.Authenticate();
    lock.lock();
    if (m_pendingSeq == seq) {
      m_pendingId = -1;
      // Posted with m_mutex held, so a cancel falls either before the comparison or after the
      // post. The poster must not call back into this object.
      m_post(new fcEventIpAuthenticateResult(static_cast<uint32_t>(id), accepted));
    } else if (m_pendingId == -1) {
      FC_TRACE(FC_TRACE_DETAIL, kAuthCategory, "Authentication cancelled.");
    } else {
      FC_TRACE(FC_TRACE_DETAIL, kAuthCategory,
               "Authentication cancelled. Another connection id (" << m_pendingId << ") needs to be authenticated");
    }
  }
}
