// The client manager's request, audio and settings commands.
#include <memory>

#include "core/hostlink/clientconfig.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "oxp/oxp_connection.h"
#include "twfc/fctrace.h"

namespace {
// Turns client commands into work on the task that belongs to a connection id, or into changes of
// the shared configuration. Most commands pass OnTask a lambda that queues an action on the task,
// directly or through QueueOtherCall, QueueConference and QueueRoute, so a true result means the
// task was found, not that the action has been carried out. Media commands copy the task's remote
// address under m_listMutex, release the lock and then call the matching OXPConnection. Settings
// commands store values in Config() and raise m_reconnectionRequired when a setter reports a
// change.
const char* const kCommandsCategory = "ICL-MGR";
const char* const kOtherCallNotFound = "QueueOtherCallAction() task not found, taskId=";

const char* OnOff(bool value) { return value ? "TRUE" : "FALSE"; }
}  // namespace

// The kind selects the operation and value carries its single argument; commands without one pass
// 0. The callers share one not-found text, so it is each command's own trace line, written just
// before, that tells which request failed.
bool IClientManager::QueueOtherCall(int32_t connectionId, int32_t kind, int32_t value) {
  return OnTask(connectionId, kOtherCallNotFound, FC_TRACE_ERROR,
                [&](IClientTask& task) { task.QueueOtherCallAction(kind, value); });
}

// The caller supplies the not-found text so that the trace names the public command rather than
// this helper. CallConferenceParticipants passes null because it writes a more detailed message
// itself.
bool IClientManager::QueueConference(int32_t connectionId, uint32_t conferenceKey, int32_t kind, int32_t value,
                                     const char* notFound) {
  return OnTask(connectionId, notFound, FC_TRACE_ERROR,
                [&](IClientTask& task) { task.QueueConferenceAction(conferenceKey, kind, value); });
}

// Attaching, detaching and file routes all become one record type here, told apart by level and
// fileName. A missing task is traced at detail level, not as an error as in the other queue
// helpers.
bool IClientManager::QueueRoute(int32_t transaction, int32_t connectionId, int32_t deviceIndex, int32_t portIndex,
                                int32_t direction, int32_t level, const std::string& fileName, const char* notFound) {
  IClientTask::AudioRouteRecord record;
  record.transaction = transaction;
  record.deviceIndex = deviceIndex;
  record.portIndex = portIndex;
  // Only direction 1 means playback; 0, 2 or -1 all end up as 0, which is capture.
  record.playback = direction == 1 ? 1 : 0;
  record.level = level;
  record.fileName = fileName;
  return OnTask(connectionId, notFound, FC_TRACE_DETAIL,
                [&](IClientTask& task) { task.QueueAudioRouteAction(record); });
}

IClientCommandIF::AudioDeviceInfo IClientManager::GetAudioDeviceInformation(int32_t transaction, int32_t deviceIndex) {
  FC_TRACE(FC_TRACE_VERBOSE, kCommandsCategory,
           "GetAudioDeviceInformation() transactNbr=" << transaction << ", devIdx=" << deviceIndex);
  return AudioDeviceInfo();
}

bool IClientManager::AttachConnectionToAudioDevice(int32_t transaction, int32_t connectionId, int32_t deviceIndex,
                                                   int32_t portIndex, int32_t direction) {
  return QueueRoute(transaction, connectionId, deviceIndex, portIndex, direction, 100, std::string(),
                    "AttachConnectionToAudioDevice() task not found, taskId=");
}

// Detaching queues the same kind of record as attaching, with level 0 in place of 100. There is no
// separate detach action, so the level must stay 0 here for the two to differ.
bool IClientManager::DetachConnectionFromAudioDevice(int32_t transaction, int32_t connectionId, int32_t deviceIndex,
                                                     int32_t portIndex, int32_t direction) {
  return QueueRoute(transaction, connectionId, deviceIndex, portIndex, direction, 0, std::string(),
                    "DetachConnectionFromAudioDevice() task not found, taskId=");
}

