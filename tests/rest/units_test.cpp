// The parts of the REST API that a fake request shows best: bodies in blocks
// reaching a route once answered, the request log's levels, the status texts
// and the schema cache (checked against python3-jsonschema).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/framework_fakes.h"
#include "http/json_schema.h"
#include "http/router.h"
#include "rest/commonapi.h"
#include "rest_fixture.h"
#include "support/trace_capture.h"

namespace rest_test {
namespace {

using http_test::FakeRequestContext;
using http_test::RecordingWriter;

// Counts the uploads that get as far as the devices client and then lets the base class answer
// them. That lets a test tell a request turned away in front of the route from one that reached
// it, even if both look alike from the writer's side.
class CountingDevices : public REST::api::NotImplementedDevicesClient {
 public:
  bool Upload(http::RequestContext& context, http::ResponseWriter& writer) override {
    ++m_calls;
    return NotImplementedDevicesClient::Upload(context, writer);
  }
  int m_calls = 0;
};

class RouteWalkTest : public testing::Test {
 protected:
  // The counting client goes into its slot before the tree is asked for, so the walk under test
  // ends in m_devices.
  void SetUp() override {
    m_objects.devices = &m_devices;
    m_root = m_objects.Routes();
  }
  // Delivers a body of size bytes in blocks of block bytes to one writer, as
  // the engine would without its own guard; then the abort delivery.
  int Deliver(http::RequestMethod method, const std::string& uri, size_t size, size_t block, bool credential) {
    // One writer takes the answers to all blocks of a request, so a second status for a later
    // block cannot go unnoticed.
    RecordingWriter writer;
    // The last block takes what is left: 300000 in blocks of 65536 gives offsets 0, 65536, 131072,
    // 196608 and 262144, the last with 37856 bytes. A block of 0 would never end the loop.
    for (size_t offset = 0; offset < size; offset += block) {
      const size_t length = std::min(block, size - offset);
      FakeRequestContext context(method, uri, std::string(length, 'x'), offset, size);
      if (credential) context.m_headers.emplace_back("Authorization", std::string("Basic ") + kCredential);
      http::Router::Dispatch(m_root, context, writer);
    }
    // The abort carries no data, an offset above zero and no Authorization header, even where the
    // blocks had one. A request already answered must not earn a 401 from it.
    FakeRequestContext aborted(method, uri, "", block, size);
    http::Router::Dispatch(m_root, aborted, writer);
    return writer.m_status;
  }

