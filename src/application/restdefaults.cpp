#include "application/restdefaults.h"

#include "http/json_body.h"
#include "http/request_context.h"
#include "http/router.h"
#include "twfc/fctrace.h"

namespace REST {
namespace api {

namespace {
// The result of WriteJSONError is handed back unchanged, through the handler and Invoke, to
// whoever called the route.
bool NotImplemented(http::ResponseWriter& writer, const char* message) {
  return http::WriteJSONError(http::NOT_IMPLEMENTED, writer, message);
}
}  // namespace

// This handler and the ones like it leave the request context untouched, so neither parameters nor
// body affect the answer.
bool NotImplementedDevicesClient::Upload(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::Upgrade(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::UpdateLinkingConfig(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::Backup(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::SetDateTime(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::SetupNetwork(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedDevicesClient::SetTwmPasswordIsDefault(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}

bool NotImplementedPortsClient::UpdatePorts(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedPortsClient::JoinPort(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}
bool NotImplementedPortsClient::LeavePort(http::RequestContext&, http::ResponseWriter& writer) {
  return NotImplemented(writer, kMessage);
}

}  // namespace api
}  // namespace REST

namespace StackingRoutes {

namespace {
// Does the same for the stacking interface, whose message comes from NotImplementedRoutes, so its
// handlers need not pass one.
bool StackingNotImplemented(http::ResponseWriter& writer) {
  return http::WriteJSONError(http::NOT_IMPLEMENTED, writer, NotImplementedRoutes::kMessage);
}
}  // namespace

bool NotImplementedRoutes::Stack(http::RequestContext&, http::ResponseWriter& writer) {
  return StackingNotImplemented(writer);
}
bool NotImplementedRoutes::PgmStack(http::RequestContext&, http::ResponseWriter& writer) {
  return StackingNotImplemented(writer);
}
bool NotImplementedRoutes::JoinConnOnBase(http::RequestContext&, http::ResponseWriter& writer) {
  return StackingNotImplemented(writer);
}
bool NotImplementedRoutes::UpdateConnUiState(http::RequestContext&, http::ResponseWriter& writer) {
  return StackingNotImplemented(writer);
}
bool NotImplementedRoutes::Expansion(http::RequestContext&, http::ResponseWriter& writer) {
  return StackingNotImplemented(writer);
}

}  // namespace StackingRoutes

namespace {

using http::RouteNode;

// One pointer per handler object, written once before the server serves.
REST::api::DevicesClient* g_devicesSlot = nullptr;
REST::api::PortsClient* g_portsSlot = nullptr;
StackingRoutes::Interface* g_stackingSlot = nullptr;

// Takes the object from its slot (the node's data) and calls the operation.
template <class T, bool (T::*Operation)(http::RequestContext&, http::ResponseWriter&)>
bool Invoke(void* slot, http::RequestContext& context, http::ResponseWriter& writer) {
  // The cast from void* is unchecked, so T must be exactly the type the slot was declared with. A
  // node that paired kPorts with a Devices operation would compile and then call through the wrong
  // type.
  T* object = *static_cast<T**>(slot);
  // An empty slot gives false with nothing written to the response; otherwise the operation's own
  // result is returned.
  return object != nullptr && (object->*Operation)(context, writer);
}

using Devices = REST::api::DevicesClient;
using Ports = REST::api::PortsClient;
using Stacking = StackingRoutes::Interface;
// The nodes carry the address of the slot, not of the handler object. The address is known at
// build time, so the nodes can be constant while the object is supplied later.
void* const kDevices = &g_devicesSlot;
void* const kPorts = &g_portsSlot;
void* const kStacking = &g_stackingSlot;

// Used for nodes that only lead further down: they have no handler and leave the choice of method
// to the nodes below them.
constexpr uint32_t kContainer = http::ROUTE_ANY;

// Every request gets an answer: a path no route takes is a JSON 404, so a
// client never waits on a request nobody serves.
bool NotFound(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  FC_TRACE(FC_TRACE_LIFE, "Collections", "Not found: " << context.GetUri());
  return http::WriteJSONError(http::NOT_FOUND, writer, "The resource " + context.GetUri() + " wasn't found.");
}
// Linked as the last of the root siblings, behind the two API branches.
const RouteNode kNotFound = {"*", http::ROUTE_ANY, &NotFound, nullptr, nullptr, nullptr};
const RouteNode kApiNotFound = {"*", http::ROUTE_ANY, &NotFound, nullptr, nullptr, nullptr};
const RouteNode kPrivateApiNotFound = {"*", http::ROUTE_ANY, &NotFound, nullptr, nullptr, nullptr};

// Built leaves first: a node names its next sibling and first child.
// /api/<v>/interfaces/<i>/ports/<p>/{join,leave}
const RouteNode kLeave = {"leave", http::ROUTE_POST, &Invoke<Ports, &Ports::LeavePort>, kPorts, nullptr, nullptr};
// The fields are path segment, methods, handler, handler data, next sibling and first child. Here
// join names leave as its sibling, so the port id node reaches both by naming join as its child.
const RouteNode kJoin = {"join", http::ROUTE_POST, &Invoke<Ports, &Ports::JoinPort>, kPorts, &kLeave, nullptr};
const RouteNode kJoinPortId = {":#portId", kContainer, nullptr, nullptr, nullptr, &kJoin};
const RouteNode kJoinPorts = {"ports", kContainer, nullptr, nullptr, nullptr, &kJoinPortId};
const RouteNode kJoinInterfaceId = {":#interfaceId", kContainer, nullptr, nullptr, nullptr, &kJoinPorts};
// /api/<v>/devices/<d>/interfaces/ports and .../interfaces/<i>/ports/<p>
const RouteNode kDevicePortId = {":#portId", http::ROUTE_PUT, &Invoke<Ports, &Ports::UpdatePorts>,
                                 kPorts,     nullptr,         nullptr};
const RouteNode kDevicePorts = {"ports", kContainer, nullptr, nullptr, nullptr, &kDevicePortId};
const RouteNode kDeviceInterfaceId = {":#interfaceId", kContainer, nullptr, nullptr, nullptr, &kDevicePorts};
// This ports node sits directly below interfaces and takes the PUT itself, while kDevicePorts lies
// below an interface id and leads on to a port id. Both forms end in UpdatePorts, which therefore
// has to cope with a path without ids for interface and port. Keep the literal ahead of the id
// node, so that a walk in sibling order does not take the word ports for an interface id.
const RouteNode kDeviceAllPorts = {"ports", http::ROUTE_PUT,     &Invoke<Ports, &Ports::UpdatePorts>,
                                   kPorts,  &kDeviceInterfaceId, nullptr};
const RouteNode kDeviceInterfaces = {"interfaces", kContainer, nullptr, nullptr, nullptr, &kDeviceAllPorts};
const RouteNode kDeviceId = {":#deviceId", kContainer, nullptr, nullptr, nullptr, &kDeviceInterfaces};
// /api/<v>/...
const RouteNode kExpansion = {"expansion", http::ROUTE_POST, &Invoke<Stacking, &Stacking::Expansion>,
                              kStacking,   nullptr,          nullptr};
// Not to be confused with kDeviceInterfaces: this node hangs directly below the version and leads
// to join and leave, the other hangs below a device id and leads to the port updates.
const RouteNode kInterfaces = {"interfaces", kContainer, nullptr, nullptr, &kExpansion, &kJoinInterfaceId};
const RouteNode kDevicesBranch = {"devices", kContainer, nullptr, nullptr, &kInterfaces, &kDeviceId};
const RouteNode kSetDateTime = {"setDateTime", http::ROUTE_POST, &Invoke<Devices, &Devices::SetDateTime>,
                                kDevices,      &kDevicesBranch,  nullptr};
// The methods are combined as bits, so GET and HEAD both reach the one Backup operation.
const RouteNode kBackup = {
    "backup", http::ROUTE_GET | http::ROUTE_HEAD, &Invoke<Devices, &Devices::Backup>, kDevices, &kSetDateTime, nullptr};
const RouteNode kSetupNetwork = {"setupnetwork", http::ROUTE_POST, &Invoke<Devices, &Devices::SetupNetwork>,
                                 kDevices,       &kBackup,         nullptr};
const RouteNode kUpdateLinkingConfig = {
    "updatelinkingconfig", http::ROUTE_POST, &Invoke<Devices, &Devices::UpdateLinkingConfig>, kDevices,
    &kSetupNetwork,        nullptr};
const RouteNode kUpload = {"upload", http::ROUTE_POST,      &Invoke<Devices, &Devices::Upload>,
                           kDevices, &kUpdateLinkingConfig, nullptr};
// Head of the chain below the version: upgrade, upload, updatelinkingconfig, setupnetwork, backup,
// setDateTime, devices, interfaces, expansion. A new route must be linked in by a node of this
// chain, or the tree does not contain it.
const RouteNode kUpgrade = {
    "upgrade", http::ROUTE_GET | http::ROUTE_POST, &Invoke<Devices, &Devices::Upgrade>, kDevices, &kUpload, nullptr};
// The version is a parameter, so one subtree serves the versions instead of a copy for each.
const RouteNode kVersion = {":#version", kContainer, nullptr, nullptr, nullptr, &kUpgrade};
// /_api/...
const RouteNode kSetTwmPassword = {"setTwmPasswordIsDefault",
                                   http::ROUTE_POST,
                                   &Invoke<Devices, &Devices::SetTwmPasswordIsDefault>,
                                   kDevices,
                                   nullptr,
                                   nullptr};
// Stacking and device operations share this level, so the data of each node has to match the class
// named in its own Invoke: kStacking here, kDevices in the sibling it points to.
const RouteNode kUpdateConnUiState = {
    "updateConnUiState", http::ROUTE_POST, &Invoke<Stacking, &Stacking::UpdateConnUiState>,
    kStacking,           &kSetTwmPassword, nullptr};
const RouteNode kJoinConnOnBase = {"joinConnOnBase", http::ROUTE_POST,    &Invoke<Stacking, &Stacking::JoinConnOnBase>,
                                   kStacking,        &kUpdateConnUiState, nullptr};
const RouteNode kPgmStack = {"pgmStack",
                             http::ROUTE_POST | http::ROUTE_DELETE,
                             &Invoke<Stacking, &Stacking::PgmStack>,
                             kStacking,
                             &kJoinConnOnBase,
                             nullptr};
// Head of the chain below _api: stack, pgmStack, joinConnOnBase, updateConnUiState,
// setTwmPasswordIsDefault. The single Stack operation receives all three methods.
const RouteNode kStack = {"stack",
                          http::ROUTE_GET | http::ROUTE_POST | http::ROUTE_DELETE,
                          &Invoke<Stacking, &Stacking::Stack>,
                          kStacking,
                          &kPgmStack,
                          nullptr};
// The roots.
const RouteNode kPrivateApi = {"_api", kContainer, nullptr, nullptr, &kNotFound, &kStack};
// First node of the whole tree. Its sibling link leads to _api and from there to the catch-all, so
// this one pointer is enough to reach every linked route.
const RouteNode kApi = {"api", kContainer, nullptr, nullptr, &kPrivateApi, &kVersion};

}  // namespace

const http::RouteNode* GetDefaultRestRoutes(REST::api::DevicesClient* devices, REST::api::PortsClient* ports,
                                            StackingRoutes::Interface* stacking) {
  // The slots are shared by the whole process: another call changes the handlers behind a tree
  // already handed out, since each caller gets the same nodes. They are plain pointers without a
  // lock. The objects stay the caller's and must live as long as requests can arrive; a null one
  // makes its routes return false.
  g_devicesSlot = devices;
  g_portsSlot = ports;
  g_stackingSlot = stacking;
  return &kApi;
}
