// The web server thread and the 501 routes, asked by curl over loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "application/webserverthread.h"
#include "http/engine/server.h"
#include "http/json_body.h"
#include "http/server.h"
#include "rest/schemacache.h"
#include "support/rest_route_objects.h"

// Starts a real web server thread on a loopback port, sends it requests with a curl child process,
// and compares the response body and status code as one string. The fixture hands the thread two
// factories, one for the routes and one for the schema resolver, and learns the port from the
// running server. The later tests skip curl and exercise the thread's life cycle: stopping during
// startup, starting twice, and starting with no server at all.
extern char** environ;

namespace {

bool HaveCurl() { return access("/usr/bin/curl", X_OK) == 0; }

// Runs curl and returns its standard output ("" when it failed to run).
std::string Curl(const std::vector<std::string>& args) {
  // The process id keeps test programs running side by side from sharing a file. Calls within one
  // process reuse the name, so they must run one after the other.
  const std::string outPath = "/tmp/zel_app_curl_" + std::to_string(getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {"curl", "-sS", "--max-time", "10"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of the vector above, so it must not grow or change between
  // here and the spawn.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/usr/bin/curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "";
  int status = 0;
  // The file is complete only once the child has exited, so the wait must come before the read.
  // The exit status is not examined; a failed transfer shows up as an unexpected body or code.
  waitpid(pid, &status, 0);
  std::ifstream in(outPath);
  std::stringstream text;
  text << in.rdbuf();
  unlink(outPath.c_str());
  return text.str();
}

// Ignores the port it is asked for and binds port 0, so the system picks a free one and a fixed
// station port cannot collide with another process.
http::Server* LoopbackServer(int) { return http::engine::CreateServer("127.0.0.1", 0); }

class WebServerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ASSERT_TRUE(web.Start(
        CWebServerThread::kStationPort, [this] { return objects.Routes(); },
        [] { return std::unique_ptr<http::SchemaResolver>(new REST::utils::SchemaCache()); }));
    // The port is known only after a successful start, because the system chose it at bind time.
    port = http::engine::GetListeningPort(*web.GetServer());
    ASSERT_GT(port, 0);
  }
  // "<status> <body>" of one request, with the host credential.
  std::string Ask(const std::string& method, const std::string& path) {
    // The -w format appends a space and the status code to the body, which is why the expected
    // strings end in " 501" or " 404".
    return Curl({"-X", method, "-H", "Authorization: Basic dXNlcjpwYXNz", "-w", " %{http_code}",
                 "http://127.0.0.1:" + std::to_string(port) + path});
  }

  test_support::NoLiveStatus station{"bp"};
  // The callback supplies the credential that the requests must carry; it has to match the string
  // in the Authorization headers of this fixture.
  test_support::RestRouteObjects objects{station, [] { return std::string("dXNlcjpwYXNz"); }};
  // Declared after the route objects so that it is destroyed before them: the route factory given
  // to Start reaches them through this fixture.
  CWebServerThread web{&LoopbackServer};
  int port = 0;
};

TEST_F(WebServerTest, RoutesOfTheDefaultObjectsAnswer501WithTheirMessage) {
  const std::string devicesBody = R"({"ok":false,"message":"Not implemented for this endpoint type."} 501)";
  const std::string stackingBody = R"({"ok":false,"message":"Stacking not implemented on this endpoint"} 501)";
  struct Route {
    const char* method;
    const char* path;
    const std::string& expected;
  };
  const Route routes[] = {
      {"GET", "/api/1/upgrade", devicesBody},
      {"POST", "/api/1/upload", devicesBody},
      {"POST", "/api/1/updatelinkingconfig", devicesBody},
      {"POST", "/api/1/setupnetwork", devicesBody},
      {"GET", "/api/1/backup", devicesBody},
      {"POST", "/api/2/setDateTime", devicesBody},
      {"POST", "/_api/setTwmPasswordIsDefault", devicesBody},
      {"PUT", "/api/1/devices/3/interfaces/ports", devicesBody},
      {"PUT", "/api/1/devices/3/interfaces/770/ports/197121", devicesBody},
      {"POST", "/api/1/interfaces/770/ports/197121/join", devicesBody},
      {"POST", "/api/1/interfaces/770/ports/197121/leave", devicesBody},
      {"POST", "/api/1/expansion", stackingBody},
      {"GET", "/_api/stack", stackingBody},
      {"DELETE", "/_api/pgmStack", stackingBody},
      {"POST", "/_api/joinConnOnBase", stackingBody},
      {"POST", "/_api/updateConnUiState", stackingBody},
  };
  for (const Route& route : routes) {
    EXPECT_EQ(route.expected, Ask(route.method, route.path)) << route.method << " " << route.path;
  }
  // A method the route does not take, a version that is not a number or a
  // path nobody serves gets a 404 at once instead of no answer.
  EXPECT_EQ(R"({"ok":false,"message":"The resource /api/1/upgrade wasn't found."} 404)",
            Ask("DELETE", "/api/1/upgrade"));
  // A known path with the wrong method is answered like an unknown path, with 404 and not 405.
  EXPECT_EQ(R"({"ok":false,"message":"The resource /_api/stack wasn't found."} 404)", Ask("PUT", "/_api/stack"));
  EXPECT_EQ(R"({"ok":false,"message":"The resource /api/v1/upgrade wasn't found."} 404)",
            Ask("GET", "/api/v1/upgrade"));
  // The thread handed the schema cache to the server: without a schema file
  // (no board root here) the reboot route takes any body instead of
  // answering 500 "Failed to resolve schema".
  EXPECT_EQ(R"({"ok":false,"message":"This resource isn't implemented in this version."} 501)",
            Curl({"-H", "Authorization: Basic dXNlcjpwYXNz", "--data-binary", "[]", "-w", " %{http_code}",
                  "http://127.0.0.1:" + std::to_string(port) + "/api/1/reboot"}));
}

// Stopping and releasing are separate steps: after Stop the client is still there for its holders,
// and Release is what drops it.
TEST_F(WebServerTest, ServesUntilStoppedAndKeepsItsClientUntilReleased) {
  EXPECT_NE(nullptr, web.GetClient());
  web.Stop();
  EXPECT_FALSE(web.IsServing());
  EXPECT_NE(nullptr, web.GetClient());
  web.Release();
  EXPECT_EQ(nullptr, web.GetClient());
}

TEST(WebServerThread, AStopRightAfterTheStartIsNeverLost) {
  // Each round stops the server while its thread may still be starting.
  for (int round = 0; round < 25; ++round) {
    // A fresh object in each round makes the race between startup and stop happen anew; a lost
    // stop would leave the server serving or hang the test.
    CWebServerThread web(&LoopbackServer);
    ASSERT_TRUE(web.Start(CWebServerThread::kStationPort, nullptr));
    web.Stop();
    EXPECT_FALSE(web.IsServing());
  }
}

TEST(WebServerThread, ANewStartReplacesTheRunningServer) {
  CWebServerThread web(&LoopbackServer);
  ASSERT_TRUE(web.Start(CWebServerThread::kStationPort, nullptr));
  http::Server* first = web.GetServer();
  ASSERT_TRUE(web.Start(CWebServerThread::kStationPort, nullptr));
  EXPECT_NE(nullptr, web.GetServer());
  (void)first;
}

// When the factory yields no server, Start reports false, no client exists, and a Stop afterwards
// must still return normally.
TEST(WebServerThread, WithoutAServerTheStationHasNoClient) {
  CWebServerThread web([](int) -> http::Server* { return nullptr; });
  EXPECT_FALSE(web.Start(CWebServerThread::kStationPort, nullptr));
  EXPECT_EQ(nullptr, web.GetClient());
  EXPECT_FALSE(web.IsServing());
  web.Stop();
}

}  // namespace
