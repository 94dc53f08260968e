/*
 * Turns the numbered events of the HTTP engine into calls of route handlers, and carries client
 * requests from other threads to the thread inside Serve. Init must succeed before Serve; each
 * round of the loop then runs completed deferred tasks, opens queued client requests and polls,
 * and events arrive in EngineEventHandler. What outlives one event hangs on the connection's
 * connection_param, as a server or a client connection object, and whoever deletes it clears that
 * pointer too. Other threads reach the loop through the state, the pending flag and the ring, each
 * change followed by a wake-up.
 */
#include "http/engine/engine_server.h"

#include <pthread.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/engine/connection.h"
#include "http/engine/engine_request_context.h"
#include "http/engine/engine_response_writer.h"
#include "http/engine/server.h"
#include "http/json_body.h"
#include "twfc/fctrace.h"

namespace http {
namespace engine {

Server* CreateServer(int port) {
  detail::Server* server = new detail::Server();
  if (!server->Init(std::to_string(port))) {
    delete server;
    return nullptr;
  }
  return server;
}

Server* CreateServer(const char* address, int port) {
  detail::Server* server = new detail::Server();
  if (!server->Init(std::string(address) + ":" + std::to_string(port))) {
    delete server;
    return nullptr;
  }
  return server;
}

// The downcast holds for servers made by CreateServer; another implementation of http::Server must
// not be passed.
int GetListeningPort(Server& server) { return static_cast<detail::Server&>(server).GetListeningPort(); }

namespace detail {

namespace {
const int kPollMilliseconds = 1000;
}  // namespace

Server::Server() = default;

Server::~Server() {
  if (m_engine != nullptr) {
    Stop();
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // STOPPING counts as busy because Serve still uses the engine until it sets STOPPED. A
      // server that was never served is still CREATED and passes at once.
      m_served.wait(lock, [this] { return m_state != RUNNING && m_state != STOPPING; });
    }
    engine_destroy(&m_engine);
  }
  // No engine thread is left to open these: they end as reset.
  m_ring.Close();
  while (ClientRequest* request = m_ring.Pop()) {
    request->Report(CONNECTION_RESET);
    delete request;
  }
}

bool Server::Init(const std::string& listenAddress) {
  m_engine = engine_create(this, &Server::EngineEventHandler);
  if (m_engine == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "General", "http::engine::detail::Server::Init - cannot create the HTTP engine");
    return false;
  }
  const char* error = engine_set_option(m_engine, "listening_port", listenAddress.c_str());
  if (error != nullptr) {
    // The station runs on without HTTP service rather than not at all.
    FC_TRACE(FC_TRACE_ERROR, "General", "http::engine::detail::Server::Init - port " << listenAddress << ": " << error);
  }
  return true;
}

void Server::SetMaxRequestLength(unsigned length) {
  m_maxRequestLength = length;
  engine_set_option(m_engine, "max_request_len", std::to_string(length).c_str());
}

Server::State Server::GetState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

int Server::GetListeningPort() const {
  // "port" or "address:port".
  const char* option = engine_get_option(m_engine, "listening_port");
  if (option == nullptr) return 0;
  const char* colon = std::strrchr(option, ':');
  return std::atoi(colon != nullptr ? colon + 1 : option);
}

// Outside Serve the stored id is the default one, which equals no running thread, so the answer is
// then false.
bool Server::IsServingThread() const { return m_serverThread.load() == std::this_thread::get_id(); }

void Server::Serve() {
  if (FCTraceEnabled(FC_TRACE_BANNER)) {
    char tid[32];
    std::snprintf(tid, sizeof(tid), "%08lx", static_cast<unsigned long>(pthread_self()));
    FC_TRACE(FC_TRACE_BANNER, "General",
             "http::engine::detail::Server::Serve - PID:" << getpid() << " - TID:0x" << tid);
  }
  pthread_setname_np(pthread_self(), "HttpEngine");
  m_serverThread.store(std::this_thread::get_id());

  std::unique_lock<std::mutex> lock(m_mutex);
  // A call after the server has stopped finds STOPPED, skips the loop and reports nothing to
  // clients a second time.
  if (m_state == CREATED) m_state = RUNNING;
  const bool ran = m_state == RUNNING;
  while (m_state == RUNNING) {
    const bool pending = m_pendingTask;
    // Cleared before the walk over the connections: a task that completes during the walk sets the
    // flag again and gets the next round. Clearing it afterwards would lose that signal.
    m_pendingTask = false;
    // The walk, the ring and the poll run handlers, and these may call Stop or SignalPendingTask,
    // which take this same non-recursive mutex.
    lock.unlock();
    if (pending) engine_iterate(m_engine, &Server::RunCompletedTask, this);
    DrainRing();
    engine_poll(m_engine, kPollMilliseconds);
    lock.lock();
  }
  lock.unlock();
  // Runs before STOPPED is set, so the destructor keeps waiting while client handlers are told,
  // and without the lock, so they may call back into the server.
  if (ran) ReportStopToClients();
  lock.lock();
  m_state = STOPPED;
  m_serverThread.store(std::thread::id());
  // Notifying under the lock keeps the destructor, which needs the mutex to see STOPPED, from
  // destroying the condition variable during this call.
  m_served.notify_all();
}

// Asks the loop to end and returns without waiting for it. In any state but RUNNING it changes
// nothing.
void Server::Stop() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_engine != nullptr && m_state == RUNNING) {
      m_state = STOPPING;
      wake = true;
    }
  }
  if (wake) engine_wake(m_engine);
}

