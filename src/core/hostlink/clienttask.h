// One connection of the station to one host: identity and credentials, its
// place in the connection state machine (advanced by the client manager's
// loop), reconnect timing, and the queues of requests waiting to be carried
// out on its OXP call by the client OXP thread.
//
// Thread rules: three threads touch a task: the main thread (state machine
// and the manager's enqueues, under the manager's list lock), the client
// OXP thread (dequeues, call state, data-link flag, conference status,
// references) and a login thread (status, call key, participant key, media
// server). Each queue has its own mutex, taken for every access including
// emptiness tests, never while another queue's is held. Status and result
// are atomic: they change together under the status lock and are read
// without it. The credential fields are guarded by the status lock. The
// reference count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/iclientlogintask.h"
#include "base/clientconnection.h"
#include "runtime/pobject.h"
#include "runtime/threadannotations.h"

class IClientLoginClient;
class IClientTask;

// The login procedures of connection types 1, 2 and 4 (the login client).
// SendAuthenticationRequest is called on the main thread under the client
// manager's list lock; when it accepts, it sets the task Authenticating
// (result 129) before returning, holds a reference (AddRef) while its login
// runs, and reports through the task's setters (status and result, call
// key, participant key, media server), never through the client manager.
// The station's implementation is ClientLoginService (clientloginservice.h).
// False: busy, or the request was refused (then it may have set
// AuthenticationFailed).
class IClientLoginService {
 public:
  virtual ~IClientLoginService() = default;
  virtual bool SendAuthenticationRequest(IClientTask& task, uint16_t callNumber) = 0;
};

class IClientTask : public IClient::ILoginTask, public IClientLoginTask {
 public:
  enum TaskStatus : int32_t {
    TaskStatus_Idle = 0,
    TaskStatus_ToBeAuthenticated = 1,
    TaskStatus_Authenticating = 2,
    TaskStatus_Authenticated = 3,
    TaskStatus_AuthenticationFailed = 4,
    TaskStatus_ToDoCallSetup = 5,
    TaskStatus_SettingUpCall = 6,
    TaskStatus_CallInProgress = 7,
    TaskStatus_ClearingCall = 8,
    TaskStatus_CallCleared = 9,
    TaskStatus_CallSetupFailed = 10,
    TaskStatus_ToBeReconnected = 11,
  };
  enum LifeCycleActionStatus : int32_t {
    LifeCycleActionStatus_StayConnected = 0,
    LifeCycleActionStatus_ToBeReconnected = 1,
    LifeCycleActionStatus_Reconnecting = 2,
    LifeCycleActionStatus_ToBeCleared = 3,
    LifeCycleActionStatus_Clearing = 4,
  };
  enum ConnectionType : int32_t {
    ConnectionType_NoLogin = 0,
    ConnectionType_User = 1,
    ConnectionType_OndrelChannel = 2,
    ConnectionType_Matrix = 4,
    ConnectionType_Md5Key = 5,
  };
  // Result codes.
  static constexpr int32_t kResultNone = -99999;
  static constexpr int32_t kResultAuthenticating = 129;
  static constexpr int32_t kResultAuthenticated = 130;
  static constexpr int32_t kResultRefusedByApplication = 132;
  static constexpr int32_t kShortRetryBase = 6;
  static constexpr const char* kNoPlaybackDevice = "FAILED_ERROR_PLAYBACK_DEVICE_NAME_WAS_NOT_SET";
  static constexpr const char* kNoRecordDevice = "FAILED_ERROR_RECORD_DEVICE_NAME_WAS_NOT_SET";

