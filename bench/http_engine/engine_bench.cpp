// Costs of the HTTP engine measured in process:
// - HeadParse: finding and parsing a typical request head (budget 2 us).
// - LoopbackRequest: one keep-alive request and its answer over loopback,
//   engine and client on two threads (the round trip, syscalls included).
// - IdleConnectionMemory: heap held by an idle kept-alive connection after it
//   served one request (budget 4096 bytes).
// The comparison with nginx under wrk is compare_nginx.sh in this folder.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "http/engine/core/engine_internal.h"

namespace {

const char kHead[] =
    "GET /api/v1/station/status?verbose=1 HTTP/1.1\r\nHost: 192.168.1.20\r\nUser-Agent: Mozilla/5.0 (X11; Linux "
    "x86_64)\r\nAccept: application/json\r\nAccept-Encoding: gzip, deflate\r\nAccept-Language: en-US,en;q=0.5\r\n"
    "Connection: keep-alive\r\nCookie: session=0123456789abcdef\r\n\r\n";

void HeadParse(benchmark::State& state) {
  // A fresh writable copy is parsed on each pass, because the URI is normalised in place through a
  // const_cast and kHead itself is const.
  char copy[sizeof(kHead)];
  for (auto _ : state) {
    // The length leaves out the literal's terminating NUL, which is not part of the request.
    int64_t len = engine_head_length(kHead, sizeof(kHead) - 1);
    memcpy(copy, kHead, static_cast<size_t>(len));
    engine_connection conn{};
    engine_header table[ENGINE_MAX_HEADERS];
    int64_t content_length;
    benchmark::DoNotOptimize(engine_parse_head(copy, static_cast<size_t>(len), &conn, table, &content_length));
    engine_normalize_uri(const_cast<char*>(conn.uri));
    benchmark::DoNotOptimize(engine_get_header(&conn, "Connection"));
  }
}
BENCHMARK(HeadParse);

// Content-Length counts the body with its newline: 13 characters of text plus one make 14.
const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n\r\nHello, world!\n";

int Answer(engine_connection* conn, engine_event ev) {
  if (ev != ENGINE_EV_REQUEST) return 0;
  engine_write(conn, kAnswer, sizeof(kAnswer) - 1);
  return ENGINE_REQUEST_ANSWERED;
}

// An engine polled by its own thread.
class EngineThread {
 public:
  EngineThread() {
    m_server = engine_create(nullptr, Answer);
    engine_set_option(m_server, "listening_port", "127.0.0.1:0");
    const char* opt = engine_get_option(m_server, "listening_port");
    m_port = atoi(strchr(opt, ':') + 1);
    // Started last, since the thread uses m_server as soon as it runs.
    m_thread = std::thread([this] {
      while (!m_stop) engine_poll(m_server, 100);
    });
  }
  ~EngineThread() {
    // The flag is set before the wake so that the loop sees it when the poll returns; the join
    // must come before the destroy, as the thread still polls the server until then.
    m_stop = true;
    engine_wake(m_server);
    m_thread.join();
    engine_destroy(&m_server);
  }
  int port() const { return m_port; }

 private:
  engine_server* m_server;
  int m_port;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  // Without this, Nagle's algorithm could hold back small requests and add waiting time to the
  // round trip.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return fd;
}

bool RoundTrip(int fd) {
  static const char kRequest[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  if (send(fd, kRequest, sizeof(kRequest) - 1, 0) != static_cast<ssize_t>(sizeof(kRequest) - 1)) return false;
  char buf[256];
  size_t got = 0;
  // TCP may deliver the 79-byte answer in pieces, so bytes are summed until all have come; the
  // content is not compared. A closed connection or an error ends the wait with false.
  while (got < sizeof(kAnswer) - 1) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void LoopbackRequest(benchmark::State& state) {
  EngineThread engine;
  int fd = Connect(engine.port());
  for (auto _ : state) {
    // A failed Connect also ends here, because send on -1 fails.
    if (!RoundTrip(fd)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}
// Wall time, because the engine's share of the work runs on another thread, which the client
// thread's CPU time would miss.
BENCHMARK(LoopbackRequest)->UseRealTime();

void IdleConnectionMemory(benchmark::State& state) {
  const int kConnections = static_cast<int>(state.range(0));
  for (auto _ : state) {
    EngineThread engine;
    std::vector<int> fds;
    // Settle the engine's own allocations first.
    int warm = Connect(engine.port());
    RoundTrip(warm);
    // The client can have its answer before the engine thread has finished with the request, so
    // that thread gets time to settle before the heap is read.
    usleep(20000);
    // Counts malloc's bytes in use for the whole process, not just the engine's.
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kConnections; ++i) {
      int fd = Connect(engine.port());
      if (fd < 0 || !RoundTrip(fd)) {
        state.SkipWithError("connection failed");
        break;
      }
      fds.push_back(fd);
    }
    usleep(20000);
    size_t after = mallinfo2().uordblks;
    // A growth of 1,638,400 bytes over 400 connections gives 4096 each. The divisor of 1 avoids a
    // division by zero when no connection was opened.
    state.counters["bytes_per_idle_conn"] =
        static_cast<double>(after - before) / static_cast<double>(fds.empty() ? 1 : fds.size());
    // The sockets stay open until the second reading, since closing them earlier would let the
    // engine free what is being measured.
    for (int fd : fds) close(fd);
    close(warm);
  }
}
BENCHMARK(IdleConnectionMemory)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
