// The role manager against a loopback master station: which role URL leads
// where, the retries on a fake timer and the fallback to the local role, and
// the answers that are not retried. Posted events are run on the test thread
// as the UI and IP dispatchers would run them.
#include "core/hostlink/rolemanager.h"

#include <gtest/gtest.h>

#include "role_fixture.h"
#include "support/trace_capture.h"
#include "twfc/fcevent.h"

namespace {

using roletest::HostPeer;
using roletest::Parse;
using roletest::RecordingMenus;
using roletest::RoleDocument;

// Gives the manager the loopback host's HTTP client and keeps the ids passed to ChangeRole(), so a
// test sees which role was announced and how often.
class FakeApplication : public IRoleApplication {
 public:
  explicit FakeApplication(http::Client* client) : m_client(client) {}
  http::Client* GetHttpClient() override { return m_client; }
  void ChangeRole(uint32_t roleId) override { roles.push_back(roleId); }
  std::vector<uint32_t> roles;

 private:
  http::Client* m_client;
};

// Records the delay of each Arm() and drops the callback, so it never fires by itself: the tests
// play an expiry by calling OnExpired() on the manager's timer. The list of delays belongs to the
// fixture and must outlive this object.
class FakeTimer : public CRoleManager::RetryTimer {
 public:
  explicit FakeTimer(std::vector<int64_t>* arms) : m_arms(arms) {}
  void Arm(int64_t delayMs, std::function<void()>) override {
    m_arms->push_back(delayMs);
    m_armed = true;
  }
  void Disarm() override { m_armed = false; }
  bool IsArmed() const override { return m_armed; }

 private:
  std::vector<int64_t>* m_arms;
  bool m_armed = false;
};

// Collects what the manager posts, from any thread.
class Posted {
 public:
  // The returned function takes ownership of the raw event pointer. It also captures this object,
  // so it must not be called after Posted is destroyed.
  CRoleManager::Poster Poster() {
    return [this](fcEvent* e) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.emplace_back(e);
      m_changed.notify_all();
    };
  }
  // The next event, waiting (bounded) for one posted by the web server
  // thread.
  std::unique_ptr<fcEvent> Next() {
    // Events come out in the order they were posted. Ten seconds without one give a null pointer,
    // which RunNext() turns into -1.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_events.empty(); })) return nullptr;
    std::unique_ptr<fcEvent> e = std::move(m_events.front());
    m_events.pop_front();
    return e;
  }
  // Does not wait, so a zero is conclusive only when no answer is still on its way.
  size_t Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::unique_ptr<fcEvent>> m_events;
};

// Joins the role handler to the loopback host, the recording menus, the event queue and the fake
// timer. Posted events wait in the queue until a test calls RunNext(), so their effects happen at
// a known point and can be checked right after.
class RoleManagerTest : public roletest::RoleTest {
 protected:
  void SetUp() override {
    RoleTest::SetUp();
    Start();
    Config().SetConnectionMode(1);
    // Role fetches go to this address; HostPeer's constructor has already made its own port the
    // one COxrHttpClient uses.
    Config().SetMasterEthernetIpAddr("127.0.0.1");
    Config().SetupConfigsJSON();
    m_app.reset(new FakeApplication(m_host.client()));
    m_manager = std::make_shared<RoleConfigHandler>(*m_app, Config(), m_menus.registry(),
                                                    std::unique_ptr<CRoleManager::RetryTimer>(new FakeTimer(&m_arms)),
                                                    m_posted.Poster());
  }
  void TearDown() override {
    // Released first, while the configuration, the application and the event queue it was given
    // still exist.
    m_manager.reset();
    RoleTest::TearDown();
  }
  // Runs the next posted event as its dispatcher would; returns its id.
  int RunNext() {
    std::unique_ptr<fcEvent> e = m_posted.Next();
    if (!e) return -1;
    // Executable events carry their own work, and IP events go back to the manager as commands.
    // Others, such as uiLoadRolesList, are only taken off the queue so that their id can be
    // checked.
    if (const fcExecutableUIEvent* x = dynamic_cast<const fcExecutableUIEvent*>(e.get())) {
      x->Execute();
    } else if (e->GetEventClass() == fcEvent::CLASS_IP) {
      m_manager->OnCommandEvent(*e);
    }
    return e->getKey();
  }

