/*
 * Serves the station's endpoint routes; most check their input, call EndPointsStation and answer
 * at once. Snapshot is the exception: it starts a thread for the script and leaves the answer to a
 * SnapshotAnswer, with a shared SnapshotState carrying the result from one to the other. The
 * state's running flag is what refuses a second snapshot, and m_snapshotMutex guards the current
 * state and the thread object. The archive lies at one fixed path, so the answer, the cancel
 * callback and the snapshot thread each take part in removing it.
 */
#include "rest/endpoints.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/config/zelconfig.h"
#include "http/file_handler.h"
#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "rest/commonapi.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"
#include "ui/menu/entrywidgets.h"

namespace REST {
namespace api {

namespace {
const char* const kCategory = "Collections";

// The result of the removal is ignored, so calling this when no archive exists does no harm.
void RemoveSnapshot() { std::remove(platform::BoardPath(StationEndPointsClient::kSnapshotPath).c_str()); }
}  // namespace

// One snapshot request: made on the web server thread, filled by the
// snapshot thread, read by the deferred answer once the task completed.
struct StationEndPointsClient::SnapshotState {
  // True from construction, so the state blocks a second request as soon as it is stored, even
  // before its thread has begun to run.
  std::atomic<bool> running{true};
  std::string fileName;
  std::string contentType;
  std::string commandLine;
  platform::CommandResult result;  // written by the snapshot thread before Complete
};

namespace {

class SnapshotAnswer : public http::AsyncHandler {
 public:
  // Holding its own reference keeps the state alive for this answer even after a newer request has
  // replaced m_snapshot.
  explicit SnapshotAnswer(std::shared_ptr<StationEndPointsClient::SnapshotState> state) : m_state(std::move(state)) {}

  void WriteAnswer(http::ResponseWriter& writer) override {
    const std::string path = StationEndPointsClient::kSnapshotPath;
    // A failed script may still have left part of an archive behind, so this branch removes the
    // file as well as reporting the command.
    if (!m_state->result.ok()) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "REST::api::StationEndPointsClient::Snapshot - " << m_state->commandLine << " failed with "
                                                                << m_state->result.status);
      WriteErrorResponse(http::INTERNAL_SERVER_ERROR, writer, "Could not execute --> " + m_state->commandLine);
      RemoveSnapshot();
      return;
    }
    bool served = false;
    // The file is checked before the attachment header is written, so a script that reported
    // success but left no readable archive gets a plain JSON error without a download name.
    if (::access(platform::BoardPath(path).c_str(), R_OK) == 0) {
      writer.WriteHeader("Content-Disposition", "attachment; filename=\"" + m_state->fileName + ".tar.gz\"");
      const http::FileHandler file(path, m_state->contentType, http::OK);
      // An open file stays readable when it is removed below, also while it
      // is streamed.
      served = http::SendFile(file, http::GET, m_state->contentType, writer);
    }
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Request to make snapshot at " << path << ", done " << served);
    if (!served) {
      WriteErrorResponse(http::INTERNAL_SERVER_ERROR, writer, "The snapshot " + path + " was not made.");
    }
    RemoveSnapshot();
  }

  void OnCancelled() override {
    // The client went away; an archive already made is not kept.
    if (!m_state->running.load()) RemoveSnapshot();
  }

 private:
  std::shared_ptr<StationEndPointsClient::SnapshotState> m_state;
};

}  // namespace

StationEndPointsClient::StationEndPointsClient(EndPointsStation& station) : m_station(station) {}

StationEndPointsClient::~StationEndPointsClient() {
  // The thread's function never takes this mutex, so joining with the lock held cannot deadlock.
  // The destructor may block until a running script ends or its time limit of 120000 ms is
  // reached.
  std::lock_guard<std::mutex> lock(m_snapshotMutex);
  if (m_snapshotThread.joinable()) m_snapshotThread.join();
}

std::string StationEndPointsClient::SnapshotFileName(const std::string& requested) {
  std::string name;
  for (char c : requested) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    // Unsafe characters are skipped rather than ending the name, and the limit counts the
    // characters kept. A request for "Lab 3/x" thus becomes "Lab3x", which is offered as
    // "Lab3x.tar.gz".
    if (safe && name.size() < kMaxSnapshotNameLength) name += c;
  }
  return name.empty() ? "snapshot" : name;
}