// False covers two cases: no task for the id, or a task whose GetCurrentAudioRoutes answered
// false. The lambda writes the local flag by reference and the flag is read right after, so this
// relies on OnTask running the lambda before it returns.
bool IClientManager::GetConnectionAudioRouteList(int32_t, int32_t connectionId, std::vector<AudioRouteRecord>& routes) {
  bool any = false;
  const bool found = OnTask(connectionId, "GetConnectionAudioRouteList() task not found, taskId=", FC_TRACE_ERROR,
                            [&](IClientTask& task) { any = task.GetCurrentAudioRoutes(routes); });
  return found && any;
}

// Answers false for every input after tracing the request; no task and no configuration is
// touched.
bool IClientManager::IdentifyAudioDevicePort(int32_t deviceIndex, int32_t portIndex, int32_t direction,
                                             int32_t option) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "IdentifyAudioDevicePort() - NOT SUPPORTED - devIdx=" << deviceIndex << ", portIdx=" << portIndex
                                                                 << ", dir=" << direction << ", option=" << option);
  return false;
}

bool IClientManager::AttachConnectionToAudioDeviceFileIO(int32_t transaction, int32_t connectionId, int32_t direction,
                                                         const std::string& fileName) {
  // Rejected before anything else so that a call without a connection cannot change the default
  // file names in the configuration below.
  if (connectionId == -1) return false;
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "AttachConnectionToAudioDeviceFileIO() "
               << "transactNbr=" << transaction << ", conId=" << connectionId
               << ", dir=" << (direction == 1 ? "Playback" : "Capture") << ", filname=" << fileName);
  // Without a name, a default goes into the shared configuration, not into the route: direction 1
  // sets OutFile.wav as the output file and any other direction sets InFile.wav as the input file.
  // The record queued below still carries the empty name.
  if (fileName.empty()) {
    if (direction == 1) {
      Config().SetOutputFile("OutFile.wav", true);
    } else {
      Config().SetInputFile("InFile.wav", true);
    }
  }
  // The caller names no device for a file route, so device index 0 and port -1 are fixed here. The
  // level is the same 100 that a normal attach uses.
  return QueueRoute(transaction, connectionId, 0, -1, direction, 100, fileName,
                    "AttachConnectionToAudioDeviceFileIO() task not found, taskId=");
}

// The request is not tied to one conference, so it passes 0 where the other conference commands
// pass a key.
bool IClientManager::RequestPublicConfList(int32_t connectionId, int32_t value) {
  return QueueConference(connectionId, 0, IClientTask::kConfPublicList, value,
                         "RequestPublicConfList() task not found, taskId=");
}

// Bypasses QueueConference because the action needs two ids and a flag. The link key is split into
// its conference id and program id, in that order; both are plain numbers by then, so a swap would
// be easy to miss.
bool IClientManager::SendConfConfLink(int32_t connectionId, const Presence::ConferenceConfLinkKey& key, int32_t value,
                                      uint8_t flag) {
  return OnTask(connectionId, "SendConfConfLink() task not found, taskId=", FC_TRACE_ERROR, [&](IClientTask& task) {
    task.QueueConfConferenceAction(IClientTask::kConfConfLink, key.GetConferenceKey().GetId(),
                                   key.GetProgramKey().GetId(), value, flag);
  });
}

