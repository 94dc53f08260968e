// The station's web server: the HTTP server of one port and the thread
// ("HttpServer") that installs its routes once and serves it until stopped.
// The server is also the station's HTTP client towards its hosts.
// Thread rules: Start, Stop and the destructor are called by the owner's
// thread (never the server thread); GetClient from any thread while the
// server exists. A stop issued while the thread is still starting is never
// lost: Stop repeats it until serving has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/threadannotations.h"
#include "twfc/fcthread.h"

namespace http {
class Client;
class SchemaResolver;
class Server;
struct RouteNode;
}  // namespace http

class CWebServerThread {
 public:
  static const int kStationPort = 80;
  static const unsigned kMaxRequestLength = 262144;
  static const uint32_t kStackSize = 131072;

  // Makes the server of a port; null when the engine cannot make one.
  using ServerFactory = std::function<http::Server*(int port)>;
  // Builds the route tree; called once, on the server thread.
  using RoutesBuilder = std::function<const http::RouteNode*()>;
  // Makes the schema resolver of the JSON routes; it lives on the server
  // thread until serving ends. May return null.
  using ResolverFactory = std::function<std::unique_ptr<http::SchemaResolver>()>;

  // factory null: the HTTP engine's server on every address of the port.
  explicit CWebServerThread(ServerFactory factory = nullptr);
  // Stops and joins the thread, then deletes the server.
  ~CWebServerThread();
  CWebServerThread(const CWebServerThread&) = delete;
  CWebServerThread& operator=(const CWebServerThread&) = delete;

  // Stops a running server, makes a new one for the port and starts its
  // thread. False (logged) when no server could be made or the thread could
  // not start: the station then has no server.
  bool Start(int port, RoutesBuilder routes, ResolverFactory resolver = nullptr);
  // Ends serving and joins the thread; the server stays (its client keeps
  // answering queued requests with an error). Nothing without a thread.
  void Stop();
  // Deletes the server (after Stop). Callers must have dropped the client.
  void Release();

  http::Server* GetServer() const { return m_server.get(); }
  // The server's client, or null without a server.
  http::Client* GetClient() const;
  // Serving has begun and not yet ended.
  bool IsServing() const;

 private:
  static void* ThreadMain(void* self);
  void HttpServe();

  ServerFactory m_factory;
  std::unique_ptr<http::Server> m_server;
  RoutesBuilder m_routes;
  ResolverFactory m_resolver;
  FCThread m_thread;
  bool m_threadRunning = false;

  mutable ZelMutex m_mutex;
  std::condition_variable m_changed;
  bool m_serving ZEL_GUARDED_BY(m_mutex) = false;
  bool m_ended ZEL_GUARDED_BY(m_mutex) = false;
};
