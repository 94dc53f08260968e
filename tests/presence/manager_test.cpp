// The presence manager's object: creation of its collections, misuse, the
// inventory JSON (against a golden file through jq), the text dump and the
// name tables.
#include "presence/manager.h"

#include <gtest/gtest.h>

#include <boost/thread/locks.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "manager_fixture.h"
#include "support/jq.h"

namespace manager_test {
namespace {

using Presence::Manager;

// Runs statement in a death-test child with error traces on, so that the
// fatal path's line names the failed expression.
#define EXPECT_FATAL(statement, expression)  \
  EXPECT_DEATH(                              \
      {                                      \
        g_fcTraceMask.store(FC_TRACE_ERROR); \
        statement;                           \
      },                                     \
      expression)

TEST(ManagerLifecycleDeathTest, MisuseOfTheCollectionsStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Operations before CreateCollections.
  EXPECT_FATAL(TestManager(false).GetServerFromId(ServerKey(1)), "m_ServerCollection != nullptr");
  EXPECT_FATAL(TestManager(false).GetParticipant(ParticipantKey(1)), "m_ParticipantCollection != nullptr");
  EXPECT_FATAL(TestManager(false).GetConference(ConferenceKey(1)), "m_ConferenceCollection != nullptr");
  EXPECT_FATAL(TestManager(false).LeaveConference(LinkKey(1, 5)), "m_ParticipantConfLinkCollection != nullptr");
  EXPECT_FATAL(TestManager(false).UnlinkConferences(ConfLinkKey(5, 0x10000)), "m_ConfConfLinkCollection != nullptr");
  EXPECT_FATAL(TestManager(false).DeleteIncompleteParticipantConfLink(ParticipantKey(1)),
               "m_ParticipantConfLinkCollection != NULL");
  // Twice, a default factory, a factory without a function, a null result.
  EXPECT_FATAL(TestManager().CreateCollections(), "m_ServerCollection == nullptr");
  EXPECT_FATAL(Manager().CreateCollections(), "false");
  EXPECT_FATAL(
      {
        TestManager manager(false);
        manager.m_factory.CreateConfConfLinkCollection = nullptr;
        manager.CreateCollections();
      },
      "CreateConfConfLinkCollection");
  EXPECT_FATAL(
      {
        TestManager manager(false);
        manager.m_factory.CreateConferenceCollection = [](Manager&) { return nullptr; };
        manager.CreateCollections();
      },
      "m_ConferenceCollection = m_factory.CreateConferenceCollection\\(\\*this\\)");
}

TEST(ManagerLifecycle, ConferenceLinkLookupBeforeTheCollectionsIsEmpty) {
  TestManager manager(false);
  EXPECT_EQ(manager.GetConfConfLink(ConfLinkKey(5, 0x10000)), nullptr);
}

TEST(ManagerLifecycle, FactoriesAreCalledWithTheManagerInOrder) {
  TestManager manager(false);
  std::vector<std::string> calls;
  auto wrap = [&](auto& entry, const char* name) {
    auto inner = entry;
    entry = [&calls, &manager, inner, name](Manager& m) {
      EXPECT_EQ(&m, &manager);
      calls.push_back(name);
      return inner(m);
    };
  };
  wrap(manager.m_factory.CreateServerCollection, "server");
  wrap(manager.m_factory.CreateParticipantCollection, "participant");
  wrap(manager.m_factory.CreateConferenceCollection, "conference");
  wrap(manager.m_factory.CreateParticipantConfLinkCollection, "participant link");
  wrap(manager.m_factory.CreateConfConfLinkCollection, "conference link");
  manager.CreateCollections();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"server", "participant", "conference", "participant link", "conference link"}));
}