bool IClientManager::RequestConference(int32_t connectionId, int32_t argument) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "RequestConference() connectionId=" << connectionId);
  return QueueOtherCall(connectionId, IClientTask::kRequestConference, argument);
}
bool IClientManager::RequestContacts(int32_t connectionId) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "RequestContacts() connectionId=" << connectionId);
  return QueueOtherCall(connectionId, IClientTask::kRequestContacts, 0);
}
bool IClientManager::SelectPartition(int32_t connectionId, int32_t partition) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SelectPartition() connectionId=" << connectionId << " Partition:" << partition);
  return QueueOtherCall(connectionId, IClientTask::kSelectPartition, partition);
}
bool IClientManager::SelectRole(int32_t connectionId, int32_t role) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "SelectRole() connectionId=" << connectionId << " Role:" << role);
  return QueueOtherCall(connectionId, IClientTask::kSelectRole, role);
}
bool IClientManager::RequestContactGroups(int32_t connectionId) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "RequestContactGroups() connectionId=" << connectionId);
  return QueueOtherCall(connectionId, IClientTask::kRequestContactGroups, 0);
}
bool IClientManager::RequestChannels(int32_t connectionId) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "RequestChannels() connectionId=" << connectionId);
  return QueueOtherCall(connectionId, IClientTask::kRequestChannels, 0);
}
bool IClientManager::SetICMode(int32_t connectionId, int32_t mode) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "SetICMode () connectionId=" << connectionId << " mode=" << mode);
  return QueueOtherCall(connectionId, IClientTask::kSetICMode, mode);
}
bool IClientManager::SetRouterAudioDetectionEnabled(int32_t connectionId, bool enable) {
  FC_TRACE(FC_TRACE_LIFE, kCommandsCategory,
           "SetRouterAudioDetectionEnabled"
               << " connectionId=" << connectionId << " enable=" << enable);
  // The generic action carries an integer, so the switch travels as 1 or 0.
  return QueueOtherCall(connectionId, IClientTask::kRouterAudioDetection, enable ? 1 : 0);
}

bool IClientManager::SetStatus(int32_t connectionId, int32_t clientType, int32_t status, int32_t inputs,
                               int32_t outputs) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "SetStatus () connectionId=" << connectionId << " status=" << status);
  // The task takes status before clientType, the reverse of this method's own parameters. Both are
  // int32_t, so the compiler would not notice if they were exchanged.
  return OnTask(connectionId, "QueueSetStatusAction() task not found, taskId=", FC_TRACE_ERROR,
                [&](IClientTask& task) { task.QueueSetStatusAction(status, clientType, inputs, outputs); });
}

bool IClientManager::SendInvite(int32_t connectionId, int32_t invitationCode, const std::string& sourceUser,
                                const uint32_t& conferenceKey, uint64_t destination) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SendInvite() connectionId=" << connectionId << " code=" << invitationCode);
  return OnTask(
      connectionId, "QueueSendInviteAction() task not found, taskId=", FC_TRACE_ERROR,
      [&](IClientTask& task) { task.QueueSendInviteAction(invitationCode, sourceUser, conferenceKey, destination); });
}

// Only the connection id is traced; the user name and the message text stay out of the log.
bool IClientManager::SendChatMsg(int32_t connectionId, const uint32_t& participantKey, const std::string& userName,
                                 const std::string& message, uint64_t destination) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "SendChatMsg() connectionId=" << connectionId);
  return OnTask(connectionId, "QueueSendChatMsgAction() task not found, taskId=", FC_TRACE_ERROR,
                [&](IClientTask& task) { task.QueueSendChatAction(participantKey, userName, message, destination); });
}

// This command and the Slv and SIP commands after it give OnTask no not-found text, so the return
// value is what tells the caller that the id had no task.
bool IClientManager::SlvUpdatekey(int32_t connectionId, int32_t key, int32_t region, int32_t value) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCommandsCategory, "SlvUpdatekey() connectionId=" << connectionId << " key=" << key);
  return OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { task.QueueSlvUpdateKeyAction(key, region, value); });
}
bool IClientManager::SlvProcessingAudio(int32_t connectionId, bool enabled) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCommandsCategory,
           "SlvProcessingAudio() connectionId=" << connectionId << ", isEnabled=" << enabled);
  return OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { task.QueueSlvProcessingAudioAction(enabled); });
}
bool IClientManager::SlvDspSilenceDetection(int32_t connectionId, bool enabled) {
  return OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { task.QueueSlvDspSilenceDetectionAction(enabled); });
}
bool IClientManager::SlvResetPanelAction(int32_t connectionId) {
  return OnTask(connectionId, nullptr, 0, [](IClientTask& task) { task.QueueSlvResetPanelAction(); });
}
bool IClientManager::DialOutSipMessageReply(int32_t connectionId, uint32_t success, uint32_t reason) {
  return OnTask(connectionId, nullptr, 0,
                [&](IClientTask& task) { task.QueueDialOutSipMessageReply(success, reason); });
}
bool IClientManager::DisconnectSipCallMessageReply(int32_t connectionId, uint32_t success, uint32_t reason) {
  return OnTask(connectionId, nullptr, 0,
                [&](IClientTask& task) { task.QueueDisconnectSipCallMessageReply(success, reason); });
}
bool IClientManager::NotifyIncomingSipCall(int32_t connectionId, const std::string& caller) {
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory, "NotifyIncomingSipCall() connectionId=" << connectionId);
  return OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { task.QueueNotifyIncomingSipCall(caller); });
}
bool IClientManager::NotifyDisconnectedSipCall(int32_t connectionId, uint32_t reason) {
  return OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { task.QueueNotifyDisconnectedSipCall(reason); });
}
bool IClientManager::NotifyIncomingSipDialInfo(int32_t connectionId, const std::string& text) {
  return OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { task.QueueNotifyIncomingSipDialInfo(text); });
}
bool IClientManager::NotifyIncomingSipCliInfo(int32_t connectionId, const std::string& text) {
  return OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { task.QueueNotifyIncomingSipCliInfo(text); });
}