  // Queued requests: the general requests of the other-call queue, executed
  // by the client OXP side. Their kinds; a kind with fields of its own is
  // carried by the action class below of the same name (the per-conference
  // requests have kinds of their own, ConferenceActionKind).
  enum OtherCallKind : int32_t {
    kRequestContacts = 8,
    kRequestConference = 9,
    kRequestContactGroups = 10,
    kRequestChannels = 11,
    kSelectPartition = 12,
    kSelectRole = 13,
    kSetStatus = 14,
    kSendInvite = 15,
    kSendChat = 16,
    kSetICMode = 17,
    kSlvResetPanel = 19,
    kSlvUpdateKey = 20,
    kSlvProcessingAudio = 21,
    kSlvDspSilenceDetection = 22,
    kDialOutSipMessageReply = 24,
    kDisconnectSipCallMessageReply = 25,
    kNotifyIncomingSipCall = 26,
    kNotifyDisconnectedSipCall = 27,
    kNotifyIncomingSipDialInfo = 28,
    kNotifyIncomingSipCliInfo = 29,
    kRouterAudioDetection = 30,
  };
  class OtherCallAction : public PObject {
   public:
    OtherCallAction(int32_t kind, int32_t value) : m_kind(kind), m_value(value) {}
    int32_t m_kind;
    int32_t m_value;
  };
  class SetStatusAction : public OtherCallAction {
   public:
    SetStatusAction(int32_t status, int32_t clientType, int32_t inputs, int32_t outputs)
        : OtherCallAction(kSetStatus, status), m_clientType(clientType), m_inputs(inputs), m_outputs(outputs) {}
    int32_t m_clientType, m_inputs, m_outputs;
  };
  class SendInviteAction : public OtherCallAction {
   public:
    SendInviteAction(int32_t code, const std::string& user, uint32_t conference, uint64_t destination)
        : OtherCallAction(kSendInvite, code),
          m_sourceUser(user),
          m_conferenceKey(conference),
          m_destination(destination) {}
    std::string m_sourceUser;
    uint32_t m_conferenceKey;
    uint64_t m_destination;
  };
  class SendChatAction : public OtherCallAction {
   public:
    SendChatAction(const std::string& user, const std::string& message, uint32_t participant, uint64_t destination)
        : OtherCallAction(kSendChat, 0),
          m_userName(user),
          m_message(message),
          m_participantKey(participant),
          m_destination(destination) {}
    std::string m_userName, m_message;
    uint32_t m_participantKey;
    uint64_t m_destination;
  };
  class SlvResetPanelAction : public OtherCallAction {
   public:
    SlvResetPanelAction() : OtherCallAction(kSlvResetPanel, 0) {}
  };
  class SlvUpdateKeyAction : public OtherCallAction {
   public:
    SlvUpdateKeyAction(int32_t key, int32_t region, int32_t value)
        : OtherCallAction(kSlvUpdateKey, 0), m_key(key), m_region(region), m_keyValue(value) {}
    int32_t m_key, m_region, m_keyValue;
  };
  class SlvProcessingAudioAction : public OtherCallAction {
   public:
    explicit SlvProcessingAudioAction(bool enable) : OtherCallAction(kSlvProcessingAudio, 0), m_enable(enable) {}
    bool m_enable;
  };
  class SlvDspSilenceDetectionAction : public OtherCallAction {
   public:
    explicit SlvDspSilenceDetectionAction(bool enable)
        : OtherCallAction(kSlvDspSilenceDetection, 0), m_enable(enable) {}
    bool m_enable;
  };
  // kDialOutSipMessageReply and kDisconnectSipCallMessageReply.
  class SipReplyAction : public OtherCallAction {
   public:
    SipReplyAction(int32_t kind, uint32_t success, uint32_t reason)
        : OtherCallAction(kind, 0), m_success(success), m_reason(reason) {}
    uint32_t m_success, m_reason;
  };
  class DialOutSipMessageReplyAction : public SipReplyAction {
   public:
    DialOutSipMessageReplyAction(uint32_t success, uint32_t reason)
        : SipReplyAction(kDialOutSipMessageReply, success, reason) {}
  };
  class DisconnectSipCallMessageReplyAction : public SipReplyAction {
   public:
    DisconnectSipCallMessageReplyAction(uint32_t success, uint32_t reason)
        : SipReplyAction(kDisconnectSipCallMessageReply, success, reason) {}
  };
  // kNotifyIncomingSipCall, kNotifyIncomingSipDialInfo and kNotifyIncomingSipCliInfo.
  class SipTextAction : public OtherCallAction {
   public:
    SipTextAction(int32_t kind, const std::string& text) : OtherCallAction(kind, 0), m_text(text) {}
    std::string m_text;
  };
  class NotifyIncomingSipCallAction : public SipTextAction {
   public:
    explicit NotifyIncomingSipCallAction(const std::string& caller) : SipTextAction(kNotifyIncomingSipCall, caller) {}
  };
  class NotifyDisconnectedSipCallAction : public OtherCallAction {
   public:
    explicit NotifyDisconnectedSipCallAction(uint32_t reason)
        : OtherCallAction(kNotifyDisconnectedSipCall, 0), m_reason(reason) {}
    uint32_t m_reason;
  };
  class NotifyIncomingSipDialInfoAction : public SipTextAction {
   public:
    explicit NotifyIncomingSipDialInfoAction(const std::string& text)
        : SipTextAction(kNotifyIncomingSipDialInfo, text) {}
  };
  class NotifyIncomingSipCliInfoAction : public SipTextAction {
   public:
    explicit NotifyIncomingSipCliInfoAction(const std::string& text) : SipTextAction(kNotifyIncomingSipCliInfo, text) {}
  };
  // Per-conference requests. Kinds: 0 status change (value = permission),
  // 1 and 2 volume, 3 mute (1) or unmute (0), 4 call participants, 5 remote
  // mic kill, 7 public conference list, 18 dim level.
  class ConferenceAction : public OtherCallAction {
   public:
    ConferenceAction(uint32_t conference, int32_t kind, int32_t value)
        : OtherCallAction(kind, value), m_conferenceKey(conference) {}
    uint32_t m_conferenceKey;
  };
  class ConfConferenceAction : public OtherCallAction {
   public:
    ConfConferenceAction(int32_t kind, uint32_t conference, uint32_t program, int32_t value, uint8_t flag)
        : OtherCallAction(kind, value),
          m_conferenceKey(conference),
          m_programKey(program),
          m_value2(value),
          m_flag(flag) {}
    uint32_t m_conferenceKey, m_programKey;
    int32_t m_value2;
    uint8_t m_flag;
  };
  struct AudioRouteRecord {
    int32_t transaction = 0;
    int32_t deviceIndex = 0;
    int32_t portIndex = 0;
    uint8_t playback = 0;
    int32_t level = 0;
    std::string fileName;
  };
  enum ConferenceActionKind : int32_t {
    kConfStatusChange = 0,
    kConfVolume = 1,
    kConfVolume2 = 2,
    kConfMute = 3,
    kConfCallParticipants = 4,
    kConfRemoteMicKill = 5,
    kConfConfLink = 6,
    kConfPublicList = 7,
    kConfDimLevel = 18,
  };

