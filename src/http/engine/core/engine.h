// The HTTP engine: a single-threaded event engine for the station's HTTP/1.x
// server and its outgoing requests. One `engine_server` owns a listening TCP
// socket, every accepted and outgoing connection, and a wake-up channel; one
// call of `engine_poll` does all socket work with one epoll wait. The application
// (the HTTP server object above the engine) sees each HTTP connection as an
// `engine_connection` and gets numbered `engine_event`s through the one
// handler given to `engine_create`.
//
// Thread rules: every function here runs on the thread that calls
// `engine_poll`, except `engine_wakeup` and `engine_wake`, which any thread
// may call. The engine holds no locks. The handler is called synchronously
// from inside the poll and must not block.
//
// Errors: functions that can fail return null, a negative number or a
// constant error text, as each one says; none of them throws.
#pragma once

#include <cstddef>
#include <cstdint>

struct engine_server;

enum {
  ENGINE_MAX_HEADERS = 30,          // header lines read per head; later lines are ignored
  ENGINE_MAX_HEAD_BYTES = 16384,    // an incomplete head longer than this is refused with 413
  ENGINE_BODY_BLOCK_BYTES = 16384,  // a body delivered in blocks comes in blocks of at least this size
  ENGINE_IDLE_TIMEOUT_S = 30,       // default idle time-out of every connection
  ENGINE_WS_PING_AFTER_S = 5,       // silence after which a WebSocket connection is pinged
  ENGINE_MAX_WAKEUP_BYTES = 8192,   // wake-up messages of this size or more are dropped
  // The "max_connections" default is sized by memory: each connection may
  // hold a head, a read and its bound of pending output at worst, and all of
  // them together may take ENGINE_CONNECTION_MEMORY_SHARE of the physical
  // memory (a 256 MiB board: about 400); never more than the descriptors
  // allow, never fewer than ENGINE_MIN_CONNECTIONS nor more than
  // ENGINE_MAX_CONNECTIONS. An idle kept-alive connection holds no buffers.
  ENGINE_MIN_CONNECTIONS = 64,
  ENGINE_MAX_CONNECTIONS = 4096,
  ENGINE_CONNECTION_MEMORY_SHARE = 8,  // 1/8 of the physical memory
  // At the bound a connection idle this long may make room for a new client;
  // one that was used more recently belongs to a client between two requests.
  ENGINE_EVICT_IDLE_S = 2,
  // A head is a few hundred bytes and arrives at once.
  ENGINE_HEAD_TIMEOUT_S = 10,
  // A connection whose unsent output is above this is not read: a client that
  // pipelines requests and never reads the answers cannot grow the station.
  ENGINE_MAX_PENDING_OUTPUT = 65536,
};

// The events the engine raises in the application's handler. The meaning of
// the handler's result depends on the event; see each entry.
enum engine_event : int {
  // Every poll, for every connection, and from `engine_iterate`.
  // Result 1: the connection closes once its output is sent; other: nothing.
  ENGINE_EV_POLL = 100,
  // An outgoing connection is established. Result 0 closes it.
  ENGINE_EV_CONNECT = 101,
  // Never raised by this engine; kept so the numbering stays stable.
  ENGINE_EV_RESERVED = 102,
  // A request whose whole body has arrived, or one WebSocket frame.
  // Result: see engine_request_result.
  ENGINE_EV_REQUEST = 103,
  // The response to an outgoing request is complete. Result 0 closes the
  // connection.
  ENGINE_EV_REPLY = 104,
  // The connection record is about to be freed. Result ignored.
  ENGINE_EV_CLOSE = 105,
  // A WebSocket upgrade request arrived. Result 0: the engine sends the
  // handshake answer; other: the application does.
  ENGINE_EV_WS_HANDSHAKE = 106,
  // The engine is about to send an error answer (status_code holds it).
  // Result 1: send nothing and only end the request.
  ENGINE_EV_HTTP_ERROR = 107,
  // One block of a body delivered in blocks. Result 0: pause and offer the
  // same bytes again at the next poll; other: the block was consumed.
  ENGINE_EV_BODY_BLOCK = 108,
  // Pull output: the send buffer is empty and the application may append the
  // next piece. Result ignored.
  ENGINE_EV_MORE_OUTPUT = 109,
};

// Results of the handler for ENGINE_EV_REQUEST.
enum engine_request_result : int {
  ENGINE_REQUEST_NOT_ANSWERED = 0,  // the engine answers (OPTIONS: 200 with Allow; else 404)
  ENGINE_REQUEST_ANSWERED = 1,      // the request ends (or stays open when pull output is on)
  ENGINE_REQUEST_KEEP_OPEN = 2,     // the request stays open until ENGINE_EV_POLL returns 1
};

