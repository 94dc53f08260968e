// The objects behind the REST route tree of a station whose devices, ports,
// end points, utilities, stacking and powerline statistics are not there:
// their routes answer 501. The live status comes from the caller's source and
// the host credential from the caller's function. Shared by the REST tests,
// the web server test, the REST benchmarks and the REST fuzz target, so that
// all of them walk the tree the station serves.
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
    return GetRestRoutes(&capabilities, &devices, &ports, &endpoints, &liveStatus, &utilities, &stacking, &powerline,
                         &authorization);
  }

  REST::api::ClientCapabilities capabilities;
  REST::api::NotImplementedDevicesClient devices;
  REST::api::NotImplementedPortsClient ports;
  REST::api::NotImplementedEndPointsClient endpoints;
  UtilitiesRoutes::NotImplementedRoutes utilities;
  StackingRoutes::NotImplementedRoutes stacking;
  REST::api::NotImplementedPowerlineStatistics powerline;
  LiveStatusRoutes liveStatus;
  REST::HostAuthorization authorization;
};

}  // namespace test_support
