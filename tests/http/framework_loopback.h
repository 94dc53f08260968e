// Loopback fixtures for the HTTP server and client: a server running on its
// own thread on a port the system picks, a raw client that speaks bytes to
// it, and a raw peer that plays a remote host for outgoing requests.
// Waiting here is for socket I/O on loopback, bounded by generous limits; no
// test depends on how long anything takes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/engine/server.h"
#include "http/router.h"

namespace http_test {

const int kIoLimitMs = 10000;

// A server on 127.0.0.1 with the given routes, served by its own thread.
class ServerRunner {
 public:
  explicit ServerRunner(const http::RouteNode* routes, unsigned maxRequestLength = 262144) {
    m_server.reset(http::engine::CreateServer("127.0.0.1", 0));
    EXPECT_NE(m_server, nullptr);
    m_server->SetMaxRequestLength(maxRequestLength);
    if (routes) m_server->SetRoutes(routes);
    m_port = http::engine::GetListeningPort(*m_server);
  }
  ~ServerRunner() { StopAndJoin(); }
  void Start() {
    m_thread = std::thread([this] {
      m_serverThread = std::this_thread::get_id();
      m_server->Serve();
    });
  }
  void StopAndJoin() {
    if (!m_server) return;
    m_server->Stop();
    if (m_thread.joinable()) m_thread.join();
  }
  // Stops and deletes the server (its end reports what is still queued).
  void Destroy() {
    StopAndJoin();
    m_server.reset();
  }
  http::Server& server() { return *m_server; }
  int port() const { return m_port; }
  std::thread::id serverThread() const { return m_serverThread; }

 private:
  std::unique_ptr<http::Server> m_server;
  std::thread m_thread;
  std::atomic<std::thread::id> m_serverThread{};
  int m_port = 0;
};

inline int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until pred(buffer) holds, the peer closes, or the limit passes.
inline std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& pred, int limitMs = kIoLimitMs) {
  std::string buffer;
  while (!pred(buffer)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limitMs) <= 0) break;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return buffer;
}

// True once buffer holds a whole response (head plus Content-Length bytes).
inline bool HasWholeResponse(const std::string& buffer, size_t* end = nullptr) {
  const size_t head = buffer.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  size_t length = 0;
  const size_t cl = buffer.find("Content-Length: ");
  if (cl != std::string::npos && cl < head) length = std::strtoul(buffer.c_str() + cl + 16, nullptr, 10);
  if (buffer.size() < head + 4 + length) return false;
  if (end) *end = head + 4 + length;
  return true;
}

// A raw client connection to the server.
class RawClient {
 public:
  explicit RawClient(int port) : m_fd(ConnectLoopback(port)) { EXPECT_GE(m_fd, 0); }
  ~RawClient() { Close(); }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool Send(const std::string& bytes) { return SendAll(m_fd, bytes); }
  // The next whole response; what follows it stays for the next call.
  std::string ReadResponse() {
    std::string more = ReadUntil(m_fd, [this](const std::string& b) { return HasWholeResponse(m_rest + b); });
    m_rest += more;
    size_t end = 0;
    if (!HasWholeResponse(m_rest, &end)) {
      std::string partial;
      partial.swap(m_rest);
      return partial;
    }
    std::string response = m_rest.substr(0, end);
    m_rest.erase(0, end);
    return response;
  }
  std::string ReadAtLeast(size_t bytes) {
    m_rest += ReadUntil(m_fd, [&](const std::string& b) { return m_rest.size() + b.size() >= bytes; });
    std::string out;
    out.swap(m_rest);
    return out;
  }
  // True when the server closed the connection (within the limit).
  bool WaitClosed() {
    std::string tail = ReadUntil(m_fd, [](const std::string&) { return false; });
    m_rest += tail;
    return true;
  }
  int fd() const { return m_fd; }

 private:
  int m_fd;
  std::string m_rest;
};

// The body of a response text.
inline std::string BodyOf(const std::string& response) {
  const size_t head = response.find("\r\n\r\n");
  return head == std::string::npos ? std::string() : response.substr(head + 4);
}

// A listening socket on 127.0.0.1 that plays the remote host of outgoing
// requests: it accepts connections one at a time and runs an action on each.
class RawPeer {
 public:
  // action gets the accepted descriptor and what it received (the head and
  // any body bytes that came with it); it answers, closes or holds on.
  explicit RawPeer(std::function<void(int fd, const std::string& request)> action) : m_action(std::move(action)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(::listen(m_listen, 128), 0);
    socklen_t len = sizeof(sa);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~RawPeer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  int port() const { return m_port; }
  int accepted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
  }
  // Waits (bounded) until count connections have been accepted.
  bool WaitAccepted(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kIoLimitMs), [&] { return m_accepted >= count; });
  }

 private:
  void Run() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_accepted;
        m_changed.notify_all();
      }
      std::string request = ReadUntil(fd, [](const std::string& b) {
        const size_t head = b.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        const size_t cl = b.find("Content-Length: ");
        const size_t length =
            (cl != std::string::npos && cl < head) ? std::strtoul(b.c_str() + cl + 16, nullptr, 10) : 0;
        return b.size() >= head + 4 + length;
      });
      m_action(fd, request);
      ::close(fd);
    }
  }

  std::function<void(int, const std::string&)> m_action;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_accepted = 0;
  std::thread m_thread;
};

}  // namespace http_test
