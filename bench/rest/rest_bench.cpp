// The route walk of one REST request in process: the version route, the JSON
// 404 at the end of the api branch, a credential check and the fixed-page
// fallback's walk, with a writer that only counts. Budget: under 20 us of
// walk per request on the PC, small beside the engine's own per-request cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "http/request_context.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/rest_route_objects.h"

namespace {

// A request with fixed method, URI and credentials and no body, query, variables or parts, so a
// walk depends only on the three constructor arguments.
class Context : public http::RequestContext {
 public:
  Context(http::RequestMethod method, const std::string& uri, const std::string& authorization)
      : RequestContext(1, 0, 0), m_method(method), m_uri(uri), m_authorization(authorization) {}
  http::RequestMethod GetMethod() const override { return m_method; }
  std::string GetRemoteAddress() const override { return "127.0.0.1"; }
  std::string GetMimeType(const std::string&) const override { return "text/plain"; }
  std::string GetUri() const override { return m_uri; }
  // The name is compared exactly, case included; any other header reads as empty, the same as one
  // that was not sent.
  std::string GetHeader(const std::string& name) const override {
    return name == "Authorization" ? m_authorization : "";
  }
  void ForEachHeader(http::KeyValueIterator&) const override {}
  const void* GetData() const override { return nullptr; }
  uint64_t GetDataSize() const override { return 0; }
  // Writes through found unconditionally, so the caller must pass a valid pointer.
  std::string GetVariable(const std::string&, bool* found) const override {
    *found = false;
    return "";
  }
  std::string GetQueryString() const override { return ""; }
  std::string GetHeaderParameter(const std::string&, const std::string&, bool* found) const override {
    *found = false;
    return "";
  }
  JSONSchemaDocument* ResolveSchema(const std::string&) const override { return nullptr; }
  bool IsMultipart() const override { return false; }
  // With GetPartCount at 0 no index is valid, and there is no Part to return a reference to, so a
  // call ends the run.
  const http::Part& GetPart(int) const override { std::abort(); }
  int GetPartCount() const override { return 0; }

 private:
  http::RequestMethod m_method;
  std::string m_uri;
  std::string m_authorization;
};

class CountingWriter : public http::ResponseWriter {
 public:
  bool WriteStatus(http::ResponseStatus status) override {
    m_status = status;
    return true;
  }
  bool WriteHeader(const std::string&, const std::string&) override { return true; }
  bool WriteData(const void*, long length) override {
    m_bytes += length;
    return true;
  }
  // Takes ownership of the source and deletes it unread, so its bytes never reach m_bytes.
  bool WriteFromSource(http::DataSource* source) override {
    delete source;
    return true;
  }
  // Forwards to the pointer overload, which does the counting, so the bytes are added once.
  bool WriteData(const std::string& data) override { return WriteData(data.data(), static_cast<long>(data.size())); }
  http::DeferredContext* GetDeferredContext(const http::RequestContext&) override { return nullptr; }
  // Stays 0 until a status is written, so a walk that writes none fails the comparison in Walk.
  int m_status = 0;
  long m_bytes = 0;
};

// The statics are built on the first call and shared by all benchmarks here. The station is
// declared before the objects that use it, so it is destroyed after them.
const http::RouteNode* Routes() {
  static test_support::NoLiveStatus station("bench");
  static test_support::RestRouteObjects objects(station, [] { return std::string("c3RhdGlvbjpzZWNyZXQ="); });
  static const http::RouteNode* root = objects.Routes();
  return root;
}

void Walk(benchmark::State& state, http::RequestMethod method, const char* uri, const char* authorization,
          int expected) {
  // Fetched before the loop, which keeps building the tree out of the measured time.
  const http::RouteNode* root = Routes();
  for (auto _ : state) {
    // A fresh context and writer per iteration stop a status or byte count carrying over; copying
    // the strings is therefore part of the measured time.
    Context context(method, uri, authorization);
    CountingWriter writer;
    http::Router::Dispatch(root, context, writer);
    if (writer.m_status != expected) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(writer.m_bytes);
  }
}

void BM_Version(benchmark::State& state) { Walk(state, http::GET, "/api/1/version", "", 200); }
BENCHMARK(BM_Version);
void BM_ApiNotFound(benchmark::State& state) { Walk(state, http::GET, "/api/1/no/such/route", "", 404); }
BENCHMARK(BM_ApiNotFound);
// The empty Authorization must end in 401, so this measures the refusing path.
void BM_RefusedReboot(benchmark::State& state) { Walk(state, http::POST, "/api/1/reboot", "", 401); }
BENCHMARK(BM_RefusedReboot);
void BM_AdmittedUpload(benchmark::State& state) {
  // The text after "Basic " must equal what the lambda in Routes returns; change both together. A
  // 501 rather than 401 shows that the walk got past the credential check.
  Walk(state, http::POST, "/api/1/upload", "Basic c3RhdGlvbjpzZWNyZXQ=", 501);
}
BENCHMARK(BM_AdmittedUpload);

}  // namespace
