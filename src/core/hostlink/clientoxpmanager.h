// The station's client side of the OXP engine: it places the call of every
// host task, maps each OXP connection back to its task by the connection
// token (the call's local call number), turns call and data-link changes into
// connection events, carries out the requests queued on a task and keeps the
// media statistics of each call. What the hosts send over a call's data link
// is applied by its host-message handler (hostmessagehandler.h), which asks
// the manager only for the task of a token, the link of a token and the end
// of a call.
//
// Thread rules: everything runs on the "OxpProcessing" scheduler thread,
// except Initialise (the thread that initialises the client manager),
// GetStatistics (whoever asks the client manager), DumpCalls (the call
// dump thread) and the destructor (any thread: the calls end on the
// scheduler thread, and it waits for them). The task-list lock guards the
// task list; the statistics lock may be taken while the task-list lock is
// held, never the other way round.
// Incoming calls are refused: the station only places calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/hostlink/clientoxpservices.h"
#include "core/hostlink/hostmessagehandler.h"
#include "directaudio/direct_client_services.h"
#include "interface/dataendpoint.h"
#include "oxp/oxp_manager.h"
#include "runtime/threadannotations.h"

class CallDumpFifo;
class fcEvent;
class IClientConfig;
class IClientOxpDataEndpoint;
class IClientTask;

// What the client OXP thread's actions need of the manager; tests use fakes.
class IClientOxpCallHandler {
 public:
  virtual ~IClientOxpCallHandler() = default;
  virtual bool MakeCall(IClientTask& task) = 0;
  virtual bool HangupCall(IClientTask& task) = 0;
  virtual void RunConferenceAction(IClientTask& task) = 0;
  virtual void RunOtherCallAction(IClientTask& task) = 0;
  virtual void RunConfConferenceActions(IClientTask& task) = 0;
  virtual void RefreshConnectionStatistics(bool reset) = 0;
};

class IClientOxpManager : public OXPManager,
                          public IOXPAudioDeviceNames,
                          public IClientOxpCallHandler,
                          private IHostMessageCalls {
 public:
  typedef std::function<void(fcEvent*)> Poster;
  // Marks the server of a media address offline in presence.
  typedef std::function<void(const std::string&)> ServerOffline;

  // poster and offline null: the event manager and the presence singleton.
  explicit IClientOxpManager(IClientConfig& config, Poster poster = nullptr, ServerOffline offline = nullptr);
  ~IClientOxpManager() override;

  std::shared_ptr<OXPConnection> CreateConnection(OXPProcessorAction* action) override;
  // 1: deny. Answering whoever presents a key would open the headset to
  // anyone on the network.
  int OnAnswerCall(const std::shared_ptr<OXPConnection>& connection) override;
  void OnConnected(const std::shared_ptr<OXPConnection>& connection) override;
  void OnDisconnected(const std::shared_ptr<OXPConnection>& connection) override;
  void OnVoiceDetected(const std::shared_ptr<OXPConnection>& connection, bool voice) override;
  void OnSilenceDetected(const std::shared_ptr<OXPConnection>& connection, bool silence) override;

  // Makes the data endpoint, applies the configured listen interfaces and
  // port, starts the engine (which searches upward for a free port) and the
  // call dump FIFO. False when no port could be bound.
  bool Initialise(bool withAudioDriverManager);

  bool MakeCall(IClientTask& task) override;
  bool HangupCall(IClientTask& task) override;
  void RunConferenceAction(IClientTask& task) override;
  void RunOtherCallAction(IClientTask& task) override;
  void RunConfConferenceActions(IClientTask& task) override;
  void RefreshConnectionStatistics(bool reset) override;
  void UpdateOnlineStatus(IClientTask& task) override;

  // Data-link notifications of the data endpoint, by token.
  void OnDataConnected(uint16_t token);
  void OnDataDisconnected(uint16_t token);
  void OnKeepAliveMissed(uint16_t token);
  void OnKeepAliveRecovered(uint16_t token);

  IClientTask* GetTaskByDataConnectionToken(uint16_t token) override;
  void AddTask(IClientTask& task);
  void RemoveTask(IClientTask& task);
  size_t GetTaskCount() const;

  void UpdateMediaStatistics(uint16_t token, const OXPMediaStatistics& statistics);
  void ResetRawDataStatistics(uint16_t token);
  void AddRawData(uint16_t token, size_t bytes) override;
  // False when the call has no record yet.
  bool GetStatistics(uint16_t token, IClientConnectionStatistics& statistics);

  std::string GetPlaybackDeviceName(const OXPConnection& connection) override;
  std::string GetRecordDeviceName(const OXPConnection& connection) override;

  // One text dump of the host calls (the call dump FIFO's content).
  void DumpCalls(std::ostream& out);

  // What the hosts send: the handlers the data endpoint's hooks raise.
  CHostMessageHandler& HostMessages() { return m_hostMessages; }

  IClientOxpDataEndpoint* GetDataEndpoint() const { return m_endpoint.get(); }
  IClientConfig& GetConfig() const { return m_config; }

 protected:
  // Whether a media server address may be called: a unicast IPv4 address
  // off the loopback net (tests on loopback widen it).
  virtual bool IsUsableMediaServer(const std::string& host) const { return IsUsableIPv4Address(host); }
  // The data endpoint that Initialise makes, once.
  virtual std::unique_ptr<IClientOxpDataEndpoint> CreateDataEndpoint();
  // The version text a server announced by a host is registered with (the
  // program's own).
  std::string GetProgramVersion() const override;

 private:
  struct Record {
    OXPMediaStatistics media;
    uint32_t rawMessages = 0;
    uint32_t rawBytes = 0;
  };
  void Post(fcEvent* event);
  void PostCode(IClientTask& task, uint32_t code, uint32_t value = 0);
  // The event of a token's task, or the "connection token UNKNOWN" line.
  void PostForToken(const char* name, uint16_t token, uint32_t code);
  void PostDetection(const char* name, const OXPConnection& connection, uint32_t code, bool on);
  IClientTask* TaskOfConnection(const OXPConnection& connection);
  bool FillCallParameters(IClientTask& task, OXPConnectionParams& params);
  // IHostMessageCalls
  std::shared_ptr<IClient::IDataConnection> LookupDataConnection(uint16_t token) override;
  void SetClientMaster(uint16_t token, uint32_t masterId, const std::string& text) override;
  bool DisconnectTask(const IClientTask& task) override;

  IClientConfig& m_config;
  Poster m_post;
  ServerOffline m_serverOffline;
  std::unique_ptr<IClientOxpDataEndpoint> m_endpoint;
  std::unique_ptr<CallDumpFifo> m_dumpFifo;
  CHostMessageHandler m_hostMessages;
  mutable ZelMutex m_taskMutex;
  std::vector<IClientTask*> m_tasks ZEL_GUARDED_BY(m_taskMutex);
  ZelMutex m_statisticsMutex ZEL_ACQUIRED_AFTER(m_taskMutex);
  std::map<uint32_t, Record> m_statistics ZEL_GUARDED_BY(m_statisticsMutex);
};
