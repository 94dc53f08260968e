// The client manager with the station's login service: a user login of a
// client task runs through the task's own login client against the
// loopback authentication service over TLS and brings the task to
// Authenticated with what the service returned.
#include "core/hostlink/clientloginservice.h"

#include <signal.h>

#include "access/access_fixtures.h"
#include "clientmanager_fixture.h"
#include "oxapisim/oxapiloopbackserver.h"
#include "support/sim_root.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using T = IClientTask;

const char* const kDigestKey = "Zq7#pL2!x";

// Extends the manager fixture with a real login service and a loopback server; the OXP side
// remains the fake. Logins therefore run on a thread of their own, and a test has to wait for them
// with RunLogin() before it looks at the task.
class ClientLoginServiceTest : public clienttest::ClientManagerTest {
 protected:
  // Writing to a socket that the other end has closed raises SIGPIPE, whose default action ends
  // the whole test process. Ignored, it becomes an ordinary write error.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    ClientManagerTest::SetUp();
    const auto& certificates = access_test::Certificates::Get();
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    m_root.Write("/cacert.pem", access_test::ReadFile(certificates.CaFile()));
    OxapiLoopbackServer::Options options;
    options.keyFile = certificates.ServerKeyFile();
    m_server.reset(new OxapiLoopbackServer(options));
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
    m_service.reset(new ClientLoginService(&Config()));
    Manager().SetLoginService(m_service.get());
  }
  void TearDown() override {
    // The manager holds a plain pointer to the service, so it is detached while the service still
    // exists and before the base class destroys the manager.
    Manager().SetLoginService(nullptr);
    ClientManagerTest::TearDown();
  }

  // Runs the task's login to its end: the status has left Authenticating
  // and the login thread has let go of the task.
  void RunLogin(int32_t id) {
    EXPECT_TRUE(Process(id));
    // The status alone is not enough: it changes while the login thread may still hold its
    // reference to the task. The second wait polls until that reference is released.
    ASSERT_TRUE(WaitFor([&] { return Status(id) != T::TaskStatus_Authenticating; }));
    bool referenced = true;
    ASSERT_TRUE(WaitFor([&] {
      With(id, [&](IClientTask& t) { referenced = t.HasReferences(); });
      return !referenced;
    }));
  }

  testsupport::SimRoot m_root;
  std::unique_ptr<OxapiLoopbackServer> m_server;
  std::unique_ptr<ClientLoginService> m_service;
};

TEST_F(ClientLoginServiceTest, UserLoginReachesAuthenticatedWithTheServicesKeys) {
  // The key must be configured before the login runs, since the password is salted with it.
  ASSERT_TRUE(Config().SetLoginDigestKey(kDigestKey));
  OxapiLoopbackServer::Script script;
  script.userAuth.userStatus = "OK";
  script.userAuth.userId = 4711;
  script.userAuth.routerInitialKey = "0123abcd0123abcd0123abcd0123abcd";
  m_server->SetScript(script);
  test_support::TraceCapture trace;
  const int32_t id = CreateTyped(T::ConnectionType_User, -1, 5000, "beltpack-7", m_server->Port());
  RunLogin(id);
  With(id, [&](IClientTask& t) {
    EXPECT_EQ(T::TaskStatus_Authenticated, t.GetTaskStatus());
    EXPECT_EQ(T::kResultAuthenticated, t.GetLastResult());
    EXPECT_EQ(4711u, t.GetParticipantKey());
    EXPECT_EQ("0123abcd0123abcd0123abcd0123abcd", t.GetCallKey());
    // The fake OXP side counts call numbers up from 1, so 0 here would mean that none was
    // assigned.
    EXPECT_NE(0, t.GetCallNumber());
  });
  const auto requests = m_server->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("authenticatesoftsetuser", requests[0].operation);
  // Name and password come from CreateTyped(), which uses "secret" as the password; the digest
  // checked below is built from that same text.
  EXPECT_EQ("beltpack-7", requests[0].userName);
  // The password salted with the configured key, as python computes it.
  EXPECT_EQ(access_test::PythonMd5Hex(std::string(kDigestKey) + "secret"), requests[0].password);
  EXPECT_FALSE(trace.Contains(kDigestKey));
  // The next pass moves on to the call set-up.
  EXPECT_TRUE(Process(id));
  EXPECT_EQ(T::TaskStatus_ToDoCallSetup, Status(id));
}

