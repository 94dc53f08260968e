/*
 * Lets DNS-SD references be served and released by one thread. A Context owns at most one
 * reference and hands it to the ResponseHandler, whose thread selects on the sockets and runs the
 * library callbacks. To withdraw a reference, the context queues it and the thread deallocates it
 * between callbacks; an owner on another thread can wait for that, after which no callback for it
 * runs. The response thread can never wait this way, since only it empties the queue. The
 * context's mutex is taken before the handler's.
 */
#include "discovery/context.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/assert.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "runtime/threadstart.h"
#include "twfc/fctrace.h"
#include "twfc/singleton.h"

namespace discovery {
namespace detail {
namespace {

// Set once the response thread runs; asking never starts the thread.
std::atomic<std::thread::id> g_responseThread{};

// Serves the sockets of the live references; started on first use, ended at
// process exit.
class ResponseHandler : public ThreadSafeSingleton<ResponseHandler> {
  friend class Singleton<ResponseHandler>;

 public:
  void Add(DNSServiceRef ref) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active.push_back(ref);
    // Without the wake-up the thread would stay in select on its old set of sockets and not notice
    // the new one until something else ended the wait.
    Wake();
  }

  // Only queues the reference. The response thread may be selecting on it or be inside its
  // callback, so the deallocation is left to that thread.
  void Remove(DNSServiceRef ref) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active.erase(std::remove(m_active.begin(), m_active.end(), ref), m_active.end());
    m_release.push_back(ref);
    Wake();
  }

  // Waits for the whole queue, including references of other contexts. A callback that is running
  // has returned by then, because the same thread empties the queue afterwards.
  void WaitForRelease() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [this] { return m_release.empty(); });
  }

 private:
  ResponseHandler() {
    int fds[2] = {-1, -1};
    // Non-blocking on both ends: Wake must not block on a full pipe while m_mutex is held, and the
    // draining read loop must end once the pipe is empty.
    const int result = ::pipe2(fds, O_NONBLOCK | O_CLOEXEC);
    BOOST_ASSERT_MSG(result == 0, "result == 0");
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    m_thread = pruntime::StartThread(pruntime::ThreadOptions("ResponseHandler"), [this] { Run(); });
  }

  ~ResponseHandler() override {
    // Set before the wake-up, so the woken thread sees it at the next loop test and the join
    // returns.
    m_stop = true;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      Wake();
    }
    if (m_thread.joinable()) m_thread.join();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
  }

  // Requires m_mutex.
  void Wake() {
    const char zero = 0;
    if (::write(m_wakeWrite, &zero, 1) < 0) {
      // A full pipe already holds a wake-up.
    }
  }

  void Run() {
    // Stored before any callback can run, so OnResponseThread already answers true in the first
    // one.
    g_responseThread = std::this_thread::get_id();
    FC_TRACE(
        FC_TRACE_BANNER, kCategory,
        "ResponseHandler::ResponseHandlerThread - PID:" << ::getpid() << " - TID:0x" << std::hex << FCThreadId32());
    while (!m_stop) {
      std::vector<DNSServiceRef> refs;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Works on a copy because m_mutex must be free during select and the callbacks: a callback
        // may call SetServiceRef, which locks it again through Add or Remove.
        refs = m_active;
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(m_wakeRead, &readable);
      int highest = m_wakeRead;
      for (DNSServiceRef ref : refs) {
        const int fd = DNSServiceRefSockFD(ref);
        // An fd_set holds only descriptors below FD_SETSIZE; setting a larger one would write
        // outside it.
        if (fd < 0 || fd >= FD_SETSIZE) continue;
        FD_SET(fd, &readable);
        highest = std::max(highest, fd);
      }
      struct timeval timeout = {2000, 0};
      const int ready = ::select(highest + 1, &readable, nullptr, nullptr, &timeout);
      // On a timeout or an error such as an interrupting signal the set tells nothing, so the
      // round starts again with a fresh copy.
      if (ready <= 0) continue;
      if (FD_ISSET(m_wakeRead, &readable)) {
        char drain[16];
        // Drained before the queue is read. In the other order, a Remove arriving in between would
        // lose its wake-up and its owner would keep waiting.
        while (::read(m_wakeRead, drain, sizeof(drain)) > 0) {
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_release.empty()) {
          for (DNSServiceRef ref : m_release) {
            // Also taken out of this round's copy, as the loop below must not touch a deallocated
            // reference.
            refs.erase(std::remove(refs.begin(), refs.end(), ref), refs.end());
            DNSServiceRefDeallocate(ref);
          }
          m_release.clear();
          m_released.notify_all();
        }
      }
      for (DNSServiceRef ref : refs) {
        const int fd = DNSServiceRefSockFD(ref);
        if (fd < 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, &readable)) continue;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          // Withdrawn since the copy: its owner may be gone, so no callback.
          if (std::find(m_release.begin(), m_release.end(), ref) != m_release.end()) continue;
        }
        // Runs the callbacks on this thread with no handler lock held. A callback that withdraws
        // its own reference only queues it, so it stays valid until the library call returns.
        if (DNSServiceProcessResult(ref) != kDNSServiceErr_NoError) {
          FC_TRACE(FC_TRACE_ERROR, kCategory, "DNSServiceProcessResult returned an error");
        }
      }
    }
  }

  std::atomic<bool> m_stop{false};
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  std::mutex m_mutex;
  std::condition_variable m_released;
  std::vector<DNSServiceRef> m_active;   // m_mutex
  std::vector<DNSServiceRef> m_release;  // m_mutex
  pruntime::Thread m_thread;
};

}  // namespace

