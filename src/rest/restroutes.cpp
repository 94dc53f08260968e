/*
 * Maps each REST path to its handler through a tree of constant nodes, and holds the few pointers
 * those nodes need at run time. GetRestRoutes stores the objects in file-level slots and returns
 * the root. The nodes hold the address of a slot, not of an object, which is why the tree can be
 * constant while the objects arrive later. On a match, an invoker template checks the credential
 * where its guard asks for one, loads the object from the slot and calls one member function. JSON
 * routes take a longer way: GuardedJson, then the parser, then Json, led by a JSONRouteHandler
 * record. The slots must be filled before the first request is walked.
 */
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
// Used by LiveStatus without a null test, unlike the slots that Direct and Json read, so it has to
// be set.
LiveStatusRoutes* g_liveStatus = nullptr;
Utilities* g_utilities = nullptr;
Stacking* g_stacking = nullptr;
Powerline* g_powerline = nullptr;
// Refused calls through this pointer for every guarded request without a null test, so it has to
// be set even when the station objects are null.
const REST::HostAuthorization* g_authorization = nullptr;

// ---- Who may change the station.
enum class Guard {
  // Refused returns at once for this value, so the authorization object is not consulted.
  kOpen,     // read-only route
  // Lets one node serve both kinds of method: on "pair" (GET and POST) a GET passes unchecked and
  // a POST must show the credential.
  kChanges,  // every method but GET, HEAD and OPTIONS needs the credential
  // Needed where reading alone gives something away: a GET of "backup" is checked here, while
  // kChanges would let it through.
  kAlways,   // the route hands out the station's files: every method needs it
};

// True when the request was refused (and answered 401).
bool Refused(Guard guard, RequestContext& context, ResponseWriter& writer) {
  // The order of the tests matters: kOpen leaves first, kChanges leaves for the three reading
  // methods, and whatever remains, including every method under kAlways, reaches Admit.
  if (guard == Guard::kOpen) return false;
  const http::RequestMethod method = context.GetMethod();
  if (guard == Guard::kChanges && (method == http::GET || method == http::HEAD || method == http::OPTIONS)) {
    return false;
  }
  // Admit returns true to let the request in, so the result is turned round. It has already
  // answered when it returns false; a caller that gets true from here must not write a second
  // answer.
  return !g_authorization->Admit(context, writer);
}

// ---- Invokers: take the object from its slot and call the operation. An
// empty slot (a tree walked without that part of the station) answers 501
// where the object would have answered.
bool Missing(RequestContext& context, ResponseWriter& writer) {
  return WriteStatusError(http::NOT_IMPLEMENTED, context, writer);
}

// The operation and the guard are template arguments, so each combination becomes a plain function
// whose address fits a RouteNode and is a constant expression.
template <class T, bool (T::*Operation)(RequestContext&, ResponseWriter&), Guard G>
bool Direct(void* slot, RequestContext& context, ResponseWriter& writer) {
  // True tells the walk that the request is dealt with. Returning false after a 401 would let
  // later nodes try to answer it again.
  if (Refused(G, context, writer)) return true;
  // The slot arrives as void*, so the compiler cannot check this cast. The node must pair T with
  // the slot of the same type, for example Utilities with kUtilities; a mismatch would call
  // through a pointer of the wrong type.
  T* object = *static_cast<T**>(slot);
  return object != nullptr ? (object->*Operation)(context, writer) : Missing(context, writer);
}

