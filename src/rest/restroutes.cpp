#include "rest/restroutes.h"

#include <boost/assert.hpp>

#include "http/file_handler.h"
#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "rest/capabilities.h"
#include "rest/commonapi.h"
#include "rest/hostauthorization.h"
#include "rest/livestatus.h"
#include "rest/routeobjects.h"
#include "twfc/fctrace.h"

namespace {

using http::RequestContext;
using http::ResponseWriter;
using http::RouteNode;
using Capabilities = REST::api::ClientCapabilities;
using Devices = REST::api::DevicesClient;
using Ports = REST::api::PortsClient;
using EndPoints = REST::api::EndPointsClient;
using Powerline = REST::api::PowerlineStatistics;
using Utilities = UtilitiesRoutes::Interface;
using Stacking = StackingRoutes::Interface;

// ---- Slots: one pointer per object, written once before the server serves.
Capabilities* g_capabilities = nullptr;
Devices* g_devices = nullptr;
Ports* g_ports = nullptr;
EndPoints* g_endpoints = nullptr;
LiveStatusRoutes* g_liveStatus = nullptr;
Utilities* g_utilities = nullptr;
Stacking* g_stacking = nullptr;
Powerline* g_powerline = nullptr;
const REST::HostAuthorization* g_authorization = nullptr;

// ---- Who may change the station.
enum class Guard {
  kOpen,     // read-only route
  kChanges,  // every method but GET, HEAD and OPTIONS needs the credential
  kAlways,   // the route hands out the station's files: every method needs it
};

// True when the request was refused (and answered 401).
bool Refused(Guard guard, RequestContext& context, ResponseWriter& writer) {
  if (guard == Guard::kOpen) return false;
  const http::RequestMethod method = context.GetMethod();
  if (guard == Guard::kChanges && (method == http::GET || method == http::HEAD || method == http::OPTIONS)) {
    return false;
  }
  return !g_authorization->Admit(context, writer);
}

// ---- Invokers: take the object from its slot and call the operation.
template <class T, bool (T::*Operation)(RequestContext&, ResponseWriter&), Guard G>
bool Direct(void* slot, RequestContext& context, ResponseWriter& writer) {
  if (Refused(G, context, writer)) return true;
  return ((*static_cast<T**>(slot))->*Operation)(context, writer);
}

// Passes everything on and notes whether a status went out.
class StatusTrackingWriter : public ResponseWriter {
 public:
  explicit StatusTrackingWriter(ResponseWriter& inner) : m_inner(inner) {}
  bool WriteStatus(http::ResponseStatus status) override {
    m_wroteStatus = true;
    return m_inner.WriteStatus(status);
  }
  bool WriteHeader(const std::string& name, const std::string& value) override {
    return m_inner.WriteHeader(name, value);
  }
  bool WriteData(const void* data, long length) override { return m_inner.WriteData(data, length); }
  bool WriteFromSource(http::DataSource* source) override { return m_inner.WriteFromSource(source); }
  bool WriteData(const std::string& data) override { return m_inner.WriteData(data); }
  http::DeferredContext* GetDeferredContext(const RequestContext& context) override {
    return m_inner.GetDeferredContext(context);
  }
  bool WroteStatus() const { return m_wroteStatus; }

