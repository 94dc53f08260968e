// What the framework adds to every request, in process and without sockets:
// the route walk over a tree shaped like the REST API's, a schema-checked
// JSON POST, and a JSON answer. Budget: the walk and the JSON answer well
// under a microsecond each, so that a routed JSON GET costs the station
// little more than the engine's own round trip.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "http/json_body.h"
#include "http/json_schema.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "http/router.h"

namespace {

// Feeds the router, the JSON body check and the JSON writer with a request held in strings and an
// answer collected in a string, so no socket time enters the figures. Each benchmark prepares its
// route tree or schema once before the loop. Inside the loop it makes a fresh context or document
// and a fresh writer, so building these is part of the measured time. The handlers write into the
// same BufferWriter that the loop created.
class BenchContext : public http::RequestContext {
 public:
  // The base class is initialised before m_body exists, so the body size comes from the parameter
  // and not from the member.
  BenchContext(http::RequestMethod method, const std::string& uri, const std::string& body)
      : RequestContext(1, 0, body.size()), m_method(method), m_uri(uri), m_body(body) {}
  http::RequestMethod GetMethod() const override { return m_method; }
  std::string GetRemoteAddress() const override { return "127.0.0.1"; }
  std::string GetMimeType(const std::string&) const override { return "text/plain"; }
  std::string GetUri() const override { return m_uri; }
  std::string GetHeader(const std::string&) const override { return ""; }
  void ForEachHeader(http::KeyValueIterator&) const override {}
  // Points into m_body, so the bytes are valid only as long as this context lives.
  const void* GetData() const override { return m_body.data(); }
  uint64_t GetDataSize() const override { return m_body.size(); }
  // Reports every variable as missing. The flag is written unconditionally, so callers must pass a
  // valid pointer.
  std::string GetVariable(const std::string&, bool* found) const override {
    *found = false;
    return "";
  }
  std::string GetQueryString() const override { return ""; }
  std::string GetHeaderParameter(const std::string&, const std::string&, bool* found) const override {
    *found = false;
    return "";
  }
  // Ignores the requested name and hands out whatever the benchmark put in m_schema, so no schema
  // lookup is measured.
  JSONSchemaDocument* ResolveSchema(const std::string&) const override { return m_schema; }
  bool IsMultipart() const override { return false; }
  const http::Part& GetPart(int) const override { return m_part; }
  int GetPartCount() const override { return 0; }

  // Not owned: the schema must outlive the context. It stays null for the route walk, which has no
  // body to check.
  JSONSchemaDocument* m_schema = nullptr;

