// The HTTP server over one instance of the HTTP engine. Serve runs the
// engine's poll loop on the calling thread (named "HttpEngine") until Stop;
// the engine's numbered events become route walks with a request context and
// a response writer, and outgoing client requests travel from any thread to
// the engine through a ring of 64 slots and a wake-up datagram.
// Thread rules: see http::Server and http::Client. Locks: the server mutex
// (state and pending-task flag; never held while polling or calling
// handlers), the ring's mutex (held only to store a request), each deferred
// task's mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/engine/client_request.h"
#include "http/engine/core/engine.h"
#include "http/server.h"

namespace http {
namespace engine {
namespace detail {

class ResponseWriter;

class Server : public http::Server, public http::Client {
 public:
  enum State { CREATED = 0, RUNNING = 1, STOPPING = 2, STOPPED = 3 };

  Server();
  // Stops the server, waits until Serve has returned, closes every
  // connection and reports CONNECTION_RESET to requests still queued.
  ~Server() override;

  // Creates the engine and sets the listening port. False only when the
  // engine cannot be created.
  bool Init(const std::string& listenAddress);

  void SetMaxRequestLength(unsigned length) override;
  void SetSchemaResolver(SchemaResolver* resolver) override { m_schemaResolver = resolver; }
  void Serve() override;
  void Stop() override;
  http::Client& GetClient() override { return *this; }

  using http::Client::SendRequest;
  void SendRequest(const std::string& host, int port, const Request& request, ResponseHandler* handler) override;
  void SendRequest(const std::string& host, int port, const Request& request,
                   std::unique_ptr<ResponseHandler> handler) override;

  SchemaResolver* GetSchemaResolver() const { return m_schemaResolver; }
  State GetState() const;
  int GetListeningPort() const;
  // Any thread: a deferred task has completed; the loop runs it next.
  void SignalPendingTask();

  // The engine's event handler (web server thread).
  static int EngineEventHandler(engine_connection* conn, engine_event event);

 protected:
  bool IsServingThread() const override;

 private:
  void Queue(ClientRequest* request);
  void DrainRing();
  void ReportStopToClients();
  int HandleRequestEvent(engine_connection* conn, engine_event event);
  int HandleClose(engine_connection* conn);
  static int HandlePoll(engine_connection* conn);
  void Dispatch(http::RequestContext& context, ResponseWriter& writer);
  static int Settle(engine_connection* conn, engine_event event, bool bodyComplete);
  static int RunCompletedTask(engine_connection* conn, engine_event event);
  static int ResetClientConnection(engine_connection* conn, engine_event event);

  engine_server* m_engine = nullptr;
  State m_state = CREATED;
  SchemaResolver* m_schemaResolver = nullptr;
  mutable std::mutex m_mutex;
  std::condition_variable m_served;
  RequestRing m_ring;
  bool m_pendingTask = false;
  uint32_t m_requestCounter = 0;
  unsigned m_maxRequestLength = 0;
  std::atomic<std::thread::id> m_serverThread{std::thread::id()};
};

}  // namespace detail
}  // namespace engine
}  // namespace http
