#include "rest/routeobjects.h"

#include "rest/commonapi.h"

namespace {
// Returns the result of the write, which becomes the operation's own result and so what the route
// tree gets back.
bool NotImplemented(http::ResponseWriter& writer, const char* message) {
  return WriteErrorResponse(http::NOT_IMPLEMENTED, writer, message);
}
}  // namespace

namespace REST {
namespace api {

// Called through EveryBlock, so the status written for the first block keeps the later blocks of
// the upload away from here.
bool NotImplementedDevicesClient::Upload(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::Upgrade(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
// The body parameter has no name because it is not used; by the time this runs it has already been
// parsed.
bool NotImplementedDevicesClient::UpdateLinkingConfig(http::RequestContext&, http::ResponseWriter& writer,
                                                      const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
// The route's guard runs first, so a caller without the credential sees 401 and not this 501.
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

// Here kMessage is the constant of NotImplementedPortsClient, separate from the devices one though
// the text is equal; changing one leaves the other as it is.
bool NotImplementedPortsClient::UpdatePorts(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedPortsClient::JoinPort(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedPortsClient::LeavePort(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument&) {
  return NotImplemented(writer, kMessage);
}

}  // namespace api
}  // namespace REST

namespace StackingRoutes {

// In this class kMessage names stacking, so these routes can be told apart from the device and
// port ones by their text.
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