  // Declared before m_objects, which keeps a pointer to it, so it is also destroyed after
  // m_objects. The same order holds for m_source, which the constructor of m_objects takes.
  CountingDevices m_devices;
  FakeLiveStatusSource m_source;
  test_support::RestRouteObjects m_objects{m_source, [] { return std::string(kCredential); }};
  const http::RouteNode* m_root = nullptr;
};

TEST_F(RouteWalkTest, ARouteThatTakesBlocksAnswersARequestOnce) {
  // RecordingWriter fails the test on a second status.
  EXPECT_EQ(501, Deliver(http::POST, "/api/1/upload", 300000, 65536, true));
  // Five blocks and an abort make one call, so the later deliveries stop short of the client.
  EXPECT_EQ(1, m_devices.m_calls);
  EXPECT_EQ(401, Deliver(http::POST, "/api/1/upload", 300000, 65536, false));
  // Still 1: without the credential the 401 is given before Upload is reached.
  EXPECT_EQ(1, m_devices.m_calls);
  // The utility routes' slot is empty: the tree's own 501 answers the first
  // block, and a second answer would be a second status.
  EXPECT_EQ(501, Deliver(http::GET, "/_api/info", 262145, 262144, true));
  // 300 blocks of 1000 bytes get a single 401, and the credential is asked for before the empty
  // slot is noticed, or this would be a 501.
  EXPECT_EQ(401, Deliver(http::HEAD, "/_api/info", 300000, 1000, false));
  // Each new request is heard again.
  EXPECT_EQ(501, Deliver(http::POST, "/api/7/upload", 10, 10, true));
  // The count moves from 1 to 2, so the state that silences later blocks belongs to one request
  // and does not carry over to the next.
  EXPECT_EQ(2, m_devices.m_calls);
  // A JSON route never sees a body in blocks: the branch's 404 answers the
  // first block.
  EXPECT_EQ(404, Deliver(http::POST, "/api/1/reboot", 300000, 65536, true));
}

// Each case opens a single level, so a line logged at the wrong level shows up as a mismatch: GET
// belongs to the verbose level, POST and DELETE to the life level.
TEST(CommonApi, RequestsAreLoggedAtTheirMethodsLevel) {
  struct Case {
    http::RequestMethod method;
    uint32_t mask;
    bool logged;
  };
  const Case cases[] = {{http::GET, FC_TRACE_VERBOSE, true},
                        {http::GET, FC_TRACE_LIFE, false},
                        {http::POST, FC_TRACE_LIFE, true},
                        {http::POST, FC_TRACE_VERBOSE, false},
                        {http::DELETE, FC_TRACE_LIFE, true}};
  for (const Case& c : cases) {
    FakeRequestContext context(c.method, "/api/1/liveStatus");
    RecordingWriter writer;
    // The capture has to stand before the middleware runs, as it is what receives the line, and
    // c.mask sets the level it listens to.
    TraceCapture trace(c.mask);
    // False together with the status 0 checked below means that the middleware only logs and
    // leaves the answer to others.
    EXPECT_FALSE(LogRequestMiddleware(nullptr, context, writer));
    const std::string line = std::string("Serving ") + http::MethodToMethodString(c.method) + " /api/1/liveStatus";
    EXPECT_EQ(c.logged, trace.Contains(line)) << line << " mask " << c.mask;
    EXPECT_EQ(0, writer.m_status);
  }
}

// 404 quotes the URI and 405 the method, while the other texts checked here name nothing from the
// request.
TEST(CommonApi, StatusTextsNameTheRequestWhereTheyShould) {
  FakeRequestContext context(http::PUT, "/api/1/thing");
  EXPECT_EQ("The resource /api/1/thing wasn't found.", StatusText(404, context));
  EXPECT_EQ("The method PUT is not allowed for this resource.", StatusText(405, context));
  EXPECT_EQ("You must authenticate before accessing this resource.", StatusText(401, context));
  EXPECT_EQ("The remote server didn't respond within the allotted time.", StatusText(504, context));
  EXPECT_EQ("The server encountered an unexpected failure.", StatusText(500, context));
  // 418 has no text of its own here and gets the same one as 500.
  EXPECT_EQ("The server encountered an unexpected failure.", StatusText(418, context));
  RecordingWriter writer;
  // The status goes to the writer only. The body doesn't follow it, so ok is true even beside a
  // 400.
  EXPECT_TRUE(WriteSuccessResponse(http::BAD_REQUEST, writer, "Implicitly paried by powerline"));
  EXPECT_EQ(400, writer.m_status);
  EXPECT_EQ(R"({"ok":true,"message":"Implicitly paried by powerline"})", writer.m_body);
  EXPECT_EQ("application/json", writer.Header("Content-Type"));
}

// Runs the cache against files below a test root. Paths are written as the cache knows them, and
// Write and Path map them to the real place under that root.
class SchemaCacheTest : public testsupport::SimRootTest {
 protected:
  const std::string kDir = "/etc/tarnwick/schemas/request_schemas/";

