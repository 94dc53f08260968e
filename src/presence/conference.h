// The presence item of a conference (a partyline channel), a private
// conference, a program (keys 0x10000 and above) or a stacked group (keys 252
// to 255). It keeps its side of the relationships: the participant links, the
// conference-conference links, the participants whose voice is detected, and
// whether it is the conference side of a program link and whether that link
// is IFB.
// Thread rules: the name and the audio set are guarded by the conference
// type's data lock; each local link collection has its own lock; the two
// program-link flags are atomic, and their writers serialise on a small lock
// of the conference that is taken before the conference-link collection's
// lock. Hooks run after the data lock is released; the link-added hooks after
// the collection lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "presence/collection.h"
#include "presence/confconflink.h"
#include "presence/itemdata.h"
#include "presence/keys.h"
#include "presence/modelowner.h"
#include "presence/participantconflink.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class Conference : public FcItem<ConferenceKey, ConferenceData>, public FCEnableSharedFromThis<Conference> {
 public:
  static const char* GetTypeName() { return "Conference"; }

  Conference(const ConferenceKey& key, ConferenceData& data);
  ~Conference() override;

  void SerializeKey(JSONValue& object, JSONAllocator& allocator) override;
  // On success with a changed name: OnNameChanged.
  bool Update(ConferenceData& data) override;
  // Whether a link whose conference side is key is an IFB link.
  virtual bool HasIFBLink(const ConferenceKey& key) const;
  // The program-link flag.
  virtual bool HasProgramLink() const;

  std::string GetName() const;
  // Stores a changed name (the version rises) and runs OnNameChanged.
  void SetName(const std::string& name);
  bool IsDotNamed() const;
  bool IsAudioDetected() const;
  // Adds or removes the participant from the audio set; runs
  // OnAudioDetectionChanged(true) when the set becomes non-empty and
  // (false) when it becomes empty.
  void SetAudioDetection(const ParticipantKey& participant, bool detected);
  bool IsProgramLinkIFB() const;
  // Recomputes both flags from the first conference link (key order) whose
  // conference side is this conference.
  void RefreshProgramLinkFlags();

  bool HasParticipantLink(const ParticipantConfLinkKey& key) const;
  bool HasConferenceLinks() const;
  bool HasConferenceLink(const ConferenceConfLinkKey& key) const;
  // Appends every conference link in key order.
  // REQUIRES: the conference is held by an FCSharedPtr.
  void GetConferenceLinks(std::vector<FCSharedPtr<ConfConfLink>>& out) const;
  // Whether some participant link (key order) has its call indication set.
  bool GetCallingLink() const;
  // The same, skipping the links of participant.
  bool GetCallFromOtherParticipant(const ParticipantKey& participant) const;
  // One pass over the participant links: returns the number of talking links
  // (status with bit 3 cleared is 2 or 3) and counts the linked participants
  // by type group: devices (types 11, 14, 15, 17, 18), main stations (9),
  // 2-wire (12, 22), 4-wire (13, 23).
  uint32_t GetParticipantStatistics(uint32_t& devices, uint32_t& mainStations, uint32_t& twoWire,
                                    uint32_t& fourWire) const;

  // Register or unregister a link. Adding fails (false) once the conference
  // is torn down; OnParticipantLinkAdded / OnConferenceLinkAdded run after.
  bool AddParticipant(const FCSharedPtr<ParticipantConfLink>& link);
  void RemoveParticipant(const FCSharedPtr<ParticipantConfLink>& link);
  bool AddConference(const FCSharedPtr<ConfConfLink>& link);
  void RemoveConference(const FCSharedPtr<ConfConfLink>& link);
  // Closes and empties both local collections, deleting each link through
  // owner (conference links first), then OnTearDown. True when no deletion
  // failed.
  bool TearDownRelationships(ModelOwner& owner);

  // The local collections, walkable under their own locks.
  LocalItemCollection<ParticipantConfLink>& GetParticipantLinks() { return m_ParticipantConfLinks; }
  const LocalItemCollection<ParticipantConfLink>& GetParticipantLinks() const { return m_ParticipantConfLinks; }
  LocalItemCollection<ConfConfLink>& GetConferenceLinkCollection() { return m_ConferenceConfLinks; }
  const LocalItemCollection<ConfConfLink>& GetConferenceLinkCollection() const { return m_ConferenceConfLinks; }

  void PrintOn(std::ostream& out) const;

  // Change hooks for derived classes; the first two are not called here.
  virtual void OnNameAndStatusChanged() = 0;
  virtual void OnStatusChanged() = 0;
  virtual void OnNameChanged() = 0;
  virtual void OnTearDown() = 0;
  virtual void OnParticipantLinkAdded(const FCSharedPtr<ParticipantConfLink>& link, bool isProgram) = 0;
  virtual void OnParticipantLinkRemoved(const FCSharedPtr<ParticipantConfLink>& link) = 0;
  virtual void OnConferenceLinkAdded(const FCSharedPtr<ConfConfLink>& link) = 0;
  virtual void OnConferenceLinkRemoved(const FCSharedPtr<ConfConfLink>& link) = 0;
  virtual void OnAudioDetectionChanged(bool detected) = 0;

 protected:
  const char* GetItemTypeName() const override { return GetTypeName(); }

 private:
  LocalItemCollection<ParticipantConfLink> m_ParticipantConfLinks;
  LocalItemCollection<ConfConfLink> m_ConferenceConfLinks;
  std::set<ParticipantKey> m_audio;  // guarded by DataLock()
  // Recomputes the two flags; the caller holds m_programLinkMutex.
  void RefreshProgramLinkFlagsLocked();

  // Serialises the writers of the two flags (link adds, removals and
  // refreshes), so that a refresh that read the links before an add cannot
  // store its stale answer after the add's. Taken before the conference-link
  // collection's lock, never inside it.
  std::mutex m_programLinkMutex;
  std::atomic<bool> m_hasProgramLink{false};
  std::atomic<bool> m_programLinkIsIFB{false};
};

std::ostream& operator<<(std::ostream& out, const Conference& conference);

}  // namespace Presence

// A static conference (not a stacked group) stays in its collection when it
// is removed without force; it gets data version 0 instead.
template <>
struct ItemKeepRule<Presence::Conference> {
  static bool KeepsWithoutForce(const Presence::Conference& conference) {
    const Presence::ConferenceKey& key = conference.GetKey();
    return key.IsStatic() && !key.IsStacked();
  }
};
