// File handlers: gzip siblings, HEAD, in-memory and streamed bodies, the
// catch-all page, and request paths that try to leave the handler's root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework_fakes.h"
#include "http/file_handler.h"
#include "http/router.h"
#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace fs = std::filesystem;

namespace {

using http_test::FakeRequestContext;
using http_test::RecordingWriter;

class FileHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zel-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    // From here on board paths such as "/web/test" resolve below the temporary directory, so this
    // has to come before any request.
    platform::SetBoardRootForTests(m_root);
    Write("/etc/tarnwick/schemas/plain.schema.json", "{\"type\":\"object\"}");
    // The explicit length of 6 keeps the bytes after the NUL; built from the literal alone, the
    // string would end after three.
    Write("/etc/tarnwick/schemas/packed.schema.json.gz", std::string("\x1f\x8b\x08\x00gz", 6));
    Write("/web/404.html", "<html>not here</html>");
    Write("/web/test/index.html", "<html>test</html>");
    // Lies outside the web root. The tests on leaving the root look for its "secret" in what was
    // sent.
    Write("/etc/shadow", "root:secret");
  }
  void TearDown() override {
    // The override is dropped before the directory it names is deleted.
    platform::SetBoardRootForTests("");
    fs::remove_all(m_root);
  }
  void Write(const std::string& boardPath, const std::string& content) {
    // The paths are joined as plain strings, so boardPath must start with a slash.
    fs::create_directories(fs::path(m_root + boardPath).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // when Write returns.
    std::ofstream(m_root + boardPath, std::ios::binary) << content;
  }
  // Runs a request through a tree of the three standard handlers, as the
  // REST tree uses them.
  bool Serve(http::RequestMethod method, const std::string& uri, RecordingWriter& writer) {
    // Nodes are declared from the leaves up because each one points at others. The last two fields
    // are the next sibling and the first child: api, test and catchAll are siblings, with schemas
    // below api and testRest below test.
    static http::RouteNode schemasRest{"*",
                                       http::ROUTE_GET | http::ROUTE_HEAD,
                                       &http::FileSystemHandler::Route,
                                       &http::SchemaFilesHandler(),
                                       nullptr,
                                       nullptr};
    static http::RouteNode schemas{"schemas", http::ROUTE_ANY, nullptr, nullptr, nullptr, &schemasRest};
    // Last among the siblings, so it gets what the others leave unanswered.
    static http::RouteNode catchAll{
        "*", http::ROUTE_ALL_METHODS, &http::FileHandler::Route, &http::CatchAllPageHandler(), nullptr, nullptr};
    static http::RouteNode testRest{
        "*",    http::ROUTE_GET | http::ROUTE_HEAD, &http::FileSystemHandler::Route, &http::TestPagesHandler(), nullptr,
        nullptr};
    static http::RouteNode test{"test", http::ROUTE_ANY, nullptr, nullptr, &catchAll, &testRest};
    static http::RouteNode api{"api", http::ROUTE_ANY, nullptr, nullptr, &test, &schemas};
    FakeRequestContext context(method, uri);
    return http::Router::Dispatch(&api, context, writer);
  }
  std::string m_root;
};

TEST_F(FileHandlers, ServesFilesAndGzipSiblings) {
  RecordingWriter plain;
  EXPECT_TRUE(Serve(http::GET, "/api/schemas/plain.schema.json", plain));
  EXPECT_EQ(plain.m_status, 200);
  EXPECT_EQ(plain.Header("Content-Type"), "text/json");
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_EQ(plain.m_body, "{\"type\":\"object\"}");

  RecordingWriter packed;
  // No file of this name exists, just the one with ".gz" added. The content type must still come
  // from the requested name, and the body goes out packed.
  EXPECT_TRUE(Serve(http::GET, "/api/schemas/packed.schema.json", packed));
  EXPECT_EQ(packed.m_status, 200);
  EXPECT_EQ(packed.Header("Content-Type"), "text/json");
  EXPECT_EQ(packed.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.m_body, std::string("\x1f\x8b\x08\x00gz", 6));
}

TEST_F(FileHandlers, HeadSendsStatusAndHeadersOnly) {
  Write("/web/test/big.bin", std::string(1 << 20, 'b'));
  RecordingWriter writer;
  EXPECT_TRUE(Serve(http::HEAD, "/test/big.bin", writer));
  EXPECT_EQ(writer.m_status, 200);
  // The fake context has no entry for ".bin" and answers text/plain.
  EXPECT_EQ(writer.Header("Content-Type"), "text/plain");
  EXPECT_FALSE(writer.m_wroteData);
}

