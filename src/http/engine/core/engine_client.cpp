// Outgoing requests of the HTTP engine: the non-blocking connect and the
// reading of the response. Each request has its own connection, closed
// after the response, so a response ends at its Content-Length or, without
// one, when the peer closes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/engine/core/engine_internal.h"
#include "twfc/fctrace.h"

namespace {

// Opens outgoing connections and turns the bytes that come back into responses for the
// application. engine_connect registers a non-blocking socket with a client record, and
// engine_client_recv then runs on received data, taking the head first and waiting for the body.
// Its progress lives in head_len: 0 while a head is awaited, positive once one is parsed and
// removed from the buffer. engine_client_close settles what is still pending when the connection
// ends, and both paths hand over through Deliver.
bool ResolveIpv4(const char* host, in_addr* out) {
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return true;
}

// Hands the response (len body bytes at the start of the receive buffer) to
// the application and gets ready for another.
void Deliver(engine_http_conn* hc, size_t len, bool truncated) {
  // The head is already out of the receive buffer, so the body starts at its first byte. The
  // content pointer and the header strings refer to engine memory, so the body is removed and the
  // head freed only after the handler returns. A handler result of 0 closes the connection.
  engine_socket* sock = hc->sock;
  engine_connection& c = hc->conn;
  c.content = sock->recv.buf;
  c.content_len = len;
  c.block_offset = 0;
  c.block_len = 0;
  hc->response_truncated = truncated ? 1 : 0;
  if (engine_http_call(hc, ENGINE_EV_REPLY) == 0) sock->flags |= ENGINE_SF_CLOSE_NOW;
  iobuf_remove(&sock->recv, len);
  engine_http_free_head(hc);
  c.method = c.uri = c.http_version = c.query_string = nullptr;
  c.header_count = 0;
  c.content = nullptr;
  c.content_len = 0;
  c.status_code = 0;
  hc->head_len = 0;
  hc->content_length = 0;
  hc->response_truncated = 0;
}

// The body length a complete response head announces: -1 when it is
// framed by the connection's close.
int64_t BodyLength(engine_http_conn* hc) {
  int status = engine_response_status(&hc->conn);
  if (hc->head_request || status == 204 || status == 304) return 0;
  // content_length is 0 both for a missing header and for "Content-Length: 0", so the header
  // itself decides between waiting for the close and an empty body.
  if (engine_get_header(&hc->conn, "Content-Length") != nullptr) return hc->content_length;
  return -1;
}

bool TakeResponseHead(engine_http_conn* hc) {
  hc->head_len = engine_head_length(hc->sock->recv.buf, hc->sock->recv.len);
  if (hc->head_len > 0) engine_http_take_head(hc);
  // The method is looked at only after a successful parse, because a failed one sets head_len to
  // -1. The parser also accepts request lines, hence the check for "HTTP/".
  if (hc->head_len < 0 || (hc->head_len > 0 && strncmp(hc->conn.method, "HTTP/", 5) != 0)) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "engine_client_recv: malformed response head from " << hc->conn.remote_addr << ", connection dropped");
    hc->response_failed = 1;
    hc->sock->flags |= ENGINE_SF_CLOSE_NOW;
    return false;
  }
  return hc->head_len > 0;
}

}  // namespace

