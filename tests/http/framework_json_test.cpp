// JSON routes: parse and schema failures answered with the JSON error body,
// the byte-order mark, deep nesting, the answer helpers, the JSON response
// handler, and schema verdicts checked against Python's jsonschema.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework_fakes.h"
#include "http/file_schema_resolver.h"
#include "http/json_body.h"
#include "platform/paths.h"
#include "support/trace_capture.h"

// RunChecker hands this to posix_spawn, which takes the child's environment as an argument, so the
// checker runs with the same variables as the test process.
extern char** environ;

namespace {

using http_test::FakeRequestContext;
using http_test::RecordingWriter;

// Compiles schemas from text on first use; unknown names resolve to null.
class TextSchemaResolver : public http::SchemaResolver {
 public:
  // Stores the text without compiling it. A name that has already been resolved keeps its compiled
  // schema, because ResolveSchema looks in the cache first.
  void Add(const std::string& name, const std::string& text) { m_texts[name] = text; }
  // Looks in the compiled schemas first, then compiles the stored text. The resolver keeps
  // ownership of the result, and since entries are never erased and map nodes do not move, the
  // pointer stays valid as long as the resolver.
  JSONSchemaDocument* ResolveSchema(const std::string& name) override {
    auto found = m_schemas.find(name);
    if (found != m_schemas.end()) return found->second.schema.get();
    auto text = m_texts.find(name);
    if (text == m_texts.end()) return nullptr;
    // Inserts the entry first and fills it in place; the reference stays good because a std::map
    // does not move its nodes.
    Entry& entry = m_schemas[name];
    entry.source.reset(new JSONDocument);
    entry.source->Parse(text->second.c_str());
    EXPECT_FALSE(entry.source->HasParseError()) << name;
    // Compiling reads the parsed tree, so the source has to be parsed before this step.
    entry.schema.reset(new JSONSchemaDocument(*entry.source));
    return entry.schema.get();
  }

 private:
  struct Entry {
    // Declared before the schema, so on destruction the compiled schema goes first and its source
    // document after it.
    std::unique_ptr<JSONDocument> source;
    std::unique_ptr<JSONSchemaDocument> schema;
  };
  std::map<std::string, std::string> m_texts;
  std::map<std::string, Entry> m_schemas;
};

// The route function behind the JSON routes of these tests: records the
// document it got and answers 200.
struct Target {
  // Zero after a request shows that the body was refused before it reached the handler.
  int m_calls = 0;
  std::string m_document;
  bool m_parseError = false;
  // The object is the pointer stored as the second field of the route, here the Target itself. The
  // cast is valid only as long as a route pairs this function with a Target.
  static bool Handle(void* object, http::RequestContext&, http::ResponseWriter& writer, JSONDocument& document) {
    Target* target = static_cast<Target*>(object);
    ++target->m_calls;
    target->m_parseError = document.HasParseError();
    // After a parse error there is no tree from that body to print, so a marker that no JSON text
    // could equal is recorded instead.
    target->m_document = document.HasParseError() ? "<error>" : JSONUtils::ToString(document);
    writer.WriteStatus(http::OK);
    return true;
  }
};

// With this schema {"state":"off","keyset":3} passes, while keyset 4 breaks the maximum, 1.5 is
// not an integer, and a member other than these two is refused. The route tests, the verdict
// samples and the file resolver test share it, so a change here shifts the expectations of all
// three.
const char* const kChangeStateSchema = R"({
  "type": "object",
  "properties": {
    "state": {"type": "string", "enum": ["talk", "listen", "off"]},
    "keyset": {"type": "integer", "minimum": 0, "maximum": 3}
  },
  "required": ["state"],
  "additionalProperties": false
})";

// Wires one route to a Target and a text resolver. GoogleTest builds a new fixture for each test,
// so the call count starts at zero and a test may change the route without touching the others.
class JSONRoute : public ::testing::Test {
 protected:
  JSONRoute() {
    m_resolver.Add("change_state", kChangeStateSchema);
    // The third field names the schema for POST and the fourth the one for PUT. The second name is
    // never added to the resolver, so a PUT runs into a null schema.
    m_route = {&Target::Handle, &m_target, "change_state", "missing_schema"};
  }
  // Runs the route and returns the writer.
  std::unique_ptr<RecordingWriter> Run(http::RequestMethod method, const std::string& body) {
    FakeRequestContext context(method, "/api/1/state", body);
    context.m_resolver = &m_resolver;
    std::unique_ptr<RecordingWriter> writer(new RecordingWriter);
    // True means the request has been dealt with. It is expected for the 400 and 500 answers as
    // well, not just when the handler ran.
    EXPECT_TRUE(http::ParseAndValidateJSON(&m_route, context, *writer));
    return writer;
  }
  TextSchemaResolver m_resolver;
  Target m_target;
  // Holds the address of m_target, so both have to live in the same fixture.
  http::JSONRouteHandler m_route;
};