  // Takes the next id of the process-wide counter (ids from 1, never reused).
  IClientTask();
  ~IClientTask() override;
  IClientTask(const IClientTask&) = delete;
  IClientTask& operator=(const IClientTask&) = delete;

  static const char* TaskStatusName(int32_t status);
  static const char* LifeCycleName(int32_t lifecycle);

  // --- identity (filled by the creator before the task is visible; the
  // login updates the participant key, call key and media server) ---
  int32_t GetTaskId() const { return m_taskId; }
  void SetUserName(const std::string& name);
  std::string GetUserName() const override;
  void SetDisplayName(const std::string& name);
  std::string GetDisplayName() const override;
  void SetPassword(const std::string& password);
  std::string GetPassword() const;
  void SetLoginServer(const std::string& address, uint16_t port);
  std::string GetLoginAddress() const;
  uint16_t GetLoginPort() const;
  void SetMediaServer(const std::string& address, uint16_t port);
  std::string GetMediaAddress() const;
  uint16_t GetMediaPort() const;
  void SetParticipantKey(uint32_t key) { m_participantKey.store(key); }
  uint32_t GetParticipantKey() const { return m_participantKey.load(); }
  Presence::ParticipantKey GetKey() const override { return Presence::ParticipantKey(GetParticipantKey()); }
  void SetConnectionType(int32_t type) { m_connectionType = type; }
  int32_t GetConnectionTypeValue() const { return m_connectionType; }
  uint32_t GetConnectionType() const override { return static_cast<uint32_t>(m_connectionType); }
  void SetCreatorOption(int32_t option) { m_creatorOption = option; }
  int32_t GetCreatorOption() const { return m_creatorOption; }
  // Non-empty names replace the defaults.
  void SetDeviceNames(const std::string& playback, const std::string& record);
  std::string GetPlaybackDeviceName() const;
  std::string GetRecordDeviceName() const;
  // The key the call presents; for connection type 5 16 raw bytes. Never
  // logged or traced.
  void SetCallKey(const std::string& key);
  std::string GetCallKey() const;
  void SetCallNumber(uint16_t callNumber) { m_callNumber.store(callNumber); }
  uint16_t GetCallNumber() const { return m_callNumber.load(); }
  void SetRemoteOxpAddress(uint64_t address) { m_remoteOxpAddress.store(address); }
  uint64_t GetRemoteOxpAddress() const { return m_remoteOxpAddress.load(); }
  void SetLocalCallNumber(uint16_t callNumber) { m_localCallNumber.store(callNumber); }
  uint16_t GetLocalCallNumber() const { return m_localCallNumber.load(); }