 private:
  ResponseWriter& m_inner;
  bool m_wroteStatus = false;
};

// A route that is called for every block of a body: once it has answered a
// request, the later blocks of that request end the walk here unanswered
// again (a second status would be a fatal assertion of the writer). A new
// request always begins with the delivery at offset 0.
template <class T, bool (T::*Operation)(RequestContext&, ResponseWriter&), Guard G>
bool EveryBlock(void* slot, RequestContext& context, ResponseWriter& writer) {
  static bool answered = false;  // web server thread only
  if (context.GetBlockOffset() == 0) {
    answered = false;
  } else if (answered) {
    return true;
  }
  StatusTrackingWriter tracking(writer);
  const bool result = Direct<T, Operation, G>(slot, context, tracking);
  answered = tracking.WroteStatus();
  return result;
}

template <class T, bool (T::*Operation)(RequestContext&, ResponseWriter&, const JSONDocument&)>
bool Json(void* slot, RequestContext& context, ResponseWriter& writer, JSONDocument& body) {
  return ((*static_cast<T**>(slot))->*Operation)(context, writer, body);
}

// The credential is checked before the body is parsed.
template <Guard G>
bool GuardedJson(void* data, RequestContext& context, ResponseWriter& writer) {
  if (Refused(G, context, writer)) return true;
  return http::ParseAndValidateJSON(data, context, writer);
}

constexpr void* Data(const http::JSONRouteHandler& handler) { return const_cast<http::JSONRouteHandler*>(&handler); }

bool LiveStatus(void*, RequestContext& context, ResponseWriter& writer) { return g_liveStatus->Get(context, writer); }

// Schema names are plain file names; anything that could lead elsewhere
// (dot-dot, backslash, a '%' left by a second encoding, NUL) is refused
// before a file is looked for.
bool IsPlainSchemaPath(const std::string& path) {
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.' || c == '/';
    if (!plain) return false;
  }
  return http::IsSafeRequestPath(path);
}

bool SchemaFiles(void*, RequestContext& context, ResponseWriter& writer) {
  const std::string rest = context.GetPathVariable("*");
  if (!IsPlainSchemaPath(rest)) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "REST schema files: refused path " << context.GetUri());
    return WriteStatusError(http::NOT_FOUND, context, writer);
  }
  return http::FileSystemHandler::Route(&http::SchemaFilesHandler(), context, writer);
}

bool TestFiles(void*, RequestContext& context, ResponseWriter& writer) {
  return http::FileSystemHandler::Route(&http::TestPagesHandler(), context, writer);
}

// Without its page (a damaged image) the request still gets an answer: a
// request nobody answers would hold the client until it gives up.
bool CatchAllPage(void*, RequestContext& context, ResponseWriter& writer) {
  if (http::FileHandler::Route(&http::CatchAllPageHandler(), context, writer)) return true;
  FC_TRACE(FC_TRACE_ERROR, "Collections",
           "REST routes: no page " << http::CatchAllPageHandler().GetPath() << " for " << context.GetUri());
  return WriteStatusError(http::NOT_FOUND, context, writer);
}

constexpr uint32_t kAny = http::ROUTE_ANY;
constexpr uint32_t GET = http::ROUTE_GET;
constexpr uint32_t POST = http::ROUTE_POST;
constexpr uint32_t HEAD = http::ROUTE_HEAD;
constexpr uint32_t PUT = http::ROUTE_PUT;
constexpr uint32_t DELETE = http::ROUTE_DELETE;
void* const kCapabilities = &g_capabilities;
void* const kDevices = &g_devices;
void* const kPorts = &g_ports;
void* const kEndPoints = &g_endpoints;
void* const kUtilities = &g_utilities;
void* const kStacking = &g_stacking;
void* const kPowerline = &g_powerline;

// ---- JSON routes: operation, object slot, POST schema, PUT schema.
const http::JSONRouteHandler kUpdateLinkingConfigJson = {&Json<Devices, &Devices::UpdateLinkingConfig>, kDevices,
                                                         nullptr, nullptr};
const http::JSONRouteHandler kSetupNetworkJson = {&Json<Devices, &Devices::SetupNetwork>, kDevices, nullptr, nullptr};
const http::JSONRouteHandler kSetDateTimeJson = {&Json<Devices, &Devices::SetDateTime>, kDevices, nullptr, nullptr};
const http::JSONRouteHandler kSetTwmPasswordJson = {&Json<Devices, &Devices::SetTwmPasswordIsDefault>, kDevices,
                                                    nullptr, nullptr};
