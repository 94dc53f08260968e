// The station's presence items: the model's items plus what a station does
// with them. Its own participants keep the data connection of their host
// connection and send requests through it; participant-conference links turn
// volume and mute changes into playback volumes in the local calls and into
// volume messages for the host; conferences re-apply those volumes when
// links come and go. Every other hook only logs. The station application
// derives its own items from these five classes; the concrete classes at the
// end are what the collections of this layer make when no other factory is
// installed.
// Thread rules: hooks run on the thread that changes the model; the
// volume-stable timer fires on the scheduler thread. A participant's data
// connection reference has its own small lock and is locked for each use, so
// a connection destroyed meanwhile is simply found expired. Hooks that an
// item's Update runs hold its collection in upgrade mode: nothing here looks
// up or changes the collection of the item whose hook runs; a conference's
// links are copied under that list's lock and acted on after it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/clientconnection.h"
#include "presence/collection.h"
#include "presence/confconflink.h"
#include "presence/conference.h"
#include "presence/participant.h"
#include "presence/participantconflink.h"
#include "presence/server.h"
#include "runtime/pnotifier.h"
#include "twfc/fctimer.h"

namespace IClient {

class Manager;

class Server : public Presence::Server {
 public:
  using Presence::Server::Server;
  ~Server() override;

  void OnNameChanged() override;
  void OnStatusChanged() override;
  void OnOXPAddressChanged() override;
  void OnIPAddressChanged() override;
  void OnPotentiallyOfflineChanged() override;
};

class Conference : public Presence::Conference {
 public:
  using Presence::Conference::Conference;
  ~Conference() override;

  void OnNameAndStatusChanged() override;
  void OnStatusChanged() override;
  void OnNameChanged() override;
  void OnTearDown() override;
  // Unless the conference is a program: UpdateVolumeBothWays(link).
  void OnParticipantLinkAdded(const FCSharedPtr<Presence::ParticipantConfLink>& link, bool isProgram) override;
  // Every participant still in the conference stops hearing the link's
  // participant for this conference.
  void OnParticipantLinkRemoved(const FCSharedPtr<Presence::ParticipantConfLink>& link) override;
  void OnConferenceLinkAdded(const FCSharedPtr<Presence::ConfConfLink>& link) override;
  void OnConferenceLinkRemoved(const FCSharedPtr<Presence::ConfConfLink>& link) override;
  void OnAudioDetectionChanged(bool detected) override;

  // Re-applies the playback volumes between the link's participant and each
  // other participant of the conference, both ways: a local listener hears
  // another at its own effective link volume, and a listen-only talker at 0.
  void UpdateVolumeBothWays(const FCSharedPtr<Presence::ParticipantConfLink>& link);
  // Re-applies the volume at which the link's participant hears the other
  // talkers of the conference: the link's effective volume.
  void UpdateVolume(const FCSharedPtr<Presence::ParticipantConfLink>& link);
  // The same with a given volume in place of the link's own (muting sets 0
  // without touching the stored volume).
  void UpdateVolume(const FCSharedPtr<Presence::ParticipantConfLink>& link, uint16_t volume);

 private:
  // The conference's links, copied under the list's lock.
  std::vector<FCSharedPtr<Presence::ParticipantConfLink>> LinksSnapshot() const;
};

class ConfConfLink : public Presence::ConfConfLink {
 public:
  using Presence::ConfConfLink::ConfConfLink;
  void OnIFBDimLevelChanged() override;
};

class Participant : public Presence::Participant {
 public:
  // connection may be empty: the participant is then remote until
  // ResetOXPDataConnection.
  Participant(const Presence::ParticipantKey& key, Presence::ParticipantData& data,
              const std::shared_ptr<IDataConnection>& connection);

  // Makes the participant local on this connection (a remote one is
  // up-converted). The same live connection again changes nothing.
  // REQUIRES: connection is not empty (fatal assertion "pConn").
  void ResetOXPDataConnection(const std::shared_ptr<IDataConnection>& connection);
  bool IsLocal() const;
  // The live data connection, or empty (remote or expired).
  std::shared_ptr<IDataConnection> GetDataConnection() const;

