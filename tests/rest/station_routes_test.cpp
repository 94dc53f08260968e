// The endpoint and maintenance routes over a recording station, pairing
// monitor and update client, served by the HTTP engine on 127.0.0.1 and asked
// with curl: what each route hands the station, what it refuses before
// anything is stored, and that the routes that change the station need the
// host credential.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/config/zelconfig.h"
#include "http/framework_fakes.h"
#include "platform/runner.h"
#include "rest/endpoints.h"
#include "rest/utilities.h"
#include "rest_fixture.h"
#include "support/local_singleton.h"
#include "support/wait.h"
#include "twfc/fcconfig.h"
#include "twfc/fcevent.h"
#include "twfc/fclogger.h"
#include "twfc/systemutils.h"
#include "twfc/zelrebootevent.h"

namespace rest_test {
namespace {

// Plain copy of what an event carried, taken because the station deletes the event itself. Events
// that are not a ZELRebootEvent leave delay at 0 and expansion at false.
struct PostedEvent {
  int id = 0;
  int data = 0;
  uint32_t delay = 0;
  bool expansion = false;
};

// Stands in for both station interfaces. Server threads, the threads that play the UI thread and
// the test all reach it, so the recorded lists are guarded by m_mutex, while the two flags are
// atomic and can be flipped by a test without the lock.
class RecordingStation : public UtilitiesRoutes::UtilitiesStation, public REST::api::EndPointsStation {
 public:
  ~RecordingStation() override {
    for (auto& t : m_uiThreads) t.join();
  }
  // ---- utilities
  bool PostUiEvent(fcEvent* event) override {
    PostedEvent posted;
    posted.id = event->getKey();
    posted.data = event->GetData();
    // Delay and expansion exist only on the reboot event; other events fail the cast and keep the
    // defaults.
    if (auto* reboot = dynamic_cast<ZELRebootEvent*>(event)) {
      posted.delay = reboot->GetDelaySeconds();
      posted.expansion = reboot->GetExpansion();
    }
    // Posting hands ownership to the station. The fields must be copied out before this line, and
    // the event must not be touched after it.
    delete event;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(posted);
    return true;
  }
  // Returns true in both branches, so a caller can't tell from the result that the work was
  // parked; it notices only because the work doesn't run in time. Normally the work gets a thread
  // of its own, which makes it asynchronous to the request as on a real UI thread.
  bool RunOnUiThread(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_uiStuck) {
      m_heldWork.push_back(std::move(work));
    } else {
      m_uiThreads.emplace_back(std::move(work));
    }
    return true;
  }
  bool DumpScreen(std::ostream& out, bool menu) override {
    // False is how a front panel that doesn't answer shows itself; the route turns it into a 503.
    if (m_uiStuck.load()) return false;
    out << (menu ? "{\"menu\":[\"Settings\"]}" : "SCREEN\n");
    return true;
  }
  void FrontPanelButtons(int32_t key, int32_t keyset, int32_t value) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buttons.push_back({key, keyset, value});
  }
  void ApplyConfigs(const JSONValue& configs) override {
    // The document is turned into text during the call, so nothing recorded refers to the caller's
    // JSON afterwards. Just the latest call is kept.
    const std::string text = JSONUtils::ToString(configs);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appliedConfigs = text;
  }
  void WritePresence(std::ostream& out) override { out << "{\"servers\":[]}\n"; }
  bool IsPaired() override { return m_paired.load(); }
  // ---- endpoints
  void SetStationName(const std::string& name) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.push_back(name);
  }
  // A fixed limit of 16 characters in place of a real display: the 17-character label in the label
  // test is the first length to be refused.
  bool LabelFitsDisplay(const std::string& label) override { return label.size() <= 16; }
  void LoadRole(const std::string& uri) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_roles.push_back(uri);
  }
  // The refusal that the state route reports as 406.
  bool ChangeState(const JSONDocument&) override { return false; }
  std::vector<int> ReadOptos() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_optos;
  }

  std::vector<PostedEvent> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // What the server's thread recorded or reads (the test reaches it over a
  // socket, which orders nothing for ThreadSanitizer: the lock does).
  template <class T>
  T Get(const T& field) {
    // The argument is a reference, so nothing is read until the lock is held, and the return value
    // is copied before the lock is released. Pass a member of this station; a field of another
    // object isn't covered by this mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    return field;
  }
  bool NoUiThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uiThreads.empty();
  }
  void SetOptos(std::vector<int> optos) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_optos = std::move(optos);
  }
  // Plays the UI thread catching up, on the calling thread. The list is swapped out under the lock
  // and run without it, because work that calls back into the station would otherwise deadlock on
  // the non-recursive mutex.
  void RunHeldWork() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      held.swap(m_heldWork);
    }
    for (auto& work : held) work();
  }

  std::mutex m_mutex;
  std::vector<PostedEvent> m_events;
  std::vector<std::vector<int32_t>> m_buttons;
  std::vector<std::thread> m_uiThreads;
  std::vector<std::function<void()>> m_heldWork;
  // While true, RunOnUiThread parks its work and DumpScreen fails. Clearing it doesn't start
  // parked work; RunHeldWork does.
  std::atomic<bool> m_uiStuck{false};
  std::string m_appliedConfigs;
  std::atomic<bool> m_paired{false};
  std::vector<std::string> m_names;
  std::vector<std::string> m_roles;
  std::vector<int> m_optos;
};

