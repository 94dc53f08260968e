// The client presence manager: logins that bind the station's connections,
// requests to the host, the model reset and the dump.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "client_fixture.h"
#include "runtime/threadrole.h"
#include "support/trace_capture.h"

namespace client_test {
namespace {

// The connection type in the task chooses the prefix of the name: with the user bp1, type 1 gives
// client_oxr.bp1, type 2 gives channel_oxr.bp1 and type 4 the bare bp1. In each case the
// connection passed to the login ends up on the participant.
TEST_F(ClientTest, LoginNamesTheParticipantByConnectionTypeAndMakesItLocal) {
  const struct {
    uint32_t type;
    const char* name;
  } cases[] = {{1, "client_oxr.bp1"}, {2, "channel_oxr.bp1"}, {4, "bp1"}};
  uint16_t id = 40;
  for (const auto& c : cases) {
    ++id;
    auto connection = std::make_shared<RecordingConnection>();
    ASSERT_TRUE(manager->LoginParticipant(Addr(id), connection, Task(id, c.type, "bp1"))) << c.type;
    auto participant = Client(id);
    ASSERT_TRUE(participant);
    EXPECT_EQ(participant->GetName(), c.name);
    EXPECT_TRUE(participant->IsLocal());
    EXPECT_EQ(participant->GetDataConnection(), connection);
    // A login parks its connection under the participant's key until the participant is bound to
    // it. Afterwards nothing may be left waiting under that key, so this look-up has to fail.
    std::shared_ptr<IClient::IDataConnection> left;
    EXPECT_FALSE(manager->DequeueParticipantConnection(ParticipantKey(id), left)) << "queue emptied";
  }
}

// Here the login meets a participant that the model already knows as remote. It must bind the new
// connection to that participant and turn it local, instead of failing because the key is taken.
TEST_F(ClientTest, LoginOfAKnownRemoteParticipantUpConvertsIt) {
  AddRemote(20);
  ASSERT_FALSE(Client(20)->IsLocal());
  test_support::TraceCapture trace;
  auto connection = std::make_shared<RecordingConnection>();
  ASSERT_TRUE(manager->LoginParticipant(Addr(20), connection, Task(20, 1, "bp")));
  EXPECT_TRUE(Client(20)->IsLocal());
  EXPECT_EQ(Client(20)->GetDataConnection(), connection);
  EXPECT_TRUE(trace.Contains("UpConverting participant")) << trace.Text();
}

// A login that fails must leave nothing behind: no participant, and no connection still parked
// under key 9 for a login that did not happen.
TEST_F(ClientTest, AFailedLoginLeavesNoQueuedConnection) {
  test_support::TraceCapture trace;
  // No server has this address.
  EXPECT_FALSE(manager->LoginParticipant(OXPAddress::FromGroups(0xb, 1, 7, 9), std::make_shared<RecordingConnection>(),
                                         Task(9, 1, "bp")));
  EXPECT_TRUE(trace.Contains("LoginParticipant() Login Participant failed for")) << trace.Text();
  std::shared_ptr<IClient::IDataConnection> left;
  EXPECT_FALSE(manager->DequeueParticipantConnection(ParticipantKey(9), left));
  EXPECT_EQ(manager->GetParticipant(ParticipantKey(9)), nullptr);
}

TEST_F(ClientTest, ALoginWhoseParticipantIsNotThereAfterwardsFails) {
  // The address already belongs to another key: the model keeps that
  // participant, and the task's own key has none to send from.
  AddRemote(20);
  test_support::TraceCapture trace;
  auto connection = std::make_shared<RecordingConnection>();
  // The task names 21, but the address belongs to 20. The failure shows only when 21 is looked up
  // after the login, hence the wording of the trace line.
  EXPECT_FALSE(manager->LoginParticipant(Addr(20), connection, Task(21, 1, "bp")));
  EXPECT_TRUE(trace.Contains("Manager::LoginParticipant() participant") && trace.Contains("vanished after login."))
      << trace.Text();
  // The connection was meant for 21, so it must not land on 20 just because 20 owns the address.
  EXPECT_FALSE(Client(20)->IsLocal());
  std::shared_ptr<IClient::IDataConnection> left;
  EXPECT_FALSE(manager->DequeueParticipantConnection(ParticipantKey(21), left));
}

// Parked connections belong to the OxpProcessing thread alone. Taking one out or logging in from
// another thread ends the process, which keeps a wrong caller from going on unnoticed. Each case
// needs its own EXPECT_DEATH, because the process does not survive it.
TEST(ClientDeathTest, PendingConnectionsOutsideTheProcessingThreadStopTheProgram) {
  // In this style each death statement runs in a freshly started copy of the test program and not
  // in a plain fork, which matters because the statements start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_fcTraceMask = FC_TRACE_ERROR;
  LocalSingleton<IClient::Manager> manager;
  manager->CreateCollections();
  EXPECT_DEATH(
      {
        std::thread other([&] {
          SetCurrentThreadRole(ThreadRole::kUiDispatcher);
          std::shared_ptr<IClient::IDataConnection> connection;
          manager->DequeueParticipantConnection(ParticipantKey(3), connection);
        });
        other.join();
      },
      "outside the OxpProcessing thread");
  // This thread sets no role at all. A login parks a connection, so it is held to the same thread
  // rule as the look-up above.
  EXPECT_DEATH(
      {
        std::thread other(
            [&] { manager->LoginParticipant(Addr(3), std::make_shared<RecordingConnection>(), Task(3, 1, "bp")); });
        other.join();
      },
      "outside the OxpProcessing thread");
  // A null connection is not a way to make a participant remote again: it stops the program, with
  // pConn in the message.
  EXPECT_DEATH(
      {
        Presence::ParticipantData data("client_oxr.bp", "P", Addr(3), 4, 0);
        auto participant = std::make_shared<IClient::Participant_>(ParticipantKey(3), data, nullptr);
        participant->ResetOXPDataConnection(nullptr);
      },
      "pConn");
}

// ---- Requests ----------------------------------------------------------

TEST_F(ClientTest, RequestsForAParticipantNotInTheModelAreDropped) {
  // A case with a line must log it exactly once; a case with a null line must leave the trace
  // empty.
  const struct {
    const char* line;
    std::function<void(IClient::Manager&)> request;
  } cases[] = {
      {"CallConferenceParticipants dropped, Presence is incomplete",
       [](IClient::Manager& m) { m.CallConferenceParticipants(ParticipantKey(9), ConferenceKey(5), true); }},
      {"TalkEventOnConferenceParticipants dropped, Presence is incomplete",
       [](IClient::Manager& m) { m.TalkEventOnConferenceParticipants(ParticipantKey(9), ConferenceKey(5), true); }},
      {"ControlEventOnConferenceParticipants dropped, Presence is incomplete",
       [](IClient::Manager& m) { m.ControlEventOnConferenceParticipants(ParticipantKey(9), ConferenceKey(5), true); }},
      {"RMKConferenceParticipants dropped, Presence is incomplete",
       [](IClient::Manager& m) { m.RMKConferenceParticipants(ParticipantKey(9), ConferenceKey(5)); }},
      {"SetRouterAudioDetectionEnabled dropped, Presence is incomplete",
       [](IClient::Manager& m) { m.SetRouterAudioDetectionEnabled(ParticipantKey(9), true); }},
      // Role and display name go silently.
      {nullptr, [](IClient::Manager& m) { m.ChangeRole(ParticipantKey(9), 3); }},
      {nullptr, [](IClient::Manager& m) { m.ChangeDisplayName(ParticipantKey(9), "x"); }},
  };
  // With 10 logged in there is a live connection, so the last check shows that a request for the
  // unknown 9 does not go out through another participant.
  auto connection = LoginLocal(10);
  for (const auto& c : cases) {
    // The capture lives for one case only, so the line count and the empty text refer to this
    // request alone.
    test_support::TraceCapture trace(FC_TRACE_ERROR);
    c.request(*manager);
    if (c.line) {
      EXPECT_EQ(trace.LinesWith(c.line).size(), 1u) << trace.Text();
    } else {
      EXPECT_EQ(trace.Text(), "");
    }
  }
  EXPECT_TRUE(connection->TakeSent().empty());
}

// Two equal role changes give two messages, two equal display names only one. The name is compared
// with the stored one before sending; the role is not, so a repeated role reaches the host again.
TEST_F(ClientTest, RoleIsSentEvenWhenUnchangedAndAnEqualDisplayNameIsNot) {
  auto connection = LoginLocal(10);
  manager->ChangeRole(ParticipantKey(10), 4);
  manager->ChangeRole(ParticipantKey(10), 4);
  EXPECT_EQ(Client(10)->GetRole(), 4u);
  EXPECT_EQ(connection->TakeCommands(), (std::vector<std::vector<uint64_t>>{{10024, 4, 0}, {10024, 4, 0}}));

  manager->ChangeDisplayName(ParticipantKey(10), "Stage left");
  manager->ChangeDisplayName(ParticipantKey(10), "Stage left");
  EXPECT_EQ(Client(10)->GetDisplayName(), "Stage left");
  auto sent = connection->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message.command, 10021u);
  EXPECT_EQ(sent[0].message.text, "Stage left");
}

// ---- Reset and dump ------------------------------------------------------

TEST_F(ClientTest, ResetEmptiesTheModelAndTheIncompleteLinksFromAnyThread) {
  auto connection = LoginLocal(10);
  AddRemote(20);
  AddConference(5);
  AddConference(0x10001);
  Join(10, 5);
  Join(20, 5);
  // Links tie participants to conferences and one conference to another. A reset that forgot them
  // could leave items holding each other, which the expiry checks below would show.
  manager->LinkConferences(ConferenceConfLinkKey(ConferenceKey(5), ConferenceKey(0x10001)), 0);
  // Neither conference 6 nor 0x10002 has been added, so these two links can only wait as
  // incomplete. Each kind has its own list and its own timer, and the reset has to clear both.
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(3, 7, 3, LinkKey(10, 6)));
  ASSERT_TRUE(
      manager->AddToIncompleteConfConfLink(3, 17, ConferenceConfLinkKey(ConferenceKey(6), ConferenceKey(0x10002)), 0));
  // Weak pointers watch the old items without owning them, so they expire only if the reset
  // releases every owner.
  std::weak_ptr<Presence::Participant> participant = manager->GetParticipant(ParticipantKey(10));
  std::weak_ptr<Presence::Conference> conference = manager->GetConference(ConferenceKey(5));
  manager->m_principalConnectionKey = ParticipantKey(10);