// Passes everything on and notes whether a status went out.
class StatusTrackingWriter : public ResponseWriter {
 public:
  // Holds only a reference, so the inner writer must outlive the wrapper. EveryBlock keeps the
  // wrapper on its stack for a single call.
  explicit StatusTrackingWriter(ResponseWriter& inner) : m_inner(inner) {}
  bool WriteStatus(http::ResponseStatus status) override {
    // Set before the call is passed on, so a status counts as written even if the inner writer
    // reports failure.
    m_wroteStatus = true;
    return m_inner.WriteStatus(status);
  }
  bool WriteHeader(const std::string& name, const std::string& value) override {
    return m_inner.WriteHeader(name, value);
  }
  // Headers and data do not set the flag; only a status marks the request as answered.
  bool WriteData(const void* data, long length) override { return m_inner.WriteData(data, length); }
  bool WriteFromSource(http::DataSource* source) override { return m_inner.WriteFromSource(source); }
  bool WriteData(const std::string& data) override { return m_inner.WriteData(data); }
  // The deferred context comes from the inner writer, so it does not depend on this wrapper, which
  // is gone when EveryBlock returns.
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
  // Each instantiation of the template has its own flag, so upload and info do not disturb each
  // other. One flag per route is enough because requests are served one at a time.
  static bool answered = false;  // web server thread only
  // Example: a body arrives at offsets 0, 4096 and 8192. Offset 0 clears the flag; if that call
  // writes a 401, the flag is set and the calls at 4096 and 8192 return below without touching the
  // writer.
  if (context.GetBlockOffset() == 0) {
    answered = false;
  } else if (answered) {
    // True, not false: with false the walk would go on to the following siblings, and the "*" node
    // at the end of the list would try to answer.
    return true;
  }
  // The wrapper goes around the whole of Direct, so a 401 from the guard and a 501 for an empty
  // slot count as answers just like a status from the operation.
  StatusTrackingWriter tracking(writer);
  const bool result = Direct<T, Operation, G>(slot, context, tracking);
  // While no status has been written this stays false and the next block reaches the operation
  // again. Once true, it cannot fall back before the next offset 0, because the test above returns
  // first.
  answered = tracking.WroteStatus();
  return result;
}

// Takes no guard, because GuardedJson has checked the credential before the parser calls this. The
// same rule as in Direct applies to the slot: T must be the type the slot was declared with.
template <class T, bool (T::*Operation)(RequestContext&, ResponseWriter&, const JSONDocument&)>
bool Json(void* slot, RequestContext& context, ResponseWriter& writer, JSONDocument& body) {
  T* object = *static_cast<T**>(slot);
  return object != nullptr ? (object->*Operation)(context, writer, body) : Missing(context, writer);
}

// The credential is checked before the body is parsed.
template <Guard G>
bool GuardedJson(void* data, RequestContext& context, ResponseWriter& writer) {
  // The guard comes first so that a caller without the credential gets the 401 whatever the body
  // holds, and no parsing is spent on it.
  if (Refused(G, context, writer)) return true;
  return http::ParseAndValidateJSON(data, context, writer);
}

// A node's data field is a plain void*, so const has to be cast away. The handlers are constexpr
// objects: code that receives this pointer may only read through it, since writing would be
// undefined behaviour.
constexpr void* Data(const http::JSONRouteHandler& handler) { return const_cast<http::JSONRouteHandler*>(&handler); }

// Reads its slot directly and ignores the node's data, which is null for this route. It has no
// guard because its node accepts GET only.
bool LiveStatus(void*, RequestContext& context, ResponseWriter& writer) { return g_liveStatus->Get(context, writer); }

// Schema names are plain file names; anything that could lead elsewhere
// (dot-dot, backslash, a '%' left by a second encoding, NUL) is refused
// before a file is looked for.
bool IsPlainSchemaPath(const std::string& path) {
  // Lists what is allowed instead of what is forbidden, so a character nobody thought of is
  // refused. The loop covers the whole string by its length, so an embedded NUL does not end it
  // early. Example: "a%2e" stops at '%'.
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.' || c == '/';
    if (!plain) return false;
  }
  // The characters of ".." are themselves permitted and pass the loop, so this second check is
  // what has to turn such a path away. An empty path passes the loop too and is decided here.
  return http::IsSafeRequestPath(path);
}

