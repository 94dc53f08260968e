/*
 * Places and ends the station's host calls and keeps the client tasks in step with their
 * connections. MakeCall turns a task into call parameters, lists the task and stores the
 * connection's local call number in it; that number is the token by which later connection,
 * detection and data link reports find the task again. Reports change the task's status and go out
 * as posted events that carry the task id. The task list and the statistics have a lock each;
 * where both are held, the task lock is taken first. Call control runs on the OXP thread, while
 * the call dump reads the list from its own.
 */
#include "core/hostlink/clientoxpmanager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

#include "base/clientpresencemanager.h"
#include "core/hostlink/calldumpfifo.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpcallsetup.h"
#include "core/hostlink/clientoxpdataendpoint.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "directaudio/oxp_direct_connection.h"
#include "interface/dataconnection.h"
#include "interface/oxpconnectiondatacall.h"
#include "runtime/pprocess.h"
#include "runtime/threadrole.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kOxpManagerCategory = "Collections";
// Time between scheduler passes, in milliseconds; it applies to the whole scheduler, not just to
// this manager's actions.
constexpr unsigned kSchedulerIntervalMs = 3;

std::string DescribeConnection(const OXPConnection& c) {
  std::ostringstream text;
  text << "name:" << c.GetUserName() << " rmtIp:" << c.GetRemoteIP() << " lclCallNb:" << c.GetLocalCallNumber();
  return text.str();
}
}  // namespace

// An empty poster or offline callback is replaced by the real service in the body. The host
// message object gets a lambda that goes through Post, so it picks up the poster in force at the
// time of the call, including a default assigned after the lambda was made.
IClientOxpManager::IClientOxpManager(IClientConfig& config, Poster poster, ServerOffline offline)
    : m_config(config),
      m_post(std::move(poster)),
      m_serverOffline(std::move(offline)),
      m_hostMessages(*this, config, [this](fcEvent* event) { Post(event); }) {
  // Room for 32 tasks up front; this is no limit, the list grows beyond it.
  m_tasks.reserve(32);
  if (!m_post) m_post = [](fcEvent* event) { fcPostEvent(event); };
  if (!m_serverOffline) {
    m_serverOffline = [](const std::string& ip) { IClient::Manager::Instance().ServerOffline(ip); };
  }
}

IClientOxpManager::~IClientOxpManager() {
  FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory, "IClientOxpManager::DTOR");
  m_dumpFifo.reset();  // its thread reads the task list
  // The calls end here, on the scheduler thread, and this waits for them:
  // their ends report to this manager's OnDisconnected, which needs the
  // endpoint and the task list, so none may come once this object is half
  // gone (a hang-up merely queued would run beside or after the rest of the
  // destruction). Nothing is received after it, either.
  const bool ended = RunOnSchedulerThread("ClientOxpManagerEnd", [this] {
    HangUpAllNow("Local Disconnect");
    StopActions();
  });
  if (!ended) {
    FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory,
             "IClientOxpManager::~IClientOxpManager: the scheduler took no action, the calls end with the endpoint");
    StopActions();
  }
}

// Passes the event on by raw pointer and does not delete it, so the poster takes it over.
void IClientOxpManager::Post(fcEvent* event) { m_post(event); }

std::string IClientOxpManager::GetProgramVersion() const { return PProcess::Current().GetVersion(); }

// Gives null in three cases: no endpoint yet, no link for the token, or a link that does not
// implement IDataConnection.
std::shared_ptr<IClient::IDataConnection> IClientOxpManager::LookupDataConnection(uint16_t token) {
  if (!m_endpoint) return nullptr;
  return std::dynamic_pointer_cast<IClient::IDataConnection>(m_endpoint->LookupConnection(token));
}

void IClientOxpManager::SetClientMaster(uint16_t token, uint32_t masterId, const std::string& text) {
  if (m_endpoint) m_endpoint->SetClientMaster(token, masterId, text);
}

bool IClientOxpManager::DisconnectTask(const IClientTask& task) {
  return Disconnect(task.GetRemoteOxpAddress(), std::string());
}

// The event names the call by task id, not by token, so it still identifies the task after the
// call number has been reset.
void IClientOxpManager::PostCode(IClientTask& task, uint32_t code, uint32_t value) {
  Post(new fcEventConnectionOXP(static_cast<uint32_t>(task.GetTaskId()), value, code));
}