  // This thread has no role set: unlike the parked connections, the reset may be called from any
  // thread. The join makes sure that it has finished before the checks.
  std::thread([&] { manager->ResetPresenceModel(); }).join();

  EXPECT_EQ(manager->GetIncompletePartConfLinkCount(), 0u);
  EXPECT_EQ(manager->GetIncompleteConfConfLinkCount(), 0u);
  EXPECT_FALSE(manager->IsVerifyPartConfLinksTimerRunning());
  EXPECT_FALSE(manager->IsVerifyConfConfLinksTimerRunning());
  EXPECT_EQ(manager->GetParticipant(ParticipantKey(10)), nullptr);
  EXPECT_EQ(manager->GetConference(ConferenceKey(5)), nullptr);
  EXPECT_EQ(manager->GetServerFromId(Presence::ServerKey(1)), nullptr);
  // Nothing keeps the old items alive through each other.
  EXPECT_TRUE(participant.expired());
  EXPECT_TRUE(conference.expired());
  At(20000);
  EXPECT_TRUE(connection->TakeSent().empty()) << "no timer asks for the dropped links";
  // The collections stay open for the next host.
  EXPECT_TRUE(manager->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", kServerAddress, "1.0"));
  // Depends on the server added just above, since a login fails when no server has the address.
  // The old login of 10 must not block the new one.
  EXPECT_TRUE(manager->LoginParticipant(Addr(10), connection, Task(10, 1, "bp")));
}

// The dump has a section for local participants and one for each kind of incomplete link, with the
// number of links in the heading.
TEST_F(ClientTest, TextDumpListsLocalParticipantsAndIncompleteLinks) {
  LoginLocal(10);
  AddRemote(20);
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(3, 7, 3, LinkKey(10, 6)));
  std::ostringstream out;
  manager->PrintOn(out, false, Presence::Manager::DUMP_TEXT);
  const std::string text = out.str();
  EXPECT_NE(text.find("\n\nLocal Participants:\n\t"), std::string::npos) << text;
  EXPECT_NE(text.find(" LOCAL token=10 open"), std::string::npos) << text;
  // The heading alone would not show that remote participants are left out of the local list; this
  // check does.
  EXPECT_EQ(text.find("Remote 20 LOCAL"), std::string::npos);
  EXPECT_NE(text.find("\n\nIncomplete Participant-Conf Links (1):\n\t"), std::string::npos) << text;
  // An empty list still prints its heading, with a count of 0.
  EXPECT_NE(text.find("\n\nIncomplete Conf-Conference Links (0):\n\n"), std::string::npos) << text;
}