struct engine_header {
  const char* name;
  const char* value;
};

// The application's view of one HTTP connection and its current request.
// Text fields point into the engine's copy of the request head and are valid
// until the request ends; `content` points into the receive buffer and is
// valid only during the event that delivers it.
//
// On an outgoing connection (see engine_connect) the head is the response:
// `method` holds the protocol ("HTTP/1.1"), `uri` the status code token and
// `http_version` the reason phrase; engine_response_status reads the code.
struct engine_connection {
  const char* method;        // first token of the request line; null without a request
  const char* uri;           // percent-decoded and normalised, without the query
  const char* http_version;  // what follows "HTTP/", e.g. "1.1"
  const char* query_string;  // after the first '?' of the URI; null when there is none
  char remote_addr[16];      // dotted IPv4 text of the peer (INET_ADDRSTRLEN)
  char local_addr[16];       // dotted IPv4 text of the local end
  uint16_t remote_port;
  uint16_t local_port;
  int header_count;  // 0 to ENGINE_MAX_HEADERS
  // Valid while a request is in progress; an idle connection holds no
  // header table.
  const engine_header* headers;
  const char* content;     // body bytes of the current delivery
  size_t content_len;      // declared body length ("Content-Length"; 0 when absent)
  size_t block_len;        // body bytes delivered in the current event
  size_t block_offset;     // body bytes delivered before the current event
  int websocket;           // 1 after a WebSocket upgrade request
  int status_code;         // status sent in the answer; 0 = none yet
  int ws_first_byte;       // WebSocket: first byte of the current frame (FIN and opcode)
  void* server_param;      // the application pointer given to engine_create
  void* connection_param;  // free for the application; kept across requests of one connection
  void* callback_param;    // set by engine_iterate
};

// The application's handler: one for all connections of a server.
typedef int (*engine_handler)(engine_connection* conn, engine_event event);

// Called by the polling thread for every HTTP connection when a wake-up with
// this callback arrives (see engine_wakeup).
typedef void (*engine_wakeup_callback)(engine_connection* conn, const void* message, size_t length);

// ---- Server and poll loop -------------------------------------------------

// Creates an engine with no options set (no listening socket yet). Ignores
// SIGPIPE for the process. Returns null when the wake-up channel cannot be
// made. `application` becomes every connection's server_param.
engine_server* engine_create(void* application, engine_handler handler);

// Sets one option; returns null on success or a constant error text
// ("No such option", "Cannot bind to port", "Unknown user", ...). An absent or
// empty value clears the option; the same value twice does nothing.
// Options: "listening_port" (port, or a.b.c.d:port; "0" lets the system pick
// the port and stores it), "max_request_len" (bytes, 0 = no limit; bodies
// above it come in blocks), "max_connections" (accepted connections open at
// once; at the bound a new client replaces the connection idle the longest
// that is not being served and has been idle ENGINE_EVICT_IDLE_S, or is
// refused when there is none; default sized by memory, see above), "head_timeout_s" (seconds from the first byte of
// a request head to its end before the connection is closed; default
// ENGINE_HEAD_TIMEOUT_S), "access_control_list" (+a.b.c.d[/bits],...),
// "run_as_user", "extra_mime_types", "url_rewrites" (stored only).
const char* engine_set_option(engine_server* server, const char* name, const char* value);

// The stored value of an option, or null when it is not set.
const char* engine_get_option(const engine_server* server, const char* name);

// Runs one poll: waits at most `milliseconds` for socket activity (or a
// wake-up), does all due I/O and raises the events. Returns the number of
// sockets that existed at its end before the closed ones were swept.
int engine_poll(engine_server* server, int milliseconds);

// Any thread: ends the current wait of the poll. With a callback, the polling
// thread then calls it for every HTTP connection with a copy of the message.
// Messages of ENGINE_MAX_WAKEUP_BYTES or more are dropped.
void engine_wakeup(engine_server* server, engine_wakeup_callback callback, const void* message, size_t length);
void engine_wake(engine_server* server);

// Calls `callback` (conn, ENGINE_EV_POLL) for every HTTP connection after
// setting its callback_param to `param`.
void engine_iterate(engine_server* server, engine_handler callback, void* param);

// Runs one last poll without waiting, closes every socket (each connection
// gets ENGINE_EV_CLOSE), frees the server and sets *server to null.
void engine_destroy(engine_server** server);

// ---- Writing an answer (server connections) -------------------------------

