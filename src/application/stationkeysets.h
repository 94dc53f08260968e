// The keysets' services over the station's own objects: the station
// conferences and conference groups of the presence classes, the voice
// clients, the client manager's conference requests, and the keyset that a
// conference group calls back. The beltpack application builds its keyset
// list and keyset delegate over these.
// Thread rules: as the objects they wrap; the keyset side calls them on the
// UI dispatcher (the presence and client manager parts are safe from any
// thread).
#pragma once

#include <functional>
#include <memory>

#include "core/voice/istationkeyset.h"
#include "twfc/fcsharedptr.h"
#include "ui/audio/programlevel.h"
#include "ui/keysets/keysetservices.h"

class CKeysetList;
class CVoiceClient;
class IClientCommandIF;
namespace Presence {
class Conference;
}

// A station conference (or conference group, keys 252 to 255).
class StationKeysetConference : public IKeysetConference {
 public:
  // The keyset of an index that a group reports to (null: none).
  using KeysetOf = std::function<IStationKeyset*(int index)>;
  StationKeysetConference(FCSharedPtr<Presence::Conference> conference, KeysetOf keysetOf)
      : m_conference(std::move(conference)), m_keysetOf(std::move(keysetOf)) {}
  Presence::ConferenceKey GetKey() const override;
  bool IsMember(const Presence::ConferenceKey& key) const override;
  void CallMembers(bool on) override;
  void OnControlEventChanged(int control, bool on) override;
  bool IsProgramAssigned() const override;
  bool IsIFB() const override;
  bool HasCallFromOtherParticipant(const Presence::ParticipantKey& self) const override;
  void SetKeyset(int index) override;
  const FCSharedPtr<Presence::Conference>& Conference() const { return m_conference; }

 private:
  FCSharedPtr<Presence::Conference> m_conference;
  KeysetOf m_keysetOf;
};

// The station presence classes' conferences and groups.
class StationKeysetPresence : public IKeysetStationPresence {
 public:
  // The keysets that groups report to; set before the keysets bind.
  void SetKeysetOf(StationKeysetConference::KeysetOf keysetOf) { m_keysetOf = std::move(keysetOf); }
  KeysetConferencePtr GetConference(const Presence::ConferenceKey& key) override;
  void SetUpStackedGroup(int keysetIndex, const std::string& label,
                         const std::vector<Presence::ConferenceKey>& members) override;

 private:
  StationKeysetConference::KeysetOf m_keysetOf;
};

// A voice client as the keysets and the mic-on control use it.
class StationKeysetVoiceClient : public IKeysetVoiceClient, public IMicOnVoiceClient {
 public:
  explicit StationKeysetVoiceClient(std::shared_ptr<CVoiceClient> client) : m_client(std::move(client)) {}
  int32_t GetConnectionId() const override;
  Presence::ParticipantKey GetParticipantKey() const override;
  // Conferences of another kind than the station's are refused (logged).
  void JoinConference(const KeysetConferencePtr& conference, Presence::confrequest_t request, bool autoJoin) override;
  void LeaveConference(const KeysetConferencePtr& conference) override;
  uint32_t GetConferenceRequest(const Presence::ConferenceKey& key) const override;
  void EnableRouterAudioDetection(bool on) override;
  bool IsTalkingInAnyConference() const override;
  void PauseOutgoingMedia() override;
  void ResumeOutgoingMedia() override;
  const std::shared_ptr<CVoiceClient>& Client() const { return m_client; }

 private:
  std::shared_ptr<CVoiceClient> m_client;
};

// The client manager's conference requests.
class StationKeysetClientManager : public IKeysetClientManager, public IProgramClientManager {
 public:
  // commands null: the client manager singleton.
  explicit StationKeysetClientManager(IClientCommandIF* commands = nullptr) : m_commands(commands) {}
  bool UpdateConference(int32_t connectionId, const Presence::ConferenceKey& key, uint32_t request) override;
  bool MuteConference(int32_t connectionId, const Presence::ConferenceKey& key) override;
  bool UnMuteConference(int32_t connectionId, const Presence::ConferenceKey& key) override;
  bool SetConferenceVolume(int32_t connectionId, const Presence::ConferenceKey& key, uint16_t volume,
                           bool absolute) override;
  bool CallConferenceParticipants(int32_t connectionId, const Presence::ConferenceKey& key, bool on) override;
  bool RMKConferenceParticipants(int32_t connectionId, const Presence::ConferenceKey& key) override;
  // The program's IFB dim level.
  bool SetDimLevel(int32_t connectionId, const Presence::ConferenceKey& key, uint16_t volume) override;

 private:
  IClientCommandIF& Commands() const;
  IClientCommandIF* m_commands;
};

// The keyset of a list's index as a conference group reports to it.
class StationKeysetOfList : public IStationKeyset {
 public:
  StationKeysetOfList(CKeysetList& list, unsigned index) : m_list(list), m_index(index) {}
  void OnGroupCallSignal(bool on, const Presence::ConferenceKey& member) override;
  void OnRemoteMicKill(const Presence::ConferenceKey& member) override;
  uint32_t CountOtherKeysetsOnConference(const Presence::ConferenceKey& key) const override;
  void OnProgramAssignedUpdated() override;

 private:
  CKeysetList& m_list;
  unsigned m_index;
};
