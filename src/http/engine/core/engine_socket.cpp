// Socket layer of the HTTP engine: the server, its options, the listening
// socket, the wake-up channel and the poll loop. All I/O of the engine
// happens in engine_poll; the layer above sees it as socket events.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/engine/core/engine_internal.h"
#include "platform/clock.h"
#include "twfc/fctrace.h"

namespace {

const char* const kOptionNames[ENGINE_OPTION_COUNT] = {
    "access_control_list", "extra_mime_types", "head_timeout_s", "listening_port",
    "max_connections",     "max_request_len",  "run_as_user",    "url_rewrites",
};
enum {
  OPT_ACL = 0,
  OPT_MIME = 1,
  OPT_HEAD_TIMEOUT = 2,
  OPT_PORT = 3,
  OPT_MAX_CONNECTIONS = 4,
  OPT_MAX_LEN = 5,
  OPT_USER = 6,
  OPT_REWRITES = 7
};

const size_t kReadChunk = 2048;
const unsigned long kMinConnections = ENGINE_MIN_CONNECTIONS;
const unsigned long kMaxConnections = ENGINE_MAX_CONNECTIONS;
const size_t kWakeupReceiveBytes = ENGINE_MAX_WAKEUP_BYTES + sizeof(engine_wakeup_callback);

bool IsSoftError(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS || err == EINTR; }

int FindOption(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < ENGINE_OPTION_COUNT; ++i) {
    if (strcmp(kOptionNames[i], name) == 0) return i;
  }
  return -1;
}

// Reads a decimal number of at most `max` from [s, end); advances s.
bool ParseDecimal(const char*& s, unsigned long max, unsigned long* out) {
  if (*s < '0' || *s > '9') return false;
  unsigned long v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + static_cast<unsigned long>(*s - '0');
    if (v > max) return false;
    ++s;
  }
  *out = v;
  return true;
}

// Parses "a.b.c.d" into a host-order address; advances s past it.
bool ParseIpv4(const char*& s, uint32_t* addr) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned long octet;
    if (!ParseDecimal(s, 255, &octet)) return false;
    a = (a << 8) | static_cast<uint32_t>(octet);
    if (i < 3) {
      if (*s != '.') return false;
      ++s;
    }
  }
  *addr = a;
  return true;
}

// The listening socket for "port" or "a.b.c.d:port"; -1 on any failure.
int OpenListener(const char* listenAddress) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  const char* s = listenAddress;
  uint32_t addr;
  const char* probe = s;
  if (ParseIpv4(probe, &addr) && *probe == ':') {
    sa.sin_addr.s_addr = htonl(addr);
    s = probe + 1;
  }
  unsigned long port;
  if (!ParseDecimal(s, 65535, &port) || *s != '\0') return -1;
  sa.sin_port = htons(static_cast<uint16_t>(port));

  // Close-on-exec from the start: a command run by another thread between
  // socket() and a later fcntl() would keep the descriptor for its lifetime.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  socklen_t len = sizeof(sa);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ListenerPort(int fd) {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

// The wake-up channel is a connected pair of local datagram sockets: nothing
// but the pair's own sender end can ever put a datagram into the receiver,
// which matters because a wake-up carries a function pointer that the
// polling thread calls.
bool OpenWakeupPair(int fds[2]) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) == 0) {
      return true;
    }
  }
  fds[0] = fds[1] = -1;
  return false;
}

// The access-control verdict for a peer (host-order address): 1 allow,
// 0 deny. A malformed entry denies: a list meant to keep peers out must not
// let everyone in because of a typing error.
int CheckAcl(const char* list, uint32_t peer) {
  int allowed = 0;
  const char* s = list;
  while (*s != '\0') {
    const char* entry = s;
    char sign = *s++;
    uint32_t addr;
    unsigned long bits = 32;
    bool ok = (sign == '+' || sign == '-') && ParseIpv4(s, &addr);
    if (ok && *s == '/') {
      ++s;
      ok = ParseDecimal(s, 32, &bits);
    }
    if (!ok || (*s != ',' && *s != '\0')) {
      FC_TRACE(FC_TRACE_ERROR, "General",
               "engine_accept: malformed access control entry \"" << entry << "\", connection refused");
      return 0;
    }
    // Both sides are masked, so an entry written with host bits
    // ("-10.1.2.3/8") still covers its whole network.
    uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
    if ((peer & mask) == (addr & mask)) allowed = sign == '+';
    if (*s == ',') ++s;
  }
  return allowed;
}

