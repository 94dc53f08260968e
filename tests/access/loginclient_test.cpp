// The login client: request checks, the one-login-at-a-time rule, the SOAP
// user and channel logins against the loopback service over TLS, and the
// task reference that the login thread holds.
#include <signal.h>

#include "access/iclientloginclient.h"
#include "access/logindigest.h"
#include "access_fixtures.h"
#include "oxapisim/oxapiloopbackserver.h"
#include "support/sim_root.h"
#include "support/wait.h"

using access_test::Certificates;
using access_test::FakeLoginTask;

namespace {

const char* const kDigestKey = "k9Salt#42";

// A new server starts for each test, so the request counts the tests check begin at none and a
// script set by one test does not reach the next.
class LoginClientTest : public ::testing::Test {
 protected:
  // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process.
  // Ignored, the write fails with an error instead, and the test goes on.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no login runs without its
    // certificates.
    ASSERT_TRUE(Certificates::Get().ok()) << Certificates::Get().error();
    // The service is authenticated against the board's cacert.pem.
    m_root.Write("/cacert.pem", access_test::ReadFile(Certificates::Get().CaFile()));
    OxapiLoopbackServer::Options options;
    options.keyFile = Certificates::Get().ServerKeyFile();
    m_server.reset(new OxapiLoopbackServer(options));
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
  }

  // Needs the started server, since the port is read from it. The result is a request the client
  // accepts; tests that need a bad or different one overwrite single fields afterwards.
  LoginRequest Request(int connectionType) const {
    LoginRequest request;
    request.taskId = 7;
    request.connectionType = connectionType;
    request.userName = "beltpack-7";
    request.password = "s3cret";
    request.loginAddress = "127.0.0.1";
    request.loginPort = m_server->Port();
    request.loginDigestKey = kDigestKey;
    return request;
  }

  // Runs one login to its end: the status has left Authenticating and the
  // login thread has let go of the task. A TLS login under the ARM emulator
  // on a loaded machine can take longer than the default bound; the wait
  // ends as soon as the login does.
  static void RunLogin(const std::shared_ptr<FakeLoginTask>& task, const LoginRequest& request,
                       uint16_t callNumber = 0x1234) {
    constexpr std::chrono::seconds kLoginBound(60);
    // ASSERT_TRUE leaves only this helper. The calling test carries on, so after a failure here
    // its own expectations run too and may add further failures.
    ASSERT_TRUE(task->client.SendAuthenticationRequest(callNumber, task, request));
    ASSERT_TRUE(WaitFor([&] { return task->GetLoginTaskStatus() != kLoginTaskAuthenticating; }, kLoginBound));
    // One reference left means the caller's own pointer. The caller must therefore hold no second
    // copy of the task, or this wait runs out.
    ASSERT_TRUE(WaitFor([&] { return task.use_count() == 1; }, kLoginBound));
    // Checked without a wait, so it passes reliably only while the client clears its busy flag
    // before the login thread drops its reference to the task.
    EXPECT_FALSE(task->client.IsBusy());
  }

  // Members are destroyed in reverse order, so the server goes before the root directory does.
  testsupport::SimRoot m_root;
  std::unique_ptr<OxapiLoopbackServer> m_server;
};

TEST_F(LoginClientTest, UserLoginTakesParticipantAndCallKeyFromTheService) {
  OxapiLoopbackServer::Script script;
  // Filled by position: 4711 comes back as the participant key and the last string as the call
  // key. A new field in the middle of the struct would shift these values.
  script.userAuth = {"OK", 4711, "current", "4.5.6", "", "", "10.0.0.9:6001", "0123abcd0123abcd0123abcd0123abcd"};
  m_server->SetScript(script);
  auto task = std::make_shared<FakeLoginTask>();
  RunLogin(task, Request(kLoginTypeUser));
  EXPECT_EQ(kLoginTaskAuthenticated, task->GetLoginTaskStatus());
  EXPECT_EQ(kLoginAuthenticated, task->result());
  EXPECT_EQ(4711u, task->participantKey());
  EXPECT_EQ("0123abcd0123abcd0123abcd0123abcd", task->callKey());
  // 0x1234 is RunLogin's default call number. It must turn up twice, in the task here and as the
  // call id in the request the service received.
  EXPECT_EQ(0x1234, task->callNumber());

  const auto requests = m_server->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("authenticatesoftsetuser", requests[0].operation);
  EXPECT_EQ("beltpack-7", requests[0].userName);
  // The salted digest, as python's hashlib computes it, in hexadecimal.
  EXPECT_EQ(access_test::PythonMd5Hex(std::string(kDigestKey) + "s3cret"), requests[0].password);
  EXPECT_EQ("3.2.1.7", requests[0].version);
  // The local end of a connection to the service.
  EXPECT_EQ("127.0.0.1", requests[0].ipAddress);
  EXPECT_EQ(0x1234, requests[0].callId);
  EXPECT_EQ("", access_test::XmllintRequestErrors(requests[0].body)) << requests[0].body;
}