class RecordingMonitor : public UtilitiesRoutes::PairingControl {
 public:
  bool AreVoiceClientsConnected() override { return m_connected.load(); }
  void SwitchToMasterStationById(const std::string& name, uint32_t id) override {
    Record("byId " + name + " " + std::to_string(id));
  }
  void SwitchToMasterStation(const std::string& address) override { Record("address " + address); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::atomic<bool> m_connected{false};
};

// Holds each update until released.
class HeldUpdate : public UtilitiesRoutes::FirmwareUpdate {
 public:
  // Blocks the thread that performs the update, which lets a test look at the routes while an
  // update is under way. The start is recorded before the wait, so Started() counts updates that
  // haven't ended yet.
  bool RemoteUpdate(const std::string& firmware, bool fromRest) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_started.push_back(firmware + (fromRest ? " rest" : " auto"));
    m_wake.notify_all();
    m_wake.wait(lock, [this] { return m_release; });
    // Uses up the release, so one Release() lets one update through and the next is held again.
    m_release = false;
    return true;
  }
  // The flag stays set when no update is waiting, so a release given early lets the next update
  // pass at once.
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_release = true;
    m_wake.notify_all();
  }
  size_t Started() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started.size();
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<std::string> m_started;
  bool m_release = false;
};

// The board's snapshot script: writes the archive, or fails, or waits for
// the test before it ends.
class SnapshotRunner : public platform::CommandRunner {
 public:
  platform::CommandResult Run(const platform::Command& command, int, bool) override {
    platform::CommandResult result;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Recorded before the wait and before the failure check, so held and failed runs show up in
      // Commands() too.
      m_commands.push_back(platform::RenderCommand(command));
      // Raised before the wait, so that WaitRunning can see the script stopped in the middle. Both
      // directions share m_wake, which is why the notifications go to all waiters.
      m_running = true;
      m_wake.notify_all();
      m_wake.wait(lock, [this] { return !m_hold; });
      m_running = false;
    }
    // Read after the lock is released, hence atomic. A failed run leaves no archive behind.
    if (m_fail) return result;  // status -1
    // The archive path is the last argument of the command, here /var/tmp/snapshot.tar.gz, and
    // BoardPath turns it into the place to write under the test's root.
    std::ofstream(platform::BoardPath(command.argv.back())) << "ARCHIVE";
    result.status = 0;
    return result;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
  }
  void SetHold(bool hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
    m_wake.notify_all();
  }
  // Works only after SetHold(true): without a hold, Run raises and clears m_running under one
  // lock, and no other thread can see it set. Gives up with false after 20 seconds, so a request
  // that never reaches the script fails the test instead of hanging it.
  bool WaitRunning() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::seconds(20), [this] { return m_running; });
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<std::string> m_commands;
  bool m_hold = false;
  bool m_running = false;
  std::atomic<bool> m_fail{false};
};

// Builds the route objects over the recording fakes and serves them. The fakes outlive the routes
// that point to them, and tests inspect the fakes after asking over the socket.
class StationRoutesTest : public RestServerTest {
 protected:
  void SetUp() override {
    PrepareRoot();
    // A skip or fatal failure inside PrepareRoot returns just from that function, so it has to be
    // checked here before anything is built on the root. TearDown must therefore cope with members
    // that were never set.
    if (IsSkipped() || HasFatalFailure()) return;
    // The trace mask is process-wide, so it is saved here and put back in TearDown to keep one
    // test's level from leaking into the next.
    m_savedTraceMask = FCLogger::Instance().GetTraceLevels();
    m_config = std::make_unique<LocalSingleton<ZELConfig>>();
    (*m_config)->SetConnectionMode(1);
    platform::SetRunnerForTests(&m_runner);
    m_endpoints.reset(new REST::api::StationEndPointsClient(m_station));
    m_utilities.reset(new UtilitiesRoutes::Routes(**m_config, m_station, &m_monitor, &m_update));
    // Limits how long a pair request waits for the UI thread. The stuck UI thread test needs this
    // limit to run out to get its 503.
    m_utilities->SetPairHandOverMs(300);
    // The server gets raw pointers and owns neither object. They must be in place before Serve()
    // and stay alive until the server is destroyed.
    m_objects.endpoints = m_endpoints.get();
    m_objects.utilities = m_utilities.get();
    Serve();
  }
  void TearDown() override {
    // Held work is let go first: a snapshot or an update still blocked in its fake could otherwise
    // keep the shutdown waiting forever.
    m_runner.SetHold(false);
    m_update.Release();
    // The server goes before the route objects, so no request can reach a route that is already
    // gone. The pointer is null when SetUp stopped early.
    if (m_server) m_server->Destroy();
    m_utilities.reset();
    m_endpoints.reset();
    // Taken out after the routes are gone, as they may run commands until then. m_runner is a
    // fixture member and mustn't stay registered beyond this test.
    platform::SetRunnerForTests(nullptr);
    m_config.reset();
    FCLogger::Instance().SetTraceLevels(m_savedTraceMask);
    BoardIdentity::ResetForTests();
  }