// Connections the process's descriptors allow, leaving room for the rest
// of the station (files, the voice sockets, the display).
unsigned long DescriptorBound() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const unsigned long reserve = 64;
  return limit.rlim_cur > reserve + kMinConnections ? limit.rlim_cur - reserve : kMinConnections;
}

// The default bound: what the worst case of every connection (a full head,
// a read and the bound of pending output) allows in the share of memory
// given to connections, within the descriptors.
uint32_t DefaultMaxConnections() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  unsigned long n = kMinConnections;
  if (pages > 0 && page_size > 0) {
    const unsigned long long share = static_cast<unsigned long long>(pages) *
                                     static_cast<unsigned long long>(page_size) / ENGINE_CONNECTION_MEMORY_SHARE;
    const unsigned long long worst = ENGINE_MAX_HEAD_BYTES + kReadChunk + ENGINE_MAX_PENDING_OUTPUT;
    const unsigned long long by_memory = share / worst;
    n = by_memory > kMaxConnections ? kMaxConnections : static_cast<unsigned long>(by_memory);
  }
  if (n < kMinConnections) n = kMinConnections;
  const unsigned long most = DescriptorBound();
  return static_cast<uint32_t>(n > most ? most : n);
}

void RaiseSocketEvent(engine_socket* sock, engine_socket_event ev, int64_t arg, const void* data = nullptr,
                      size_t len = 0) {
  if (sock->server->socket_handler != nullptr) sock->server->socket_handler(sock, ev, arg, data, len);
}

void CloseSocket(engine_socket* sock) {
  RaiseSocketEvent(sock, ENGINE_SE_CLOSE, 0);
  engine_server* server = sock->server;
  if (sock->prev != nullptr) {
    sock->prev->next = sock->next;
  } else {
    server->sockets = sock->next;
  }
  if (sock->next != nullptr) sock->next->prev = sock->prev;
  // close() drops the epoll registration only with the last reference to the
  // open socket: a copy of the descriptor in a forked child keeps it, and
  // epoll would go on reporting events tagged with this freed record.
  if (sock->fd >= 0 && sock->watched != 0) {
    epoll_event ev{};
    epoll_ctl(server->epoll_fd, EPOLL_CTL_DEL, sock->fd, &ev);
  }
  if (sock->fd >= 0) close(sock->fd);
  iobuf_free(&sock->recv);
  iobuf_free(&sock->send);
  free(sock);
}

// Makes room for one more accepted connection under the bound: the one idle
// the longest among those that serve no request, owe no output and have been
// idle ENGINE_EVICT_IDLE_S goes. False when there is none: a connection used
// a moment ago belongs to a client between two requests.
bool MakeRoom(engine_server* server, int64_t now_us) {
  uint32_t open = 0;
  engine_socket* victim = nullptr;
  const int64_t idle_since = now_us - static_cast<int64_t>(ENGINE_EVICT_IDLE_S) * 1000000;
  for (engine_socket* sock = server->sockets; sock != nullptr; sock = sock->next) {
    if (!(sock->flags & ENGINE_SF_ACCEPTED) || (sock->flags & ENGINE_SF_CLOSE_NOW)) continue;
    ++open;
    const bool idle = sock->http != nullptr && sock->http->endpoint == ENGINE_ENDPOINT_NONE && sock->send.len == 0 &&
                      !(sock->flags & (ENGINE_SF_IN_SERVICE | ENGINE_SF_FINISH)) && sock->last_io_us <= idle_since;
    if (idle && (victim == nullptr || sock->last_io_us < victim->last_io_us)) victim = sock;
  }
  if (open < server->max_connections) return true;
  if (victim == nullptr) return false;
  FC_TRACE(FC_TRACE_PROTOCOL, "General",
           "engine_poll: " << open << " connections open, the idle one of " << victim->http->conn.remote_addr
                           << " closed for a new client");
  victim->flags |= ENGINE_SF_CLOSE_NOW;
  return true;
}