bool SchemaFiles(void*, RequestContext& context, ResponseWriter& writer) {
  const std::string rest = context.GetPathVariable("*");
  if (!IsPlainSchemaPath(rest)) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "REST schema files: refused path " << context.GetUri());
    // Answers as if the file did not exist and returns the writer's result; the reason for the
    // refusal goes to the trace only.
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
// These are bit masks for a node's method field and may be joined with |. They are not the
// http::GET family that Refused compares with the request's method.
constexpr uint32_t GET = http::ROUTE_GET;
constexpr uint32_t POST = http::ROUTE_POST;
constexpr uint32_t HEAD = http::ROUTE_HEAD;
constexpr uint32_t PUT = http::ROUTE_PUT;
constexpr uint32_t DELETE = http::ROUTE_DELETE;
// The address of a slot is a constant expression even though its content is set at run time; this
// is what allows the nodes below to be constexpr. Code that receives it must read the slot at each
// request.
constexpr void* kCapabilities = &g_capabilities;
constexpr void* kDevices = &g_devices;
constexpr void* kPorts = &g_ports;
constexpr void* kEndPoints = &g_endpoints;
constexpr void* kUtilities = &g_utilities;
constexpr void* kStacking = &g_stacking;
constexpr void* kPowerline = &g_powerline;

// ---- JSON routes: operation, object slot, POST schema, PUT schema.
constexpr http::JSONRouteHandler kUpdateLinkingConfigJson = {&Json<Devices, &Devices::UpdateLinkingConfig>, kDevices,
                                                             nullptr, nullptr};
constexpr http::JSONRouteHandler kSetupNetworkJson = {&Json<Devices, &Devices::SetupNetwork>, kDevices, nullptr,
                                                      nullptr};
constexpr http::JSONRouteHandler kSetDateTimeJson = {&Json<Devices, &Devices::SetDateTime>, kDevices, nullptr, nullptr};
constexpr http::JSONRouteHandler kSetTwmPasswordJson = {&Json<Devices, &Devices::SetTwmPasswordIsDefault>, kDevices,
                                                        nullptr, nullptr};
// Shared by two nodes, kDeviceAllPorts and kDevicePortId, so a change here alters both paths.
constexpr http::JSONRouteHandler kUpdatePortsJson = {&Json<Ports, &Ports::UpdatePorts>, kPorts, nullptr, nullptr};
constexpr http::JSONRouteHandler kJoinPortJson = {&Json<Ports, &Ports::JoinPort>, kPorts, nullptr, nullptr};
constexpr http::JSONRouteHandler kLeavePortJson = {&Json<Ports, &Ports::LeavePort>, kPorts, nullptr, nullptr};
constexpr http::JSONRouteHandler kSetLabelJson = {&Json<EndPoints, &EndPoints::SetLabel>, kEndPoints, nullptr, nullptr};
constexpr http::JSONRouteHandler kChangeRoleJson = {&Json<EndPoints, &EndPoints::ChangeRole>, kEndPoints, nullptr,
                                                    nullptr};
// One of three handlers that name a schema, with kRebootJson and kResetJson. All three belong to
// nodes that accept POST only, so their PUT schema stays null.
constexpr http::JSONRouteHandler kChangeStateJson = {&Json<EndPoints, &EndPoints::ChangeState>, kEndPoints,
                                                     "endpoints_post_changestate", nullptr};
constexpr http::JSONRouteHandler kRebootJson = {&Json<Utilities, &Utilities::Reboot>, kUtilities, "devices_post_reboot",
                                                nullptr};
constexpr http::JSONRouteHandler kResetJson = {&Json<Utilities, &Utilities::ResetToDefault>, kUtilities,
                                               "devices_post_resettodefault", nullptr};
constexpr http::JSONRouteHandler kPairJson = {&Json<Utilities, &Utilities::Pair>, kUtilities, nullptr, nullptr};
constexpr http::JSONRouteHandler kPlStatJson = {&Json<Powerline, &Powerline::StatisticsRequest>, kPowerline, nullptr,
                                                nullptr};
constexpr http::JSONRouteHandler kExpansionJson = {&Json<Stacking, &Stacking::Expansion>, kStacking, nullptr, nullptr};
constexpr http::JSONRouteHandler kButtonsJson = {&Json<Utilities, &Utilities::FrontPanelButtons>, kUtilities, nullptr,
                                                 nullptr};