  // The "message" of an answer in the common form (parsed by the station's
  // own JSON reader; jq checks the forms elsewhere).
  static std::string Message(const std::string& body) {
    JSONDocument document;
    document.Parse(body.c_str());
    // The marker text equals no expected message, so a body that isn't JSON fails the comparison
    // and shows why.
    return document.HasParseError() ? "<not JSON>" : JSONUtils::GetString(document, "message");
  }

  // Sends the host credential along, so checks for a 401 use Ask instead. The method can be
  // replaced for PUT, or for a GET that carries a body.
  Answer Post(const std::string& path, const std::string& body, const std::string& method = "POST") {
    return AskWithCredential(method, path, {"-H", "Content-Type: application/json", "--data-binary", body});
  }

  // The fakes are declared before the routes that use them, so they are also destroyed after them.
  RecordingStation m_station;
  RecordingMonitor m_monitor;
  HeldUpdate m_update;
  SnapshotRunner m_runner;
  uint32_t m_savedTraceMask = 0;
  std::unique_ptr<LocalSingleton<ZELConfig>> m_config;
  std::unique_ptr<REST::api::StationEndPointsClient> m_endpoints;
  std::unique_ptr<UtilitiesRoutes::Routes> m_utilities;
};

// ---- reboot, reset, reconnect