std::shared_ptr<OXPConnection> IClientOxpManager::CreateConnection(OXPProcessorAction* action) {
  // The last argument is 1 when the manager holds no connection at this moment and 0 for a
  // connection made beside others.
  return OXPDirectConnection::Create(*this, action, m_config, *this, GetConnectionCount() == 0 ? 1 : 0);
}

// The result is 1 for every incoming call, as the station only places calls itself. An empty
// connection is allowed for in the trace.
int IClientOxpManager::OnAnswerCall(const std::shared_ptr<OXPConnection>& connection) {
  FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory,
           "IClientOxpManager::OnAnswerCall() refusing incoming call ["
               << (connection ? DescribeConnection(*connection) : "") << "]");
  return 1;
}

// The endpoint is made before the port opens, and interfaces, port and settings are stored before
// Start makes use of them. When Start fails the endpoint stays, and a second attempt reuses it;
// the dump thread is likewise created only once.
bool IClientOxpManager::Initialise(bool withAudioDriverManager) {
  FC_TRACE(FC_TRACE_VERBOSE, kOxpManagerCategory,
           "Initialise() " << (withAudioDriverManager ? "WITH" : "WITHOUT") << " AudioDriverManager");
  if (!m_endpoint) m_endpoint = CreateDataEndpoint();
  const std::vector<std::string> interfaces = m_config.GetOxpBaseListenInterfaces();
  // An empty list leaves the base class's own choice of interfaces in force.
  if (!interfaces.empty()) SetListenInterfaces(interfaces);
  SetListenPort(static_cast<uint16_t>(m_config.GetOxpBaseListenPort()));
  oxp_processor_settings settings;
  m_config.FillOxpSettings(settings);
  SetSettings(settings);
  // A shared audio driver manager is not supported: every call runs its own
  // direct audio path.
  if (!Start(nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory, "IClientOxpManager::Initialise() no listen port could be bound");
    return false;
  }
  FCScheduler::Instance().SetSchedulerIntervalInMs(kSchedulerIntervalMs);
  FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory,
           "IClientOxpManager::Initialise() SCHEDULER INTERVAL set to " << FCScheduler::Instance().GetIntervalMs());
  if (!m_dumpFifo) {
    m_dumpFifo.reset(new CallDumpFifo([this](std::ostream& out) { DumpCalls(out); }));
    m_dumpFifo->Start();
  }
  return true;
}

std::unique_ptr<IClientOxpDataEndpoint> IClientOxpManager::CreateDataEndpoint() {
  return std::unique_ptr<IClientOxpDataEndpoint>(new IClientOxpDataEndpoint(*this));
}