TEST_F(FileHandlers, LargeFilesAreStreamed) {
  // The limit itself still counts as in memory; one byte more switches to streaming.
  Write("/web/test/at-limit.bin", std::string(http::kMaxInMemoryFileBytes, 'a'));
  std::string large(http::kMaxInMemoryFileBytes + 1, 'c');
  // A different last byte makes the final comparison fail if the tail is lost or read from the
  // wrong offset.
  large.back() = 'z';
  Write("/web/test/over-limit.bin", large);

  RecordingWriter inMemory;
  EXPECT_TRUE(Serve(http::GET, "/test/at-limit.bin", inMemory));
  EXPECT_EQ(inMemory.m_body.size(), static_cast<size_t>(http::kMaxInMemoryFileBytes));
  EXPECT_EQ(inMemory.m_source, nullptr);

  RecordingWriter streamed;
  EXPECT_TRUE(Serve(http::GET, "/test/over-limit.bin", streamed));
  ASSERT_NE(streamed.m_source, nullptr);
  EXPECT_EQ(streamed.m_source->m_size, http::kMaxInMemoryFileBytes + 1);
  std::string pulled;
  char buffer[16384];
  for (long offset = 0; offset < streamed.m_source->m_size;) {
    const long n = streamed.m_source->Read(buffer, offset, sizeof(buffer));
    // Ends the test on 0 or -1, either of which would keep the loop from reaching its end.
    ASSERT_GT(n, 0);
    pulled.append(buffer, n);
    offset += n;
  }
  EXPECT_EQ(pulled, large);
}

TEST_F(FileHandlers, CatchAllPageAnswersEveryMethod) {
  for (http::RequestMethod method : {http::GET, http::POST, http::PUT, http::DELETE}) {
    RecordingWriter writer;
    EXPECT_TRUE(Serve(method, "/nowhere/at/all", writer));
    // The page is served with 200, in spite of its file name.
    EXPECT_EQ(writer.m_status, 200);
    EXPECT_EQ(writer.Header("Content-Type"), "text/html");
    EXPECT_EQ(writer.m_body, "<html>not here</html>");
  }
  // A missing file below a directory handler falls through to the page.
  RecordingWriter missing;
  EXPECT_TRUE(Serve(http::GET, "/test/missing.html", missing));
  EXPECT_EQ(missing.m_body, "<html>not here</html>");

  // Without the page nobody answers, and nothing is written.
  fs::remove(m_root + "/web/404.html");
  RecordingWriter none;
  EXPECT_FALSE(Serve(http::GET, "/nowhere", none));
  // Status 0 shows that the handlers declined without touching the writer, which leaves the caller
  // free to answer.
  EXPECT_EQ(none.m_status, 0);
}

TEST_F(FileHandlers, PathsThatLeaveTheRootAnswer404) {
  fs::create_symlink(m_root + "/etc/shadow", m_root + "/web/test/escape.txt");
  // Links as such are allowed. What counts is where they lead: this one stays below the root and
  // is served, while escape.txt points outside and gets 404.
  fs::create_symlink(m_root + "/web/test/index.html", m_root + "/web/test/inside.html");
  http::FileSystemHandler& test = http::TestPagesHandler();
  // Status 0 stands for "not answered". "..hidden" is an ordinary name, not a step upwards, so the
  // handler looks for it, finds nothing and returns false.
  struct Case {
    const char* rest;
    int status;
  } cases[] = {
      {"../../etc/shadow", 404}, {"..", 404},          {"a/../../x", 404},  {"..\\..\\etc\\shadow", 404},
      {"escape.txt", 404},       {"inside.html", 200}, {"index.html", 200}, {"..hidden", 0},
  };
  for (const Case& c : cases) {
    FakeRequestContext context(http::GET, std::string("/test/") + c.rest);
    // The handler is called without the router, so the test supplies the rest of the path that the
    // "*" node would have captured.
    context.PushPathVariable("*", c.rest);
    RecordingWriter writer;
    const bool answered = test.HandleRequest(context, writer);
    EXPECT_EQ(answered, c.status != 0) << c.rest;
    EXPECT_EQ(writer.m_status, c.status) << c.rest;
    EXPECT_EQ(writer.m_body.find("secret"), std::string::npos) << c.rest;
  }
  // A NUL byte would cut the path short when it is opened.
  FakeRequestContext context(http::GET, "/test/x");
  // 10 characters, the NUL and ".txt" make 15. Without the length the string would stop at
  // "index.html", which exists and would be served.
  context.PushPathVariable("*", std::string("index.html\0.txt", 15));
  RecordingWriter writer;
  EXPECT_TRUE(test.HandleRequest(context, writer));
  EXPECT_EQ(writer.m_status, 404);
}

