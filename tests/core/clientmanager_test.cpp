// The client task's state machine and queues, the client manager's
// commands, and its loop on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "clientmanager_fixture.h"
#include "support/trace_capture.h"
#include "twfc/fcmd5.h"

namespace {

using clienttest::ClientManagerTest;
using T = IClientTask;

// Brings a task into a given lifecycle state. It starts from StayConnected so that the result does
// not depend on the state before; the two "ToBe" states are reached through requests and the two
// running ones through marks. StayConnected itself needs nothing more and takes the default
// branch.
void SetLifeCycle(IClientTask& task, int32_t life) {
  task.SetStayConnected();
  switch (life) {
    case T::LifeCycleActionStatus_ToBeReconnected:
      task.RequestReconnect();
      break;
    case T::LifeCycleActionStatus_Reconnecting:
      task.MarkReconnecting();
      break;
    case T::LifeCycleActionStatus_ToBeCleared:
      task.RequestClear();
      break;
    case T::LifeCycleActionStatus_Clearing:
      task.MarkClearing();
      break;
    default:
      break;
  }
}

// Status x lifecycle -> active afterwards, next status, next lifecycle, and
// what was asked of the OXP side ("call") or posted ("conn24", "conn42").
TEST_F(ClientManagerTest, StateMachineTable) {
  // Short names for the lifecycle column: S stays connected, R and C are the requests to reconnect
  // and to clear, RG and CG the same two under way.
  const int32_t S = T::LifeCycleActionStatus_StayConnected, R = T::LifeCycleActionStatus_ToBeReconnected,
                RG = T::LifeCycleActionStatus_Reconnecting, C = T::LifeCycleActionStatus_ToBeCleared,
                CG = T::LifeCycleActionStatus_Clearing;
  struct Row {
    int32_t status, life;
    bool active;
    int32_t nextStatus, nextLife;
    const char* effect;
  };
  // A request is used up by the pass that acts on it. In SettingUpCall, R queues a call action and
  // becomes RG; the row with RG shows that the following pass queues nothing more, so one request
  // leads to one hang-up. While Authenticating, by contrast, C stays C because there is no call to
  // clear yet.
  const Row rows[] = {
      {T::TaskStatus_Idle, S, false, T::TaskStatus_CallCleared, S, ""},
      // The station's connections wait for the application's answer.
      {T::TaskStatus_ToBeAuthenticated, S, true, T::TaskStatus_Authenticating, S, "conn24"},
      {T::TaskStatus_ToBeAuthenticated, R, true, T::TaskStatus_Authenticating, S, "conn24"},
      {T::TaskStatus_ToBeAuthenticated, C, false, T::TaskStatus_CallCleared, C, ""},
      {T::TaskStatus_ToBeAuthenticated, RG, false, T::TaskStatus_CallCleared, RG, ""},
      {T::TaskStatus_ToBeAuthenticated, CG, false, T::TaskStatus_CallCleared, CG, ""},
      {T::TaskStatus_Authenticating, S, true, T::TaskStatus_Authenticating, S, ""},
      {T::TaskStatus_Authenticating, C, true, T::TaskStatus_Authenticating, C, ""},
      {T::TaskStatus_Authenticated, S, true, T::TaskStatus_ToDoCallSetup, S, "call"},
      {T::TaskStatus_Authenticated, R, true, T::TaskStatus_ToDoCallSetup, S, "call"},
      {T::TaskStatus_Authenticated, C, false, T::TaskStatus_CallCleared, C, ""},
      {T::TaskStatus_Authenticated, RG, false, T::TaskStatus_CallCleared, RG, ""},
      {T::TaskStatus_Authenticated, CG, false, T::TaskStatus_CallCleared, CG, ""},
      {T::TaskStatus_AuthenticationFailed, S, true, T::TaskStatus_ToBeReconnected, S, "conn42"},
      {T::TaskStatus_AuthenticationFailed, R, true, T::TaskStatus_ToBeReconnected, R, "conn42"},
      {T::TaskStatus_AuthenticationFailed, C, false, T::TaskStatus_CallCleared, C, ""},
      {T::TaskStatus_AuthenticationFailed, RG, false, T::TaskStatus_CallCleared, RG, ""},
      {T::TaskStatus_ToDoCallSetup, C, true, T::TaskStatus_ToDoCallSetup, C, ""},
      {T::TaskStatus_SettingUpCall, S, true, T::TaskStatus_SettingUpCall, S, ""},
      {T::TaskStatus_SettingUpCall, RG, true, T::TaskStatus_SettingUpCall, RG, ""},
      {T::TaskStatus_SettingUpCall, CG, true, T::TaskStatus_SettingUpCall, CG, ""},
      {T::TaskStatus_SettingUpCall, R, true, T::TaskStatus_SettingUpCall, RG, "call"},
      {T::TaskStatus_SettingUpCall, C, true, T::TaskStatus_SettingUpCall, CG, "call"},
      {T::TaskStatus_CallInProgress, S, true, T::TaskStatus_CallInProgress, S, ""},
      {T::TaskStatus_CallInProgress, R, true, T::TaskStatus_CallInProgress, RG, "call"},
      {T::TaskStatus_CallInProgress, C, true, T::TaskStatus_CallInProgress, CG, "call"},
      {T::TaskStatus_CallInProgress, CG, true, T::TaskStatus_CallInProgress, CG, ""},
      {T::TaskStatus_ClearingCall, S, true, T::TaskStatus_ClearingCall, S, ""},
      {T::TaskStatus_CallCleared, S, true, T::TaskStatus_ToBeReconnected, S, ""},
      {T::TaskStatus_CallCleared, RG, true, T::TaskStatus_ToBeReconnected, RG, ""},
      {T::TaskStatus_CallCleared, C, false, T::TaskStatus_CallCleared, C, ""},
      {T::TaskStatus_CallCleared, CG, false, T::TaskStatus_CallCleared, CG, ""},
      {T::TaskStatus_CallSetupFailed, S, true, T::TaskStatus_ToBeReconnected, S, ""},
      {T::TaskStatus_CallSetupFailed, CG, false, T::TaskStatus_CallCleared, CG, ""},
      {T::TaskStatus_ToBeReconnected, C, false, T::TaskStatus_CallCleared, C, ""},
      {T::TaskStatus_ToBeReconnected, CG, false, T::TaskStatus_CallCleared, CG, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << T::TaskStatusName(row.status) << " x " << T::LifeCycleName(row.life));
    const int32_t id = Create("row" + std::to_string(&row - rows));
    // Creating the connection has already posted an event, so both records are emptied before the
    // pass under test.
    TakePosted();
    m_oxp.Take();
    bool active = false;
    With(id, [&](IClientTask& t) {
      t.SetTaskStatus(row.status, T::kResultNone);
      SetLifeCycle(t, row.life);
      active = Manager().ProcessTask(t);
      EXPECT_EQ(row.nextStatus, t.GetTaskStatus());
      EXPECT_EQ(row.nextLife, t.GetLifeCycle());
    });
    EXPECT_EQ(row.active, active);
    std::string effect;
    // The entries carry the task id, which differs from row to row, so it is cut off: "call12"
    // becomes "call" and, below, "conn24/12" becomes "conn24".
    for (const std::string& c : m_oxp.Take()) effect += c.substr(0, 4);
    for (const std::string& p : TakePosted()) effect += p.substr(0, p.find('/'));
    EXPECT_EQ(row.effect, effect);
    // Retire it so that the next row's user is not a duplicate.
    Manager().DestroyConnection(id);
    TakePosted();
  }
}

// The call set-up runs on the scheduler thread, which never waits for
// DNS-SD: a media server known by name is looked up when the call is
// queued, and the task carries the answer (here nothing answers: no
// address, rather than the one the connection was created with). An
// address-form media server leaves the task's address as it is.
TEST_F(ClientManagerTest, ANamedMediaServerIsLookedUpWhenTheCallIsQueued) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "address");
    // The fixture has no station configuration, so a lookup comes back empty at once. That makes
    // the two cases distinguishable: an empty address proves that a lookup took the place of
    // 10.20.0.1.
    Config().SetMediaServerName(named ? "Studio-A" : "");
    const int32_t id = Create(named ? "named" : "address", "10.20.0.1");
    // The question mark differs from an empty address, so a callback that never ran is not
    // mistaken for a failed lookup.
    std::string queuedWith = "?";
    m_oxp.onCallAction = [&](IClientTask& t) { queuedWith = t.GetMediaAddress(); };
    With(id, [&](IClientTask& t) {
      t.SetTaskStatus(T::TaskStatus_Authenticated, T::kResultNone);
      SetLifeCycle(t, T::LifeCycleActionStatus_StayConnected);
      Manager().ProcessTask(t);
      EXPECT_EQ(T::TaskStatus_ToDoCallSetup, t.GetTaskStatus());
    });
    EXPECT_EQ(queuedWith, named ? "" : "10.20.0.1");
    m_oxp.onCallAction = nullptr;
    Manager().DestroyConnection(id);
    TakePosted();
  }
}