// Fills p from the task and the configuration. On false p may be half filled and must not be used;
// the task is not listed yet at that point, so the caller has nothing to take back. Types 4 and 5
// both count as matrix calls for user id and connection kind, but only type 4 takes the matrix
// branches for server, protection level and codec; type 5 shares the media server path.
bool IClientOxpManager::FillCallParameters(IClientTask& task, OXPConnectionParams& p) {
  const int32_t type = task.GetConnectionTypeValue();
  const bool matrix = type == 4 || type == 5;
  if (!OxpCallName(type, task.GetUserName(), IClientConfig::GetVersionText("_"), p.username)) {
    FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory,
             "IClientOxpManager::MakeCall() ILLEGAL connection type, type=" << type);
    return false;
  }
  // A matrix call names the station by user id 1; its participant key has
  // no place in the call's parameters.
  p.userid = matrix ? 1 : task.GetParticipantKey();
  // The creator option's low byte is the call's nq (the jitter depth the far
  // end adds for it); the engine drops it again for matrix calls.
  uint8_t option = static_cast<uint8_t>(task.GetCreatorOption() & 0xFF);
  if (type != 4) {
    uint16_t port = 0;
    std::string host;
    // Without a configured server name the address comes straight from the configuration. With
    // one, the task must already hold the resolved address.
    if (m_config.GetMediaServerName().empty()) {
      host = m_config.GetMediaServerAddress(port);
    } else {
      // Known by name: the client manager resolved it before it queued this
      // call, as this thread never waits for DNS-SD.
      host = task.GetMediaAddress();
      port = task.GetMediaPort();
    }
    FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory, "MakeCall: Media server ip: " << host << ":" << port);
    if (!IsUsableMediaServer(host)) {
      FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory, "MakeCall: invalid media server ip: " << host << ":" << port);
      return false;
    }
    // Stores the address used for this call in the task, keeping its port. OnDisconnected later
    // reads it back to tell which server went offline.
    task.SetMediaServer(host, task.GetMediaPort());
    p.media_server = host;
  } else {
    option = 0;
    // No name look-up on the scheduler thread: a matrix host arrives as an
    // address from its login.
    const std::string host = task.GetMediaAddress();
    if (!IsUsableMediaServer(host)) {
      FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory, "IClientOxpManager::MakeCall() unresolved matrix server: " << host);
      return false;
    }
    FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
             "IClientOxpManager::MakeCall() Server Name: " << host << " SeverIP: " << host);
    p.media_server = host;
  }
  p.display_name = task.GetDisplayName();
  p.media_port = task.GetMediaPort();
  bool encryption = false;
  if (type == 4) {
    SolvaneConfig matrixConfig(m_config, task.GetParticipantKey());
    p.protection_level = static_cast<uint8_t>(matrixConfig.GetLossProtectionLevel());
    encryption = matrixConfig.IsEncryptionEnabled();
  } else {
    p.protection_level = static_cast<uint8_t>(m_config.GetLossProtectionLevel());
  }
  FC_TRACE(FC_TRACE_VERBOSE, kOxpManagerCategory,
           "IClientOxpManager::MakeCall() encryption " << (encryption ? "ENABLED" : "OFF"));
  p.calling_name = "sessiax2";
  p.key_token = task.GetCallKey();

  OxpCodecRequest request;
  request.connectionType = type;
  // Type 4 is fixed to G.722 at 16000, whatever the station's codec settings say. Other types
  // follow the configuration, and a bit rate is requested only for Opus.
  if (type == 4) {
    request.codecFamily = IClientConfig::kCodecG722;
    request.samplingRate = 16000;
  } else {
    request.codecFamily = static_cast<uint16_t>(m_config.GetCodec());
    request.samplingRate = static_cast<uint16_t>(m_config.GetCodecSamplingRate());
    if (request.codecFamily == IClientConfig::kCodecOpus) {
      request.bitRate = static_cast<uint32_t>(m_config.GetCodecBitRate());
    }
  }
  // Reduced to the low 16 bits, so a larger configured value wraps: 65556 would become 20.
  request.frameDurationMs = m_config.GetCodecFrameDuration() & 0xFFFF;
  OxpCodecChoice choice;
  std::string error, note;
  const bool ok = ChooseOxpCodec(request, choice, error, note);
  // A note can accompany a successful choice as well, so it is traced before the result is looked
  // at.
  if (!note.empty()) FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory, note);
  if (!ok) {
    FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory, error);
    return false;
  }
  FC_TRACE(FC_TRACE_BANNER, kOxpManagerCategory,
           "IClientOxpManager::MakeCall() initiating connection using codec " << choice.name);
  p.codec_family = request.codecFamily;
  p.sampling_rate = request.samplingRate;
  p.frame_time = choice.frameTime;
  p.frame_size = choice.frameSize;
  p.frames_per_packet = choice.framesPerPacket;
  // The media path reads the Opus words from the description: bit rate,
  // VBR, FEC, DTX.
  const uint32_t words[4] = {choice.bitRate, 0, choice.fec ? 1u : 0u, choice.dtx ? 1u : 0u};
  std::memcpy(p.media_description, words, sizeof(words));
  p.connection_kind = matrix ? 1 : 0;
  p.nq = option;
  FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
           "IClientOxpManager::MakeCall() codecFamily=" << p.codec_family << " samplingRate=" << p.sampling_rate
                                                        << " frameTime=" << p.frame_time << " frameSize="
                                                        << p.frame_size << " framesPerPacket=" << p.frames_per_packet
                                                        << " bitRate=" << choice.bitRate);
  return true;
}

