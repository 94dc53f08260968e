// Presence items whose hooks do nothing, as the client layer's concrete items
// are when nothing listens, and a collection that makes them: what the
// presence benchmarks measure the model with.
#pragma once

#include <memory>

#include "presence/confconflink.h"
#include "presence/conference.h"
#include "presence/manager.h"
#include "presence/participant.h"
#include "presence/participantconflink.h"
#include "presence/server.h"

namespace bench_support {

using namespace Presence;

// Lets the presence model run with nobody listening: each item class keeps its base's constructors
// and overrides the notification hooks with empty bodies, so a measurement holds the model's own
// work plus the virtual calls. QuietManager puts five creator functions into its factory and then
// has the collections built. When such a collection needs an item, BenchCollection::CreateItem
// makes the quiet class. The hooks are marked override, so a changed signature in the model breaks
// the build instead of leaving a hook unused.
class BenchParticipant : public Participant {
 public:
  using Participant::Participant;
  void OnDataChanged(JSONSerializer&) override {}
  void OnStatusChanged() override {}
  void OnDisplayNameChanged() override {}
  void OnParticipantEvents() override {}
  void OnExternalConnectionStatus() override {}
  void OnConferenceLinkAdded(const FCSharedPtr<ParticipantConfLink>&) override {}
  void OnConferenceLinkRemoval(const FCSharedPtr<ParticipantConfLink>&) override {}
  void OnServerSet() override {}
  void OnAudioDetectionChange(bool) override {}
};

// The inherited constructors are what let CreateItem build this class from a key and its data;
// without the using line, make_shared would not compile.
class BenchLink : public ParticipantConfLink {
 public:
  using ParticipantConfLink::ParticipantConfLink;
  void OnDataChanged(JSONSerializer&) override {}
  void OnStatusChanged() override {}
  void OnVolumeChanged(uint16_t) override {}
  void OnMuteChanged() override {}
  void OnIFBDimLevelChanged() override {}
  void OnCallIndicationChanged() override {}
  void OnRMKIndication() override {}
  void OnConferenceEvents() override {}
  void OnRelationshipsComplete() override {}
};

class BenchConfLink : public ConfConfLink {
 public:
  using ConfConfLink::ConfConfLink;
  void OnDataChanged(JSONSerializer&) override {}
  void OnIFBDimLevelChanged() override {}
};

class BenchConference : public Conference {
 public:
  using Conference::Conference;
  void OnDataChanged(JSONSerializer&) override {}
  void OnNameAndStatusChanged() override {}
  void OnStatusChanged() override {}
  void OnNameChanged() override {}
  void OnTearDown() override {}
  // The link arrives by reference and stays unnamed, so the hook takes no share in its ownership.
  void OnParticipantLinkAdded(const FCSharedPtr<ParticipantConfLink>&, bool) override {}
  void OnParticipantLinkRemoved(const FCSharedPtr<ParticipantConfLink>&) override {}
  void OnConferenceLinkAdded(const FCSharedPtr<ConfConfLink>&) override {}
  void OnConferenceLinkRemoved(const FCSharedPtr<ConfConfLink>&) override {}
  void OnAudioDetectionChanged(bool) override {}
};

class BenchServer : public Server {
 public:
  using Server::Server;
  void OnDataChanged(JSONSerializer&) override {}
  void OnNameChanged() override {}
  void OnStatusChanged() override {}
  void OnOXPAddressChanged() override {}
  void OnIPAddressChanged() override {}
  void OnPotentiallyOfflineChanged() override {}
};

// T selects the model collection to derive from, and Concrete is the class really built. Concrete
// must be constructible from T's key and data, and a shared pointer to it must convert to ItemPtr,
// or the build fails.
template <class T, class Concrete>
class BenchCollection : public ItemCollection<T> {
 protected:
  typename ItemCollection<T>::ItemPtr CreateItem(const typename ItemCollection<T>::Key& key,
                                                 typename ItemCollection<T>::Data& data) override {
    // The data goes on as the caller's own object, not a copy made here.
    return std::make_shared<Concrete>(key, data);
  }
};

// A presence manager whose collections make the quiet items above.
class QuietManager : public Manager {
 public:
  // The creators are assigned before CreateCollections runs, so they are in place when it is
  // called. Each lambda ignores the manager it is given and keeps no pointer to the new
  // collection, so ownership passes to its caller.
  QuietManager() {
    m_factory.CreateServerCollection = [](Manager&) { return new BenchCollection<Server, BenchServer>; };
    m_factory.CreateParticipantCollection = [](Manager&) { return new BenchCollection<Participant, BenchParticipant>; };
    m_factory.CreateConferenceCollection = [](Manager&) { return new BenchCollection<Conference, BenchConference>; };
    m_factory.CreateParticipantConfLinkCollection = [](Manager&) {
      return new BenchCollection<ParticipantConfLink, BenchLink>;
    };
    m_factory.CreateConfConfLinkCollection = [](Manager&) { return new BenchCollection<ConfConfLink, BenchConfLink>; };
    CreateCollections();
  }
};

}  // namespace bench_support
