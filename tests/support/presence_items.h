// Concrete presence items and collections for tests: every change hook is
// recorded (with whether the item type's data lock was free when it ran),
// and a small model owner wires and deletes links the way the presence
// manager does, so that teardown paths can be driven without the manager.
// Thread rules: the hook records are guarded by their own mutex; the items
// follow the presence model's rules.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "presence/collection.h"
#include "presence/confconflink.h"
#include "presence/conference.h"
#include "presence/participant.h"
#include "presence/participantconflink.h"
#include "presence/server.h"
#include "support/presence_json.h"

namespace presence_test {

// The hooks an item ran, in order. A name gets the suffix " LOCKED" when the
// item type's data lock was held by someone while the hook ran.
class HookRecorder {
 public:
  // The caller works out lockFree before the call, so this method only stores the result. For
  // example, Record("OnMuteChanged", false) stores "OnMuteChanged LOCKED". The mutex is held for
  // the append alone, which lets hooks running on different threads share one recorder.
  void Record(const std::string& hook, bool lockFree) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hooks.push_back(lockFree ? hook : hook + " LOCKED");
  }
  // Swaps the stored list with an empty one under the mutex, so a hook recorded meanwhile lands
  // either in this result or in the next one, not in both. A second call straight after gives an
  // empty list, so a test can call it once to drop the hooks of its setup.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> hooks;
    hooks.swap(m_hooks);
    return hooks;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_hooks;
};

// True when nobody holds the data lock of item type T (tried, then released).
template <class T>
bool DataLockFree() {
  // Tries the lock instead of waiting for it, so that a hook run under the lock gets reported and
  // not stuck. The answer holds for this moment only: an unrelated thread that has the lock right
  // now also makes it false.
  if (!T::DataLock().try_lock()) return false;
  T::DataLock().unlock();
  return true;
}

// Data changes do not go into the hook list. They are counted in dataChanges and their JSON is
// kept in lastChange, so a test can compare the hook order without them.
class TestParticipant : public Presence::Participant {
 public:
  using Participant::Participant;
  HookRecorder hooks;

  // Runs inside a setter, which holds the data lock: the serializer must
  // not take it again.
  void OnDataChanged(JSONSerializer& serializer) override {
    // These two fields are outside the recorder's mutex, so read them from a test only when no
    // setter is running on another thread.
    ++dataChanges;
    // The serializer writes into a fresh empty object each time, and the text replaces the
    // previous one. After three changes dataChanges has grown by 3, but lastChange holds the third
    // alone.
    lastChange = test_support::ToJsonText(
        [&](Presence::JSONValue& o, Presence::JSONAllocator& a) { serializer.SerializeTo(o, a); });
  }
  void OnStatusChanged() override { Record("OnStatusChanged"); }
  void OnDisplayNameChanged() override { Record("OnDisplayNameChanged"); }
  void OnParticipantEvents() override { Record("OnParticipantEvents"); }
  void OnExternalConnectionStatus() override { Record("OnExternalConnectionStatus"); }
  void OnConferenceLinkAdded(const FCSharedPtr<Presence::ParticipantConfLink>&) override {
    Record("OnConferenceLinkAdded");
  }
  void OnConferenceLinkRemoval(const FCSharedPtr<Presence::ParticipantConfLink>&) override {
    Record("OnConferenceLinkRemoval");
  }
  void OnServerSet() override { Record("OnServerSet"); }
  // The flag becomes part of the recorded name, "OnAudioDetectionChange 1" or
  // "OnAudioDetectionChange 0", so the two directions can be told apart in the list.
  void OnAudioDetectionChange(bool detected) override {
    Record(std::string("OnAudioDetectionChange ") + (detected ? "1" : "0"));
  }
  int dataChanges = 0;
  std::string lastChange;

 private:
  // The lock test is an argument, so it is finished before the recorder takes its own mutex. It
  // looks at the lock of Presence::Participant, the type whose setters run these hooks.
  void Record(const std::string& hook) { hooks.Record(hook, DataLockFree<Presence::Participant>()); }
};

class TestParticipantConfLink : public Presence::ParticipantConfLink {
 public:
  using ParticipantConfLink::ParticipantConfLink;
  HookRecorder hooks;