  HostPeer m_host;
  RecordingMenus m_menus;
  Posted m_posted;
  std::vector<int64_t> m_arms;
  std::unique_ptr<FakeApplication> m_app;
  std::shared_ptr<RoleConfigHandler> m_manager;
};

// A default of "local" leads to the roles list whatever URL is asked for. Otherwise "local" or the
// default URL itself applies the local role, and only a different URL is fetched.
TEST_F(RoleManagerTest, RoleUrlDecisionTable) {
  struct Case {
    const char* defaultUrl;
    const char* url;
    const char* outcome;  // "list", "local" or the path fetched
    uint32_t reportedRole;
  } cases[] = {
      {"local", "local", "list", 0},
      {"local", "/api/1/roles/3", "list", 0},
      {"/api/1/roles/3", "/api/1/roles/3", "local", 0},
      {"/api/1/roles/3", "local", "local", 0},
      {"/api/1/roles/3", "/api/1/roles/17", "GET /api/1/roles/17", 17},
  };
  // A 500 is not retried, so the one case that fetches ends with a single failure event and no
  // timer left running.
  m_host.Answer("500 Internal Server Error", "");
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.defaultUrl) + " " + k.url);
    Config().SetDefaultRoleURL(k.defaultUrl);
    m_app->roles.clear();
    m_manager->GetAndLoadRole(k.url);
    // Exactly one role is announced per load, and its id is 0 unless the role is fetched: asking
    // for /api/1/roles/3 reports 0 when that is the default.
    EXPECT_EQ(m_app->roles, std::vector<uint32_t>{k.reportedRole});
    const std::string outcome = k.outcome;
    if (outcome == "list") {
      EXPECT_EQ(RunNext(), fcEventUI::uiLoadRolesList);
    } else if (outcome == "local") {
      EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
      EXPECT_EQ(m_manager->GetRoleLabel(), m_manager->MakeLocalRoleLabel());
      EXPECT_FALSE(Config().IsRoleContextCurrent());
    } else {
      HostPeer::Received r;
      ASSERT_TRUE(m_host.Next(&r));
      EXPECT_EQ(r.line, outcome);
      EXPECT_EQ(r.authorization, std::string("Basic ") + ZELConfig::kDefaultHostCredential);
      EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);  // the failure
    }
    // Anything left over would be taken for the next case's event or request.
    EXPECT_EQ(m_posted.Size(), 0u);
    EXPECT_EQ(m_host.Pending(), 0u);
  }
}

TEST_F(RoleManagerTest, NotFoundFiveTimesThenTheLocalRole) {
  // The default must differ from the role asked for; with equal URLs the local role would be
  // applied without any request.
  Config().SetDefaultRoleURL("/api/1/roles/1");
  Config().SetRoleURL("/api/1/roles/3");
  m_host.Answer("404 Not Found", "");
  TraceCapture trace;
  m_manager->GetAndLoadRole(Config().GetRoleURL());
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    HostPeer::Received r;
    ASSERT_TRUE(m_host.Next(&r));
    EXPECT_EQ(r.line, "GET /api/1/roles/3");
    // The failure is handled inside this event on the test thread, so the attempt count and the
    // timer can be read straight after it.
    EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);  // the failure
    EXPECT_EQ(m_manager->GetAttempts(), attempt);
    ASSERT_TRUE(m_manager->Timer().IsRunning());
    // An expiry does not load the role itself but posts a command, which RunNext() hands to
    // OnCommandEvent(). In rounds one to four that brings the next GET; in the fifth it applies
    // the local role.
    m_manager->Timer().OnExpired();
    EXPECT_EQ(RunNext(), fcEventIP::oxpCommand);  // reloads the role
  }
  // The fifth expiry switched to the default role: applied without a fetch.
  EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
  EXPECT_EQ(Config().GetRoleURL(), "/api/1/roles/1");
  EXPECT_EQ(m_manager->GetAttempts(), 0);
  EXPECT_EQ(m_manager->GetRoleLabel(), m_manager->MakeLocalRoleLabel());
  // Each retry waits 2 s plus up to 1023 ms of jitter. (The clock is not
  // faked here: the web server thread reads it all along.)
  ASSERT_EQ(m_arms.size(), 5u);
  for (int64_t delay : m_arms) {
    EXPECT_GE(delay, 2000);
    EXPECT_LE(delay, 3023);
  }
  EXPECT_TRUE(trace.Contains("Now switching to local config !!!"));
  EXPECT_TRUE(trace.Contains("Failed to get role. client error=0 response status=404"));
  // The fifth reload made no sixth request.
  EXPECT_EQ(m_host.Pending(), 0u);
}