TEST_F(ClientManagerTest, NoLoginConnectionGetsTheConfiguredKeyAndWaitsForTheApplicationWithALoginPort) {
  // The last argument is the login port. With 0 there is nobody to ask, and the first pass goes
  // straight to Authenticated with the key the fixture configured.
  const int32_t id = CreateTyped(T::ConnectionType_NoLogin, -1, 5000, "auto", 0);
  EXPECT_EQ((std::vector<std::string>{"cmd0/" + std::to_string(id)}), TakePosted());
  EXPECT_TRUE(Process(id));
  EXPECT_EQ(T::TaskStatus_Authenticated, Status(id));
  With(id, [](IClientTask& t) {
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", t.GetCallKey());
    EXPECT_EQ(1, t.GetCallNumber());
    EXPECT_EQ(T::kResultAuthenticated, t.GetLastResult());
    EXPECT_EQ("N/A", t.GetDisplayName());
  });
  // After a step that can go on at once the loop is told not to wait, so the call set-up follows
  // without the usual pause between passes.
  EXPECT_EQ(0, Manager().GetPassWaitMs());
  EXPECT_EQ((std::vector<std::string>{"conn24/" + std::to_string(id)}), TakePosted());
  // The station's own form names the server as login server: the
  // application decides.
  const int32_t app = Create();
  EXPECT_TRUE(Process(app));
  EXPECT_EQ(T::TaskStatus_Authenticating, Status(app));
  With(app, [](IClientTask& t) {
    EXPECT_EQ("Station", t.GetDisplayName());
    EXPECT_EQ("/dev/pcmrnwout", t.GetPlaybackDeviceName());
    EXPECT_EQ(T::kResultAuthenticating, t.GetLastResult());
  });
  // The answer counts while the task is Authenticating. This refusal moves it on, so the
  // acceptance sent afterwards finds another status and is ignored.
  Manager().SetAuthenticationResult(app, false);
  EXPECT_EQ(T::TaskStatus_AuthenticationFailed, Status(app));
  With(app, [](IClientTask& t) { EXPECT_EQ(T::kResultRefusedByApplication, t.GetLastResult()); });
  // Another answer once it is no longer Authenticating changes nothing.
  Manager().SetAuthenticationResult(app, true);
  EXPECT_EQ(T::TaskStatus_AuthenticationFailed, Status(app));
  const int32_t accepted = Create("accepted");
  EXPECT_TRUE(Process(accepted));
  Manager().SetAuthenticationResult(accepted, true);
  EXPECT_EQ(T::TaskStatus_Authenticated, Status(accepted));
}

TEST_F(ClientManagerTest, LoginTypesGoThroughTheLoginClientOrFinishWithoutIt) {
  test_support::TraceCapture trace;
  const int32_t user = CreateTyped(T::ConnectionType_User, -1, 5000, "user1");
  // Without a login service this type cannot be authenticated at all, so the task finishes instead
  // of trying again on every pass.
  EXPECT_FALSE(Process(user));
  EXPECT_EQ(T::TaskStatus_CallCleared, Status(user));
  EXPECT_TRUE(trace.Contains("needs the login client")) << trace.Text();
  clienttest::FakeLogin login;
  Manager().SetLoginService(&login);
  for (int32_t type : {1, 2, 4}) {
    const int32_t id = CreateTyped(type, -1, 5000, "login" + std::to_string(type));
    EXPECT_TRUE(Process(id));
    EXPECT_EQ(T::TaskStatus_Authenticating, Status(id));
    // The fake records the task id before it decides, so the last entry shows that this pass made
    // the request. The call number compared below was drawn by the manager and handed to the login
    // client.
    EXPECT_EQ(id, login.requests.back());
    With(id, [&](IClientTask& t) { EXPECT_EQ(login.lastCallNumber, t.GetCallNumber()); });
  }
  // A busy login client: the next pass tries again.
  login.accept = false;
  const int32_t busy = CreateTyped(T::ConnectionType_Matrix, -1, 5000, "busy");
  EXPECT_TRUE(Process(busy));
  EXPECT_TRUE(Process(busy));
  EXPECT_EQ(T::TaskStatus_ToBeAuthenticated, Status(busy));
  // Two passes made two requests and the status did not move, so a refusal costs nothing but a
  // repeat on the next pass.
  EXPECT_EQ(2, std::count(login.requests.begin(), login.requests.end(), busy));
  // An unknown type stays where it is.
  test_support::TraceCapture unknownTrace;
  const int32_t unknown = CreateTyped(3, -1, 5000, "unknown");
  EXPECT_TRUE(Process(unknown));
  EXPECT_EQ(T::TaskStatus_ToBeAuthenticated, Status(unknown));
  EXPECT_TRUE(unknownTrace.Contains(" Unknown connection type = 3"));
  // The fake is a local object. It is detached here because the manager lives on until tear-down.
  Manager().SetLoginService(nullptr);
}

