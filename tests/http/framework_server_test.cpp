// The HTTP server over the engine, end to end on loopback: the writer's order
// rules on the wire, request numbers, bodies in blocks and their abort, the
// 413 for routes that do not take blocks, streamed files, deferred answers,
// WebSocket frames and stopping.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework_loopback.h"
#include "http/file_handler.h"
#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace {

using http_test::BodyOf;
using http_test::RawClient;
using http_test::ServerRunner;

// What the route handlers saw, written on the server thread.
class Recorder {
 public:
  // Notifies on each entry so that a waiting test checks its condition again at once.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
    m_changed.notify_all();
  }
  // Waits (bounded) until the entries satisfy pred; returns them.
  std::vector<std::string> WaitUntil(const std::function<bool(const std::vector<std::string>&)>& pred) {
    // The predicate runs with the mutex held, so it must look only at the entries it is given.
    // Calling back into the recorder would deadlock.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(http_test::kIoLimitMs), [&] { return pred(m_entries); });
    // A copy is returned after a timeout too, so the caller has to check that what it waited for
    // is there.
    return m_entries;
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
};

// Global because the route handlers are plain functions in constant route nodes. Tests share it,
// and the fixture clears it before its server starts.
Recorder g_recorder;

bool Middleware(void*, http::RequestContext&, http::ResponseWriter& writer) {
  writer.WriteHeader("X-Middleware", "1");
  // False passes the request on to the next matching route, so the header joins whatever answer
  // that route writes.
  return false;
}

bool OrderRoute(void*, http::RequestContext&, http::ResponseWriter& writer) {
  writer.WriteHeader("X-Before", "1");
  writer.WriteStatus(http::OK);
  // Headers are still accepted after the status, up to the first data, which closes the head.
  writer.WriteHeader("X-After", "2");
  writer.WriteData(std::string("hello"));
  return true;
}

// Header text with a line break would split the answer.
bool InjectRoute(void*, http::RequestContext&, http::ResponseWriter& writer) {
  // The return value reports the refusal. The request goes on, and the test then checks that the
  // answer holds none of the three headers.
  EXPECT_FALSE(writer.WriteHeader("X-Before", "a\r\nSet-Cookie: early=1"));
  writer.WriteStatus(http::OK);
  EXPECT_FALSE(writer.WriteHeader("X-After", "b\nSet-Cookie: late=1"));
  // A colon ends a header name, so this one would be read by the client as X-Bad with a different
  // value.
  EXPECT_FALSE(writer.WriteHeader("X-Bad:Name", "c"));
  writer.WriteData(std::string("ok"));
  return true;
}

bool StatusOnlyRoute(void* data, http::RequestContext&, http::ResponseWriter& writer) {
  // The pointer itself carries the status number and is never dereferenced.
  writer.WriteStatus(static_cast<http::ResponseStatus>(reinterpret_cast<intptr_t>(data)));
  return true;
}

bool NumberRoute(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  writer.WriteStatus(http::OK);
  writer.WriteData(std::to_string(context.GetRequestNumber()));
  return true;
}

// Takes bodies in blocks and answers once the body is complete.
bool UploadRoute(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  // One past the last byte of this block within the whole body. With offset 100000 and length
  // 50000 it is 150000.
  const uint64_t end = context.GetBlockOffset() + context.GetBlockLength();
  // An abort is a block of length zero that ends short of the declared size. The second condition
  // keeps an empty body apart from it: there end and size are both 0, so it counts as complete.
  if (context.GetBlockLength() == 0 && end < context.GetDataSize()) {
    g_recorder.Add("abort " + std::to_string(context.GetRequestNumber()) + " at " +
                   std::to_string(context.GetBlockOffset()));
    // Returns without writing an answer, as the client that sent the body has gone.
    return true;
  }
  g_recorder.Add("block " + std::to_string(context.GetRequestNumber()) + " " +
                 std::to_string(context.GetBlockOffset()) + "+" + std::to_string(context.GetBlockLength()));
  // Intermediate blocks return without a status, which leaves the request open. Only the block
  // that reaches the declared size is answered.
  if (end == context.GetDataSize()) {
    writer.WriteStatus(http::OK);
    writer.WriteData("got " + std::to_string(end));
  }
  return true;
}