void AcceptOne(engine_server* server, int64_t now_us) {
  sockaddr_in peer;
  socklen_t len = sizeof(peer);
  int fd = accept4(server->listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!MakeRoom(server, now_us)) {
    // Accepted and closed at once: left in the backlog, the client would
    // wait for a slot that may not come.
    FC_TRACE(FC_TRACE_ERROR, "General",
             "engine_poll: " << server->max_connections << " connections busy, new client refused");
    close(fd);
    return;
  }
  engine_socket* sock = engine_socket_add(server, fd, ENGINE_SF_ACCEPTED);
  if (sock == nullptr) {
    close(fd);
    return;
  }
  sock->peer = peer;
  sock->last_io_us = now_us;
  const char* acl = server->options[OPT_ACL];
  if (acl != nullptr && CheckAcl(acl, ntohl(peer.sin_addr.s_addr)) == 0) {
    sock->flags |= ENGINE_SF_CLOSE_NOW;
    return;
  }
  RaiseSocketEvent(sock, ENGINE_SE_ACCEPT, 0, &peer, sizeof(peer));
}

void ReadWakeup(engine_server* server) {
  char buf[kWakeupReceiveBytes];
  ssize_t n = recv(server->wakeup_fds[1], buf, sizeof(buf), 0);
  if (n < static_cast<ssize_t>(sizeof(engine_wakeup_callback))) return;
  engine_wakeup_callback cb;
  memcpy(&cb, buf, sizeof(cb));
  if (cb == nullptr) return;
  const char* msg = buf + sizeof(cb);
  size_t msg_len = static_cast<size_t>(n) - sizeof(cb);
  for (engine_socket* sock = server->sockets; sock != nullptr; sock = sock->next) {
    if (sock->http != nullptr) cb(&sock->http->conn, msg, msg_len);
  }
}

void ReadSocket(engine_socket* sock) {
  if (sock->flags & ENGINE_SF_CONNECTING) {
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    sock->flags &= ~ENGINE_SF_CONNECTING;
    if (err != 0) sock->flags |= ENGINE_SF_CLOSE_NOW;
    RaiseSocketEvent(sock, ENGINE_SE_CONNECT, err);
    return;
  }
  // Received straight into the buffer: no copy on the way.
  if (!iobuf_reserve(&sock->recv, kReadChunk)) {
    FC_TRACE(FC_TRACE_ERROR, "General", "engine_poll: out of memory for received data, closing");
    sock->flags |= ENGINE_SF_CLOSE_NOW;
    return;
  }
  ssize_t n = recv(sock->fd, sock->recv.buf + sock->recv.len, kReadChunk, 0);
  if (n == 0 || (n < 0 && !IsSoftError(errno))) {
    sock->flags |= ENGINE_SF_CLOSE_NOW;
    return;
  }
  if (n < 0) {
    if (sock->recv.len == 0) iobuf_free(&sock->recv);
    return;
  }
  sock->recv.len += static_cast<size_t>(n);
  RaiseSocketEvent(sock, ENGINE_SE_RECV, n);
}

