// Fuzzes JSON request bodies through the JSON route wrapper: the byte-order
// mark, parsing, the nesting limit and validation against a set of schemas
// (chosen by the input's first byte), and the error answers. Every input must
// end in exactly one answer or one call of the route, never in a crash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "http/json_body.h"
#include "http/json_schema.h"
#include "http/request_context.h"
#include "http/response_writer.h"

namespace {

// Each entry exercises a different group of schema keywords, and the entry's position is what the
// input's low four bits select, so reordering or inserting entries changes what saved inputs test.
// The last schema refers to itself: the body {"next":{"value":1}} is checked against node twice,
// once per level, so validation depth follows the body's nesting.
const char* const kSchemas[] = {
    R"({"type":"object","properties":{"state":{"type":"string","enum":["talk","listen","off"]},
        "keyset":{"type":"integer","minimum":0,"maximum":3}},"required":["state"],"additionalProperties":false})",
    R"({"type":"array","minItems":1,"maxItems":8,"uniqueItems":true,
        "items":{"type":"object","required":["id"],"properties":{"id":{"type":"string","pattern":"^[0-9a-f]{4}$"}}}})",
    R"({"anyOf":[{"type":"string","minLength":1,"maxLength":16},{"type":"number","multipleOf":0.5}],
        "not":{"enum":["x",1]}})",
    R"({"type":"object","patternProperties":{"^port[0-9]+$":{"type":"boolean"}},
        "additionalProperties":{"type":"integer"},"maxProperties":4,
        "dependencies":{"port1":["port2"]},"oneOf":[{"required":["port1"]},{"required":["port2"]}]})",
    R"({"definitions":{"node":{"type":"object","properties":{"next":{"$ref":"#/definitions/node"},
        "value":{"type":"integer"}}}},"$ref":"#/definitions/node"})",
};
const size_t kSchemaCount = sizeof(kSchemas) / sizeof(kSchemas[0]);

// Parsed and compiled forms share an index. Because compiled is declared after sources, the
// compiled schemas are destroyed before the documents they were built from.
struct Schemas {
  JSONDocument sources[kSchemaCount];
  std::unique_ptr<JSONSchemaDocument> compiled[kSchemaCount];
  Schemas() {
    for (size_t i = 0; i < kSchemaCount; ++i) {
      sources[i].Parse(kSchemas[i]);
      // A malformed schema literal stops the program at the first input instead of quietly
      // weakening the checks.
      if (sources[i].HasParseError()) std::abort();
      compiled[i].reset(new JSONSchemaDocument(sources[i]));
    }
  }
};

// A request held in memory. It borrows both the body and the schema, so the fuzzer's input and the
// static Schemas must outlive it. The body has no terminating zero; GetDataSize is its only bound.
class Context : public http::RequestContext {
 public:
  Context(http::RequestMethod method, const char* body, size_t size, JSONSchemaDocument* schema)
      : RequestContext(1, 0, size), m_method(method), m_body(body), m_size(size), m_schema(schema) {}
  http::RequestMethod GetMethod() const override { return m_method; }
  std::string GetRemoteAddress() const override { return "127.0.0.1"; }
  std::string GetMimeType(const std::string&) const override { return "text/plain"; }
  std::string GetUri() const override { return "/api/1/x"; }
  std::string GetHeader(const std::string&) const override { return ""; }
  void ForEachHeader(http::KeyValueIterator&) const override {}
  const void* GetData() const override { return m_body; }
  uint64_t GetDataSize() const override { return m_size; }
  std::string GetVariable(const std::string&, bool* found) const override {
    *found = false;
    return "";
  }
  std::string GetQueryString() const override { return ""; }
  std::string GetHeaderParameter(const std::string&, const std::string&, bool* found) const override {
    *found = false;
    return "";
  }
  JSONSchemaDocument* ResolveSchema(const std::string& name) const override {
    return name == "schema" ? m_schema : nullptr;
  }
  bool IsMultipart() const override { return false; }
  // Unreachable while IsMultipart is false and GetPartCount is 0, so a call here is itself a
  // failure.
  const http::Part& GetPart(int) const override { std::abort(); }
  int GetPartCount() const override { return 0; }

 private:
  http::RequestMethod m_method;
  const char* m_body;
  size_t m_size;
  JSONSchemaDocument* m_schema;
};

// Checks the writer's order rules the way the server's writer asserts them.
class Writer : public http::ResponseWriter {
 public:
  bool WriteStatus(http::ResponseStatus status) override {
    // Zero stands for "no status yet", so a second status in the same run aborts.
    if (m_status != 0) std::abort();
    m_status = status;
    return true;
  }
  bool WriteHeader(const std::string&, const std::string&) override { return true; }
  bool WriteData(const void* data, long length) override {
    // The body must follow the status and arrive in a single write; even an empty write counts as
    // that one.
    if (m_status == 0 || m_data) std::abort();
    m_data = true;
    m_body.assign(static_cast<const char*>(data), length);
    return true;
  }
  bool WriteFromSource(http::DataSource*) override { std::abort(); }
  // Forwards to the pointer overload so that both forms obey the same order check.
  bool WriteData(const std::string& data) override { return WriteData(data.data(), data.size()); }
  http::DeferredContext* GetDeferredContext(const http::RequestContext&) override { std::abort(); }

  int m_status = 0;
  bool m_data = false;
  std::string m_body;
};

int g_routeCalls = 0;

// A document can arrive with its parse error still set; it is then answered with a
// default-constructed value instead of being serialised.
bool Route(void*, http::RequestContext&, http::ResponseWriter& writer, JSONDocument& document) {
  ++g_routeCalls;
  // What a handler does with an accepted body: answer with it.
  writer.WriteStatus(http::OK);
  if (document.HasParseError()) {
    http::WriteJSONResponse(JSONValue(), writer);
  } else {
    http::WriteJSONResponse(document, writer);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and reused, so later inputs skip schema compilation.
  static Schemas schemas;
  if (size < 1) return 0;
  const http::RequestMethod methods[] = {http::POST, http::PUT, http::DELETE, http::GET};
  // Bits 4 and 5 pick the method and the low four bits the schema: 0x23 gives DELETE with schema
  // 3. Low values 0 to 14 reach each of the five schemas three times; 15 maps to schema 0, but its
  // name does not resolve.
  const http::RequestMethod method = methods[(data[0] >> 4) & 3];
  JSONSchemaDocument* schema = schemas.compiled[(data[0] & 0x0f) % kSchemaCount].get();
  // Names without a schema reach the 500 path.
  const char* name = (data[0] & 0x0f) == 0x0f ? "unknown" : "schema";
  http::JSONRouteHandler route{&Route, nullptr, name, name};

  // A one-byte input gives an empty body.
  Context context(method, reinterpret_cast<const char*>(data + 1), size - 1, schema);
  Writer writer;
  // The counter is global and would otherwise carry over from the previous input.
  g_routeCalls = 0;
  // Rejected bodies must return true as well, since the wrapper has then written the answer
  // itself.
  if (!http::ParseAndValidateJSON(&route, context, writer)) std::abort();
  // Exactly one answer: the route's, or the error body.
  if (writer.m_status == 0 || !writer.m_data) std::abort();
  // Without a route call the answer must be an error body that parses as a JSON object. A second
  // route call needs no check here, because its WriteStatus would already have aborted.
  if (g_routeCalls == 0) {
    JSONDocument answer;
    if (!http::ParseJSON(answer, writer.m_body.data(), writer.m_body.size()) || !answer.IsObject()) std::abort();
  }
  return 0;
}