engine_connection* engine_connect(engine_server* server, const char* host, int port) {
  in_addr addr;
  if (server == nullptr || host == nullptr || port <= 0 || port > 65535 || !ResolveIpv4(host, &addr)) {
    FC_TRACE(FC_TRACE_ERROR, "General", "engine_connect: cannot resolve " << (host != nullptr ? host : "(null)"));
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // A non-blocking connect normally reports EINPROGRESS, and after EINTR the attempt goes on in
  // the background, so neither is a failure.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0 && errno != EINPROGRESS && errno != EAGAIN &&
      errno != EINTR) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "engine_connect: connect to " << host << ":" << port << " failed: " << strerror(errno));
    close(fd);
    return nullptr;
  }
  // Even a connect that completed at once is reported by the next poll, so
  // the application always learns of it the same way.
  engine_socket* sock = engine_socket_add(server, fd, ENGINE_SF_CONNECTING);
  if (sock == nullptr) {
    close(fd);
    return nullptr;
  }
  sock->peer = sa;
  engine_http_conn* hc = engine_http_new_record(sock, ENGINE_ENDPOINT_CLIENT);
  if (hc == nullptr) {
    // The descriptor now belongs to the registered socket, so it is flagged for closing instead of
    // being closed here.
    sock->flags |= ENGINE_SF_CLOSE_NOW;
    return nullptr;
  }
  inet_ntop(AF_INET, &addr, hc->conn.remote_addr, sizeof(hc->conn.remote_addr));
  hc->conn.remote_port = static_cast<uint16_t>(port);
  return &hc->conn;
}

void engine_client_recv(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  // Deliver sets head_len back to 0, so the next pass looks for another head, and a handler that
  // asked for the close ends the loop.
  while (!hc->response_failed && !(sock->flags & ENGINE_SF_CLOSE_NOW)) {
    if (hc->head_len == 0 && !TakeResponseHead(hc)) return;
    int status = engine_response_status(&hc->conn);
    if (status >= 100 && status < 200) {
      // An interim answer (100 Continue): the final one follows.
      engine_http_free_head(hc);
      hc->head_len = 0;
      hc->conn.method = hc->conn.uri = hc->conn.http_version = nullptr;
      hc->conn.header_count = 0;
      continue;
    }
    int64_t body = BodyLength(hc);
    // The parsed head is kept for the next call: with a length of 10 and 4 bytes buffered nothing
    // is delivered yet. A body of unknown length waits for engine_client_close.
    if (body < 0 || static_cast<int64_t>(sock->recv.len) < body) return;
    Deliver(hc, static_cast<size_t>(body), false);
  }
}

void engine_client_close(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  if (hc->response_failed) return;
  if (hc->head_len == 0) {
    if (sock->recv.len == 0) return;
    if (!TakeResponseHead(hc)) {
      if (!hc->response_failed) {
        FC_TRACE(FC_TRACE_ERROR, "General",
                 "engine_client_close: " << hc->conn.remote_addr << " closed within the response head");
      }
      return;
    }
  }
  int status = engine_response_status(&hc->conn);
  // An interim answer with no final one behind it is not delivered.
  if (status >= 100 && status < 200) return;
  int64_t body = BodyLength(hc);
  size_t len = sock->recv.len;
  bool truncated = false;
  // With 10 bytes announced and 4 received, the 4 are delivered as truncated. Without an announced
  // length, everything buffered counts as the complete body.
  if (body >= 0 && static_cast<int64_t>(len) >= body) {
    len = static_cast<size_t>(body);
  } else if (body >= 0) {
    truncated = true;
    FC_TRACE(FC_TRACE_ERROR, "General",
             "engine_client_close: response of " << hc->conn.remote_addr << " cut short at " << len << " of " << body
                                                 << " bytes");
  }
  Deliver(hc, len, truncated);
}

// In a parsed response line the method field holds the "HTTP/" token and the uri field the status
// code. Anything but exactly three digits yields 500.
int engine_response_status(const engine_connection* conn) {
  if (conn->method == nullptr || strncmp(conn->method, "HTTP/", 5) != 0 || conn->uri == nullptr) return 500;
  const char* s = conn->uri;
  if (strlen(s) != 3) return 500;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (s[i] < '0' || s[i] > '9') return 500;
    code = code * 10 + (s[i] - '0');
  }
  return code;
}

// Meaningful only inside the reply handler, since Deliver clears the flag afterwards.
int engine_response_truncated(const engine_connection* conn) { return engine_http_of(conn)->response_truncated; }
