// One outgoing request on its way from the caller's thread to the engine, and
// the fixed ring that carries such requests to the web server thread.
// Thread rules: a ClientRequest is built on the caller's thread, queued, and
// opened (or reported) and deleted on the web server thread. The ring's Push
// and Close may be called from any thread; Pop only from the one consumer
// (the web server thread).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "http/client.h"

struct engine_server;

namespace http {
namespace engine {
namespace detail {

class ClientConnection;

class ClientRequest {
 public:
  // handler must outlive the request's outcome unless owned is the same
  // handler (the fire-and-forget form).
  ClientRequest(const std::string& host, int port, const Request& request, ResponseHandler* handler,
                std::unique_ptr<ResponseHandler> owned);
  ClientRequest(const ClientRequest&) = delete;
  ClientRequest& operator=(const ClientRequest&) = delete;
  // A request that never got an outcome reports CONNECTION_RESET, so that
  // every request hears exactly one.
  ~ClientRequest();

  // Web server thread: starts the connection and writes the request into its
  // send buffer. Returns the connection object (to be stored as the engine
  // connection's parameter), or null after reporting CONNECT_FAILED.
  ClientConnection* OpenConnection(engine_server* engine);
  // Hands the handler an error instead of a response.
  void Report(ClientError error);

 private:
  bool IsWellFormed() const;

  uint32_t m_requestNumber = 0;
  std::string m_host;
  int m_port;
  Request m_request;
  ResponseHandler* m_handler;
  std::unique_ptr<ResponseHandler> m_ownedHandler;
  bool m_settled = false;  // reported, or handed on to a connection
};

// 64 slots, at most 63 waiting requests.
class RequestRing {
 public:
  enum PushResult { QUEUED, FULL, CLOSED };
  static const unsigned kSlots = 64;

  RequestRing();
  // Stores the request (owned while queued) unless the ring is full or
  // closed.
  PushResult Push(ClientRequest* request);
  // Consumer only: the oldest request, or null when none waits.
  ClientRequest* Pop();
  // From now on Push answers CLOSED; what is queued stays for Pop.
  void Close();

 private:
  std::mutex m_mutex;  // serialises producers
  ClientRequest* m_slots[kSlots];
  std::atomic<unsigned> m_write{0};  // written by producers under the mutex
  std::atomic<unsigned> m_read{0};   // written by the consumer only
  bool m_closed = false;
};

}  // namespace detail
}  // namespace engine
}  // namespace http