// Refuses a body in blocks at its first block: later blocks must not reach it.
bool EarlyRefusalRoute(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  g_recorder.Add("refusal " + std::to_string(context.GetBlockOffset()));
  // Answers while most of the body is still to come. The recorded offsets show whether a later
  // block got here all the same.
  http::WriteJSONError(http::BAD_REQUEST, writer, "no");
  return true;
}

bool PlainPostRoute(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  // The route is not marked ROUTE_EARLY, so it is called once with the whole body, and the size
  // recorded is that of the full request.
  g_recorder.Add("plain " + std::to_string(context.GetDataSize()));
  writer.WriteStatus(http::OK);
  return true;
}

bool EchoJSON(void*, http::RequestContext&, http::ResponseWriter& writer, JSONDocument& document) {
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(document, writer);
  return true;
}

// Completion and cancellation are both recorded, so a test can tell which of the two took place.
// The answer itself is written in WriteAnswer, not by the route that started the task.
class LaterAnswer : public http::AsyncHandler {
 public:
  void OnCompleted() override { g_recorder.Add("completed"); }
  void WriteAnswer(http::ResponseWriter& writer) override {
    writer.WriteStatus(http::OK);
    writer.WriteData(std::string("later"));
  }
  void OnCancelled() override { g_recorder.Add("cancelled"); }
};

// Filled on the server thread and emptied by the fixture after that thread has been joined, so it
// needs no lock.
std::vector<std::thread> g_completers;

bool DeferredRoute(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  http::DeferredContext* deferred = writer.GetDeferredContext(context);
  // The completing thread captures its own copy of this pointer, so the task stays alive until
  // Complete returns, even though the route is long done.
  std::shared_ptr<http::AsyncTask> task = deferred->NewAsyncTask(new LaterAnswer);
  // The work finishes on another thread.
  g_completers.emplace_back([task] { task->Complete(); });
  // True although nothing has been written: the request is taken, and the answer follows when the
  // task completes.
  return true;
}

// Both schema names are empty, so a body only has to parse to reach EchoJSON.
http::JSONRouteHandler g_echoRoute{&EchoJSON, nullptr, "", ""};

// The nodes form a linked list through the fifth field. Each refers to the one declared above it,
// so the list is built from its end and a new route has to be linked in on both sides.
const http::RouteNode kDeferred{"deferred", http::ROUTE_GET, &DeferredRoute, nullptr, nullptr, nullptr};
const http::RouteNode kFiles{"files", http::ROUTE_ANY, nullptr, nullptr, &kDeferred, nullptr};
const http::RouteNode kEcho{"echo", http::ROUTE_POST, &http::ParseAndValidateJSON, &g_echoRoute, &kFiles, nullptr};
const http::RouteNode kPlain{"plain", http::ROUTE_POST, &PlainPostRoute, nullptr, &kEcho, nullptr};
// ROUTE_EARLY makes a route take large bodies in blocks. Without it, as for kPlain, a body over
// the limit is answered with 413 before the handler runs.
const http::RouteNode kRefusal{"refusal", http::ROUTE_POST | http::ROUTE_EARLY, &EarlyRefusalRoute, nullptr, &kPlain,
                               nullptr};
const http::RouteNode kUpload{"upload", http::ROUTE_POST | http::ROUTE_EARLY, &UploadRoute, nullptr, &kRefusal,
                              nullptr};
const http::RouteNode kInject{"inject", http::ROUTE_GET, &InjectRoute, nullptr, &kUpload, nullptr};
const http::RouteNode kNumber{"number", http::ROUTE_GET, &NumberRoute, nullptr, &kInject, nullptr};
// Packs the status into the data pointer that StatusOnlyRoute unpacks again.
const http::RouteNode kAccepted{"accepted", http::ROUTE_GET, &StatusOnlyRoute, reinterpret_cast<void*>(202),
                                &kNumber,   nullptr};