TEST_F(ClientManagerTest, Md5KeyConnectionIsNeverTraced) {
  test_support::TraceCapture trace;
  const int32_t id = CreateTyped(T::ConnectionType_Md5Key, -1, 5000, "alice");
  EXPECT_TRUE(Process(id));
  EXPECT_EQ(T::TaskStatus_Authenticated, Status(id));
  const std::string expected = FCMD5HexDigest("secret", "alice", true);
  // A failed digest could give an empty text, and searching the trace for that would say nothing
  // about the key.
  ASSERT_EQ(16u, expected.size());
  With(id, [&](IClientTask& t) {
    EXPECT_EQ(expected, t.GetCallKey());
    // This type reaches Authenticated with no result, unlike the NoLogin type, which sets
    // kResultAuthenticated.
    EXPECT_EQ(T::kResultNone, t.GetLastResult());
  });
  EXPECT_FALSE(trace.Contains(expected));
  // The trace is also searched for the plain MD5 of name and password joined, so a log line with
  // that form would be caught as well as one with the key itself.
  EXPECT_FALSE(trace.Contains(FCMD5Hex("alicesecret")));
  EXPECT_FALSE(trace.Contains("secret")) << trace.Text();
}

TEST_F(ClientManagerTest, AuthenticationFailedEventCarriesTheMappedReason) {
  // Pairs of last result and the reason sent with the event. Several results share a reason: 145,
  // 150, 155 and 132 all become 1, while 143 becomes 2, 148 becomes 4 and 153 becomes 0.
  const int32_t reasons[][2] = {{143, 2}, {145, 1}, {148, 4}, {150, 1}, {153, 0}, {155, 1}, {132, 1}};
  const int32_t id = Create();
  for (const auto& r : reasons) {
    With(id, [&](IClientTask& t) {
      // One task serves all the pairs: each pass moves it on to ToBeReconnected, and setting the
      // status again brings it back for the next.
      t.SetTaskStatus(T::TaskStatus_AuthenticationFailed, r[0]);
      Manager().ProcessTask(t);
    });
    const auto* e = dynamic_cast<const CIClientEventWrapperEvent<IClientSlvAuthticationFailed>*>(LastPostedEvent());
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(static_cast<uint32_t>(r[1]), e->GetTypedPayload().reason) << r[0];
    EXPECT_TRUE(e->GetTypedPayload().flag);
    EXPECT_EQ(static_cast<uint32_t>(id), e->GetTypedPayload().GetConnectionId());
  }
}

// Drops the task's call: from CallCleared, passes until a new attempt
// starts (true) or the task finishes (false).
bool DropAndWait(ClientManagerTest& test, IClientManager& manager, int32_t id, int* passes) {
  bool active = true;
  *passes = 0;
  EXPECT_TRUE(manager.WithTask(id, [&](IClientTask& t) {
    t.SetTaskStatus(T::TaskStatus_CallCleared, T::kResultNone);
    // The way leads from CallCleared through ToBeReconnected to ToBeAuthenticated, with the
    // countdown between them. The limit of 1000 passes keeps a task that gets stuck from hanging
    // the test.
    while (active && t.GetTaskStatus() != T::TaskStatus_ToBeAuthenticated && *passes < 1000) {
      active = manager.ProcessTask(t);
      ++*passes;
    }
  }));
  (void)test;
  return active;
}

TEST_F(ClientManagerTest, ReconnectTriesAreCountedBetweenCallsThatComeUp) {
  int passes = 0;
  // Maximum 0: the first drop finishes the task.
  const int32_t none = CreateTyped(T::ConnectionType_NoLogin, 0, 50, "none");
  EXPECT_FALSE(DropAndWait(*this, Manager(), none, &passes));
  EXPECT_EQ(T::TaskStatus_CallCleared, Status(none));
  // Unlimited: retries for ever.
  const int32_t forever = CreateTyped(T::ConnectionType_NoLogin, -1, 50, "forever");
  // Fifty drops in a row are far more than the two tries allowed below, and each must still lead
  // to a new attempt.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(DropAndWait(*this, Manager(), forever, &passes));
  // Two tries; reaching CallInProgress gives them back.
  const int32_t two = CreateTyped(T::ConnectionType_NoLogin, 2, 50, "two");
  EXPECT_TRUE(DropAndWait(*this, Manager(), two, &passes));
  EXPECT_TRUE(DropAndWait(*this, Manager(), two, &passes));
  With(two, [](IClientTask& t) { EXPECT_EQ(0, t.GetTriesLeft()); });
  SetStatus(two, T::TaskStatus_CallInProgress);
  EXPECT_TRUE(Process(two));
  With(two, [](IClientTask& t) { EXPECT_EQ(2, t.GetTriesLeft()); });
  EXPECT_TRUE(DropAndWait(*this, Manager(), two, &passes));
  EXPECT_TRUE(DropAndWait(*this, Manager(), two, &passes));
  EXPECT_FALSE(DropAndWait(*this, Manager(), two, &passes));
}

