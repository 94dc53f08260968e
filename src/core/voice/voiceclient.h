// One logical voice connection of the station to its intercom host. It owns
// no socket and no audio: it asks the client manager to create, destroy and
// drive a host connection, keeps the station's view of that connection
// (connection id, connected flag, the conferences joined with their
// requests, the conference-conference links announced to the UI), reacts to
// every connection event of its connection id and turns them into station
// events and calls of its delegate. The main client (type 1) also checks
// hosts through its authentication handler and connects and disconnects its
// linked clients (types 2 to 4) with itself.
//
// Thread rules: connection events and authentication results arrive on the
// IP dispatcher; keysets and menus call from the UI dispatcher; the pairing
// monitor from its own thread. The record lock (reader/writer), the
// published-link mutex and the linked-client mutex are never held while the
// client manager, the presence model or the delegate is called, except that
// the process-wide disconnected list's mutex is held while every listed
// client drops its records, and the linked mutex while the linked clients
// connect or disconnect (their own locks inside), and the connect mutex
// while Connect has the client manager create the connection (which only
// queues its events). Delegate operations that touch the UI are posted to
// the UI thread as executable events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/voice/authenticationhandler.h"
#include "presence/keys.h"
#include "runtime/threadannotations.h"
#include "twfc/fcsharedptr.h"

class fcEvent;
class fcEventConnectionOXP;
class CConferenceConnectionEvent;
class CParticipantEvent;
class IClientConfig;
class IClientManager;
class ZELConfig;
namespace IClient {
class Manager;
}
namespace Presence {
class Conference;
}

// One joined conference of a voice client.
struct CConferencePermission {
  FCSharedPtr<Presence::Conference> conference;
  // 2 from a join; afterwards the latest configuration event's value
  // (4 never replaces it).
  int32_t permission = 2;
  int32_t request = 0;
  // Joined on behalf of a linked conference rather than by a key.
  bool autoJoin = false;
};

// Where a voice client finds its services; null members take the singletons.
struct CVoiceClientServices {
  IClientManager* clientManager = nullptr;
  IClientConfig* clientConfig = nullptr;
  ZELConfig* config = nullptr;
  IClient::Manager* presence = nullptr;
  // Empty: the event manager's normal post.
  std::function<void(fcEvent*)> post;
  // Below 0: the board's type.
  int32_t boardType = -1;
  // Subscribe the event handlers with the event manager.
  bool subscribe = true;
};

class CVoiceClient : public std::enable_shared_from_this<CVoiceClient> {
 public:
  enum ClientType : int32_t { kMain = 1, kOther = 2, kProgram = 3, kStageAnnounce = 4 };

  // The application's reaction interface.
  class Delegate : public AuthenticationHandler::Checker {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = delete;
    Delegate& operator=(const Delegate&) = delete;
    ~Delegate() override = default;
    // "AuthentHandler" thread: true when the station accepts the host.
    bool Authenticate() override = 0;
    void AbortAuthentication() override = 0;
    virtual void OnAuthenticated(int32_t connectionId) = 0;
    // UI thread.
    virtual void OnConnected() = 0;
    virtual void OnDisconnected() = 0;
    virtual void OnKeepAliveMissed() = 0;
    virtual void OnKeepAliveRecovered() = 0;
    // IP dispatcher.
    virtual void OnStatusUpdate(const CParticipantEvent& event) = 0;
    virtual void OnProgramConferenceUpdated(const Presence::ProgramKey& program) = 0;
    virtual void OnDimProgram(uint32_t ifbDim, const Presence::ConferenceKey& program) = 0;
    virtual void OnUnDimProgram(const Presence::ConferenceKey& program) = 0;
    // IP dispatcher or the caller's thread.
    virtual void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request,
                                bool autoJoin) = 0;
    virtual void LeaveConference(const FCSharedPtr<Presence::Conference>& conference) = 0;