// Does two things for one change: it queues the new permission on the task and posts an event with
// the same data. Both depend on the task being found; for an unknown id nothing is posted and the
// result is false.
bool IClientManager::UpdateConference(int32_t connectionId, uint32_t conferenceKey, uint32_t permission) {
  if (connectionId == -1) return false;
  FC_TRACE(FC_TRACE_VERBOSE, kCommandsCategory,
           "IClientManager_UpdateConference(): "
               << "connectionId:" << connectionId << "," << conferenceKey << ", permissions:" << permission);
  // Filled inside the lambda, while the task is at hand, because the event below needs the key
  // after OnTask has returned.
  uint32_t participantKey = 0;
  const bool found =
      OnTask(connectionId, "UpdateConference() task not found, taskId=", FC_TRACE_ERROR, [&](IClientTask& task) {
        participantKey = task.GetParticipantKey();
        task.QueueConferenceAction(conferenceKey, IClientTask::kConfStatusChange, static_cast<int32_t>(permission));
      });
  if (!found) return false;
  // Permissions 0 to 3 are the known ones. A larger value is reported but not refused: with 5, the
  // action is already queued at this point and the event is still posted, with whatever code
  // CodeOfPermission gives for 5.
  if (permission > 3) {
    FC_TRACE(FC_TRACE_ERROR, kCommandsCategory,
             "OnReceiveConferenceStatusUpdate() permission UNKNOWN, perm=" << permission);
  }
  // The event is allocated here and handed to Post; this method keeps no pointer to it and must
  // not use it afterwards.
  Post(new CConferenceCommandEvent(CConferenceCommandEvent::CodeOfPermission(permission), participantKey, conferenceKey,
                                   static_cast<uint32_t>(connectionId)));
  return true;
}

// The flag picks which of two volume kinds is queued; the volume itself is treated the same way
// for both. Widening from 16 bits to int32_t loses nothing, so 65535 arrives as 65535.
bool IClientManager::SetConferenceVolume(int32_t connectionId, uint32_t conferenceKey, uint16_t volume, bool flag) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCommandsCategory,
           "SetConferenceVolume: connId:" << connectionId << " volume:" << volume);
  return QueueConference(connectionId, conferenceKey, flag ? IClientTask::kConfVolume2 : IClientTask::kConfVolume,
                         volume, "SetConferenceVolume() task not found, taskId=");
}
// Muting and unmuting share one action kind and differ only in the value, 1 here and 0 in
// UnMuteConference.
bool IClientManager::MuteConference(int32_t connectionId, uint32_t conferenceKey) {
  return QueueConference(connectionId, conferenceKey, IClientTask::kConfMute, 1,
                         "MuteConference() task not found, taskId=");
}
bool IClientManager::UnMuteConference(int32_t connectionId, uint32_t conferenceKey) {
  return QueueConference(connectionId, conferenceKey, IClientTask::kConfMute, 0,
                         "UnMuteConference() task not found, taskId=");
}
bool IClientManager::RMKConferenceParticipants(int32_t connectionId, uint32_t conferenceKey) {
  return QueueConference(connectionId, conferenceKey, IClientTask::kConfRemoteMicKill, 1,
                         "RMKConferenceParticipants() task not found, taskId=");
}
bool IClientManager::SetDimLevel(int32_t connectionId, uint32_t conferenceKey, uint16_t level) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCommandsCategory, "SetDimLevel: connId:" << connectionId << " volume:" << level);
  return QueueConference(connectionId, conferenceKey, IClientTask::kConfDimLevel, level,
                         "SetDimLevel() task not found, taskId=");
}

