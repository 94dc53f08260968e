// The objects behind the REST route tree of a station that has none of its
// own parts: the devices, ports and stacking routes answer as this endpoint
// type does (501 with their messages), the endpoint, utility and powerline
// statistics slots stay empty (501 from the tree). A test plugs its own
// object into a slot before it takes Routes(). The live status comes from
// the caller's source and the host credential from the caller's function.
// Shared by the REST tests, the web server test, the REST benchmarks and the
// REST fuzz target, so that all of them walk the tree the station serves.
//
// Thread rules: Routes() is taken once, before the server serves; the objects
// outlive the server (the tree holds pointers to them). No locks.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "rest/capabilities.h"
#include "rest/hostauthorization.h"
#include "rest/livestatus.h"
#include "rest/restroutes.h"
#include "rest/routeobjects.h"

namespace test_support {

// A station with no main participant and no keysets.
class NoLiveStatus : public LiveStatusSource {
 public:
  explicit NoLiveStatus(std::string name) : m_name(std::move(name)) {}
  bool GetMainParticipant(Participant&) override { return false; }
  uint32_t GetUserId() override { return 1; }
  std::string GetStationName() override { return m_name; }
  void AddKeysets(JSONValue&, TarnwickMemoryPoolAllocator&) override {}

 private:
  std::string m_name;
};

struct RestRouteObjects {
  RestRouteObjects(LiveStatusSource& station, std::function<std::string()> credential)
      : liveStatus(station), authorization(std::move(credential)) {}

  const http::RouteNode* Routes() {
    return GetRestRoutes(&capabilities, devices, &ports, endpoints, &liveStatus, utilities, &stacking, powerline,
                         &authorization);
  }

  REST::api::ClientCapabilities capabilities;
  REST::api::NotImplementedDevicesClient notImplementedDevices;
  REST::api::NotImplementedPortsClient ports;
  StackingRoutes::NotImplementedRoutes stacking;
  LiveStatusRoutes liveStatus;
  REST::HostAuthorization authorization;
  // The slots a test may fill with its own objects (not owned).
  REST::api::DevicesClient* devices = &notImplementedDevices;
  REST::api::EndPointsClient* endpoints = nullptr;
  UtilitiesRoutes::Interface* utilities = nullptr;
  REST::api::PowerlineStatistics* powerline = nullptr;
};

}  // namespace test_support