  // Validates the body with the cache's schema: 1 valid, 0 invalid, -1 no
  // schema.
  int Validate(REST::utils::SchemaCache& cache, const std::string& name, const std::string& body) {
    // The schema stays the cache's property; it is only borrowed here and must not be deleted.
    JSONSchemaDocument* schema = cache.ResolveSchema(name);
    if (schema == nullptr) return -1;
    JSONDocument document;
    document.Parse(body.c_str());
    // A body that doesn't parse is a mistake in the test's own data, so it fails here and isn't
    // counted as an invalid body.
    EXPECT_FALSE(document.HasParseError()) << body;
    // The validator is spelled out because it must match the cache's schema type. The base reader
    // handler ignores the events passed on to it, as only the verdict is wanted.
    rapidjson::GenericSchemaValidator<JSONSchemaDocument, rapidjson::BaseReaderHandler<rapidjson::UTF8<>, void>,
                                      rapidjson::CrtAllocator>
        validator(*schema);
    // Accept plays the document to the validator as events and returns false once the validator
    // refuses one.
    return document.Accept(validator) ? 1 : 0;
  }
};

// No file is written here, so the cache finds nothing at the path. An object and an array both
// pass, which no schema asking for an object would allow.
TEST_F(SchemaCacheTest, AMissingFileIsReportedOnceAndAcceptsEveryBody) {
  REST::utils::SchemaCache cache;
  TraceCapture trace;
  EXPECT_EQ(1, Validate(cache, "devices_post_reboot", R"({"anything": [1, 2]})"));
  EXPECT_EQ(1, Validate(cache, "devices_post_reboot", "[]"));
  EXPECT_EQ(1, trace.Count("Missing schema at /etc/tarnwick/schemas/request_schemas/devices_post_reboot.schema.json"));
  // The outcome for a missing file is kept: the second call neither loads nor reports again.
  EXPECT_EQ(1, cache.GetLoadCount());
}

TEST_F(SchemaCacheTest, ABrokenFileIsRefusedAndTriedAgainOnceMended) {
  // The text breaks off after "required":, so it fails as JSON already.
  Write(kDir + "endpoints_post_changestate.schema.json", R"({"type": "object", "required": )");
  REST::utils::SchemaCache cache;
  {
    TraceCapture trace;
    // A broken file gives no schema at all, unlike a missing one, which lets every body through.
    EXPECT_EQ(-1, Validate(cache, "endpoints_post_changestate", "{}"));
    EXPECT_TRUE(trace.Contains("endpoints_post_changestate.schema.json is not a JSON schema"));
  }
  // This is sound JSON but an array, and it is refused as well.
  Write(kDir + "endpoints_post_changestate.schema.json", R"(["not", "an", "object"])");
  EXPECT_EQ(-1, Validate(cache, "endpoints_post_changestate", "{}"));
  Write(kDir + "endpoints_post_changestate.schema.json", R"({"required": ["state"]})");
  // The 0 shows that the mended file is in force without any reset of the cache, since {} lacks
  // the required state.
  EXPECT_EQ(0, Validate(cache, "endpoints_post_changestate", "{}"));
  EXPECT_EQ(1, Validate(cache, "endpoints_post_changestate", R"({"state": 1})"));
  // Loads one and two were the refused files and the third the mended one. The fourth call used
  // the schema kept from the third.
  EXPECT_EQ(3, cache.GetLoadCount());
}

TEST_F(SchemaCacheTest, TheShippedSchemasJudgeBodiesAsPythonsJsonschemaDoes) {
  std::string probe;
  // A checker that cannot import the module skips the test, as that says nothing about the
  // schemas.
  if (RunChecker({"python3", "-c", "import jsonschema"}, &probe) != 0) {
    GTEST_SKIP() << "python3-jsonschema is not installed";
  }
  const char* source = std::getenv("ZEL_SOURCE_DIR");
  // Stops here when the variable is unset, before a string is built from a null pointer.
  ASSERT_NE(source, nullptr);
  std::filesystem::copy(std::string(source) + "/src/rest/files", root(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  struct Case {
    const char* schema;
    const char* body;
    // 1 or 0, the numbers that both Validate and the Python script give, so one value serves both
    // comparisons.
    int valid;
  };
  const Case cases[] = {
      {"devices_post_reboot", "{}", 1},
      {"devices_post_reboot", R"({"delay": 3, "all": true, "expansion": false, "oxr": true})", 1},
      {"devices_post_reboot", R"({"delay": "30"})", 1},
      {"devices_post_reboot", R"({"delay": -1})", 0},
      {"devices_post_reboot", R"({"delay": "3 s"})", 0},
      {"devices_post_reboot", R"({"all": "yes"})", 0},
      {"devices_post_reboot", R"({"now": true})", 0},
      {"devices_post_reboot", "[]", 0},
      {"devices_post_resettodefault", R"({"local": true, "endpoints": false})", 1},
      {"devices_post_resettodefault", R"({"factory": true})", 0},
      {"endpoints_post_changestate", R"({"state": 2})", 1},
      {"endpoints_post_changestate", R"({"state": "talk"})", 1},
      {"endpoints_post_changestate", R"({"state": ""})", 0},
      {"endpoints_post_changestate", "{}", 0},
  };
  REST::utils::SchemaCache cache;
  for (const Case& c : cases) {
    const std::string file = Path(kDir + c.schema + ".schema.json");
    std::string verdict;
    // A schema that isn't valid Draft 4 makes check_schema raise, so Python exits with an error
    // and the test stops. The file and the body arrive as argv[1] and argv[2], with no shell
    // quoting to mind.
    ASSERT_EQ(0, RunChecker({"python3", "-c",
                             "import json,sys,jsonschema\n"
                             "s=json.load(open(sys.argv[1]))\n"
                             "jsonschema.Draft4Validator.check_schema(s)\n"
                             "print(1 if jsonschema.Draft4Validator(s).is_valid(json.loads(sys.argv[2])) else 0)",
                             file, c.body},
                            &verdict));
    // Python's print ends the verdict with a newline, so a valid body reads "1\n".
    EXPECT_EQ(std::to_string(c.valid) + "\n", verdict) << c.schema << " " << c.body;
    EXPECT_EQ(c.valid, Validate(cache, c.schema, c.body)) << c.schema << " " << c.body;
  }
  // Fourteen rows share one cache but name three schemas, so each file is loaded once.
  EXPECT_EQ(3, cache.GetLoadCount());
}

}  // namespace
}  // namespace rest_test