void Server::SignalPendingTask() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingTask = true;
  }
  engine_wake(m_engine);
}

void Server::SendRequest(const std::string& host, int port, const Request& request, ResponseHandler* handler) {
  Queue(new ClientRequest(host, port, request, handler, nullptr));
}

void Server::SendRequest(const std::string& host, int port, const Request& request,
                         std::unique_ptr<ResponseHandler> handler) {
  // Taken before the move, since the order in which call arguments are evaluated is unspecified
  // and get() could otherwise see an emptied pointer.
  ResponseHandler* raw = handler.get();
  Queue(new ClientRequest(host, port, request, raw, std::move(handler)));
}

// Takes ownership of the request. Once queued it belongs to the ring; when refused, it is reported
// and deleted here, on the caller's thread, before SendRequest returns.
void Server::Queue(ClientRequest* request) {
  switch (m_ring.Push(request)) {
    case RequestRing::QUEUED:
      // On the server thread itself the next loop drains the ring anyway.
      if (!IsServingThread()) engine_wake(m_engine);
      return;
    case RequestRing::FULL:
      FC_TRACE(FC_TRACE_ERROR, "General", "http::engine::detail::Server::SendRequest - request queue full");
      request->Report(TOO_MANY_REQUESTS);
      delete request;
      return;
    case RequestRing::CLOSED:
      // The server has stopped: no engine thread will ever serve it.
      request->Report(CONNECTION_RESET);
      delete request;
      return;
  }
}

void Server::DrainRing() {
  while (ClientRequest* request = m_ring.Pop()) {
    request->OpenConnection(m_engine);
    delete request;
  }
}

void Server::ReportStopToClients() {
  // Closing comes first: a request pushed after the last Pop would stay in the ring unanswered,
  // whereas a closed ring refuses it and Queue reports the reset.
  m_ring.Close();
  while (ClientRequest* request = m_ring.Pop()) {
    request->Report(CONNECTION_RESET);
    delete request;
  }
  engine_iterate(m_engine, &Server::ResetClientConnection, this);
}

int Server::ResetClientConnection(engine_connection* conn, engine_event) {
  Connection* object = static_cast<Connection*>(conn->connection_param);
  if (object == nullptr) return 0;
  // An answer in progress is marked finished rather than deleted; the object stays on its
  // connection for HandlePoll or HandleClose to remove.
  if (object->GetKind() == Connection::SERVER) {
    object->MarkFinished();
    return 0;
  }
  // Deleting an undelivered client connection reports CONNECTION_RESET, on
  // this (the server's) thread, before the server is gone.
  conn->connection_param = nullptr;
  delete object;
  return 0;
}

// The pending flag does not say whose task has completed, so the walk offers the call to each
// server connection it meets.
int Server::RunCompletedTask(engine_connection* conn, engine_event) {
  Connection* object = static_cast<Connection*>(conn->connection_param);
  if (object != nullptr && object->GetKind() == Connection::SERVER) {
    static_cast<ServerConnection*>(object)->RunCompletedTask();
  }
  return 0;
}

