// The handler objects the REST route tree plugs in, as the narrow interfaces
// the tree calls, and the objects that stand for the parts this endpoint
// type never serves (devices, ports and stacking): each of their operations
// answers 501 in the error form {"ok": false, "message": ...}. The station's
// endpoint, utility and powerline statistics routes are in endpoints.h,
// utilities.h and plstatreq.h.
// Thread rules: every operation runs on the web server thread, one request
// at a time; the objects must outlive the server.
#pragma once

#include "http/json_types.h"

namespace http {
// Declarations are enough, since the interfaces only take these types by reference; an
// implementation that uses them needs the full headers.
class RequestContext;
class ResponseWriter;
}  // namespace http

namespace REST {
namespace api {

// Operations come in two shapes: with a JSONDocument for routes that go through the parser, and
// without one for routes called directly. The route tree takes them as template arguments of
// exactly these types, so changing a signature means changing its node as well. The returned bool
// goes back to the walk, where true ends the request.
class DevicesClient {
 public:
  virtual ~DevicesClient() = default;
  // Called once for each block of the body until a status has been written; an implementation that
  // needs the whole upload must collect it across calls and answer at the end.
  virtual bool Upload(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  // Reached by GET without the credential and by POST with it, so an implementation must look at
  // the method before it changes anything.
  virtual bool Upgrade(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool UpdateLinkingConfig(http::RequestContext& context, http::ResponseWriter& writer,
                                   const JSONDocument& body) = 0;
  // Reached by GET and HEAD, both only after the credential was accepted.
  virtual bool Backup(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool SetDateTime(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool SetupNetwork(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool SetTwmPasswordIsDefault(http::RequestContext& context, http::ResponseWriter& writer,
                                       const JSONDocument& body) = 0;
};

class PortsClient {
 public:
  virtual ~PortsClient() = default;
  // Two paths lead here, one for the ports of a device as a whole and one with an interface and
  // port number. Only the second has those path variables.
  virtual bool UpdatePorts(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  // The interface and port are numbers in the path, under interfaceId and portId, not in the
  // signature.
  virtual bool JoinPort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool LeavePort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
};

// The routes a host manages the station as an endpoint with.
class EndPointsClient {
 public:
  virtual ~EndPointsClient() = default;
  virtual bool Snapshot(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  // Its route is a PUT on "self", not a path with the word label.
  virtual bool SetLabel(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool ChangeRole(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  // The body has been through the parser with a named POST schema before this is called.
  virtual bool ChangeState(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool Inputs(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  // A POST that changes state but gets no parsed body; an implementation that wants the body has
  // to read it from the context.
  virtual bool Nulling(http::RequestContext& context, http::ResponseWriter& writer) = 0;
};

// The powerline device's statistics route (A/plstatreq).
class PowerlineStatistics {
 public:
  virtual ~PowerlineStatistics() = default;
  // Serves GET and POST on one route. A GET arrives without a credential check, so it must not
  // change anything.
  virtual bool StatisticsRequest(http::RequestContext& context, http::ResponseWriter& writer,
                                 const JSONDocument& body) = 0;
};

// Put into the devices slot instead of null, it answers 501 with its own text; a null slot would
// give the general text of the tree's 501.
class NotImplementedDevicesClient : public DevicesClient {
 public:
  static constexpr const char* kMessage = "Not implemented for this endpoint type.";
  bool Upload(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Upgrade(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool UpdateLinkingConfig(http::RequestContext& context, http::ResponseWriter& writer,
                           const JSONDocument& body) override;
  bool Backup(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool SetDateTime(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool SetupNetwork(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool SetTwmPasswordIsDefault(http::RequestContext& context, http::ResponseWriter& writer,
                               const JSONDocument& body) override;
};

// Holds no data, so one object can serve all port routes for as long as the server runs.
class NotImplementedPortsClient : public PortsClient {
 public:
  static constexpr const char* kMessage = "Not implemented for this endpoint type.";
  bool UpdatePorts(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool JoinPort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool LeavePort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
};

}  // namespace api
}  // namespace REST

namespace UtilitiesRoutes {

// The maintenance routes.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual bool Reboot(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool ResetToDefault(http::RequestContext& context, http::ResponseWriter& writer,
                              const JSONDocument& body) = 0;
  // Takes no document: its POST route calls it directly after the credential check, without
  // parsing a body.
  virtual bool Reconnect(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  // Its route also accepts GET, which comes in without the credential; only the POST has been
  // checked.
  virtual bool Pair(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool FrontPanel(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool FrontPanelMenu(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool FrontPanelButtons(http::RequestContext& context, http::ResponseWriter& writer,
                                 const JSONDocument& body) = 0;
  // Called for every block of a body that comes in blocks.
  virtual bool Info(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  // An open GET route, so whatever it writes can be read by anyone who reaches the server.
  virtual bool Presence(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  // Its route accepts POST and PUT, both guarded; an implementation that treats them differently
  // must ask the context for the method.
  virtual bool Config(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool Update(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
};

}  // namespace UtilitiesRoutes

namespace StackingRoutes {

// Shares its name with the maintenance interface and is told apart by the namespace only, so code
// outside needs the qualified name or an alias, as the route tree uses.
class Interface {
 public:
  virtual ~Interface() = default;
  // One operation for GET, POST and DELETE. The method decides what is meant, and a GET has not
  // been checked for the credential.
  virtual bool Stack(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  // Reached by POST and DELETE only, so each call has passed the credential check.
  virtual bool PgmStack(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool JoinConnOnBase(http::RequestContext& context, http::ResponseWriter& writer,
                              const JSONDocument& body) = 0;
  virtual bool UpdateConnUiState(http::RequestContext& context, http::ResponseWriter& writer,
                                 const JSONDocument& body) = 0;
  // The only one of these operations under the public "api" branch; the other four are under
  // "_api".
  virtual bool Expansion(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
};

// Overrides all five operations, so it can be created and plugged in as it is. A new pure virtual
// operation in Interface needs an override here too, or this class becomes abstract.
class NotImplementedRoutes : public Interface {
 public:
  static constexpr const char* kMessage = "Stacking not implemented on this endpoint";
  bool Stack(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool PgmStack(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool JoinConnOnBase(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool UpdateConnUiState(http::RequestContext& context, http::ResponseWriter& writer,
                         const JSONDocument& body) override;
  bool Expansion(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
};

}  // namespace StackingRoutes