TEST_F(ClientLoginServiceTest, ChannelLoginAndDenialReachTheTask) {
  // One script serves both logins of this test: the channel part accepts and the user part
  // refuses, so the connection type decides which answer a task gets.
  OxapiLoopbackServer::Script script;
  script.channelAuth.status = "accepted";
  script.channelAuth.channelId = 31;
  script.channelAuth.routerInitialKey = "chkey";
  script.userAuth.userStatus = "KO";
  m_server->SetScript(script);
  const int32_t channel = CreateTyped(T::ConnectionType_OndrelChannel, -1, 5000, "ch", m_server->Port());
  RunLogin(channel);
  With(channel, [&](IClientTask& t) {
    EXPECT_EQ(T::TaskStatus_Authenticated, t.GetTaskStatus());
    EXPECT_EQ(31u, t.GetParticipantKey());
    EXPECT_EQ("chkey", t.GetCallKey());
  });
  const int32_t denied = CreateTyped(T::ConnectionType_User, -1, 5000, "user", m_server->Port());
  RunLogin(denied);
  EXPECT_EQ(T::TaskStatus_AuthenticationFailed, Status(denied));
  // The failure is reported and the task waits for its reconnect.
  EXPECT_TRUE(Process(denied));
  EXPECT_EQ(T::TaskStatus_ToBeReconnected, Status(denied));
}

TEST_F(ClientLoginServiceTest, RefusedRequestLeavesNoReference) {
  // No login address: the login client fails the task at once.
  int32_t id = -1;
  ASSERT_TRUE(Manager().CreateConnection(id, "user", "secret", "", 443, 0x21, "127.0.0.1", 6001, T::ConnectionType_User,
                                         -1, 5000, "", ""));
  EXPECT_TRUE(Process(id));
  With(id, [&](IClientTask& t) {
    EXPECT_EQ(T::TaskStatus_AuthenticationFailed, t.GetTaskStatus());
    EXPECT_EQ(kLoginNoAddress, t.GetLastResult());
    // A reference left behind by the refused request would keep the finished task in the manager's
    // list, which does not remove tasks that are still referenced.
    EXPECT_FALSE(t.HasReferences());
  });
}

TEST(ClientLoginDigestKeyTest, IsANineCharacterSettingNeverLogged) {
  FCConfig store("", "Settings");
  LocalSingleton<IClientConfig> config;
  config->SetConfig(&store, nullptr);
  test_support::TraceCapture trace;
  EXPECT_EQ("", config->GetLoginDigestKey());
  EXPECT_TRUE(trace.Contains("\"loginDigestKey\" in \"Connection\" is missing"));
  // The setter wants exactly nine characters: this text has five, the next one ten, and kDigestKey
  // nine.
  EXPECT_FALSE(config->SetLoginDigestKey("short"));
  EXPECT_FALSE(config->SetLoginDigestKey("ten chars!"));
  EXPECT_TRUE(config->SetLoginDigestKey(kDigestKey));
  EXPECT_FALSE(config->SetLoginDigestKey(kDigestKey));
  EXPECT_EQ(kDigestKey, config->GetLoginDigestKey());
  EXPECT_EQ(kDigestKey, store.GetString("Connection", "loginDigestKey", ""));
  EXPECT_FALSE(trace.Contains(kDigestKey));
}

TEST(ClientTaskStatusNameTest, OneTableServesTaskAndLogin) {
  // The range goes one step past the valid statuses at both ends, so the two functions must also
  // agree on numbers that name no status.
  for (int32_t s = -1; s <= 12; ++s) EXPECT_STREQ(LoginTaskStatusName(s), IClientTask::TaskStatusName(s));
  EXPECT_STREQ("TaskStatus_ToBeReconnected", IClientTask::TaskStatusName(T::TaskStatus_ToBeReconnected));
  EXPECT_STREQ("", IClientTask::TaskStatusName(12));
}

}  // namespace