constexpr http::JSONRouteHandler kUpdateJson = {&Json<Utilities, &Utilities::Update>, kUtilities, nullptr, nullptr};
constexpr http::JSONRouteHandler kStackJson = {&Json<Stacking, &Stacking::Stack>, kStacking, nullptr, nullptr};
constexpr http::JSONRouteHandler kPgmStackJson = {&Json<Stacking, &Stacking::PgmStack>, kStacking, nullptr, nullptr};
constexpr http::JSONRouteHandler kJoinConnOnBaseJson = {&Json<Stacking, &Stacking::JoinConnOnBase>, kStacking, nullptr,
                                                        nullptr};
constexpr http::JSONRouteHandler kUpdateConnUiStateJson = {&Json<Stacking, &Stacking::UpdateConnUiState>, kStacking,
                                                           nullptr, nullptr};
constexpr http::JSONRouteHandler kConfigJson = {&Json<Utilities, &Utilities::Config>, kUtilities, nullptr, nullptr};

// Every JSON route is checked like kChanges: its GET answers stay open.
constexpr auto kChangesJson = &GuardedJson<Guard::kChanges>;

// ---- The tree, constant data (no start-up code), leaves first: a node names
// its next sibling and first child.

// /test/*, then the page for everything else.
constexpr RouteNode kCatchAll = {"*", kAny, &CatchAllPage, nullptr, nullptr, nullptr};
constexpr RouteNode kTestFiles = {"*", GET | HEAD, &TestFiles, nullptr, nullptr, nullptr};
// A node without a handler only leads to its children. This one stands before kCatchAll, which
// matches everything and therefore has to be the last sibling at the top level.
constexpr RouteNode kTest = {"test", kAny, nullptr, nullptr, &kCatchAll, &kTestFiles};

// /_api/...
constexpr RouteNode kPrivateNotFound = {"*", kAny, &NotFoundHandler, nullptr, nullptr, nullptr};
// Each list is written from its last node to its first, because a node can only take the address
// of one declared above it. To insert a route, declare it between its two neighbours and link it
// on both sides; a node that no other names is never reached. The "*" node ends the list and must
// stay last.
constexpr RouteNode kSetTwmPassword = {"setTwmPasswordIsDefault", POST,   kChangesJson, Data(kSetTwmPasswordJson),
                                       &kPrivateNotFound,         nullptr};
constexpr RouteNode kConfig = {"config", POST | PUT, kChangesJson, Data(kConfigJson), &kSetTwmPassword, nullptr};
constexpr RouteNode kUpdateConnUiState = {"updateConnUiState",          POST,     kChangesJson,
                                          Data(kUpdateConnUiStateJson), &kConfig, nullptr};
constexpr RouteNode kJoinConnOnBase = {"joinConnOnBase",    POST,   kChangesJson, Data(kJoinConnOnBaseJson),
                                       &kUpdateConnUiState, nullptr};
constexpr RouteNode kPgmStack = {"pgmStack",          POST | DELETE,    kChangesJson,
                                 Data(kPgmStackJson), &kJoinConnOnBase, nullptr};
// One guard serves three methods here: GET is open, while POST and DELETE need the credential.
constexpr RouteNode kStack = {"stack", GET | POST | DELETE, kChangesJson, Data(kStackJson), &kPgmStack, nullptr};
// A POST without a JSON body goes through Direct, so the guard must be given here as a template
// argument; GuardedJson is not involved.
constexpr RouteNode kReconnect = {"reconnect", POST,    &Direct<Utilities, &Utilities::Reconnect, Guard::kChanges>,
                                  kUtilities,  &kStack, nullptr};
constexpr RouteNode kUpdate = {"update", POST, kChangesJson, Data(kUpdateJson), &kReconnect, nullptr};
constexpr RouteNode kPresence = {"presence", GET,      &Direct<Utilities, &Utilities::Presence, Guard::kOpen>,
                                 kUtilities, &kUpdate, nullptr};
// ROUTE_EARLY is paired with EveryBlock, here and at kUpload. With Direct, a route called for each
// block could write a second status for the same request.
constexpr RouteNode kInfo = {"info",
                             GET | HEAD | http::ROUTE_EARLY,
                             &EveryBlock<Utilities, &Utilities::Info, Guard::kAlways>,
                             kUtilities,
                             &kPresence,
                             nullptr};