const http::JSONRouteHandler kUpdatePortsJson = {&Json<Ports, &Ports::UpdatePorts>, kPorts, nullptr, nullptr};
const http::JSONRouteHandler kJoinPortJson = {&Json<Ports, &Ports::JoinPort>, kPorts, nullptr, nullptr};
const http::JSONRouteHandler kLeavePortJson = {&Json<Ports, &Ports::LeavePort>, kPorts, nullptr, nullptr};
const http::JSONRouteHandler kSetLabelJson = {&Json<EndPoints, &EndPoints::SetLabel>, kEndPoints, nullptr, nullptr};
const http::JSONRouteHandler kChangeRoleJson = {&Json<EndPoints, &EndPoints::ChangeRole>, kEndPoints, nullptr, nullptr};
const http::JSONRouteHandler kChangeStateJson = {&Json<EndPoints, &EndPoints::ChangeState>, kEndPoints,
                                                 "endpoints_post_changestate", nullptr};
const http::JSONRouteHandler kRebootJson = {&Json<Utilities, &Utilities::Reboot>, kUtilities, "devices_post_reboot",
                                            nullptr};
const http::JSONRouteHandler kResetJson = {&Json<Utilities, &Utilities::ResetToDefault>, kUtilities,
                                           "devices_post_resettodefault", nullptr};
const http::JSONRouteHandler kPairJson = {&Json<Utilities, &Utilities::Pair>, kUtilities, nullptr, nullptr};
const http::JSONRouteHandler kPlStatJson = {&Json<Powerline, &Powerline::StatisticsRequest>, kPowerline, nullptr,
                                            nullptr};
const http::JSONRouteHandler kExpansionJson = {&Json<Stacking, &Stacking::Expansion>, kStacking, nullptr, nullptr};
const http::JSONRouteHandler kButtonsJson = {&Json<Utilities, &Utilities::FrontPanelButtons>, kUtilities, nullptr,
                                             nullptr};
const http::JSONRouteHandler kUpdateJson = {&Json<Utilities, &Utilities::Update>, kUtilities, nullptr, nullptr};
const http::JSONRouteHandler kStackJson = {&Json<Stacking, &Stacking::Stack>, kStacking, nullptr, nullptr};
const http::JSONRouteHandler kPgmStackJson = {&Json<Stacking, &Stacking::PgmStack>, kStacking, nullptr, nullptr};
const http::JSONRouteHandler kJoinConnOnBaseJson = {&Json<Stacking, &Stacking::JoinConnOnBase>, kStacking, nullptr,
                                                    nullptr};
const http::JSONRouteHandler kUpdateConnUiStateJson = {&Json<Stacking, &Stacking::UpdateConnUiState>, kStacking,
                                                       nullptr, nullptr};
const http::JSONRouteHandler kConfigJson = {&Json<Utilities, &Utilities::Config>, kUtilities, nullptr, nullptr};

const auto kOpenJson = &GuardedJson<Guard::kOpen>;
const auto kChangesJson = &GuardedJson<Guard::kChanges>;

// ---- The tree, leaves first: a node names its next sibling and first child.

// /test/*, then the page for everything else.
const RouteNode kCatchAll = {"*", kAny, &CatchAllPage, nullptr, nullptr, nullptr};
const RouteNode kTestFiles = {"*", GET | HEAD, &TestFiles, nullptr, nullptr, nullptr};
const RouteNode kTest = {"test", kAny, nullptr, nullptr, &kCatchAll, &kTestFiles};

// /_api/...
const RouteNode kPrivateNotFound = {"*", kAny, &NotFoundHandler, nullptr, nullptr, nullptr};
const RouteNode kSetTwmPassword = {"setTwmPasswordIsDefault", POST,   kChangesJson, Data(kSetTwmPasswordJson),
                                   &kPrivateNotFound,         nullptr};