const http::RouteNode kEmpty{"empty",    http::ROUTE_GET, &StatusOnlyRoute, reinterpret_cast<void*>(200),
                             &kAccepted, nullptr};
const http::RouteNode kOrder{"order", http::ROUTE_GET, &OrderRoute, nullptr, &kEmpty, nullptr};
// The head of the list. Its pattern matches any path, so Middleware runs before the routes behind
// it and its header comes first in their answers.
const http::RouteNode kRoot{"*", http::ROUTE_ANY, &Middleware, nullptr, &kOrder, nullptr};

class ServerLoopback : public ::testing::Test {
 protected:
  // The runner already listens on its port when constructed, but nothing is served until Start.
  ServerLoopback() : m_runner(&kRoot) {
    // Cleared before the server thread exists, so no handler can add an entry in between.
    g_recorder.Clear();
    m_runner.Start();
  }
  ~ServerLoopback() override {
    // The server stops first, so that no handler can add another thread while the list is being
    // joined. The server object itself lives until after this body, which covers tasks that
    // complete late.
    m_runner.StopAndJoin();
    for (auto& t : g_completers) t.join();
    // The list is global. Threads left in it would be joined a second time by the next test, which
    // throws.
    g_completers.clear();
  }
  // Opens a new connection for each call, so the answers cannot run into each other.
  std::string Get(const std::string& path) {
    RawClient client(m_runner.port());
    client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return client.ReadResponse();
  }
  // Builds the head alone. The caller appends the body, and may send fewer bytes than declared to
  // play a client that leaves early.
  std::string PostHead(const std::string& path, size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  ServerRunner m_runner;
};

TEST_F(ServerLoopback, WriterKeepsStatusHeadersBodyOrder) {
  // The whole answer is compared, so an extra header or a changed order fails too. Content-Length
  // is 5 for "hello" and comes last.
  EXPECT_EQ(Get("/order"),
            "HTTP/1.1 200 OK\r\nX-Middleware: 1\r\nX-Before: 1\r\nX-After: 2\r\nContent-Length: 5\r\n\r\nhello");
  // A status alone still ends with an empty body.
  EXPECT_EQ(Get("/empty"), "HTTP/1.1 200 OK\r\nX-Middleware: 1\r\nContent-Length: 0\r\n\r\n");
  // The engine has no reason phrase for 202.
  EXPECT_EQ(Get("/accepted"), "HTTP/1.1 202 Server Error\r\nX-Middleware: 1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(Get("/inject"), "HTTP/1.1 200 OK\r\nX-Middleware: 1\r\nContent-Length: 2\r\n\r\nok");
}

TEST_F(ServerLoopback, RequestsOnOneConnectionAreNumberedInOrder) {
  RawClient client(m_runner.port());
  // Both requests go out in one send. ReadResponse keeps what follows the first answer for the
  // second call.
  client.Send("GET /number HTTP/1.1\r\n\r\nGET /number HTTP/1.1\r\n\r\n");
  const unsigned first = std::stoul(BodyOf(client.ReadResponse()));
  const unsigned second = std::stoul(BodyOf(client.ReadResponse()));
  // Compares the two numbers with each other, so the test does not depend on where numbering
  // starts.
  EXPECT_EQ(second, first + 1);
}

TEST_F(ServerLoopback, BodyInBlocksReachesOnlyEarlyRoutesWithOneRequestNumber) {
  RawClient client(m_runner.port());
  // Larger than the runner's default limit of 262144 bytes, so the body is delivered in blocks.
  const size_t size = 300000;
  client.Send(PostHead("/upload", size) + std::string(size, 'u') + "GET /number HTTP/1.1\r\n\r\n");
  EXPECT_EQ(BodyOf(client.ReadResponse()), "got 300000");
  // The request sent right behind the body. If each block took a number of its own, this one would
  // be more than one above the upload's.
  const unsigned next = std::stoul(BodyOf(client.ReadResponse()));

  const std::vector<std::string> blocks = g_recorder.Entries();
  ASSERT_GE(blocks.size(), 2u);
  uint64_t expectedOffset = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    unsigned number = 0;
    unsigned long long offset = 0, length = 0;
    // Takes the recorded text apart again; "block 7 0+16384" would give number 7, offset 0 and
    // length 16384.
    ASSERT_EQ(std::sscanf(blocks[i].c_str(), "block %u %llu+%llu", &number, &offset, &length), 3) << blocks[i];
    EXPECT_EQ(number + 1, next);
    // Each block must start where the one before it ended, which rules out gaps, repeats and
    // blocks out of order.
    EXPECT_EQ(offset, expectedOffset);
    // The last block holds whatever remains, so it may be shorter than the minimum.
    if (i + 1 < blocks.size()) {
      EXPECT_GE(length, 16384u);
    }
    expectedOffset += length;
  }
  EXPECT_EQ(expectedOffset, size);
}

TEST_F(ServerLoopback, LargeBodyForARouteWithoutBlocksAnswers413) {
  RawClient client(m_runner.port());
  // One byte over the limit of 262144.
  const size_t size = 262145;
  client.Send(PostHead("/plain", size) + std::string(size, 'p') + "GET /empty HTTP/1.1\r\n\r\n");
  const std::string refused = client.ReadResponse();
  EXPECT_EQ(refused.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << refused;
  EXPECT_EQ(BodyOf(refused), "{\"ok\":false,\"message\":\"Request body too large\"}");
  // The rest of the body is consumed and the connection serves on.
  EXPECT_EQ(client.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The handler records each call, so an empty list shows that the refusal came before it.
  EXPECT_TRUE(g_recorder.Entries().empty());

  // At the limit the body arrives whole.
  RawClient whole(m_runner.port());
  whole.Send(PostHead("/plain", 262144) + std::string(262144, 'p'));
  EXPECT_EQ(whole.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(g_recorder.Entries(), std::vector<std::string>{"plain 262144"});
}

TEST_F(ServerLoopback, HandlerThatAnsweredIsNotCalledForLaterBlocks) {
  RawClient client(m_runner.port());
  // The second request shows that the rest of the refused body was consumed and not taken for a
  // new request.
  client.Send(PostHead("/refusal", 300000) + std::string(300000, 'r') + "GET /empty HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  EXPECT_EQ(client.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // A second entry with a higher offset would mean the handler was called again after its answer.
  EXPECT_EQ(g_recorder.Entries(), std::vector<std::string>{"refusal 0"});
}

TEST_F(ServerLoopback, ClientLeavingMidBodyAbortsOnce) {
  {
    RawClient client(m_runner.port());
    // Declares 300000 bytes and sends 100000, so the body cannot complete.
    client.Send(PostHead("/upload", 300000) + std::string(100000, 'u'));
    // Leave once some blocks have been taken.
    g_recorder.WaitUntil([](const std::vector<std::string>& e) { return e.size() >= 2; });
  }
  // The client has closed its socket at the end of the block above. The server notices on its own
  // thread, so the test has to wait for the entry.
  const std::vector<std::string> entries = g_recorder.WaitUntil(
      [](const std::vector<std::string>& e) { return !e.empty() && e.back().rfind("abort", 0) == 0; });
  // Guards the calls to back() below in case the wait ran out with nothing recorded.
  ASSERT_FALSE(entries.empty());
  size_t aborts = 0;
  // Each comparison adds 0 or 1, so the sum is the number of abort entries.
  for (const auto& e : entries) aborts += e.rfind("abort", 0) == 0;
  EXPECT_EQ(aborts, 1u);
  unsigned number = 0;
  unsigned long long offset = 0;
  ASSERT_EQ(std::sscanf(entries.back().c_str(), "abort %u at %llu", &number, &offset), 2) << entries.back();
  // The abort names the point the body had reached, which lies after the first block and before
  // the declared end.
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, 300000u);
}

TEST_F(ServerLoopback, JSONRoutesAnswerParseErrorsWithTheErrorBody) {
  RawClient client(m_runner.port());
  // The lengths must match the bodies exactly: "{" is 1 byte and {"a": [1, 2]} is 13. A wrong
  // length would shift the start of the next request.
  client.Send(PostHead("/echo", 1) + "{" + PostHead("/echo", 13) + "{\"a\": [1, 2]}");
  const std::string bad = client.ReadResponse();
  EXPECT_EQ(bad.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  EXPECT_NE(bad.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(bad), "{\"ok\":false,\"message\":\"Expected JSON format\"}");
  // The same connection serves on after the 400, and the document comes back without its spaces.
  EXPECT_EQ(BodyOf(client.ReadResponse()), "{\"a\":[1,2]}");
}

TEST_F(ServerLoopback, DeferredAnswerArrivesAfterTheTaskCompletes) {
  const std::string answer = Get("/deferred");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_EQ(BodyOf(answer), "later");
  // Exactly one entry, so the task was completed once and not also cancelled.
  EXPECT_EQ(g_recorder.Entries(), std::vector<std::string>{"completed"});
}

TEST_F(ServerLoopback, WebSocketFramesAreAnsweredOk) {
  RawClient client(m_runner.port());
  client.Send(
      "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const std::string handshake = client.ReadAtLeast(1);
  EXPECT_NE(handshake.find("101 Switching Protocols"), std::string::npos) << handshake;
  // A masked text frame "hi".
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  // The first byte marks a final text frame. The second has the mask bit set, as frames from a
  // client must, and a payload length of 2. The four mask bytes follow.
  std::string frame = {static_cast<char>(0x81), static_cast<char>(0x82), mask[0], mask[1], mask[2], mask[3]};
  // Each payload byte is combined with the mask byte at its position: 'h' is 0x68 and becomes 0x79
  // with 0x11.
  frame += static_cast<char>('h' ^ mask[0]);
  frame += static_cast<char>('i' ^ mask[1]);
  client.Send(frame);
  // The answer is again a final text frame of length 2, but unmasked, as frames from a server are.
  EXPECT_EQ(client.ReadAtLeast(4), std::string("\x81\x02ok", 4));
}

TEST(ServerFiles, LargeFilesStreamAndHeadHasNoBody) {
  char tmpl[] = "/tmp/zel-serve-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  platform::SetBoardRootForTests(root);
  std::filesystem::create_directories(root + "/web/test");
  std::string large(1 << 20, 'l');
  // Puts a letter at the start of each 4096-byte step, 'a' at 0 and 'b' at 4096, starting over
  // after 26 steps. Equal filler alone would hide blocks sent in the wrong order.
  for (size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>('a' + (i / 4096) % 26);
  std::ofstream(root + "/web/test/large.bin", std::ios::binary) << large;

  static const http::RouteNode files{
      "*",    http::ROUTE_GET | http::ROUTE_HEAD, &http::FileSystemHandler::Route, &http::TestPagesHandler(), nullptr,
      nullptr};
  {
    // The inner block ends the server and the client before the root is reset and the files are
    // deleted.
    ServerRunner runner(&files);
    runner.Start();
    RawClient client(runner.port());
    client.Send("GET /large.bin HTTP/1.1\r\n\r\nHEAD /large.bin HTTP/1.1\r\n\r\n");
    const std::string streamed = client.ReadResponse();
    EXPECT_NE(streamed.find("Content-Length: 1048576\r\n"), std::string::npos);
    // Compared as a plain condition, so a mismatch does not print a megabyte of text.
    EXPECT_TRUE(BodyOf(streamed) == large);
    const std::string head = client.ReadResponse();
    // The file handler answers HEAD with a length of 0, unlike the JSON route further down, whose
    // HEAD answer carries the length of the body.
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
  }
  platform::SetBoardRootForTests("");
  std::filesystem::remove_all(root);
}

bool JsonRoute(void*, http::RequestContext&, http::ResponseWriter& writer) {
  // Has to start as an object, because AddMember works only on one. New members take their memory
  // from the document's own allocator.
  JSONDocument document(rapidjson::kObjectType);
  document.AddMember("state", "ok", document.GetAllocator());
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(document, writer);
  return true;
}

TEST(ServerAnswers, AnAnswerToHeadHasTheLengthButNoBody) {
  static const http::RouteNode json{"*", http::ROUTE_GET | http::ROUTE_HEAD, &JsonRoute, nullptr, nullptr, nullptr};
  ServerRunner runner(&json);
  runner.Start();
  RawClient client(runner.port());
  // The third request follows the HEAD so that stray body bytes would show up in front of its
  // answer.
  client.Send("GET /state HTTP/1.1\r\n\r\nHEAD /state HTTP/1.1\r\n\r\nGET /state HTTP/1.1\r\n\r\n");
  const std::string get = client.ReadResponse();
  const std::string body = BodyOf(get);
  ASSERT_EQ(body, "{\"state\":\"ok\"}");
  // The head of the GET answer, with a Content-Length of 14, is also what HEAD must return.
  const std::string head = get.substr(0, get.size() - body.size());
  // The next bytes after the HEAD answer's head start the third answer.
  EXPECT_EQ(client.ReadAtLeast(2 * head.size() + body.size()), head + get);
}

TEST(ServerLifecycle, StopFromAnotherThreadEndsServe) {
  // Used without ServerRunner, because this test decides itself when Serve runs and when Stop is
  // called.
  std::unique_ptr<http::Server> server(http::engine::CreateServer("127.0.0.1", 0));
  ASSERT_NE(server, nullptr);
  server->SetRoutes(&kRoot);
  std::promise<void> served;
  std::thread thread([&] {
    server->Serve();
    served.set_value();
  });
  // Stop may come before Serve has started; keep asking until it ends.
  auto done = served.get_future();
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) server->Stop();
  thread.join();
  // Routes are set once.
  g_fcTraceMask = FC_TRACE_ERROR;
  // The death check runs in a child process, so this server survives it. The trace mask is set
  // first so that the text of the failed condition is printed and can be matched.
  EXPECT_DEATH(server->SetRoutes(&kRoot), "m_routes == NULL");
  g_fcTraceMask = 0;
}

bool StatusTwiceRoute(void*, http::RequestContext&, http::ResponseWriter& writer) {
  writer.WriteStatus(http::OK);
  writer.WriteStatus(http::OK);
  return true;
}
bool DataBeforeStatusRoute(void*, http::RequestContext&, http::ResponseWriter& writer) {
  writer.WriteData(std::string("x"));
  return true;
}
bool DataTwiceRoute(void*, http::RequestContext&, http::ResponseWriter& writer) {
  writer.WriteStatus(http::OK);
  writer.WriteData(std::string("x"));
  writer.WriteData(std::string("y"));
  return true;
}

// The node is declared before the runner, so the server thread has been stopped by the time the
// node goes away. The client goes first of all.
void ServeOneRequest(http::RouteHandlerFunction handler) {
  const http::RouteNode node{"*", http::ROUTE_GET, handler, nullptr, nullptr, nullptr};
  ServerRunner runner(&node);
  runner.Start();
  RawClient client(runner.port());
  client.Send("GET /x HTTP/1.1\r\n\r\n");
  // Keeps the function from returning before the handler has run. In the death tests the process
  // ends during this wait.
  client.ReadResponse();
}

TEST(ServerWriterOrder, ViolationsAreFatal) {
  // This style starts the test program anew for each death check instead of only forking, which
  // suits code that runs threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_fcTraceMask = FC_TRACE_ERROR;
  // The pattern is a regular expression, so the parentheses of the condition are escaped.
  EXPECT_DEATH(ServeOneRequest(&StatusTwiceRoute), "WroteStatus\\(\\) == false");
  EXPECT_DEATH(ServeOneRequest(&DataBeforeStatusRoute), "WroteStatus\\(\\) == true");
  EXPECT_DEATH(ServeOneRequest(&DataTwiceRoute), "WroteData\\(\\) == false");
  g_fcTraceMask = 0;
}

}  // namespace
