// A minimal HTTP server on the engine for load tests: every request gets
// the same small plain-text answer, the one nginx serves in the comparison.
//   bench_http_engine_server [port | address:port]   (a bare port is on 127.0.0.1)
// Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/engine/core/engine.h"

namespace {

std::atomic<bool> g_stop{false};
engine_server* g_server = nullptr;

void OnSignal(int) {
  g_stop = true;
  engine_wake(g_server);
}

const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n\r\nHello, world!\n";

int Handler(engine_connection* conn, engine_event ev) {
  if (ev != ENGINE_EV_REQUEST) return 0;
  engine_write(conn, kAnswer, sizeof(kAnswer) - 1);
  return ENGINE_REQUEST_ANSWERED;
}

}  // namespace

int main(int argc, char** argv) {
  // A bare port listens on loopback only: the benchmark peer is never
  // reachable from the network.
  std::string listen = argc > 1 ? argv[1] : "18080";
  if (listen.find(':') == std::string::npos) listen = "127.0.0.1:" + listen;
  const char* port = listen.c_str();
  g_server = engine_create(nullptr, Handler);
  if (g_server == nullptr) return 1;
  const char* error = engine_set_option(g_server, "listening_port", port);
  if (error != nullptr) {
    fprintf(stderr, "bench_http_engine_server: %s %s\n", error, port);
    return 1;
  }
  engine_set_option(g_server, "max_request_len", "262144");
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  printf("listening on %s\n", engine_get_option(g_server, "listening_port"));
  fflush(stdout);
  while (!g_stop) engine_poll(g_server, 1000);
  engine_destroy(&g_server);
  return 0;
}
