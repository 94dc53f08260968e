// The objects the server keeps per engine connection (in its
// connection_param): the state of a server request whose answer outlives its
// first delivery (bodies in blocks, streamed answers, deferred answers), and
// the client side of an outgoing request until its response is delivered.
// Thread rules: created, used and deleted on the web server thread; only an
// AsyncTask of a server connection is completed from other threads.
#pragma once

#include <cstdint>
#include <memory>

#include "http/client.h"
#include "http/engine/engine_response_writer.h"
#include "http/response_writer.h"

struct engine_connection;

namespace http {
namespace engine {
namespace detail {

class Server;

class Connection {
 public:
  enum Kind { CLIENT = 0, SERVER_BOUND_CLIENT = 1, SERVER = 2 };

  Connection(Kind kind, engine_connection* conn, DataSource* source) : m_kind(kind), m_conn(conn), m_source(source) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  // True when nothing more is to be sent or received for the request.
  virtual bool IsFinished() const = 0;
  virtual void MarkFinished() = 0;

  Kind GetKind() const { return m_kind; }
  engine_connection* GetEngineConnection() const { return m_conn; }
  void SetDataSource(DataSource* source) { m_source = source; }
  // Pull output: appends the next piece of the data source (at most 16384
  // bytes) to the send buffer. Requires a data source (fatal otherwise).
  // Returns true while the source has more to give; false at its end or
  // after a read failure (logged).
  bool HandleMoreData();
  // True after the data source failed to deliver what it announced.
  bool HasFailed() const { return m_failed; }

 protected:
  bool SourceExhausted() const;

  Kind m_kind;
  engine_connection* m_conn;
  long m_pulled = 0;
  DataSource* m_source;  // not owned
  bool m_failed = false;
};

// A server request whose answer was not finished by its first delivery.
class ServerConnection : public Connection, public DeferredContext {
 public:
  ServerConnection(uint32_t requestNumber, engine_connection* conn, DataSource* source);
  // Cancels a deferred answer that is still waiting.
  ~ServerConnection() override;

  // Body complete, data source pulled to its size and the body written.
  bool IsFinished() const override;
  void MarkFinished() override {}

  std::shared_ptr<AsyncTask> NewAsyncTask(AsyncHandler* handler) override;

  uint32_t GetRequestNumber() const { return m_requestNumber; }
  // The writer of the request; null until the server has moved it in.
  ResponseWriter* GetWriter() const { return m_writer.get(); }
  void TakeWriter(ResponseWriter&& writer);
  // When the deferred task has completed, lets its handler write the answer
  // and drops the task.
  void RunCompletedTask();

 private:
  uint32_t m_requestNumber;
  std::unique_ptr<ResponseWriter> m_writer;
  std::shared_ptr<AsyncTask> m_task;
};

// An outgoing request between its connect and the delivery of its response.
// Its handler hears exactly one outcome: the response, or CONNECTION_RESET
// when the object goes first.
class ClientConnection : public Connection {
 public:
  // handler must outlive the object unless owned is the same handler.
  ClientConnection(engine_connection* conn, const Request& request, ResponseHandler* handler,
                   std::unique_ptr<ResponseHandler> owned);
  ~ClientConnection() override;

  bool IsFinished() const override { return m_finished; }
  void MarkFinished() override { m_finished = true; }
  // Hands the complete response to the handler, then marks the object
  // finished.
  void DeliverResponse();

 private:
  Request m_request;  // keeps the body alive while it is sent
  bool m_finished = false;
  ResponseHandler* m_handler;
  std::unique_ptr<ResponseHandler> m_ownedHandler;
};

// The live response of an outgoing request, valid during its delivery. A
// response cut short by the peer reports CONNECTION_RESET together with the
// bytes that did arrive.
class ResponseContext : public http::ResponseContext {
 public:
  // Requires: conn != nullptr (fatal otherwise).
  ResponseContext(uint32_t requestNumber, engine_connection* conn);
  ClientError GetClientError() const override;
  int GetStatus() const override;
  std::string GetHeader(const std::string& name) const override;
  void ForEachHeader(KeyValueIterator& iterator) const override;
  const void* GetData() const override;
  size_t GetDataSize() const override;
  http::ResponseContext* Clone() const override;

 private:
  engine_connection* m_client;
};

}  // namespace detail
}  // namespace engine
}  // namespace http