    // The verdict of a station without an update client to check the host's
    // software with: accepted, with one log line saying so.
    static bool AcceptWithoutSoftwareCheck();
  };

  // The application's station-name setter: the host cannot rename the
  // station, so a different display name for it is set back.
  class StationNameSetter {
   public:
    virtual ~StationNameSetter() = default;
    virtual void SetStationName(const std::string& name) = 0;
  };
  // The station presence's reset of the whole presence model (when the last
  // server went away).
  class PresenceReset {
   public:
    virtual ~PresenceReset() = default;
    virtual void ResetPresenceModel() = 0;
  };

  typedef CVoiceClientServices Services;

  // Always shared: the event handlers reach the client through a weak
  // reference. stationName may be null (no revert of the display name).
  static std::shared_ptr<CVoiceClient> Create(StationNameSetter* stationName, Delegate* delegate,
                                              const Presence::ParticipantKey& key, int32_t clientType,
                                              const Services& services = Services());
  ~CVoiceClient();
  CVoiceClient(const CVoiceClient&) = delete;
  CVoiceClient& operator=(const CVoiceClient&) = delete;

  // Installed by the station presence (null removes it).
  static void SetPresenceReset(PresenceReset* reset);

  void Connect();
  void Disconnect();
  bool IsConnected();
  bool AreLinkedClientsConnected();
  void AddLinkedClient(const std::shared_ptr<CVoiceClient>& client);
  void RemoveLinkedClient(const std::shared_ptr<CVoiceClient>& client);
  void OnNewConnection(int32_t newConnectionId);
  void PauseOutgoingMedia();
  void ResumeOutgoingMedia();
  void EnableRouterAudioDetection(bool enable);
  void Dump(std::ostream& out);
  void OnConnectionEvent(const fcEventConnectionOXP& event);
  void OnAuthenticateResult(int32_t connectionId, bool result);

  // --- conference membership ---
  void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin);
  void LeaveConference(const FCSharedPtr<Presence::Conference>& conference);
  int32_t GetConferenceRequest(const FCSharedPtr<Presence::Conference>& conference);
  int32_t GetConferenceRequest(const Presence::ConferenceKey& key);
  bool IsTalkingInAnyConference();
  bool HasConference(const Presence::ConferenceKey& key);
  void RemoveConference(const Presence::ConferenceKey& key);
  void ClearConferences();
  void UnlinkAllPublished();
  // The published links (key -> ifbDim, 0x80 idle or absent).
  std::map<Presence::ConferenceConfLinkKey, uint32_t> GetPublishedLinks();
  bool IsSending() const { return m_sending.load(); }
  bool IsConnectedFlag() const { return m_connected.load(); }

  // The headset's devices of the client's type: the main client plays on
  // "/dev/pcmrnwout" and records from "/dev/pcmpnwin", the other client on
  // their "ext" pair; the program and stage-announce clients have none on
  // this station. Called by the application right after creation.
  void UseStationDevices();

  // Set by the application right after creation (before the client is
  // shared with other threads).
  std::string m_playbackDeviceName;
  std::string m_recordDeviceName;
  std::string myUsername;
  uint32_t m_programKey = 0;
  std::atomic<int32_t> myConnectionId{-1};
  // Held by Connect from the connection's creation until its id is stored:
  // the connection's first events (its authentication request) can reach
  // the IP dispatcher before that, and must not be taken for another
  // client's. The event handler takes it only to wait; nothing is called
  // under it that waits for the IP dispatcher.
  ZelMutex m_connectMutex;
  const int32_t m_clientType;
  const Presence::ParticipantKey m_participantKey;

 private:
  class Subscription;
  CVoiceClient(StationNameSetter* stationName, Delegate* delegate, const Presence::ParticipantKey& key,
               int32_t clientType, const Services& services);

  IClientManager& Commands();
  ZELConfig& Config();
  IClient::Manager& PresenceModel();
  IClientConfig& ClientConfig();
  void Post(fcEvent* event);
  // Posts a parameterless delegate member to the UI thread.
  void PostToUi(void (Delegate::*member)());
  int32_t BoardType() const;

  void OnConnected();
  void OnDisconnected();
  void OnAuthenticated();
  void OnAuthenticate();
  void OnConnectionIdReset();
  void OnConferenceCall(const CConferenceConnectionEvent& event);
  void OnConferenceRMK(const CConferenceConnectionEvent& event);
  void OnStatusUpdate(const CParticipantEvent& event);
  void OnKeepAlive(bool recovered);
  void OnParticipantDisplayNameUpdate(const fcEventConnectionOXP& event);
  void OnConferenceUpdated(const CConferenceConnectionEvent& event);
  void OnConferenceConfigUpdated(const CConferenceConnectionEvent& event);
  void OnConferenceRemoved(const CConferenceConnectionEvent& event);
  void OnConferenceLinkUpdated(const CConferenceConnectionEvent& event);
  void OnConferenceLinkUpdatedMonitor(const Presence::ConferenceConfLinkKey& key);
  void OnConferenceLinkUpdatedIdle(const Presence::ConferenceConfLinkKey& key);
  void OnVoxAction(bool voice);
  void Publish(const Presence::ConferenceConfLinkKey& key, bool removed, uint32_t value);
  // Some joined conference other than key, below 0x10000, has conference
  // links and a talker.
  bool IsAnotherLinkedConferenceTalking(uint32_t key);
  static bool HasTalker(const Presence::Conference& conference);

  Services m_services;
  std::unique_ptr<Subscription> m_subscription;
  Delegate* m_delegate;
  StationNameSetter* m_stationName;
  std::atomic<bool> m_sending{false};
  std::atomic<bool> m_gpioLinksAnnounced{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_routerAudioDetectionRequested{false};

  ZelSharedMutex m_recordLock;
  std::vector<CConferencePermission> m_records ZEL_GUARDED_BY(m_recordLock);
  ZelMutex m_linkMutex;
  std::map<Presence::ConferenceConfLinkKey, uint32_t> m_published ZEL_GUARDED_BY(m_linkMutex);
  ZelMutex m_linkedMutex;
  std::vector<std::shared_ptr<CVoiceClient>> m_linkedClients ZEL_GUARDED_BY(m_linkedMutex);
  std::unique_ptr<AuthenticationHandler> m_authenticationHandler;
};