TEST_F(ClientManagerTest, CountdownsLieBetweenBaseAndTwiceBase) {
  std::vector<int32_t> first;
  for (int round = 0; round < 2; ++round) {
    Manager().SeedRandom(99);
    std::set<int32_t> seenReconnect, seenShort;
    for (int i = 0; i < 100; ++i) {
      // The name includes the round, because a repeated user at the same address would be refused
      // as a duplicate instead of drawing new countdowns.
      const int32_t id = CreateTyped(T::ConnectionType_NoLogin, -1, 5000, "u" + std::to_string(round * 1000 + i));
      With(id, [&](IClientTask& t) {
        // The base is the interval in steps of 100 ms: 5000 / 100 = 50. The countdown adds 0 to 49
        // to it and so lies between 50 and 99. The short countdown does the same with a base of 6,
        // giving 6 to 11.
        EXPECT_EQ(50, t.GetReconnectBase());
        EXPECT_GE(t.GetReconnectCountdown(), 50);
        EXPECT_LE(t.GetReconnectCountdown(), 99);
        EXPECT_GE(t.GetShortCountdown(), 6);
        EXPECT_LE(t.GetShortCountdown(), 11);
        seenReconnect.insert(t.GetReconnectCountdown());
        seenShort.insert(t.GetShortCountdown());
        if (round == 0) {
          first.push_back(t.GetReconnectCountdown());
        } else {
          // The same seed draws the same delays.
          EXPECT_EQ(first[i], t.GetReconnectCountdown());
        }
      });
    }
    // A constant would satisfy the limits above, so the spread is checked too: more than 20
    // different long countdowns, and all six possible short ones.
    EXPECT_GT(seenReconnect.size(), 20u);
    EXPECT_EQ(6u, seenShort.size());
  }
  // An interval below 100 ms: one pass, always.
  const int32_t quick = CreateTyped(T::ConnectionType_NoLogin, -1, 99, "quick");
  With(quick, [](IClientTask& t) {
    // 99 / 100 rounds down to 0 and is raised to 1. With a base of 1 there is nothing to add, so
    // the countdown is 1 as well.
    EXPECT_EQ(1, t.GetReconnectBase());
    EXPECT_EQ(1, t.GetReconnectCountdown());
  });
}

TEST_F(ClientManagerTest, ReconnectOnRequestWaitsTheShortCountdownWithoutATry) {
  const int32_t id = CreateTyped(T::ConnectionType_NoLogin, 1, 5000, "short");
  SetStatus(id, T::TaskStatus_CallInProgress);
  EXPECT_TRUE(Manager().ReConnect(id));
  EXPECT_TRUE(Process(id));
  With(id, [](IClientTask& t) { EXPECT_EQ(T::LifeCycleActionStatus_Reconnecting, t.GetLifeCycle()); });
  EXPECT_EQ(std::vector<std::string>{"call" + std::to_string(id)}, m_oxp.Take());
  // Plays the part of the OXP side, which would report the call as cleared after the hang-up
  // queued in the pass before.
  SetStatus(id, T::TaskStatus_CallCleared);
  int passes = 0;
  With(id, [&](IClientTask& t) {
    while (t.GetTaskStatus() != T::TaskStatus_ToBeAuthenticated && passes < 100) {
      ASSERT_TRUE(Manager().ProcessTask(t));
      ++passes;
    }
    // The single try is still there: a requested reconnect does not count as a lost call. The
    // lifecycle is back at StayConnected, so the request is not carried out twice.
    EXPECT_EQ(1, t.GetTriesLeft());
    EXPECT_EQ(T::LifeCycleActionStatus_StayConnected, t.GetLifeCycle());
  });
  // One pass to ToBeReconnected, then 6 to 11 passes of countdown.
  EXPECT_GE(passes, 1 + 6);
  // The ordinary countdown for 5000 ms needs at least 50 passes, so this upper limit also proves
  // that the short one was used.
  EXPECT_LE(passes, 1 + 11);
}

TEST_F(ClientManagerTest, RejoinKeepsOnlyRequestedConferencesInOrder) {
  const int32_t id = Create();
  With(id, [](IClientTask& t) {
    using A = IClientTask::ConferenceAction;
    // The value is the wanted status, and 0 withdraws a conference. 5 and 7 are added; 6 is added
    // and then withdrawn; 5 changes from 2 to 1 but keeps its place; 9 is withdrawn without ever
    // being added; 8 is a mute, which is no request to join. That leaves 5 with 1 and 7 with 3.
    t.UpdateRequestedConferences(std::unique_ptr<A>(new A(5, T::kConfStatusChange, 2)));
    t.UpdateRequestedConferences(std::unique_ptr<A>(new A(6, T::kConfStatusChange, 1)));
    t.UpdateRequestedConferences(std::unique_ptr<A>(new A(7, T::kConfStatusChange, 3)));
    t.UpdateRequestedConferences(std::unique_ptr<A>(new A(6, T::kConfStatusChange, 0)));
    t.UpdateRequestedConferences(std::unique_ptr<A>(new A(5, T::kConfStatusChange, 1)));
    t.UpdateRequestedConferences(std::unique_ptr<A>(new A(9, T::kConfStatusChange, 0)));
    t.UpdateRequestedConferences(std::unique_ptr<A>(new A(8, T::kConfMute, 1)));
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{5, 1}, {7, 3}}), t.GetRequestedConferences());
    t.UpdateConferenceStatus(5, 2);
    // Clears the flag that the requests above may have raised, so the pending flag seen after the
    // pass must come from the rejoin.
    t.TestAndClearActionsPending();
    t.SetTaskStatus(T::TaskStatus_CallCleared, T::kResultNone);
  });
  EXPECT_TRUE(Process(id));
  With(id, [](IClientTask& t) {
    // The statuses of the lost call are forgotten: conference 5 was at 2 and is now unknown.
    EXPECT_EQ(-1, t.GetConferenceStatus(5));
    EXPECT_TRUE(t.IsActionsPending());
    std::vector<std::pair<uint32_t, int32_t>> rejoined;
    while (auto a = t.DequeueConferenceAction()) rejoined.emplace_back(a->m_conferenceKey, a->m_value);
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{5, 1}, {7, 3}}), rejoined);
    // The pass moved the requests into the action queue. Carrying out those actions is what would
    // record them again.
    EXPECT_TRUE(t.GetRequestedConferences().empty());
  });
}

