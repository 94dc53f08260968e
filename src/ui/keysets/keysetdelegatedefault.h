// The station's keyset policy. Talk becomes conference requests (2
// talk-listen on press, 1 listen on release) on the keyset's voice client;
// keysets on the same conference are kept in step; the interlock groups see
// every talk and latch; call, remote mic kill, all-talk, mute, volume and
// control events go to the host through the voice client and the client
// manager. Mute, volume and join requests for conferences the presence model
// does not know yet are queued and replayed when the conference arrives.
// The application derives its delegate from this one and supplies the hooks.
// Thread rules: UI dispatcher thread, except JoinPendingConference and
// OnConferenceAddUpdateEvent (IP dispatcher thread). The pending maps and
// the latched map are guarded by one mutex, never held while the keysets or
// the interlock groups are called.
#pragma once

#include <map>
#include <mutex>

#include "runtime/threadannotations.h"
#include "ui/keysets/keysetdelegate.h"

class CUIKeysetDefaultDelegate : public CUIKeysetDelegate {
 public:
  // What the delegate talks to (not owned; they outlive it).
  struct Services {
    IKeysetStationPresence& stationPresence;
    IKeysetPresenceModel& presence;
    IKeysetClientManager& clientManager;
    IKeysetRoleSettings& settings;
  };

  // voiceClient: the application's pointer to its primary voice client,
  // which may still be empty (read on every use).
  CUIKeysetDefaultDelegate(const KeysetVoiceClientPtr& voiceClient, Services services);
  ~CUIKeysetDefaultDelegate() override;

  int CountKeysetsOnConference(CKeysetList& list, const Presence::ConferenceKey& key, int excluded) override;
  int CountPermanentOnConference(CKeysetList& list, const Presence::ConferenceKey& key) override;
  void OnRMKButton(CKeysetList& list) override;
  void OnAllTalk(CKeysetList& list, bool on) override;
  bool OnAssignLocal(CUIKeyset& keyset, const Presence::ConferenceKey& key) override;
  void OnInterlockGroupChanged(CUIKeyset& keyset, int group) override;
  void OnSecondaryTalkAction(CUIKeyset& keyset, ZEL::secondary_talk_action action) override;
  void SetVolume(const KeysetVoiceClientPtr& client, const Presence::ConferenceKey& key, uint16_t volume) override;
  void SetMute(const KeysetVoiceClientPtr& client, const Presence::ConferenceKey& key, bool mute) override;
  void OnTalk(CKeysetList& list, CUIKeyset& keyset, bool talkSet, bool wasActive, bool isAnncActive) override;
  void OnTalkLatch(CKeysetList& list, CUIKeyset& keyset, bool latched) override;
  void OnCall(CUIKeyset& keyset, bool on) override;
  void OnControlEvent(CUIKeyset& keyset, int control, bool on) override;
  void SetTalk(CKeysetList& list, const Presence::ConferenceKey& key, bool on) override;
  void SetLatch(CKeysetList& list, const Presence::ConferenceKey& key, bool latched, bool permanent) override;

  // Requests 1, 2, 3, 10, 11 join, 0 leaves, anything else is logged.
  // REQUIRES: conference and client not empty.
  void SetRequest(const KeysetVoiceClientPtr& client, const KeysetConferencePtr& conference, uint32_t request) const;
  // Sends the request through every voice client of the keysets on the key
  // (the primary client when none), or queues it while the conference is
  // unknown (request 0 erases the queued one).
  void SetProxyRequest(CKeysetList& list, const Presence::ConferenceKey& key, uint32_t request);
  void ApplyTalkToConference(CKeysetList& list, const Presence::ConferenceKey& key, bool on, bool interlock,
                             int excluded);
  void LeaveConferencesNotAssigned(CKeysetList& list);

  // IP thread: a conference configuration event (code 5) of the primary
  // client's connection: joins a queued request once the conference exists.
  void JoinPendingConference(int32_t connectionId, const Presence::ConferenceKey& key);
  // IP thread: a conference was added or updated: re-sends queued volume and
  // mute.
  void OnConferenceAddUpdateEvent(const Presence::ConferenceKey& key);

  // Read by tests and the status dumps.
  bool GetPendingJoin(const Presence::ConferenceKey& key, uint32_t& request) const;
  size_t GetPendingJoinCount() const;
  bool IsRecordedLatched(const Presence::ConferenceKey& key) const;
  bool IsAllTalkInProgress() const { return m_allTalkInProgress; }

 private:
  void ApplySecondaryTalkAction(CUIKeyset& keyset, bool on);
  void StartOrEndSecondaryAction(CUIKeyset& keyset, ZEL::secondary_talk_action action, bool on);
  void RecordLatched(const Presence::ConferenceKey& key, bool latched);
  // Mute and volume need a key and a client; false (logged) otherwise.
  bool CanSend(const char* operation, const char* kind, const KeysetVoiceClientPtr& client,
               const Presence::ConferenceKey& key) const;

  const KeysetVoiceClientPtr& m_voiceClient;
  Services m_services;
  mutable ZelMutex m_mutex;
  std::map<Presence::ConferenceKey, uint32_t> m_pendingJoins ZEL_GUARDED_BY(m_mutex);
  std::map<Presence::ConferenceKey, uint16_t> m_pendingVolumes ZEL_GUARDED_BY(m_mutex);
  std::map<Presence::ConferenceKey, bool> m_pendingMutes ZEL_GUARDED_BY(m_mutex);
  std::map<Presence::ConferenceKey, bool> m_latchedConferences ZEL_GUARDED_BY(m_mutex);
  bool m_allTalkInProgress = false;
};