TEST_F(StationRoutesTest, RebootPostsTheEventOfItsBody) {
  // An empty body means a delay of 1 and expansion true. "all" selects the reboot of all, and
  // "oxr" on top of it selects the third event. A number sent as a string is accepted, so "5"
  // becomes 5, and an explicit 0 isn't replaced by the default.
  const struct {
    const char* body;
    int id;
    uint32_t delay;
    bool expansion;
  } cases[] = {
      {"{}", fcEventUI::uiReboot, 1, true},
      {R"({"all": true})", fcEventUI::uiRebootAll, 1, true},
      {R"({"all": true, "oxr": true})", fcEventUI::uiRebootOxr, 1, true},
      {R"({"delay": "5", "expansion": false})", fcEventUI::uiReboot, 5, false},
      {R"({"delay": 0})", fcEventUI::uiReboot, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Events pile up over the loop, so the check is for exactly one more than before this request.
    const size_t before = m_station.Events().size();
    const Answer answer = Post("/api/1/reboot", c.body);
    EXPECT_EQ(200, answer.status) << answer.body;
    EXPECT_EQ("Rebooting...", Message(answer.body));
    const auto events = m_station.Events();
    ASSERT_EQ(before + 1, events.size());
    EXPECT_EQ(c.id, events.back().id);
    EXPECT_EQ(c.delay, events.back().delay);
    EXPECT_EQ(c.expansion, events.back().expansion);
  }
  // The schema refuses what the handler would misread; nothing is posted.
  EXPECT_EQ(400, Post("/api/1/reboot", R"({"delay": "soon"})").status);
  const size_t before = m_station.Events().size();
  // The same valid body without the credential is refused, and the event count must stay where it
  // was.
  EXPECT_EQ(401, Ask("POST", "/api/1/reboot", {"-H", "Content-Type: application/json", "--data-binary", "{}"}).status);
  EXPECT_EQ(before, m_station.Events().size());
}

TEST_F(StationRoutesTest, ResetAndReconnectPostTheirEvents) {
  Answer answer = Post("/api/1/resettodefault", R"({"local": true, "endpoints": true})");
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_EQ("Resetting...", Message(answer.body));
  // Reconnect takes no body; its event carries the value 1 by itself.
  answer = AskWithCredential("POST", "/_api/reconnect");
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_EQ("Reconnecting...", Message(answer.body));
  const auto events = m_station.Events();
  ASSERT_EQ(2u, events.size());
  // A beltpack resets mode 0, whatever the body says.
  EXPECT_EQ(fcEventUI::uiResetToDefault, events[0].id);
  EXPECT_EQ(0, events[0].data);
  EXPECT_EQ(fcEventUI::uiReconnect, events[1].id);
  EXPECT_EQ(1, events[1].data);
}

// ---- pairing

TEST_F(StationRoutesTest, PairAnswersThePairingOfEachConnectionMode) {
  ZELConfig& config = **m_config;
  // In mode 0 there is nothing to choose, so reading and setting get the same 400 and the same
  // body, even though the POST names a valid address.
  config.SetConnectionMode(0);
  for (const char* method : {"GET", "POST"}) {
    const Answer answer = Post("/api/1/pair", R"({"stationIp": "10.0.0.9"})", method);
    EXPECT_EQ(400, answer.status) << method;
    EXPECT_EQ(R"({"ok":true,"message":"Implicitly paried by powerline"})", answer.body);
  }

  config.SetConnectionMode(1);
  // In mode 1 the paired state comes from the station.
  m_station.m_paired = true;
  Answer answer = Ask("GET", "/api/1/pair");
  ASSERT_EQ(200, answer.status) << answer.body;
  // keys_unsorted keeps the order of the answer, where jq's keys would sort it, so this fixes the
  // order of the fields as well as their names.
  EXPECT_EQ(R"(["byName","stationIp","stationId","hostname","defaultHostname","endpointType","isPaired"])",
            Jq("keys_unsorted", answer.body));
  // 4294967295 is the largest 32-bit unsigned value, which is -1 stored in a uint32_t.
  EXPECT_EQ("[false,4294967295,18,true]", Jq("[.byName, .stationId, .endpointType, .isPaired]", answer.body));

  config.SetConnectionMode(2);
  config.SetMasterStationName("Main stage");
  config.SetMasterStationId(7);
  // m_paired is still true from the step before, so the false expected below proves that mode 2
  // asks the monitor and not the station.
  m_monitor.m_connected = false;
  answer = Ask("GET", "/api/1/pair");
  ASSERT_EQ(200, answer.status) << answer.body;
  EXPECT_EQ(R"([true,"Main stage",7,false])", Jq("[.byName, .stationName, .stationId, .isPaired]", answer.body));
  EXPECT_EQ("false", Jq("has(\"stationIp\")", answer.body));
  m_monitor.m_connected = true;
  EXPECT_EQ("true", Jq(".isPaired", Ask("GET", "/api/1/pair").body));
  // Reading the pairing must never start a switch, in whichever mode.
  EXPECT_TRUE(m_monitor.Calls().empty());
}

TEST_F(StationRoutesTest, PairPostHandsOnlyAValidAddressOrNameToTheUiThread) {
  // Without "byName" the request counts as one by address, and a station id sent with it isn't
  // passed on. An address needs exactly four parts of 0 to 255 with no leading zero, blank or
  // trailing text. The \n in the last name is a JSON escape, so the parsed name holds a real line
  // break.
  const struct {
    const char* body;
    int status;
    const char* call;  // what the monitor is asked, "" for nothing
  } cases[] = {
      {R"({"byName": false, "stationIp": "0.0.0.0"})", 200, "address 0.0.0.0"},
      {R"({"stationIp": "192.168.1.20", "stationId": "12"})", 200, "address 192.168.1.20"},
      {R"({"byName": true, "stationName": "Main stage", "stationId": 12})", 200, "byId Main stage 12"},
      {R"({})", 400, ""},
      {R"({"stationIp": ""})", 400, ""},
      {R"({"stationIp": "10.0.0.1; reboot"})", 400, ""},
      {R"({"stationIp": "10.0.0"})", 400, ""},
      {R"({"stationIp": "256.0.0.1"})", 400, ""},
      {R"({"stationIp": "010.0.0.1"})", 400, ""},
      {R"({"stationIp": "10.0.0.1 "})", 400, ""},
      {R"({"stationIp": "main.local"})", 400, ""},
      {R"({"byName": true, "stationName": ""})", 400, ""},
      {R"({"byName": true, "stationName": "a\nb"})", 400, ""},
  };
  // Taken before the first case and compared after the last, so the accepted requests mustn't
  // change the stored address either.
  const std::string stored = (*m_config)->GetMasterEthernetIpAddr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const size_t before = m_monitor.Calls().size();
    const Answer answer = Post("/api/1/pair", c.body);
    EXPECT_EQ(c.status, answer.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ("Endpoint will pair/unpair shortly", Message(answer.body));
      // The call is made on a UI thread and may be recorded after the answer has arrived, so it is
      // waited for.
      ASSERT_TRUE(WaitFor([&] { return m_monitor.Calls().size() == before + 1; }));
      EXPECT_EQ(c.call, m_monitor.Calls().back());
    } else {
      EXPECT_EQ("false", Jq(".ok", answer.body));
      EXPECT_EQ(before, m_monitor.Calls().size());
    }
  }
  // Nothing of a refused request was stored.
  EXPECT_EQ(stored, (*m_config)->GetMasterEthernetIpAddr());
  EXPECT_EQ(401, Ask("POST", "/api/1/pair", {"--data-binary", R"({"stationIp": "10.0.0.1"})"}).status);
}

