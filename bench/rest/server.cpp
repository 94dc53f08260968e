// The station's REST route tree on the HTTP engine for load tests, with the
// objects that answer 501 and a board root of its own (made under /tmp,
// removed at exit) that holds the fixed page of unknown paths.
//   bench_rest_server [port]   (always on 127.0.0.1)
// Runs until SIGINT or SIGTERM.
#include "http/engine/server.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "http/server.h"
#include "platform/paths.h"
#include "rest/schemacache.h"
#include "support/rest_route_objects.h"

namespace {

http::Server* g_server = nullptr;
void OnSignal(int) {
  if (g_server != nullptr) g_server->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 18192;
  char pattern[] = "/tmp/zel-bench-rest-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/web");
  std::ofstream(root + "/web/404.html") << "<html><body>Page not found</body></html>\n";
  std::ofstream(root + "/.zel-sim-root") << "";
  platform::SetBoardRootForTests(root);

  test_support::NoLiveStatus station("bench");
  test_support::RestRouteObjects objects(station, [] { return std::string("c3RhdGlvbjpzZWNyZXQ="); });
  REST::utils::SchemaCache schemas;

  std::unique_ptr<http::Server> server(http::engine::CreateServer("127.0.0.1", port));
  if (!server) {
    std::fprintf(stderr, "bench_rest_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  server->SetMaxRequestLength(262144);
  server->SetSchemaResolver(&schemas);
  server->SetRoutes(objects.Routes());
  g_server = server.get();
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  server->Serve();
  g_server = nullptr;
  server.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