bool IClientManager::CallConferenceParticipants(int32_t connectionId, uint32_t conferenceKey, bool on) {
  const bool found =
      QueueConference(connectionId, conferenceKey, IClientTask::kConfCallParticipants, on ? 1 : 0, nullptr);
  // An id of -1 gives false without an error line, since it names no connection at all. Any other
  // id that fails is traced with the conference key and the requested state, which the generic
  // not-found text could not show.
  if (!found && connectionId != -1) {
    FC_TRACE(FC_TRACE_ERROR, kCommandsCategory,
             "CallConferenceParticipants on " << conferenceKey << " callset=" << on << " task not found with id "
                                              << connectionId);
  }
  return found;
}

// Negative results need telling apart: -10 means there is no task for the id, -2 means the task
// exists but has no call in progress. Otherwise the task's own answer is returned. The lock is
// held until the return because the task pointer is used up to the last line.
int32_t IClientManager::GetConferenceStatus(int32_t connectionId, uint32_t conferenceKey) {
  if (connectionId == -1) return -10;
  ZelLockGuard lock(m_listMutex);
  IClientTask* task = FindActive(connectionId);
  if (task == nullptr) return -10;
  if (task->GetTaskStatus() != IClientTask::TaskStatus_CallInProgress) return -2;
  return task->GetConferenceStatus(conferenceKey);
}

// Works in two steps so that the connection layer is not called with m_listMutex held: the call
// number is copied under the lock, then the statistics are fetched without it. An id of -1, an
// unknown id, a task with no call in progress or a missing Oxp() all give default statistics.
IClientConnectionStatistics IClientManager::GetStatistics(int32_t connectionId) {
  IClientConnectionStatistics statistics;
  uint16_t callNumber = 0;
  bool inProgress = false;
  {
    ZelLockGuard lock(m_listMutex);
    IClientTask* task = connectionId == -1 ? nullptr : FindActive(connectionId);
    if (task != nullptr && task->GetTaskStatus() == IClientTask::TaskStatus_CallInProgress) {
      inProgress = true;
      callNumber = task->GetLocalCallNumber();
    }
  }
  if (inProgress && Oxp() != nullptr && !Oxp()->GetStatistics(callNumber, statistics)) {
    // GetStatistics fills the object by reference, so after a failure it is reset to keep partly
    // written values from reaching the caller.
    statistics = IClientConnectionStatistics();
  }
  return statistics;
}

// Shared lookup from connection id to live connection. Only the address leaves the locked block,
// never the task pointer, so the task must not be used after it. The returned shared_ptr keeps the
// connection alive while the caller works on it. A null result can mean no task or no connection,
// and taskFound separates the two.
std::shared_ptr<OXPConnection> IClientManager::FindTaskConnection(int32_t connectionId, const char* name,
                                                                  bool* taskFound) {
  uint64_t address = 0;
  bool found = false;
  {
    ZelLockGuard lock(m_listMutex);
    IClientTask* task = connectionId == -1 ? nullptr : FindActive(connectionId);
    if (task != nullptr) {
      found = true;
      address = task->GetRemoteOxpAddress();
    }
  }
  // Written before the early return, so a caller that passes a pointer gets a valid answer on both
  // paths.
  if (taskFound != nullptr) *taskFound = found;
  if (!found) return nullptr;
  std::shared_ptr<OXPConnection> connection;
  // An address of 0 counts as having no remote side yet, so no lookup is tried and the result
  // stays null.
  if (Oxp() != nullptr && address != 0) connection = Oxp()->GetConnectionByRemoteAddress(address);
  if (!connection) {
    FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
             "IClientManager::" << name << "() taskId=" << connectionId << " connection is NULL !!");
  }
  return connection;
}

