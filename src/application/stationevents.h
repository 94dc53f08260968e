// The station's side of what the presence classes need: the sink of their
// station events (posted through the event manager, and routed to the
// conference groups that follow member conferences) and the main voice
// client they join conferences through.
// Thread rules: posts from any thread, never blocking. The routing runs on
// the dispatcher of each event's class and reaches a group only while it
// lives (weak references). The voice client adapter may be used from any
// thread; it holds the client weakly, so it never keeps a client alive.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "clientpresence/stationservices.h"
#include "runtime/threadannotations.h"
#include "twfc/fcevent.h"

class IClientManager;

class CVoiceClient;

// UI event 5 "uiZELStationPresenceEvent": a server of the presence model
// changed (type 1: removed by the model reset).
class ZELStationPresenceEvent : public fcEventUI {
 public:
  ZELStationPresenceEvent(int32_t type, const FCSharedPtr<Presence::Server>& server)
      : fcEventUI(uiZELStationPresenceEvent, type), m_server(server) {}
  fcEvent* Clone() const override { return new ZELStationPresenceEvent(*this); }
  int32_t GetType() const { return GetData(); }
  const FCSharedPtr<Presence::Server>& GetServer() const { return m_server; }

 private:
  ZELStationPresenceEvent(const ZELStationPresenceEvent&) = default;
  FCSharedPtr<Presence::Server> m_server;
};

class StationEvents : public IStationEvents {
 public:
  // Subscribes the group routing (IP 3, UI 7, UI 39).
  StationEvents();
  ~StationEvents() override;
  StationEvents(const StationEvents&) = delete;
  StationEvents& operator=(const StationEvents&) = delete;

  // UI 39 with the audio flag in the value word and the conference key in
  // the second word.
  void PostConferenceAudio(const Presence::ConferenceKey& key, bool audio) override;
  void PostStationPresence(int32_t type, const FCSharedPtr<Presence::Server>& server) override;
  void PostConferenceConfig(ConferenceConfigType type, const FCSharedPtr<Presence::Conference>& conference,
                            const Presence::ConferenceKey& key) override;
  void PostConferenceAddUpdate(const Presence::ConferenceKey& key, bool volumeAdjustment) override;
  void RunOnUiThread(std::function<void()> work) override;
  void SubscribeGroup(const FCSharedPtr<CZELConfGroup>& group) override;
  void UnsubscribeGroup(const CZELConfGroup* group) override;

  size_t GetGroupCount();

  // Routing handlers (event manager invokers).
  void OnConferenceEvent(const fcEvent& event);
  void OnConferenceConfigEvent(const fcEvent& event);
  void OnConferenceAudioEvent(const fcEvent& event);

 private:
  // The groups alive now, taken out of the list under its lock and called
  // without it (a group's handler may subscribe or unsubscribe).
  std::vector<FCSharedPtr<CZELConfGroup>> LiveGroups();

  struct Entry {
    const CZELConfGroup* address;
    FCWeakPtr<CZELConfGroup> group;
  };
  std::shared_ptr<int> m_subscriber;  // the subscriptions' identity
  ZelMutex m_mutex;
  std::vector<Entry> m_groups ZEL_GUARDED_BY(m_mutex);
};

// The main voice client as the presence classes see it.
class MainVoiceClient : public IMainVoiceClient {
 public:
  // commands null: the client manager's singleton.
  explicit MainVoiceClient(const std::shared_ptr<CVoiceClient>& client, IClientManager* commands = nullptr);

  Presence::ParticipantKey GetParticipantKey() const override;
  int32_t GetConnectionId() const override;
  void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin) override;
  void LeaveConference(const FCSharedPtr<Presence::Conference>& conference) override;
  void SetConferenceVolume(const Presence::ConferenceKey& key, uint16_t volume) override;
  void MuteConference(const Presence::ConferenceKey& key, bool mute) override;
  void CallConferenceParticipants(const Presence::ConferenceKey& key, bool on) override;

 private:
  IClientManager& Commands() const;

  const Presence::ParticipantKey m_key;
  std::weak_ptr<CVoiceClient> m_client;
  IClientManager* const m_commands;
};
