/*
 * Takes an outgoing HTTP request from the thread that makes it to the polling thread and turns it
 * into bytes on an engine connection. A request waits in the RequestRing until the consumer pops
 * it; OpenConnection then checks its text, connects, writes head and body into the send buffer and
 * passes the handler on to a new ClientConnection. m_settled records that the outcome was reported
 * or that this duty has moved on, which keeps a request from calling its handler twice.
 */
#include "http/engine/client_request.h"

#include <strings.h>

#include <cstring>

#include "http/engine/connection.h"
#include "http/engine/core/engine.h"
#include "twfc/fctrace.h"

namespace http {
namespace engine {
namespace detail {

namespace {

const long kPieceBytes = 16384;

// Text that goes into the request head as it stands: a line break or NUL
// would let a caller's value add headers or end the head early.
bool IsHeadText(const std::string& text) {
  // NUL needs its own search by character, because a set given as a C string ends at its first
  // NUL.
  return text.find_first_of("\r\n", 0) == std::string::npos && text.find('\0') == std::string::npos;
}

}  // namespace

ClientRequest::ClientRequest(const std::string& host, int port, const Request& request, ResponseHandler* handler,
                             std::unique_ptr<ResponseHandler> owned)
    : m_host(host), m_port(port), m_request(request), m_handler(handler), m_ownedHandler(std::move(owned)) {}

ClientRequest::~ClientRequest() {
  // Runs before the members are destroyed, so an owned handler is still alive to hear the error.
  if (!m_settled) Report(CONNECTION_RESET);
}

void ClientRequest::Report(ClientError error) {
  if (m_settled) return;
  // Set before the handler is called, so a Report made from within that call returns at once.
  m_settled = true;
  generic::ErrorResponseContext context(m_requestNumber, error);
  m_handler->HandleResponse(context);
}

bool ClientRequest::IsWellFormed() const {
  const std::string& uri = m_request.GetUri();
  if (uri.empty() || uri.find(' ') != std::string::npos || !IsHeadText(uri)) return false;
  if (m_request.GetQueryString().find(' ') != std::string::npos || !IsHeadText(m_request.GetQueryString())) {
    return false;
  }
  if (!IsHeadText(m_host)) return false;
  for (const auto& header : m_request.GetHeaders()) {
    // A colon or blank would end the name early: "X-A: b" as a name would be read as X-A with a
    // value. Values may hold both.
    if (header.first.empty() || header.first.find_first_of(": ") != std::string::npos || !IsHeadText(header.first) ||
        !IsHeadText(header.second)) {
      return false;
    }
  }
  return true;
}

ClientConnection* ClientRequest::OpenConnection(engine_server* engine) {
  if (!IsWellFormed()) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "http::engine::detail::ClientRequest::OpenConnection - refused a request to "
                 << m_host.c_str() << ":" << m_port << " with a line break or blank in its head");
    Report(CONNECT_FAILED);
    return nullptr;
  }
  const int timeout = m_request.GetTimeoutSeconds();
  engine_connection* conn = engine_connect(engine, m_host.c_str(), m_port);
  if (conn == nullptr) {
    Report(CONNECT_FAILED);
    return nullptr;
  }
  // Zero or less keeps the engine's default idle time-out.
  if (timeout > 0) engine_set_idle_timeout(conn, timeout);

  const std::string& query = m_request.GetQueryString();
  engine_printf(conn, "%s %s%s%s HTTP/1.1\r\n", MethodToMethodString(m_request.GetMethod()), m_request.GetUri().c_str(),
                query.empty() ? "" : "?", query.c_str());
  engine_send_header(conn, "Connection", "close");
  bool hasHost = false;
  for (const auto& header : m_request.GetHeaders()) {
    // The head already carries "Connection: close", so the caller's own choice is dropped rather
    // than sent as a second, contradicting line.
    if (strcasecmp(header.first.c_str(), "connection") == 0) continue;
    if (strcasecmp(header.first.c_str(), "host") == 0) hasHost = true;
    engine_send_header(conn, header.first.c_str(), header.second.c_str());
  }
  if (!hasHost) {
    // Port 80 is the HTTP default and is left out; host "box" with port 8080 gives "box:8080". A
    // Host header from the caller takes precedence.
    const std::string host = m_port == 80 ? m_host : m_host + ":" + std::to_string(m_port);
    engine_send_header(conn, "Host", host.c_str());
  }
  engine_write(conn, "\r\n", 2);

  DataSource* source = m_request.GetDataSource();
  if (source == nullptr) {
    if (m_request.GetData() != nullptr && m_request.GetDataLength() > 0) {
      engine_write(conn, m_request.GetData(), static_cast<size_t>(m_request.GetDataLength()));
    }
  } else {
    // An outgoing connection cannot leave pull output once the body is sent
    // without being closed, so the source is copied in whole here.
    char piece[kPieceBytes];
    // With full reads, a 40000-byte source goes out as 16384, 16384 and 7232 bytes. A read of zero
    // or less ends the loop, which could otherwise spin at the same offset.
    for (long offset = 0; offset < source->m_size;) {
      const long count = source->Read(piece, offset, kPieceBytes);
      if (count <= 0) {
        FC_TRACE(FC_TRACE_LIFE, "General", "ClientConnection::HandleMoreData: Failed to read at " << offset);
        break;
      }
      engine_write(conn, piece, static_cast<size_t>(count));
      offset += count;
    }
  }

  // From here the ClientConnection owes the handler its outcome; without this flag the destructor
  // would report CONNECTION_RESET as well.
  m_settled = true;
  ClientConnection* object = new ClientConnection(conn, m_request, m_handler, std::move(m_ownedHandler));
  conn->connection_param = object;
  return object;
}

RequestRing::RequestRing() {
  for (auto& slot : m_slots) slot = nullptr;
}

RequestRing::PushResult RequestRing::Push(ClientRequest* request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return CLOSED;
  const unsigned write = m_write.load(std::memory_order_relaxed);
  const unsigned next = (write + 1) % kSlots;
  // One slot stays empty, since equal indexes mean an empty ring. With m_read at 0 and m_write at
  // 63, next wraps to 0 and the push is refused. The caller still holds a request that was not
  // queued.
  if (next == m_read.load(std::memory_order_acquire)) return FULL;
  m_slots[write] = request;
  // The release store comes after the slot is filled; paired with the acquire load in Pop, it
  // ensures the consumer sees the pointer.
  m_write.store(next, std::memory_order_release);
  return QUEUED;
}

ClientRequest* RequestRing::Pop() {
  const unsigned read = m_read.load(std::memory_order_relaxed);
  if (read == m_write.load(std::memory_order_acquire)) return nullptr;
  ClientRequest* request = m_slots[read];
  m_slots[read] = nullptr;
  // Frees the slot only after it was read and cleared, so a producer cannot fill it while Pop
  // still uses it.
  m_read.store((read + 1) % kSlots, std::memory_order_release);
  return request;
}

void RequestRing::Close() {
  // Sharing the mutex with Push means that no request can enter the ring once Close has returned.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
}

}  // namespace detail
}  // namespace engine
}  // namespace http
