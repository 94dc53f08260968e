// A small server on the station's HTTP framework: a route tree in the shape
// of the REST API's (middleware, versioned JSON routes with path variables, a
// schema-checked POST, an upload taken in blocks, JSON catch-alls) for trying
// the framework with curl and for the framework benchmark.
//   http_example [port]        (default 8080; 0 lets the system pick)
// With ZEL_ROOT set to a board root, "/test/..." serves the root's test pages
// and every other path its catch-all page. Runs until SIGINT or SIGTERM.
//
//   curl -s localhost:8080/api/1/version
//   curl -s localhost:8080/api/1/devices/7
//   curl -s -d '{"state":"talk","keyset":1}' localhost:8080/api/1/state
//   curl -s --data-binary @big.bin localhost:8080/api/1/upload
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "http/engine/server.h"
#include "http/file_handler.h"
#include "http/json_body.h"
#include "http/json_schema.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "platform/paths.h"
#include "runtime/threadstart.h"
#include "twfc/fctrace.h"

namespace {

// Schemas compiled from the program's own text.
class BuiltInSchemas : public http::SchemaResolver {
 public:
  BuiltInSchemas() {
    m_source.Parse(R"({
      "type": "object",
      "properties": {
        "state": {"type": "string", "enum": ["talk", "listen", "off"]},
        "keyset": {"type": "integer", "minimum": 0, "maximum": 3}
      },
      "required": ["state"],
      "additionalProperties": false
    })");
    m_changeState.reset(new JSONSchemaDocument(m_source));
  }
  JSONSchemaDocument* ResolveSchema(const std::string& name) override {
    return name == "change_state" ? m_changeState.get() : nullptr;
  }

 private:
  JSONDocument m_source;
  std::unique_ptr<JSONSchemaDocument> m_changeState;
};

bool Middleware(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  FC_TRACE(FC_TRACE_DETAIL, "General",
           "http_example: " << http::MethodToMethodString(context.GetMethod()) << " " << context.GetUri() << " from "
                            << context.GetRemoteAddress());
  writer.WriteHeader("Access-Control-Allow-Origin", "*");
  writer.WriteHeader("Cache-Control", "no-cache");
  return false;
}

bool Version(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  JSONDocument answer(rapidjson::kObjectType);
  auto& allocator = answer.GetAllocator();
  answer.AddMember("ok", true, allocator);
  answer.AddMember("version", "zel-1.0.0.0", allocator);
  answer.AddMember("api", std::atoi(context.GetPathVariable("version").c_str()), allocator);
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(answer, writer);
  return true;
}

bool Device(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  JSONDocument answer(rapidjson::kObjectType);
  auto& allocator = answer.GetAllocator();
  answer.AddMember("ok", true, allocator);
  answer.AddMember("deviceId", std::atoi(context.GetPathVariable("deviceId").c_str()), allocator);
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(answer, writer);
  return true;
}

bool ChangeState(void*, http::RequestContext&, http::ResponseWriter& writer, JSONDocument& document) {
  JSONDocument answer(rapidjson::kObjectType);
  auto& allocator = answer.GetAllocator();
  answer.AddMember("ok", true, allocator);
  answer.AddMember("state", JSONValue(document["state"], allocator), allocator);
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(answer, writer);
  return true;
}

// Counts the bytes of a body of any size, taken block by block.
bool Upload(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  const uint64_t end = context.GetBlockOffset() + context.GetBlockLength();
  if (end < context.GetDataSize()) return true;  // more blocks to come, or the client left
  JSONDocument answer(rapidjson::kObjectType);
  answer.AddMember("ok", true, answer.GetAllocator());
  answer.AddMember("bytes", static_cast<uint64_t>(end), answer.GetAllocator());
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(answer, writer);
  return true;
}

bool NotFound(void*, http::RequestContext&, http::ResponseWriter& writer) {
  return http::WriteJSONError(http::NOT_FOUND, writer, "No such route");
}

http::JSONRouteHandler g_changeState{&ChangeState, nullptr, "change_state", ""};

// api/:#version/{version, devices/:#deviceId, state, upload, *}
const http::RouteNode kApiNotFound{"*", http::ROUTE_ALL_METHODS, &NotFound, nullptr, nullptr, nullptr};
const http::RouteNode kUpload{"upload", http::ROUTE_POST | http::ROUTE_EARLY, &Upload, nullptr, &kApiNotFound, nullptr};
const http::RouteNode kState{"state", http::ROUTE_POST, &http::ParseAndValidateJSON, &g_changeState, &kUpload, nullptr};
const http::RouteNode kDeviceId{":#deviceId", http::ROUTE_GET, &Device, nullptr, nullptr, nullptr};
const http::RouteNode kDevices{"devices", http::ROUTE_ANY, nullptr, nullptr, &kState, &kDeviceId};
const http::RouteNode kVersion{"version", http::ROUTE_GET, &Version, nullptr, &kDevices, nullptr};
const http::RouteNode kApiVersion{":#version", http::ROUTE_ANY, nullptr, nullptr, &kApiNotFound, &kVersion};

// With a board root: test pages and the catch-all page; without one, a JSON
// 404 for every other path.
const http::RouteNode kNoRoot{"*", http::ROUTE_ALL_METHODS, &NotFound, nullptr, nullptr, nullptr};
const http::RouteNode kCatchAllPage{
    "*", http::ROUTE_ALL_METHODS, &http::FileHandler::Route, &http::CatchAllPageHandler(), nullptr, nullptr};
const http::RouteNode kTestPages{
    "*",    http::ROUTE_GET | http::ROUTE_HEAD, &http::FileSystemHandler::Route, &http::TestPagesHandler(), nullptr,
    nullptr};
const http::RouteNode kTest{"test", http::ROUTE_ANY, nullptr, nullptr, &kCatchAllPage, &kTestPages};

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 8080;
  g_fcTraceMask = FC_TRACE_BANNER | FC_TRACE_ERROR;
  std::string error;
  const bool haveRoot = std::getenv("ZEL_ROOT") != nullptr && platform::InitBoardRoot(&error);
  if (!error.empty()) std::fprintf(stderr, "http_example: %s; serving without files\n", error.c_str());

  static const http::RouteNode kApi{"api",       http::ROUTE_ANY, nullptr, nullptr, haveRoot ? &kTest : &kNoRoot,
                                    &kApiVersion};
  static const http::RouteNode kRoot{"*", http::ROUTE_ANY, &Middleware, nullptr, &kApi, nullptr};

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // A tool run by hand on a PC: it listens on loopback only.
  std::unique_ptr<http::Server> server(http::engine::CreateServer("127.0.0.1", port));
  if (!server) {
    std::fprintf(stderr, "http_example: cannot create the server\n");
    return 1;
  }
  const int listening = http::engine::GetListeningPort(*server);
  if (listening == 0) {
    std::fprintf(stderr, "http_example: cannot listen on 127.0.0.1 port %d\n", port);
    return 1;
  }
  BuiltInSchemas schemas;
  server->SetMaxRequestLength(262144);
  server->SetSchemaResolver(&schemas);
  server->SetRoutes(&kRoot);
  std::printf("listening on %d\n", listening);
  std::fflush(stdout);

  pruntime::Thread serving = pruntime::StartThread(pruntime::ThreadOptions("HttpServe"), [&] { server->Serve(); });
  int signal = 0;
  sigwait(&signals, &signal);
  server->Stop();
  serving.join();
  return 0;
}