TEST_F(StationRoutesTest, APairRequestTheUiThreadDoesNotTakeInTimeIsDropped) {
  // The work is accepted but parked, so the request runs into its time limit.
  m_station.m_uiStuck = true;
  const Answer answer = Post("/api/1/pair", R"({"stationIp": "10.0.0.1"})");
  EXPECT_EQ(503, answer.status) << answer.body;
  // When the UI thread comes to it at last, the dropped request does nothing.
  m_station.RunHeldWork();
  // The parked closure has run by now, on this thread, and must have seen that its request was
  // given up. Otherwise the endpoint would switch stations after the client had been told 503.
  EXPECT_TRUE(m_monitor.Calls().empty());
}

// Calls the handlers directly, with no server and with null for both the monitor and the update
// client.
TEST(StationRoutesWithoutMonitor, PairPostIsNotAvailable) {
  // Without a pairing monitor the request is refused, never a fatal error.
  testsupport::SimRoot root;
  LocalSingleton<ZELConfig> config;
  // Mode 0 would answer 400 for any pair request, so mode 1 is needed to get as far as the missing
  // monitor.
  config->SetConnectionMode(1);
  RecordingStation station;
  UtilitiesRoutes::Routes routes(*config, station, nullptr, nullptr);
  JSONDocument body;
  body.Parse(R"({"stationIp": "10.0.0.1"})");
  http_test::FakeRequestContext context(http::POST, "/api/1/pair", "");
  http_test::RecordingWriter writer;
  // True is expected for a refusal too; the outcome is in the recorded status.
  EXPECT_TRUE(routes.Pair(context, writer, body));
  EXPECT_EQ(501, writer.m_status);
  http_test::RecordingWriter update;
  // The body names no firmware, which is a 400 when an update client exists. Getting 501 shows
  // that the missing client is checked first.
  EXPECT_TRUE(routes.Update(context, update, body));
  EXPECT_EQ(501, update.m_status);
  // The refusal has to come before any work is handed to the UI thread.
  EXPECT_TRUE(station.NoUiThreads());
}

TEST(StationRoutesChecks, AddressesFileNamesAndTheMaskedSecrets) {
  for (const char* good : {"0.0.0.0", "10.0.0.1", "255.255.255.255", "192.168.100.7"}) {
    EXPECT_TRUE(SystemUtils::IsIPv4Address(good)) << good;
  }
  // Leading zeros are refused because some address parsers read them as octal. The line break and
  // the trailing blank check that the whole string is matched, not just its start.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "01.2.3.4", "1..2.3", "1.2.3.4\n", "-1.2.3.4",
                          "1.2.3.4/24", "0x1.2.3.4", "1.2.3.4 "}) {
    EXPECT_FALSE(SystemUtils::IsIPv4Address(bad)) << bad;
  }
  // Keys match in any letter case and with blanks around them. The mask is always eight asterisks,
  // so it doesn't give away the length of the value, and line endings, indentation and other lines
  // come through unchanged.
  EXPECT_EQ(
      "[Settings]\r\nhost_credential=********\r\nuserId=12\n[Roles]\n HOST_Credential =********\nx=1\n"
      "[Connection]\noxpCallKey=********\n",
      UtilitiesRoutes::Routes::MaskSecrets("[Settings]\r\nhost_credential=c2VjcmV0\r\nuserId=12\n[Roles]\n "
                                           "HOST_Credential =abc\nx=1\n[Connection]\noxpCallKey=F6B18A4B\n"));
  // The whole key has to match: a longer name that begins or ends with a secret key's name keeps
  // its value.
  EXPECT_EQ("host_credential_old=1\nmy_host_credential=2\noxpCallKeys=3\n",
            UtilitiesRoutes::Routes::MaskSecrets("host_credential_old=1\nmy_host_credential=2\noxpCallKeys=3\n"));
}

// ---- front panel

