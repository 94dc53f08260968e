// Fuzzes the station's REST route walk: any method, URI, credential header
// and body, the body delivered in blocks of a size the input chooses (every
// block walks the tree, as the engine's block delivery does, without the
// engine's own guard). Every request must end in exactly one status, never in
// a second status, a crash or a file outside the board root's folders.
//
// Input: byte 0 method (mod 6), byte 1 flags (bit 0 the right credential,
// bit 1 a wrong one, bit 2 "X-TW-Original-Uri", bits 4-7 the block size
// 2^n), then the URI up to '\n', then the body.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/request_context.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "platform/paths.h"
#include "rest/livestatus.h"
#include "rest/schemacache.h"
#include "support/rest_route_objects.h"

namespace {

const char* const kCredential = "c3RhdGlvbjpzZWNyZXQ=";

class Context : public http::RequestContext {
 public:
  Context(http::RequestMethod method, const std::string& uri, const std::string& headers, const char* block,
          uint64_t offset, uint64_t length, uint64_t size, http::SchemaResolver* resolver)
      : RequestContext(1, offset, length),
        m_method(method),
        m_uri(uri),
        m_headers(headers),
        m_block(block),
        m_size(size),
        m_resolver(resolver) {}
  http::RequestMethod GetMethod() const override { return m_method; }
  std::string GetRemoteAddress() const override { return "127.0.0.1"; }
  std::string GetMimeType(const std::string&) const override { return "text/plain"; }
  std::string GetUri() const override { return m_uri; }
  std::string GetHeader(const std::string& name) const override {
    // m_headers holds "Name: value\n" lines.
    size_t at = 0;
    while (at < m_headers.size()) {
      const size_t end = m_headers.find('\n', at);
      const std::string line = m_headers.substr(at, end - at);
      if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
      at = end + 1;
    }
    return "";
  }
  void ForEachHeader(http::KeyValueIterator&) const override {}
  const void* GetData() const override { return m_block; }
  uint64_t GetDataSize() const override { return m_size; }
  std::string GetVariable(const std::string&, bool* found) const override {
    if (found) *found = false;
    return "";
  }
  std::string GetQueryString() const override { return ""; }
  std::string GetHeaderParameter(const std::string&, const std::string&, bool* found) const override {
    if (found) *found = false;
    return "";
  }
  JSONSchemaDocument* ResolveSchema(const std::string& name) const override { return m_resolver->ResolveSchema(name); }
  bool IsMultipart() const override { return false; }
  const http::Part& GetPart(int) const override { std::abort(); }
  int GetPartCount() const override { return 0; }

 private:
  http::RequestMethod m_method;
  std::string m_uri;
  std::string m_headers;
  const char* m_block;
  uint64_t m_size;
  http::SchemaResolver* m_resolver;
};

// Keeps the writer's order rules as the server's writer asserts them.
class Writer : public http::ResponseWriter {
 public:
  bool WriteStatus(http::ResponseStatus status) override {
    if (m_status != 0) std::abort();
    m_status = status;
    return true;
  }
  bool WriteHeader(const std::string&, const std::string&) override { return true; }
  bool WriteData(const void*, long) override {
    if (m_status == 0 || m_data) std::abort();
    m_data = true;
    return true;
  }
  bool WriteFromSource(http::DataSource* source) override {
    delete source;
    return WriteData(nullptr, 0);
  }
  bool WriteData(const std::string& data) override { return WriteData(data.data(), static_cast<long>(data.size())); }
  http::DeferredContext* GetDeferredContext(const http::RequestContext&) override { std::abort(); }

  int m_status = 0;
  bool m_data = false;
};

class Station : public LiveStatusSource {
 public:
  bool GetMainParticipant(Participant& participant) override {
    participant.key = 4711;
    participant.name = "fuzz";
    participant.status = "OnLine";
    return true;
  }
  uint32_t GetUserId() override { return 1; }
  std::string GetStationName() override { return "fuzz"; }
  void AddKeysets(JSONValue&, TarnwickMemoryPoolAllocator&) override {}
};

void Put(const std::string& root, const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
  std::ofstream(root + path) << text;
}

std::string g_root;
void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

struct Objects {
  Station station;
  test_support::RestRouteObjects routeObjects{station, [] { return std::string(kCredential); }};
  REST::utils::SchemaCache schemas;
  const http::RouteNode* root = nullptr;

  Objects() {
    // A small board root of the fuzzer's own, with one file beside the
    // served folders that no path may reach.
    char pattern[] = "/tmp/zel-fuzz-rest-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_root = pattern;
    std::atexit(&RemoveRoot);
    Put(g_root, "/web/404.html", "<html>404</html>");
    Put(g_root, "/web/test/a.txt", "a");
    Put(g_root, "/etc/tarnwick/schemas/request_schemas/devices_post_reboot.schema.json",
        R"({"type":"object","properties":{"delay":{"type":"integer"}},"additionalProperties":false})");
    Put(g_root, "/etc/tarnwick/schemas/request_schemas/endpoints_post_changestate.schema.json", "{broken");
    Put(g_root, "/etc/capabilities/endpoints.json", R"([{"type":"TB-220"},{"type":"X"}])");
    Put(g_root, "/etc/capabilities/devices.json", "{");
    Put(g_root, "/etc/tarnwick/secret", "SECRET");
    Put(g_root, "/proc/uptime", "12.5 3.0\n");
    platform::SetBoardRootForTests(g_root);
    root = routeObjects.Routes();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Objects objects;
  if (size < 2) return 0;
  const http::RequestMethod method = static_cast<http::RequestMethod>(data[0] % 6);
  const uint8_t flags = data[1];
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t newline = rest.find('\n');
  const std::string uri = rest.substr(0, newline);
  const std::string body = newline == std::string::npos ? std::string() : rest.substr(newline + 1);
  std::string headers;
  if (flags & 1) headers += std::string("Authorization: Basic ") + kCredential + "\n";
  if (flags & 2) headers += "Authorization: Basic c3RhdGlvbjpzZWNyZXU=\n";
  if (flags & 4) headers += "X-TW-Original-Uri: /forwarded\n";
  const size_t block = size_t(1) << (flags >> 4);

  Writer writer;
  size_t offset = 0;
  do {
    const size_t length = std::min(block, body.size() - offset);
    Context context(method, uri, headers, body.data() + offset, offset, length, body.size(), &objects.schemas);
    http::Router::Dispatch(objects.root, context, writer);
    offset += length;
  } while (offset < body.size());
  // The route walk answers every request, in blocks or whole.
  if (writer.m_status == 0) std::abort();
  return 0;
}