// True means the call is on its way, not that it is up; OnConnected reports that later. On false
// the task is left in SettingUpCall or in the wrong status it came with, and the call action that
// asked for the call then marks it cleared.
bool IClientOxpManager::MakeCall(IClientTask& task) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
           "IClientOxpManager::MakeCall()\nICLIENT task:\n\t       TaskId="
               << task.GetTaskId() << "\n\t LoginAddress=" << task.GetLoginAddress() << ":" << task.GetLoginPort()
               << "\n\t MediaAddress=" << task.GetMediaAddress() << ":" << task.GetMediaPort()
               << "\n\t     UserName=" << task.GetUserName() << "\n\t  DisplayName=" << task.GetDisplayName());
  if (task.GetTaskStatus() != IClientTask::TaskStatus_ToDoCallSetup) {
    FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory, "IClientOxpManager::MakeCall() ERROR task in wrong status");
    return false;
  }
  task.SetTaskStatus(IClientTask::TaskStatus_SettingUpCall, IClientTask::kResultNone);
  OXPConnectionParams params;
  if (!FillCallParameters(task, params)) return false;
  // Listed only once the parameters are complete, so a refused configuration needs no removal.
  AddTask(task);
  std::shared_ptr<OXPConnection> connection = ContactRemoteOXP(params, task.GetCallNumber());
  if (!connection) {
    FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory, "ContactRemoteOXP failed: " << task.GetConnectionTypeValue());
    // No call exists to release the task later: it must not stay listed.
    RemoveTask(task);
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
           "IClientOxpManager::MakeCall() ConnectionType: " << task.GetConnectionTypeValue() << ":"
                                                            << params.connection_kind);
  // The data endpoint picks the matrix panel link by this kind.
  connection->SetConnectionKind(params.connection_kind);
  // From here on the token look-ups find the task. The number is taken from the connection rather
  // than from the call number that was requested.
  task.SetLocalCallNumber(connection->GetLocalCallNumber());
  return true;
}

// Asks for the disconnect and returns its outcome. The task stays listed, as OnDisconnected needs
// to find it when the connection ends.
bool IClientOxpManager::HangupCall(IClientTask& task) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
           "HangupCall() taskID=" << task.GetTaskId()
                                  << ", status=" << IClientTask::TaskStatusName(task.GetTaskStatus()) << "["
                                  << task.GetTaskStatus() << "] oxpToken=" << task.GetRemoteOxpAddress());
  task.SetTaskStatus(IClientTask::TaskStatus_ClearingCall, IClientTask::kResultNone);
  return Disconnect(task.GetRemoteOxpAddress(), task.GetUserName());
}

// Sets up the data link first and then brings the task up to date. The timeouts are addressed by
// token, so they can be set only after OnEstablished has been given the call. The base class is
// told last, whether or not a task was found.
void IClientOxpManager::OnConnected(const std::shared_ptr<OXPConnection>& connection) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
           "IClientOxpManager::OnConnected() - [" << DescribeConnection(*connection) << "]");
  const uint16_t token = connection->GetLocalCallNumber();
  if (m_endpoint) {
    m_endpoint->OnEstablished(std::make_shared<OxpConnectionDataCall>(connection));
    m_endpoint->SetNetworkTimeout(token, static_cast<unsigned>(m_config.GetNetworkTimeout()));
    m_endpoint->SetKeepAliveTime(token, static_cast<unsigned>(m_config.GetKeepAliveTime()));
  }
  if (IClientTask* task = GetTaskByDataConnectionToken(token)) {
    const int32_t status = task->GetTaskStatus();
    // A task that is being cleared keeps its status: overwriting it with CallInProgress would make
    // a call that is ending look usable again.
    if (status != IClientTask::TaskStatus_ClearingCall && status != IClientTask::TaskStatus_CallCleared) {
      // The address is stored before the status changes. The call dump runs on another thread and
      // reads the address as soon as it sees CallInProgress.
      task->SetRemoteOxpAddress(connection->GetRemoteOXPAddress());
      task->SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
      task->SetStayConnected();
    } else {
      FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory,
               "IClientOxpManager::OnEstablished() ERROR - task does not exist - CLEAR call taskid="
                   << task->GetTaskId() << " TaskStatus= " << status << " TaskLifeCycle= " << task->GetLifeCycle());
    }
  }
  OXPManager::OnConnected(connection);
}