// The result tells whether the task exists, not whether media was paused or resumed: a task
// without a connection gives true although nothing was called on it. Activity is noted first, so
// even a call with id -1 counts as activity.
bool IClientManager::PauseOrResumeMedia(int32_t connectionId, bool pause) {
  TouchActivity();
  if (connectionId == -1) return false;
  const char* name = pause ? "PauseMedia" : "ResumeMedia";
  bool found = false;
  if (auto connection = FindTaskConnection(connectionId, name, &found)) {
    if (pause) {
      connection->PauseMedia();
    } else {
      connection->ResumeMedia();
    }
  }
  if (!found) FC_TRACE(FC_TRACE_ERROR, kCommandsCategory, name << "() task not found, taskId=" << connectionId);
  return found;
}

// The second argument is accepted but ignored, here and in ResumeMedia.
bool IClientManager::PauseMedia(int32_t connectionId, int32_t) { return PauseOrResumeMedia(connectionId, true); }

bool IClientManager::ResumeMedia(int32_t connectionId, int32_t) { return PauseOrResumeMedia(connectionId, false); }

// Acts on the live connection only and stores nothing in Config(), unlike
// SetAudioProcessingParameters, which changes the stored silence settings. Without a task or
// connection the values are dropped, and the caller gets no result to tell.
void IClientManager::SetSilenceDetectParameters(int32_t connectionId, int32_t a, int32_t b, int32_t c, int32_t d,
                                                bool detection, bool suppression, bool codecSuppression) {
  if (auto connection = FindTaskConnection(connectionId, "SetSilenceDetectParameters")) {
    connection->SetSilenceDetectParameters(a, b, c, d, detection, suppression, codecSuppression);
  }
}

void IClientManager::SetAudioGains(int32_t connectionId, int32_t inputGain, int32_t outputGain) {
  if (auto connection = FindTaskConnection(connectionId, "SetAudioGains")) {
    connection->SetInputGain(inputGain);
    connection->SetOutputGain(outputGain);
  }
}

void IClientManager::SetAudioGainOffsets(int32_t connectionId, int32_t inputOffset, int32_t outputOffset) {
  if (auto connection = FindTaskConnection(connectionId, "SetAudioGainOffsets")) {
    connection->SetInputGainOffset(inputOffset);
    connection->SetOutputGainOffset(outputOffset);
  }
}

void IClientManager::ResetEchoCancel(int32_t connectionId, int32_t value) {
  if (auto connection = FindTaskConnection(connectionId, "ResetEchoCancel")) connection->ResetEchoCancel(value);
}

// The array parameter is really a pointer, so its length is not checked: the caller must supply
// eight readable values. They are copied so that the connection receives a local array instead of
// the caller's const data.
void IClientManager::UpdateEchoCancel(int32_t connectionId, const int32_t values[8]) {
  if (auto connection = FindTaskConnection(connectionId, "UpdateEchoCancel")) {
    int copy[8];
    for (int i = 0; i < 8; ++i) copy[i] = values[i];
    connection->UpdateEchoCancel(copy);
  }
}

void IClientManager::SetFFTDetectionParameters(int32_t connectionId, int32_t value) {
  if (auto connection = FindTaskConnection(connectionId, "SetFFTDetectionParameters")) {
    connection->SetFFTDetectionParameters(value);
  }
}

// Unknown ids are ignored without a trace. UpdateConference puts the task's participant key into
// the event it posts, so the key should be set before that call.
void IClientManager::SetParticipantKey(int32_t connectionId, uint32_t participantKey) {
  if (connectionId == -1) return;
  ZelLockGuard lock(m_listMutex);
  IClientTask* task = FindActive(connectionId);
  if (task != nullptr) task->SetParticipantKey(participantKey);
}

int32_t IClientManager::GetAudioManagerType() { return Config().GetAudioManagerType(); }

