#include "rest/routeobjects.h"

#include "rest/commonapi.h"

namespace {
bool NotImplemented(http::ResponseWriter& writer, const char* message) {
  return WriteErrorResponse(http::NOT_IMPLEMENTED, writer, message);
}
bool NotYetImplemented(http::RequestContext& context, http::ResponseWriter& writer) {
  return WriteStatusError(http::NOT_IMPLEMENTED, context, writer);
}
}  // namespace

namespace REST {
namespace api {

bool NotImplementedDevicesClient::Upload(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::Upgrade(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::UpdateLinkingConfig(http::RequestContext&, http::ResponseWriter& writer,
                                                      const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::Backup(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::SetDateTime(http::RequestContext&, http::ResponseWriter& writer,
                                              const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::SetupNetwork(http::RequestContext&, http::ResponseWriter& writer,
                                               const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::SetTwmPasswordIsDefault(http::RequestContext&, http::ResponseWriter& writer,
                                                          const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}

bool NotImplementedPortsClient::UpdatePorts(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedPortsClient::JoinPort(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedPortsClient::LeavePort(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}

bool NotImplementedEndPointsClient::Snapshot(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedEndPointsClient::SetLabel(http::RequestContext& context, http::ResponseWriter& writer,
                                             const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedEndPointsClient::ChangeRole(http::RequestContext& context, http::ResponseWriter& writer,
                                               const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedEndPointsClient::ChangeState(http::RequestContext& context, http::ResponseWriter& writer,
                                                const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedEndPointsClient::Inputs(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedEndPointsClient::Nulling(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}

bool NotImplementedPowerlineStatistics::StatisticsRequest(http::RequestContext& context, http::ResponseWriter& writer,
                                                          const JSONDocument&) {
  return NotYetImplemented(context, writer);
}

}  // namespace api
}  // namespace REST

namespace UtilitiesRoutes {

bool NotImplementedRoutes::Reboot(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::ResetToDefault(http::RequestContext& context, http::ResponseWriter& writer,
                                          const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::Reconnect(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::Pair(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::FrontPanel(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::FrontPanelMenu(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::FrontPanelButtons(http::RequestContext& context, http::ResponseWriter& writer,
                                             const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::Info(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::Presence(http::RequestContext& context, http::ResponseWriter& writer) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::Config(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument&) {
  return NotYetImplemented(context, writer);
}
bool NotImplementedRoutes::Update(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument&) {
  return NotYetImplemented(context, writer);
}

}  // namespace UtilitiesRoutes

namespace StackingRoutes {

bool NotImplementedRoutes::Stack(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedRoutes::PgmStack(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedRoutes::JoinConnOnBase(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedRoutes::UpdateConnUiState(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedRoutes::Expansion(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}

}  // namespace StackingRoutes