const RouteNode kConfig = {"config", POST | PUT, kChangesJson, Data(kConfigJson), &kSetTwmPassword, nullptr};
const RouteNode kUpdateConnUiState = {"updateConnUiState",          POST,     kChangesJson,
                                      Data(kUpdateConnUiStateJson), &kConfig, nullptr};
const RouteNode kJoinConnOnBase = {"joinConnOnBase",    POST,   kChangesJson, Data(kJoinConnOnBaseJson),
                                   &kUpdateConnUiState, nullptr};
const RouteNode kPgmStack = {"pgmStack", POST | DELETE, kChangesJson, Data(kPgmStackJson), &kJoinConnOnBase, nullptr};
const RouteNode kStack = {"stack", GET | POST | DELETE, kChangesJson, Data(kStackJson), &kPgmStack, nullptr};
const RouteNode kReconnect = {"reconnect", POST,    &Direct<Utilities, &Utilities::Reconnect, Guard::kChanges>,
                              kUtilities,  &kStack, nullptr};
const RouteNode kUpdate = {"update", POST, kChangesJson, Data(kUpdateJson), &kReconnect, nullptr};
const RouteNode kPresence = {"presence", GET,      &Direct<Utilities, &Utilities::Presence, Guard::kOpen>,
                             kUtilities, &kUpdate, nullptr};
const RouteNode kInfo = {"info",
                         GET | HEAD | http::ROUTE_EARLY,
                         &EveryBlock<Utilities, &Utilities::Info, Guard::kAlways>,
                         kUtilities,
                         &kPresence,
                         nullptr};
const RouteNode kFrontPanelButtons = {"frontpanelbuttons", POST, kChangesJson, Data(kButtonsJson), &kInfo, nullptr};
const RouteNode kFrontPanelMenu = {
    "frontpanelmenu",    GET,    &Direct<Utilities, &Utilities::FrontPanelMenu, Guard::kOpen>, kUtilities,
    &kFrontPanelButtons, nullptr};
const RouteNode kFrontPanel = {
    "frontpanel", GET, &Direct<Utilities, &Utilities::FrontPanel, Guard::kOpen>, kUtilities, &kFrontPanelMenu, nullptr};
const RouteNode kPrivateNoCache = {"*", kAny, &NoCacheMiddleware, nullptr, &kFrontPanel, nullptr};
const RouteNode kPrivateCors = {"*", kAny, &CorsMiddleware, nullptr, &kPrivateNoCache, nullptr};
const RouteNode kPrivateApi = {"_api", kAny, nullptr, nullptr, &kTest, &kPrivateCors};

// /api/<version>/...
const RouteNode kApiNotFound = {"*", kAny, &NotFoundHandler, nullptr, nullptr, nullptr};
const RouteNode kExpansion = {"expansion", POST, kChangesJson, Data(kExpansionJson), &kApiNotFound, nullptr};
const RouteNode kPlStatReq = {"plstatreq", GET | POST, kChangesJson, Data(kPlStatJson), &kExpansion, nullptr};
const RouteNode kPair = {"pair", GET | POST, kChangesJson, Data(kPairJson), &kPlStatReq, nullptr};
const RouteNode kNulling = {"nulling",  POST,   &Direct<EndPoints, &EndPoints::Nulling, Guard::kChanges>,
                            kEndPoints, &kPair, nullptr};
const RouteNode kLiveStatus = {"liveStatus", GET, &LiveStatus, nullptr, &kNulling, nullptr};
const RouteNode kReset = {"resettodefault", POST, kChangesJson, Data(kResetJson), &kLiveStatus, nullptr};
const RouteNode kReboot = {"reboot", POST, kChangesJson, Data(kRebootJson), &kReset, nullptr};
const RouteNode kGpi = {"gpi",      GET,      &Direct<EndPoints, &EndPoints::Inputs, Guard::kOpen>,
                        kEndPoints, &kReboot, nullptr};
