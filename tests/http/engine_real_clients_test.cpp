// The HTTP engine against clients that were not written here: curl for
// requests, keep-alive and large uploads, and the WebSocket client of
// Debian's node-ws package. Each case is skipped when its tool is missing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http/engine_fixture.h"

// Runs curl and node as child processes against an engine served from the test process itself, and
// checks what both sides saw. RunTool polls the engine while the tool runs and then hands back its
// exit status and output. In the curl tests SummingServer handles the engine's events and replies
// with a checksum line that curl prints, so one comparison covers the request and its body. The
// node test installs its own handler and also relies on the script's exit status.
extern char** environ;

using engine_test::EngineFixture;
using engine_test::Pattern;

namespace {

const char kNodeWs[] = "/usr/share/nodejs/ws";

// An unset PATH falls back to /usr/bin:/bin.
bool HaveProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same path, so users of a name must not overlap.
std::string TempPath(const std::string& name) {
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/zel_engine_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a tool while polling the engine; returns its exit status and leaves
// its standard output in *out.
int RunTool(EngineFixture& engine, const std::vector<std::string>& args, std::string* out, int limit_ms = 30000) {
  std::string out_path = TempPath("stdout");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A file takes any amount of output, whereas a pipe nobody drains could fill up and block the
  // tool. Standard error is not redirected and stays visible in the test log.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = -1;
  // WNOHANG returns at once while the child runs, so the engine gets its turn. A blocking wait
  // would deadlock: the tool waits for an answer that only this process can give.
  bool ended = engine.PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit_ms);
  if (!ended) {
    kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie remains.
    waitpid(pid, &status, 0);
    ADD_FAILURE() << args[0] << " did not finish";
  }
  *out = ReadFile(out_path);
  unlink(out_path.c_str());
  // Death by a signal gives -1, which no real exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Url(const EngineFixture& engine, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(engine.port()) + path;
}

// Answers with the request's method, URI, body length and a checksum of
// the body, which it adds up over the blocks of a large body.
class SummingServer {
 public:
  explicit SummingServer(EngineFixture& engine) : m_engine(engine) {
    // The handler captures this, so the server must stay at its address while installed; copying
    // is deleted below.
    engine.on_event = [this](engine_connection* c, engine_event ev) {
      if (ev == ENGINE_EV_REQUEST || ev == ENGINE_EV_BODY_BLOCK) {
        // Offset 0 starts a new body, which lets one sum serve successive requests. Bodies
        // arriving interleaved on two connections would mix their sums.
        if (c->block_offset == 0) m_sum = 0;
        // Same formula as Sum(): "ab" gives 97 * 31 + 98 = 3105. Unsigned overflow wraps alike on
        // both sides, and the cast keeps bytes above 127 from turning negative.
        for (size_t i = 0; i < c->block_len; ++i) m_sum = m_sum * 31 + static_cast<unsigned char>(c->content[i]);
        if (ev == ENGINE_EV_BODY_BLOCK) ++blocks;
        ports.insert(c->remote_port);
        // Only the block that reaches the end of the body triggers the answer, so there is one
        // response per request. Without a body, 0 + 0 == 0 holds at once.
        if (c->block_offset + c->block_len == c->content_len) {
          std::string body = std::string(c->method) + " " + c->uri + " " + std::to_string(c->content_len) + " " +
                             std::to_string(m_sum) + "\n";
          engine_send_status(c, 200);
          // The length tells the client where the response ends while the connection stays open
          // for the next request.
          engine_printf(c, "Content-Length: %zu\r\nContent-Type: text/plain\r\n\r\n", body.size());
          engine_write(c, body.data(), body.size());
        }
        return 1;
      }
      if (ev == ENGINE_EV_CLOSE) ++closes;
      return 0;
    };
  }
  // The engine outlives the server in the tests; its last close events must
  // not reach a handler that is gone.
  ~SummingServer() { m_engine.on_event = nullptr; }
  SummingServer(const SummingServer&) = delete;
  SummingServer& operator=(const SummingServer&) = delete;

  static unsigned long long Sum(const std::string& data) {
    unsigned long long sum = 0;
    for (unsigned char ch : data) sum = sum * 31 + ch;
    return sum;
  }

  std::set<int> ports;
  int blocks = 0;
  int closes = 0;