int Server::EngineEventHandler(engine_connection* conn, engine_event event) {
  Server* server = static_cast<Server*>(conn->server_param);
  Connection* object = static_cast<Connection*>(conn->connection_param);
  if (conn->websocket) {
    switch (event) {
      case ENGINE_EV_CONNECT:
      case ENGINE_EV_RESERVED:
        return 1;
      case ENGINE_EV_CLOSE:
        delete object;
        conn->connection_param = nullptr;
        return 1;
      case ENGINE_EV_REQUEST:
      case ENGINE_EV_BODY_BLOCK: {
        // Built from pointer and length, so zero bytes in the message are kept; a null content
        // gives an empty text.
        const std::string text(conn->content ? conn->content : "", conn->content ? conn->content_len : 0);
        FC_TRACE(FC_TRACE_LINK, "General", "Received on ws: " << text);
        engine_websocket_write(conn, ENGINE_WS_OP_TEXT, "ok", 2);
        return 1;
      }
      default:
        return 0;
    }
  }
  switch (event) {
    case ENGINE_EV_REQUEST:
    case ENGINE_EV_BODY_BLOCK:
      return server->HandleRequestEvent(conn, event);
    case ENGINE_EV_CLOSE:
      return server->HandleClose(conn);
    case ENGINE_EV_POLL:
      return HandlePoll(conn);
    case ENGINE_EV_CONNECT:
    case ENGINE_EV_RESERVED:
      return 1;
    case ENGINE_EV_REPLY:
      if (object != nullptr && object->GetKind() != Connection::SERVER) {
        // Detached first, so that a later close event finds no object to delete again. Delivery
        // must precede the delete, which would otherwise report CONNECTION_RESET.
        conn->connection_param = nullptr;
        static_cast<ClientConnection*>(object)->DeliverResponse();
        delete object;
      }
      return 0;
    case ENGINE_EV_MORE_OUTPUT:
      if (object != nullptr && !object->HandleMoreData() && object->HasFailed()) {
        // The answer cannot be completed: its Content-Length was promised.
        // An idle time-out of 0 closes the connection at the next poll, so
        // the peer sees the answer cut short instead of waiting for it.
        engine_set_idle_timeout(conn, 0);
      }
      return 0;
    default:
      return 0;
  }
}

int Server::HandlePoll(engine_connection* conn) {
  if (conn->method == nullptr) return 0;
  Connection* object = static_cast<Connection*>(conn->connection_param);
  // Without state the request can end once the whole body has passed: with 10000 bytes announced
  // and an offset of 8192 the answer is 0, at 10000 it is 1.
  if (object == nullptr) return conn->block_offset == conn->content_len ? 1 : 0;
  if (object->GetKind() != Connection::SERVER || !object->IsFinished()) return 0;
  // The answer is complete: the request ends once its output is sent, and
  // its state goes now so that it never speaks for a later request.
  conn->connection_param = nullptr;
  delete object;
  return 1;
}

// Runs the routes, then refuses a body that comes in blocks if no route took it. The refusal is
// tied to offset 0, so it is made at the first block and not repeated for later ones.
void Server::Dispatch(http::RequestContext& context, ResponseWriter& writer) {
  const bool answered = HandleRequest(context, writer);
  if (!answered && !context.HasWholeBody() && context.GetBlockOffset() == 0 && !writer.WroteStatus() &&
      !writer.IsDeferred()) {
    // Only routes marked for early delivery take bodies that come in blocks;
    // nobody took this one.
    FC_TRACE(FC_TRACE_ERROR, "General",
             "http::engine::detail::Server::HandleRequest - body of " << context.GetDataSize() << " bytes for "
                                                                      << context.GetUri() << " refused");
    WriteJSONError(REQUEST_TOO_LARGE, writer, "Request body too large");
  }
}

// Decides after a delivery whether the request goes on or ends. Needs a ServerConnection that
// already holds its writer in connection_param; it may delete that object, so callers must not use
// it afterwards.
int Server::Settle(engine_connection* conn, engine_event event, bool bodyComplete) {
  if (!bodyComplete) return 1;
  ServerConnection* object = static_cast<ServerConnection*>(conn->connection_param);
  ResponseWriter* writer = object->GetWriter();
  if (writer->GetDataSource() != nullptr) {
    // Pull output keeps the request open; the poll ends it once the source
    // has been sent.
    return 1;
  }
  // An unfinished deferred answer keeps its state here; HandlePoll ends the request once the
  // object is marked finished.
  if (writer->IsDeferred() && !object->IsFinished()) {
    return event == ENGINE_EV_REQUEST ? ENGINE_REQUEST_KEEP_OPEN : 1;
  }
  // The engine ends the request now; its state goes with it.
  writer->Finish();
  conn->connection_param = nullptr;
  delete object;
  return 1;
}

