// The membership of one participant in one conference: its link status
// (which starts as the join request), the host's indications for it (IFB dim
// level, call, remote mic kill, control and talk events) and the station's
// listening volume and mute. Both ends keep the link in a local collection.
// Thread rules: data, volume, mute and the two ends are guarded by the link
// type's data lock (shared for getters, exclusive for setters). Hooks and
// calls into the ends run after the lock is released.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "presence/item.h"
#include "presence/itemdata.h"
#include "presence/keys.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class Participant;
class Conference;

class ParticipantConfLink : public FcItem<ParticipantConfLinkKey, ParticipantConfLinkData>,
                            public FCEnableSharedFromThis<ParticipantConfLink> {
 public:
  static const char* GetTypeName() { return "ParticipantConfLink"; }
  // Event bits of a link.
  static constexpr uint32_t kControlEvent = 1;
  static constexpr uint32_t kTalkEvent = 2;

  ParticipantConfLink(const ParticipantConfLinkKey& key, ParticipantConfLinkData& data);
  ~ParticipantConfLink() override;

  void SerializeKey(JSONValue& object, JSONAllocator& allocator) override;
  // On success runs, after the lock and each only for a changed value:
  // OnStatusChanged, OnIFBDimLevelChanged, OnCallIndicationChanged,
  // OnRMKIndication, OnConferenceEvents.
  bool Update(ParticipantConfLinkData& data) override;

  // Set an end once (setting the same object again is allowed). Once both
  // ends are set the participant's audio detection is passed on and
  // OnRelationshipsComplete runs.
  // REQUIRES: not empty, and no other object already set (fatal assertions).
  void SetParticipant(const FCSharedPtr<Participant>& participant);
  void SetConference(const FCSharedPtr<Conference>& conference);
  FCSharedPtr<Participant> GetParticipant() const;
  FCSharedPtr<Conference> GetConference() const;

  int32_t GetStatus() const;
  int32_t GetIfbDim() const;
  bool GetCall() const;
  bool GetRMK() const;
  uint32_t GetEvents() const;
  uint16_t GetVolume() const;
  bool IsMuted() const;
  // 0 while muted, else the volume.
  uint16_t GetEffectiveVolume() const;

  // Stores a changed status (or any status with force), passes the
  // participant's audio detection on and runs OnStatusChanged.
  void SetStatus(int32_t status, bool force);
  void SetCall(bool call);  // OnCallIndicationChanged on a change
  void ToggleRMK();         // always a change; OnRMKIndication
  // Sets the masked bits to value; returns the bits that changed and runs
  // OnConferenceEvents when any did.
  uint32_t UpdateEvents(const uint32_t& value, const uint32_t& mask);
  void SetTalkEvent(bool on);
  void SetControlEvent(bool on);
  // Stores a changed volume; OnVolumeChanged(old) only when notify is set.
  void SetVolume(uint16_t volume, bool bNotifyOnVolumeChange);
  // Stores the volume without comparing, logging or notifying.
  void StoreVolume(uint16_t volume);
  void SetMuted(bool muted);  // OnMuteChanged on a change

  // Leaves both ends (they stay set).
  void TearDownRelationships();

  // "{ S:1 T:1 }" of the event bits.
  static std::string EventsToString(uint32_t events);
  void PrintOn(std::ostream& out) const;

  // Change hooks, implemented by the client layer; each runs with no lock
  // of this link held.
  virtual void OnStatusChanged() = 0;
  virtual void OnVolumeChanged(uint16_t oldVolume) = 0;
  virtual void OnMuteChanged() = 0;
  virtual void OnIFBDimLevelChanged() = 0;
  virtual void OnCallIndicationChanged() = 0;
  virtual void OnRMKIndication() = 0;
  virtual void OnConferenceEvents() = 0;
  virtual void OnRelationshipsComplete() = 0;

 protected:
  const char* GetItemTypeName() const override { return GetTypeName(); }

 private:
  // When both ends are set and the participant detects audio, tells the
  // conference whether this link carries it (status above 1).
  void PassOnAudioDetection();

  uint16_t m_volume = 0;                    // guarded by DataLock()
  bool m_muted = false;                     // guarded by DataLock()
  FCSharedPtr<Participant> m_pParticipant;  // guarded by DataLock()
  FCSharedPtr<Conference> m_pConference;    // guarded by DataLock()
};

std::ostream& operator<<(std::ostream& out, const ParticipantConfLink& link);

}  // namespace Presence
