/*
 * Runs an HTTP server on a thread of its own. Start makes the server and then the thread, which
 * installs the routes, serves and finally reports its end; Stop asks the server to stop until it
 * sees that report, then joins. The mutex guards just the two progress flags: the server pointer
 * and m_threadRunning are unlocked, so Start, Stop and Release belong to one owner thread.
 */
#include "application/webserverthread.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>

#include "http/engine/server.h"
#include "http/json_body.h"
#include "http/server.h"
#include "twfc/fctrace.h"

namespace {
// How often Stop repeats the server's stop while serving has not ended: a
// stop that reaches the server before Serve has started does nothing.
constexpr std::chrono::milliseconds kStopRetry{20};

// Rounds up to whole pages: with 4096-byte pages 131072 stays as it is and 131073 becomes 135168.
uint32_t PageAligned(uint32_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const uint32_t size = page > 0 ? static_cast<uint32_t>(page) : 4096u;
  return (bytes + size - 1) / size * size;
}
}  // namespace

CWebServerThread::CWebServerThread(ServerFactory factory) : m_factory(std::move(factory)) {
  // Start calls the factory unchecked, so it must never be empty.
  if (!m_factory) m_factory = [](int port) { return http::engine::CreateServer(port); };
}

CWebServerThread::~CWebServerThread() {
  Stop();
  Release();
}

bool CWebServerThread::Start(int port, RoutesBuilder routes, ResolverFactory resolver) {
  if (m_server) {
    FC_TRACE(FC_TRACE_LIFE, "ZELAppClient", "Stoping web server from port " << port);
    Stop();
    Release();
  }
  FC_TRACE(FC_TRACE_LIFE, "ZELAppClient", "Starting web server on port " << port);
  m_server.reset(m_factory(port));
  if (!m_server) {
    FC_TRACE(FC_TRACE_ERROR, "ZELAppClient",
             "CWebServerThread::Start - no HTTP server for port " << port << ": the station serves no REST API");
    return false;
  }
  m_server->SetMaxRequestLength(kMaxRequestLength);
  m_routes = std::move(routes);
  m_resolver = std::move(resolver);
  {
    // Reset before the thread exists: an m_ended left true by an earlier run would make Stop skip
    // the server's stop and hang in Join.
    ZelLockGuard lock(m_mutex);
    m_serving = false;
    m_ended = false;
  }
  m_thread.SetStackSize(PageAligned(kStackSize));
  m_thread.SetOptions(pruntime::ThreadOptions("HttpServer").Role(ThreadRole::kHttpServer));
  m_threadRunning = m_thread.New(&CWebServerThread::ThreadMain, this);
  if (!m_threadRunning) {
    FC_TRACE(FC_TRACE_ERROR, "ZELAppClient", "CWebServerThread::Start - the server thread could not start");
  }
  return m_threadRunning;
}

void* CWebServerThread::ThreadMain(void* self) {
  static_cast<CWebServerThread*>(self)->HttpServe();
  return nullptr;
}

void CWebServerThread::HttpServe() {
  if (FCTraceEnabled(FC_TRACE_BANNER)) {
    FC_TRACE(FC_TRACE_BANNER, "ZELAppClient",
             "CAppClient::ServerThread::HttpServe - PID:" << getpid() << " - TID:0x" << std::hex << FCThreadId32());
  }
  {
    std::unique_ptr<http::SchemaResolver> resolver = m_resolver ? m_resolver() : nullptr;
    if (resolver) m_server->SetSchemaResolver(resolver.get());
    // The routes are in place before m_serving is set, so IsServing does not report a server that
    // is still building them.
    if (m_routes) m_server->SetRoutes(m_routes());
    {
      ZelLockGuard lock(m_mutex);
      m_serving = true;
    }
    m_changed.notify_all();
    m_server->Serve();
    FC_TRACE(FC_TRACE_LIFE, "ZELAppClient", "HTTP server exited");
    // The resolver goes with this scope; nothing asks it once serving ended.
    m_server->SetSchemaResolver(nullptr);
  }
  {
    // Set under the lock, so that Stop cannot miss the change between testing m_ended and starting
    // to wait.
    ZelLockGuard lock(m_mutex);
    m_serving = false;
    m_ended = true;
  }
  m_changed.notify_all();
}

void CWebServerThread::Stop() {
  if (!m_threadRunning) return;
  ZelUniqueLock lock(m_mutex);
  while (!m_ended) {
    // The server's stop runs without the lock, as the serving thread needs it to report its end.
    lock.unlock();
    m_server->Stop();
    lock.lock();
    // The predicate form of wait_for, written out so that the lock analysis
    // sees the flag read under the lock.
    const auto retry = std::chrono::steady_clock::now() + kStopRetry;
    // Other wake-ups, such as the one when serving begins, leave m_ended false and wait on to the
    // same deadline; after it the outer loop repeats the stop.
    while (!m_ended && m_changed.wait_until(lock.Native(), retry) != std::cv_status::timeout) {
    }
  }
  lock.unlock();
  // The thread may still be inside its last notify_all; only the join makes it sure that it no
  // longer uses this object.
  m_thread.Join();
  m_threadRunning = false;
}

void CWebServerThread::Release() {
  if (m_threadRunning) Stop();
  m_server.reset();
}

// Borrowed from the server: the pointer dangles after Release or another Start.
http::Client* CWebServerThread::GetClient() const { return m_server ? &m_server->GetClient() : nullptr; }

bool CWebServerThread::IsServing() const {
  ZelLockGuard lock(m_mutex);
  return m_serving;
}
