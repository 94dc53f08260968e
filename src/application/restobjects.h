// The REST handler objects of the station application and the route tree
// that plugs them in: the capabilities, the live status (answered from the
// application's voice client, presence model, configuration and keysets), the
// host authorization over the station's host credential, and the objects that
// answer 501 until their subsystems come (endpoint, utility and powerline
// statistics routes) or that this endpoint type never serves (devices, ports,
// stacking).
// Thread rules: made and destroyed on the main thread while the web server
// does not serve; the routes and the live status source run on the web
// server thread.
#pragma once

#include <memory>
#include <string>

#include "rest/capabilities.h"
#include "rest/hostauthorization.h"
#include "rest/livestatus.h"
#include "rest/plstatreq.h"
#include "rest/routeobjects.h"

class CAppClient;
namespace http {
struct RouteNode;
class SchemaResolver;
}  // namespace http

class CRestObjects : private LiveStatusSource {
 public:
  // devices: the application's devices client (owned from now on).
  CRestObjects(CAppClient& application, REST::api::DevicesClient* devices);
  ~CRestObjects() override;
  CRestObjects(const CRestObjects&) = delete;
  CRestObjects& operator=(const CRestObjects&) = delete;

  // The route tree over these objects (stores them in the tree's slots).
  const http::RouteNode* Routes(REST::api::PortsClient* ports, StackingRoutes::Interface* stacking);
  // The schema cache the web server validates JSON bodies with.
  static std::unique_ptr<http::SchemaResolver> MakeSchemaResolver();

 private:
  bool GetMainParticipant(Participant& participant) override;
  uint32_t GetUserId() override;
  std::string GetStationName() override;
  void AddKeysets(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) override;

  CAppClient& m_application;
  std::unique_ptr<REST::api::DevicesClient> m_devices;
  REST::api::ClientCapabilities m_capabilities;
  REST::api::NotImplementedEndPointsClient m_endpoints;
  UtilitiesRoutes::NotImplementedRoutes m_utilities;
  REST::api::PowerlineStatisticsRoute m_powerline;
  LiveStatusRoutes m_liveStatus;
  REST::HostAuthorization m_authorization;
};