// Sends the status line "HTTP/1.1 <code> <reason>" once per request; ignored
// when a status was already sent or on an outgoing connection.
void engine_send_status(engine_connection* conn, int code);

// Sends "name: value"; on a server connection without status, the status line
// of 200 goes first.
void engine_send_header(engine_connection* conn, const char* name, const char* value);

// Appends bytes to the send buffer unchanged; returns the count appended
// (0 when memory ran out).
size_t engine_write(engine_connection* conn, const void* data, size_t n);

// Formats and appends like printf; returns the count appended.
size_t engine_printf(engine_connection* conn, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Pull output: from now on, whenever the send buffer is empty the engine
// raises ENGINE_EV_MORE_OUTPUT so that the application appends the next
// piece. It ends when ENGINE_EV_POLL returns 1; the request then ends once
// the last bytes are sent.
void engine_request_pull(engine_connection* conn);

// The reason phrase the engine sends for a status code ("Server Error" for
// codes it has no text for).
const char* engine_status_reason(int code);

// ---- Request data ---------------------------------------------------------

// Value of the first header whose name matches ignoring case; null when none.
const char* engine_get_header(const engine_connection* conn, const char* name);

// ---- Outgoing requests ----------------------------------------------------

// Resolves `host` (IPv4) and starts a non-blocking connect. Returns the new
// connection (server_param = the application pointer), or null when the name
// does not resolve or the connect fails at once. The application writes the
// request head with engine_printf/engine_send_header/engine_write while the
// connect is in progress; ENGINE_EV_CONNECT follows, then ENGINE_EV_REPLY
// with the response, or ENGINE_EV_CLOSE alone when no response came.
// A response is framed by its Content-Length, or without one by the peer
// closing the connection; 1xx answers are skipped, 204 and 304 have no body.
engine_connection* engine_connect(engine_server* server, const char* host, int port);

// Replaces the idle time-out (seconds) of the connection's socket.
void engine_set_idle_timeout(engine_connection* conn, int seconds);

// During ENGINE_EV_REPLY: the status code of the response line, 500 when the
// response had no readable status.
int engine_response_status(const engine_connection* conn);

// During ENGINE_EV_REPLY: 1 when the peer closed before the whole declared
// body arrived (content_len then counts only the bytes received), else 0.
int engine_response_truncated(const engine_connection* conn);

// ---- WebSocket --------------------------------------------------------------

enum {
  ENGINE_WS_OP_CONTINUATION = 0,
  ENGINE_WS_OP_TEXT = 1,
  ENGINE_WS_OP_BINARY = 2,
  ENGINE_WS_OP_CLOSE = 8,
  ENGINE_WS_OP_PING = 9,
  ENGINE_WS_OP_PONG = 10,
};

// Sends the "101 Switching Protocols" answer for the client's key.
void engine_websocket_handshake(engine_connection* conn, const char* key);

// Appends one unmasked frame with FIN set; returns the bytes appended
// (header and payload).
size_t engine_websocket_write(engine_connection* conn, int opcode, const void* data, size_t n);

// Writes the accept key for a client's "Sec-WebSocket-Key" (28 characters and
// a terminator) into `out`.
void engine_websocket_accept_key(const char* key, char out[29]);

// ---- Request parsing operations ---------------------------------------------

// Percent-decodes `src` (with `form`, '+' becomes a blank) into `dst`, always
// terminated. Returns the decoded length, or -1 when `dst` filled before the
// source ended.
int engine_url_decode(const char* src, size_t src_len, char* dst, size_t dst_size, int form);

// Finds name=value in form data (name at the start or after '&', compared
// ignoring case) and decodes the value into `dst`. Returns its length; -1
// when absent (dst ""); -2 when dst is null or empty or the value does not fit.
int get_var(const char* data, size_t data_len, const char* name, char* dst, size_t dst_size);

// get_var over the query string, then over the body (content, content_len).
int engine_get_request_var(const engine_connection* conn, const char* name, char* dst, size_t dst_size);

// A name=value parameter inside a header value (quoted or not). Returns the
// value length, 0 when absent or when it does not fit (dst "").
int engine_parse_header(const char* header_value, const char* name, char* dst, size_t dst_size);

// Parses one part of a multipart body that begins with its boundary line.
// Fills the part's field name and file name and points *data at its bytes.
// Returns the offset of the next boundary line (advance by it to read the
// next part), or 0 when no complete part is there.
int engine_parse_multipart(const char* buf, int buf_len, char* var_name, int var_name_size, char* file_name,
                           int file_name_size, const char** data, int* data_len);

// The MIME type for a file name's ending (ignoring case), or `default_type`.
const char* engine_get_mime_type(const char* file_name, const char* default_type);