constexpr RouteNode kFrontPanelButtons = {"frontpanelbuttons", POST, kChangesJson, Data(kButtonsJson), &kInfo, nullptr};
constexpr RouteNode kFrontPanelMenu = {
    "frontpanelmenu",    GET,    &Direct<Utilities, &Utilities::FrontPanelMenu, Guard::kOpen>, kUtilities,
    &kFrontPanelButtons, nullptr};
constexpr RouteNode kFrontPanel = {
    "frontpanel", GET, &Direct<Utilities, &Utilities::FrontPanel, Guard::kOpen>, kUtilities, &kFrontPanelMenu, nullptr};
// Middleware nodes match everything and stand ahead of the routes they serve, so the walk passes
// through them and on to the next sibling. A route linked in front of this node would miss it.
constexpr RouteNode kPrivateNoCache = {"*", kAny, &NoCacheMiddleware, nullptr, &kFrontPanel, nullptr};
constexpr RouteNode kPrivateCors = {"*", kAny, &CorsMiddleware, nullptr, &kPrivateNoCache, nullptr};
// The children are tried in the order CORS, no-cache, named routes, not-found. An unknown name
// under "_api" thus meets its own "*" node before the page for everything else.
constexpr RouteNode kPrivateApi = {"_api", kAny, nullptr, nullptr, &kTest, &kPrivateCors};

// /api/<version>/...
constexpr RouteNode kApiNotFound = {"*", kAny, &NotFoundHandler, nullptr, nullptr, nullptr};
constexpr RouteNode kExpansion = {"expansion", POST, kChangesJson, Data(kExpansionJson), &kApiNotFound, nullptr};
constexpr RouteNode kPlStatReq = {"plstatreq", GET | POST, kChangesJson, Data(kPlStatJson), &kExpansion, nullptr};
constexpr RouteNode kPair = {"pair", GET | POST, kChangesJson, Data(kPairJson), &kPlStatReq, nullptr};
constexpr RouteNode kNulling = {"nulling",  POST,   &Direct<EndPoints, &EndPoints::Nulling, Guard::kChanges>,
                                kEndPoints, &kPair, nullptr};
// The data field is null because LiveStatus takes its object from g_liveStatus itself.
constexpr RouteNode kLiveStatus = {"liveStatus", GET, &LiveStatus, nullptr, &kNulling, nullptr};
constexpr RouteNode kReset = {"resettodefault", POST, kChangesJson, Data(kResetJson), &kLiveStatus, nullptr};
constexpr RouteNode kReboot = {"reboot", POST, kChangesJson, Data(kRebootJson), &kReset, nullptr};
constexpr RouteNode kGpi = {"gpi",      GET,      &Direct<EndPoints, &EndPoints::Inputs, Guard::kOpen>,
                            kEndPoints, &kReboot, nullptr};
constexpr RouteNode kState = {"state", POST, kChangesJson, Data(kChangeStateJson), &kGpi, nullptr};
constexpr RouteNode kChangeRole = {"changerole", POST, kChangesJson, Data(kChangeRoleJson), &kState, nullptr};
// Only a GET, yet kAlways: the answer is worth protecting although nothing is changed.
constexpr RouteNode kSnapshot = {"snapshot", GET,          &Direct<EndPoints, &EndPoints::Snapshot, Guard::kAlways>,
                                 kEndPoints, &kChangeRole, nullptr};