TEST_F(JSONRoute, ValidBodiesReachTheHandler) {
  auto writer = Run(http::POST, "{\"state\":\"talk\",\"keyset\":2}");
  EXPECT_EQ(m_target.m_calls, 1);
  // Printing the document gives back the same text because the body is already compact and members
  // keep their order.
  EXPECT_EQ(m_target.m_document, "{\"state\":\"talk\",\"keyset\":2}");
  EXPECT_EQ(writer->m_status, 200);

  // A byte-order mark is skipped.
  Run(http::POST, "\xEF\xBB\xBF{\"state\":\"off\"}");
  // The second request goes to the same Target, so the count moves from 1 to 2.
  EXPECT_EQ(m_target.m_calls, 2);
  EXPECT_EQ(m_target.m_document, "{\"state\":\"off\"}");
}

// "\xEF\xBB" is the first two bytes of the three-byte mark, so it must be neither skipped as a
// mark nor read past its end. The last body is written as two literals because the letter e is a
// hex digit and would otherwise join the \xf2 escape. The byte 0xF2 opens a four-byte sequence,
// which the quote-free letter after it cannot continue.
TEST_F(JSONRoute, MalformedBodyAnswers400) {
  // Not UTF-8 (a name that ends inside a multi-byte sequence) counts as
  // malformed too.
  for (const char* body : {"{", "{\"state\":", "[1,]", "\xEF\xBB", "nul",
                           "{\"st\xf2"
                           "e\":\"yell\"}"}) {
    auto writer = Run(http::POST, body);
    EXPECT_EQ(writer->m_status, 400) << body;
    EXPECT_EQ(writer->Header("Content-Type"), "application/json");
    EXPECT_EQ(writer->m_body, "{\"ok\":false,\"message\":\"Expected JSON format\"}") << body;
  }
  // Checked after the loop, so this one count covers all the bodies above.
  EXPECT_EQ(m_target.m_calls, 0);
}

TEST_F(JSONRoute, DeeplyNestedBodyIsRefusedAsMalformed) {
  // Deep enough to overflow the stack if parsing or validation recursed once
  // per level without a limit.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The brackets are balanced, so the text is well-formed JSON and the 400 comes from its depth
  // alone.
  auto writer = Run(http::POST, deep);
  EXPECT_EQ(writer->m_status, 400);
  EXPECT_EQ(m_target.m_calls, 0);

  // At the limit, the body parses (and here fails the schema instead).
  const std::string atLimit =
      std::string(http::kMaxJSONNestingDepth, '[') + std::string(http::kMaxJSONNestingDepth, ']');
  JSONDocument document;
  // Calls the parser directly, without the schema step, to show that the limit is inclusive:
  // exactly kMaxJSONNestingDepth open brackets still parse.
  EXPECT_TRUE(http::ParseJSON(document, atLimit.data(), atLimit.size()));
  // Brackets inside strings do not count.
  const std::string inString = "\"" + std::string(1000, '[') + "\\\"\"";
  // The text is a quote, 1000 brackets, an escaped quote and the closing quote. A depth count that
  // took the escaped quote for the end of the string would lose track of where the string stops.
  EXPECT_TRUE(http::ParseJSON(document, inString.data(), inString.size()));
}

TEST_F(JSONRoute, SchemaViolationAnswers400WithThreeLines) {
  // Has to exist before the request runs, since the log lines checked at the end are written
  // during it.
  TraceCapture capture;
  // This body breaks two rules, a state outside the enum and a member that is not allowed. The
  // checks below look at the form of the message and do not depend on which rule is reported.
  auto writer = Run(http::POST, "{\"state\":\"yell\",\"password\":\"hunter2\"}");
  EXPECT_EQ(m_target.m_calls, 0);
  EXPECT_EQ(writer->m_status, 400);
  JSONDocument answer;
  answer.Parse(writer->m_body.c_str());
  // An assertion rather than an expectation, because the member lookups below need a parsed
  // object.
  ASSERT_FALSE(answer.HasParseError());
  EXPECT_FALSE(answer["ok"].GetBool());
  const std::string message = answer["message"].GetString();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("Invalid schema: #", 0), 0u) << message;
  EXPECT_NE(message.find("\nInvalid keyword: "), std::string::npos) << message;
  EXPECT_NE(message.find("\nInvalid document: #"), std::string::npos) << message;
  // The last line ends with a line break too, so the message is three complete lines.
  EXPECT_EQ(message.back(), '\n');
  // The body is named by its size in the log, never shown.
  EXPECT_EQ(capture.LinesWith("hunter2").size(), 0u);
  // The size is that of the body above: {"state":"yell","password":"hunter2"} has 37 characters.
  EXPECT_EQ(capture.LinesWith("Request: 37 bytes").size(), 1u);
}

