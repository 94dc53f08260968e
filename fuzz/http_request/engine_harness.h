// Feeds bytes to the HTTP engine's request and response handling without a
// network: one connection whose receive buffer the fuzzer fills chunk by
// chunk, with a handler whose answers the input also chooses.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "http/engine/core/engine_internal.h"

namespace engine_fuzz {

// Reads every byte the engine hands over, so the sanitizers see any that
// lie outside its buffers.
inline volatile unsigned g_touched;
inline void Touch(const char* p, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(p[i]);
  g_touched = sum;
}

struct Harness {
  engine_server* server = nullptr;
  engine_socket* sock = nullptr;
  int peer_fd = -1;
  uint8_t answers = 0;  // bits choosing the handler's results

  static int Handler(engine_connection* c, engine_event ev) {
    Harness* h = static_cast<Harness*>(c->server_param);
    // Whatever the engine hands over must lie inside what it declared.
    if (ev == ENGINE_EV_REQUEST || ev == ENGINE_EV_BODY_BLOCK) {
      if (c->block_offset + c->block_len > c->content_len && !c->websocket) __builtin_trap();
      Touch(c->content, c->block_len);
      char var[64];
      engine_get_request_var(c, "a", var, sizeof(var));
    }
    if (ev == ENGINE_EV_REPLY) {
      Touch(c->content, c->content_len);
      engine_response_status(c);
    }
    switch (ev) {
      case ENGINE_EV_REQUEST:
        if (h->answers & 1) engine_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        return (h->answers >> 1) & 3;
      case ENGINE_EV_BODY_BLOCK:
        return (h->answers & 8) ? 0 : 1;
      case ENGINE_EV_WS_HANDSHAKE:
        return 0;
      case ENGINE_EV_CONNECT:
        return 1;
      default:
        return 0;
    }
  }

  // kind: ENGINE_ENDPOINT_NONE for a server connection, ENGINE_ENDPOINT_CLIENT
  // for an outgoing one.
  bool Open(engine_endpoint kind, const char* max_len) {
    server = engine_create(this, Handler);
    if (server == nullptr) return false;
    engine_set_option(server, "max_request_len", max_len);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return false;
    peer_fd = fds[1];
    sock = engine_socket_add(server, fds[0],
                             kind == ENGINE_ENDPOINT_CLIENT ? 0u : static_cast<uint32_t>(ENGINE_SF_ACCEPTED));
    if (kind == ENGINE_ENDPOINT_CLIENT) {
      engine_http_new_record(sock, ENGINE_ENDPOINT_CLIENT);
    } else {
      engine_http_socket_event(sock, ENGINE_SE_ACCEPT, 0, nullptr, 0);
    }
    return sock->http != nullptr;
  }

  // Appends one chunk as if it had been received, then lets a paused body
  // be offered again as the poll would.
  void Receive(const uint8_t* data, size_t n) {
    if (sock->flags & (ENGINE_SF_CLOSE_NOW | ENGINE_SF_IN_SERVICE | ENGINE_SF_PAUSED)) {
      if (sock->flags & ENGINE_SF_PAUSED) {
        answers &= static_cast<uint8_t>(~8);
        engine_http_socket_event(sock, ENGINE_SE_RECV, 0, nullptr, 0);
      }
      return;
    }
    if (n > 0 && iobuf_append(&sock->recv, data, n) == 0) return;
    engine_http_socket_event(sock, ENGINE_SE_RECV, static_cast<int64_t>(n), nullptr, 0);
    // Output is dropped as if sent, and a finished answer ends its request.
    iobuf_remove(&sock->send, sock->send.len);
    if ((sock->flags & ENGINE_SF_FINISH) && !(sock->flags & ENGINE_SF_CLOSE_NOW) && sock->http != nullptr) {
      sock->flags |= ENGINE_SF_CLOSE_NOW;
      engine_http_end_request(sock->http);
      iobuf_remove(&sock->send, sock->send.len);
    }
  }

  // Splits the input into chunks whose sizes the first bytes choose.
  void Feed(const uint8_t* data, size_t size) {
    if (size < 2) return;
    answers = data[0];
    size_t chunk = 1 + data[1] * 8u;
    data += 2;
    size -= 2;
    while (size > 0) {
      size_t n = size < chunk ? size : chunk;
      Receive(data, n);
      data += n;
      size -= n;
    }
  }

  void Close() {
    if (server != nullptr) engine_destroy(&server);
    if (peer_fd >= 0) close(peer_fd);
  }
};

}  // namespace engine_fuzz