TEST_F(StationRoutesTest, FrontPanelDumpsAndKeys) {
  Answer answer = Ask("GET", "/_api/frontpanel");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("application/json", answer.Header("content-type"));
  EXPECT_EQ("SCREEN\n", answer.body);
  answer = Ask("GET", "/_api/frontpanelmenu");
  EXPECT_EQ("{\"menu\":[\"Settings\"]}", answer.body);
  // The dump now fails at the station, and the route must answer with a message instead of an
  // empty screen.
  m_station.m_uiStuck = true;
  answer = Ask("GET", "/_api/frontpanel");
  EXPECT_EQ(503, answer.status);
  EXPECT_EQ("The front panel did not answer in time.", Message(answer.body));
  m_station.m_uiStuck = false;

  answer = Post("/_api/frontpanelbuttons", R"({"key": 66, "val": "1", "keyset": 1})");
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_EQ("Valid button action...", Message(answer.body));
  // Key, value and keyset are all required; leaving out any of them gives 501 and nothing reaches
  // the station.
  for (const char* partial : {R"({"key": 66, "val": 1})", R"({"key": 66, "keyset": 1})", R"({"val": 1})"}) {
    answer = Post("/_api/frontpanelbuttons", partial);
    EXPECT_EQ(501, answer.status) << partial;
    EXPECT_EQ("Invalid button action.", Message(answer.body));
  }
  EXPECT_EQ(401,
            Ask("POST", "/_api/frontpanelbuttons", {"--data-binary", R"({"key": 66, "val": 1, "keyset": 1})"}).status);
  const std::vector<std::vector<int32_t>> buttons = m_station.Get(m_station.m_buttons);
  // Of all the requests above, just the complete one with the credential was handed on. Its "1"
  // arrived as the number 1.
  ASSERT_EQ(1u, buttons.size());
  EXPECT_EQ((std::vector<int32_t>{66, 1, 1}), buttons[0]);
}

// ---- files, presence, configuration

TEST_F(StationRoutesTest, InfoServesOnlyItsListOfFilesAndMasksTheCredential) {
  Write("/var/log/messages", "today\n");
  Write("/var/log/messages.1", "yesterday\n");
  // Present on disk but not on the route's list, so its 404 below comes from the list and not from
  // a missing file.
  Write("/var/log/syslog", "other\n");
  Write("/mnt/flash/role_values.json", "{\"role\":1}");
  Write("/mnt/flash/error.log", "oops\n");
  (*m_config)->SetHostCredential(kCredential);
  (*m_config)->GetConfig()->WriteToFile();
  const std::string ini = Read("/mnt/flash/zel.ini");
  // Guards the masking checks below: if the credential weren't in the file, not finding it in the
  // answer would prove nothing.
  ASSERT_NE(std::string::npos, ini.find(kCredential)) << "the test needs the credential in zel.ini";

  // When both parameters are given, log wins over config. Names are compared whole, so neither a
  // path after a listed name nor encoded slashes (%2F) lead to another file. A listed file that
  // doesn't exist gives the same answer as an unlisted one.
  const struct {
    const char* query;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"log=messages.1", 200, "text/plain", "yesterday\n"},
      {"log=messages", 200, "text/plain", "today\n"},
      {"log=error.log", 200, "text/plain", "oops\n"},
      {"log=messages.1&config=role_values.json", 200, "text/plain", "yesterday\n"},
      {"config=role_values.json", 200, "application/json", "{\"role\":1}"},
      {"log=messages.1/x", 404, nullptr, nullptr},
      {"log=messages.1%2F..%2F..%2Fmnt%2Fflash%2Fzel.ini", 404, nullptr, nullptr},
      {"log=syslog", 404, nullptr, nullptr},
      {"log=dmesg", 404, nullptr, nullptr},  // listed, but not there
      {"config=twm.ini", 404, nullptr, nullptr},
      {"", 404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer answer = AskWithCredential("GET", std::string("/_api/info?") + c.query);
    EXPECT_EQ(c.status, answer.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(c.type, answer.Header("content-type"));
      EXPECT_EQ(c.body, answer.body);
    } else {
      EXPECT_EQ("Not found", Message(answer.body));
    }
  }
  Answer answer = AskWithCredential("GET", "/_api/info?config=zel.ini");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("text/plain", answer.Header("content-type"));
  EXPECT_EQ(std::string::npos, answer.body.find(kCredential));
  // Together with the check before it this shows that the line is still there with its value
  // replaced, not that it was cut out.
  EXPECT_NE(std::string::npos, answer.body.find("host_credential=********"));
  // HEAD goes through the same route and gives the same status with an empty body.
  answer = AskWithCredential("HEAD", "/_api/info?config=zel.ini");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("", answer.body);
  EXPECT_EQ(401, Ask("GET", "/_api/info?log=messages").status);
}

// The station's text is passed on byte for byte, final line break included, and no credential is
// needed.
TEST_F(StationRoutesTest, PresenceIsTheStationsInventory) {
  const Answer answer = Ask("GET", "/_api/presence");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("application/json", answer.Header("content-type"));
  EXPECT_EQ("{\"servers\":[]}\n", answer.body);
}

