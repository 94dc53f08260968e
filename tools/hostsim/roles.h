// The role documents a host serves its stations over HTTP: GET of
// "/api/1/roles/ID" answers the file ID.json of a directory, PUT of the same
// path (the station's role report) is recorded and answered, and so are the
// POSTs of "/api/1/plstatinfo" (the station's powerline statistics) and
// "/_api/diagnostics" (a factory test report). With a
// credential every request must carry it as Basic authorization, except the
// GET of "/image.ubifs.gz", the offered firmware image (a station's download
// sends none).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/threadstart.h"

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
  // The firmware image served at /image.ubifs.gz (before Start; empty:
  // none, 404).
  void SetOffer(const std::string& file) { m_offer = file; }
  const std::string& Offer() const { return m_offer; }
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
  std::string m_offer;
  Recorder m_recorder;
  std::unique_ptr<http::RouteNode[]> m_routes;
  std::unique_ptr<http::Server> m_server;
  pruntime::Thread m_thread;
  std::atomic<bool> m_served{false};
};

}  // namespace hostsim