TEST(ClientTask, DuplicateRules) {
  struct Case {
    const char* existingUser;
    const char* existingAddress;
    bool clearing;
    const char* newUser;
    const char* newAddress;
    bool duplicate;
  };
  const Case cases[] = {
      {"u", "127.0.0.1", false, "u", "127.0.0.1", true},  {"u", "127.0.0.1", false, "u", "127.0.0.2", false},
      {"u", "127.0.0.1", false, "v", "127.0.0.1", false}, {"u", "", false, "u", "127.0.0.2", true},
      {"", "127.0.0.1", false, "v", "127.0.0.1", true},   {"u", "127.0.0.1", true, "u", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    IClientTask existing, fresh;
    existing.SetUserName(c.existingUser);
    existing.SetLoginServer(c.existingAddress, 1);
    if (c.clearing) existing.RequestClear();
    fresh.SetUserName(c.newUser);
    fresh.SetLoginServer(c.newAddress, 1);
    EXPECT_EQ(c.duplicate, existing.IsDuplicateOf(fresh))
        << c.existingUser << "@" << c.existingAddress << " vs " << c.newUser << "@" << c.newAddress;
  }
  // Ids count up and are never reused.
  IClientTask a, b;
  EXPECT_EQ(a.GetTaskId() + 1, b.GetTaskId());
  // 12 lies just past the last status. It is refused, and the task keeps the status it had.
  EXPECT_FALSE(a.SetTaskStatus(12, 0));
  EXPECT_EQ(T::TaskStatus_Idle, a.GetTaskStatus());
}

TEST_F(ClientManagerTest, DuplicateCreationHandsBackTheExistingConnectionAndReconnectsIt) {
  const int32_t first = Create("client", "127.0.0.1");
  TakePosted();
  int32_t id = -1;
  // False here means that nothing was created, yet the id is still set, so the caller can go on
  // with the connection that exists.
  EXPECT_FALSE(Manager().CreateConnection(id, "client", "Station", 0x21, "127.0.0.1", 6001, "", ""));
  EXPECT_EQ(first, id);
  With(first, [](IClientTask& t) { EXPECT_EQ(T::LifeCycleActionStatus_ToBeReconnected, t.GetLifeCycle()); });
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_EQ(1u, Manager().GetActiveTaskCount());
  // Another login address is another connection.
  const int32_t second = Create("client", "127.0.0.2");
  EXPECT_NE(first, second);
  // One being cleared does not count.
  Manager().DestroyConnection(first);
  const int32_t third = Create("client", "127.0.0.1");
  EXPECT_NE(first, third);
  // The cleared connection still counts: it stays in the active list until a pass of the loop
  // retires it, and none has run here.
  EXPECT_EQ(3u, Manager().GetActiveTaskCount());
}

TEST_F(ClientManagerTest, DestroyPostsBothEventsEvenForAnUnknownId) {
  // The result tells whether a task was found, but the two events are posted either way, so
  // whoever waits for the end of this id gets its answer.
  EXPECT_FALSE(Manager().DestroyConnection(42));
  EXPECT_EQ((std::vector<std::string>{"cmd23/42", "conn23/42"}), TakePosted());
  const int32_t a = Create("a");
  const int32_t b = Create("b");
  TakePosted();
  // Id 0 addresses all connections, in the order they were created, with both events for one
  // before the next.
  EXPECT_TRUE(Manager().DestroyConnection(0));
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  EXPECT_EQ((std::vector<std::string>{"cmd23/" + sa, "conn23/" + sa, "cmd23/" + sb, "conn23/" + sb}), TakePosted());
  With(a, [](IClientTask& t) { EXPECT_EQ(T::LifeCycleActionStatus_ToBeCleared, t.GetLifeCycle()); });
  // A destroy during call set-up hangs up and finishes without reconnecting.
  const int32_t c = Create("c");
  SetStatus(c, T::TaskStatus_SettingUpCall);
  EXPECT_TRUE(Manager().DestroyConnection(c));
  // This pass queues the hang-up and turns the request into Clearing. When the call is then
  // reported as cleared, Clearing ends the task, where StayConnected would start a reconnect.
  EXPECT_TRUE(Process(c));
  SetStatus(c, T::TaskStatus_CallCleared);
  EXPECT_FALSE(Process(c));
}

TEST_F(ClientManagerTest, ReconnectAllWaitsForASettingChange) {
  const int32_t id = Create();
  SetStatus(id, T::TaskStatus_CallInProgress);
  // With true the call acts only if a setting has changed since the last reconnect, and nothing
  // has changed yet.
  EXPECT_FALSE(Manager().ReconnectAllConnections(true));
  Manager().SetConnectionParameters(0, 0, 256, 24000, 16);  // the defaults: nothing changes
  EXPECT_FALSE(Manager().ReconnectAllConnections(true));
  With(id, [](IClientTask& t) { EXPECT_EQ(T::LifeCycleActionStatus_StayConnected, t.GetLifeCycle()); });
  Manager().SetConnectionParameters(0, 0, 2048, 48000, 16);
  EXPECT_TRUE(Manager().IsReconnectionRequired());
  // Acting on the change also uses it up, which is why the same call returns false a few lines
  // further on.
  EXPECT_TRUE(Manager().ReconnectAllConnections(true));
  EXPECT_FALSE(Manager().IsReconnectionRequired());
  With(id, [](IClientTask& t) { EXPECT_EQ(T::LifeCycleActionStatus_ToBeReconnected, t.GetLifeCycle()); });
  EXPECT_FALSE(Manager().ReconnectAllConnections(true));
  // Unconditionally it always runs.
  EXPECT_TRUE(Manager().ReconnectAllConnections(false));
}

TEST_F(ClientManagerTest, ConnectionParametersKeepPcmWithinOnePacket) {
  // The arguments are encryption, protection level, codec, sampling rate and a last value that
  // this test does not examine. Level 2 is asked for and 1 is stored, since PCM at 16000 Hz leaves
  // room for one layer; at 8000 Hz the samples take half the space.
  Manager().SetConnectionParameters(1, 2, 64, 16000, 16);
  EXPECT_EQ("1", m_store->GetString("Connection", "lossProtectionLevel", ""));
  EXPECT_EQ("64", m_store->GetString("Audio", "codec", ""));
  EXPECT_EQ("16000", m_store->GetString("Audio", "codecSamplingRate", ""));
  EXPECT_TRUE(Config().GetEncryption());
  // At 8000 Hz two layers fit.
  Manager().SetConnectionParameters(1, 2, 64, 8000, 16);
  EXPECT_EQ("2", m_store->GetString("Connection", "lossProtectionLevel", ""));
}

TEST_F(ClientManagerTest, AudioProcessingSilenceModes) {
  struct Case {
    int32_t mode, vad;
    bool detection, suppression, codecSuppression;
  };
  const Case cases[] = {{1, 0, true, true, false}, {2, 0, true, true, false},   {3, 0, true, false, false},
                        {4, 0, true, true, true},  {5, 0, false, false, false}, {4, 1, false, false, false}};
  // Modes 1 to 5 choose the combination of the three switches, and voice activity detection
  // overrides them: mode 4 turns all three on without it and all three off with it. The rows run
  // on one configuration, so each must also undo what the row before it set.
  for (const Case& c : cases) {
    Manager().SetAudioProcessingParameters(0, 16, 64, 250, 1, c.mode, c.vad, 0, 0, 0);
    EXPECT_EQ(c.detection, Config().GetSilenceDetection()) << c.mode;
    EXPECT_EQ(c.suppression, Config().GetSilenceSuppression()) << c.mode;
    EXPECT_EQ(c.codecSuppression, Config().GetCodecSilenceSuppression()) << c.mode;
    EXPECT_EQ(c.vad == 1, Config().GetVoiceActivityDetection());
  }
}

TEST_F(ClientManagerTest, PermissionsMapToConferenceCommands) {
  const int32_t id = Create();
  TakePosted();
  test_support::TraceCapture trace;
  // Pairs of permission and command code. The unknown permission 7 is treated like 0 and gives
  // code 10, with one line in the log.
  const uint32_t cases[][2] = {{0, 10}, {1, 8}, {2, 9}, {3, 7}, {7, 10}};
  for (const auto& c : cases) {
    EXPECT_TRUE(Manager().UpdateConference(id, 300, c[0]));
    const auto* e = dynamic_cast<const CConferenceCommandEvent*>(LastPostedEvent());
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c[1], e->GetCode()) << c[0];
    EXPECT_EQ(0x21u, e->GetParticipantKey());
    EXPECT_EQ(300u, e->GetConferenceKey());
    EXPECT_EQ(static_cast<uint32_t>(id), e->GetConnectionId());
  }
  EXPECT_EQ(1u, trace.LinesWith("OnReceiveConferenceStatusUpdate() permission UNKNOWN, perm=7").size());
  With(id, [](IClientTask& t) {
    int n = 0;
    while (auto a = t.DequeueConferenceAction()) {
      EXPECT_EQ(T::kConfStatusChange, a->m_kind);
      ++n;
    }
    // All five updates were also queued on the task, the unknown permission included, so the event
    // does not replace the queued action.
    EXPECT_EQ(5, n);
  });
  EXPECT_FALSE(Manager().UpdateConference(-1, 300, 1));
}

