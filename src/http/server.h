// The HTTP server as the station sees it: one object per listening port,
// served by a dedicated thread that calls Serve until Stop. Every delivery of
// every request walks the server's route tree (see router.h); the server is
// also the station's HTTP client (GetClient).
// Thread rules: SetMaxRequestLength, SetSchemaResolver and SetRoutes are
// called before the serving thread starts; Serve blocks the serving thread;
// Stop and the client's SendRequest may be called from any thread;
// HandleRequest runs on the serving thread.
#pragma once

#include "http/client.h"
#include "http/router.h"

namespace http {

class RequestContext;
class ResponseWriter;
class SchemaResolver;

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  virtual ~Server() = default;

  // Requests whose declared body is longer are delivered in blocks, and only
  // to routes marked ROUTE_EARLY.
  virtual void SetMaxRequestLength(unsigned length) = 0;
  // The resolver JSON routes ask for schemas (not owned).
  virtual void SetSchemaResolver(SchemaResolver* resolver) = 0;
  // Runs the server on the calling thread until Stop.
  virtual void Serve() = 0;
  // Ends Serve within one poll; before Serve has started it does nothing.
  virtual void Stop() = 0;
  virtual Client& GetClient() = 0;

  // Installs the constant route tree. Requires: no routes yet (fatal).
  void SetRoutes(const RouteNode* root);
  // Walks the route tree. Requires: routes set (fatal). True when a handler
  // answered.
  bool HandleRequest(RequestContext& context, ResponseWriter& writer);

 private:
  const RouteNode* m_routes = nullptr;
};

}  // namespace http
