// The REST handler objects of the station application and the route tree
// that plugs them in: the capabilities, the live status (answered from the
// application's voice client, presence model, configuration and keysets), the
// endpoint and maintenance routes (answered by the application: its name,
// role, optos, screen, keys, settings, UI events and presence model; the
// pairing monitor and update client it has), the host authorization over the
// station's host credential, the powerline statistics (answered from the
// powerline manager's device), and the objects that answer 501 for what this
// endpoint type never serves (devices, ports, stacking).
// Every call into the application passes the gate: once the application has
// closed it (its levels are going), the routes answer as a station without
// those parts and touch nothing of it.
// Thread rules: made on the web server thread before it serves, destroyed
// while it does not serve; the routes and the sources run on the web server
// thread. The gate's lock is held while a call into the application runs
// (the screen dump waits at most its bound for the UI thread); Close, on the
// main thread, waits for such a call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rest/capabilities.h"
#include "rest/endpoints.h"
#include "rest/hostauthorization.h"
#include "rest/livestatus.h"
#include "rest/plstatreq.h"
#include "rest/routeobjects.h"
#include "rest/utilities.h"
#include "runtime/threadannotations.h"

class CAppClient;
namespace http {
struct RouteNode;
class SchemaResolver;
}  // namespace http

// Lets the REST objects reach the application only while it is whole.
class CRestGate {
 public:
  // Runs work unless the gate is closed; false when it did not run.
  template <class Work>
  bool Run(Work&& work) {
    ZelLockGuard lock(m_mutex);
    if (!m_open) return false;
    work();
    return true;
  }
  // From now on nothing runs; waits for a call that is running.
  void Close() {
    ZelLockGuard lock(m_mutex);
    m_open = false;
  }

 private:
  ZelMutex m_mutex;
  bool m_open ZEL_GUARDED_BY(m_mutex) = true;
};

class CRestObjects : private LiveStatusSource,
                     private REST::api::EndPointsStation,
                     private UtilitiesRoutes::UtilitiesStation {
 public:
  CRestObjects(CAppClient& application, std::shared_ptr<CRestGate> gate);
  ~CRestObjects() override;
  CRestObjects(const CRestObjects&) = delete;
  CRestObjects& operator=(const CRestObjects&) = delete;

  // The route tree over these objects (stores them in the tree's slots).
  const http::RouteNode* Routes();
  // The schema cache the web server validates JSON bodies with.
  static std::unique_ptr<http::SchemaResolver> MakeSchemaResolver();

 private:
  bool GetMainParticipant(Participant& participant) override;
  uint32_t GetUserId() override;
  std::string GetStationName() override;
  void AddKeysets(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) override;
  // EndPointsStation
  void SetStationName(const std::string& name) override;
  bool LabelFitsDisplay(const std::string& label) override;
  void LoadRole(const std::string& uri) override;
  bool ChangeState(const JSONDocument& body) override;
  std::vector<int> ReadOptos() override;
  // UtilitiesStation
  bool PostUiEvent(fcEvent* event) override;
  bool RunOnUiThread(std::function<void()> work) override;
  bool DumpScreen(std::ostream& out, bool menu) override;
  void FrontPanelButtons(int32_t key, int32_t keyset, int32_t value) override;
  void ApplyConfigs(const JSONValue& configs) override;
  void WritePresence(std::ostream& out) override;
  bool IsPaired() override;

  CAppClient& m_application;
  std::shared_ptr<CRestGate> m_gate;
  REST::api::NotImplementedDevicesClient m_devices;
  REST::api::NotImplementedPortsClient m_ports;
  StackingRoutes::NotImplementedRoutes m_stacking;
  REST::api::ClientCapabilities m_capabilities;
  REST::api::StationEndPointsClient m_endpoints;
  UtilitiesRoutes::Routes m_utilities;
  REST::api::PowerlineStatisticsRoute m_powerline;
  LiveStatusRoutes m_liveStatus;
  REST::HostAuthorization m_authorization;
};