TEST_F(FileHandlers, HandlerWithoutFixedPathServesTheRequestPathBelowItsRoot) {
  http::FileHandler pages("", "", http::OK, "/web");
  {
    FakeRequestContext context(http::GET, "/test/index.html");
    // Set by hand because no router runs here; with an empty fixed path the handler takes the file
    // name from it.
    context.SetRequestPath("/test/index.html");
    RecordingWriter writer;
    EXPECT_TRUE(pages.ServeFile(context, writer));
    EXPECT_EQ(writer.m_body, "<html>test</html>");
  }
  {
    FakeRequestContext context(http::GET, "/../etc/shadow");
    context.SetRequestPath("/../etc/shadow");
    RecordingWriter writer;
    // True together with 404: the request counts as answered and is not passed on, unlike a file
    // that is merely missing.
    EXPECT_TRUE(pages.ServeFile(context, writer));
    EXPECT_EQ(writer.m_status, 404);
  }
}

TEST_F(FileHandlers, FileDataSourceReadsWithinItsSize) {
  Write("/data.bin", "0123456789");
  // A size of -1 means the whole file.
  http::FileDataSource whole("/data.bin", -1);
  EXPECT_EQ(whole.m_size, 10);
  char buffer[16];
  // Sixteen bytes are asked for at offset 8 of 10, so two come back.
  EXPECT_EQ(whole.Read(buffer, 8, 16), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  // Reading exactly at the end gives 0, while an offset beyond it is an error.
  EXPECT_EQ(whole.Read(buffer, 10, 4), 0);
  EXPECT_EQ(whole.Read(buffer, 11, 4), -1);

  http::FileDataSource part("/data.bin", 4);
  EXPECT_EQ(part.m_size, 4);
  // The size given to the constructor is the limit here: from offset 2 of 4 two bytes remain,
  // although the file goes on.
  EXPECT_EQ(part.Read(buffer, 2, 16), 2);
  EXPECT_EQ(std::string(buffer, 2), "23");
  // A size larger than the file is cut down to the file's own.
  EXPECT_EQ(http::FileDataSource("/data.bin", 99).m_size, 10);

  // Opening a missing file does not fail visibly in the constructor; the first Read reports it.
  http::FileDataSource missing("/none.bin", -1);
  EXPECT_EQ(missing.Read(buffer, 0, 4), -1);
}

TEST(FilePaths, JoinAndSafety) {
  EXPECT_EQ(http::JoinFilePath("a/", "b"), "a/b");
  EXPECT_EQ(http::JoinFilePath("a", "/b"), "a/b");
  // An empty directory becomes ".", so the result stays relative and does not turn into the
  // absolute "/b".
  EXPECT_EQ(http::JoinFilePath("", "/b"), "./b");
  EXPECT_EQ(http::JoinFilePath("a", ""), "a");
  // Dots inside or at the start of a name are fine; a path is refused when one whole segment is
  // "..".
  EXPECT_TRUE(http::IsSafeRequestPath("a/b..c/.d"));
  EXPECT_FALSE(http::IsSafeRequestPath("a/../b"));
  EXPECT_FALSE(http::IsSafeRequestPath("a/.."));
}

TEST_F(FileHandlers, DirectoryHandlerRefusesOtherMethodsFatally) {
  FakeRequestContext context(http::POST, "/test/index.html");
  RecordingWriter writer;
  // EXPECT_DEATH matches its pattern against what the dying process writes to stderr, so error
  // traces are switched on for it. The call dies in a child process; this one carries on and
  // resets the mask.
  g_fcTraceMask = FC_TRACE_ERROR;
  EXPECT_DEATH(http::TestPagesHandler().HandleRequest(context, writer), "http::GET");
  g_fcTraceMask = 0;
}

}  // namespace