  // Left empty, so data changes of a link leave no trace in hooks.
  void OnDataChanged(JSONSerializer&) override {}
  void OnStatusChanged() override { Record("OnStatusChanged"); }
  // Keeps the volume before the change, as the base class passes it: a change away from 40 is
  // recorded as "OnVolumeChanged 40". The new value has to be read from the link itself.
  void OnVolumeChanged(uint16_t oldVolume) override { Record("OnVolumeChanged " + std::to_string(oldVolume)); }
  void OnMuteChanged() override { Record("OnMuteChanged"); }
  void OnIFBDimLevelChanged() override { Record("OnIFBDimLevelChanged"); }
  void OnCallIndicationChanged() override { Record("OnCallIndicationChanged"); }
  void OnRMKIndication() override { Record("OnRMKIndication"); }
  void OnConferenceEvents() override { Record("OnConferenceEvents"); }
  void OnRelationshipsComplete() override { Record("OnRelationshipsComplete"); }

 private:
  // Tests the lock of the link type only. A lock held on participants or conferences does not add
  // the suffix here.
  void Record(const std::string& hook) { hooks.Record(hook, DataLockFree<Presence::ParticipantConfLink>()); }
};

class TestConfConfLink : public Presence::ConfConfLink {
 public:
  using ConfConfLink::ConfConfLink;
  HookRecorder hooks;

  void OnDataChanged(JSONSerializer&) override {}
  void OnIFBDimLevelChanged() override { hooks.Record("OnIFBDimLevelChanged", DataLockFree<Presence::ConfConfLink>()); }
};

class TestConference : public Presence::Conference {
 public:
  using Conference::Conference;
  HookRecorder hooks;

  void OnDataChanged(JSONSerializer&) override {}
  void OnNameAndStatusChanged() override { Record("OnNameAndStatusChanged"); }
  void OnStatusChanged() override { Record("OnStatusChanged"); }
  void OnNameChanged() override { Record("OnNameChanged"); }
  void OnTearDown() override { Record("OnTearDown"); }
  // The link itself is not recorded, only whether it was added as a program link:
  // "OnParticipantLinkAdded 1" if so, otherwise "OnParticipantLinkAdded 0".
  void OnParticipantLinkAdded(const FCSharedPtr<Presence::ParticipantConfLink>&, bool isProgram) override {
    Record(std::string("OnParticipantLinkAdded ") + (isProgram ? "1" : "0"));
  }
  void OnParticipantLinkRemoved(const FCSharedPtr<Presence::ParticipantConfLink>&) override {
    Record("OnParticipantLinkRemoved");
  }
  void OnConferenceLinkAdded(const FCSharedPtr<Presence::ConfConfLink>&) override { Record("OnConferenceLinkAdded"); }
  void OnConferenceLinkRemoved(const FCSharedPtr<Presence::ConfConfLink>&) override {
    Record("OnConferenceLinkRemoved");
  }
  void OnAudioDetectionChanged(bool detected) override {
    Record(std::string("OnAudioDetectionChanged ") + (detected ? "1" : "0"));
  }

 private:
  void Record(const std::string& hook) { hooks.Record(hook, DataLockFree<Presence::Conference>()); }
};

class TestServer : public Presence::Server {
 public:
  using Server::Server;
  HookRecorder hooks;

  void OnDataChanged(JSONSerializer&) override {}
  void OnNameChanged() override { Record("OnNameChanged"); }
  void OnStatusChanged() override { Record("OnStatusChanged"); }
  void OnOXPAddressChanged() override { Record("OnOXPAddressChanged"); }
  void OnIPAddressChanged() override { Record("OnIPAddressChanged"); }
  void OnPotentiallyOfflineChanged() override { Record("OnPotentiallyOfflineChanged"); }

 private:
  void Record(const std::string& hook) { hooks.Record(hook, DataLockFree<Presence::Server>()); }
};

// A collection that makes Concrete items and records its notifications
// (with whether its own lock was free when they ran).
template <class T, class Concrete>
class TestCollection : public ItemCollection<T> {
 public:
  using typename ItemCollection<T>::ItemPtr;
  HookRecorder notifications;