void IClientManager::SetMasterUserCredentials(const std::string& userName, int32_t userId) {
  TouchActivity();
  IClientConfig& c = Config();
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SetMasterUserCredentials(OLD) userName=" << c.GetMasterUserName() << ", userId=" << c.GetMasterUserId());
  bool changed = c.SetMasterUserName(userName);
  // The setter stands left of the || on purpose. Written the other way round, a changed name would
  // short-circuit the expression and the new user id would never be stored.
  changed = c.SetMasterUserId(userId) || changed;
  // The flag is only ever raised here, never cleared, so a later call that changes nothing does
  // not cancel a reconnection that is still due.
  if (changed) m_reconnectionRequired.store(true);
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SetMasterUserCredentials(NEW) userName=" << userName << ", userId=" << userId);
}

// Traces the old values, corrects the protection mode if needed, then stores each value and
// collects whether any of them changed. As in SetMasterUserCredentials, each setter must stay left
// of the || so that it runs even after an earlier change.
void IClientManager::SetConnectionParameters(int32_t encryptMode, int32_t protectMode, int32_t codecType,
                                             int32_t codecSamplingRate, int32_t frameDurationMs) {
  TouchActivity();
  IClientConfig& c = Config();
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SetConnectionParameters(OLD) encrypt=" << c.GetEncryption() << ", protect=" << c.GetLossProtectionLevel()
                                                   << ", codec=" << c.GetCodec()
                                                   << ", codecSamplingRate=" << c.GetCodecSamplingRate()
                                                   << ", frameDuration=" << c.GetCodecFrameDuration());
  // PCM above 8000 Hz with extra protection layers would exceed the packet size. For example, PCM
  // at 16000 with protectMode 2 is lowered to 1, while PCM at 8000 keeps 2. It must happen before
  // the setters, so that the corrected value is the one compared and stored.
  if (codecSamplingRate >= 8001 && codecType == IClientConfig::kCodecPcm && protectMode >= 2) {
    protectMode = 1;
    FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
             "SetConnectionParameters() CORRECTED loss protection mode to NORMAL (1 layer) "
                 << "in order NOT to exceed MTU size for IP packets, codec=PCM codecSamplingRate="
                 << codecSamplingRate);
  }
  // Any non-zero mode switches encryption on; the configuration keeps only on or off, while the
  // trace below shows the raw number.
  bool changed = c.SetEncryption(encryptMode != 0);
  // The codec goes first: the stored protection level is read through it.
  changed = c.SetCodec(codecType) || changed;
  changed = c.SetLossProtectionLevel(protectMode) || changed;
  changed = c.SetCodecSamplingRate(codecSamplingRate) || changed;
  changed = c.SetCodecFrameDuration(frameDurationMs) || changed;
  if (changed) m_reconnectionRequired.store(true);
  // The protection mode shown is the corrected one, since the parameter was overwritten. The
  // reconnectionRequired text reflects this call alone: it can read FALSE while
  // m_reconnectionRequired is still true from an earlier change.
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SetConnectionParameters(NEW) encrypt=" << encryptMode << ", protect=" << protectMode << ", codec="
                                                   << codecType << ", codecSamplingRate=" << codecSamplingRate
                                                   << ", frameDuration=" << frameDurationMs
                                                   << ", reconnectionRequired=" << OnOff(changed));
}