// Counterpart of OnConnected: the data link is released first, then the task is cleared, delisted
// and reported, and the base class comes last. It also runs for the calls the destructor hangs up,
// which is why endpoint and list must still exist then.
void IClientOxpManager::OnDisconnected(const std::shared_ptr<OXPConnection>& connection) {
  FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
           "IClientOxpManager::OnDisconnected() - [" << DescribeConnection(*connection) << "]");
  const uint16_t token = connection->GetLocalCallNumber();
  if (m_endpoint) m_endpoint->OnReleased(std::make_shared<OxpConnectionDataCall>(connection));
  IClientTask* task = nullptr;
  {
    // The lock covers just the search. RemoveTask takes the same lock further down, so it must be
    // free again by then.
    ZelLockGuard lock(m_taskMutex);
    for (IClientTask* t : m_tasks) {
      if (t->GetLocalCallNumber() == token) {
        task = t;
        break;
      }
    }
  }
  if (task != nullptr) {
    task->SetRemoteOxpAddress(0);
    task->SetLocalCallNumber(0);
    task->SetTaskStatus(IClientTask::TaskStatus_CallCleared, IClientTask::kResultNone);
    RemoveTask(*task);
    Post(new CDisconnectedConnectionEvent(static_cast<uint32_t>(task->GetTaskId()),
                                          OxpDisconnectReason(connection->GetDisconnectReason())));
    // The base class has not yet been told of this end, so the ending connection still counts. A
    // count of 1 therefore means it was the last one; with 2, another call remains and no server
    // is reported offline.
    if (GetConnectionCount() == 1) {
      FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory, "OnDisconnected():Setting Server Offline in Presence");
      m_serverOffline(task->GetMediaAddress());
      PostCode(*task, fcEventConnectionOXP::kLastServerDisconnected);
    }
  } else {
    FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory,
             "OnDisconnected() connection UNKNOWN, [" << DescribeConnection(*connection) << "]");
  }
  OXPManager::OnDisconnected(connection);
}

// Shared by the voice and silence reports. The event value is 1 when the condition begins and 0
// when it ends; for an unknown token there is only a trace.
void IClientOxpManager::PostDetection(const char* name, const OXPConnection& connection, uint32_t code, bool on) {
  const uint16_t token = connection.GetLocalCallNumber();
  if (IClientTask* task = GetTaskByDataConnectionToken(token)) {
    PostCode(*task, code, on ? 1 : 0);
  } else {
    FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory, name << "() connection token UNKNOWN, token=" << token);
  }
}

void IClientOxpManager::OnVoiceDetected(const std::shared_ptr<OXPConnection>& connection, bool voice) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  PostDetection("OnVoiceDetected", *connection, fcEventConnectionOXP::kVoiceDetected, voice);
  OXPManager::OnVoiceDetected(connection, voice);
}

void IClientOxpManager::OnSilenceDetected(const std::shared_ptr<OXPConnection>& connection, bool silence) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  PostDetection("OnSilenceDetected", *connection, fcEventConnectionOXP::kSilenceDetected, silence);
  OXPManager::OnSilenceDetected(connection, silence);
}

// The data link comes up after the call itself, so this event tells the receiver that link
// requests can now be sent. For matrix calls, types 4 and 5, the panel reset is set before the
// event is posted.
void IClientOxpManager::OnDataConnected(uint16_t token) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  FC_TRACE(FC_TRACE_VERBOSE, kOxpManagerCategory, "OnDataConnected() token=" << token);
  IClientTask* task = GetTaskByDataConnectionToken(token);
  if (task == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory, "OnDataConnected() connection token UNKNOWN, token=" << token);
    return;
  }
  const int32_t type = task->GetConnectionTypeValue();
  if ((type == 4 || type == 5) && m_endpoint) m_endpoint->SetPanelReset(token, 3);
  PostCode(*task, fcEventConnectionOXP::kDataConnected);
}

// Posts nothing and leaves the task as it is: a lost data link does not end the call, and the task
// is cleared in OnDisconnected.
void IClientOxpManager::OnDataDisconnected(uint16_t token) {
  FC_TRACE(FC_TRACE_VERBOSE, kOxpManagerCategory, "OnDataDisconnected() token=" << token);
  if (GetTaskByDataConnectionToken(token) == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory, "OnDataDisconnected() connection token UNKNOWN, token=" << token);
  }
}

// For reports that carry no value of their own. The name is used in the traces alone.
void IClientOxpManager::PostForToken(const char* name, uint16_t token, uint32_t code) {
  FC_TRACE(FC_TRACE_VERBOSE, kOxpManagerCategory, name << "() token=" << token);
  if (IClientTask* task = GetTaskByDataConnectionToken(token)) {
    PostCode(*task, code);
  } else {
    FC_TRACE(FC_TRACE_LIFE, kOxpManagerCategory, name << "() connection token UNKNOWN, token=" << token);
  }
}