 private:
  EngineFixture& m_engine;
  unsigned long long m_sum = 0;
};

TEST(EngineWithCurl, RequestsShareOneKeptAliveConnection) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  EngineFixture engine;
  SummingServer server(engine);
  std::string out;
  // Both URLs go to a single curl run, since separate processes could not share a connection. One
  // distinct remote port then proves the reuse.
  ASSERT_EQ(RunTool(engine, {"curl", "-sS", Url(engine, "/one"), Url(engine, "/a%20b//../two?x=1")}, &out), 0);
  EXPECT_EQ(out, "GET /one 0 0\nGET /a b/two 0 0\n");
  EXPECT_EQ(server.ports.size(), 1u);
}

TEST(EngineWithCurl, Http10RequestIsAnsweredAndClosed) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  EngineFixture engine;
  SummingServer server(engine);
  std::string out;
  ASSERT_EQ(RunTool(engine, {"curl", "-sS", "--http1.0", "-X", "DELETE", Url(engine, "/x")}, &out), 0);
  EXPECT_EQ(out, "DELETE /x 0 0\n");
  // Curl has already exited here, but the engine may need further polls to notice and report the
  // close.
  EXPECT_TRUE(engine.PollUntil([&] { return server.closes == 1; }));
}

TEST(EngineWithCurl, UploadsArriveWholeOrInBlocks) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  struct Case {
    size_t size;
    // Whether the body should come in blocks: 262144 bytes (256 KiB) still arrive whole, one byte
    // more does not.
    bool blocks;
  };
  // 3 MB makes curl ask with "Expect: 100-continue" first.
  const Case cases[] = {{200000, false}, {262144, false}, {262145, true}, {3 * 1024 * 1024 + 17, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EngineFixture engine;
    SummingServer server(engine);
    std::string data = Pattern(c.size);
    std::string path = TempPath("upload");
    {
      // The enclosing scope closes and flushes the file before curl reads it.
      std::ofstream f(path, std::ios::binary);
      f << data;
    }
    std::string out;
    // --data-binary sends the file unchanged; plain --data would strip line breaks and spoil the
    // checksum.
    int rc = RunTool(engine, {"curl", "-sS", "--data-binary", "@" + path, Url(engine, "/upload")}, &out);
    // Removed before the assertion, which leaves the test on failure.
    unlink(path.c_str());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out, "POST /upload " + std::to_string(c.size) + " " + std::to_string(SummingServer::Sum(data)) + "\n");
    EXPECT_EQ(server.blocks > 0, c.blocks);
  }
}

TEST(EngineWithNodeWs, ClientGetsOkForEveryMessageAndACleanClose) {
  if (!HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  struct stat st;
  if (stat(kNodeWs, &st) != 0) GTEST_SKIP() << "node-ws is not installed";
  EngineFixture engine;
  std::vector<std::string> received;
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    if (ev == ENGINE_EV_REQUEST && c->websocket) {
      received.emplace_back(c->content, c->content_len);
      engine_websocket_write(c, ENGINE_WS_OP_TEXT, "ok", 2);
      return 1;
    }
    return 0;
  };
  // The second message is 70000 bytes of 120, 'x', too long for a 16-bit frame length. The script
  // closes with 1000 after two answers and exits with 0, or with 1 on an error and 2 on a timeout.
  // Its 10 seconds are below RunTool's 30, so a stall is reported by the script instead of ending
  // in a kill.
  std::string script = std::string("const WebSocket = require('") + kNodeWs +
                       "');"
                       "const ws = new WebSocket('ws://127.0.0.1:" +
                       std::to_string(engine.port()) +
                       "/any/path');"
                       "const answers = [];"
                       "ws.on('open', () => { ws.send('hello'); ws.send(Buffer.alloc(70000, 120)); });"
                       "ws.on('message', (m) => { answers.push(m.toString());"
                       "  if (answers.length === 2) ws.close(1000, 'done'); });"
                       "ws.on('close', (code) => { console.log(answers.join(',') + ' ' + code); process.exit(0); });"
                       "ws.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });"
                       "setTimeout(() => { console.log('timeout'); process.exit(2); }, 10000);";
  std::string out;
  ASSERT_EQ(RunTool(engine, {"node", "-e", script}, &out), 0) << out;
  EXPECT_EQ(out, "ok,ok 1000\n");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "hello");
  EXPECT_EQ(received[1], std::string(70000, 'x'));
}

}  // namespace