constexpr RouteNode kSelf = {"self", PUT, kChangesJson, Data(kSetLabelJson), &kSnapshot, nullptr};
// /api/<v>/interfaces/<i>/ports/<p>/{join,leave}
constexpr RouteNode kLeave = {"leave", POST, kChangesJson, Data(kLeavePortJson), nullptr, nullptr};
// Example: POST /api/1/interfaces/0/ports/2/join descends through version 1, interface 0 and port
// 2 to this node; with "leave" at the end it moves on to the sibling kLeave.
constexpr RouteNode kJoin = {"join", POST, kChangesJson, Data(kJoinPortJson), &kLeave, nullptr};
constexpr RouteNode kJoinPortId = {":#portId", kAny, nullptr, nullptr, nullptr, &kJoin};
constexpr RouteNode kJoinPorts = {"ports", kAny, nullptr, nullptr, nullptr, &kJoinPortId};
constexpr RouteNode kJoinInterfaceId = {":#interfaceId", kAny, nullptr, nullptr, nullptr, &kJoinPorts};
constexpr RouteNode kInterfaces = {"interfaces", kAny, nullptr, nullptr, &kSelf, &kJoinInterfaceId};
// /api/<v>/devices/<d>/interfaces/ports and .../interfaces/<i>/ports/<p>
constexpr RouteNode kDevicePortId = {":#portId", PUT, kChangesJson, Data(kUpdatePortsJson), nullptr, nullptr};
constexpr RouteNode kDevicePorts = {"ports", kAny, nullptr, nullptr, nullptr, &kDevicePortId};
constexpr RouteNode kDeviceInterfaceId = {":#interfaceId", kAny, nullptr, nullptr, nullptr, &kDevicePorts};
// Takes /api/1/devices/3/interfaces/ports, while .../interfaces/0/ports/2 goes to the sibling
// kDeviceInterfaceId. The two cannot be confused, because the sibling takes a number and "ports"
// is none.
constexpr RouteNode kDeviceAllPorts = {"ports", PUT, kChangesJson, Data(kUpdatePortsJson), &kDeviceInterfaceId,
                                       nullptr};
constexpr RouteNode kDeviceInterfaces = {"interfaces", kAny, nullptr, nullptr, nullptr, &kDeviceAllPorts};
constexpr RouteNode kDeviceId = {":#deviceId", kAny, nullptr, nullptr, nullptr, &kDeviceInterfaces};
constexpr RouteNode kDevicesBranch = {"devices", kAny, nullptr, nullptr, &kInterfaces, &kDeviceId};
constexpr RouteNode kSetDateTime = {"setDateTime",   POST,   kChangesJson, Data(kSetDateTimeJson),
                                    &kDevicesBranch, nullptr};
// Allows only reading methods, which kChanges would leave open, so the guard has to be kAlways.
constexpr RouteNode kBackup = {"backup", GET | HEAD,    &Direct<Devices, &Devices::Backup, Guard::kAlways>,
                               kDevices, &kSetDateTime, nullptr};
constexpr RouteNode kSetupNetwork = {"setupnetwork", POST, kChangesJson, Data(kSetupNetworkJson), &kBackup, nullptr};
constexpr RouteNode kUpdateLinkingConfig = {"updatelinkingconfig",          POST,           kChangesJson,
                                            Data(kUpdateLinkingConfigJson), &kSetupNetwork, nullptr};
// Without the credential the first block gets the 401 and EveryBlock swallows the rest of the
// upload, so Devices::Upload sees none of it.
constexpr RouteNode kUpload = {
    "upload", POST | http::ROUTE_EARLY, &EveryBlock<Devices, &Devices::Upload, Guard::kChanges>,
    kDevices, &kUpdateLinkingConfig,    nullptr};
// GET is open and POST needs the credential; both reach the same operation.
constexpr RouteNode kUpgrade = {"upgrade", GET | POST, &Direct<Devices, &Devices::Upgrade, Guard::kChanges>,
                                kDevices,  &kUpload,   nullptr};
// /api/<v>/capabilities/<kind>[/<type>] and /api/<v>/capability
constexpr RouteNode kCapability = {
    "capability",  GET,       &Direct<Capabilities, &Capabilities::Endpoints, Guard::kOpen>,
    kCapabilities, &kUpgrade, nullptr};
// ":type" has no '#', so unlike ":#version" it is not limited to digits. The node calls the same
// operation as its parent, so the kind with and without a type share one function.
constexpr RouteNode kConnectionsType = {
    ":type", GET, &Direct<Capabilities, &Capabilities::Connections, Guard::kOpen>, kCapabilities, nullptr, nullptr};
constexpr RouteNode kConnections = {
    "connections", GET,     &Direct<Capabilities, &Capabilities::Connections, Guard::kOpen>,
    kCapabilities, nullptr, &kConnectionsType};