// Checks everything that can refuse the request before it touches the previous snapshot's thread
// or state. The lock is held throughout, so the test of running and the storing of the new state
// form one step. Returning true here means that the answer is taken care of, although it is
// written later by SnapshotAnswer.
bool StationEndPointsClient::Snapshot(http::RequestContext& context, http::ResponseWriter& writer) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "Request to make snapshot at " << kSnapshotPath);
  std::lock_guard<std::mutex> lock(m_snapshotMutex);
  if (m_snapshot && m_snapshot->running.load()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "REST::api::StationEndPointsClient::Snapshot - one is being made already");
    return WriteErrorResponse(http::SERVICE_NOT_AVAILABLE, writer, "A snapshot is being made already.");
  }
  http::DeferredContext* deferred = writer.GetDeferredContext(context);
  if (deferred == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "REST::api::StationEndPointsClient::Snapshot - the answer cannot wait");
    return WriteErrorResponse(http::INTERNAL_SERVER_ERROR, writer, "The snapshot cannot be made now.");
  }
  // The join also waits for the old thread's clean-up after a cancelled task, so that removal
  // cannot hit the archive about to be made.
  if (m_snapshotThread.joinable()) m_snapshotThread.join();  // ended: it cleared running

  bool found = false;
  auto state = std::make_shared<SnapshotState>();
  // Whether the parameter was found is not looked at: an empty name already becomes "snapshot".
  state->fileName = SnapshotFileName(context.GetVariable("name", &found));
  state->contentType = context.GetMimeType(kSnapshotPath);
  const platform::Command command = platform::BoardScriptCommand(kSnapshotScript, {kModelName, kSnapshotPath});
  state->commandLine = platform::RenderCommand(command);
  m_snapshot = state;
  std::shared_ptr<http::AsyncTask> task = deferred->NewAsyncTask(new SnapshotAnswer(state));
  // The lambda captures the state, task and command by value and not the client object, so it
  // needs nothing from this call once it has returned. The order inside matters: the result is
  // stored first because the answer reads it, and running is cleared before Complete so that a
  // client which has its answer is not refused a new snapshot by this one.
  m_snapshotThread = pruntime::StartThread(pruntime::ThreadOptions("Snapshot"), [state, task, command] {
    state->result = platform::Runner().Run(command, kSnapshotTimeoutMs, true);
    state->running.store(false);
    task->Complete();
    // Covers a client that went away during the run, when OnCancelled left the file in place.
    if (task->GetState() == http::AsyncTask::CANCELLED) RemoveSnapshot();
  });
  return true;
}

bool StationEndPointsClient::SetLabel(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument& body) {
  bool found = false;
  const std::string label = JSONUtils::GetString(body, "label", &found);
  // A body without a label changes nothing and still gets the success answer. Both checks come
  // before SetStationName, so a refused label leaves the old name in force.
  if (found) {
    const StationCharSet& chars = StationCharSet::Instance();
    if (chars.HasInvalidChars(label)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "REST::api::StationEndPointsClient::SetLabel - invalid characters");
      return WriteErrorResponse(
          http::BAD_REQUEST, writer,
          std::string("Invalid characters in label. Valid characters are ") + chars.GetDescription() + ".");
    }
    if (!m_station.LabelFitsDisplay(label)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "REST::api::StationEndPointsClient::SetLabel - label too long");
      return WriteErrorResponse(http::BAD_REQUEST, writer, "The label is too long for the display.");
    }
    m_station.SetStationName(label);
  }
  return WriteSuccessResponse(http::OK, writer, "Endpoint updated");
}

bool StationEndPointsClient::ChangeRole(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument& body) {
  bool found = false;
  const uint32_t id = JSONUtils::GetUInt(body, "id", &found);
  // An id of 0 is refused just like a missing one, before any role URI is built from it.
  if (!found || id == 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "REST::api::StationEndPointsClient::ChangeRole - invalid id");
    return WriteErrorResponse(http::BAD_REQUEST, writer, "Invalid id provided");
  }
  // LoadRole does not wait for the role, so the success answer below says that the change was
  // started, not that the role has finished loading.
  m_station.LoadRole(ZELConfig::MakeRoleURI(id));
  return WriteSuccessResponse(http::OK, writer, "Role changed successfully");
}

bool StationEndPointsClient::ChangeState(http::RequestContext&, http::ResponseWriter& writer,
                                         const JSONDocument& body) {
  // The body is passed on unread; the station decides whether it supports the change, and its
  // false becomes a 406.
  if (m_station.ChangeState(body)) return WriteSuccessResponse(http::OK, writer, "State changed successfully");
  return WriteErrorResponse(http::NOT_ACCEPTABLE, writer, "Cannot change state, not supported");
}

bool StationEndPointsClient::Inputs(http::RequestContext&, http::ResponseWriter& writer) {
  JSONDocument document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  JSONValue gpis(rapidjson::kArrayType);
  for (int value : m_station.ReadOptos()) {
    JSONValue input(rapidjson::kObjectType);
    // The inputs are active low, so the value is inverted: cached values 0 and 1 give [{"status":
    // 1}, {"status": 0}]. Array order is the input order, as the entries carry no number of their
    // own. Before the inputs exist, "gpis" is an empty array.
    input.AddMember("status", value == 0 ? 1 : 0, allocator);
    gpis.PushBack(input, allocator);
  }
  document.AddMember("gpis", gpis, allocator);
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(document, writer);
  return true;
}

bool StationEndPointsClient::Nulling(http::RequestContext&, http::ResponseWriter& writer) {
  return WriteErrorResponse(http::NOT_IMPLEMENTED, writer, "Nulling only available on 2W.");
}

}  // namespace api
}  // namespace REST
