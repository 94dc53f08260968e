// The presence item of one participant (a station, a user of a client
// program or a device): its versioned data, its server and its links to
// conferences. Subclasses (the client layer) implement the change hooks.
// Thread rules: data, server, audio-detected and torn-down flags are guarded
// by the participant type's data lock (shared for getters, exclusive for
// setters); m_ParticipantConfLinks has its own lock. Hooks run with no lock of
// the participant held. Lock order: see presence/collection.h.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "presence/collection.h"
#include "presence/itemdata.h"
#include "presence/keys.h"
#include "presence/modelowner.h"
#include "presence/participantconflink.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class Server;

class Participant : public FcItem<ParticipantKey, ParticipantData>, public FCEnableSharedFromThis<Participant> {
 public:
  static const char* GetTypeName() { return "Participant"; }

  // type is derived from data's name (TypeFromClientName).
  Participant(const ParticipantKey& key, ParticipantData& data);
  ~Participant() override;

  void SerializeKey(JSONValue& object, JSONAllocator& allocator) override;
  // Merges data; on success runs, after the lock, OnStatusChanged (status
  // changed with a server set, or po changed), OnDisplayNameChanged (dname
  // changed with a server), OnParticipantEvents (events or vox changed with a
  // server), in this order. A merge that changes the OXP address goes through
  // the collection's AddOrUpdate, so that its address index follows.
  bool Update(ParticipantData& data) override;

  virtual void SetPotentiallyOffline(bool po);
  virtual bool IsPotentiallyOffline() const;

  // Getters, each under the shared data lock.
  std::string GetName() const;
  std::string GetDisplayName() const;
  OXPAddress GetOXPAddress() const;
  uint32_t GetStatus() const;
  uint32_t GetVox() const;
  // The events with bits 0 and 1 replaced by the low two bits of vox.
  uint32_t GetEvents() const;
  int32_t GetExternalConnectionStatus() const;
  uint32_t GetRole() const;
  bool IsAudioDetected() const;
  FCSharedPtr<Server> GetServer() const;
  std::string GetKeyValueText() const;
  uint32_t GetType() const { return m_type; }
  bool IsTornDown() const;

  // Setters: nothing happens when the value is unchanged; the record's
  // version rises on a change. Hooks as listed run after the lock.
  void SetStatus(uint32_t status);                              // OnStatusChanged, with a server
  void SetEvents(const uint32_t& value, const uint32_t& mask);  // OnParticipantEvents, with a server
  void SetExternalConnectionStatus(int32_t ecs);                // OnExternalConnectionStatus, with a server
  void SetRole(uint32_t role);                                  // no hook
  void SetDisplayName(const std::string& dname);                // OnDisplayNameChanged, with a server
  // On a change also tells the conference of every link with a status above
  // 1, then runs OnAudioDetectionChange.
  void SetAudioDetection(bool detected);
  // Refused (false) once torn down unless server is empty. A non-empty server
  // runs OnServerSet, then OnStatusChanged.
  bool SetServer(const FCSharedPtr<Server>& server);

  // Attaches one of the participant's links (false when torn down); runs
  // OnConferenceLinkAdded.
  bool AddConference(const FCSharedPtr<ParticipantConfLink>& link);
  // Detaches a link, clearing this participant's audio on its conference;
  // runs OnConferenceLinkRemoval first.
  void RemoveConference(const FCSharedPtr<ParticipantConfLink>& link);
  // Leaves the model: closes and empties the links (each deleted through
  // owner), deletes the incomplete links, leaves the server. True when no
  // link deletion failed.
  // REQUIRES: the participant is held by an FCSharedPtr.
  bool TearDownRelationships(ModelOwner& owner);

  // The participant's links, walkable under their own lock.
  LocalItemCollection<ParticipantConfLink>& GetConferenceLinks() { return m_ParticipantConfLinks; }
  const LocalItemCollection<ParticipantConfLink>& GetConferenceLinks() const { return m_ParticipantConfLinks; }

  // "Unknown", "OffLine", ... of the participant's status.
  const char* StatusToString() const;
  static const char* StatusToString(uint32_t status);
  // 0 unless the name is "client_oxr.<type word>[...]".
  static uint32_t TypeFromClientName(const std::string& name);
  // "{ V:n 1-GPI:1 ... }" of an events value as GetEvents returns it.
  static std::string EventsToString(uint32_t events);
  void PrintOn(std::ostream& out) const;

  // Change hooks, implemented by the client layer; each runs with no lock
  // of this participant held.
  virtual void OnStatusChanged() = 0;
  virtual void OnDisplayNameChanged() = 0;
  virtual void OnParticipantEvents() = 0;
  virtual void OnExternalConnectionStatus() = 0;
  virtual void OnConferenceLinkAdded(const FCSharedPtr<ParticipantConfLink>& link) = 0;
  virtual void OnConferenceLinkRemoval(const FCSharedPtr<ParticipantConfLink>& link) = 0;
  virtual void OnServerSet() = 0;
  virtual void OnAudioDetectionChange(bool detected) = 0;

 protected:
  const char* GetItemTypeName() const override { return GetTypeName(); }

 private:
  const uint32_t m_type;
  FCSharedPtr<Server> m_server;  // guarded by DataLock()
  LocalItemCollection<ParticipantConfLink> m_ParticipantConfLinks;
  bool m_audioDetected = false;  // guarded by DataLock()
  bool m_tornDown = false;       // guarded by DataLock()
};

std::ostream& operator<<(std::ostream& out, const Participant& participant);

// The first participant in key order whose OXP address is address, or empty:
// a walk of the whole collection under its shared lock. The manager answers
// the same question from its address index (presence/addressindex.h).
FCSharedPtr<Participant> FindParticipantByOXPAddress(const ItemCollection<Participant>& collection,
                                                     const OXPAddress& address);

}  // namespace Presence
