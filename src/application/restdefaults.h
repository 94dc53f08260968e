// The REST handler objects of the routes this station does not serve (device
// upload and networking, ports, stacking): each operation answers 501 with
// {"ok": false, "message": ...}. Beside them the route tree that plugs them
// in, the part of the station's routes that exists before the REST API
// subsystem brings the whole tree (it then takes over these interfaces and
// the slots).
// Thread rules: the handlers run on the web server thread; the slots are
// written once, before the server serves.
#pragma once

namespace http {
class RequestContext;
class ResponseWriter;
struct RouteNode;
}  // namespace http

namespace REST {
namespace api {

class DevicesClient {
 public:
  virtual ~DevicesClient() = default;
  virtual bool Upload(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Upgrade(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool UpdateLinkingConfig(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Backup(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool SetDateTime(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool SetupNetwork(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool SetTwmPasswordIsDefault(http::RequestContext& context, http::ResponseWriter& writer) = 0;
};

class PortsClient {
 public:
  virtual ~PortsClient() = default;
  virtual bool UpdatePorts(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool JoinPort(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool LeavePort(http::RequestContext& context, http::ResponseWriter& writer) = 0;
};

class NotImplementedDevicesClient : public DevicesClient {
 public:
  static constexpr const char* kMessage = "Not implemented for this endpoint type.";
  bool Upload(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Upgrade(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool UpdateLinkingConfig(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Backup(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool SetDateTime(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool SetupNetwork(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool SetTwmPasswordIsDefault(http::RequestContext& context, http::ResponseWriter& writer) override;
};

class NotImplementedPortsClient : public PortsClient {
 public:
  static constexpr const char* kMessage = "Not implemented for this endpoint type.";
  bool UpdatePorts(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool JoinPort(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool LeavePort(http::RequestContext& context, http::ResponseWriter& writer) override;
};

}  // namespace api
}  // namespace REST

namespace StackingRoutes {

class Interface {
 public:
  virtual ~Interface() = default;
  virtual bool Stack(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool PgmStack(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool JoinConnOnBase(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool UpdateConnUiState(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Expansion(http::RequestContext& context, http::ResponseWriter& writer) = 0;
};

class NotImplementedRoutes : public Interface {
 public:
  static constexpr const char* kMessage = "Stacking not implemented on this endpoint";
  bool Stack(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool PgmStack(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool JoinConnOnBase(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool UpdateConnUiState(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Expansion(http::RequestContext& context, http::ResponseWriter& writer) override;
};

}  // namespace StackingRoutes

// Stores the handler objects (not owned; they must outlive the server) and
// returns the root of the routes that reach them: under "/api/<version>/"
// the upgrade, upload, linking, network, backup, date, port and expansion
// routes, under "/_api/" the stacking routes and the password flag; every
// other path answers 404 {"ok": false, "message": "The resource <uri>
// wasn't found."}.
const http::RouteNode* GetDefaultRestRoutes(REST::api::DevicesClient* devices, REST::api::PortsClient* ports,
                                            StackingRoutes::Interface* stacking);
