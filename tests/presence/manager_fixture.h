// A presence manager for tests, built on the recording items and collections
// of tests/support/presence_items.h. Besides each item's own hook record, the
// notifications of all five collections go into one journal, so that a test
// sees in which order items of different kinds left or joined the model.
// Thread rules: the journal has its own mutex; the rest follows the
// presence model's rules.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "presence/manager.h"
#include "support/presence_items.h"

namespace manager_test {

using namespace presence_test;
using Presence::ConferenceConfLinkKey;
using Presence::ConferenceKey;
using Presence::ParticipantConfLinkKey;
using Presence::ParticipantKey;
using Presence::ServerKey;

class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> entries;
    entries.swap(m_entries);
    return entries;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

// Entries read "<type> <added|updated|removed|cleared> <plain key>".
template <class T, class Concrete>
class JournalCollection : public TestCollection<T, Concrete> {
 public:
  explicit JournalCollection(Journal& journal) : m_journal(journal) {}

 protected:
  void Notify(CollectionNotification code, const typename ItemCollection<T>::ItemPtr& item) override {
    TestCollection<T, Concrete>::Notify(code, item);
    static const char* const kNames[] = {"added", "updated", "removed", "cleared"};
    m_journal.Add(std::string(T::GetTypeName()) + " " + kNames[static_cast<int>(code)] + " " +
                  item->GetKey().ToString());
  }

 private:
  Journal& m_journal;
};

class TestManager : public Presence::Manager {
 public:
  // Installs the recording collections and creates them.
  explicit TestManager(bool create = true) {
    m_factory.CreateServerCollection = [this](Manager&) {
      return new JournalCollection<Presence::Server, TestServer>(journal);
    };
    m_factory.CreateParticipantCollection = [this](Manager&) {
      return new JournalCollection<Presence::Participant, TestParticipant>(journal);
    };
    m_factory.CreateConferenceCollection = [this](Manager&) {
      return new JournalCollection<Presence::Conference, TestConference>(journal);
    };
    m_factory.CreateParticipantConfLinkCollection = [this](Manager&) {
      return new JournalCollection<Presence::ParticipantConfLink, TestParticipantConfLink>(journal);
    };
    m_factory.CreateConfConfLinkCollection = [this](Manager&) {
      return new JournalCollection<Presence::ConfConfLink, TestConfConfLink>(journal);
    };
    if (create) CreateCollections();
  }

  // Items hold each other (participant, link, conference); the model is
  // emptied through the manager so that no cycle outlives the test.
  ~TestManager() override { ClearModel(); }

  void ClearModel() {
    if (!m_ServerCollection) return;
    for (const auto& server : Snapshot(*m_ServerCollection)) DeleteServer(server);
    for (const auto& participant : Snapshot(*m_ParticipantCollection)) DeleteParticipant(participant->GetKey());
    for (const auto& conference : Snapshot(*m_ConferenceCollection)) DeleteConference(conference, true);
    for (const auto& link : Snapshot(*m_ConfConfLinkCollection)) DeleteConfConfLink(link);
    for (const auto& link : Snapshot(*m_ParticipantConfLinkCollection)) DeleteParticipantConfLink(link);
  }

  template <class T>
  static std::vector<FCSharedPtr<T>> Snapshot(const ItemCollection<T>& collection) {
    std::vector<FCSharedPtr<T>> items;
    collection.ForEach([&](const FCSharedPtr<T>& item) {
      items.push_back(item);
      return true;
    });
    return items;
  }

  void DidAddServer(const FCSharedPtr<Presence::Server>& server) override {
    ++didAddServer;
    Manager::DidAddServer(server);
  }
  void DidAddConference(const FCSharedPtr<Presence::Conference>& conference) override {
    ++didAddConference;
    Manager::DidAddConference(conference);
  }

  size_t ParticipantCount() const { return m_ParticipantCollection->GetCount(); }
  size_t ConferenceCount() const { return m_ConferenceCollection->GetCount(); }
  size_t ParticipantLinkCount() const { return m_ParticipantConfLinkCollection->GetCount(); }
  size_t ConferenceLinkCount() const { return m_ConfConfLinkCollection->GetCount(); }
  size_t ServerCount() const { return m_ServerCollection->GetCount(); }
  ItemCollection<Presence::Participant>& Participants() { return *m_ParticipantCollection; }

  Journal journal;
  int didAddServer = 0;
  int didAddConference = 0;
};

inline OXPAddress Addr(uint16_t a, uint16_t b, uint16_t c, uint16_t d) { return OXPAddress::FromGroups(a, b, c, d); }

inline ParticipantConfLinkKey LinkKey(uint32_t participant, uint32_t conference) {
  return ParticipantConfLinkKey(ParticipantKey(participant), ConferenceKey(conference));
}
inline ConferenceConfLinkKey ConfLinkKey(uint32_t conference, uint32_t program) {
  return ConferenceConfLinkKey(ConferenceKey(conference), ConferenceKey(program));
}

template <class Concrete, class T>
FCSharedPtr<Concrete> As(const FCSharedPtr<T>& item) {
  return std::dynamic_pointer_cast<Concrete>(item);
}

// A manager with the helpers most scenarios start from.
class ManagerTest : public ::testing::Test {
 protected:
  // A connected server with address a:1:7:0 and ip 10.0.0.a.
  FCSharedPtr<TestServer> Online(uint32_t key, uint16_t a) {
    OXPAddress address = Addr(a, 1, 7, 0);
    EXPECT_TRUE(manager.ServerOnline("10.0.0." + std::to_string(a), address, "2.1", "host", ServerKey(key)));
    return As<TestServer>(manager.GetServerFromId(ServerKey(key)));
  }
  // Logs participant id in under server a:1:7:0 with address a:1:7:id.
  FCSharedPtr<TestParticipant> Login(uint32_t id, uint16_t a = 0xa, const std::string& name = "client_oxr.bp.1") {
    EXPECT_TRUE(manager.LoginParticipant(Addr(a, 1, 7, static_cast<uint16_t>(id)), ParticipantKey(id), name,
                                         "P" + std::to_string(id)));
    return As<TestParticipant>(manager.GetParticipant(ParticipantKey(id)));
  }
  FCSharedPtr<TestConference> Conf(uint32_t id, const std::string& name = "") {
    return As<TestConference>(manager.AddConference(ConferenceKey(id), name.empty() ? "C" + std::to_string(id) : name));
  }
  FCSharedPtr<TestParticipantConfLink> Join(uint32_t participant, uint32_t conference,
                                            Presence::confrequest_t request = Presence::CONF_REQUEST_TALK_LISTEN) {
    return As<TestParticipantConfLink>(manager.JoinConference(
        ParticipantConfLinkKey(ParticipantKey(participant), ConferenceKey(conference)), request));
  }
  TestManager manager;
};

}  // namespace manager_test
