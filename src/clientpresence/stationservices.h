// What the station's presence classes need of the application around them:
// the main voice client (its participant, its connection and its joins) and
// the sink of the station events they raise. The application implements
// both over its voice client and the event manager; tests fake them.
// Thread rules: the voice client's operations may be called from any thread
// and take only the voice client's own locks and the client manager's task
// lock. The sink's posts never block and never call back into the presence
// classes on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

#include "presence/conference.h"
#include "presence/keys.h"
#include "presence/server.h"
#include "twfc/fcsharedptr.h"

class CZELConfGroup;

class IMainVoiceClient {
 public:
  virtual ~IMainVoiceClient() = default;
  virtual Presence::ParticipantKey GetParticipantKey() const = 0;
  // The host connection id of the client (-1 while it has none).
  virtual int32_t GetConnectionId() const = 0;
  virtual void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin) = 0;
  virtual void LeaveConference(const FCSharedPtr<Presence::Conference>& conference) = 0;
  // Requests to the host on the client's connection (the client manager's
  // commands for GetConnectionId()).
  virtual void SetConferenceVolume(const Presence::ConferenceKey& key, uint16_t volume) = 0;
  virtual void MuteConference(const Presence::ConferenceKey& key, bool mute) = 0;
  virtual void CallConferenceParticipants(const Presence::ConferenceKey& key, bool on) = 0;
};

// Types of the conference configuration event.
enum class ConferenceConfigType { kAddOrUpdate = 0, kRemove = 1 };
// Types of the conference event.
enum class ConferenceEventType { kAddUpdate = 0, kCall = 1, kRemoteMicKill = 2 };

class IStationEvents {
 public:
  virtual ~IStationEvents() = default;
  // UI 39: audio detected (or no longer) on a conference.
  virtual void PostConferenceAudio(const Presence::ConferenceKey& key, bool audio) = 0;
  // UI 5: a server's presence changed (type 1: removed by the model reset).
  virtual void PostStationPresence(int32_t type, const FCSharedPtr<Presence::Server>& server) = 0;
  // UI 7: a conference was added, updated or removed.
  virtual void PostConferenceConfig(ConferenceConfigType type, const FCSharedPtr<Presence::Conference>& conference,
                                    const Presence::ConferenceKey& key) = 0;
  // IP 3, add or update.
  virtual void PostConferenceAddUpdate(const Presence::ConferenceKey& key, bool volumeAdjustment) = 0;
  // Runs work on the UI dispatcher thread (an executable event).
  virtual void RunOnUiThread(std::function<void()> work) = 0;
  // Routes the conference, configuration and audio events to the group's
  // handlers from now on; subscribing a group again changes nothing. The
  // router keeps a weak reference and calls a group only while it lives.
  virtual void SubscribeGroup(const FCSharedPtr<CZELConfGroup>& group) = 0;
  // The group's destructor: no more events for that address.
  virtual void UnsubscribeGroup(const CZELConfGroup* group) = 0;
};