void IClientOxpManager::OnKeepAliveMissed(uint16_t token) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  PostForToken("OnKeepAliveMissed", token, fcEventConnectionOXP::kKeepAliveMissed);
}

void IClientOxpManager::OnKeepAliveRecovered(uint16_t token) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  PostForToken("OnKeepAliveRecovered", token, fcEventConnectionOXP::kKeepAliveRecovered);
}

// Returns the first listed task with this local call number, or null. The lock protects the list
// during the search, not the task afterwards, so the caller must be sure the task lives on while
// it uses the pointer.
IClientTask* IClientOxpManager::GetTaskByDataConnectionToken(uint16_t token) {
  {
    ZelLockGuard lock(m_taskMutex);
    for (IClientTask* task : m_tasks) {
      if (task->GetLocalCallNumber() == token) return task;
    }
  }
  FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory, "GetTaskByDataConnectionToken fail conToken:" << token);
  return nullptr;
}

// Adding a listed task again changes nothing, so one RemoveTask is enough to delist it. The list
// holds plain pointers and takes no reference on the task.
void IClientOxpManager::AddTask(IClientTask& task) {
  ZelLockGuard lock(m_taskMutex);
  if (std::find(m_tasks.begin(), m_tasks.end(), &task) == m_tasks.end()) m_tasks.push_back(&task);
}

void IClientOxpManager::RemoveTask(IClientTask& task) {
  {
    // This lock is given up before the task lock is taken. RefreshConnectionStatistics holds the
    // task lock while it takes this one; nesting them the other way round here could deadlock the
    // two threads.
    ZelLockGuard lock(m_statisticsMutex);
    m_statistics.erase(task.GetLocalCallNumber());
  }
  ZelLockGuard lock(m_taskMutex);
  auto it = std::find(m_tasks.begin(), m_tasks.end(), &task);
  if (it != m_tasks.end()) m_tasks.erase(it);
}

size_t IClientOxpManager::GetTaskCount() const {
  ZelLockGuard lock(m_taskMutex);
  return m_tasks.size();
}

// Copies the media counters of the calls in progress into the statistics records. The task lock is
// held for the whole pass, so no task can be delisted in the middle of it, and nothing called from
// here may take that lock again.
void IClientOxpManager::RefreshConnectionStatistics(bool reset) {
  ZelLockGuard lock(m_taskMutex);
  for (IClientTask* task : m_tasks) {
    if (task->GetTaskStatus() != IClientTask::TaskStatus_CallInProgress) continue;
    std::shared_ptr<OXPConnection> connection = FindConnectionByOXPAddress(task->GetRemoteOxpAddress());
    if (!connection) {
      FC_TRACE(FC_TRACE_DETAIL, kOxpManagerCategory,
               "RefreshConnectionStatistics() taskId=" << task->GetTaskId() << " connection is NULL !!");
      continue;
    }
    OXPMediaStatistics statistics;
    // When no figures can be had, the previous record stays and GetStatistics goes on returning
    // it.
    if (connection->GetMediaStatistics(&statistics, reset)) {
      UpdateMediaStatistics(task->GetLocalCallNumber(), statistics);
    }
    // Done even if the media figures could not be read, so the raw counts start again at each
    // resetting pass.
    if (reset) ResetRawDataStatistics(task->GetLocalCallNumber());
  }
}

// Replaces the whole media part of the record, creating the record if needed; the raw counts
// beside it are kept.
void IClientOxpManager::UpdateMediaStatistics(uint16_t token, const OXPMediaStatistics& s) {
  ZelLockGuard lock(m_statisticsMutex);
  m_statistics[token].media = s;
  const uint32_t* c = s.counters;
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpManagerCategory,
           "UpdateMediaStatistics() sti=" << s.start << ", pki=" << c[0] << ", pko=" << c[1] << ", prd=" << c[2]
                                          << ", pjd=" << c[3] << ", ptl=" << c[4] << ", pkm=" << c[5]
                                          << ", pkr=" << c[6] << ", dro=" << c[7] << ", tl=" << c[8] << ", avj=" << c[9]
                                          << ", maj=" << c[10] << ", tab=" << c[11] << ", tmb=" << c[12]);
}