std::string InventoryText(Manager& manager) {
  std::ostringstream out;
  manager.PrintOn(out, true, Manager::DUMP_JSON);
  return out.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string GoldenPath(const char* name) {
  if (const char* root = std::getenv("ZEL_SOURCE_DIR")) return std::string(root) + "/tests/presence/golden/" + name;
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/golden/" + name;
}

class Inventory : public ManagerTest {
 protected:
  void SetUp() override {
    if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  }

  // Two hosts with a participant each, conferences of every range, links
  // of both kinds, and a few changes that raise data versions.
  void BuildModel() {
    Online(1, 0xa);
    Online(2, 0xb);
    Login(0x1a, 0xa, "client_oxr.bp.1");
    Login(0x2b, 0xb, "client_oxr.ms");
    manager.SetParticipantExternalConnectionStatus(ParticipantKey(0x2b), 3);
    Conf(5, "Production");
    Conf(0x12, "Stage");
    Conf(252, "Group A");
    Conf(0x9001, "Private");
    Conf(0xFFFF, "Last private");
    Conf(0x10000, "Program 1");
    Conf(0x10003, "Program 3");
    Join(0x1a, 5, Presence::CONF_REQUEST_TALK_LISTEN);
    Join(0x1a, 0x10000, Presence::CONF_REQUEST_LISTEN);
    Join(0x2b, 5, Presence::CONF_REQUEST_TALK);
    Join(0x2b, 0x9001, Presence::CONF_REQUEST_TALK_LISTEN);
    manager.IncomingCallFromParticipant(LinkKey(0x1a, 5), true);
    manager.LinkConferences(ConfLinkKey(0x12, 0x10003), Presence::IFB_UNKNOWN);
    manager.LinkConferences(ConfLinkKey(5, 0x10000), 1);
  }
};

TEST_F(Inventory, EmptyModelHasTheSixEmptySectionsInOrder) {
  const std::string json = InventoryText(manager);
  EXPECT_EQ(json.back(), '\n');
  EXPECT_EQ(test_support::Jq("keys_unsorted", json),
            R"(["servers","conferences","programs","participants","participantLinks","conferenceLinks"])");
  EXPECT_EQ(test_support::Jq("[.[] | length]", json), "[0,0,0,0,0,0]");
}

TEST_F(Inventory, MatchesTheGoldenFile) {
  BuildModel();
  const std::string json = InventoryText(manager);
  const std::string golden = ReadFile(GoldenPath("inventory.json"));
  ASSERT_FALSE(golden.empty());
  // jq -c keeps the member order, so the sections and items are compared in
  // order too.
  EXPECT_EQ(test_support::Jq(".", json), test_support::Jq(".", golden));
}

TEST_F(Inventory, ConferencesAndProgramsAreSplitAtTheProgramRange) {
  BuildModel();
  const std::string json = InventoryText(manager);
  EXPECT_EQ(test_support::Jq(".conferences | keys_unsorted", json), R"(["5","12","fc","9001","ffff"])");
  EXPECT_EQ(test_support::Jq(".programs | keys_unsorted", json), R"(["10000","10003"])");
  EXPECT_EQ(test_support::Jq(".conferenceLinks | keys_unsorted", json), R"(["5-10000","12-10003"])");
  EXPECT_EQ(test_support::Jq(".participantLinks | keys_unsorted", json), R"(["1a-5","1a-10000","2b-5","2b-9001"])");
}

TEST_F(ManagerTest, TextDumpListsEverySectionInOrder) {
  Online(1, 0xa);
  Login(0x1a);
  Conf(5, "Production");
  Conf(0x10000, "Program 1");
  Join(0x1a, 5);
  manager.LinkConferences(ConfLinkKey(5, 0x10000), 1);
  std::ostringstream out;
  manager.PrintOn(out, true, Manager::DUMP_TEXT);
  const std::string text = out.str();

  const char* const titles[] = {"\n\nParticipants (1):\n\t[",    "\n\nPrograms (1):\n\t[",
                                "\n\nConferences (1):\n\t[",     "\n\nParticipant-Conf Links (1):\n\t[",
                                "\n\nConf-Conf Links (1):\n\t[", "\n\nServers (1):\n\t["};
  size_t previous = 0;
  for (const char* title : titles) {
    const size_t at = text.find(title);
    ASSERT_NE(at, std::string::npos) << title;
    EXPECT_GE(at, previous) << title;
    previous = at;
  }
  EXPECT_NE(text.find("name=Production PGM IFB ]"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("probably deadlocked"), std::string::npos);
}

TEST_F(ManagerTest, TextDumpSkipsACollectionItCannotLock) {
  Online(1, 0xa);
  Login(0x1a);
  manager.SetDumpLockTimeoutMs(20);
  std::ostringstream out;
  {
    boost::unique_lock<boost::shared_mutex> held(manager.Participants().GetLock());
    manager.PrintOn(out, true, Manager::DUMP_TEXT);
  }
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("\n\nParticipants collection probably deadlocked", 0), 0u) << text;
  EXPECT_NE(text.find("\n\nPrograms (0):\n\nConferences (0):"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nServers (1):\n\t["), std::string::npos) << text;
}

TEST_F(ManagerTest, UnknownDumpFormatWritesNothing) {
  Online(1, 0xa);
  std::ostringstream out;
  manager.PrintOn(out, true, 2);
  manager.PrintOn(out, false, -1);
  EXPECT_EQ(out.str(), "");
}

TEST(ManagerNames, CodesAndFallbacks) {
  struct Case {
    uint32_t code;
    const char* type;
    const char* status;
  };
  const Case cases[] = {
      {0, "None", "Status Unknown"},
      {1, "User", "Offline"},
      {2, "4W", "Initializing"},
      {4, "TYPE_UNKNOWN", "Online"},
      {5, "TYPE_UNKNOWN", "Invisible"},
      {11, "beltpack", "On Air"},
      {12, "Option module 2W", "STATUS_UNKNOWN"},
      {24, "QV OXC32", "STATUS_UNKNOWN"},
      {99, "generic", "STATUS_UNKNOWN"},
      {100, "TYPE_UNKNOWN", "STATUS_UNKNOWN"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Manager::ParticipantTypeToString(c.code), c.type) << c.code;
    EXPECT_STREQ(Manager::PresenceStatusToString(c.code), c.status) << c.code;
  }
  EXPECT_STREQ(Manager::AudioDetectionToString(2), "voice");
  EXPECT_STREQ(Manager::AudioDetectionToString(3), "unknown");
  EXPECT_EQ(Manager::ExternalConnectionStatusToString(12), "ECS_BUSY");
  EXPECT_EQ(Manager::ExternalConnectionStatusToString(13), "Unkown code 13");
  EXPECT_STREQ(Presence::Server::ConnectionStatusToString(Presence::Server::Connecting), "Connecting");
  EXPECT_STREQ(Presence::Server::ConnectionStatusToString(Presence::Server::Disconnected), "Disconnected");
  EXPECT_EQ(Manager::StringMapToString({{"a", "1"}, {"b", "2"}}), "{a:1, b:2}");
  EXPECT_EQ(Manager::StringMapToString({}), "{}");
}

}  // namespace
}  // namespace manager_test
