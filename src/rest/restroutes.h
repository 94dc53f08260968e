// The station's REST API as one constant route tree: "api/<number>/..." (the
// public API, every all-digit version alike), "_api/..." (the maker's tools),
// "test/..." (static test pages) and, for everything else, the page
// "/web/404.html" with status 200. GetRestRoutes stores the handler objects
// in the slots the tree's nodes refer to and returns the root, which the
// web server installs once before it serves.
//
// Who may change the station: every route that changes state, presses a key
// or hands out the station's files (any method but GET, HEAD and OPTIONS on
// any route except the version; GET and HEAD of backup, snapshot and info)
// first asks the host authorization, which answers 401 without the host
// credential. The read-only routes stay open.
//
// A route that takes a body in blocks answers at most once per request: after
// it has written a status, later blocks of that request no longer reach it.
// Thread rules: GetRestRoutes is called once, before the server serves; the
// walk then runs on the web server thread only and the slots are read-only.
#pragma once

namespace http {
struct RouteNode;
}  // namespace http

namespace REST {
class HostAuthorization;
namespace api {
class ClientCapabilities;
class DevicesClient;
class EndPointsClient;
class PortsClient;
class PowerlineStatistics;
}  // namespace api
}  // namespace REST
namespace StackingRoutes {
class Interface;
}
namespace UtilitiesRoutes {
class Interface;
}
class LiveStatusRoutes;

// The objects (not owned) must outlive the server. Requires: capabilities,
// liveStatus and authorization are not null. Any other may be null (tests,
// benchmarks and the fuzz target walk the tree without a station): its
// routes then answer 501 "This resource isn't implemented in this version."
// where the object would have answered, after the credential and the body
// were checked.
const http::RouteNode* GetRestRoutes(REST::api::ClientCapabilities* capabilities, REST::api::DevicesClient* devices,
                                     REST::api::PortsClient* ports, REST::api::EndPointsClient* endpoints,
                                     LiveStatusRoutes* liveStatus, UtilitiesRoutes::Interface* utilities,
                                     StackingRoutes::Interface* stacking, REST::api::PowerlineStatistics* powerline,
                                     const REST::HostAuthorization* authorization);