TEST_F(JSONRoute, EmptyPostIsValidatedAsNull) {
  auto writer = Run(http::POST, "");
  EXPECT_EQ(writer->m_status, 400);
  // An empty body becomes the JSON value null, and null is not the object the schema asks for. The
  // keyword reported is therefore "type" and not a parse failure.
  EXPECT_NE(writer->m_body.find("Invalid keyword: type"), std::string::npos) << writer->m_body;
  EXPECT_EQ(m_target.m_calls, 0);
}

TEST_F(JSONRoute, UnresolvedSchemaAnswers500AndLogsItsName) {
  TraceCapture capture;
  // The body is valid JSON, so the 500 can come only from the schema lookup.
  auto writer = Run(http::PUT, "{}");
  EXPECT_EQ(writer->m_status, 500);
  // The whole body is compared, which also shows that the schema name goes to the log and not to
  // the client.
  EXPECT_EQ(writer->m_body, "{\"ok\":false,\"message\":\"Failed to resolve schema\"}");
  EXPECT_EQ(capture.LinesWith("Failed to resolve schema: missing_schema").size(), 1u);
  EXPECT_EQ(m_target.m_calls, 0);
}

TEST_F(JSONRoute, OtherMethodsSkipValidation) {
  Run(http::GET, "");
  EXPECT_EQ(m_target.m_calls, 1);
  // With no body the handler still gets a document, holding null. The same empty body sent as a
  // POST fails its schema.
  EXPECT_EQ(m_target.m_document, "null");

  // A DELETE body is parsed for the handler, and a bad one is no error.
  Run(http::DELETE, "{\"id\":7}");
  EXPECT_EQ(m_target.m_document, "{\"id\":7}");
  Run(http::DELETE, "{oops");
  // One GET and two DELETE requests. The malformed one reached the handler as well, which must
  // look at HasParseError itself.
  EXPECT_EQ(m_target.m_calls, 3);
  EXPECT_TRUE(m_target.m_parseError);

  // A route without a schema for the method takes any JSON.
  m_route.m_postSchema = "";
  Run(http::POST, "[1,2,3]");
  // An array would fail the "type": "object" rule of change_state, so its arrival shows that an
  // empty schema name turns validation off.
  EXPECT_EQ(m_target.m_document, "[1,2,3]");
}

TEST_F(JSONRoute, PartialDeliveryIsNeverParsedAsTheWholeBody) {
  // Only a block of a longer body: reading the declared size would run past
  // the block.
  FakeRequestContext context(http::POST, "/x", "{\"state\":\"talk\"}", 0, 300000);
  JSONDocument document;
  // The block is complete JSON in itself, 16 bytes of a declared 300000. Parsing just the block
  // would succeed, so the refusal has to come from comparing the block with the declared size.
  EXPECT_FALSE(http::ParseJSONRequestBody(document, context));
  // The document must carry the error too, because handlers of unvalidated methods are told of a
  // bad body through it.
  EXPECT_TRUE(document.HasParseError());
}

TEST(JSONAnswer, WriteJSONResponseIsCompactWithItsContentType) {
  JSONDocument document;
  document.Parse("{ \"a\" : [ 1, 2 ], \"b\" : { \"c\" : \"d\" } }");
  RecordingWriter writer;
  // The status goes first: WriteJSONResponse writes headers and data, and the server's writer
  // treats data before a status as fatal.
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(document, writer);
  EXPECT_EQ(writer.Header("Content-Type"), "application/json");
  EXPECT_EQ(writer.m_body, "{\"a\":[1,2],\"b\":{\"c\":\"d\"}}");

  RecordingWriter error;
  // Unlike WriteJSONResponse, this writes the status itself, so the writer is passed in untouched.
  EXPECT_TRUE(http::WriteJSONError(http::NOT_FOUND, error, "No \"such\" route"));
  EXPECT_EQ(error.m_status, 404);
  // Quotes in the message are escaped, so the answer stays valid JSON whatever text the caller
  // passes.
  EXPECT_EQ(error.m_body, "{\"ok\":false,\"message\":\"No \\\"such\\\" route\"}");
}

