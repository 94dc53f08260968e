#include "hostsim/roles.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "http/engine/server.h"
#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "http/router.h"

namespace hostsim {
namespace {

std::string RequestLine(http::RequestContext& context, int status) {
  return std::string("http ") + http::MethodToMethodString(context.GetMethod()) + " " + context.GetUri() + " " +
         std::to_string(status);
}

bool Refuse(RoleServer& server, http::RequestContext& context, http::ResponseWriter& writer,
            http::ResponseStatus status, const std::string& why) {
  server.Record(RequestLine(context, status));
  return http::WriteJSONError(status, writer, why);
}

// Runs first on every request: without the credential nothing is served.
bool CheckAuthorization(void* data, http::RequestContext& context, http::ResponseWriter& writer) {
  auto& server = *static_cast<RoleServer*>(data);
  if (server.Authorized(context.GetHeader("Authorization"))) return false;
  writer.WriteHeader("WWW-Authenticate", "Basic realm=\"hostsim\"");
  return Refuse(server, context, writer, http::UNAUTHORIZED, "Unauthorized");
}

// What a station posts for the host's records (a factory test report, its
// powerline statistics): recorded as it came, one line.
bool RecordPost(void* data, http::RequestContext& context, http::ResponseWriter& writer) {
  auto& server = *static_cast<RoleServer*>(data);
  std::string body(static_cast<const char*>(context.GetData()), static_cast<size_t>(context.GetDataSize()));
  for (char& c : body) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  server.Record(RequestLine(context, http::OK) + " " + body);
  JSONDocument answer(rapidjson::kObjectType);
  answer.AddMember("ok", true, answer.GetAllocator());
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(answer, writer);
  return true;
}

bool Role(void* data, http::RequestContext& context, http::ResponseWriter& writer) {
  auto& server = *static_cast<RoleServer*>(data);
  const std::string id = context.GetPathVariable("id");
  if (id.empty() || id.size() > 9) return Refuse(server, context, writer, http::NOT_FOUND, "No such role");
  // The station's report of its role is recorded like any other post.
  if (context.GetMethod() == http::PUT) return RecordPost(data, context, writer);
  // The id is digits only: it names a file of the directory and nothing else.
  std::ifstream in(server.Directory() + "/" + id + ".json", std::ios::binary);
  if (!in) return Refuse(server, context, writer, http::NOT_FOUND, "No such role");
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  server.Record(RequestLine(context, http::OK));
  writer.WriteHeader("Content-Type", "application/json");
  writer.WriteStatus(http::OK);
  writer.WriteData(document);
  return true;
}

// The offered firmware image, whole.
bool Image(void* data, http::RequestContext& context, http::ResponseWriter& writer) {
  auto& server = *static_cast<RoleServer*>(data);
  std::ifstream in(server.Offer(), std::ios::binary);
  if (server.Offer().empty() || !in) return Refuse(server, context, writer, http::NOT_FOUND, "No image offered");
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  server.Record(RequestLine(context, http::OK) + " " + std::to_string(image.size()) + " bytes");
  writer.WriteHeader("Content-Type", "application/gzip");
  writer.WriteStatus(http::OK);
  writer.WriteData(image);
  return true;
}

bool NotFound(void* data, http::RequestContext& context, http::ResponseWriter& writer) {
  return Refuse(*static_cast<RoleServer*>(data), context, writer, http::NOT_FOUND, "No such route");
}

}  // namespace

RoleServer::RoleServer(std::string directory, std::string credential, Recorder recorder)
    : m_directory(std::move(directory)), m_credential(std::move(credential)), m_recorder(std::move(recorder)) {}

RoleServer::~RoleServer() { Stop(); }

bool RoleServer::Authorized(const std::string& header) const {
  return m_credential.empty() || header == "Basic " + m_credential;
}

bool RoleServer::Start(const std::string& address, uint16_t port, std::string* error) {
  // The tree's nodes carry this server as their data, so they live with it:
  // authorization first, then api/1/roles/:#id, the POSTs of
  // api/1/plstatinfo and _api/diagnostics, anything else not found. The
  // offered image comes before the authorization.
  m_routes.reset(new http::RouteNode[10]);
  http::RouteNode* r = m_routes.get();
  r[0] = {"*", http::ROUTE_ALL_METHODS, &NotFound, this, nullptr, nullptr};
  r[1] = {":#id", http::ROUTE_GET | http::ROUTE_PUT, &Role, this, nullptr, nullptr};
  r[8] = {"plstatinfo", http::ROUTE_POST, &RecordPost, this, &r[0], nullptr};
  r[2] = {"roles", http::ROUTE_ANY, nullptr, nullptr, &r[8], &r[1]};
  r[3] = {"1", http::ROUTE_ANY, nullptr, nullptr, &r[0], &r[2]};
  r[6] = {"diagnostics", http::ROUTE_POST, &RecordPost, this, &r[0], nullptr};
  r[7] = {"_api", http::ROUTE_ANY, nullptr, nullptr, &r[0], &r[6]};
  r[4] = {"api", http::ROUTE_ANY, nullptr, nullptr, &r[7], &r[3]};
  r[5] = {"*", http::ROUTE_ANY, &CheckAuthorization, this, &r[4], nullptr};
  m_server.reset(http::engine::CreateServer(address.c_str(), port));
  if (!m_server || http::engine::GetListeningPort(*m_server) != port) {
    *error = "cannot serve HTTP on " + address + ":" + std::to_string(port);
    m_server.reset();
    return false;
  }
  r[9] = {"image.ubifs.gz", http::ROUTE_GET, &Image, this, &r[5], nullptr};
  m_server->SetRoutes(&r[9]);
  m_served = false;
  m_thread = pruntime::StartThread(pruntime::ThreadOptions("RoleServer"), [this] {
    m_server->Serve();
    m_served = true;
  });
  return true;
}

void RoleServer::Stop() {
  if (!m_server) return;
  // A stop that comes before Serve has begun does nothing: ask again until
  // the serving thread is done.
  while (!m_served) {
    m_server->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (m_thread.joinable()) m_thread.join();
  m_server.reset();
}

}  // namespace hostsim
