// The OXP endpoint: it owns the UDP socket with the receiver and transmitter
// actions, runs the scheduler thread's body, keeps the list of live
// connections, creates connections for outgoing and incoming calls, answers
// the processor's global events (incoming call, accepted keys, key
// validation) and hangs calls up. The host connection manager derives its
// client manager from it.
//
// Thread rules: the connection list and the router-connection map have
// reader/writer mutexes of their own, because the host connection manager
// reaches the manager from its own threads; the receiver, transmitter and
// calls run on the scheduler thread, and hang-ups requested elsewhere are
// carried out there. A disconnect by name is synchronous but carried out
// there too: see Disconnect. The scheduler thread is the one inside
// RunThread; a scheduler cycled by other means (tests drive RunCycle by
// hand) counts as not running, and its cycling thread is the only one that
// may then disconnect by name. Destroying the manager stops the scheduler
// and ends the manager's calls the same way: on the scheduler thread, or on
// the destroying thread once the loop has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "oxp/oxp_connection.h"
#include "oxp/oxp_hooks.h"
#include "oxp/oxp_settings.h"
#include "twfc/fcsock.h"

class OXPProcessorAction;
class OXPReceiverAction;
class OXPTransmitterAction;

class OXPManager : public IOXPConnectionOwner {
 public:
  // Ports tried above the listen port before giving up.
  static constexpr int kMaxPortTries = 100;
  static constexpr int kTypeOfService = 0x88;

  OXPManager();
  virtual ~OXPManager();

  virtual bool Start(IOXPAudioDriverManager* audioDriverManager);
  virtual bool Listen();
  // The scheduler's loop on the calling thread, until the scheduler stops.
  virtual void RunThread();
  virtual void StopActions();
  virtual std::shared_ptr<OXPConnection> CreateConnection(OXPProcessorAction* action);
  virtual std::shared_ptr<OXPConnection> ContactRemoteOXP(const OXPConnectionParams& params, uint16_t callno);
  virtual int OnIncomingCall(oxp_processor* call, OXPProcessorAction* action);
  // 0 answer at once, 1 deny, anything else leaves the call ringing.
  virtual int OnAnswerCall(const std::shared_ptr<OXPConnection>& connection);
  virtual void DisconnectAll();
  // With a peer key: a hang-up the peer hears of, carried out on the
  // scheduler thread (result: whether the hang-up was queued). With key 0
  // and a user name: the connection ends at once without a HANGUP, and on
  // return it has left the list, its call no longer delivers frames to it and
  // the manager's OnDisconnected has run. Called on another thread while
  // RunThread runs, the disconnect is carried out on the scheduler thread and
  // the caller waits for it, or carries it out itself once the loop has
  // ended; so the caller must hold no lock that the scheduler thread's work
  // (OnDisconnected overrides included) may take, and must not be a thread
  // the scheduler thread waits for. On the scheduler thread itself, or with
  // no loop running, it runs inline. False when nothing matches, or when the
  // scheduler refused the work (logged; the connection stays).
  virtual bool Disconnect(uint64_t peerKey, const std::string& userName);
  void OnConnected(const std::shared_ptr<OXPConnection>& connection) override;
  void OnDisconnected(const std::shared_ptr<OXPConnection>& connection) override;
  void OnVoiceDetected(const std::shared_ptr<OXPConnection>& connection, bool voice) override;
  void OnSilenceDetected(const std::shared_ptr<OXPConnection>& connection, bool silence) override;
  virtual std::vector<std::string> GetDefaultAcceptedKeys();
  virtual bool OnKeyValidationNeeded(uint64_t peerKey, uint16_t remoteCallno);
  virtual bool OnKeyAccepted(const std::string& keyToken, uint16_t remoteCallno);
  virtual bool ValidateKey(uint64_t peerKey, const std::string& key);
  virtual bool RejectKey(uint64_t peerKey);
  virtual uint16_t AllocateCallNumber();
  virtual void RegisterConnection(const std::shared_ptr<OXPConnection>& connection);
  virtual std::shared_ptr<OXPConnection> FindConnectionByPeerKey(uint64_t peerKey);
  virtual std::shared_ptr<OXPConnection> FindConnectionByUserName(const std::string& name);
  virtual std::shared_ptr<OXPConnection> FindConnectionWithSameUsername(const std::shared_ptr<OXPConnection>& other);
  virtual std::shared_ptr<OXPConnection> GetConnectionByRemoteAddress(uint64_t remoteOxpAddress);