TEST_F(ClientManagerTest, CommandsWithoutTaskReportNotFound) {
  struct Case {
    // The commands differ in their arguments, so each is wrapped in a function that takes just the
    // manager. All of them address id 99, which does not exist.
    std::function<bool(IClientManager&)> command;
    const char* text;
  };
  const Case cases[] = {
      {[](IClientManager& m) { return m.UpdateConference(99, 1, 1); }, "UpdateConference() task not found, taskId=99"},
      {[](IClientManager& m) { return m.MuteConference(99, 1); }, "MuteConference() task not found, taskId=99"},
      {[](IClientManager& m) { return m.UnMuteConference(99, 1); }, "UnMuteConference() task not found, taskId=99"},
      {[](IClientManager& m) { return m.SetConferenceVolume(99, 1, 5, true); },
       "SetConferenceVolume() task not found, taskId=99"},
      {[](IClientManager& m) { return m.SetDimLevel(99, 1, 5); }, "SetDimLevel() task not found, taskId=99"},
      {[](IClientManager& m) { return m.RMKConferenceParticipants(99, 1); },
       "RMKConferenceParticipants() task not found, taskId=99"},
      {[](IClientManager& m) { return m.CallConferenceParticipants(99, 4, true); },
       "CallConferenceParticipants on 4 callset=1 task not found with id 99"},
      {[](IClientManager& m) { return m.RequestContacts(99); }, "QueueOtherCallAction() task not found, taskId=99"},
      {[](IClientManager& m) { return m.SetStatus(99, 1, 2, 3, 4); }, "QueueSetStatusAction() task not found"},
      {[](IClientManager& m) { return m.SendInvite(99, 1, "u", 5, 6); }, "QueueSendInviteAction() task not found"},
      {[](IClientManager& m) { return m.SendChatMsg(99, 5, "u", "m", 6); }, "QueueSendChatMsgAction() task not found"},
      {[](IClientManager& m) { return m.AttachConnectionToAudioDevice(1, 99, 0, 0, 1); },
       "AttachConnectionToAudioDevice() task not found, taskId=99"},
      {[](IClientManager& m) { return m.PauseMedia(99, 0); }, "PauseMedia() task not found, taskId=99"},
      {[](IClientManager& m) { return m.RequestPublicConfList(99, 0); },
       "RequestPublicConfList() task not found, taskId=99"},
  };
  for (const Case& c : cases) {
    test_support::TraceCapture trace;
    EXPECT_FALSE(c.command(Manager())) << c.text;
    EXPECT_TRUE(trace.Contains(c.text)) << c.text << "\n" << trace.Text();
  }
  // The queries answer with values of their own when the task is missing: 13 lies outside the
  // statuses a task can take, and -10 differs from the -1 and -2 that an existing task gives for a
  // conference.
  EXPECT_EQ(13, Manager().GetConnectionStatus(99));
  EXPECT_EQ(-10, Manager().GetConferenceStatus(99, 1));
  EXPECT_EQ("", Manager().GetConnectionLastActionError(99));
  EXPECT_EQ(0u, Manager().GetStatistics(99).packetsReceived);
}

