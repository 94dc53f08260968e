// The routes a host manages the station as an endpoint with: a diagnostic
// snapshot (GET A/snapshot), the station's label (PUT A/self), its role
// (POST A/changerole), its state (POST A/state), its general-purpose inputs
// (GET A/gpi) and the 2-wire nulling this station does not have.
//
// The snapshot script may run for a long time: it runs on a thread of its
// own and the answer is deferred, so the web server goes on serving. One
// snapshot at a time (they share one archive path); a second request while
// one is made gets 503. The archive is offered under the request's "name",
// filtered to letters, digits, '.', '-' and '_' (nothing of it can end the
// header or its quoted file name), and removed once it was answered.
//
// Thread rules: the handlers run on the web server thread; the snapshot
// thread runs the script only and completes the deferred answer, which the
// server then writes on its own thread. The destructor joins the snapshot
// thread. EndPointsStation's operations are called on the web server thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rest/routeobjects.h"
#include "runtime/threadstart.h"

class ZELConfig;

namespace REST {
namespace api {

// What the endpoint routes need of the station application.
class EndPointsStation {
 public:
  virtual ~EndPointsStation() = default;
  // Stores the station's name and tells the menus and the host.
  virtual void SetStationName(const std::string& name) = 0;
  // True when the label is short enough for the display.
  virtual bool LabelFitsDisplay(const std::string& label) = 0;
  // Stores the role URI as the station's role and starts loading it; does
  // not wait for the role.
  virtual void LoadRole(const std::string& uri) = 0;
  // The application's change of state; false: not supported.
  virtual bool ChangeState(const JSONDocument& body) = 0;
  // The opto inputs' cached values in input order (0 active); empty before
  // the inputs exist.
  virtual std::vector<int> ReadOptos() = 0;
};

class StationEndPointsClient : public EndPointsClient {
 public:
  static constexpr const char* kSnapshotPath = "/var/tmp/snapshot.tar.gz";
  static constexpr const char* kSnapshotScript = "snapshotinfo.sh";
  static constexpr const char* kModelName = "TB-330";
  // The script gets this long before it is given up.
  static constexpr int kSnapshotTimeoutMs = 120000;
  // The longest file name offered for the archive.
  static constexpr size_t kMaxSnapshotNameLength = 64;

  explicit StationEndPointsClient(EndPointsStation& station);
  ~StationEndPointsClient() override;
  StationEndPointsClient(const StationEndPointsClient&) = delete;
  StationEndPointsClient& operator=(const StationEndPointsClient&) = delete;

  bool Snapshot(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool SetLabel(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool ChangeRole(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool ChangeState(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool Inputs(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Nulling(http::RequestContext& context, http::ResponseWriter& writer) override;

  // The archive's offered name: the request's name reduced to the safe
  // characters and cut to the longest length; "snapshot" when nothing is
  // left.
  static std::string SnapshotFileName(const std::string& requested);

  // One snapshot request's state, shared with its deferred answer.
  struct SnapshotState;

 private:
  EndPointsStation& m_station;
  std::mutex m_snapshotMutex;
  // Shared with the deferred answer, which may outlive a request.
  std::shared_ptr<SnapshotState> m_snapshot;  // guarded by m_snapshotMutex
  pruntime::Thread m_snapshotThread;          // guarded by m_snapshotMutex
};

}  // namespace api
}  // namespace REST