// A response context over fixed values.
class FixedResponse : public http::ResponseContext {
 public:
  FixedResponse(http::ClientError error, int status, const std::string& body)
      : ResponseContext(0), m_error(error), m_status(status), m_body(body) {}
  http::ClientError GetClientError() const override { return m_error; }
  int GetStatus() const override { return m_status; }
  std::string GetHeader(const std::string&) const override { return ""; }
  void ForEachHeader(http::KeyValueIterator&) const override {}
  // Points into m_body, so the data lives only as long as this response.
  const void* GetData() const override { return m_body.data(); }
  size_t GetDataSize() const override { return m_body.size(); }
  // The copy has its own body text and does not depend on the original. The caller receives a new
  // object.
  http::ResponseContext* Clone() const override { return new FixedResponse(m_error, m_status, m_body); }

 private:
  http::ClientError m_error;
  int m_status;
  std::string m_body;
};

// Both hooks append to one list, so a test sees which hook ran for each response, and in what
// order.
class RecordingJSONHandler : public http::JSONResponseHandler {
 public:
  std::vector<std::string> m_events;

 protected:
  void HandleJSONResponse(JSONDocument& document, http::ResponseContext&) override {
    m_events.push_back("json " + JSONUtils::ToString(document));
  }
  void HandleJSONFailure(http::ResponseContext& response) override {
    m_events.push_back("failure " + std::to_string(response.GetStatus()));
  }
};

TEST(JSONResponseHandler, HandsOnDocumentsAndFailures) {
  RecordingJSONHandler handler;
  FixedResponse good(http::NO_ERROR, 200, "\xEF\xBB\xBF{\"label\":\"Local\"}");
  // The body is valid JSON, so this failure comes from the status alone.
  FixedResponse notFound(http::NO_ERROR, 404, "{}");
  // The status is fine here and the body is not, which must end in the failure hook with status
  // 200.
  FixedResponse notJSON(http::NO_ERROR, 200, "<html>");
  FixedResponse reset(http::CONNECTION_RESET, 500, "");
  TraceCapture capture;
  for (http::ResponseContext* response : std::vector<http::ResponseContext*>{&good, &notFound, &notJSON, &reset}) {
    handler.HandleResponse(*response);
  }
  // Each response gives exactly one event. Only the first, with no client error, status 200 and a
  // JSON body, reaches the document hook.
  EXPECT_EQ(handler.m_events,
            (std::vector<std::string>{"json {\"label\":\"Local\"}", "failure 404", "failure 200", "failure 500"}));
  EXPECT_EQ(capture.LinesWith("Basic client status=NOT_FOUND").size(), 1u);
  EXPECT_EQ(capture.LinesWith("Basic http error=CONNECTION_RESET").size(), 1u);
}

// ---- Verdicts against Python's jsonschema ----------------------------------

struct SchemaSample {
  const char* schema;
  // JSON text, not C++ values. The entries are pasted unquoted into the samples file, so each must
  // be valid JSON or the whole file fails to load.
  std::vector<const char*> documents;
};