TEST_F(LoginClientTest, ChannelLoginSendsThePasswordAndTakesTheChannelId) {
  OxapiLoopbackServer::Script script;
  script.channelAuth.status = "accepted";
  script.channelAuth.channelId = 31;
  script.channelAuth.routerInitialKey = "chkey";
  m_server->SetScript(script);
  auto task = std::make_shared<FakeLoginTask>();
  // The explicit 9 replaces the default call number, so the call id checked below has to come from
  // this argument.
  RunLogin(task, Request(kLoginTypeChannel), 9);
  EXPECT_EQ(kLoginTaskAuthenticated, task->GetLoginTaskStatus());
  EXPECT_EQ(kLoginAuthenticated, task->result());
  // The channel id arrives through the same participant key that carries the user id in a user
  // login.
  EXPECT_EQ(31u, task->participantKey());
  EXPECT_EQ("chkey", task->callKey());
  const auto requests = m_server->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("authenticatechannel", requests[0].operation);
  // Request() sets the digest key here too, yet the channel login sends the password as it stands;
  // the user login sends the MD5 of key and password.
  EXPECT_EQ("s3cret", requests[0].password);
  EXPECT_EQ(9, requests[0].callId);
  EXPECT_EQ("", access_test::XmllintRequestErrors(requests[0].body)) << requests[0].body;
}

// Acceptance is not a plain comparison with "OK": "K" and "ok" pass as well, as does "accepted" in
// the channel test, while an empty status counts as a denial.
TEST_F(LoginClientTest, ServiceStatusDecidesBetweenAcceptAndDenial) {
  const struct {
    const char* status;
    int taskStatus;
    int result;
  } cases[] = {
      {"OK", kLoginTaskAuthenticated, kLoginAuthenticated},
      {"K", kLoginTaskAuthenticated, kLoginAuthenticated},
      {"ok", kLoginTaskAuthenticated, kLoginAuthenticated},
      {"KO", kLoginTaskAuthenticationFailed, kLoginDenied},
      {"KO: unknown user", kLoginTaskAuthenticationFailed, kLoginDenied},
      {"", kLoginTaskAuthenticationFailed, kLoginDenied},
  };
  for (const auto& c : cases) {
    OxapiLoopbackServer::Script script;
    script.userAuth.userStatus = c.status;
    script.userAuth.userId = 3;
    // One script serves both login types, so the same status goes into both answers.
    script.channelAuth.status = c.status;
    m_server->SetScript(script);
    for (int type : {kLoginTypeUser, kLoginTypeChannel}) {
      // A finished task cannot be used again: a request for one that is already authenticated ends
      // in kLoginWrongStatus.
      auto task = std::make_shared<FakeLoginTask>();
      RunLogin(task, Request(type));
      EXPECT_EQ(c.taskStatus, task->GetLoginTaskStatus()) << "'" << c.status << "' type " << type;
      EXPECT_EQ(c.result, task->result()) << "'" << c.status << "' type " << type;
      if (c.result == kLoginDenied) {
        EXPECT_EQ("", task->callKey());
      }
    }
  }
}

TEST_F(LoginClientTest, ServiceFaultFailsTheLoginWith132) {
  OxapiLoopbackServer::Script script;
  script.fault.active = true;
  // The fault string is itself a number, so the test would notice if it were passed on as the
  // result in place of kLoginSoapFailed.
  script.fault.faultString = "135";
  m_server->SetScript(script);
  auto task = std::make_shared<FakeLoginTask>();
  RunLogin(task, Request(kLoginTypeUser));
  EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus());
  EXPECT_EQ(kLoginSoapFailed, task->result());
  // The request did reach the service, and a fault leads to no second attempt. The certificate
  // tests below end with the same result but with no request recorded.
  EXPECT_EQ(1u, m_server->Requests().size());
}