bool DaemonUsable(const char* operation, const std::string& what) {
  if (platform::MdnsAllowed()) {
    // The DNS-SD library reaches the daemon through D-Bus, from every thread
    // that browses, registers or resolves. D-Bus makes its process-wide
    // locks on its first use; two threads whose first calls meet (the
    // pairing announcement and the main-station browser at start-up) made
    // them without an order between them. They are made once here, before
    // any thread's first call goes on.
    static std::once_flag dbusThreads;
    // A second thread arriving here meanwhile is held until the first has finished the
    // initialisation.
    std::call_once(dbusThreads, [] { dbus_threads_init_default(); });
    return true;
  }
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "discovery: " << operation << " " << what
                         << " not done: no mDNS daemon of this station's own here (simulated board outside a run)");
  return false;
}

// Before the response thread has started, the stored id is the default one, which equals no
// running thread's id, so the answer is false.
bool OnResponseThread() { return std::this_thread::get_id() == g_responseThread.load(); }

Context::~Context() {
  bool wait = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ref != nullptr) {
      ResponseHandler::Instance().Remove(m_ref);
      m_ref = nullptr;
      wait = m_waitOnDestroy;
    }
    m_destroyed = true;
  }
  // The wait comes after m_mutex is released, since a callback still running may need that mutex
  // to finish. With no reference held there is nothing to wait for.
  if (wait) {
    BOOST_ASSERT_MSG(!OnResponseThread(), "a context destroyed on the response thread must not wait");
    ResponseHandler::Instance().WaitForRelease();
  }
}

// Takes ownership of the reference and queues the previous one without waiting, so callbacks can
// use it too: OnResolve passes null to end its resolve after one answer.
void Context::SetServiceRef(DNSServiceRef ref) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_ref != nullptr) {
    ResponseHandler::Instance().Remove(m_ref);
    m_ref = nullptr;
  }
  if (ref == nullptr) return;
  if (m_destroyed) {
    DNSServiceRefDeallocate(ref);
    return;
  }
  m_ref = ref;
  ResponseHandler::Instance().Add(ref);
}

bool Context::Release() {
  if (OnResponseThread()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Release refused on the response thread (it would wait for itself)");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ref == nullptr) return true;
    ResponseHandler::Instance().Remove(m_ref);
    m_ref = nullptr;
  }
  // Waits outside m_mutex for the same reason as the destructor.
  ResponseHandler::Instance().WaitForRelease();
  return true;
}

// For destructors of derived classes, whose members a callback may still read. On the response
// thread it does nothing and the base destructor queues the reference, which requires
// SetWaitOnDestroy(false) beforehand, as InstanceLost does.
void Context::ReleaseBeforeMembersGo() {
  if (!OnResponseThread()) Release();
}

bool Context::IsActive() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ref != nullptr;
}

void Context::SetWaitOnDestroy(bool wait) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waitOnDestroy = wait;
}

}  // namespace detail
}  // namespace discovery