TEST_F(ClientManagerTest, RequestsQueueOnTheirTask) {
  const int32_t id = Create();
  // There is no call yet, which gives -2. Later, with the call in progress, a conference without a
  // known status gives -1.
  EXPECT_EQ(-2, Manager().GetConferenceStatus(id, 5));
  EXPECT_TRUE(Manager().SelectPartition(id, 4));
  EXPECT_TRUE(Manager().SetStatus(id, 1, 2, 3, 4));
  EXPECT_TRUE(Manager().SlvUpdatekey(id, 7, 8, 9));
  EXPECT_TRUE(Manager().NotifyIncomingSipCall(id, "+41"));
  EXPECT_TRUE(Manager().SetConferenceVolume(id, 5, 7000, true));
  EXPECT_TRUE(Manager().SendConfConfLink(
      id, Presence::ConferenceConfLinkKey(Presence::ConferenceKey(5), Presence::ConferenceKey(6)), 3, 1));
  // An empty file name selects OutFile.wav. The route it queues, read back below, has port index
  // -1 instead of a device port, and level 100.
  EXPECT_TRUE(Manager().AttachConnectionToAudioDeviceFileIO(1, id, 1, ""));
  EXPECT_EQ("OutFile.wav", Config().GetOutputFile());
  With(id, [](IClientTask& t) {
    std::vector<int32_t> kinds;
    while (auto a = t.DequeueOtherCallAction()) kinds.push_back(a->m_kind);
    // One kind for each of the first four requests, in the order they were made. The volume, link
    // and audio route requests went to queues of their own.
    EXPECT_EQ((std::vector<int32_t>{12, 14, 20, 26}), kinds);
    auto volume = t.DequeueConferenceAction();
    ASSERT_TRUE(volume);
    EXPECT_EQ(T::kConfVolume2, volume->m_kind);
    EXPECT_EQ(7000, volume->m_value);
    auto link = t.DequeueConfConferenceAction();
    ASSERT_TRUE(link);
    EXPECT_EQ(6u, link->m_programKey);
    IClientTask::AudioRouteRecord route;
    ASSERT_TRUE(t.DequeueAudioRouteAction(route));
    EXPECT_EQ(-1, route.portIndex);
    EXPECT_EQ(1, route.playback);
    EXPECT_EQ(100, route.level);
    t.SetTaskStatus(T::TaskStatus_CallInProgress, T::kResultNone);
    t.UpdateConferenceStatus(5, 2);
    t.SetLocalCallNumber(33);
  });
  EXPECT_EQ(2, Manager().GetConferenceStatus(id, 5));
  EXPECT_EQ(-1, Manager().GetConferenceStatus(id, 6));
  // The fake returns the call number it was asked about, so 33 shows that the local call number
  // set above is used for statistics.
  EXPECT_EQ(33u, Manager().GetStatistics(id).packetsSent);
  // A call in progress with pending work schedules the call and link actions.
  m_oxp.Take();
  Manager().MuteConference(id, 5);
  Manager().SendConfConfLink(id, Presence::ConferenceConfLinkKey(), 0, 0);
  EXPECT_TRUE(Process(id));
  const std::string s = std::to_string(id);
  EXPECT_EQ((std::vector<std::string>{"call" + s, "link" + s}), m_oxp.Take());
  // The fake has not taken anything from the queues, and still the second pass schedules nothing:
  // the pending flags, not the queue contents, decide, and the first pass cleared them.
  EXPECT_TRUE(Process(id));
  EXPECT_TRUE(m_oxp.Take().empty());
}

TEST_F(ClientManagerTest, CommunicationIsDelegatedToTheOxpSide) {
  // The port is written after Init(), so StartCommunication() must read the setting when it is
  // called.
  m_store->SetInt("Connection", "oxpBaseListenPort", 6020);
  Manager().StopCommunication();
  Manager().StartCommunication();
  EXPECT_EQ((std::vector<std::string>{"stopcomm", "startcomm6020"}), m_oxp.Take());
  m_oxp.transmitError = true;
  EXPECT_TRUE(Manager().CheckTransmitError());
  EXPECT_FALSE(Manager().CheckTransmitError());
}

// --- the loop ---

TEST_F(ClientManagerTest, ShutdownWithoutTasksStopsInTheSamePass) {
  // Having no tasks does not end the loop by itself. After the request it ends at once, because
  // there is nothing for the five passes of countdown to wait for.
  EXPECT_TRUE(Manager().RunPass());
  Manager().ShutDownApplication(5);
  EXPECT_FALSE(Manager().RunPass());
  EXPECT_FALSE(Manager().IsRunning());
}

TEST_F(ClientManagerTest, ShutdownStopsAfterTheCountdownWhenATaskNeverFinishes) {
  // Waits for the application's authentication, which never comes.
  const int32_t id = CreateTyped(T::ConnectionType_NoLogin, -1, 5000, "stuck", 8009);
  EXPECT_TRUE(Manager().RunPass());
  EXPECT_EQ(T::TaskStatus_Authenticating, Status(id));
  Manager().ShutDownApplication(3);
  int passes = 0;
  while (Manager().RunPass()) ++passes;
  // The argument counts passes: three more return true and the fourth ends the loop, although the
  // task is still unfinished.
  EXPECT_EQ(3, passes);
  // Marked for clearing by the shutdown.
  With(id, [](IClientTask& t) { EXPECT_EQ(T::LifeCycleActionStatus_ToBeCleared, t.GetLifeCycle()); });
}

TEST_F(ClientManagerTest, DestroyedTaskWaitsBoundedForItsAuthentication) {
  const int32_t id = CreateTyped(T::ConnectionType_NoLogin, -1, 5000, "stuck", 8009);
  EXPECT_TRUE(Process(id));
  Manager().DestroyConnection(id);
  EXPECT_TRUE(Process(id));
  // The clock moves only here, so the limit is checked to the millisecond: one short of it the
  // task still waits, and at the limit it finishes as CallCleared.
  AdvanceMs(IClientManager::kAuthenticationWaitMs - 1);
  EXPECT_TRUE(Process(id));
  AdvanceMs(1);
  EXPECT_FALSE(Process(id));
  EXPECT_EQ(T::TaskStatus_CallCleared, Status(id));
}

TEST_F(ClientManagerTest, FinishedTasksAreTrimmedToFiveUnreferenced) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(Create("t" + std::to_string(i)));
  // The oldest is still referenced by a scheduler action.
  With(ids[0], [](IClientTask& t) { t.AddRef(); });
  // None of these tasks has a call yet, so one pass finishes them all and moves them to the
  // inactive list.
  for (int32_t id : ids) Manager().DestroyConnection(id);
  test_support::TraceCapture trace;
  EXPECT_TRUE(Manager().RunPass());
  EXPECT_EQ(0u, Manager().GetActiveTaskCount());
  // Seven stay although five is the limit: trimming starts with the oldest, and that one is
  // referenced, so nothing behind it is removed either.
  EXPECT_EQ(7u, Manager().GetInactiveTaskCount());
  EXPECT_TRUE(trace.Contains("ProcessTaskList() not removing task " + std::to_string(ids[0]) +
                             " because it still has references"));
  // Finished tasks still answer while they wait.
  EXPECT_EQ(T::TaskStatus_CallCleared, Manager().GetConnectionStatus(ids[0]));
  With(ids[0], [](IClientTask& t) { t.RemoveRef(); });
  // The next retirement trims the list.
  Manager().DestroyConnection(Create("t7"));
  EXPECT_TRUE(Manager().RunPass());
  // The eighth task brings the list to eight, and with the reference gone three are removed from
  // the old end: the first, second and third. The fourth is now the oldest that still answers.
  EXPECT_EQ(5u, Manager().GetInactiveTaskCount());
  EXPECT_EQ(13, Manager().GetConnectionStatus(ids[0]));
  EXPECT_EQ(13, Manager().GetConnectionStatus(ids[2]));
  EXPECT_EQ(T::TaskStatus_CallCleared, Manager().GetConnectionStatus(ids[3]));
}