 private:
  http::RequestMethod m_method;
  std::string m_uri;
  std::string m_body;
  http::Part m_part;
};

// Keeps the bytes an answer would send, like the engine's send buffer.
class BufferWriter : public http::ResponseWriter {
 public:
  bool WriteStatus(http::ResponseStatus status) override {
    m_out += std::to_string(static_cast<int>(status));
    return true;
  }
  bool WriteHeader(const std::string& name, const std::string& value) override {
    m_out += name;
    m_out += value;
    return true;
  }
  bool WriteData(const void* data, long length) override {
    m_out.append(static_cast<const char*>(data), length);
    return true;
  }
  // Takes ownership of the source and deletes it unread, so a streamed answer adds nothing to
  // m_out.
  bool WriteFromSource(http::DataSource* source) override {
    delete source;
    return true;
  }
  bool WriteData(const std::string& data) override { return WriteData(data.data(), data.size()); }
  http::DeferredContext* GetDeferredContext(const http::RequestContext&) override { return nullptr; }
  std::string m_out;
};

// Echoes the path variable, so the walk must also have captured it: "7" for the benchmark's URI.
bool Answer(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  writer.WriteStatus(http::OK);
  writer.WriteData(context.GetPathVariable("deviceId"));
  return true;
}
// Returns false to leave the request unanswered, so the walk goes on to the nodes after the
// middleware.
bool PassOn(void*, http::RequestContext&, http::ResponseWriter& writer) {
  writer.WriteHeader("Cache-Control", "no-cache");
  return false;
}
bool Accept(void*, http::RequestContext&, http::ResponseWriter& writer, JSONDocument&) {
  writer.WriteStatus(http::OK);
  return true;
}

// A tree of the REST API's shape: middleware, "api" with a version variable
// and a dozen resources, "_api", "test" and a final catch-all.
struct Tree {
  std::vector<http::RouteNode> resources;
  http::RouteNode ports, interfaces, deviceId, devices, version, api, underscoreApi, test, catchAll, middleware;
  // The nodes hold raw pointers to one another and into resources, so a Tree must stay where it
  // was built; a copy would still point into the original.
  Tree() {
    static const char* const kNames[] = {"capabilities", "capability", "endpoints", "connections",
                                         "utilities",    "livestatus", "roles",     "update",
                                         "pairing",      "network",    "audio",     "keysets"};
    // Reserving all twelve places up front keeps push_back from moving the nodes, which would
    // leave the m_next pointers dangling.
    resources.reserve(sizeof(kNames) / sizeof(kNames[0]));
    for (const char* name : kNames) {
      resources.push_back({name, http::ROUTE_GET, &Answer, nullptr, nullptr, nullptr});
      // Links the previous node to the new one: after the second push, resources[0] points to
      // resources[1]. The last node keeps a null m_next and ends the list.
      if (resources.size() > 1) resources[resources.size() - 2].m_next = &resources.back();
    }
    ports = {"ports", http::ROUTE_GET, &Answer, nullptr, nullptr, nullptr};
    interfaces = {"interfaces", http::ROUTE_ANY, nullptr, nullptr, nullptr, &ports};
    deviceId = {":#deviceId", http::ROUTE_GET, &Answer, nullptr, nullptr, &interfaces};
    // Heads the list of resources and leads down to deviceId, the branch the benchmark's URI
    // takes.
    devices = {"devices", http::ROUTE_ANY, nullptr, nullptr, &resources.front(), &deviceId};
    version = {":#version", http::ROUTE_ANY, nullptr, nullptr, nullptr, &devices};
    underscoreApi = {"_api", http::ROUTE_ANY, nullptr, nullptr, nullptr, nullptr};
    // Only the address of catchAll is taken here, so it may be filled in afterwards.
    test = {"test", http::ROUTE_ANY, nullptr, nullptr, &catchAll, nullptr};
    catchAll = {"*", http::ROUTE_ALL_METHODS, &Answer, nullptr, nullptr, nullptr};
    // Must follow the assignment of underscoreApi above, which would reset m_next to null.
    underscoreApi.m_next = &test;
    api = {"api", http::ROUTE_ANY, nullptr, nullptr, &underscoreApi, &version};
    middleware = {"*", http::ROUTE_ANY, &PassOn, nullptr, &api, nullptr};
  }
};

void BM_RouteWalk(benchmark::State& state) {
  Tree tree;
  for (auto _ : state) {
    // Descends through api, version = 1, devices, deviceId = 7, interfaces and ports, six levels
    // below the middleware's list.
    BenchContext context(http::GET, "/api/1/devices/7/interfaces/ports", "");
    BufferWriter writer;
    benchmark::DoNotOptimize(http::Router::Dispatch(&tree.middleware, context, writer));
  }
}
BENCHMARK(BM_RouteWalk);

void BM_JSONPostWithSchema(benchmark::State& state) {
  JSONDocument source;
  source.Parse(R"({"type":"object","properties":{
      "state":{"type":"string","enum":["talk","listen","off"]},
      "keyset":{"type":"integer","minimum":0,"maximum":3}},
    "required":["state"],"additionalProperties":false})");
  JSONSchemaDocument schema(source);
  http::JSONRouteHandler route{&Accept, nullptr, "change_state", ""};
  // Passes every rule of the schema: "talk" is in the enum, 1 lies within 0 to 3 and there is no
  // extra property. Validation thus runs to its end and Accept is called; a failing body would
  // measure the rejection instead.
  const std::string body = R"({"state":"talk","keyset":1})";
  for (auto _ : state) {
    BenchContext context(http::POST, "/api/1/state", body);
    context.m_schema = &schema;
    BufferWriter writer;
    benchmark::DoNotOptimize(http::ParseAndValidateJSON(&route, context, writer));
  }
}
BENCHMARK(BM_JSONPostWithSchema);

void BM_JSONAnswer(benchmark::State& state) {
  for (auto _ : state) {
    // A new document each time, so the cost of its allocator is counted along with the members and
    // the serialising.
    JSONDocument answer(rapidjson::kObjectType);
    answer.AddMember("ok", true, answer.GetAllocator());
    answer.AddMember("version", "zel-1.0.0.0", answer.GetAllocator());
    answer.AddMember("api", 1, answer.GetAllocator());
    BufferWriter writer;
    writer.WriteStatus(http::OK);
    http::WriteJSONResponse(answer, writer);
    // Makes the written bytes count as used, so the compiler can't drop the work that produced
    // them.
    benchmark::DoNotOptimize(writer.m_out.data());
  }
}
BENCHMARK(BM_JSONAnswer);

}  // namespace