// Built once on first use. Both the script input and the comparison walk this list, and verdicts
// are matched by position, so the order must not change between calls.
const std::vector<SchemaSample>& Samples() {
  static const std::vector<SchemaSample> samples = {
      {kChangeStateSchema,
       {R"({"state":"talk"})", R"({"state":"talk","keyset":2})", R"({"state":"yell"})", R"({"keyset":1})",
        R"({"state":"off","keyset":4})", R"({"state":"off","keyset":-1})", R"({"state":"off","extra":1})", "[]", "null",
        R"({"state":"listen","keyset":1.5})", R"({"state":"listen","keyset":"1"})", R"({"state":7})"}},
      {R"({"type":"object","properties":{
           "delay":{"type":"number","minimum":0,"exclusiveMinimum":true,"multipleOf":0.5},
           "reason":{"type":"string","minLength":1,"maxLength":4}},
          "dependencies":{"delay":["reason"]}})",
       {"{}", R"({"delay":1.5,"reason":"x"})", R"({"delay":0,"reason":"x"})", R"({"delay":1.25,"reason":"x"})",
        R"({"delay":2})", R"({"reason":""})", R"({"reason":"\u00e9\u00e9\u00e9\u00e9"})",
        R"({"reason":"\u00e9\u00e9\u00e9\u00e9\u00e9"})", R"({"delay":true,"reason":"x"})"}},
      {R"({"type":"array","minItems":1,"maxItems":3,"uniqueItems":true,
           "items":{"type":"object","required":["id"],
                    "properties":{"id":{"type":"string","pattern":"^[0-9a-f]{4}$"}}}})",
       {"[]", R"([{"id":"00af"}])", R"([{"id":"00AF"}])", R"([{"id":"00af"},{"id":"00af"}])",
        R"([{"id":"0001"},{"id":"0002"},{"id":"0003"},{"id":"0004"}])", R"([{"name":"x"}])", R"([{"id":"12345"}])",
        R"({"id":"0001"})"}},
      {R"({"anyOf":[{"type":"string"},{"type":"integer","minimum":10}],
           "not":{"enum":["forbidden", 12]}})",
       {"\"ok\"", "\"forbidden\"", "11", "12", "9", "10.5", "null"}},
      {R"({"type":"object","patternProperties":{"^port[0-9]+$":{"type":"boolean"}},
           "additionalProperties":{"type":"integer"},"minProperties":1,"maxProperties":2,
           "oneOf":[{"required":["port1"]},{"required":["port2"]}]})",
       {R"({"port1":true})", R"({"port1":"yes"})", R"({"port1":true,"port2":false})", R"({"volume":3})",
        R"({"port2":false,"volume":3})", R"({"port2":false,"volume":3.5})", "{}"}},
      {R"({"allOf":[{"type":"object","properties":{"a":{"type":"integer","maximum":5,"exclusiveMaximum":true}}},
                    {"required":["a"]}],
           "definitions":{"n":{"type":"null"}},
           "properties":{"b":{"$ref":"#/definitions/n"}}})",
       {R"({"a":4})", R"({"a":5})", R"({"a":4,"b":null})", R"({"a":4,"b":0})", R"({"b":null})"}},
  };
  return samples;
}

// Gives the verdict of the C++ side, true for valid. Schema, document and validator are built anew
// in each call, so no state carries over between samples.
bool OurVerdict(const char* schemaText, const char* documentText) {
  JSONDocument schemaSource;
  schemaSource.Parse(schemaText);
  EXPECT_FALSE(schemaSource.HasParseError()) << schemaText;
  JSONSchemaDocument schema(schemaSource);
  JSONDocument document;
  // Uses the parser of the JSON routes rather than plain Parse, so the verdict covers the path a
  // request body takes.
  EXPECT_TRUE(http::ParseJSON(document, documentText, std::strlen(documentText))) << documentText;
  rapidjson::GenericSchemaValidator<JSONSchemaDocument> validator(schema);
  // The validator receives the document as a stream of parse events, and Accept returns false once
  // the validator rejects one of them.
  return document.Accept(validator);
}