// A 500 ends the load after one failure event, with no attempt counted and no timer started,
// unlike the 404 above.
TEST_F(RoleManagerTest, ServerErrorIsNotRetried) {
  Config().SetDefaultRoleURL("/api/1/roles/1");
  m_host.Answer("500 Internal Server Error", "");
  m_manager->GetAndLoadRole("/api/1/roles/3");
  EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
  EXPECT_FALSE(m_manager->Timer().IsRunning());
  EXPECT_EQ(m_manager->GetAttempts(), 0);
  EXPECT_FALSE(Config().IsRoleContextCurrent());
}

TEST_F(RoleManagerTest, ARoleThatIsNotJsonIsLoggedWithItsParseErrorAndTheSettingsStay) {
  Config().SetDefaultRoleURL("/api/1/roles/1");
  Config().SetRoleURL("/api/1/roles/3");
  // A good role is loaded first, so that there are a label and a brightness for the broken answer
  // to leave alone.
  m_host.Answer("200 OK", RoleDocument("Stage left", R"({"displayBrightness": "high"})"));
  m_manager->GetAndLoadRole("/api/1/roles/3");
  ASSERT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
  ASSERT_EQ(m_manager->GetRoleLabel(), "Stage left");
  // Empties the record, so the check for no calls further down covers the second answer only.
  m_menus.Take();

  m_host.Answer("200 OK", R"({"type": "TB-220", "label": "Stage right", )");
  TraceCapture trace;
  m_manager->GetAndLoadRole("/api/1/roles/3");
  EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
  // The body is 43 characters long and ends in a comma and a space, so the parser reaches the end
  // of the text, offset 43, still expecting a member name.
  EXPECT_TRUE(trace.Contains("bytes is not JSON: Missing a name for object member. (error 4) at offset 43"))
      << trace.Text();
  EXPECT_TRUE(trace.Contains("the role document is not JSON: the settings in use stay"));
  EXPECT_EQ(m_manager->GetRoleLabel(), "Stage left");
  EXPECT_EQ(Config().GetDisplayBrightness(), ZEL::PANEL_BRIGHTNESS_HIGH);
  EXPECT_TRUE(m_menus.Take().empty());
  EXPECT_FALSE(m_manager->Timer().IsRunning());
}

// The answer is valid JSON with status 200, yet it is treated like a 404: one attempt counted and
// the timer running. Text that is not JSON, as in the test above, is not retried.
TEST_F(RoleManagerTest, RoleOfAnotherTypeIsRetried) {
  Config().SetDefaultRoleURL("/api/1/roles/1");
  std::string role = RoleDocument("Speaker", "{}");
  // The quoted type is 8 characters long including its quotes. The first match is the document's
  // own type, because RoleDocument writes it ahead of the settings.
  role.replace(role.find("\"TB-220\""), 8, "\"TK-220\"");
  m_host.Answer("200 OK", role);
  TraceCapture trace;
  m_manager->GetAndLoadRole("/api/1/roles/3");
  EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
  EXPECT_TRUE(trace.Contains("received incompatible role of type TK-220"));
  EXPECT_TRUE(m_manager->Timer().IsRunning());
  EXPECT_EQ(m_manager->GetAttempts(), 1);
}

