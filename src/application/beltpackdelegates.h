// The beltpack's reactions to its voice clients and keysets: the delegate of
// the main voice client (host check, role loading, connection state towards
// the network monitor, pairing status and counters), the delegate of the
// other voice client (program handling only), the keyset delegate that tells
// the mic-on control and the sidetone of every talk change, and the
// reconnection request of the menus and the REST API.
// Thread rules: OnConnected, OnDisconnected, OnKeepAliveMissed and
// OnKeepAliveRecovered run on the UI dispatcher (the voice client posts
// them); Authenticate and AbortAuthentication on "AuthentHandler"; the
// others on the IP dispatcher or the caller's thread. Counting is posted to
// the UI thread again. The keyset delegate's event handler runs on the IP
// dispatcher and touches only the base delegate's guarded maps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "application/beltpackservices.h"
#include "application/eventrelay.h"
#include "core/voice/voiceclient.h"
#include "ui/keysets/keysetdelegatedefault.h"

class fcEvent;

struct BeltpackDelegateServices {
  IBeltpackNetwork* network = nullptr;
  IProgramLevelControl* programLevel = nullptr;
  IHostSoftwareCheck* softwareCheck = nullptr;
  // Null until the information page exists: nothing is counted.
  IVoiceClientsInfo* clientsInfo = nullptr;
  // Fetches and applies the role of the role URL.
  std::function<void()> loadRole;
  // The keyset list's stacked groups (channels 252 to 255).
  std::function<void()> setupConferenceGroups;
  // Posts UI event "uiPairStatusUpdate" with the status.
  std::function<void(uint32_t)> postPairStatus;
  // Posts a UI event; null: the event manager.
  std::function<void(fcEvent*)> postEvent;
  // Runs work on the UI dispatcher; null: an executable UI event.
  std::function<void(std::function<void()>)> runOnUiThread;
};

// The main voice client's delegate. client: the application's slot of the
// main client (read at every use; may be empty before Init).
class CBeltpackPrimaryDelegate : public CVoiceClient::Delegate {
 public:
  CBeltpackPrimaryDelegate(const std::shared_ptr<CVoiceClient>& client, BeltpackDelegateServices services);

  bool Authenticate() override;
  void AbortAuthentication() override;
  void OnAuthenticated(int32_t connectionId) override;
  void OnConnected() override;
  void OnDisconnected() override;
  void OnKeepAliveMissed() override;
  void OnKeepAliveRecovered() override;
  void OnStatusUpdate(const CParticipantEvent& event) override;
  void OnProgramConferenceUpdated(const Presence::ProgramKey& program) override;
  void OnDimProgram(uint32_t ifbDim, const Presence::ConferenceKey& program) override;
  void OnUnDimProgram(const Presence::ConferenceKey& program) override;
  void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin) override;
  void LeaveConference(const FCSharedPtr<Presence::Conference>& conference) override;

 private:
  void Count(IVoiceClientsInfo::Counter counter);
  void PostPairStatus(bool connected);

  const std::shared_ptr<CVoiceClient>& m_client;
  BeltpackDelegateServices m_services;
};

// The other voice client's delegate: accepts every host and reports no
// connection state; program notifications and joins as the main one's.
class CBeltpackSecondaryDelegate : public CVoiceClient::Delegate {
 public:
  CBeltpackSecondaryDelegate(const std::shared_ptr<CVoiceClient>& client, IProgramLevelControl* programLevel)
      : m_client(client), m_programLevel(programLevel) {}

  bool Authenticate() override { return true; }
  void AbortAuthentication() override {}
  void OnAuthenticated(int32_t) override {}
  void OnConnected() override {}
  void OnDisconnected() override {}
  void OnKeepAliveMissed() override {}
  void OnKeepAliveRecovered() override {}
  void OnStatusUpdate(const CParticipantEvent&) override {}
  void OnProgramConferenceUpdated(const Presence::ProgramKey& program) override;
  void OnDimProgram(uint32_t ifbDim, const Presence::ConferenceKey& program) override;
  void OnUnDimProgram(const Presence::ConferenceKey& program) override;
  void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin) override;
  void LeaveConference(const FCSharedPtr<Presence::Conference>& conference) override;

 private:
  const std::shared_ptr<CVoiceClient>& m_client;
  IProgramLevelControl* m_programLevel;
};

// The beltpack's keyset policy: the default one, whose three talk hooks
// refresh the mic-on control and the sidetone. It also follows the
// conference events that release its queued requests: a conference
// configuration of the main client's connection (IP "connectionCommand",
// code 5) joins a queued join, a conference added or updated (IP
// "appConferenceEvent", type 0) re-sends queued volume and mute.
class CUIKeysetDefaultBelpackDelegate : public CUIKeysetDefaultDelegate {
 public:
  // talkStateChanged: the mic-on refresh and the sidetone's recomputation.
  // subscribe: follow the IP events through the event manager (tests feed
  // OnConnectionEvent and OnConferenceEvent themselves).
  CUIKeysetDefaultBelpackDelegate(const KeysetVoiceClientPtr& voiceClient, Services services,
                                  std::function<void()> talkStateChanged, bool subscribe = true);
  // Unsubscribes; an event being handled finishes first.
  ~CUIKeysetDefaultBelpackDelegate() override;

  void OnTalkStarted() override;
  void OnTalkEnded() override;
  void OnKeysetConferenceUpdated() override;

  // IP dispatcher.
  void OnConnectionEvent(const fcEvent& event);
  void OnConferenceEvent(const fcEvent& event);

 private:
  std::function<void()> m_talkStateChanged;
  std::shared_ptr<EventRelay<CUIKeysetDefaultBelpackDelegate>> m_handler;
};

// UI event "uiReconnect": when any link is up, the network monitor's address
// renewal waits its retry interval from now before it starts again.
void HandleReconnectRequest(IBeltpackNetwork& network, uint64_t nowUs);