  // Sends the request from this participant's OXP address to its server's.
  // Remote participants, expired connections, a missing server and failed
  // writes send nothing; each logs one line. Nothing is retried.
  void SendRawDataTo(const RequestMessage& message);
  // Sets, in this participant's call, the volume of other's audio for the
  // conference; negative removes it. Only a local participant with a live
  // connection does anything.
  void SetVolume(const Presence::Participant& other, const Presence::Conference& conference, int32_t volume);

  void OnStatusChanged() override;
  void OnDisplayNameChanged() override;
  void OnParticipantEvents() override;
  void OnExternalConnectionStatus() override;
  void OnConferenceLinkAdded(const FCSharedPtr<Presence::ParticipantConfLink>& link) override;
  // A local participant stops hearing anyone for the link's conference.
  void OnConferenceLinkRemoval(const FCSharedPtr<Presence::ParticipantConfLink>& link) override;
  void OnServerSet() override;
  void OnAudioDetectionChange(bool detected) override;

 private:
  mutable std::mutex m_connectionMutex;
  bool m_isLocal;                                   // guarded by m_connectionMutex
  std::weak_ptr<IDataConnection> m_dataConnection;  // guarded by m_connectionMutex
};

class ParticipantConfLink : public Presence::ParticipantConfLink {
 public:
  static constexpr int64_t kVolumeStableMs = 1000;

  ParticipantConfLink(const Presence::ParticipantConfLinkKey& key, Presence::ParticipantConfLinkData& data);
  ~ParticipantConfLink() override;

  // Re-applies the conference's volumes once the link is in effect.
  void OnStatusChanged() override;
  // A volume that comes up from 0 goes to the host at once; any other
  // change only after it has been stable for a second.
  void OnVolumeChanged(uint16_t oldVolume) override;
  void OnMuteChanged() override;
  void OnIFBDimLevelChanged() override;
  void OnCallIndicationChanged() override;
  void OnRMKIndication() override;
  void OnConferenceEvents() override;
  // Local participants of the types that mix at full level get volume 10000.
  void OnRelationshipsComplete() override;
  // The volume has been stable: the host learns the effective volume.
  virtual void OnVolumeStableTimeout();

  // Sends the volume to the host for the link's conference through the
  // link's participant (only a local one reaches the host).
  void SendVolume(uint16_t volume);

  class OnVolumeStableTimeout_PNotifier : public PNotifierFunction {
   public:
    explicit OnVolumeStableTimeout_PNotifier(ParticipantConfLink* link) : PNotifierFunction(link) {}
    void Call(PObject&, intptr_t) const override {
      static_cast<ParticipantConfLink*>(m_target)->OnVolumeStableTimeout();
    }
  };

 protected:
  FCTimer m_volumeStableTimer;
};

// The concrete items the layer's collections make: the data-changed hook
// does nothing.
class Server_ : public Server {
 public:
  using Server::Server;
  void OnDataChanged(JSONSerializer&) override {}
};
class Conference_ : public Conference {
 public:
  using Conference::Conference;
  void OnDataChanged(JSONSerializer&) override {}
};
class Participant_ : public Participant {
 public:
  using Participant::Participant;
  void OnDataChanged(JSONSerializer&) override {}
};
class ParticipantConfLink_ : public ParticipantConfLink {
 public:
  using ParticipantConfLink::ParticipantConfLink;
  void OnDataChanged(JSONSerializer&) override {}
};
class ConfConfLink_ : public ConfConfLink {
 public:
  using ConfConfLink::ConfConfLink;
  void OnDataChanged(JSONSerializer&) override {}
};

class ServerCollection : public ItemCollection<Presence::Server> {
 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override;
};
class ConferenceCollection : public ItemCollection<Presence::Conference> {
 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override;
};
class ConferenceConfLinkCollection : public ItemCollection<Presence::ConfConfLink> {
 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override;
};
class ParticipantConfLinkCollection : public ItemCollection<Presence::ParticipantConfLink> {
 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override;
};
// A new participant takes the data connection queued for its key, so the
// station's own participant is local from its construction.
class ParticipantCollection : public ItemCollection<Presence::Participant> {
 public:
  explicit ParticipantCollection(Manager& manager) : m_manager(manager) {}

 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override;

 private:
  Manager& m_manager;
};

}  // namespace IClient