const RouteNode kState = {"state", POST, kChangesJson, Data(kChangeStateJson), &kGpi, nullptr};
const RouteNode kChangeRole = {"changerole", POST, kChangesJson, Data(kChangeRoleJson), &kState, nullptr};
const RouteNode kSnapshot = {"snapshot", GET,          &Direct<EndPoints, &EndPoints::Snapshot, Guard::kAlways>,
                             kEndPoints, &kChangeRole, nullptr};
const RouteNode kSelf = {"self", PUT, kChangesJson, Data(kSetLabelJson), &kSnapshot, nullptr};
// /api/<v>/interfaces/<i>/ports/<p>/{join,leave}
const RouteNode kLeave = {"leave", POST, kChangesJson, Data(kLeavePortJson), nullptr, nullptr};
const RouteNode kJoin = {"join", POST, kChangesJson, Data(kJoinPortJson), &kLeave, nullptr};
const RouteNode kJoinPortId = {":#portId", kAny, nullptr, nullptr, nullptr, &kJoin};
const RouteNode kJoinPorts = {"ports", kAny, nullptr, nullptr, nullptr, &kJoinPortId};
const RouteNode kJoinInterfaceId = {":#interfaceId", kAny, nullptr, nullptr, nullptr, &kJoinPorts};
const RouteNode kInterfaces = {"interfaces", kAny, nullptr, nullptr, &kSelf, &kJoinInterfaceId};
// /api/<v>/devices/<d>/interfaces/ports and .../interfaces/<i>/ports/<p>
const RouteNode kDevicePortId = {":#portId", PUT, kChangesJson, Data(kUpdatePortsJson), nullptr, nullptr};
const RouteNode kDevicePorts = {"ports", kAny, nullptr, nullptr, nullptr, &kDevicePortId};
const RouteNode kDeviceInterfaceId = {":#interfaceId", kAny, nullptr, nullptr, nullptr, &kDevicePorts};
const RouteNode kDeviceAllPorts = {"ports", PUT, kChangesJson, Data(kUpdatePortsJson), &kDeviceInterfaceId, nullptr};
const RouteNode kDeviceInterfaces = {"interfaces", kAny, nullptr, nullptr, nullptr, &kDeviceAllPorts};
const RouteNode kDeviceId = {":#deviceId", kAny, nullptr, nullptr, nullptr, &kDeviceInterfaces};
const RouteNode kDevicesBranch = {"devices", kAny, nullptr, nullptr, &kInterfaces, &kDeviceId};
const RouteNode kSetDateTime = {"setDateTime", POST, kChangesJson, Data(kSetDateTimeJson), &kDevicesBranch, nullptr};
const RouteNode kBackup = {"backup", GET | HEAD,    &Direct<Devices, &Devices::Backup, Guard::kAlways>,
                           kDevices, &kSetDateTime, nullptr};
const RouteNode kSetupNetwork = {"setupnetwork", POST, kChangesJson, Data(kSetupNetworkJson), &kBackup, nullptr};
const RouteNode kUpdateLinkingConfig = {"updatelinkingconfig",          POST,           kChangesJson,
                                        Data(kUpdateLinkingConfigJson), &kSetupNetwork, nullptr};
const RouteNode kUpload = {"upload", POST | http::ROUTE_EARLY, &EveryBlock<Devices, &Devices::Upload, Guard::kChanges>,
                           kDevices, &kUpdateLinkingConfig,    nullptr};
const RouteNode kUpgrade = {"upgrade", GET | POST, &Direct<Devices, &Devices::Upgrade, Guard::kChanges>,
                            kDevices,  &kUpload,   nullptr};
// /api/<v>/capabilities/<kind>[/<type>] and /api/<v>/capability
const RouteNode kCapability = {"capability",  GET,       &Direct<Capabilities, &Capabilities::Endpoints, Guard::kOpen>,
                               kCapabilities, &kUpgrade, nullptr};