  // --- status ---
  // False (nothing changes) for a status above 11.
  bool SetTaskStatus(int32_t status, int32_t result);
  int32_t GetTaskStatus() const { return m_status.load(); }
  int32_t GetLastResult() const { return m_result.load(); }
  int32_t GetLifeCycle() const { return m_lifeCycle.load(); }
  // Nothing while ToBeCleared or Clearing.
  void RequestReconnect();
  void MarkReconnecting();
  // Nothing while Clearing.
  void RequestClear();
  void MarkClearing() { m_lifeCycle.store(LifeCycleActionStatus_Clearing); }
  void SetStayConnected() { m_lifeCycle.store(LifeCycleActionStatus_StayConnected); }
  // Another creation that repeats this task (see the duplicate rules).
  bool IsDuplicateOf(const IClientTask& newTask) const;

  // --- reconnect timing (passes of the manager loop) ---
  typedef std::function<uint32_t()> RandomSource;
  void SetReconnectTiming(int32_t intervalMs, int32_t maxTries, RandomSource& random);
  void RandomizeReconnectDelays(RandomSource& random);
  int32_t GetMaxReconnectTries() const { return m_maxTries; }
  int32_t GetTriesLeft() const { return m_triesLeft; }
  void RestoreTries() { m_triesLeft = m_maxTries; }
  // True when another attempt may start.
  bool ConsumeReconnectTry();
  int32_t GetShortBase() const { return m_shortBase; }
  int32_t GetReconnectBase() const { return m_reconnectBase; }
  int32_t GetShortCountdown() const { return m_shortCountdown; }
  int32_t GetReconnectCountdown() const { return m_reconnectCountdown; }
  // Decrement and return the new value.
  int32_t CountDownShort() { return --m_shortCountdown; }
  int32_t CountDownReconnect() { return --m_reconnectCountdown; }
  // Main thread: when a clear was first requested while Authenticating (ms,
  // 0 = none).
  uint64_t m_clearWaitStartMs = 0;

  // --- the login client's side (IClientLoginTask) ---
  int GetLoginTaskStatus() const override { return GetTaskStatus(); }
  void SetLoginTaskStatus(int status, int result) override { SetTaskStatus(status, result); }
  void SetLoginCallNumber(uint16_t callNumber) override { SetCallNumber(callNumber); }
  void SetLoginParticipantKey(uint32_t participantKey) override { SetParticipantKey(participantKey); }
  void SetLoginCallKey(const std::string& callKey) override { SetCallKey(callKey); }
  void SetLoginMediaServer(const std::string& address, uint16_t port) override { SetMediaServer(address, port); }
  // The task's own login client (one login at a time per task), made on
  // first use. Main thread only.
  IClientLoginClient& LoginClient();