TEST_F(StationRoutesTest, ConfigSetsAndReadsTheTraceLevel) {
  Answer answer =
      Post("/_api/config", R"({"Settings": {"traceLevel": 31, "other": 1}, "General": {"usb_logging": 0}})");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("", answer.body);
  // The route applies the trace level to the configuration itself, and the whole document, trace
  // level included, also goes to the station.
  EXPECT_EQ(31u, (*m_config)->GetTraceLevel());
  EXPECT_EQ(R"({"Settings":{"traceLevel":31,"other":1},"General":{"usb_logging":0}})",
            m_station.Get(m_station.m_appliedConfigs));

  // A trace level that is no unsigned number is not applied.
  for (const char* bad : {R"({"Settings": {"traceLevel": -1}})", R"({"Settings": {"traceLevel": "7"}})",
                          R"({"Settings": {"traceLevel": 2.5}})"}) {
    // The status stays 200 for a bad level, so the unchanged value is the only sign that it was
    // ignored. Even "7" as a string doesn't count as a number here.
    EXPECT_EQ(200, Post("/_api/config", bad).status) << bad;
    EXPECT_EQ(31u, (*m_config)->GetTraceLevel()) << bad;
  }

  answer = Post("/_api/config", R"({"Settings": {"traceLevel": 0, "other": "x"}, "Audio": {"a": 1}})", "PUT");
  EXPECT_EQ(200, answer.status);
  // PUT answers with the document it was sent, but with traceLevel filled in from the current
  // configuration: the 0 sent comes back as 31, and the other fields are echoed.
  EXPECT_EQ(R"({"Settings":{"traceLevel":31,"other":"x"},"Audio":{"a":1}})", Jq(".", answer.body));
  EXPECT_EQ(401, Ask("PUT", "/_api/config", {"--data-binary", "{}"}).status);
}

// ---- update

TEST_F(StationRoutesTest, UpdateStartsOneUpdateOfABareFileName) {
  Answer answer = Post("/_api/update", "{}");
  EXPECT_EQ(400, answer.status);
  EXPECT_EQ(R"({"ok":true,"message":"No given firmware"})", answer.body);
  // Covers an empty name, relative and absolute paths, a name that would read as a command-line
  // option, and one with two dots in a row.
  for (const char* bad : {R"({"firmware": ""})", R"({"firmware": "../../mnt/flash/zel.ini"})",
                          R"({"firmware": "/tmp/zel.gz"})", R"({"firmware": "-o"})",
                          // Names the update itself refuses are refused here first.
                          R"({"firmware": "zel..4.gz"})"}) {
    answer = Post("/_api/update", bad);
    EXPECT_EQ(400, answer.status) << bad;
    EXPECT_EQ("false", Jq(".ok", answer.body)) << bad;
  }
  // No refused name got as far as the update client.
  EXPECT_EQ(0u, m_update.Started());

  answer = Post("/_api/update", R"({"firmware": "zel-4.5.47.0.gz"})");
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_EQ("Updating...", Message(answer.body));
  // The update runs apart from the request that started it, so its start is waited for. It then
  // stays held, which is what makes the next request meet a running update.
  ASSERT_TRUE(WaitFor([&] { return m_update.Started() == 1; }));
  answer = Post("/_api/update", R"({"firmware": "zel-4.5.48.0.gz"})");
  EXPECT_EQ(503, answer.status) << answer.body;
  EXPECT_EQ(1u, m_update.Started());

  m_update.Release();
  // Release() only lets the fake return; the routes clear their own busy state a little later.
  // Without this wait the next request could still get a 503.
  ASSERT_TRUE(WaitFor([&] { return !m_utilities->IsUpdating(); }));
  EXPECT_EQ(200, Post("/_api/update", R"({"firmware": "zel-4.5.48.0.gz"})").status);
  // This second update is left held and is let go by TearDown.
  ASSERT_TRUE(WaitFor([&] { return m_update.Started() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"zel-4.5.47.0.gz rest", "zel-4.5.48.0.gz rest"}), m_update.m_started);
}

// ---- endpoint routes