void WriteStep(engine_socket* sock, int64_t now_us) {
  if (sock->flags & ENGINE_SF_CONNECTING) {
    ReadSocket(sock);
    return;
  }
  if ((sock->flags & ENGINE_SF_PULL) && sock->send.len == 0 && !(sock->flags & ENGINE_SF_FINISH)) {
    RaiseSocketEvent(sock, ENGINE_SE_MORE_OUTPUT, 0);
    if (sock->send.len == 0) {
      sock->flags |= ENGINE_SF_PULL_AGAIN;
    } else {
      sock->flags &= ~ENGINE_SF_PULL_AGAIN;
    }
  }
  sock->last_io_us = now_us;
  if (sock->send.len > 0) {
    ssize_t n = send(sock->fd, sock->send.buf, sock->send.len, MSG_NOSIGNAL);
    int err = errno;
    RaiseSocketEvent(sock, ENGINE_SE_SEND, n);
    if (n == 0 || (n < 0 && !IsSoftError(err))) {
      sock->flags |= ENGINE_SF_CLOSE_NOW;
    } else if (n > 0) {
      iobuf_remove(&sock->send, static_cast<size_t>(n));
      // Sent out: the block goes back to the pool for the next answer.
      if (sock->send.len == 0) iobuf_free(&sock->send);
    }
  }
  if (sock->send.len == 0 && (sock->flags & ENGINE_SF_FINISH) && !(sock->flags & ENGINE_SF_CLOSE_NOW)) {
    sock->flags |= ENGINE_SF_CLOSE_NOW;
    // Ending the request under the keep-alive rule clears close-now again
    // when the connection stays.
    if (sock->http != nullptr) engine_http_end_request(sock->http);
  }
}

}  // namespace

// ---- Buffers ----------------------------------------------------------------

namespace {

// The free pool blocks of one thread; a few hundred idle blocks at most are
// kept, the rest go back to the heap.
struct BlockPool {
  void* free_list = nullptr;
  size_t count = 0;
  ~BlockPool() {
    while (free_list != nullptr) {
      void* next = *static_cast<void**>(free_list);
      ::free(free_list);
      free_list = next;
    }
  }
};
thread_local BlockPool t_pool;
const size_t kPoolKeep = 256;

}  // namespace

void* engine_pool_take(size_t size) {
  if (size > ENGINE_POOL_BLOCK) return malloc(size);
  if (t_pool.free_list != nullptr) {
    void* block = t_pool.free_list;
    t_pool.free_list = *static_cast<void**>(block);
    --t_pool.count;
    return block;
  }
  return malloc(ENGINE_POOL_BLOCK);
}

void engine_pool_give(void* block, size_t size) {
  if (block == nullptr) return;
  if (size > ENGINE_POOL_BLOCK || t_pool.count >= kPoolKeep) {
    free(block);
    return;
  }
  *static_cast<void**>(block) = t_pool.free_list;
  t_pool.free_list = block;
  ++t_pool.count;
}

bool iobuf_reserve(engine_iobuf* io, size_t n) {
  assert(io != nullptr);
  assert(io->len <= io->size);
  if (io->size - io->len >= n) return true;
  if (io->buf == nullptr && n <= ENGINE_POOL_BLOCK) {
    io->buf = static_cast<char*>(engine_pool_take(ENGINE_POOL_BLOCK));
    if (io->buf == nullptr) return false;
    io->size = ENGINE_POOL_BLOCK;
    return true;
  }
  const size_t want = io->len + n;
  if (io->size == ENGINE_POOL_BLOCK) {
    // A pool block is not the heap's to resize.
    char* p = static_cast<char*>(malloc(want));
    if (p == nullptr) return false;
    memcpy(p, io->buf, io->len);
    engine_pool_give(io->buf, ENGINE_POOL_BLOCK);
    io->buf = p;
  } else {
    char* p = static_cast<char*>(realloc(io->buf, want));
    if (p == nullptr) return false;
    io->buf = p;
  }
  io->size = want;
  return true;
}

size_t iobuf_append(engine_iobuf* io, const void* data, size_t n) {
  assert(io != nullptr);
  assert(io->len <= io->size);
  if (n == 0) return 0;
  if (!iobuf_reserve(io, n)) return 0;
  memcpy(io->buf + io->len, data, n);
  io->len += n;
  return n;
}

void iobuf_remove(engine_iobuf* io, size_t n) {
  if (n == 0 || n > io->len) return;
  memmove(io->buf, io->buf + n, io->len - n);
  io->len -= n;
}

void iobuf_free(engine_iobuf* io) {
  // Every buffer of exactly a pool block's size is a block of malloc's of
  // that size, whichever way it came, so the pool may take it.
  engine_pool_give(io->buf, io->size);
  io->buf = nullptr;
  io->len = io->size = 0;
}

// ---- Shared helpers -----------------------------------------------------------