 protected:
  // Every item this factory makes is a Concrete. The static casts in MiniModel's Add, Join and
  // Link methods depend on that, so returning another type here would make them invalid.
  ItemPtr CreateItem(const typename ItemCollection<T>::Key& key, typename ItemCollection<T>::Data& data) override {
    return std::make_shared<Concrete>(key, data);
  }
  void Notify(CollectionNotification code, const ItemPtr& item) override {
    // Indexed by the numeric value of the notification code, so the order must match the
    // CollectionNotification enumerators from 0 to 3. A new enumerator needs a name here, or the
    // lookup reads past the array.
    static const char* const kNames[] = {"added", "updated", "removed", "cleared"};
    // This is the collection's own lock, not the data lock of the item type that the item hooks
    // test. It is released at once, before the text is built.
    bool free = this->GetLock().try_lock();
    if (free) this->GetLock().unlock();
    std::ostringstream text;
    // The word and the key are joined without a space. The item is dereferenced for each code,
    // "cleared" included, so a notification must come with an item.
    text << kNames[static_cast<int>(code)] << item->GetKey();
    notifications.Record(text.str(), free);
  }
};

using ParticipantCollection = TestCollection<Presence::Participant, TestParticipant>;
using ParticipantConfLinkCollection = TestCollection<Presence::ParticipantConfLink, TestParticipantConfLink>;
using ConfConfLinkCollection = TestCollection<Presence::ConfConfLink, TestConfConfLink>;
using ConferenceCollection = TestCollection<Presence::Conference, TestConference>;
using ServerCollection = TestCollection<Presence::Server, TestServer>;

// The five collections and the deletions that items call back into, done
// as the presence manager does them.
class MiniModel : public Presence::ModelOwner {
 public:
  MiniModel() = default;
  MiniModel(const MiniModel&) = delete;
  MiniModel& operator=(const MiniModel&) = delete;
  // Breaks the cycles between items (as the model's reset does), so that
  // everything a test built is freed.
  ~MiniModel() override { Reset(); }

  // Relationships are torn down before each collection of servers, participants and conferences is
  // emptied, because items and links hold shared pointers to each other and would otherwise keep
  // themselves alive. Calling it on an empty model does nothing harmful, so a test may call it
  // before the destructor does.
  void Reset() {
    // The comma expression runs the teardown and then hands true back to ForEach, like the longer
    // lambdas below.
    servers.ForEach([this](const FCSharedPtr<Presence::Server>& s) { return s->TearDownRelationships(*this), true; });
    servers.RemoveAll(false);
    // The participants are copied out first because their teardown receives this model and can
    // call its Delete methods, which change the collections. With the walk already over, such a
    // removal cannot disturb it, and the copied pointers keep each participant alive until its
    // teardown returns.
    std::vector<FCSharedPtr<Presence::Participant>> leftParticipants;
    participants.ForEach([&](const FCSharedPtr<Presence::Participant>& p) {
      leftParticipants.push_back(p);
      return true;
    });
    for (auto& participant : leftParticipants) participant->TearDownRelationships(*this);
    participants.RemoveAll(false);
    // Same two steps as for participants, and for the same reason: collect first, then tear down.
    std::vector<FCSharedPtr<Presence::Conference>> leftConferences;
    conferences.ForEach([&](const FCSharedPtr<Presence::Conference>& c) {
      leftConferences.push_back(c);
      return true;
    });
    for (auto& conference : leftConferences) conference->TearDownRelationships(*this);
    conferences.RemoveAll(false);
    // The links go last. Teardown may already have deleted some through the callbacks, and these
    // calls drop those that remain.
    participantLinks.RemoveAll(false);
    conferenceLinks.RemoveAll(false);
  }

  ParticipantCollection participants;
  ParticipantConfLinkCollection participantLinks;
  ConfConfLinkCollection conferenceLinks;
  ConferenceCollection conferences;
  ServerCollection servers;