// A manager whose participant collection a test can lock.
class OpenManager : public IClient::Manager {
 public:
  // Hands out the collection's own lock, so CreateCollections must have run first.
  boost::shared_mutex& ParticipantLock() { return m_ParticipantCollection->GetLock(); }
};

// A writer holds the participant lock during the whole dump. After 50 ms the dump gives up on the
// local participants, says so in the output and goes on with the incomplete links.
TEST(ClientDump, DoesNotWaitForeverOnABusyParticipantCollection) {
  // The flag is static and shared with the process's own manager. The short-lived manager below
  // may change it when it is destroyed, so the old value is saved here and put back afterwards.
  const bool wasDestructed = Singleton<IClient::Manager>::is_destructed;
  std::ostringstream out;
  {
    OpenManager manager;
    manager.CreateCollections();
    manager.SetDumpLockTimeoutMs(50);
    // The two promises fix the order. The dump starts only when the writer has the lock, or it
    // could list the participants normally; the writer lets go only after the dump has returned,
    // which proves that the dump did not wait for it.
    std::promise<void> locked, release;
    std::thread writer([&] {
      boost::unique_lock<boost::shared_mutex> lock(manager.ParticipantLock());
      locked.set_value();
      release.get_future().wait();
    });
    locked.get_future().wait();
    manager.PrintOn(out, false, Presence::Manager::DUMP_TEXT);
    release.set_value();
    // The writer uses a lock that belongs to the manager, so it must end before the manager goes
    // out of scope.
    writer.join();
  }
  Singleton<IClient::Manager>::is_destructed = wasDestructed;
  EXPECT_NE(out.str().find("Local participants not listed because Participants collection probably deadlocked"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Incomplete Participant-Conf Links (0):"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace client_test

// The process's own model still holds items when the program ends: the
// manager empties it at exit, after the items' locks were first used.
TEST(ClientManagerExitTest, AProcessEndsCleanlyWithItsModelFilled) {
  // std::exit runs the static destructors in the child process, so the filled model is torn down
  // there. A crash on the way would end the child with a signal or a code other than 0.
  EXPECT_EXIT(
      {
        IClient::Manager& model = IClient::Manager::Instance();
        model.CreateCollections();
        model.AddServer(Presence::ServerKey(1), "host", "10.0.0.1", client_test::kServerAddress, "1.0");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
