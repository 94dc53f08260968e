// Test fixture for the HTTP engine: an engine listening on a loopback port
// chosen by the system, a handler that records every event and answers as
// the test says, and loopback clients that speak raw HTTP. Everything runs
// on the test's thread: the client helpers poll the engine while they wait,
// so tests need no threads and can drive time with a fake clock.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "http/engine/core/engine.h"

namespace engine_test {

// One event as the handler saw it.
struct Seen {
  engine_event event;
  std::string method, uri, query, version;
  std::string data;  // the bytes of the delivery (block_len, or content_len for replies)
  size_t content_len = 0, block_len = 0, block_offset = 0;
  int status_code = 0;
};

// A response as a client read it.
struct Response {
  bool complete = false;
  std::string raw_head;
  int status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Real time bounds every wait, so a broken engine fails a test instead of
// hanging it; the engine itself may run on a fake clock.
class Deadline {
 public:
  explicit Deadline(int ms) : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
  bool Passed() const { return std::chrono::steady_clock::now() > m_end; }

 private:
  std::chrono::steady_clock::time_point m_end;
};

class EngineFixture {
 public:
  // Answers the event; the default answers every request with 200 and the
  // body "<method> <uri>".
  std::function<int(engine_connection*, engine_event)> on_event;
  std::vector<Seen> seen;
  bool record_poll = false;

  explicit EngineFixture(const char* max_request_len = "262144") {
    m_server = engine_create(this, &EngineFixture::Handler);
    EXPECT_NE(m_server, nullptr);
    EXPECT_EQ(engine_set_option(m_server, "listening_port", "127.0.0.1:0"), nullptr);
    if (max_request_len != nullptr) {
      EXPECT_EQ(engine_set_option(m_server, "max_request_len", max_request_len), nullptr);
    }
    const char* port = engine_get_option(m_server, "listening_port");
    m_port = port != nullptr ? atoi(strchr(port, ':') != nullptr ? strchr(port, ':') + 1 : port) : 0;
  }
  ~EngineFixture() { engine_destroy(&m_server); }

  engine_server* server() { return m_server; }
  int port() const { return m_port; }
  int Poll(int ms = 0) { return engine_poll(m_server, ms); }

  template <typename Pred>
  bool PollUntil(Pred done, int limit_ms = 5000) {
    Deadline deadline(limit_ms);
    while (!done()) {
      if (deadline.Passed()) return false;
      Poll(1);
    }
    return true;
  }

  size_t Count(engine_event ev) const {
    size_t n = 0;
    for (const Seen& s : seen) n += s.event == ev ? 1 : 0;
    return n;
  }

  static int DefaultAnswer(engine_connection* c, engine_event ev) {
    if (ev != ENGINE_EV_REQUEST) return 0;
    std::string body = std::string(c->method) + " " + c->uri;
    engine_send_status(c, 200);
    engine_printf(c, "Content-Length: %zu\r\n\r\n", body.size());
    engine_write(c, body.data(), body.size());
    return ENGINE_REQUEST_ANSWERED;
  }

 private:
  static int Handler(engine_connection* c, engine_event ev) {
    EngineFixture* self = static_cast<EngineFixture*>(c->server_param);
    if (ev != ENGINE_EV_POLL || self->record_poll) {
      Seen s;
      s.event = ev;
      s.method = c->method != nullptr ? c->method : "";
      s.uri = c->uri != nullptr ? c->uri : "";
      s.query = c->query_string != nullptr ? c->query_string : "";
      s.version = c->http_version != nullptr ? c->http_version : "";
      s.content_len = c->content_len;
      s.block_len = c->block_len;
      s.block_offset = c->block_offset;
      s.status_code = c->status_code;
      size_t n = ev == ENGINE_EV_REPLY ? c->content_len : c->block_len;
      if (c->content != nullptr && n > 0) s.data.assign(c->content, n);
      self->seen.push_back(s);
    }
    if (self->on_event) return self->on_event(c, ev);
    return DefaultAnswer(c, ev);
  }

  engine_server* m_server = nullptr;
  int m_port = 0;
};

// A raw loopback client of the fixture's engine.
class Client {
 public:
  explicit Client(EngineFixture& engine, bool connect_now = true) : m_engine(engine) {
    if (connect_now) Connect();
  }
  ~Client() { Close(); }

  void Connect() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(m_engine.port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL, 0) | O_NONBLOCK);
    int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }

  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int fd() const { return m_fd; }

  // Sends all bytes, polling the engine whenever the socket is full.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    Deadline deadline(10000);
    while (sent < bytes.size()) {
      ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN) {
        return false;
      }
      m_engine.Poll(0);
      Pump();
      if (deadline.Passed()) return false;
    }
    return true;
  }

  // Moves whatever the engine sent into the client's buffer; false once the
  // engine closed the connection.
  bool Pump() {
    char buf[65536];
    for (;;) {
      ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
      if (n > 0) {
        m_in.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) m_closed = true;
      return !m_closed;
    }
  }

  // Reads one response framed by Content-Length (or by the close).
  Response ReadResponse(int limit_ms = 5000) {
    Response r;
    Deadline deadline(limit_ms);
    for (;;) {
      Pump();
      if (TryParse(&r)) return r;
      if (m_closed) {
        if (r.raw_head.empty() && !m_in.empty()) TryParse(&r, true);
        return r;
      }
      if (deadline.Passed()) return r;
      m_engine.Poll(1);
    }
  }

  // Polls until the engine closed the connection.
  bool WaitClosed(int limit_ms = 5000) {
    return m_engine.PollUntil([this] { return !Pump(); }, limit_ms);
  }
  bool closed() const { return m_closed; }
  std::string& input() { return m_in; }

 private:
  bool TryParse(Response* r, bool at_close = false) {
    size_t end = m_in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = m_in.substr(0, end + 4);
    Response parsed;
    parsed.raw_head = head;
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    size_t sp1 = status_line.find(' ');
    size_t sp2 = status_line.find(' ', sp1 + 1);
    parsed.status = atoi(status_line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
    parsed.reason = sp2 == std::string::npos ? "" : status_line.substr(sp2 + 1);
    size_t pos = line_end + 2;
    while (pos < end) {
      size_t e = head.find("\r\n", pos);
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(tolower(ch));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      parsed.headers[name] = value;
      pos = e + 2;
    }
    size_t body_len = 0;
    auto cl = parsed.headers.find("content-length");
    if (cl != parsed.headers.end()) {
      body_len = static_cast<size_t>(atol(cl->second.c_str()));
    } else if (parsed.status != 100 && parsed.status != 101 && parsed.status != 204 && parsed.status != 304) {
      if (!at_close && !m_closed) return false;
      body_len = m_in.size() - head.size();
    }
    if (m_in.size() < head.size() + body_len) return false;
    parsed.body = m_in.substr(head.size(), body_len);
    parsed.complete = true;
    m_in.erase(0, head.size() + body_len);
    *r = parsed;
    return true;
  }

  EngineFixture& m_engine;
  int m_fd = -1;
  bool m_closed = false;
  std::string m_in;
};

// Bytes of a recognisable pattern, so a misplaced block shows.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

}  // namespace engine_test