int64_t engine_now_us() { return platform::GetClock().NowMicros(); }

engine_socket* engine_socket_add(engine_server* server, int fd, uint32_t flags) {
  engine_socket* sock = static_cast<engine_socket*>(calloc(1, sizeof(engine_socket)));
  if (sock == nullptr) return nullptr;
  sock->server = server;
  sock->fd = fd;
  sock->flags = flags;
  sock->idle_timeout_s = ENGINE_IDLE_TIMEOUT_S;
  sock->last_io_us = engine_now_us();
  sock->next = server->sockets;
  if (server->sockets != nullptr) server->sockets->prev = sock;
  server->sockets = sock;
  return sock;
}

// ---- Server -------------------------------------------------------------------

engine_server* engine_create(void* application, engine_handler handler) {
  engine_server* server = static_cast<engine_server*>(calloc(1, sizeof(engine_server)));
  if (server == nullptr) return nullptr;
  signal(SIGPIPE, SIG_IGN);
  server->listen_fd = -1;
  server->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (server->epoll_fd < 0) {
    FC_TRACE(FC_TRACE_ERROR, "General", "engine_create: cannot make the poll set: " << strerror(errno));
    free(server);
    return nullptr;
  }
  if (!OpenWakeupPair(server->wakeup_fds)) {
    FC_TRACE(FC_TRACE_ERROR, "General", "engine_create: cannot make the wake-up channel: " << strerror(errno));
    close(server->epoll_fd);
    free(server);
    return nullptr;
  }
  server->application = application;
  server->handler = handler;
  server->max_connections = DefaultMaxConnections();
  server->head_timeout_s = ENGINE_HEAD_TIMEOUT_S;
  server->socket_handler = engine_http_socket_event;
  return server;
}

const char* engine_set_option(engine_server* server, const char* name, const char* value) {
  int index = FindOption(name);
  if (index < 0) return "No such option";
  if (value != nullptr && value[0] == '\0') value = nullptr;
  char*& stored = server->options[index];
  if ((stored == nullptr && value == nullptr) ||
      (stored != nullptr && value != nullptr && strcmp(stored, value) == 0)) {
    return nullptr;
  }
  free(stored);
  stored = value != nullptr ? strdup(value) : nullptr;

  switch (index) {
    case OPT_PORT: {
      if (server->listen_fd >= 0) close(server->listen_fd);
      server->listen_fd = -1;
      server->listen_watched = 0;
      if (stored == nullptr) return nullptr;
      server->listen_fd = OpenListener(stored);
      if (server->listen_fd < 0) {
        FC_TRACE(FC_TRACE_ERROR, "General", "engine_set_option: cannot listen on " << stored);
        return "Cannot bind to port";
      }
      // A port of 0 lets the system choose; the option then tells which.
      size_t len = strlen(stored);
      if (stored[len - 1] == '0' && (len == 1 || stored[len - 2] == ':')) {
        char port[64];
        snprintf(port, sizeof(port), "%.*s%d", static_cast<int>(len - 1), stored, ListenerPort(server->listen_fd));
        free(stored);
        stored = strdup(port);
      }
      return nullptr;
    }
    case OPT_MAX_LEN:
      server->max_request_len = stored != nullptr ? static_cast<uint32_t>(strtoul(stored, nullptr, 10)) : 0;
      return nullptr;
    case OPT_MAX_CONNECTIONS: {
      const unsigned long n = stored != nullptr ? strtoul(stored, nullptr, 10) : DefaultMaxConnections();
      // At least one connection; beyond the descriptors the bound means nothing.
      const unsigned long most = DescriptorBound();
      server->max_connections = static_cast<uint32_t>(n < 1 ? 1 : n > most ? most : n);
      return nullptr;
    }
    case OPT_HEAD_TIMEOUT: {
      const unsigned long n =
          stored != nullptr ? strtoul(stored, nullptr, 10) : static_cast<unsigned long>(ENGINE_HEAD_TIMEOUT_S);
      server->head_timeout_s = static_cast<int>(n < 1 ? 1 : n > 3600 ? 3600 : n);
      return nullptr;
    }
    case OPT_USER: {
      if (stored == nullptr) return nullptr;
      passwd* pw = getpwnam(stored);
      if (pw == nullptr) return "Unknown user";
      // Supplementary groups go too, or the process keeps those of the user
      // that started it.
      if (initgroups(pw->pw_name, pw->pw_gid) != 0) return "initgroups() failed";
      if (setgid(pw->pw_gid) != 0) return "setgid() failed";
      if (setuid(pw->pw_uid) != 0) return "setuid() failed";
      return nullptr;
    }
    default:
      return nullptr;
  }
}

