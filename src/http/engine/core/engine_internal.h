// Internal structures of the HTTP engine shared by its socket layer, HTTP
// layer, outgoing requests and WebSocket code. Nothing outside
// src/http/engine/core/ (and the engine's own tests) includes this.
// Thread rules: as engine.h; everything belongs to the polling thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "http/engine/core/engine.h"

// A growable byte buffer. An empty one holds no memory; the first bytes take
// a block of ENGINE_POOL_BLOCK bytes from the polling thread's pool, more
// grow it to the exact size needed, and iobuf_free gives a pool block back.
struct engine_iobuf {
  char* buf;
  size_t len;
  size_t size;
};

// Appends n bytes; returns n, or 0 when nothing was appended (n is 0 or
// memory ran out, in which case the buffer is unchanged).
// REQUIRES: io is not null and io->len <= io->size.
size_t iobuf_append(engine_iobuf* io, const void* data, size_t n);
// Removes n bytes from the front; n above the length removes nothing.
void iobuf_remove(engine_iobuf* io, size_t n);
void iobuf_free(engine_iobuf* io);
// Room for n more bytes behind the data; false when memory ran out.
bool iobuf_reserve(engine_iobuf* io, size_t n);

// Blocks of this size are kept for reuse by the thread that frees them, so
// connections take buffers on demand and an idle one holds none.
enum { ENGINE_POOL_BLOCK = 2048 };
// At least `size` bytes: a pool block when that is enough, else the heap.
// Null when memory ran out.
void* engine_pool_take(size_t size);
// Gives back what engine_pool_take returned for the same size.
void engine_pool_give(void* block, size_t size);

// Socket state flags.
enum : uint32_t {
  ENGINE_SF_FINISH = 0x1,        // close once the send buffer is empty
  ENGINE_SF_CONNECTING = 0x8,    // an outgoing connect is in progress
  ENGINE_SF_CLOSE_NOW = 0x10,    // close at the next opportunity of the poll
  ENGINE_SF_ACCEPTED = 0x20,     // server-side socket
  ENGINE_SF_BODY_BLOCKS = 0x40,  // the request body is delivered in blocks
  ENGINE_SF_PULL = 0x80,         // the application supplies further output on demand
  ENGINE_SF_PULL_AGAIN = 0x100,  // offer the pull step again without waiting for writability
  ENGINE_SF_IN_SERVICE = 0x200,  // a request is being served: the socket is not read
  ENGINE_SF_PAUSED = 0x400,      // block delivery paused: not read, buffered data offered again each poll
};

// Socket events: the socket layer's calls into the HTTP layer.
enum engine_socket_event : int {
  ENGINE_SE_POLL = 0,
  ENGINE_SE_ACCEPT = 1,
  ENGINE_SE_CONNECT = 2,
  ENGINE_SE_RECV = 3,
  ENGINE_SE_SEND = 4,
  ENGINE_SE_CLOSE = 5,
  ENGINE_SE_MORE_OUTPUT = 6,
};

struct engine_http_conn;

struct engine_socket {
  engine_socket* prev;
  engine_socket* next;
  engine_server* server;
  int fd;
  sockaddr_in peer;
  engine_iobuf recv;
  engine_iobuf send;
  engine_http_conn* http;  // the HTTP record that owns this socket, or null
  int64_t last_io_us;      // monotonic clock, microseconds
  int idle_timeout_s;
  uint32_t flags;
  uint32_t watched;  // the epoll events registered for fd; 0 = not registered
  uint32_t ready;    // the epoll events reported for fd in this poll
};

// The socket layer's callback into the layer above it. `arg` is the event's
// value (the time, byte count, error or send result); `data` the event's
// bytes (the peer address or a wake-up message).
typedef void (*engine_socket_handler)(engine_socket* sock, engine_socket_event ev, int64_t arg, const void* data,
                                      size_t len);

enum { ENGINE_OPTION_COUNT = 8 };

struct engine_server {
  void* application;
  int listen_fd;
  engine_socket* sockets;  // newest first
  engine_socket_handler socket_handler;
  int wakeup_fds[2];  // [0] sender end, [1] receiver end
  int epoll_fd;
  uint32_t listen_watched;  // the epoll events registered for the listening socket
  uint32_t wakeup_watched;  // and for the wake-up receiver
  engine_handler handler;
  char* options[ENGINE_OPTION_COUNT];
  uint32_t max_request_len;  // 0 = no limit
  uint32_t max_connections;  // accepted connections open at once
  int head_timeout_s;        // from the first byte of a request head to its end
};

