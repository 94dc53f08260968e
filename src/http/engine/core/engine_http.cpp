// HTTP layer of the engine: one record per HTTP connection, request heads,
// size limits, body delivery whole or in blocks, the keep-alive rule, the
// engine's own error answers and the primitives the application answers
// with.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/engine/core/engine_internal.h"
#include "twfc/fctrace.h"

namespace {

const char* const kMethods[] = {"GET", "POST", "HEAD", "CONNECT", "PUT", "DELETE", "OPTIONS", "PROPFIND", "MKCOL"};

bool IsBlank(char c) { return c == ' '; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// The token at p, terminated at its first blank; p moves past the run of
// blanks behind it but never past the end of the line.
char* NextToken(char*& p) {
  char* start = p;
  p += strcspn(p, " \r\n");
  if (IsBlank(*p)) {
    *p++ = '\0';
    while (IsBlank(*p)) ++p;
  }
  return start;
}

// The rest of the line at p, terminated at its CR or LF; p moves to the
// start of the next line.
char* RestOfLine(char*& p) {
  char* start = p;
  p += strcspn(p, "\r\n");
  if (*p == '\r') {
    *p++ = '\0';
    if (*p == '\n') ++p;
  } else if (*p == '\n') {
    *p++ = '\0';
  }
  return start;
}

bool IsKnownMethod(const char* m) {
  for (const char* known : kMethods) {
    if (strcmp(m, known) == 0) return true;
  }
  return false;
}

// "Content-Length" must be plain decimal digits that fit a signed 64-bit
// number; anything else would let the body framing be misread.
bool ParseContentLength(const char* text, int64_t* out) {
  const char* s = text;
  while (*s == ' ') ++s;
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    int digit = *s - '0';
    if (v > (INT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
    ++s;
  }
  while (*s == ' ') ++s;
  if (*s != '\0') return false;
  *out = v;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

engine_http_conn* engine_http_new_record(engine_socket* sock, engine_endpoint endpoint) {
  engine_http_conn* hc = static_cast<engine_http_conn*>(calloc(1, sizeof(engine_http_conn)));
  if (hc == nullptr) return nullptr;
  hc->sock = sock;
  hc->server = sock->server;
  hc->endpoint = endpoint;
  hc->conn.server_param = sock->server->application;
  sock->http = hc;
  return hc;
}

namespace {

void FillAddresses(engine_http_conn* hc) {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  const sockaddr_in& peer = hc->sock->peer;
  inet_ntop(AF_INET, &peer.sin_addr, hc->conn.remote_addr, sizeof(hc->conn.remote_addr));
  hc->conn.remote_port = ntohs(peer.sin_port);
  if (getsockname(hc->sock->fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    inet_ntop(AF_INET, &sa.sin_addr, hc->conn.local_addr, sizeof(hc->conn.local_addr));
    hc->conn.local_port = ntohs(sa.sin_port);
  }
}

}  // namespace

int engine_http_call(engine_http_conn* hc, engine_event ev) {
  engine_handler handler = hc->server->handler;
  return handler != nullptr ? handler(&hc->conn, ev) : 0;
}

namespace {

void ResetRequest(engine_http_conn* hc) {
  engine_connection& c = hc->conn;
  engine_http_free_head(hc);
  c.method = c.uri = c.http_version = c.query_string = nullptr;
  c.header_count = 0;
  c.content = nullptr;
  c.content_len = c.block_len = c.block_offset = 0;
  c.websocket = 0;
  c.status_code = 0;
  c.ws_first_byte = 0;
  hc->endpoint = hc->endpoint == ENGINE_ENDPOINT_CLIENT ? ENGINE_ENDPOINT_CLIENT : ENGINE_ENDPOINT_NONE;
  hc->head_len = 0;
  hc->content_length = 0;
  hc->body_removed = 0;
  hc->ws_closing = 0;
  hc->head_started_us = 0;
  hc->sock->flags &= ~(ENGINE_SF_FINISH | ENGINE_SF_CONNECTING | ENGINE_SF_CLOSE_NOW | ENGINE_SF_BODY_BLOCKS |
                       ENGINE_SF_PULL | ENGINE_SF_PULL_AGAIN | ENGINE_SF_IN_SERVICE | ENGINE_SF_PAUSED);
}

// Ends the current request; returns true when the connection stays open for
// the next one.
bool EndRequest(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  engine_connection& c = hc->conn;
  bool keep = false;
  if (c.method != nullptr && !c.websocket && (strcmp(c.method, "GET") == 0 || hc->endpoint == ENGINE_ENDPOINT_APP)) {
    const char* connection = engine_get_header(&c, "Connection");
    if (connection != nullptr) {
      keep = strcasecmp(connection, "keep-alive") == 0;
    } else {
      keep = c.http_version != nullptr && strcmp(c.http_version, "1.1") == 0;
    }
  }
  // A request whose body framing is unknown leaves bytes that must never be
  // read as the next request.
  if (hc->close_after) {
    keep = false;
    hc->close_after = 0;
  }
  // Body bytes still on their way would be read as the next request.
  size_t declared = static_cast<size_t>(hc->content_length);
  size_t body_left = declared > hc->body_removed ? declared - hc->body_removed : 0;
  if (body_left > sock->recv.len) {
    keep = false;
    body_left = sock->recv.len;
  }
  iobuf_remove(&sock->recv, body_left);
  // Between requests a connection holds no buffer.
  if (sock->recv.len == 0) iobuf_free(&sock->recv);
  ResetRequest(hc);
  if (!keep) sock->flags |= sock->send.len > 0 ? ENGINE_SF_FINISH : ENGINE_SF_CLOSE_NOW;
  return keep;
}

void SendError(engine_http_conn* hc, int code) {
  hc->conn.status_code = code;
  if (engine_http_call(hc, ENGINE_EV_HTTP_ERROR) != 1) {
    const char* reason = engine_status_reason(code);
    char body[64];
    int body_len = 0;
    if (code != 204 && (code < 300 || code > 399)) body_len = snprintf(body, sizeof(body), "%d %s\n", code, reason);
    engine_printf(&hc->conn, "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nContent-Type: text/plain\r\n\r\n", code, reason,
                  body_len);
    // The answer to HEAD tells the length of the body it does not carry.
    const char* method = hc->conn.method;
    if (method == nullptr || strcmp(method, "HEAD") != 0) engine_write(&hc->conn, body, static_cast<size_t>(body_len));
  }
}

// Carries a Content-Length so that a kept-alive client knows where it ends.
const char kOptionsAnswer[] =
    "HTTP/1.1 200 OK\r\nAllow: GET, POST, HEAD, CONNECT, PUT, DELETE, OPTIONS, PROPFIND, MKCOL\r\nDAV: 1\r\n"
    "Content-Length: 0\r\n\r\n";

enum Delivery { WAITING, OPEN, ENDED };

// Whole-body delivery: once every byte of the body is buffered.
Delivery DeliverWhole(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  engine_connection& c = hc->conn;
  if (sock->recv.len < c.content_len) return WAITING;
  c.block_offset = 0;
  c.block_len = c.content_len;
  c.content = sock->recv.buf;
  sock->flags |= ENGINE_SF_IN_SERVICE;
  int result = engine_http_call(hc, ENGINE_EV_REQUEST);
  c.block_len = 0;
  c.block_offset = c.content_len;
  if (result == ENGINE_REQUEST_ANSWERED) return (sock->flags & ENGINE_SF_PULL) ? OPEN : ENDED;
  if (result == ENGINE_REQUEST_NOT_ANSWERED) {
    if (c.method != nullptr && strcmp(c.method, "OPTIONS") == 0) {
      c.status_code = 200;
      engine_write(&c, kOptionsAnswer, sizeof(kOptionsAnswer) - 1);
    } else {
      SendError(hc, 404);
    }
    return ENDED;
  }
  return OPEN;
}

// Block delivery. A block never reaches past the body, so bytes pipelined
// behind it start the next request.
Delivery DeliverBlocks(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  engine_connection& c = hc->conn;
  const size_t threshold = ENGINE_BODY_BLOCK_BYTES;
  size_t remaining = c.content_len - c.block_offset;
  size_t available = sock->recv.len < remaining ? sock->recv.len : remaining;
  if (available == 0 || (available < threshold && available < remaining)) return WAITING;
  c.block_len = available;
  c.content = sock->recv.buf;
  int result = engine_http_call(hc, ENGINE_EV_BODY_BLOCK);
  c.block_len = 0;
  if (result == 0) {
    sock->flags |= ENGINE_SF_PAUSED;
    return WAITING;
  }
  sock->flags &= ~ENGINE_SF_PAUSED;
  c.block_offset += available;
  hc->body_removed += available;
  iobuf_remove(&sock->recv, available);
  if (c.block_offset < c.content_len) return WAITING;
  sock->flags |= ENGINE_SF_IN_SERVICE;
  return (sock->flags & ENGINE_SF_PULL) ? OPEN : ENDED;
}

}  // namespace

// Copies the complete head out of the receive buffer and parses it. The
// copy and its header table share one block, taken from the pool.
void engine_http_take_head(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  size_t len = static_cast<size_t>(hc->head_len);
  const size_t table = sizeof(engine_header) * ENGINE_MAX_HEADERS;
  engine_http_free_head(hc);
  hc->head_block_size = table + len + 1;
  hc->head_block = engine_pool_take(hc->head_block_size);
  if (hc->head_block == nullptr) {
    hc->head_len = -1;
    return;
  }
  hc->head = static_cast<char*>(hc->head_block) + table;
  memcpy(hc->head, sock->recv.buf, len);
  hc->head[len] = '\0';
  iobuf_remove(&sock->recv, len);
  if (engine_parse_head(hc->head, len, &hc->conn, static_cast<engine_header*>(hc->head_block), &hc->content_length) !=
      0) {
    hc->head_len = -1;
    return;
  }
  if (hc->endpoint == ENGINE_ENDPOINT_CLIENT) return;
  if (strncmp(hc->conn.method, "HTTP/", 5) == 0) {
    // A response line is no request.
    hc->head_len = -1;
    return;
  }
  if (hc->conn.uri != nullptr) engine_normalize_uri(const_cast<char*>(hc->conn.uri));
  uint32_t max = hc->server->max_request_len;
  if (max != 0 && hc->content_length > static_cast<int64_t>(max)) sock->flags |= ENGINE_SF_BODY_BLOCKS;
}

void engine_http_free_head(engine_http_conn* hc) {
  if (hc->head_block != nullptr) engine_pool_give(hc->head_block, hc->head_block_size);
  hc->head_block = nullptr;
  hc->head = nullptr;
  hc->conn.headers = nullptr;
  hc->conn.header_count = 0;
}

namespace {

// The first failing check of a received chunk, or 0.
int CheckRequest(engine_http_conn* hc) {
  const engine_connection& c = hc->conn;
  size_t buffered = hc->sock->recv.len;
  uint32_t max = hc->server->max_request_len;
  if (hc->head_len < 0) return 400;
  if (hc->head_len > 0 && c.uri[0] != '/' && strcmp(c.uri, "*") != 0) return 400;
  if (hc->head_len == 0 && buffered > ENGINE_MAX_HEAD_BYTES) return 413;
  size_t counted = buffered;
  if (hc->sock->flags & ENGINE_SF_BODY_BLOCKS) {
    // Bytes of a body that comes in blocks are consumed block by block;
    // only what lies beyond that body counts against the limit.
    size_t remaining = static_cast<size_t>(hc->content_length) - c.block_offset;
    counted = buffered > remaining ? buffered - remaining : 0;
  }
  if (max != 0 && counted > max) return 413;
  if (hc->head_len > 0 && strcmp(c.http_version, "1.0") != 0 && strcmp(c.http_version, "1.1") != 0) return 505;
  // Bodies are framed by Content-Length alone; chunk data must not be read
  // as the next request, so such a request is refused and its connection
  // closed.
  if (hc->head_len > 0 && hc->endpoint == ENGINE_ENDPOINT_NONE &&
      engine_get_header(&c, "Transfer-Encoding") != nullptr) {
    hc->close_after = 1;
    return 501;
  }
  return 0;
}

// Serves what the receive buffer of a server connection holds: heads,
// bodies and, after an upgrade, WebSocket frames; pipelined requests one
// after the other.
void ProcessInput(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  for (;;) {
    if (sock->flags & (ENGINE_SF_FINISH | ENGINE_SF_CLOSE_NOW)) {
      // The connection is on its way out; what still arrives is dropped so
      // that a flooding peer cannot grow the buffer.
      if (hc->endpoint == ENGINE_ENDPOINT_NONE) iobuf_free(&sock->recv);
      return;
    }
    if (hc->conn.websocket && hc->endpoint == ENGINE_ENDPOINT_APP) {
      engine_ws_process(hc);
      return;
    }
    if (hc->endpoint == ENGINE_ENDPOINT_NONE) {
      // Pipelined requests wait while the answers so far are not taken; the
      // pause offers them again at every poll.
      if (sock->send.len > ENGINE_MAX_PENDING_OUTPUT) {
        sock->flags |= ENGINE_SF_PAUSED;
        return;
      }
      sock->flags &= ~ENGINE_SF_PAUSED;
    }
    if (hc->endpoint == ENGINE_ENDPOINT_NONE && hc->head_len == 0) {
      if (hc->head_started_us == 0 && sock->recv.len > 0) hc->head_started_us = engine_now_us();
      hc->head_len = engine_head_length(sock->recv.buf, sock->recv.len);
      if (hc->head_len > 0) engine_http_take_head(hc);
    }
    int error = CheckRequest(hc);
    if (error != 0) {
      FC_TRACE(FC_TRACE_PROTOCOL, "General",
               "engine_poll: refused a request from " << hc->conn.remote_addr << " with " << error);
      SendError(hc, error);
      if (!EndRequest(hc) || sock->recv.len == 0) return;
      continue;
    }
    if (hc->head_len == 0) return;
    engine_connection& c = hc->conn;
    if (hc->endpoint == ENGINE_ENDPOINT_NONE) {
      const char* key = engine_get_header(&c, "Sec-WebSocket-Key");
      if (key != nullptr && engine_get_header(&c, "Sec-WebSocket-Version") != nullptr) {
        c.websocket = 1;
        if (engine_http_call(hc, ENGINE_EV_WS_HANDSHAKE) == 0) engine_websocket_handshake(&c, key);
      }
      const char* expect = engine_get_header(&c, "Expect");
      if (expect != nullptr && strcasecmp(expect, "100-continue") == 0) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        engine_write(&c, kContinue, sizeof(kContinue) - 1);
      }
      hc->endpoint = ENGINE_ENDPOINT_APP;
      c.content_len = static_cast<size_t>(hc->content_length);
      c.content = sock->recv.buf;
      if (c.websocket) continue;
    }
    if (sock->flags & ENGINE_SF_IN_SERVICE) return;
    Delivery d = (sock->flags & ENGINE_SF_BODY_BLOCKS) ? DeliverBlocks(hc) : DeliverWhole(hc);
    if (d != ENDED) return;
    if (!EndRequest(hc) || sock->recv.len == 0) return;
  }
}

// Closes the record of a socket: an outgoing one first delivers what it
// has, then the application hears of the close and the record goes.
void CloseRecord(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  if (hc->endpoint == ENGINE_ENDPOINT_CLIENT) engine_client_close(hc);
  engine_http_call(hc, ENGINE_EV_CLOSE);
  ResetRequest(hc);
  sock->http = nullptr;
  free(hc);
}

void OnPoll(engine_http_conn* hc, int64_t now_us) {
  engine_socket* sock = hc->sock;
  if (engine_http_call(hc, ENGINE_EV_POLL) == 1) sock->flags |= ENGINE_SF_FINISH;
  if (hc->conn.websocket && hc->endpoint == ENGINE_ENDPOINT_APP) engine_ws_poll(hc, now_us);
  if (sock->last_io_us + static_cast<int64_t>(sock->idle_timeout_s) * 1000000 < now_us) {
    FC_TRACE(FC_TRACE_PROTOCOL, "General", "engine_poll: idle connection of " << hc->conn.remote_addr << " closed");
    CloseRecord(hc);
    sock->flags |= ENGINE_SF_CLOSE_NOW;
    return;
  }
  // Every byte restarts the idle time, so a head that trickles in has a
  // deadline of its own from its first byte.
  if (hc->endpoint == ENGINE_ENDPOINT_NONE && hc->head_len == 0 && hc->head_started_us != 0 &&
      hc->head_started_us + static_cast<int64_t>(hc->server->head_timeout_s) * 1000000 < now_us) {
    FC_TRACE(FC_TRACE_PROTOCOL, "General",
             "engine_poll: request head of " << hc->conn.remote_addr << " not complete within "
                                             << hc->server->head_timeout_s << " s, connection closed");
    CloseRecord(hc);
    sock->flags |= ENGINE_SF_CLOSE_NOW;
  }
}

}  // namespace

// ---- Head parsing -------------------------------------------------------------

int64_t engine_head_length(const char* buf, size_t len) {
  static const struct Refused {
    unsigned char c[256];
    Refused() : c() {
      for (int i = 0; i < 0x20; ++i) c[i] = 1;
      c[0x7f] = 1;
      c['\r'] = 0;
      c['\n'] = 0;
    }
  } kRefused;
  // The end first (memchr looks at many bytes per step), then one pass
  // over the bytes before it for those that cannot be in a head.
  size_t end = 0;
  for (const char* nl = static_cast<const char*>(memchr(buf, '\n', len)); nl != nullptr;
       nl = static_cast<const char*>(memchr(nl + 1, '\n', len - static_cast<size_t>(nl + 1 - buf)))) {
    const size_t i = static_cast<size_t>(nl - buf);
    if (i + 1 < len && buf[i + 1] == '\n') {
      end = i + 2;
      break;
    }
    if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
      end = i + 3;
      break;
    }
  }
  const size_t checked = end != 0 ? end : len;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buf);
  unsigned char refused = 0;
  for (size_t i = 0; i < checked; ++i) refused |= kRefused.c[p[i]];
  if (refused != 0) return -1;
  return static_cast<int64_t>(end);
}

int engine_parse_head(char* head, size_t len, engine_connection* conn, engine_header* table, int64_t* content_length) {
  conn->headers = table;
  if (len == 0) return -1;
  head[len - 1] = '\0';
  char* p = head;
  while (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t') ++p;
  char* method = NextToken(p);
  char* uri = NextToken(p);
  char* version = RestOfLine(p);
  bool response = strncmp(method, "HTTP/", 5) == 0;
  if (!response) {
    if (!IsKnownMethod(method) || strncmp(version, "HTTP/", 5) != 0) return -1;
    version += 5;
  }
  conn->method = method;
  conn->uri = uri;
  conn->http_version = version;

  conn->header_count = 0;
  while (conn->header_count < ENGINE_MAX_HEADERS && !IsLineEnd(*p)) {
    char* name = p;
    while (*p != ':' && !IsBlank(*p) && !IsLineEnd(*p)) ++p;
    if (p == name) break;
    const char* value = "";
    if (IsLineEnd(*p)) {
      // A line without a separator: the name runs to its end.
      RestOfLine(p);
    } else {
      *p++ = '\0';
      while (*p == ':' || IsBlank(*p)) ++p;
      value = RestOfLine(p);
    }
    table[conn->header_count].name = name;
    table[conn->header_count].value = value;
    conn->header_count++;
  }

  if (!response) {
    char* query = strchr(uri, '?');
    if (query != nullptr) {
      *query = '\0';
      conn->query_string = query + 1;
    }
  }
  *content_length = 0;
  const char* cl = engine_get_header(conn, "Content-Length");
  if (cl != nullptr && !ParseContentLength(cl, content_length)) return -1;
  return 0;
}

void engine_normalize_uri(char* uri) {
  // Most paths have nothing to decode or drop: one look decides.
  if (strpbrk(uri, "%\\") == nullptr && strstr(uri, "//") == nullptr && strstr(uri, "/.") == nullptr) return;
  // Percent-decoding in place: the result is never longer than the source.
  char* out = uri;
  for (const char* in = uri; *in != '\0'; ++in) {
    int hi, lo;
    if (*in == '%' && (hi = HexValue(in[1])) >= 0 && (lo = HexValue(in[2])) >= 0) {
      *out++ = static_cast<char>((hi << 4) | lo);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  // Every run of separators and ".." behind a separator goes, so no path
  // can climb out of a served folder ("/a/../b" becomes "/a/b").
  out = uri;
  const char* in = uri;
  while (*in != '\0') {
    char ch = *in++;
    *out++ = ch;
    if (ch == '/' || ch == '\\') {
      for (;;) {
        if (*in == '/' || *in == '\\') {
          ++in;
        } else if (in[0] == '.' && in[1] == '.') {
          in += 2;
        } else {
          break;
        }
      }
    }
  }
  *out = '\0';
}

// ---- Socket events --------------------------------------------------------------

void engine_http_socket_event(engine_socket* sock, engine_socket_event ev, int64_t arg, const void*, size_t) {
  engine_http_conn* hc = sock->http;
  switch (ev) {
    case ENGINE_SE_ACCEPT:
      if (hc == nullptr) {
        hc = engine_http_new_record(sock, ENGINE_ENDPOINT_NONE);
        if (hc == nullptr) {
          sock->flags |= ENGINE_SF_CLOSE_NOW;
          return;
        }
        FillAddresses(hc);
      }
      return;
    case ENGINE_SE_POLL:
      if (hc != nullptr) OnPoll(hc, arg);
      return;
    case ENGINE_SE_CONNECT:
      if (hc == nullptr) return;
      hc->conn.status_code = static_cast<int>(arg);
      if (arg == 0 && engine_http_call(hc, ENGINE_EV_CONNECT) == 0) sock->flags |= ENGINE_SF_CLOSE_NOW;
      return;
    case ENGINE_SE_RECV:
      if (hc == nullptr) return;
      if (hc->endpoint == ENGINE_ENDPOINT_CLIENT) {
        engine_client_recv(hc);
      } else if (sock->flags & ENGINE_SF_ACCEPTED) {
        ProcessInput(hc);
      }
      return;
    case ENGINE_SE_CLOSE:
      if (hc != nullptr) CloseRecord(hc);
      return;
    case ENGINE_SE_MORE_OUTPUT:
      if (hc != nullptr) engine_http_call(hc, ENGINE_EV_MORE_OUTPUT);
      return;
    case ENGINE_SE_SEND:
      return;
  }
}

void engine_http_end_request(engine_http_conn* hc) {
  if (EndRequest(hc) && hc->sock->recv.len > 0) ProcessInput(hc);
}

// ---- Application primitives -------------------------------------------------------

const char* engine_status_reason(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 423:
      return "Locked";
    case 501:
      return "Not Implemented";
    default:
      return "Server Error";
  }
}

void engine_send_status(engine_connection* conn, int code) {
  engine_http_conn* hc = engine_http_of(conn);
  if (conn->status_code != 0 || hc->endpoint == ENGINE_ENDPOINT_CLIENT) return;
  conn->status_code = code;
  // Put together by hand: this line starts every answer, and formatting it
  // cost more than the rest of a small answer.
  char line[64];
  size_t n = 0;
  memcpy(line, "HTTP/1.1 ", 9);
  n = 9;
  char digits[12];
  size_t d = 0;
  unsigned value = code < 0 ? 0u - static_cast<unsigned>(code) : static_cast<unsigned>(code);
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (code < 0) line[n++] = '-';
  while (d > 0) line[n++] = digits[--d];
  line[n++] = ' ';
  const char* reason = engine_status_reason(code);
  const size_t reason_len = strlen(reason);
  memcpy(line + n, reason, reason_len);
  n += reason_len;
  line[n++] = '\r';
  line[n++] = '\n';
  engine_write(conn, line, n);
}

void engine_send_header(engine_connection* conn, const char* name, const char* value) {
  engine_http_conn* hc = engine_http_of(conn);
  if (hc->endpoint != ENGINE_ENDPOINT_CLIENT && conn->status_code == 0) engine_send_status(conn, 200);
  const size_t name_len = strlen(name);
  const size_t value_len = strlen(value);
  engine_iobuf* out = &hc->sock->send;
  if (!iobuf_reserve(out, name_len + value_len + 4)) return;
  engine_write(conn, name, name_len);
  engine_write(conn, ": ", 2);
  engine_write(conn, value, value_len);
  engine_write(conn, "\r\n", 2);
}

size_t engine_write(engine_connection* conn, const void* data, size_t n) {
  if (n == 0) return 0;
  engine_http_conn* hc = engine_http_of(conn);
  if (hc->endpoint == ENGINE_ENDPOINT_CLIENT && !hc->request_started) {
    // The answer to HEAD carries a Content-Length but no body, so the
    // response reader must know the method of the request it waits for.
    hc->request_started = 1;
    hc->head_request = n >= 5 && memcmp(data, "HEAD ", 5) == 0;
  }
  return iobuf_append(&hc->sock->send, data, n);
}

size_t engine_printf(engine_connection* conn, const char* format, ...) {
  char stack_buf[2000];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(stack_buf, sizeof(stack_buf), format, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (static_cast<size_t>(n) < sizeof(stack_buf)) return engine_write(conn, stack_buf, static_cast<size_t>(n));
  char* heap_buf = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (heap_buf == nullptr) return 0;
  va_start(ap, format);
  vsnprintf(heap_buf, static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  size_t written = engine_write(conn, heap_buf, static_cast<size_t>(n));
  free(heap_buf);
  return written;
}

void engine_request_pull(engine_connection* conn) { engine_http_of(conn)->sock->flags |= ENGINE_SF_PULL; }

const char* engine_get_header(const engine_connection* conn, const char* name) {
  // The first letter settles most names without a call.
  const int first = name[0] | 0x20;
  for (int i = 0; i < conn->header_count; ++i) {
    const char* candidate = conn->headers[i].name;
    if ((candidate[0] | 0x20) == first && strcasecmp(candidate, name) == 0) return conn->headers[i].value;
  }
  return nullptr;
}

void engine_set_idle_timeout(engine_connection* conn, int seconds) {
  engine_http_of(conn)->sock->idle_timeout_s = seconds;
}