const char* engine_get_option(const engine_server* server, const char* name) {
  int index = FindOption(name);
  return index < 0 ? nullptr : server->options[index];
}

namespace {

// Tells epoll what a descriptor waits for; only changes cost a system call.
void Watch(engine_server* server, int fd, uint32_t* watched, uint32_t want, void* tag) {
  if (*watched == want) return;
  epoll_event ev;
  ev.events = want;
  ev.data.ptr = tag;
  int result;
  if (*watched == 0) {
    result = epoll_ctl(server->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    if (result != 0 && errno == EEXIST) result = epoll_ctl(server->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
  } else if (want == 0) {
    result = epoll_ctl(server->epoll_fd, EPOLL_CTL_DEL, fd, &ev);
  } else {
    result = epoll_ctl(server->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
  }
  if (result != 0) {
    // Tried again at the next poll.
    FC_TRACE(FC_TRACE_ERROR, "General", "engine_poll: cannot watch descriptor " << fd << ": " << strerror(errno));
    return;
  }
  *watched = want;
}

// A kept-alive connection between requests with nothing buffered and no
// state of the application: the per-poll event has nothing to do for it
// until its idle time runs out.
bool Quiet(const engine_socket* sock, int64_t now_us) {
  const engine_http_conn* hc = sock->http;
  return hc != nullptr && hc->endpoint == ENGINE_ENDPOINT_NONE && sock->recv.len == 0 && sock->send.len == 0 &&
         (sock->flags & ENGINE_SF_ACCEPTED) && !(sock->flags & ~(ENGINE_SF_ACCEPTED | ENGINE_SF_BODY_BLOCKS)) &&
         hc->conn.connection_param == nullptr && !hc->conn.websocket &&
         sock->last_io_us + static_cast<int64_t>(sock->idle_timeout_s) * 1000000 >= now_us;
}

char g_listen_tag;
char g_wakeup_tag;

}  // namespace

int engine_poll(engine_server* server, int milliseconds) {
  int64_t now_us = engine_now_us();
  uint32_t listen_want = server->listen_fd >= 0 ? static_cast<uint32_t>(EPOLLIN) : 0;
  Watch(server, server->listen_fd, &server->listen_watched, listen_want, &g_listen_tag);
  if (server->wakeup_fds[1] >= 0) Watch(server, server->wakeup_fds[1], &server->wakeup_watched, EPOLLIN, &g_wakeup_tag);
  const bool waiting_fds = listen_want != 0 || server->wakeup_fds[1] >= 0;

  for (engine_socket *sock = server->sockets, *next; sock != nullptr; sock = next) {
    next = sock->next;
    sock->ready = 0;
    if (!Quiet(sock, now_us)) RaiseSocketEvent(sock, ENGINE_SE_POLL, now_us);
    if (sock->flags & ENGINE_SF_CLOSE_NOW) {
      CloseSocket(sock);
      continue;
    }
    uint32_t want = 0;
    // Not read while a request is served, a body is paused, or too much
    // output waits for the peer (the peer reading nothing must not make us
    // answer without end).
    if (!(sock->flags & (ENGINE_SF_IN_SERVICE | ENGINE_SF_PAUSED)) && sock->send.len <= ENGINE_MAX_PENDING_OUTPUT) {
      want |= EPOLLIN;
    }
    if ((sock->flags & ENGINE_SF_CONNECTING) || sock->send.len > 0 ||
        (sock->flags & (ENGINE_SF_PULL | ENGINE_SF_FINISH))) {
      want |= EPOLLOUT;
    }
    Watch(server, sock->fd, &sock->watched, want, sock);
  }

  int ready = 0;
  if (waiting_fds || server->sockets != nullptr) {
    epoll_event events[64];
    ready = epoll_wait(server->epoll_fd, events, 64, milliseconds);
    bool accept = false, wakeup = false;
    for (int i = 0; i < ready; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &g_listen_tag) {
        accept = true;
      } else if (tag == &g_wakeup_tag) {
        wakeup = true;
      } else {
        // An error or hang-up shows as readable and writable, as select
        // reports it: the read or send finds out.
        uint32_t got = events[i].events;
        if (got & (EPOLLERR | EPOLLHUP)) got |= EPOLLIN | EPOLLOUT;
        static_cast<engine_socket*>(tag)->ready = got;
      }
    }
    if (ready > 0) now_us = engine_now_us();
    if (accept) AcceptOne(server, now_us);
    if (wakeup) ReadWakeup(server);
  }
  for (engine_socket* sock = server->sockets; sock != nullptr; sock = sock->next) {
    if (sock->flags & ENGINE_SF_CLOSE_NOW) continue;
    const uint32_t got = sock->ready & sock->watched;
    bool answered_now = false;
    if (got & EPOLLIN) {
      sock->last_io_us = now_us;
      size_t pending = sock->send.len;
      ReadSocket(sock);
      // An answer made from what was just read goes out in this poll: a
      // socket that was idle a moment ago has room in its send buffer,
      // and waiting for the next poll would double the polls per request.
      answered_now = pending == 0 && sock->send.len > 0 && !(sock->flags & ENGINE_SF_CONNECTING);
    } else if (sock->flags & ENGINE_SF_PAUSED) {
      // A paused body is offered again at every poll, also when nothing
      // else happened.
      RaiseSocketEvent(sock, ENGINE_SE_RECV, 0);
    }
    if (!(sock->flags & ENGINE_SF_CLOSE_NOW) &&
        ((got & EPOLLOUT) || answered_now || (sock->flags & ENGINE_SF_PULL_AGAIN))) {
      WriteStep(sock, now_us);
    }
  }

  int count = 0;
  for (engine_socket *sock = server->sockets, *next; sock != nullptr; sock = next) {
    next = sock->next;
    ++count;
    if (sock->flags & ENGINE_SF_CLOSE_NOW) CloseSocket(sock);
  }
  return count;
}

void engine_wakeup(engine_server* server, engine_wakeup_callback callback, const void* message, size_t length) {
  if (server == nullptr || server->wakeup_fds[0] < 0 || length >= ENGINE_MAX_WAKEUP_BYTES) return;
  if (message == nullptr && length > 0) return;
  char buf[kWakeupReceiveBytes];
  memcpy(buf, &callback, sizeof(callback));
  if (length > 0) memcpy(buf + sizeof(callback), message, length);
  // Non-blocking: when the channel is full the poll is already due to wake.
  (void)send(server->wakeup_fds[0], buf, sizeof(callback) + length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void engine_wake(engine_server* server) { engine_wakeup(server, nullptr, "", 0); }

void engine_iterate(engine_server* server, engine_handler callback, void* param) {
  for (engine_socket* sock = server->sockets; sock != nullptr; sock = sock->next) {
    if (sock->http != nullptr) {
      sock->http->conn.callback_param = param;
      callback(&sock->http->conn, ENGINE_EV_POLL);
    }
  }
}

void engine_destroy(engine_server** pserver) {
  if (pserver == nullptr || *pserver == nullptr) return;
  engine_server* server = *pserver;
  engine_poll(server, 0);
  if (server->listen_fd >= 0) close(server->listen_fd);
  for (int i = 0; i < 2; ++i) {
    if (server->wakeup_fds[i] >= 0) close(server->wakeup_fds[i]);
  }
  while (server->sockets != nullptr) CloseSocket(server->sockets);
  if (server->epoll_fd >= 0) close(server->epoll_fd);
  for (char*& option : server->options) free(option);
  free(server);
  *pserver = nullptr;
}