TEST_F(StationRoutesTest, LabelRoleStateAndInputs) {
  Answer answer = Post("/api/1/self", "{}", "PUT");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("Endpoint updated", Message(answer.body));
  // A body without a label succeeds but must not set an empty name.
  EXPECT_TRUE(m_station.Get(m_station.m_names).empty());
  answer = Post("/api/1/self", R"({"label": "12345678901234567"})", "PUT");
  EXPECT_EQ(400, answer.status);
  EXPECT_EQ("The label is too long for the display.", Message(answer.body));
  answer = Post("/api/1/self", R"({"label": "50%"})", "PUT");
  EXPECT_EQ(400, answer.status);
  EXPECT_EQ(
      "Invalid characters in label. Valid characters are letters, numbers, space and the following characters "
      "\"# & ( ) - _ = + ! @\".",
      Message(answer.body));
  EXPECT_EQ(400, Post("/api/1/self", R"({"label": "a\u0000b"})", "PUT").status);
  EXPECT_EQ(200, Post("/api/1/self", R"({"label": "Stage (left) #2"})", "PUT").status);
  EXPECT_EQ((std::vector<std::string>{"Stage (left) #2"}), m_station.Get(m_station.m_names));

  // The id may be a string of digits; it becomes the last part of the role's URI, so "12" loads
  // /api/1/roles/12.
  answer = Post("/api/1/changerole", R"({"id": "12"})");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("Role changed successfully", Message(answer.body));
  // Zero, a missing id and digits followed by a letter are all invalid, and none of them may reach
  // LoadRole.
  for (const char* bad : {R"({"id": 0})", "{}", R"({"id": "12x"})"}) {
    answer = Post("/api/1/changerole", bad);
    EXPECT_EQ(400, answer.status) << bad;
    EXPECT_EQ("Invalid id provided", Message(answer.body));
  }
  EXPECT_EQ((std::vector<std::string>{"/api/1/roles/12"}), m_station.Get(m_station.m_roles));

  answer = Post("/api/1/state", R"({"state": 1})");
  EXPECT_EQ(406, answer.status) << answer.body;
  EXPECT_EQ("Cannot change state, not supported", Message(answer.body));

  EXPECT_EQ(R"({"gpis":[]})", Ask("GET", "/api/1/gpi").body);
  // The reported status is the inverse of the opto reading: 1, 0, 1, 1 is answered as 0, 1, 0, 0.
  m_station.SetOptos({1, 0, 1, 1});
  EXPECT_EQ(R"({"gpis":[{"status":0},{"status":1},{"status":0},{"status":0}]})", Ask("GET", "/api/1/gpi").body);

  answer = AskWithCredential("POST", "/api/1/nulling");
  EXPECT_EQ(501, answer.status);
  EXPECT_EQ("Nulling only available on 2W.", Message(answer.body));
}

TEST_F(StationRoutesTest, SnapshotIsMadeOffTheServerThreadAndOfferedUnderAFilteredName) {
  // Set before the request starts, or the script could finish before the test sees it running.
  m_runner.SetHold(true);
  // The request blocks until the archive is made, so it needs its own thread while the test asks
  // other routes.
  std::thread request([&] {
    const Answer answer = AskWithCredential("GET", "/api/1/snapshot?name=bp1");
    EXPECT_EQ(200, answer.status) << answer.body;
    EXPECT_EQ("attachment; filename=\"bp1.tar.gz\"", answer.Header("content-disposition"));
    EXPECT_EQ("ARCHIVE", answer.body);
  });
  ASSERT_TRUE(m_runner.WaitRunning());
  // The server goes on serving while the script runs, and makes one at a time.
  EXPECT_EQ(200, Ask("GET", "/api/1/version").status);
  // A second snapshot is refused, not queued; both would write the same archive path.
  EXPECT_EQ(503, AskWithCredential("GET", "/api/1/snapshot").status);
  m_runner.SetHold(false);
  request.join();
  // The archive is removed once it has been sent, so it doesn't take up space on the board.
  EXPECT_FALSE(std::filesystem::exists(root() + "/var/tmp/snapshot.tar.gz"));
  EXPECT_EQ("snapshotinfo.sh TB-330 /var/tmp/snapshot.tar.gz", m_runner.Commands().at(0));

  Answer answer = AskWithCredential("GET", "/api/1/snapshot");
  EXPECT_EQ("attachment; filename=\"snapshot.tar.gz\"", answer.Header("content-disposition"));
  // Quotes and line breaks never reach the header.
  answer = AskWithCredential("GET", "/api/1/snapshot?name=a%22%0d%0aSet-Cookie:%20x%3D1;b");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("attachment; filename=\"aSet-Cookiex1b.tar.gz\"", answer.Header("content-disposition"));
  EXPECT_FALSE(answer.Has("set-cookie"));

  // From here on the script ends with status -1 and writes nothing. The error must come as a
  // normal JSON message naming the command, without the download header.
  m_runner.m_fail = true;
  answer = AskWithCredential("GET", "/api/1/snapshot");
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ("Could not execute --> snapshotinfo.sh TB-330 /var/tmp/snapshot.tar.gz", Message(answer.body));
  EXPECT_FALSE(answer.Has("content-disposition"));
  EXPECT_EQ(401, Ask("GET", "/api/1/snapshot").status);
}

}  // namespace
}  // namespace rest_test