  FCSharedPtr<TestServer> AddServer(uint32_t id, const std::string& name = "host",
                                    const std::string& address = "10.0.0.1:6001") {
    // Each server gets the same OXP address, whatever its id. The last group is 0, while
    // AddParticipant puts the id there, so use participant ids above 0 to keep the addresses
    // apart.
    Presence::ServerData data(name, "1.0", OXPAddress::FromGroups(0xa, 1, 7, 0), address);
    return std::static_pointer_cast<TestServer>(servers.AddOrUpdate(Presence::ServerKey(id), data));
  }
  FCSharedPtr<TestParticipant> AddParticipant(uint32_t id, const std::string& name = "client_oxr.bp.1") {
    // The id shows up in both the text and the address: id 5 gives "P5" and a last address group
    // of 5. The default name is the same for each participant, so pass one when a test needs to
    // tell names apart.
    Presence::ParticipantData data(name, "P" + std::to_string(id), OXPAddress::FromGroups(0xa, 1, 7, id), 4, 0);
    return std::static_pointer_cast<TestParticipant>(participants.AddOrUpdate(Presence::ParticipantKey(id), data));
  }
  FCSharedPtr<TestConference> AddConference(uint32_t id, const std::string& name = "") {
    // An empty name is replaced by one made from the id, "C7" for id 7, so this helper cannot make
    // a conference without a name.
    Presence::ConferenceData data(name.empty() ? "C" + std::to_string(id) : name);
    return std::static_pointer_cast<TestConference>(conferences.AddOrUpdate(Presence::ConferenceKey(id), data));
  }
  // Creates the link and registers it on both ends.
  FCSharedPtr<TestParticipantConfLink> Join(const FCSharedPtr<Presence::Participant>& participant,
                                            const FCSharedPtr<Presence::Conference>& conference, uint32_t status) {
    Presence::ParticipantConfLinkData data(status, Presence::IFB_UNKNOWN, false, false);
    // The key is the pair of both ends' keys, so joining the same participant and conference again
    // addresses the same link. Both pointers must be non-null.
    auto link = std::static_pointer_cast<TestParticipantConfLink>(participantLinks.AddOrUpdate(
        Presence::ParticipantConfLinkKey(participant->GetKey(), conference->GetKey()), data));
    // The link learns both ends before either end learns of the link, so code that runs inside
    // AddConference or AddParticipant finds it complete.
    link->SetConference(conference);
    link->SetParticipant(participant);
    participant->AddConference(link);
    conference->AddParticipant(link);
    return link;
  }
  // The link has a direction: conference comes first in the key and program second, so swapping
  // the arguments names a different link. Both ends register it through the same AddConference
  // call.
  FCSharedPtr<TestConfConfLink> Link(const FCSharedPtr<Presence::Conference>& conference,
                                     const FCSharedPtr<Presence::Conference>& program, int32_t ifbDim) {
    Presence::ConferenceConfLinkData data(ifbDim);
    auto link = std::static_pointer_cast<TestConfConfLink>(
        conferenceLinks.AddOrUpdate(Presence::ConferenceConfLinkKey(conference->GetKey(), program->GetKey()), data));
    link->SetConference(conference);
    link->SetProgram(program);
    conference->AddConference(link);
    program->AddConference(link);
    return link;
  }

  bool DeleteParticipant(const Presence::ParticipantKey& key) override {
    // Counted before the lookup, so calls for an unknown key count too, although they return
    // false.
    ++deletedParticipants;
    auto participant = participants.Find(key);
    if (!participant) return false;
    // The order is status, teardown, removal: the status changes while the participant still has
    // its relationships. The local shared pointer keeps it alive until the end.
    participant->SetStatus(Presence::PRESENCE_STATUS_OFFLINE);
    participant->TearDownRelationships(*this);
    return participants.Remove(participant);
  }
  bool DeleteParticipantConfLink(const FCSharedPtr<Presence::ParticipantConfLink>& link) override {
    if (!link) return false;
    // The link is marked as leaving while it is still attached to its ends, since the next call
    // detaches it. A null link is refused above with false.
    link->SetStatus(Presence::CONF_REQUEST_LEAVE, false);
    link->TearDownRelationships();
    return participantLinks.Remove(link);
  }
  // Only counts the request and reports success. Nothing is deleted, and the key is ignored.
  bool DeleteIncompleteParticipantConfLink(const Presence::ParticipantKey&) override {
    ++incompleteDeletions;
    return true;
  }
  // Unlike a participant link, this one has no status to set first, so it is just detached and
  // removed.
  bool DeleteConfConfLink(const FCSharedPtr<Presence::ConfConfLink>& link) override {
    if (!link) return false;
    link->TearDownRelationships();
    return conferenceLinks.Remove(link);
  }

  // Reset does not clear these counts, and callbacks made during a Reset add to them. Compare
  // differences if a test resets the model midway.
  int deletedParticipants = 0;
  int incompleteDeletions = 0;
};

}  // namespace presence_test