constexpr RouteNode kEndpointsType = {
    ":type", GET, &Direct<Capabilities, &Capabilities::Endpoints, Guard::kOpen>, kCapabilities, nullptr, nullptr};
constexpr RouteNode kEndpoints = {
    "endpoints",   GET,           &Direct<Capabilities, &Capabilities::Endpoints, Guard::kOpen>,
    kCapabilities, &kConnections, &kEndpointsType};
constexpr RouteNode kInterfacesType = {
    ":type", GET, &Direct<Capabilities, &Capabilities::Interfaces, Guard::kOpen>, kCapabilities, nullptr, nullptr};
constexpr RouteNode kInterfacesKind = {
    "interfaces",  GET,         &Direct<Capabilities, &Capabilities::Interfaces, Guard::kOpen>,
    kCapabilities, &kEndpoints, &kInterfacesType};
constexpr RouteNode kDevicesType = {":type",       GET,     &Direct<Capabilities, &Capabilities::Devices, Guard::kOpen>,
                                    kCapabilities, nullptr, nullptr};
constexpr RouteNode kDevicesKind = {
    "devices",        GET,          &Direct<Capabilities, &Capabilities::Devices, Guard::kOpen>, kCapabilities,
    &kInterfacesKind, &kDevicesType};
constexpr RouteNode kCapabilitiesBranch = {"capabilities", kAny, nullptr, nullptr, &kCapability, &kDevicesKind};
// Linked straight to its handler without an invoker, so no credential is asked for any method.
constexpr RouteNode kVersion = {"version", kAny, &VersionHandler, nullptr, &kCapabilitiesBranch, nullptr};
constexpr RouteNode kSchemasRoot = {"schemas", GET | HEAD, &SchemaFiles, nullptr, &kVersion, nullptr};
// Stands after kSchemas on purpose of order: a schema file served there has left the walk before
// this node, while the routes from kSchemasRoot onwards pass through it.
constexpr RouteNode kNoCache = {"*", kAny, &NoCacheMiddleware, nullptr, &kSchemasRoot, nullptr};
constexpr RouteNode kSchemaFile = {"*", GET | HEAD, &SchemaFiles, nullptr, nullptr, nullptr};
constexpr RouteNode kSchemas = {"schemas", kAny, nullptr, nullptr, &kNoCache, &kSchemaFile};
constexpr RouteNode kCors = {"*", kAny, &CorsMiddleware, nullptr, &kSchemas, nullptr};
// Matches any all-digit version, so /api/1/... and /api/2/... run through the same nodes.
constexpr RouteNode kApiVersion = {":#version", kAny, nullptr, nullptr, nullptr, &kCors};
constexpr RouteNode kApi = {"api", kAny, nullptr, nullptr, &kPrivateApi, &kApiVersion};

// The request log runs first, for every request.
constexpr RouteNode kRoot = {"*", kAny, &LogRequestMiddleware, nullptr, &kApi, nullptr};

}  // namespace

// Only fills the slots; the tree itself exists from the start. A second call would swap the
// objects under the same root, as there is one set of slots for the whole program.
const http::RouteNode* GetRestRoutes(REST::api::ClientCapabilities* capabilities, REST::api::DevicesClient* devices,
                                     REST::api::PortsClient* ports, REST::api::EndPointsClient* endpoints,
                                     LiveStatusRoutes* liveStatus, UtilitiesRoutes::Interface* utilities,
                                     StackingRoutes::Interface* stacking, REST::api::PowerlineStatistics* powerline,
                                     const REST::HostAuthorization* authorization) {
  // LiveStatus and Refused use two of these without a null test, so the mistake is caught here
  // instead of at the first request. The other pointers are not asserted because Direct and Json
  // answer 501 for them.
  BOOST_ASSERT(capabilities && liveStatus && authorization);
  g_capabilities = capabilities;
  g_devices = devices;
  g_ports = ports;
  g_endpoints = endpoints;
  g_liveStatus = liveStatus;
  g_utilities = utilities;
  g_stacking = stacking;
  g_powerline = powerline;
  g_authorization = authorization;
  // The root has static storage, so the pointer stays valid for the whole run and the caller must
  // not free it.
  return &kRoot;
}
