// Conference groups of stacked keys: a synthetic conference (keys 252 to
// 255, one per keyset index) whose station link is forwarded to every member
// conference through the main voice client, and whose members' audio, calls,
// remote mic kills and additions come back as state of the group and of the
// keyset that shows it.
// Thread rules: the group lock guards the members; the pending lock guards
// the members whose volume and mute are still to be sent, and is never held
// while the group lock is taken. Joins, leaves and host requests are issued
// after the group lock is released (they reach the client manager's task
// lock). Keyset calls are posted to the UI thread. The event handlers run
// on the IP (conference events) and UI (configuration, audio) dispatchers,
// the link hooks on the merge thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clientpresence/zelclientpresence.h"

class IStationKeyset;

class CZELConfGroup : public CZELConference {
 public:
  CZELConfGroup(const Presence::ConferenceKey& key, Presence::ConferenceData& data,
                const CZELClientPresence::VoiceClientHolder* holder);
  ~CZELConfGroup() override;

  // Creates or renames the group of the keyset index (0 to 3) and sets its
  // members; false (logged) for an index out of range or a model that
  // refuses the group.
  static bool SetUpStackedGroup(uint32_t keysetIndex, const std::string& name,
                                const std::vector<Presence::ConferenceKey>& members);
  void UpdateStackedGroup(const std::string& name, const std::vector<Presence::ConferenceKey>& members);
  void SetKeyset(IStationKeyset* keyset);
  bool IsMember(const Presence::ConferenceKey& key) const;
  void CallMembers(bool on);
  // control: 0 talk, 1 control (anything else is logged and ignored).
  void OnControlEventChanged(int32_t control, bool on);

  bool HasProgramLink() const override;
  bool HasIFBLink() const override;
  void OnAudioDetectionChanged(bool detected) override;
  virtual void Describe(std::ostream& out) const;

  // Event handlers, called by the station's event routing.
  void OnConferenceEvent(ConferenceEventType type, const Presence::ConferenceKey& key, bool flag);
  void OnConferenceConfigEvent(ConferenceConfigType type, const FCSharedPtr<Presence::Conference>& conference);
  void OnConferenceAudioEvent(const Presence::ConferenceKey& key, bool audio);

  // The station link on the group changed (the group link's hooks).
  void OnGroupLinkStatus(int32_t status);
  void OnGroupLinkVolume(uint16_t effectiveVolume);
  void OnGroupLinkMute(bool muted);

 private:
  using MemberMap = std::map<Presence::ConferenceKey, FCSharedPtr<Presence::Conference>>;

  std::shared_ptr<IMainVoiceClient> VoiceClient() const;
  FCSharedPtr<Presence::ParticipantConfLink> OwnLink() const;
  // The members whose conference is known, copied under the group lock.
  std::vector<FCSharedPtr<Presence::Conference>> KnownMembers() const;
  void JoinToConference(const FCSharedPtr<Presence::Conference>& conference);
  void UnJoinFromConference(const FCSharedPtr<Presence::Conference>& conference);
  void SetGroupAudio(bool audio);
  bool AnyMemberAudio(const Presence::ConferenceKey* except) const;

  const CZELClientPresence::VoiceClientHolder* m_holder;
  mutable std::mutex m_groupMutex;
  MemberMap m_members;  // m_groupMutex
  std::mutex m_pendingMutex;
  std::vector<Presence::ConferenceKey> m_pending;  // m_pendingMutex
  std::atomic<IStationKeyset*> m_attachedKeySet{nullptr};
};

class CZELPartGroupLink : public CZELParticipantConfLink {
 public:
  CZELPartGroupLink(const Presence::ParticipantConfLinkKey& key, Presence::ParticipantConfLinkData& data,
                    const FCSharedPtr<CZELConfGroup>& group);
  void OnStatusChanged() override;
  void OnVolumeChanged(uint16_t oldVolume) override;
  void OnMuteChanged() override;

 private:
  // The group, or empty once it is gone.
  FCSharedPtr<CZELConfGroup> Group() const;
  std::weak_ptr<CZELConfGroup> m_group;
};