  std::shared_ptr<OXPConnection> FindConnectionByOXPAddress(uint64_t remoteOxpAddress) {
    return GetConnectionByRemoteAddress(remoteOxpAddress);
  }
  // Reopens the socket on the listen port (or the next free one) and gives
  // it to the receiver and transmitter, creating them the first time.
  bool StartSocketCommunication();
  bool StopSocketCommunication();
  // True when sending failed since the last look.
  bool ClearTransmitError();
  size_t GetConnectionCount() const;
  static bool IsUsableIPv4Address(const std::string& dotted);

  // Set before Start.
  void SetListenPort(uint16_t port) { m_listenPort = port; }
  uint16_t GetListenPort() const { return m_listenPort; }
  // The addresses to listen on; the socket binds the first one. Default:
  // any address.
  void SetListenInterfaces(const std::vector<std::string>& interfaces) { m_listenInterfaces = interfaces; }
  const std::vector<std::string>& GetListenInterfaces() const { return m_listenInterfaces; }
  void SetSettings(const oxp_processor_settings& settings) { m_settings = settings; }
  // The media subsystem builds the calls' audio paths; without a factory a
  // call connects without audio.
  void SetAudioPathFactory(IOXPAudioPathFactory* factory) { m_audioPathFactory = factory; }
  IOXPAudioPathFactory* GetAudioPathFactory() const override { return m_audioPathFactory; }
  IOXPAudioDriverManager* GetAudioDriverManager() const override { return m_audioDriverManager; }
  int GetSocketDescriptor() const { return m_socket ? m_socket->GetDescriptor() : -1; }
  // The protocol engine of this endpoint's calls: its call table, peer map,
  // callbacks and settings, shared with no other endpoint.
  oxp_engine* GetEngine() const { return m_engine; }

  // Router-connection map: a connection named "oxr.<n>..." is filed under n.
  void RemoveRouterConnection(const OXPConnection& connection) override;
  std::shared_ptr<OXPConnection> FindRouterConnection(uint32_t number) const;

 protected:
  // Carries the work out on the scheduler thread and waits for it, as the
  // manager's end does: inline on that thread or with no loop running, else
  // through an action, or on the calling thread once the loop has ended
  // without coming to it. The caller must hold nothing the scheduler
  // thread's work may wait for. False when the scheduler took no action.
  static bool RunOnSchedulerThread(const char* name, std::function<void()> work);
  // Hangs every listed call up at once, newest first, and reports each to
  // this manager's OnDisconnected (also a call that was already ending).
  // Scheduler thread only: a derived manager ends its calls so from its own
  // destructor (through RunOnSchedulerThread), while its overrides that the
  // calls report to are still whole.
  void HangUpAllNow(const std::string& reason);

 private:
  static int EvIncomingCall(oxp_processor* call, void* ctx, intptr_t value, intptr_t);
  static int EvAcceptedKeys(oxp_processor* call, void* ctx, intptr_t value, intptr_t);
  static int EvKeyValidationNeeded(oxp_processor* call, void* ctx, intptr_t, intptr_t);
  static int EvKeyAccepted(oxp_processor* call, void* ctx, intptr_t, intptr_t);
  // A bound, non-blocking UDP socket with reuse, linger and type of service,
  // or null (logged).
  std::unique_ptr<FCSock> OpenSocket(uint16_t port, bool logFailure);
  void CloseSocket();
  void GiveSocketToActions();
  void FileRouterConnection(const std::shared_ptr<OXPConnection>& connection);

  std::unique_ptr<FCSock> m_socket;
  uint16_t m_listenPort = 6001;
  std::vector<std::string> m_listenInterfaces{"0.0.0.0"};
  OXPReceiverAction* m_receiver = nullptr;
  OXPTransmitterAction* m_transmitter = nullptr;
  IOXPAudioDriverManager* m_audioDriverManager = nullptr;
  IOXPAudioPathFactory* m_audioPathFactory = nullptr;
  oxp_processor_settings m_settings;
  oxp_engine* m_engine;  // this endpoint's calls
  mutable std::shared_mutex m_connectionsMutex;
  std::vector<std::shared_ptr<OXPConnection>> m_connections;
  mutable std::shared_mutex m_routerMutex;
  std::map<uint32_t, std::shared_ptr<OXPConnection>> m_routerConnections;
};