TEST_F(RoleManagerTest, RoleWithAByteOrderMarkIsApplied) {
  Config().SetDefaultRoleURL("/api/1/roles/1");
  Config().SetRoleURL("/api/1/roles/3");
  // The three bytes in front are the UTF-8 byte order mark, which JSON text does not allow for, so
  // it has to be skipped before parsing.
  m_host.Answer("200 OK", "\xEF\xBB\xBF" + RoleDocument("Stage left", R"({"displayBrightness": "high"})"));
  m_manager->GetAndLoadRole("/api/1/roles/3");
  EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
  EXPECT_EQ(m_manager->GetRoleLabel(), "Stage left");
  EXPECT_EQ(Config().GetRoleDescription(), "SL");
  EXPECT_TRUE(Config().IsRoleContextCurrent());
  EXPECT_EQ(Config().GetDisplayBrightness(), ZEL::PANEL_BRIGHTNESS_HIGH);
  // Only the patched setting differs from the defaults, and one page is called, with "high"
  // arriving as 255. The call falls between postpone and release, and the refresh comes last.
  EXPECT_EQ(m_menus.Take(),
            (std::vector<std::string>{"postpone", "DisplayBrightnessMenu -1 255", "release", "refresh 0"}));
}

// The first expiry posts the role command and marks the timer done; while it is done, a further
// expiry posts nothing. Handling the role command clears the mark.
TEST_F(RoleManagerTest, SecondExpiryOfOneArmingDoesNothingUntilTheNextRoleCommand) {
  Config().SetDefaultRoleURL("/api/1/roles/1");
  Config().SetRoleURL("/api/1/roles/3");
  m_manager->Timer().OnExpired();
  EXPECT_EQ(m_posted.Size(), 1u);
  m_manager->Timer().OnExpired();
  EXPECT_EQ(m_posted.Size(), 1u);
  EXPECT_TRUE(m_manager->Timer().IsDone());
  // Other commands are not the role's.
  m_manager->OnCommandEvent(fcEventIP(fcEventIP::oxpCommand, 7));
  EXPECT_TRUE(m_manager->Timer().IsDone());
  // The command below fetches the role again; a 500 ends that fetch without arming the timer.
  m_host.Answer("500 Internal Server Error", "");
  EXPECT_EQ(RunNext(), fcEventIP::oxpCommand);
  EXPECT_FALSE(m_manager->Timer().IsDone());
  // Waits for the request and its failure event, so that the fetch is finished before the fixture
  // is torn down.
  HostPeer::Received r;
  ASSERT_TRUE(m_host.Next(&r));
  EXPECT_EQ(RunNext(), fcEventUI::uiExecutableEvent);
}

// The number in the label is the user id without its last two digits, padded with zeros to six:
// 12345678 gives 123456, and 100 gives 1, written 000001.
TEST_F(RoleManagerTest, LocalRoleLabelFromTheUserId) {
  const char* cases[][2] = {{"12345678", "TB-330_123456"}, {"100", "TB-330_000001"}, {"0", "TB-330_000000"}};
  for (const auto& k : cases) {
    Config().GetConfig()->SetString("General", "userId", k[0]);
    EXPECT_EQ(m_manager->MakeLocalRoleLabel(), k[1]) << k[0];
  }
}

// Ids pack their parents one byte apart: interface 2 of device 1 is 1 * 256 + 2 = 258, and its
// port 3 is 1 * 65536 + 2 * 256 + 3 = 66051.
TEST(OxrHttpClientTest, ResourceUris) {
  EXPECT_EQ(BuildInterfaceResourceUri(1, 2), "/api/1/devices/1/interfaces/258");
  EXPECT_EQ(BuildPortResourceUri(1, 2, 3), "/api/1/devices/1/interfaces/258/ports/66051");
}

}  // namespace
