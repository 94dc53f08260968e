// The handler objects the REST route tree plugs in, as the narrow interfaces
// the tree calls, and the objects that stand for them where this station (or
// this firmware, so far) has no implementation: each of their operations
// answers 501 in the error form {"ok": false, "message": ...}.
//   - devices, ports and stacking: not served by this endpoint type;
//   - the powerline statistics: answered by the powerline device once it
//     plugs its object in.
// The station's endpoint and utility routes are in endpoints.h and
// utilities.h; their 501 stand-ins here serve the tests, benchmarks and fuzz
// target that walk the tree without a station.
// Thread rules: every operation runs on the web server thread, one request
// at a time; the objects must outlive the server.
#pragma once

#include "http/json_types.h"

namespace http {
class RequestContext;
class ResponseWriter;
}  // namespace http

namespace REST {
namespace api {

class DevicesClient {
 public:
  virtual ~DevicesClient() = default;
  virtual bool Upload(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Upgrade(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool UpdateLinkingConfig(http::RequestContext& context, http::ResponseWriter& writer,
                                   const JSONDocument& body) = 0;
  virtual bool Backup(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool SetDateTime(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool SetupNetwork(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool SetTwmPasswordIsDefault(http::RequestContext& context, http::ResponseWriter& writer,
                                       const JSONDocument& body) = 0;
};

class PortsClient {
 public:
  virtual ~PortsClient() = default;
  virtual bool UpdatePorts(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool JoinPort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool LeavePort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
};

// The routes a host manages the station as an endpoint with.
class EndPointsClient {
 public:
  virtual ~EndPointsClient() = default;
  virtual bool Snapshot(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool SetLabel(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool ChangeRole(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool ChangeState(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool Inputs(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Nulling(http::RequestContext& context, http::ResponseWriter& writer) = 0;
};

// The powerline device's statistics route (A/plstatreq).
class PowerlineStatistics {
 public:
  virtual ~PowerlineStatistics() = default;
  virtual bool StatisticsRequest(http::RequestContext& context, http::ResponseWriter& writer,
                                 const JSONDocument& body) = 0;
};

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

class NotImplementedPortsClient : public PortsClient {
 public:
  static constexpr const char* kMessage = "Not implemented for this endpoint type.";
  bool UpdatePorts(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool JoinPort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool LeavePort(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
};

// Answers 501 "This resource isn't implemented in this version." until the
// endpoint routes come.
class NotImplementedEndPointsClient : public EndPointsClient {
 public:
  bool Snapshot(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool SetLabel(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool ChangeRole(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool ChangeState(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool Inputs(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Nulling(http::RequestContext& context, http::ResponseWriter& writer) override;
};

// Answers 501 like NotImplementedEndPointsClient until the powerline
// manager plugs its device in.
class NotImplementedPowerlineStatistics : public PowerlineStatistics {
 public:
  bool StatisticsRequest(http::RequestContext& context, http::ResponseWriter& writer,
                         const JSONDocument& body) override;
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
  virtual bool Reconnect(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Pair(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool FrontPanel(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool FrontPanelMenu(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool FrontPanelButtons(http::RequestContext& context, http::ResponseWriter& writer,
                                 const JSONDocument& body) = 0;
  // Called for every block of a body that comes in blocks.
  virtual bool Info(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Presence(http::RequestContext& context, http::ResponseWriter& writer) = 0;
  virtual bool Config(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool Update(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
};

// Answers 501 "This resource isn't implemented in this version." until the
// utility routes come.
class NotImplementedRoutes : public Interface {
 public:
  bool Reboot(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool ResetToDefault(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool Reconnect(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Pair(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool FrontPanel(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool FrontPanelMenu(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool FrontPanelButtons(http::RequestContext& context, http::ResponseWriter& writer,
                         const JSONDocument& body) override;
  bool Info(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Presence(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Config(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool Update(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
};

}  // namespace UtilitiesRoutes

namespace StackingRoutes {

class Interface {
 public:
  virtual ~Interface() = default;
  virtual bool Stack(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool PgmStack(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
  virtual bool JoinConnOnBase(http::RequestContext& context, http::ResponseWriter& writer,
                              const JSONDocument& body) = 0;
  virtual bool UpdateConnUiState(http::RequestContext& context, http::ResponseWriter& writer,
                                 const JSONDocument& body) = 0;
  virtual bool Expansion(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) = 0;
};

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