TEST_F(ClientManagerTest, InactivityShutsTheApplicationDown) {
  // The last argument is the inactivity limit in seconds; the 0 that the fixture passes leaves the
  // check without effect in the other tests.
  Manager().Init(&m_oxp, 1, 1);
  Manager().TouchActivity();
  // The check runs every eleventh pass.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Manager().RunPass());
  // One millisecond beyond the limit. The ten passes before it did not check, so the very next
  // pass is the one that sees the timeout.
  AdvanceMs(1001);
  for (int i = 0; i < 1; ++i) {
    test_support::TraceCapture trace;
    EXPECT_FALSE(Manager().RunPass());
    EXPECT_TRUE(trace.Contains("ProcessTaskList() Activity Timeout ELAPSED, shutting down application"));
  }
  // A command keeps it alive.
  Manager().Init(&m_oxp, 1, 1);
  Manager().TouchActivity();
  AdvanceMs(900);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Manager().RunPass());
  // In all 1800 ms pass, more than the limit, but creating a connection restarts the measurement
  // and leaves 900. Thirty passes are enough for the check to come round at least twice.
  Create("keeps");
  AdvanceMs(900);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(Manager().RunPass());
}

TEST_F(ClientManagerTest, LoopRunsOnItsThreadAndWakesForCommands) {
  std::atomic<int> calls{0};
  m_oxp.onCallAction = [&](IClientTask&) { ++calls; };
  // Start() keeps its thread until the loop ends, so the test waits for IsStarted() before it
  // sends commands.
  std::thread loop([this] { Manager().Start(); });
  while (!Manager().IsStarted()) std::this_thread::yield();
  const int32_t id = CreateTyped(T::ConnectionType_NoLogin, -1, 5000, "loop", 0);
  // Authenticated at once, then the call set-up is queued.
  for (int i = 0; i < 2000 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, calls.load());
  EXPECT_EQ(T::TaskStatus_ToDoCallSetup, Status(id));
  Manager().ShutDownApplication(2);
  loop.join();
  EXPECT_FALSE(Manager().IsStarted());
  Manager().Stop();
  // Taken after the thread has been joined and Stop() has returned, so the record is complete: the
  // OXP side is started before anything else and stopped last.
  const std::vector<std::string> oxp = m_oxp.Take();
  EXPECT_EQ("start", oxp.front());
  EXPECT_EQ("stop", oxp.back());
}

TEST_F(ClientManagerTest, ListenersReceiveDispatchedEventsAndAreOwned) {
  struct Listener : IClientEventListener {
    explicit Listener(std::vector<uint32_t>* s) : seen(s) {}
    void OnClientEvent(const IClientEvent& e) override { seen->push_back(e.GetType()); }
    std::vector<uint32_t>* seen;
  };
  std::vector<uint32_t> seen;
  auto* listener = new Listener(&seen);
  Manager().AddEventListener(listener);
  Manager().AddEventListener(listener);
  Manager().DispatchEvent(ICOnAuthenticate(1));
  // The listener was added twice and still hears the event once, so a repeated registration is
  // ignored.
  EXPECT_EQ(std::vector<uint32_t>{12}, seen);
  // Removing hands ownership back to the test without deleting the listener, which is why the same
  // pointer may be added again below.
  Manager().RemoveEventListener(listener);
  Manager().DispatchEvent(ICOnAuthenticate(1));
  EXPECT_EQ(1u, seen.size());
  // Added again, it is deleted with the manager (ASan would see a leak).
  Manager().AddEventListener(listener);
}

TEST_F(ClientManagerTest, VersionAndFixedAnswers) {
  char* version = Manager().GetVersion();
  EXPECT_STREQ("1.0alpha1_linux", version);
  // The caller owns the returned text and must release it with free(), not delete.
  free(version);
  EXPECT_TRUE(Manager().IsOxpSupported());
  EXPECT_FALSE(Manager().IsSipSupported());
  EXPECT_EQ(-1, Manager().GetAudioDeviceInformation(1, 2).index);
  EXPECT_EQ(1, Manager().GetInitOption());
  EXPECT_EQ(0, Manager().GetAudioManagerParameter());
}

}  // namespace

namespace {

// Commands from several threads while the loop runs and the OXP side drains
// the queues (under ThreadSanitizer this shows races and lock-order faults).
TEST_F(ClientManagerTest, CommandsFromManyThreadsWhileTheLoopRuns) {
  std::atomic<uint64_t> drained{0};
  // Set before the loop thread starts, since the callback itself is not protected by a lock. It
  // empties the queues from the loop thread while the workers fill them.
  m_oxp.onCallAction = [&](IClientTask& t) {
    while (t.DequeueConferenceAction()) ++drained;
    while (t.DequeueOtherCallAction()) ++drained;
  };
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(CreateTyped(T::ConnectionType_NoLogin, -1, 5000, "s" + std::to_string(i), 0));
    // Conference commands lead to a call action when the call is in progress, so the tasks are put
    // there without a login or call set-up.
    SetStatus(ids.back(), T::TaskStatus_CallInProgress);
  }
  std::thread loop([this] { Manager().Start(); });
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        // The offset by worker makes the three threads move over the four tasks in step but on
        // different ones, so they share tasks without all working on the same one.
        const int32_t id = ids[(i + w) % ids.size()];
        Manager().UpdateConference(id, 100 + i % 7, i % 4);
        Manager().MuteConference(id, 100);
        Manager().RequestChannels(id);
        Manager().GetConnectionStatus(id);
        Manager().GetConferenceStatus(id, 100);
        if (i % 50 == 0) {
          int32_t extra = -1;
          // The worker number keeps the names apart; with equal names one worker would be handed,
          // and would then destroy, the connection of another.
          Manager().CreateConnection(extra, "x" + std::to_string(w * 1000 + i), "pw", "127.0.0.1", 0, 1, "127.0.0.1",
                                     6001, T::ConnectionType_Md5Key, -1, 5000, "", "");
          Manager().DestroyConnection(extra);
        }
      }
      ++done;
    });
  }
  // Readers of the flags and statistics meanwhile.
  while (done.load() < 3) {
    Manager().IsStarted();
    Manager().GetStatistics(ids[0]);
    // Taking the events here competes with the threads that post them and also keeps the pending
    // list short.
    TakePosted();
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  // The calls never clear here: the loop ends by its countdown.
  Manager().ShutDownApplication(1);
  loop.join();
  // How much is drained depends on timing, so the test asks just for proof that commands and loop
  // really overlapped in their work on the queues.
  EXPECT_GT(drained.load(), 0u);
}

}  // namespace
