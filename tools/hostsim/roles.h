// The role documents a host serves its stations over HTTP: GET of
// "/api/1/roles/ID" answers the file ID.json of a directory, PUT of the same
// path (the station's role report) is recorded and answered, and so are the
// POSTs of "/api/1/plstatinfo" (the station's powerline statistics) and
// "/_api/diagnostics" (a factory test report). With a
// credential every request must carry it as Basic authorization.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace http {
class Server;
struct RouteNode;
}  // namespace http

namespace hostsim {

class RoleServer {
 public:
  // Gets one line per request ("http GET /api/1/roles/3 200"); called on
  // the server's thread.
  using Recorder = std::function<void(const std::string& line)>;
  RoleServer(std::string directory, std::string credential, Recorder recorder);
  ~RoleServer();
  RoleServer(const RoleServer&) = delete;
  RoleServer& operator=(const RoleServer&) = delete;
  // False with a reason when the address and port cannot be served.
  bool Start(const std::string& address, uint16_t port, std::string* error);
  void Stop();

  // The route handlers' view.
  const std::string& Directory() const { return m_directory; }
  bool Authorized(const std::string& header) const;
  void Record(const std::string& line) const { m_recorder(line); }

 private:
  std::string m_directory;
  std::string m_credential;
  Recorder m_recorder;
  std::unique_ptr<http::RouteNode[]> m_routes;
  std::unique_ptr<http::Server> m_server;
  std::thread m_thread;
  std::atomic<bool> m_served{false};
};

}  // namespace hostsim