void IClientManager::SetAudioProcessingParameters(uint32_t minimumJitter, uint32_t expectedJitter,
                                                  uint32_t maximumBuffer, uint32_t reduceWaitingPeriod,
                                                  uint32_t deleteOnReduction, int32_t silenceMode,
                                                  int32_t voiceActivityDetection, int32_t autoGainControl,
                                                  int32_t noiseFilter, int32_t acousticEchoCancel) {
  TouchActivity();
  IClientConfig& c = Config();
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SetAudioProcessingParameters(OLD) jbMin=" << c.GetJbMinimumJitter() << ", jbExp=" << c.GetJbExpectedJitter()
                                                      << ", jbMax=" << c.GetJbMaximumBuffer()
                                                      << ", silenceDetection=" << c.GetSilenceDetection()
                                                      << ", vad=" << c.GetVoiceActivityDetection());
  // Voice activity detection wins over silence handling. With silenceMode 4 and detection set to
  // 1, the mode becomes 0 and all three silence flags below stay false.
  if (silenceMode != 0 && voiceActivityDetection != 0) {
    silenceMode = 0;
    FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
             "SetAudioProcessingParameters() SilenceSuppression DEACTIVATED since VAD enabled, too !!");
  }
  bool detection = false;
  bool suppression = false;
  bool codecSuppression = false;
  // Unpacks one mode into three flags. Modes 1 and 2 give detection and suppression, 3 gives
  // detection only, and 4 gives both plus suppression in the codec. Zero and values outside 1 to
  // 4, such as 5 or -1, leave everything off.
  if (silenceMode >= 1 && silenceMode <= 4) {
    detection = true;
    suppression = silenceMode != 3;
    codecSuppression = silenceMode == 4;
  }
  // The five jitter values are stored in one call and yield one change result, which starts the
  // chain that the following setters extend.
  bool changed =
      c.SetJitterBufferParameters(minimumJitter, expectedJitter, maximumBuffer, reduceWaitingPeriod, deleteOnReduction);
  changed = c.SetSilenceDetection(detection) || changed;
  changed = c.SetSilenceSuppression(suppression) || changed;
  changed = c.SetCodecSilenceSuppression(codecSuppression ? 1 : 0) || changed;
  changed = c.SetVoiceActivityDetection(voiceActivityDetection) || changed;
  changed = c.SetAutoGainControl(autoGainControl) || changed;
  changed = c.SetNoiseFilter(noiseFilter) || changed;
  changed = c.SetEchoCancelation(acousticEchoCancel) || changed;
  if (changed) m_reconnectionRequired.store(true);
  FC_TRACE(FC_TRACE_DETAIL, kCommandsCategory,
           "SetAudioProcessingParameters(NEW) jbMin=" << minimumJitter << ", jbExp=" << expectedJitter
                                                      << ", jbMax=" << maximumBuffer << ", silenceMode=" << silenceMode
                                                      << ", vad=" << voiceActivityDetection
                                                      << ", reconnectionRequired=" << OnOff(changed));
}

// Clears each call in progress whose remote address is in the given list. Tasks in other states
// are skipped even if their address matches.
void IClientManager::OnAudioDeviceDisconnect(const uint64_t* addresses, int32_t count) {
  FC_TRACE(FC_TRACE_VERBOSE, kCommandsCategory, "OnAudioDeviceDisconnect() nbrTokens=" << count);
  // A null array or a count of zero or less ends here, before the lock is taken.
  if (addresses == nullptr || count <= 0) return;
  ZelLockGuard lock(m_listMutex);
  for (IClientTask* task : m_active) {
    if (task->GetTaskStatus() != IClientTask::TaskStatus_CallInProgress) continue;
    const uint64_t remote = task->GetRemoteOxpAddress();
    for (int32_t i = 0; i < count; ++i) {
      if (addresses[i] == remote) {
        // Runs with m_listMutex held and inside the loop over m_active, so RequestClear must not
        // add or remove entries of that list.
        task->RequestClear();
        // One match is enough: an address listed twice still leads to a single clear request for
        // this task.
        break;
      }
    }
  }
}

// Without a connection layer this does nothing, and the same holds for StartCommunication.
void IClientManager::StopCommunication() {
  if (Oxp() != nullptr) Oxp()->StopCommunication();
}

void IClientManager::StartCommunication() {
  // The configured port is narrowed to 16 bits, so it has to lie within 0 to 65535 to arrive
  // unchanged.
  if (Oxp() != nullptr) Oxp()->StartCommunication(static_cast<uint16_t>(Config().GetOxpBaseListenPort()));
}

// A missing connection layer gives false, which the caller cannot tell apart from a layer that
// reports no transmit error.
bool IClientManager::CheckTransmitError() { return Oxp() != nullptr && Oxp()->CheckTransmitError(); }