TEST_F(LoginClientTest, WithoutCacertPemTheServiceIsNotTrusted) {
  // SetUp has already written the file. If it stayed in place, the logins below could succeed.
  ASSERT_EQ(0, std::remove(m_root.Path("/cacert.pem").c_str()));
  m_server->SetScript({});
  for (int type : {kLoginTypeUser, kLoginTypeChannel}) {
    auto task = std::make_shared<FakeLoginTask>();
    RunLogin(task, Request(type));
    EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus());
    EXPECT_EQ(kLoginSoapFailed, task->result());
  }
  // The connection fails before a SOAP request is handed over, so neither user name nor password
  // has reached the service.
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(LoginClientTest, AServiceWithTheWrongCertificateIsNotLoggedInto) {
  m_root.Write("/cacert.pem", access_test::ReadFile(Certificates::Get().OtherCaFile()));
  auto task = std::make_shared<FakeLoginTask>();
  RunLogin(task, Request(kLoginTypeUser));
  EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus());
  EXPECT_EQ(kLoginSoapFailed, task->result());
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(LoginClientTest, AServiceThatTimesOutFailsWith132) {
  access_test::SilentListener silent;
  IClientLoginClient::Options options;
  options.soapTimeouts.receiveSeconds = 1;
  options.soapTimeouts.sendSeconds = 1;
  options.soapTimeouts.connectSeconds = 1;
  // The client is a member of the task, so its time-outs have to be given when the task is made.
  auto task = std::make_shared<FakeLoginTask>(options);
  LoginRequest request = Request(kLoginTypeUser);
  // Replaces the loopback server's port, which Request() filled in.
  request.loginPort = silent.port();
  RunLogin(task, request);
  EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus());
  EXPECT_EQ(kLoginSoapFailed, task->result());
}

TEST_F(LoginClientTest, InvalidRequestsFailAtOnceWithoutAThread) {
  const struct {
    const char* name;
    int status;
    const char* address;
    const char* user;
    int result;
  } cases[] = {
      {"wrong status", kLoginTaskIdle, "127.0.0.1", "u", kLoginWrongStatus},
      {"authenticated", kLoginTaskAuthenticated, "127.0.0.1", "u", kLoginWrongStatus},
      {"no address", kLoginTaskToBeAuthenticated, "", "u", kLoginNoAddress},
      {"no user", kLoginTaskToBeAuthenticated, "127.0.0.1", "", kLoginNoUserName},
      {"neither", kLoginTaskToBeAuthenticated, "", "", kLoginNoAddress},
  };
  for (const auto& c : cases) {
    auto task = std::make_shared<FakeLoginTask>();
    // -99999 is a marker: finding c.result afterwards proves that the client wrote it.
    task->SetLoginTaskStatus(c.status, -99999);
    LoginRequest request = Request(kLoginTypeUser);
    request.loginAddress = c.address;
    request.userName = c.user;
    // The "neither" row fixes the order of the checks: with both fields empty, the missing address
    // is reported, not the missing user name.
    EXPECT_FALSE(task->client.SendAuthenticationRequest(1, task, request)) << c.name;
    // The task is marked as failed even where it was idle or already authenticated before the
    // call.
    EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus()) << c.name;
    EXPECT_EQ(c.result, task->result()) << c.name;
    EXPECT_FALSE(task->client.IsBusy()) << c.name;
    EXPECT_EQ(1, task.use_count()) << c.name;
  }
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(LoginClientTest, ConnectionTypesWithoutALoginFailWith134) {
  for (int type : {0, 3, 5, 99}) {
    auto task = std::make_shared<FakeLoginTask>();
    // RunLogin requires the request to be accepted. An unknown type is thus not refused by the
    // call's return value, as an empty address is, but reported later through the task.
    RunLogin(task, Request(type));
    EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus()) << type;
    EXPECT_EQ(kLoginNoProcedure, task->result()) << type;
  }
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(LoginClientTest, OneLoginAtATimeAndTheThreadKeepsItsTaskAlive) {
  // A matrix CPU that never answers keeps the first login running.
  access_test::SilentListener silent;
  IClientLoginClient::Options options;
  // This one second is also the time the checks below have while the first login is still running.
  options.matrixReceiveTimeoutSeconds = 1;
  std::atomic<bool> destroyed{false};
  auto task = std::make_shared<FakeLoginTask>(options, &destroyed);
  // Refers into the task, so it must not be used once the task has been released below.
  IClientLoginClient& client = task->client;
  LoginRequest request = Request(kLoginTypeMatrix);
  request.loginPort = silent.port();
  ASSERT_TRUE(client.SendAuthenticationRequest(1, task, request));
  // Read without a wait: the status and result must already be set when SendAuthenticationRequest
  // returns.
  EXPECT_EQ(kLoginTaskAuthenticating, task->GetLoginTaskStatus());
  EXPECT_EQ(kLoginRunning, task->result());
  EXPECT_TRUE(client.IsBusy());

  // A second request on the same login client is refused and changes nothing.
  auto second = std::make_shared<FakeLoginTask>();
  EXPECT_FALSE(client.SendAuthenticationRequest(2, second, Request(kLoginTypeUser)));
  EXPECT_EQ(kLoginTaskToBeAuthenticated, second->GetLoginTaskStatus());
  EXPECT_EQ(-99999, second->result());

  // The station lets go of the task: the login thread still holds it.
  std::weak_ptr<FakeLoginTask> weak = task;
  task.reset();
  EXPECT_FALSE(destroyed.load());
  // Also keeps the flag in scope until the login thread has released the task, which reports its
  // end through that flag.
  ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
  EXPECT_TRUE(weak.expired());
}