int Server::HandleRequestEvent(engine_connection* conn, engine_event event) {
  BOOST_ASSERT(conn->block_offset + conn->block_len <= conn->content_len);
  Connection* object = static_cast<Connection*>(conn->connection_param);
  const bool first = conn->block_offset == 0;
  uint32_t number = 0;
  if (first) {
    // Offset 0 marks a new request, also one without a body. Later blocks reuse the number kept in
    // the connection object, so all deliveries of one request share it.
    number = ++m_requestCounter;
    if (object != nullptr) {
      conn->connection_param = nullptr;
      delete object;
      object = nullptr;
    }
  } else {
    // A later block with no request state: nothing is listening for it.
    if (object == nullptr || object->GetKind() != Connection::SERVER) return 1;
    number = static_cast<ServerConnection*>(object)->GetRequestNumber();
  }

  const RequestMethod method = MethodStringToMethod(conn->method ? conn->method : "");
  if (method == UNKNOWN_METHOD) return 1;
  RequestContext context(number, conn->block_offset, conn->block_len, conn, method);
  // With 10000 bytes in blocks of 8192, the first delivery gives 8192 and is incomplete; the
  // second gives 8192 + 1808 and completes the body. An empty body is complete at once.
  const bool bodyComplete = conn->block_offset + conn->block_len >= conn->content_len;

  if (first) {
    // The writer starts on the stack, so a request answered within its first delivery needs no
    // connection object. It is moved to the heap when the answer is deferred, pulled from a
    // source, or still waiting for body blocks.
    ResponseWriter writer(conn);
    Dispatch(context, writer);
    if (writer.IsDeferred()) {
      // GetDeferredContext has already put a ServerConnection into connection_param, so the cast
      // finds one here.
      static_cast<ServerConnection*>(conn->connection_param)->TakeWriter(std::move(writer));
    } else if (bodyComplete && writer.GetDataSource() == nullptr) {
      writer.Finish();
      return 1;
    } else {
      // The raw source pointer stays valid through the move on the next line: the writer's
      // unique_ptr changes hands, the source itself stays where it is.
      ServerConnection* created = new ServerConnection(number, conn, writer.GetDataSource());
      created->TakeWriter(std::move(writer));
      conn->connection_param = created;
    }
    return Settle(conn, event, bodyComplete);
  }

  ResponseWriter* writer = static_cast<ServerConnection*>(object)->GetWriter();
  if (writer == nullptr) return 1;
  // Once a status is out, no later block may reach a handler again: a second
  // status would be a fatal assertion.
  if (!writer->WroteStatus()) Dispatch(context, *writer);
  return Settle(conn, event, bodyComplete);
}

int Server::HandleClose(engine_connection* conn) {
  Connection* object = static_cast<Connection*>(conn->connection_param);
  if (object != nullptr && object->GetKind() == Connection::SERVER) {
    BOOST_ASSERT(conn->block_offset <= conn->content_len);
    BOOST_ASSERT(conn->block_len == 0);
    ServerConnection* server = static_cast<ServerConnection*>(object);
    const RequestMethod method = MethodStringToMethod(conn->method ? conn->method : "");
    ResponseWriter* writer = server->GetWriter();
    // True for an offset strictly between the ends, such as 8192 of 10000. The handler then sees a
    // block of length 0 at that offset, which tells it that the rest will not come.
    if (conn->block_offset != 0 && conn->block_offset != conn->content_len && method != UNKNOWN_METHOD &&
        writer != nullptr && !writer->WroteStatus()) {
      // The body was cut off: routes that take blocks hear of it once.
      RequestContext context(server->GetRequestNumber(), conn->block_offset, 0, conn, method);
      HandleRequest(context, *writer);
    }
  }
  // For a client connection closed before its reply, this delete is what reports CONNECTION_RESET
  // to the handler.
  conn->connection_param = nullptr;
  delete object;
  return 1;
}

}  // namespace detail
}  // namespace engine
}  // namespace http