// Runs a fixed program with fixed arguments (no shell) and returns its
// standard output, or sets *ran false when it could not run.
std::string RunChecker(const std::vector<std::string>& argv, bool* ran) {
  *ran = false;
  int out[2];
  if (::pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Makes the write end of the pipe the child's standard output. Standard error is not redirected,
  // so a Python traceback shows up in the test's own output.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call. The cast is needed
  // because posix_spawn takes non-const pointers, and the list must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // Returns an error number instead of setting errno. There is no search through PATH, so the
  // first argument has to be a full path.
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  // The parent's write end is closed right after this. While it stayed open, read would never
  // report the end of the output and the loop below would hang.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  // pid is set only when the spawn succeeded, so reading and waiting are skipped otherwise.
  if (rc == 0) {
    // The output is drained before waitpid. A child that fills the pipe blocks until someone
    // reads, so waiting first could deadlock.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) output.append(buffer, n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    *ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::close(out[0]);
  // Whatever was read is returned even when *ran is false, so the caller can show it in its
  // failure message.
  return output;
}

TEST(SchemaVerdicts, MatchPythonJsonschema) {
  const char* const python = "/usr/bin/python3";
  if (::access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/zel-schema-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string samplesPath = std::string(dir) + "/samples.json";
  const std::string scriptPath = std::string(dir) + "/verdicts.py";
  {
    // Both streams live in this inner block, so they are flushed and closed before the checker
    // opens the files.
    std::ofstream samples(samplesPath);
    samples << "[";
    for (size_t i = 0; i < Samples().size(); ++i) {
      // Each element has the form {"schema":...,"documents":[...]}, with a comma in front of all
      // but the first.
      samples << (i ? "," : "") << "{\"schema\":" << Samples()[i].schema << ",\"documents\":[";
      for (size_t j = 0; j < Samples()[i].documents.size(); ++j) {
        samples << (j ? "," : "") << Samples()[i].documents[j];
      }
      samples << "]}";
    }
    samples << "]";
    std::ofstream script(scriptPath);
    // Prints one line per schema with one digit per document; for the first schema that is
    // 110000000000. Draft 4 is chosen explicitly because the samples use exclusiveMinimum as a
    // boolean. Without the module the script still exits with 0, so the test is skipped and does
    // not fail.
    script << "import json, sys\n"
              "try:\n"
              "    import jsonschema\n"
              "except ImportError:\n"
              "    print('missing')\n"
              "    sys.exit(0)\n"
              "for sample in json.load(open(sys.argv[1])):\n"
              "    v = jsonschema.Draft4Validator(sample['schema'])\n"
              "    print(''.join('1' if v.is_valid(d) else '0' for d in sample['documents']))\n";
  }
  bool ran = false;
  const std::string output = RunChecker({python, scriptPath, samplesPath}, &ran);
  // The files are removed before the assertions, since a failed assertion leaves the test at once.
  // The directory must be empty for rmdir to succeed.
  std::remove(samplesPath.c_str());
  std::remove(scriptPath.c_str());
  ::rmdir(dir);
  ASSERT_TRUE(ran) << output;
  if (output.rfind("missing", 0) == 0) GTEST_SKIP() << "python3-jsonschema is not installed";

  std::istringstream lines(output);
  for (const SchemaSample& sample : Samples()) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    // Guards the indexing below: with fewer digits than documents, expected[j] would run past the
    // line.
    ASSERT_EQ(expected.size(), sample.documents.size());
    for (size_t j = 0; j < sample.documents.size(); ++j) {
      EXPECT_EQ(OurVerdict(sample.schema, sample.documents[j]), expected[j] == '1')
          << "schema " << sample.schema << "\ndocument " << sample.documents[j];
    }
  }
}

}  // namespace

namespace {

TEST(FileSchemaResolver, LoadsOnceAndRefusesMissingOrBrokenFiles) {
  char tmpl[] = "/tmp/zel-schemas-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // Moves the board's absolute paths below the temporary directory. The setting is process-wide
  // and is put back at the end of the test.
  platform::SetBoardRootForTests(root);
  const std::string dir = root + "/etc/tarnwick/schemas";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // resolver reads it.
  std::ofstream(dir + "/change_state.schema.json") << kChangeStateSchema;
  std::ofstream(dir + "/broken.schema.json") << "{\"type\": ";

  http::FileSchemaResolver resolver;
  JSONSchemaDocument* schema = resolver.ResolveSchema("change_state");
  ASSERT_NE(schema, nullptr);
  std::filesystem::remove(dir + "/change_state.schema.json");
  // The file is gone by now, so getting the same pointer shows that the answer comes from memory.
  EXPECT_EQ(resolver.ResolveSchema("change_state"), schema);

  TraceCapture capture;
  EXPECT_EQ(resolver.ResolveSchema("missing"), nullptr);
  EXPECT_EQ(resolver.ResolveSchema("broken"), nullptr);
  // The path is logged as the board sees it, without the temporary root in front.
  EXPECT_EQ(capture.LinesWith("Missing schema at /etc/tarnwick/schemas/missing.schema.json").size(), 1u);
  // Counted before the route below asks for "broken" again, so the number covers just the direct
  // call above.
  EXPECT_EQ(capture.LinesWith("broken.schema.json is not a JSON schema").size(), 1u);

  // A route whose schema file is broken refuses its bodies.
  Target target;
  http::JSONRouteHandler route{&Target::Handle, &target, "broken", ""};
  FakeRequestContext context(http::POST, "/x", "{}");
  context.m_resolver = &resolver;
  RecordingWriter writer;
  EXPECT_TRUE(http::ParseAndValidateJSON(&route, context, writer));
  // The body is fine; the unusable schema makes this a server error and not a 400.
  EXPECT_EQ(writer.m_status, 500);
  EXPECT_EQ(target.m_calls, 0);

  platform::SetBoardRootForTests("");
  std::filesystem::remove_all(root);
}

}  // namespace