enum engine_endpoint : int {
  ENGINE_ENDPOINT_NONE = 0,
  ENGINE_ENDPOINT_APP = 3,
  ENGINE_ENDPOINT_CLIENT = 5,
};

// One HTTP connection record. `conn` comes first so that the public view
// converts back to its record.
struct engine_http_conn {
  engine_connection conn;
  engine_socket* sock;
  engine_server* server;
  engine_endpoint endpoint;
  char* head;        // copy of the current head; conn's text fields point into it
  void* head_block;  // the header table followed by the head copy
  size_t head_block_size;
  int64_t content_length;   // from "Content-Length"
  int64_t head_len;         // 0: incomplete, -1: malformed, else its length in bytes
  size_t body_removed;      // body bytes already consumed from the receive buffer
  int ws_closing;           // WebSocket: a close frame was answered; read no more frames
  int response_truncated;   // outgoing: the peer closed before the declared body was in
  int response_failed;      // outgoing: the response head was malformed; nothing is delivered
  int request_started;      // outgoing: the request line has been written
  int head_request;         // outgoing: the request is a HEAD, so its answer has no body
  int close_after;          // the request's framing is unknown: close once the answer is out
  int64_t head_started_us;  // when the first byte of the current head arrived; 0 = none yet
};

inline engine_http_conn* engine_http_of(engine_connection* conn) { return reinterpret_cast<engine_http_conn*>(conn); }
inline const engine_http_conn* engine_http_of(const engine_connection* conn) {
  return reinterpret_cast<const engine_http_conn*>(conn);
}

// ---- Shared between the engine's layers -------------------------------------

// Monotonic time of the engine's clock in microseconds.
int64_t engine_now_us();

// A new HTTP record (zeroed) bound to the socket; null when memory ran out.
engine_http_conn* engine_http_new_record(engine_socket* sock, engine_endpoint endpoint);

// Copies the complete head (head_len bytes) out of the receive buffer and
// parses it; head_len becomes -1 when it is malformed.
void engine_http_take_head(engine_http_conn* hc);
// Gives back the head copy and its header table.
void engine_http_free_head(engine_http_conn* hc);

// Calls the application's handler; 0 when there is none.
int engine_http_call(engine_http_conn* hc, engine_event ev);

// The HTTP layer's socket-event callback.
void engine_http_socket_event(engine_socket* sock, engine_socket_event ev, int64_t arg, const void* data, size_t len);

// Ends the current request of an HTTP record under the keep-alive rule and
// serves a request already buffered behind it.
void engine_http_end_request(engine_http_conn* hc);

// A new socket (zeroed, idle time-out 30, last I/O now) put at the head of
// the server's list; null when memory ran out (fd is left to the caller).
engine_socket* engine_socket_add(engine_server* server, int fd, uint32_t flags);

// Finds the end of an HTTP head at the start of buf: its length through the
// final LF, 0 when incomplete, -1 when a byte that cannot be in a head comes
// first.
int64_t engine_head_length(const char* buf, size_t len);

// Parses a complete head copy in place (its last byte is made the
// terminator) into conn's text fields and the header table (conn->headers
// becomes `table`, of ENGINE_MAX_HEADERS entries). Returns 0, or -1 when
// malformed.
int engine_parse_head(char* head, size_t len, engine_connection* conn, engine_header* table, int64_t* content_length);

// Percent-decodes a URI in place and drops the runs of '/', '\' and ".."
// that follow each '/' or '\'.
void engine_normalize_uri(char* uri);

// Handles the frames buffered on a WebSocket connection.
void engine_ws_process(engine_http_conn* hc);
// Pings a WebSocket connection that has been silent too long.
void engine_ws_poll(engine_http_conn* hc, int64_t now_us);

// Parses one WebSocket frame header at the start of buf. Returns the total
// frame length (header, mask, payload) when the whole frame is buffered, 0
// when more bytes are needed. Fills the header length (0 while the header
// is incomplete) and payload length. The sizes are 64-bit on every target:
// on the 32-bit board a 4 GiB length must not wrap into a small frame.
uint64_t engine_ws_frame_length(const unsigned char* buf, size_t len, uint64_t* header_len, uint64_t* payload_len);

// Outgoing responses: handles received bytes, and completes at close.
void engine_client_recv(engine_http_conn* hc);
void engine_client_close(engine_http_conn* hc);