void IClientOxpManager::ResetRawDataStatistics(uint16_t token) {
  ZelLockGuard lock(m_statisticsMutex);
  // The index operator creates a missing record with zero counts, so GetStatistics can succeed for
  // a token before any media figures have arrived.
  Record& record = m_statistics[token];
  record.rawMessages = 0;
  record.rawBytes = 0;
}

void IClientOxpManager::AddRawData(uint16_t token, size_t bytes) {
  ZelLockGuard lock(m_statisticsMutex);
  Record& record = m_statistics[token];
  ++record.rawMessages;
  // The total has 32 bits and wraps past 4294967295; a resetting refresh brings it back to 0.
  record.rawBytes += static_cast<uint32_t>(bytes);
}

// Returns the figures stored by the last refresh and does not ask the connection. On false, when
// the token has no record, out is unchanged.
bool IClientOxpManager::GetStatistics(uint16_t token, IClientConnectionStatistics& out) {
  ZelLockGuard lock(m_statisticsMutex);
  auto it = m_statistics.find(token);
  if (it == m_statistics.end()) return false;
  const uint32_t* c = it->second.media.counters;
  out.packetsReceived = c[0];
  out.packetsSent = c[1];
  out.packetsLost = c[4];
  out.jitterMs = c[9];
  // Counts what AddRawData was given since the last reset, whereas the other figures come from the
  // media counters.
  out.bytesReceived = it->second.rawBytes;
  return true;
}

// A miss is traced twice, once by the look-up with the token and once here with the user name.
IClientTask* IClientOxpManager::TaskOfConnection(const OXPConnection& connection) {
  IClientTask* task = GetTaskByDataConnectionToken(connection.GetLocalCallNumber());
  if (task == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kOxpManagerCategory,
             "Failed to find task for OXPConnection " << connection.GetUserName() << " ("
                                                      << connection.GetLocalCallNumber() << ")");
  }
  return task;
}

// An empty name means that no task was found for the connection; GetRecordDeviceName follows the
// same rule.
std::string IClientOxpManager::GetPlaybackDeviceName(const OXPConnection& connection) {
  IClientTask* task = TaskOfConnection(connection);
  return task != nullptr ? task->GetPlaybackDeviceName() : std::string();
}

std::string IClientOxpManager::GetRecordDeviceName(const OXPConnection& connection) {
  IClientTask* task = TaskOfConnection(connection);
  return task != nullptr ? task->GetRecordDeviceName() : std::string();
}

// Works in two steps. Calls in progress are gathered under the task lock, then printed without it,
// so slow output of their details does not hold up the OXP thread. The shared pointers keep the
// connections alive in between.
void IClientOxpManager::DumpCalls(std::ostream& out) {
  typedef std::tuple<int32_t, uint32_t, std::shared_ptr<OXPConnection>> Entry;
  std::map<uint32_t, Entry> calls;
  {
    ZelLockGuard lock(m_taskMutex);
    for (IClientTask* task : m_tasks) {
      if (task->GetTaskStatus() != IClientTask::TaskStatus_CallInProgress) {
        out << "Skipping call " << task->GetTaskId() << " with status " << task->GetTaskStatus() << "\n";
        continue;
      }
      const uint64_t address = task->GetRemoteOxpAddress();
      // Sorted by participant key; of two calls with the same key only the one listed later is
      // shown. The token is the low 32 bits of the address, so 0x100000002 prints as 2.
      calls[task->GetParticipantKey()] =
          Entry(task->GetTaskId(), static_cast<uint32_t>(address), FindConnectionByOXPAddress(address));
    }
  }
  // Numbers in these blocks are hexadecimal, the call number included: participant key 255 appears
  // as ff and task id 16 as 10. The lines about skipped calls come earlier and use the stream's
  // own base.
  for (const auto& call : calls) {
    // Set again for every block: the connection's description resets it.
    out << std::hex << call.first << ": callNo=" << std::get<0>(call.second) << " token=" << std::get<1>(call.second)
        << "\n";
    if (const std::shared_ptr<OXPConnection>& connection = std::get<2>(call.second)) {
      connection->PrintTargetOn(out);
      out << "\n";
    } else {
      out << "  No Connection\n\n";
    }
  }
  // The stream belongs to the caller, so it is put back to decimal.
  out << std::dec;
}
