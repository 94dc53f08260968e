// The presence manager's object: its collections and their factories, the
// inventory JSON, the text dump and the name tables.
#include "presence/manager.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/assert.hpp>
#include <boost/chrono.hpp>
#include <boost/thread/locks.hpp>
#include <ostream>
#include <utility>
#include <vector>

#include "presence/names.h"
#include "twfc/fctrace.h"

namespace Presence {

namespace {

// A derived manager installs its own factories; reaching a default is a
// programming error of the station.
ItemCollection<Server>* CreateServerCollectionDefault(Manager&) {
  BOOST_ASSERT(false);
  return nullptr;
}
ItemCollection<Participant>* CreateParticipantCollectionDefault(Manager&) {
  BOOST_ASSERT(false);
  return nullptr;
}
ItemCollection<Conference>* CreateConferenceCollectionDefault(Manager&) {
  BOOST_ASSERT(false);
  return nullptr;
}
ItemCollection<ParticipantConfLink>* CreateParticipantConfLinkCollectionDefault(Manager&) {
  BOOST_ASSERT(false);
  return nullptr;
}
ItemCollection<ConfConfLink>* CreateConfConfLinkCollectionDefault(Manager&) {
  BOOST_ASSERT(false);
  return nullptr;
}

// Adds one section object to out: one member per item, named by its key's
// plain text, holding the item's key and data members.
template <class T>
void AddSection(JSONValue& out, const char* name, const ItemCollection<T>& collection, JSONAllocator& allocator,
                const std::function<bool(const T&)>& select) {
  // The section is built apart from out and attached once the visit is done. T has to be named at
  // the call, because neither nullptr nor a lambda lets the compiler deduce it through the
  // std::function parameter.
  JSONValue section(rapidjson::kObjectType);
  collection.ForEach([&](const FCSharedPtr<T>& item) {
    // An empty select means no filter; it is tested first because calling an empty std::function
    // throws. A filtered item returns true as well, so the visit goes on to the next one.
    if (select && !select(*item)) return true;
    JSONValue member(rapidjson::kObjectType);
    item->SerializeTo(member, allocator);
    // The allocator makes the JSON value copy the key text. Without the copy it would point into
    // the temporary string, which is gone at the end of this statement. AddMember then moves
    // member into the section.
    section.AddMember(JSONValue(item->GetKey().ToString().c_str(), allocator), member, allocator);
    return true;
  });
  // A collection without matching items still gets its member, as an empty object. AddMember does
  // not look for an existing name, so adding the same section twice to one object would give it
  // two members of that name.
  out.AddMember(JSONValue(name, allocator), section, allocator);
}

// The items of a collection, taken under its shared lock, or false when the
// lock could not be had within timeoutMs. The timed attempt only probes the
// lock: the copy is taken under a lock of its own, so that a writer that
// queues up in between cannot deadlock the dump against itself.
template <class T>
bool SnapshotWithin(const ItemCollection<T>& collection, uint32_t timeoutMs, std::vector<FCSharedPtr<T>>& items) {
  {
    boost::shared_lock<boost::shared_mutex> probe(collection.GetLock(), boost::defer_lock);
    // The deadline is taken once from the steady clock, so a change of the system time neither
    // shortens nor stretches the wait. On a time-out items is left as it was.
    if (!probe.try_lock_until(boost::chrono::steady_clock::now() + boost::chrono::milliseconds(timeoutMs))) {
      return false;
    }
  }
  // Copying the shared pointers keeps the items alive after the collection's lock is released, so
  // the slow printing can run without it. An item removed in the meantime is still printed. The
  // items are appended, so callers pass an empty vector.
  collection.ForEach([&](const FCSharedPtr<T>& item) {
    items.push_back(item);
    return true;
  });
  return true;
}

template <class T>
void WriteSection(std::ostream& out, const char* title, const std::vector<FCSharedPtr<T>>& items) {
  // The count comes from the same vector as the lines below it, so the two agree even while the
  // collection changes. Two servers give "Servers (2):" and two tabbed lines, with no newline
  // after the last.
  out << "\n\n" << title << " (" << items.size() << "):";
  for (const auto& item : items) {
    out << "\n\t";
    item->PrintOn(out);
  }
}

template <class T>
void DumpCollection(std::ostream& out, const ItemCollection<T>& collection, uint32_t timeoutMs, const char* title,
                    const char* failure) {
  std::vector<FCSharedPtr<T>> items;
  // A time-out costs this one section: the failure text, which brings its own leading blank line,
  // takes its place and the caller goes on with the next collection.
  if (!SnapshotWithin(collection, timeoutMs, items)) {
    out << failure;
    return;
  }
  WriteSection(out, title, items);
}

}  // namespace

// Each entry starts with a callable default, so an entry the owner forgot passes the check for
// empty functions in CreateCollections and stops at the default's own assertion when it is called.
CollectionFactory::CollectionFactory()
    : CreateServerCollection(&CreateServerCollectionDefault),
      CreateParticipantCollection(&CreateParticipantCollectionDefault),
      CreateConferenceCollection(&CreateConferenceCollectionDefault),
      CreateParticipantConfLinkCollection(&CreateParticipantConfLinkCollectionDefault),
      CreateConfConfLinkCollection(&CreateConfConfLinkCollectionDefault) {}

Manager::Manager() = default;

// The explicit resets replace the implicit order, which is the reverse of declaration. That order
// would destroy the address index first, while the participant collection it is attached to still
// existed. Resetting an empty pointer does nothing, so a manager that never ran CreateCollections
// is destroyed the same way.
Manager::~Manager() {
  m_ParticipantConfLinkCollection.reset();
  m_ConfConfLinkCollection.reset();
  m_ParticipantCollection.reset();
  // The index holds the participants too: they go now, as they did before it.
  m_participantsByAddress.Cleared();
  m_ConferenceCollection.reset();
  m_ServerCollection.reset();
}

void Manager::CreateCollections() {
  // These checks come before the first reset because a second call would otherwise delete live
  // collections and the items they hold.
  BOOST_ASSERT(m_ServerCollection == nullptr);
  BOOST_ASSERT(m_ParticipantCollection == nullptr);
  BOOST_ASSERT(m_ConferenceCollection == nullptr);
  BOOST_ASSERT(m_ParticipantConfLinkCollection == nullptr);
  BOOST_ASSERT(m_ConfConfLinkCollection == nullptr);
  // An entry that holds no function at all is as fatal as a default one.
  BOOST_ASSERT(m_factory.CreateServerCollection && m_factory.CreateParticipantCollection &&
               m_factory.CreateConferenceCollection && m_factory.CreateParticipantConfLinkCollection &&
               m_factory.CreateConfConfLinkCollection);

  // Each factory gets a manager that is still being filled: the server factory sees no collection
  // at all, the conference factory sees servers and participants. A factory must not use a
  // collection created after its own.
  m_ServerCollection.reset(m_factory.CreateServerCollection(*this));
  BOOST_ASSERT_MSG(m_ServerCollection != nullptr, "m_ServerCollection = m_factory.CreateServerCollection(*this)");
  m_ParticipantCollection.reset(m_factory.CreateParticipantCollection(*this));
  BOOST_ASSERT_MSG(m_ParticipantCollection != nullptr,
                   "m_ParticipantCollection = m_factory.CreateParticipantCollection(*this)");
  // The index is attached here, before other threads may use the manager, because the lookup of a
  // participant by address reads the index instead of walking the collection.
  m_ParticipantCollection->AttachIndex(&m_participantsByAddress);
  m_ConferenceCollection.reset(m_factory.CreateConferenceCollection(*this));
  BOOST_ASSERT_MSG(m_ConferenceCollection != nullptr,
                   "m_ConferenceCollection = m_factory.CreateConferenceCollection(*this)");
  m_ParticipantConfLinkCollection.reset(m_factory.CreateParticipantConfLinkCollection(*this));
  BOOST_ASSERT_MSG(m_ParticipantConfLinkCollection != nullptr,
                   "m_ParticipantConfLinkCollection = m_factory.CreateParticipantConfLinkCollection(*this)");
  m_ConfConfLinkCollection.reset(m_factory.CreateConfConfLinkCollection(*this));
  BOOST_ASSERT_MSG(m_ConfConfLinkCollection != nullptr,
                   "m_ConfConfLinkCollection = m_factory.CreateConfConfLinkCollection(*this)");
}

// Each section is a separate visit, so the inventory is not one snapshot of the model. A
// participant and its link added between the visits can show up as a link whose participant is not
// listed.
void Manager::PrintInventoryOn(JSONValue& out, JSONAllocator& allocator, bool /*detail*/) {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  BOOST_ASSERT(m_ParticipantCollection != nullptr);
  BOOST_ASSERT(m_ConferenceCollection != nullptr);
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  BOOST_ASSERT(m_ConfConfLinkCollection != nullptr);
  AddSection<Server>(out, "servers", *m_ServerCollection, allocator, nullptr);
  // This filter and the next are exact opposites, so a key belongs to one of the two sections:
  // 0xFFFF goes under "conferences", 0x10000 under "programs".
  AddSection<Conference>(out, "conferences", *m_ConferenceCollection, allocator,
                         [](const Conference& c) { return !c.GetKey().IsProgram(); });
  AddSection<Conference>(out, "programs", *m_ConferenceCollection, allocator,
                         [](const Conference& c) { return c.GetKey().IsProgram(); });
  AddSection<Participant>(out, "participants", *m_ParticipantCollection, allocator, nullptr);
  AddSection<ParticipantConfLink>(out, "participantLinks", *m_ParticipantConfLinkCollection, allocator, nullptr);
  AddSection<ConfConfLink>(out, "conferenceLinks", *m_ConfConfLinkCollection, allocator, nullptr);
}

void Manager::PrintOn(std::ostream& out, bool detail, int format) {
  if (format == DUMP_JSON) {
    JSONDocument document;
    // A new document holds null, and members can be added to an object only. The call below is
    // virtual, so a derived manager's own inventory is what gets written.
    document.SetObject();
    PrintInventoryOn(document, document.GetAllocator(), detail);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    out << buffer.GetString() << "\n";
    return;
  }
  // Unknown formats leave before the assertions, so a value such as 2 writes nothing even when the
  // collections do not exist yet.
  if (format != DUMP_TEXT) return;

  BOOST_ASSERT(m_ServerCollection != nullptr);
  BOOST_ASSERT(m_ParticipantCollection != nullptr);
  BOOST_ASSERT(m_ConferenceCollection != nullptr);
  BOOST_ASSERT(m_ParticipantConfLinkCollection != nullptr);
  BOOST_ASSERT(m_ConfConfLinkCollection != nullptr);

  DumpCollection(out, *m_ParticipantCollection, m_dumpLockTimeoutMs, "Participants",
                 "\n\nParticipants collection probably deadlocked");

  // Programs and conferences come from one look at the conference collection.
  std::vector<FCSharedPtr<Conference>> conferences;
  // Splitting one copy keeps a conference from being counted twice or missed between the two
  // sections. Ids 5, 0x9000 and 0x10000 give "Programs (1)" and "Conferences (2)", each in the
  // order of the copy. A time-out replaces both sections with the single message below.
  if (SnapshotWithin(*m_ConferenceCollection, m_dumpLockTimeoutMs, conferences)) {
    std::vector<FCSharedPtr<Conference>> programs;
    std::vector<FCSharedPtr<Conference>> others;
    // The loop variable is a non-const reference so that the pointers can be moved out;
    // conferences holds nothing usable afterwards.
    for (auto& conference : conferences) {
      (conference->GetKey().IsProgram() ? programs : others).push_back(std::move(conference));
    }
    WriteSection(out, "Programs", programs);
    WriteSection(out, "Conferences", others);
  } else {
    out << "\n\nConferences collection probably deadlocked";
  }

  DumpCollection(out, *m_ParticipantConfLinkCollection, m_dumpLockTimeoutMs, "Participant-Conf Links",
                 "\n\nParticipant-Conf Links collection probably deadlocked");
  DumpCollection(out, *m_ConfConfLinkCollection, m_dumpLockTimeoutMs, "Conf-Conf Links",
                 "\n\nConf-Conf Links collection probably deadlocked");
  DumpCollection(out, *m_ServerCollection, m_dumpLockTimeoutMs, "Servers",
                 "\n\nServers collection probably deadlocked");
  // Sections and failure texts begin with line breaks but do not end with one, so this closes the
  // last line of the dump.
  out << "\n";
}

void Manager::DidAddServer(const FCSharedPtr<Server>& /*server*/) {}

void Manager::DidAddConference(const FCSharedPtr<Conference>& /*conference*/) {}

// The Presence:: qualifier is needed here and in the wrappers below: inside the class the bare
// name finds the member itself, which would call itself without end.
const char* Manager::ParticipantTypeToString(uint32_t type) { return Presence::ParticipantTypeToString(type); }

const char* Manager::PresenceStatusToString(uint32_t status) { return Presence::PresenceStatusToString(status); }

const char* Manager::AudioDetectionToString(uint32_t detection) { return Presence::AudioDetectionToString(detection); }

std::string Manager::ExternalConnectionStatusToString(uint32_t code) {
  return Presence::ExternalConnectionStatusToString(code);
}

std::string Manager::StringMapToString(const StringMap& map) { return Presence::StringMapToString(map); }

void Manager::WriteStringMap(const StringMap& map, JSONValue& out, JSONAllocator& allocator) {
  Presence::WriteStringMap(map, out, allocator);
}

}  // namespace Presence
