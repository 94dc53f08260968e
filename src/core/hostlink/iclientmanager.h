// The client manager: the process-wide object through which the station
// drives its host connections. Each connection is a client task in its
// active list; commands find the task, queue a request on it (or mark it for
// reconnect or clearing), wake the manager loop and post the IP events the
// application must see. The loop (Start, on the main thread) advances every
// task's state machine once per pass and retires finished tasks; the client
// OXP side carries out what the tasks queue.
//
// Thread rules: the list lock guards both task lists and every task lookup;
// the loop holds it for a whole pass of state machines, and commands from
// other threads wait for the pass. Nothing that waits for the scheduler
// thread is called under it (the per-connection audio commands release it
// before they use the connection). A task's own queue locks are taken inside
// it. Events are posted outside it (except by DestroyAllConnections, whose
// posts never block). The listener list has its own lock, held while
// listeners run: a listener must not add or remove listeners from its event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/hostlink/clientcommandif.h"
#include "core/hostlink/clientevents.h"
#include "runtime/threadannotations.h"
#include "twfc/singleton.h"

class IClientConfig;
class fcEvent;

class IClientManager : public IClientCommandIF,
                       public ThreadSafeSingleton<IClientManager>,
                       public IClientEventDispatcher {
 public:
  static constexpr int32_t kPassWaitMs = 100;
  static constexpr int32_t kDefaultShutdownPasses = 5;
  static constexpr size_t kKeptInactiveTasks = 5;
  static constexpr int32_t kInactivityCheckDivider = 10;
  // How long a task being destroyed while its login runs waits for the
  // login's answer before it is cleared anyway.
  static constexpr uint64_t kAuthenticationWaitMs = 30000;

  typedef std::function<void(fcEvent*)> Poster;
  typedef std::function<uint64_t()> MonotonicClockUs;

  // The station uses Instance(); tests build their own. config null: the
  // client configuration's singleton.
  explicit IClientManager(IClientConfig* config = nullptr);
  ~IClientManager() override;
  IClientManager(const IClientManager&) = delete;
  IClientManager& operator=(const IClientManager&) = delete;

  // --- set-up (before Start; tests replace the time, random and event
  // sources) ---
  // The login client of connection types 1, 2 and 4; without one such a
  // task finishes with a log line. Not owned.
  void SetLoginService(IClientLoginService* login) { m_login.store(login); }
  void SetPoster(Poster poster) { m_post = std::move(poster); }
  void SetClock(MonotonicClockUs clock) { m_clockUs = std::move(clock); }
  void SeedRandom(uint32_t seed);

  // --- loop ---
  // Stores the client OXP side (not owned) and the option, arms the
  // inactivity timeout (seconds; below 1: none) and initialises the client
  // OXP thread object.
  void Init(IClientOxpServices* oxp, int32_t option, int32_t inactivityTimeoutSeconds);
  // Starts the client OXP thread and runs the loop on the calling thread
  // until it stops.
  void Start();
  // Stops the client OXP thread.
  void Stop();
  void ProcessTaskList();
  // One pass of the loop without its closing wait; false once the loop has
  // stopped.
  bool RunPass();
  // The state machine of one task, one step of its status's row in the step
  // table; false when it has finished.
  bool ProcessTask(IClientTask& task);
  // Set while Start runs the loop: the network monitor's "has the client
  // manager started" answer.
  bool IsStarted() const { return m_loopActive.load(); }
  bool IsRunning() const { return m_running.load(); }
  void TouchActivity();
  bool IsInactivityElapsed() const;
  int32_t GetPassWaitMs() const { return m_passWaitMs.load(); }

  // --- outside the command interface ---
  void SetAuthenticationResult(int32_t connectionId, bool accepted);
  void StopCommunication();
  void StartCommunication();
  bool CheckTransmitError();
  // The participant key of a task (0 when there is none).
  uint32_t GetParticipantKey(int32_t connectionId);
  size_t GetActiveTaskCount();
  size_t GetInactiveTaskCount();
  bool IsReconnectionRequired() const { return m_reconnectionRequired.load(); }
  // Runs fn on the task under the list lock (active list, then inactive);
  // false when there is none. For the client OXP side and tests.
  bool WithTask(int32_t connectionId, const std::function<void(IClientTask&)>& fn);

  // --- IClientCommandIF ---
  char* GetVersion() override;
  bool IsOxpSupported() override;
  bool IsSipSupported() override;
  bool IsVideoSupported() override;
  bool IsPresenceSupported() override;
  bool CreateConnection(int32_t& connectionId, const std::string& userName, const std::string& displayName,
                        const uint32_t& participantKey, const std::string& serverAddress, uint16_t serverPort,
                        const std::string& playbackDevice, const std::string& recordDevice) override;
  bool CreateConnection(int32_t& connectionId, const std::string& userName, const std::string& password,
                        const std::string& loginAddress, uint16_t loginPort, const uint32_t& participantKey,
                        const std::string& mediaAddress, uint16_t mediaPort, int32_t connectionType,
                        int32_t maxReconnectTries, int32_t reconnectIntervalMs, const std::string& playbackDevice,
                        const std::string& recordDevice) override;
  bool ReConnect(int32_t connectionId) override;
  bool DestroyConnection(int32_t connectionId) override;
  bool DestroyAllConnections() override;
  bool ReconnectAllConnections(bool onlyIfRequiredBySettingChange) override;
  std::string GetConnectionLastActionError(int32_t connectionId) override;
  int32_t GetConnectionStatus(int32_t connectionId) override;
  AudioSystemStatus GetAudioSystemStatus() override { return AudioSystemStatus(); }
  bool IsAudioRoutingSupported() override { return true; }
  bool IsAudioMixingSupported() override { return false; }
  AudioDeviceInfo GetAudioDeviceInformation(int32_t transaction, int32_t deviceIndex) override;
  AudioDeviceInfo GetDefaultPlaybackDevice() override { return AudioDeviceInfo(); }
  AudioDeviceInfo GetDefaultRecordDevice() override { return AudioDeviceInfo(); }
  bool AttachConnectionToAudioDevice(int32_t transaction, int32_t connectionId, int32_t deviceIndex, int32_t portIndex,
                                     int32_t direction) override;
  bool DetachConnectionFromAudioDevice(int32_t transaction, int32_t connectionId, int32_t deviceIndex,
                                       int32_t portIndex, int32_t direction) override;
  bool GetConnectionAudioRouteList(int32_t transaction, int32_t connectionId,
                                   std::vector<AudioRouteRecord>& routes) override;
  bool IdentifyAudioDevicePort(int32_t deviceIndex, int32_t portIndex, int32_t direction, int32_t option) override;
  bool RequestPublicConfList(int32_t connectionId, int32_t value) override;
  bool SendConfConfLink(int32_t connectionId, const Presence::ConferenceConfLinkKey& key, int32_t value,
                        uint8_t flag) override;
  bool RequestConference(int32_t connectionId, int32_t argument) override;
  bool RequestContacts(int32_t connectionId) override;
  bool SelectPartition(int32_t connectionId, int32_t partition) override;
  bool SelectRole(int32_t connectionId, int32_t role) override;
  bool RequestContactGroups(int32_t connectionId) override;
  bool RequestChannels(int32_t connectionId) override;
  bool SetStatus(int32_t connectionId, int32_t clientType, int32_t status, int32_t inputs, int32_t outputs) override;
  bool SetICMode(int32_t connectionId, int32_t mode) override;
  bool SendInvite(int32_t connectionId, int32_t invitationCode, const std::string& sourceUser,
                  const uint32_t& conferenceKey, uint64_t destination) override;
  bool SendChatMsg(int32_t connectionId, const uint32_t& participantKey, const std::string& userName,
                   const std::string& message, uint64_t destination) override;
  bool SlvUpdatekey(int32_t connectionId, int32_t key, int32_t region, int32_t value) override;
  bool SlvProcessingAudio(int32_t connectionId, bool enabled) override;
  bool SlvDspSilenceDetection(int32_t connectionId, bool enabled) override;
  bool UpdateConference(int32_t connectionId, uint32_t conferenceKey, uint32_t permission) override;
  bool SetConferenceVolume(int32_t connectionId, uint32_t conferenceKey, uint16_t volume, bool flag) override;
  bool MuteConference(int32_t connectionId, uint32_t conferenceKey) override;
  bool UnMuteConference(int32_t connectionId, uint32_t conferenceKey) override;
  int32_t GetConferenceStatus(int32_t connectionId, uint32_t conferenceKey) override;
  bool CallConferenceParticipants(int32_t connectionId, uint32_t conferenceKey, bool on) override;
  bool RMKConferenceParticipants(int32_t connectionId, uint32_t conferenceKey) override;
  IClientConnectionStatistics GetStatistics(int32_t connectionId) override;
  bool PauseMedia(int32_t connectionId, int32_t value) override;
  bool ResumeMedia(int32_t connectionId, int32_t value) override;
  void SetLogOption(int32_t) override {}
  void SetMasterUserCredentials(const std::string& userName, int32_t userId) override;
  void SetConnectionParameters(int32_t encryptMode, int32_t protectMode, int32_t codecType, int32_t codecSamplingRate,
                               int32_t frameDurationMs) override;
  void SetAudioProcessingParameters(uint32_t minimumJitter, uint32_t expectedJitter, uint32_t maximumBuffer,
                                    uint32_t reduceWaitingPeriod, uint32_t deleteOnReduction, int32_t silenceMode,
                                    int32_t voiceActivityDetection, int32_t autoGainControl, int32_t noiseFilter,
                                    int32_t acousticEchoCancel) override;
  void SetSilenceDetectParameters(int32_t connectionId, int32_t a, int32_t b, int32_t c, int32_t d, bool detection,
                                  bool suppression, bool codecSuppression) override;
  void SetAudioGains(int32_t connectionId, int32_t inputGain, int32_t outputGain) override;
  void SetAudioGainOffsets(int32_t connectionId, int32_t inputOffset, int32_t outputOffset) override;
  void ResetEchoCancel(int32_t connectionId, int32_t value) override;
  void UpdateEchoCancel(int32_t connectionId, const int32_t values[8]) override;
  void SetFFTDetectionParameters(int32_t connectionId, int32_t value) override;
  bool SetRouterAudioDetectionEnabled(int32_t connectionId, bool enable) override;
  bool ShutDownApplication(int32_t shutdownPeriod) override;
  void SetParticipantKey(int32_t connectionId, uint32_t participantKey) override;
  void DispatchEvent(const IClientEvent& event) override;
  int32_t GetAudioManagerType() override;
  int32_t GetAudioManagerParameter() override { return 0; }
  int32_t GetInitOption() override { return m_initOption.load(); }
  void AddEventListener(IClientEventListener* listener) override;
  void RemoveEventListener(IClientEventListener* listener) override;
  bool AttachConnectionToAudioDeviceFileIO(int32_t transaction, int32_t connectionId, int32_t direction,
                                           const std::string& fileName) override;
  bool SlvResetPanelAction(int32_t connectionId) override;
  bool DialOutSipMessageReply(int32_t connectionId, uint32_t success, uint32_t reason) override;
  bool DisconnectSipCallMessageReply(int32_t connectionId, uint32_t success, uint32_t reason) override;
  bool NotifyIncomingSipCall(int32_t connectionId, const std::string& caller) override;
  bool NotifyDisconnectedSipCall(int32_t connectionId, uint32_t reason) override;
  bool NotifyIncomingSipDialInfo(int32_t connectionId, const std::string& text) override;
  bool NotifyIncomingSipCliInfo(int32_t connectionId, const std::string& text) override;
  bool SetDimLevel(int32_t connectionId, uint32_t conferenceKey, uint16_t level) override;
  void OnAudioDeviceDisconnect(const uint64_t* addresses, int32_t count) override;

 private:
  // Touches activity, finds the active task under the list lock and runs
  // effect on it; then wakes the loop. Not found: logs notFound and the id
  // at level (nothing when notFound is null). False for id -1 at once.
  bool OnTask(int32_t connectionId, const char* notFound, uint32_t level,
              const std::function<void(IClientTask&)>& effect);
  bool CreateTask(int32_t& connectionId, const std::string& userName, const std::string& displayName,
                  const std::string& password, const std::string& loginAddress, uint16_t loginPort,
                  uint32_t participantKey, const std::string& mediaAddress, uint16_t mediaPort, int32_t connectionType,
                  int32_t maxReconnectTries, int32_t reconnectIntervalMs, const std::string& playbackDevice,
                  const std::string& recordDevice);
  IClientTask* FindActive(int32_t connectionId) ZEL_REQUIRES(m_listMutex);
  IClientTask* FindAny(int32_t connectionId) ZEL_REQUIRES(m_listMutex);
  void Wake();
  IClientOxpServices* Oxp() const { return m_oxp.load(); }
  void Post(fcEvent* event);
  IClientConfig& Config();
  uint64_t NowUs() const;
  bool Finish(IClientTask& task);
  bool Invalid(IClientTask& task, uint32_t level);
  bool StartLogin(IClientTask& task);
  void StartNewAttempt(IClientTask& task);
  // A media server known by its DNS-SD name: looked up here for the call
  // the scheduler thread makes next (see the .cpp).
  void ResolveNamedMediaServer(IClientTask& task);
  void QueueHangUp(IClientTask& task, bool reconnect);
  void PostAuthenticationFailed(IClientTask& task);
  // The steps of ProcessTask, one per task status: each reads what the
  // task's life cycle asks for and returns false when the task is finished.
  struct TaskState;
  bool StepIdle(IClientTask& task, const TaskState& state);
  bool StepWait(IClientTask& task, const TaskState& state);
  bool StepToBeAuthenticated(IClientTask& task, const TaskState& state);
  bool StepAuthenticating(IClientTask& task, const TaskState& state);
  bool StepAuthenticated(IClientTask& task, const TaskState& state);
  bool StepAuthenticationFailed(IClientTask& task, const TaskState& state);
  bool StepCallUp(IClientTask& task, const TaskState& state);
  bool StepCallCleared(IClientTask& task, const TaskState& state);
  bool StepCallSetupFailed(IClientTask& task, const TaskState& state);
  bool StepToBeReconnected(IClientTask& task, const TaskState& state);
  void PostDestroyEvents(int32_t connectionId);
  uint16_t NewCallNumber();
  // The task's connection, found under the list lock and used outside it.
  std::shared_ptr<OXPConnection> FindTaskConnection(int32_t connectionId, const char* name, bool* taskFound = nullptr);
  bool PauseOrResumeMedia(int32_t connectionId, bool pause);
  bool QueueOtherCall(int32_t connectionId, int32_t kind, int32_t value);
  bool QueueConference(int32_t connectionId, uint32_t conferenceKey, int32_t kind, int32_t value, const char* notFound);
  bool QueueRoute(int32_t transaction, int32_t connectionId, int32_t deviceIndex, int32_t portIndex, int32_t direction,
                  int32_t level, const std::string& fileName, const char* notFound);

  IClientConfig* m_config;
  ZelMutex m_listMutex;
  std::list<IClientTask*> m_active ZEL_GUARDED_BY(m_listMutex);
  std::list<IClientTask*> m_inactive ZEL_GUARDED_BY(m_listMutex);
  std::condition_variable m_wakeup;
  bool m_wakeRequested ZEL_GUARDED_BY(m_listMutex) = false;
  ZelMutex m_listenerMutex;
  std::vector<IClientEventListener*> m_listeners ZEL_GUARDED_BY(m_listenerMutex);
  std::atomic<bool> m_reconnectionRequired{false};
  std::atomic<bool> m_shutdown{false};
  std::atomic<bool> m_loopActive{false};
  std::atomic<bool> m_running{false};
  std::atomic<int32_t> m_passWaitMs{kPassWaitMs};
  std::atomic<int32_t> m_shutdownCountdown{kDefaultShutdownPasses};
  std::atomic<uint64_t> m_inactivityTimeoutUs{0};
  std::atomic<uint64_t> m_lastActivityUs{0};
  int32_t m_inactivityDivider = kInactivityCheckDivider;
  std::atomic<int32_t> m_initOption{0};
  std::atomic<IClientOxpServices*> m_oxp{nullptr};
  std::atomic<IClientLoginService*> m_login{nullptr};
  Poster m_post;
  MonotonicClockUs m_clockUs;
  ZelMutex m_randomMutex;
  std::minstd_rand m_random ZEL_GUARDED_BY(m_randomMutex);
  IClientTask::RandomSource m_randomSource;
};