  // --- references held by scheduler actions and login threads ---
  void AddRef() { m_refs.fetch_add(1); }
  void RemoveRef();
  bool HasReferences() const { return m_refs.load() != 0; }

  // --- flags ---
  bool TestAndClearActionsPending() { return m_actionsPending.exchange(false); }
  bool TestAndClearConfLinksPending() { return m_confLinksPending.exchange(false); }
  bool IsActionsPending() const { return m_actionsPending.load(); }
  void SetDataLinkUp() { m_dataLinkUp.store(true); }
  bool IsDataLinkUp() const { return m_dataLinkUp.load(); }

  // --- queues ---
  void QueueOtherCallAction(int32_t kind, int32_t value);
  void QueueSetStatusAction(int32_t status, int32_t clientType, int32_t inputs, int32_t outputs);
  void QueueSendInviteAction(int32_t code, const std::string& sourceUser, uint32_t conference, uint64_t destination);
  void QueueSendChatAction(uint32_t participant, const std::string& user, const std::string& message,
                           uint64_t destination);
  void QueueSlvResetPanelAction();
  void QueueSlvUpdateKeyAction(int32_t key, int32_t region, int32_t value);
  void QueueSlvProcessingAudioAction(bool enable);
  void QueueSlvDspSilenceDetectionAction(bool enable);
  void QueueDialOutSipMessageReply(uint32_t success, uint32_t reason);
  void QueueDisconnectSipCallMessageReply(uint32_t success, uint32_t reason);
  void QueueNotifyIncomingSipCall(const std::string& caller);
  void QueueNotifyDisconnectedSipCall(uint32_t reason);
  void QueueNotifyIncomingSipDialInfo(const std::string& text);
  void QueueNotifyIncomingSipCliInfo(const std::string& text);
  // The caller owns what a dequeue returns; null when empty.
  std::unique_ptr<OtherCallAction> DequeueOtherCallAction();
  bool HasOtherCallActions() const;
  void QueueConferenceAction(uint32_t conference, int32_t kind, int32_t value);
  std::unique_ptr<ConferenceAction> DequeueConferenceAction();
  bool HasConferenceActions() const;
  void QueueConfConferenceAction(int32_t kind, uint32_t conference, uint32_t program, int32_t value, uint8_t flag);
  std::unique_ptr<ConfConferenceAction> DequeueConfConferenceAction();
  bool HasConfConferenceActions() const;
  // After a conference action ran: a status change is remembered per
  // conference (value 0 forgets it) for rejoining; the list takes the
  // action or it is deleted.
  void UpdateRequestedConferences(std::unique_ptr<ConferenceAction> action);
  // The requested conferences as (conference, value), in order.
  std::vector<std::pair<uint32_t, int32_t>> GetRequestedConferences() const;
  void UpdateConferenceStatus(uint32_t conference, int32_t status);
  // -1 when the host reported none.
  int32_t GetConferenceStatus(uint32_t conference) const;
  void ClearConferenceStatus();
  void RejoinRequestedConferences();
  void QueueAudioRouteAction(const AudioRouteRecord& record);
  bool DequeueAudioRouteAction(AudioRouteRecord& record);
  bool HasAudioRouteActions() const;
  bool GetCurrentAudioRoutes(std::vector<AudioRouteRecord>& routes) const;
  void CountCurrentAudioRoutes(int32_t& captures, int32_t& playbacks) const;
  void ClearCurrentAudioRoutes();
  void ReactivateCurrentAudioRoutes();
  void AddActionResult(int32_t result);
  std::string GetLastActionResultAsString();
  // Back to the state of a new task (identity kept: id, type, devices).
  void ResetTask();

