/*
 * Keeps the state of HTTP exchanges that last longer than one engine event. Connection feeds a
 * data source into the send buffer piece by piece, with m_pulled as its position. ServerConnection
 * adds the response writer and at most one deferred task, whose handler writes the answer once the
 * task has completed. ClientConnection holds an outgoing request until its response is delivered
 * or the object is destroyed, and ResponseContext reads that response straight from the engine
 * connection.
 */
#include "http/engine/connection.h"

#include <boost/assert.hpp>

#include "http/engine/core/engine.h"
#include "http/engine/engine_server.h"
#include "twfc/fctrace.h"

namespace http {
namespace engine {
namespace detail {

namespace {
const long kPullPieceBytes = 16384;
}  // namespace

// No source counts as exhausted, so an answer without pull output is not held back by this test.
bool Connection::SourceExhausted() const { return m_source == nullptr || m_pulled >= m_source->m_size; }

bool Connection::HandleMoreData() {
  BOOST_ASSERT(m_source != NULL);
  char buffer[kPullPieceBytes];
  const long count = m_source->Read(buffer, m_pulled, kPullPieceBytes);
  if (count < 0) {
    FC_TRACE(FC_TRACE_LIFE, "General", "ClientConnection::HandleMoreData: Failed to read at " << m_pulled);
    m_failed = true;
    return false;
  }
  if (count > 0) {
    m_pulled += count;
    engine_write(m_conn, buffer, static_cast<size_t>(count));
  } else if (m_pulled < m_source->m_size) {
    // A source that ends before its announced size would leave the peer
    // waiting for bytes that never come: give up on the connection.
    FC_TRACE(FC_TRACE_ERROR, "General",
             "http::engine::detail::Connection::HandleMoreData - source ended at " << m_pulled << " of "
                                                                                   << m_source->m_size << " bytes");
    m_failed = true;
    return false;
  }
  // For a source of 40000 bytes read in full pieces, m_pulled goes 16384, 32768, 40000, and the
  // third call returns false.
  return m_pulled < m_source->m_size;
}

ServerConnection::ServerConnection(uint32_t requestNumber, engine_connection* conn, DataSource* source)
    : Connection(SERVER, conn, source), m_requestNumber(requestNumber) {}

ServerConnection::~ServerConnection() {
  if (m_task) m_task->Cancel();
}

bool ServerConnection::IsFinished() const {
  const engine_connection* c = m_conn;
  // Bytes before this event plus those in it: 16384 + 16384 of a declared 40000 means that more of
  // the body is still to come. Without a body both sides are 0 and the test passes.
  if (c->block_offset + c->block_len < c->content_len) return false;
  if (!SourceExhausted()) return false;
  return m_writer && m_writer->WroteData();
}

std::shared_ptr<AsyncTask> ServerConnection::NewAsyncTask(AsyncHandler* handler) {
  BOOST_ASSERT(handler != NULL);
  Server* server = static_cast<Server*>(m_conn->server_param);
  // The destructor and RunCompletedTask know only m_task, so an earlier task is cancelled before
  // its pointer is replaced.
  if (m_task) m_task->Cancel();
  m_task = std::make_shared<AsyncTask>(handler, [server] { server->SignalPendingTask(); });
  return m_task;
}

void ServerConnection::TakeWriter(ResponseWriter&& writer) {
  m_writer.reset(new ResponseWriter(std::move(writer)));
  // A writer without a source leaves the one given to the constructor or SetDataSource in place.
  if (m_writer->GetDataSource() != nullptr) m_source = m_writer->GetDataSource();
}

void ServerConnection::RunCompletedTask() {
  if (!m_task || !m_writer || m_task->GetState() != AsyncTask::COMPLETED) return;
  // Moving the task out first empties m_task, so a new task started from within WriteAnswer is
  // kept, while the local pointer holds the old task and its handler until the end.
  std::shared_ptr<AsyncTask> task = std::move(m_task);
  task->Handler().WriteAnswer(*m_writer);
  if (m_writer->GetDataSource() != nullptr) m_source = m_writer->GetDataSource();
  const engine_connection* c = m_conn;
  // While body blocks are still due, the writer is left unfinished.
  if (c->block_offset + c->block_len >= c->content_len) m_writer->Finish();
}

ClientConnection::ClientConnection(engine_connection* conn, const Request& request, ResponseHandler* handler,
                                   std::unique_ptr<ResponseHandler> owned)
    : Connection(CLIENT, conn, nullptr), m_request(request), m_handler(handler), m_ownedHandler(std::move(owned)) {}

ClientConnection::~ClientConnection() {
  if (!m_finished) {
    // The handler is called before the members are destroyed, so an owned one is still valid here.
    generic::ErrorResponseContext reset(0, CONNECTION_RESET);
    m_handler->HandleResponse(reset);
  }
}

void ClientConnection::DeliverResponse() {
  if (m_finished) return;
  ResponseContext response(0, m_conn);
  // Marked before the handler runs, so neither a nested call nor the destructor can give it a
  // second outcome.
  MarkFinished();
  m_handler->HandleResponse(response);
}

ResponseContext::ResponseContext(uint32_t requestNumber, engine_connection* conn)
    : http::ResponseContext(requestNumber), m_client(conn) {
  BOOST_ASSERT(m_client != NULL);
}

ClientError ResponseContext::GetClientError() const {
  // Status, headers and the bytes received stay readable even when this returns CONNECTION_RESET.
  return engine_response_truncated(m_client) ? CONNECTION_RESET : NO_ERROR;
}

int ResponseContext::GetStatus() const { return engine_response_status(m_client); }

std::string ResponseContext::GetHeader(const std::string& name) const {
  const char* value = engine_get_header(m_client, name.c_str());
  // An absent header and one with an empty value look the same to the caller.
  return value ? value : "";
}

void ResponseContext::ForEachHeader(KeyValueIterator& iterator) const {
  for (int i = 0; i < m_client->header_count; ++i) {
    // The iterator ends the walk early by returning false.
    if (!iterator(m_client->headers[i].name, m_client->headers[i].value)) return;
  }
}

// Points into the engine's receive buffer, so it must not be kept beyond the delivery.
const void* ResponseContext::GetData() const { return m_client->content; }

size_t ResponseContext::GetDataSize() const { return m_client->content_len; }

http::ResponseContext* ResponseContext::Clone() const { return new generic::CopiedResponseContext(*this); }

}  // namespace detail
}  // namespace engine
}  // namespace http