const RouteNode kConnectionsType = {
    ":type", GET, &Direct<Capabilities, &Capabilities::Connections, Guard::kOpen>, kCapabilities, nullptr, nullptr};
const RouteNode kConnections = {"connections", GET,     &Direct<Capabilities, &Capabilities::Connections, Guard::kOpen>,
                                kCapabilities, nullptr, &kConnectionsType};
const RouteNode kEndpointsType = {":type",       GET,     &Direct<Capabilities, &Capabilities::Endpoints, Guard::kOpen>,
                                  kCapabilities, nullptr, nullptr};
const RouteNode kEndpoints = {
    "endpoints",   GET,           &Direct<Capabilities, &Capabilities::Endpoints, Guard::kOpen>,
    kCapabilities, &kConnections, &kEndpointsType};
const RouteNode kInterfacesType = {
    ":type", GET, &Direct<Capabilities, &Capabilities::Interfaces, Guard::kOpen>, kCapabilities, nullptr, nullptr};
const RouteNode kInterfacesKind = {
    "interfaces",  GET,         &Direct<Capabilities, &Capabilities::Interfaces, Guard::kOpen>,
    kCapabilities, &kEndpoints, &kInterfacesType};
const RouteNode kDevicesType = {":type",       GET,     &Direct<Capabilities, &Capabilities::Devices, Guard::kOpen>,
                                kCapabilities, nullptr, nullptr};
const RouteNode kDevicesKind = {
    "devices",        GET,          &Direct<Capabilities, &Capabilities::Devices, Guard::kOpen>, kCapabilities,
    &kInterfacesKind, &kDevicesType};
const RouteNode kCapabilitiesBranch = {"capabilities", kAny, nullptr, nullptr, &kCapability, &kDevicesKind};
const RouteNode kVersion = {"version", kAny, &VersionHandler, nullptr, &kCapabilitiesBranch, nullptr};
const RouteNode kSchemasRoot = {"schemas", GET | HEAD, &SchemaFiles, nullptr, &kVersion, nullptr};
const RouteNode kNoCache = {"*", kAny, &NoCacheMiddleware, nullptr, &kSchemasRoot, nullptr};
const RouteNode kSchemaFile = {"*", GET | HEAD, &SchemaFiles, nullptr, nullptr, nullptr};
const RouteNode kSchemas = {"schemas", kAny, nullptr, nullptr, &kNoCache, &kSchemaFile};
const RouteNode kCors = {"*", kAny, &CorsMiddleware, nullptr, &kSchemas, nullptr};
const RouteNode kApiVersion = {":#version", kAny, nullptr, nullptr, nullptr, &kCors};
const RouteNode kApi = {"api", kAny, nullptr, nullptr, &kPrivateApi, &kApiVersion};

// The request log runs first, for every request.
const RouteNode kRoot = {"*", kAny, &LogRequestMiddleware, nullptr, &kApi, nullptr};

}  // namespace

const http::RouteNode* GetRestRoutes(REST::api::ClientCapabilities* capabilities, REST::api::DevicesClient* devices,
                                     REST::api::PortsClient* ports, REST::api::EndPointsClient* endpoints,
                                     LiveStatusRoutes* liveStatus, UtilitiesRoutes::Interface* utilities,
                                     StackingRoutes::Interface* stacking, REST::api::PowerlineStatistics* powerline,
                                     const REST::HostAuthorization* authorization) {
  BOOST_ASSERT(capabilities && devices && ports && endpoints && liveStatus && utilities && stacking && powerline &&
               authorization);
  g_capabilities = capabilities;
  g_devices = devices;
  g_ports = ports;
  g_endpoints = endpoints;
  g_liveStatus = liveStatus;
  g_utilities = utilities;
  g_stacking = stacking;
  g_powerline = powerline;
  g_authorization = authorization;
  return &kRoot;
}