TEST_F(LoginClientTest, ARequestIsAcceptedAgainOnceTheThreadEnded) {
  access_test::SilentListener silent;
  IClientLoginClient::Options options;
  options.matrixReceiveTimeoutSeconds = 1;
  auto task = std::make_shared<FakeLoginTask>(options);
  LoginRequest request = Request(kLoginTypeMatrix);
  request.loginPort = silent.port();
  ASSERT_TRUE(task->client.SendAuthenticationRequest(1, task, request));
  auto other = std::make_shared<FakeLoginTask>();
  // The refusal leaves this task waiting to be authenticated, which is why it can be sent again
  // below.
  EXPECT_FALSE(task->client.SendAuthenticationRequest(2, other, Request(kLoginTypeUser)));
  ASSERT_TRUE(WaitFor([&] { return !task->client.IsBusy(); }));
  EXPECT_EQ(kMatrixLoginNoAnswer, task->result());

  OxapiLoopbackServer::Script script;
  script.userAuth.userStatus = "OK";
  m_server->SetScript(script);
  // The first task's client now logs in a different task. The first task stays in scope, and its
  // client with it, until that login has ended.
  ASSERT_TRUE(task->client.SendAuthenticationRequest(2, other, Request(kLoginTypeUser)));
  ASSERT_TRUE(WaitFor([&] { return other.use_count() == 1; }));
  EXPECT_EQ(kLoginTaskAuthenticated, other->GetLoginTaskStatus());
}

TEST_F(LoginClientTest, ATaskThatLeftToBeAuthenticatedMeanwhileStartsNoLogin) {
  // Validation saw ToBeAuthenticated; by the time the busy flag is taken the
  // task has moved on. Only the outcome is visible: no thread, no status
  // change, true.
  class MovingTask : public FakeLoginTask {
   public:
    // The second read finds the task with its call in progress (7).
    int GetLoginTaskStatus() const override { return ++m_reads == 1 ? kLoginTaskToBeAuthenticated : 7; }
    // Mutable because the getter is const. Read 1 passes validation and later reads give 7, so a
    // further status read during validation would change what this test exercises.
    mutable int m_reads = 0;
  };
  auto task = std::make_shared<MovingTask>();
  // True therefore does not prove that a login was started.
  EXPECT_TRUE(task->client.SendAuthenticationRequest(1, task, Request(kLoginTypeUser)));
  EXPECT_FALSE(task->client.IsBusy());
  EXPECT_EQ(-99999, task->result());
  EXPECT_EQ(1, task.use_count());
}

TEST(LoginDigestTest, DigestsMatchPythonsHashlib) {
  EXPECT_EQ(access_test::PythonMd5Hex("k9Salt#42pass"), UserLoginDigest("k9Salt#42", "pass"));
  EXPECT_EQ(access_test::PythonMd5Hex("matrixpw"), MatrixCallKey("matrixpw"));
  // Connection type 5: the 16 raw bytes of MD5(user name + password).
  const std::string key = UserPasswordKey("panel", "pw");
  ASSERT_EQ(16u, key.size());
  std::string hex;
  // Unsigned, so that bytes from 0x80 up do not become negative indexes. The high half comes
  // first: 0xab gives "ab".
  for (unsigned char c : key) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  EXPECT_EQ(access_test::PythonMd5Hex("panelpw"), hex);
}

TEST(LoginDigestTest, RawKeysKeepTheirZeroBytes) {
  // A password whose key begins with a zero byte still gives all 16 bytes.
  std::string password;
  for (int i = 0; i < 100000 && password.empty(); ++i) {
    // About one key in 256 begins with a zero byte, so 100000 tries are ample. The first hit fills
    // the password and ends the loop.
    if (UserPasswordKey("zel", std::to_string(i))[0] == '\0') password = std::to_string(i);
  }
  ASSERT_FALSE(password.empty());
  // A key copied as a C string would stop at that first byte and have size 0.
  EXPECT_EQ(16u, UserPasswordKey("zel", password).size());
}

}  // namespace