 private:
  // Queue an action (owned from now on) and flag the manager's loop.
  void AppendOtherCall(OtherCallAction* item) ZEL_EXCLUDES(m_otherMutex);
  void AppendConferenceAction(ConferenceAction* item) ZEL_EXCLUDES(m_confActionMutex);

  mutable ZelMutex m_statusMutex;
  const int32_t m_taskId;
  std::atomic<int32_t> m_status{TaskStatus_Idle};
  std::atomic<int32_t> m_result{kResultNone};
  std::atomic<int32_t> m_lifeCycle{LifeCycleActionStatus_StayConnected};
  int32_t m_creatorOption = 0;
  std::string m_userName ZEL_GUARDED_BY(m_statusMutex);
  std::string m_displayName ZEL_GUARDED_BY(m_statusMutex);
  std::string m_password ZEL_GUARDED_BY(m_statusMutex);
  std::string m_loginAddress ZEL_GUARDED_BY(m_statusMutex);
  uint16_t m_loginPort ZEL_GUARDED_BY(m_statusMutex) = 0;
  std::string m_mediaAddress ZEL_GUARDED_BY(m_statusMutex);
  uint16_t m_mediaPort ZEL_GUARDED_BY(m_statusMutex) = 0;
  std::atomic<uint32_t> m_participantKey{0};
  std::atomic<uint16_t> m_callNumber{0};
  std::string m_callKey ZEL_GUARDED_BY(m_statusMutex);
  int32_t m_connectionType = 0;
  std::string m_playbackDevice ZEL_GUARDED_BY(m_statusMutex) = kNoPlaybackDevice;
  std::string m_recordDevice ZEL_GUARDED_BY(m_statusMutex) = kNoRecordDevice;
  std::atomic<uint64_t> m_remoteOxpAddress{0};
  std::atomic<uint16_t> m_localCallNumber{0};

  // Main thread only (the manager's loop and creation).
  int32_t m_maxTries = 20;
  int32_t m_shortBase = kShortRetryBase;
  int32_t m_reconnectBase = 50;
  int32_t m_triesLeft = 20;
  int32_t m_shortCountdown = 0;
  int32_t m_reconnectCountdown = 0;

  mutable ZelMutex m_otherMutex;
  std::list<std::unique_ptr<OtherCallAction>> m_otherCalls ZEL_GUARDED_BY(m_otherMutex);
  mutable ZelMutex m_confLinkMutex;
  std::list<std::unique_ptr<ConfConferenceAction>> m_confLinks ZEL_GUARDED_BY(m_confLinkMutex);
  mutable ZelMutex m_confActionMutex;
  std::list<std::unique_ptr<ConferenceAction>> m_confActions ZEL_GUARDED_BY(m_confActionMutex);
  mutable ZelMutex m_requestedMutex;
  std::list<std::unique_ptr<ConferenceAction>> m_requested ZEL_GUARDED_BY(m_requestedMutex);
  mutable ZelMutex m_confStatusMutex;
  std::list<std::unique_ptr<ConferenceAction>> m_confStatus ZEL_GUARDED_BY(m_confStatusMutex);
  mutable ZelMutex m_resultsMutex;
  std::list<int32_t> m_actionResults ZEL_GUARDED_BY(m_resultsMutex);
  std::atomic<bool> m_actionsPending{false};
  std::atomic<bool> m_confLinksPending{false};
  std::atomic<bool> m_dataLinkUp{false};
  mutable ZelMutex m_routeQueueMutex;
  std::vector<AudioRouteRecord> m_routeQueue ZEL_GUARDED_BY(m_routeQueueMutex);
  mutable ZelMutex m_currentRoutesMutex;
  std::vector<AudioRouteRecord> m_currentRoutes ZEL_GUARDED_BY(m_currentRoutesMutex);
  std::atomic<uint32_t> m_refs{0};
  // Outlives every login thread: a running login holds a reference.
  std::unique_ptr<IClientLoginClient> m_loginClient;
};
