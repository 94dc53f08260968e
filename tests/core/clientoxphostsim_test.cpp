// The host connection manager as the station runs it (client manager, the
// client OXP thread "OxpProcessing", the client OXP manager) against
// tools/hostsim started as a process on 127.0.0.1, in real time: the call is
// placed, the data link comes up, the host's authentication and presence
// burst arrive, the call dump FIFO shows the call, a conference request
// reaches the host as its recorded line, and dropping the host posts the
// disconnection and then the last-connection event.
//
// The build names the hostsim program (ZEL_HOSTSIM in the environment
// overrides it); without one the test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../oxp/manager_harness.h"
#include "base/clientpresencemanager.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpclient.h"
#include "core/hostlink/clientoxpdataendpoint.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "interface/dataconnection.h"
#include "platform/paths.h"
#include "posted_events.h"
#include "support/local_singleton.h"
#include "support/sim_root.h"
#include "twfc/fcconfig.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// hostsim as a child of the test: standard output (its rx/tx lines) is read
// by a thread, standard error goes to a file.
class Hostsim {
 public:
  ~Hostsim() { Stop(SIGKILL); }
  bool Start(const std::vector<std::string>& args, const std::string& errorFile) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      m_pid = -1;
      return false;
    }
    m_reader = std::thread([this, fd = fds[0]] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    });
    return true;
  }
  // The exit status, -1 when it did not exit by itself.
  int Stop(int signal) {
    int status = -1;
    if (m_pid > 0) {
      ::kill(m_pid, signal);
      int raw = 0;
      while (::waitpid(m_pid, &raw, 0) < 0 && errno == EINTR) {
      }
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      m_pid = -1;
    }
    if (m_reader.joinable()) m_reader.join();
    return status;
  }
  std::string Output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
  }
  bool Printed(const std::string& line) {
    return WaitUntil([&] { return Output().find(line + "\n") != std::string::npos; });
  }

 private:
  pid_t m_pid = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_output;
};

// What the endpoint saw, with the thread each hook ran on.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> hooks;
  std::vector<std::string> threads;
  bool loggedIn = false;

  void Add(const std::string& hook) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(mutex);
    hooks.push_back(hook);
    threads.push_back(name);
  }
  bool Has(const std::string& hook) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(hooks.begin(), hooks.end(), hook) != hooks.end();
  }
};

// The station's endpoint, recording the presence hooks. The station's own
// handling of the host's authentication (the host's server online, the
// station's participant logged in over the link) has run when the hook
// returns.
class RecordingEndpoint : public IClientOxpDataEndpoint {
 public:
  RecordingEndpoint(IClientOxpManager& manager, Seen& seen)
      : IClientOxpDataEndpoint(manager), m_manager(manager), m_seen(seen) {}

  void OnReceiveAuthentication(const WORD& token, const Presence::ServerKey& key, OXPAddress router) override {
    IClientOxpDataEndpoint::OnReceiveAuthentication(token, key, router);
    IClientTask* task = m_manager.GetTaskByDataConnectionToken(token);
    const bool loggedIn = task != nullptr && IClient::Manager::Instance().GetParticipant(task->GetKey());
    {
      std::lock_guard<std::mutex> lock(m_seen.mutex);
      m_seen.loggedIn = loggedIn;
    }
    m_seen.Add("auth " + std::to_string(key.GetId()) + " " + std::to_string(router.GetValue()));
  }
  void OnReceiveConferenceConfigUpdate(const WORD& token, const Presence::ConferenceKey& key, uint32_t permission,
                                       const FCString& name, const FCString& keyName, uint32_t index,
                                       uint32_t count) override {
    IClientOxpDataEndpoint::OnReceiveConferenceConfigUpdate(token, key, permission, name, keyName, index, count);
    m_seen.Add("conference " + std::to_string(key.GetId()) + " " + name);
  }
  void OnReceiveConfParticipant(const WORD& token, int type, const Presence::ParticipantConfLinkKey& key,
                                uint32_t status, const FCString& name) override {
    IClientOxpDataEndpoint::OnReceiveConfParticipant(token, type, key, status, name);
    m_seen.Add("participant " + std::to_string(key.GetParticipantKey().GetId()) + " " +
               std::to_string(key.GetConferenceKey().GetId()) + " " + std::to_string(status));
  }
  void OnReceiveConfLink(const WORD& token, const CSxConferenceLinkItem& item) override {
    IClientOxpDataEndpoint::OnReceiveConfLink(token, item);
    m_seen.Add("link " + std::to_string(item.confId));
  }
  void OnReceiveConfUpdate(const WORD& token, const Presence::ConferenceKey& key, int value) override {
    IClientOxpDataEndpoint::OnReceiveConfUpdate(token, key, value);
    m_seen.Add("status " + std::to_string(key.GetId()) + " " + std::to_string(value));
  }

 private:
  IClientOxpManager& m_manager;
  Seen& m_seen;
};

class HostsimManager : public IClientOxpManager {
 public:
  HostsimManager(IClientConfig& config, Poster poster, Seen& seen)
      : IClientOxpManager(config, std::move(poster)), m_seen(seen) {}

 protected:
  bool IsUsableMediaServer(const std::string& host) const override {
    return host == "127.0.0.1" || IClientOxpManager::IsUsableMediaServer(host);
  }
  std::unique_ptr<IClientOxpDataEndpoint> CreateDataEndpoint() override {
    return std::unique_ptr<IClientOxpDataEndpoint>(new RecordingEndpoint(*this, m_seen));
  }

 private:
  Seen& m_seen;
};

class ClientOxpHostsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* program = std::getenv("ZEL_HOSTSIM");
#ifdef ZEL_HOSTSIM_PROGRAM
    if (program == nullptr || *program == '\0') program = ZEL_HOSTSIM_PROGRAM;
#endif
    if (program == nullptr || *program == '\0') GTEST_SKIP() << "no hostsim program in this build";
    // Stopping the scheduler is for good; CTest runs every test in a process
    // of its own.
    if (!FCScheduler::Instance().IsRunning()) GTEST_SKIP() << "an earlier test of this process stopped the scheduler";
    m_program = program;
    if (getenv("TRACE")) g_fcTraceMask = 0xff;
    m_store.reset(new FCConfig("", "Settings"));
    m_config.reset(new LocalSingleton<IClientConfig>());
    Config().SetConfig(m_store.get(), nullptr);
    Config().SetOxpCallKey(kKey);
    m_store->SetString("Connection", "oxpBaseListenInterfaces", "127.0.0.1");
    Config().SetOxpBaseListenPort(oxp_mgr_test::FreePort());
    Config().SetCodec(IClientConfig::kCodecPcm);
    Config().SetCodecSamplingRate(16000);
    Config().SetCodecFrameDuration(10);
    // The station makes the presence model once, at start.
    static bool presenceMade = false;
    if (!presenceMade) IClient::Manager::Instance().CreateCollections();
    presenceMade = true;
  }
  void TearDown() override {
    if (m_loop.joinable()) {
      Clients().ShutDownApplication(IClientManager::kDefaultShutdownPasses);
      m_loop.join();
    }
    if (m_oxp) {
      // The calls end on the scheduler thread before it stops.
      m_oxp->DisconnectAll();
      WaitUntil([&] { return m_oxp->GetConnectionCount() == 0; }, 3000);
    }
    m_client.reset();
    m_oxp.reset();
    m_clients.reset();
    m_config.reset();
    if (!m_program.empty()) IClient::Manager::Instance().ResetPresenceModel();
  }
  IClientConfig& Config() { return **m_config; }
  IClientManager& Clients() { return **m_clients; }

  // The host, the manager and its thread as the application starts them;
  // the client manager's loop runs on a thread of the test.
  void StartStation(const std::string& scenario) {
    const uint16_t hostPort = oxp_mgr_test::FreePort();
    Config().SetMediaServer("127.0.0.1:" + std::to_string(hostPort));
    const std::string scenarioFile = m_root.Path("/host.txt");
    std::ofstream(scenarioFile) << scenario;
    m_errors = m_root.Path("/hostsim.err");
    ASSERT_TRUE(m_host.Start({m_program, "--key", kKey, "--listen", "127.0.0.1:" + std::to_string(hostPort),
                              "--scenario", scenarioFile, "--duration", "120"},
                             m_errors));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(m_errors).find("listening on") != std::string::npos; }))
        << ReadFile(m_errors);

    auto post = [this](fcEvent* e) {
      std::lock_guard<std::mutex> lock(m_postedMutex);
      m_posted.emplace_back(e);
    };
    m_oxp.reset(new HostsimManager(Config(), post, m_seen));
    m_client.reset(new IClientOxpClient(m_oxp.get()));
    m_clients.reset(new LocalSingleton<IClientManager>(m_config->get()));
    Clients().SetPoster(post);
    Clients().Init(m_client.get(), 0, 0);
    ASSERT_TRUE(Clients().CreateConnection(m_id, "bp1", "Beltpack", kParticipant, "127.0.0.1", hostPort,
                                           "/dev/pcmrnwout", "/dev/pcmpnwin"));
    m_loop = std::thread([this] { Clients().Start(); });
    // The application's answer to the station's authentication request: a
    // station without a login is accepted at once.
    ASSERT_TRUE(WasPosted("24/" + Id()));
    Clients().SetAuthenticationResult(m_id, true);
  }

  // "code/id" of the posted connection events, "1/id/reason" for a
  // disconnection.
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    std::vector<std::string> out;
    for (const auto& e : m_posted) {
      const std::string text = coretest::ConnectionEventText(*e);
      if (!text.empty()) out.push_back(text);
    }
    return out;
  }
  bool WasPosted(const std::string& event) {
    return WaitUntil([&] {
      const auto all = Posted();
      return std::find(all.begin(), all.end(), event) != all.end();
    });
  }
  std::string Id() const { return std::to_string(m_id); }

  static constexpr const char* kKey = "00112233445566778899AABBCCDDEEFF";
  static constexpr uint32_t kParticipant = 0x2a;

  testsupport::SimRoot m_root;
  std::string m_program;
  std::string m_errors;
  Hostsim m_host;
  std::unique_ptr<FCConfig> m_store;
  std::unique_ptr<LocalSingleton<IClientConfig>> m_config;
  Seen m_seen;
  std::unique_ptr<HostsimManager> m_oxp;
  std::unique_ptr<IClientOxpClient> m_client;
  std::unique_ptr<LocalSingleton<IClientManager>> m_clients;
  std::thread m_loop;
  int32_t m_id = -1;
  std::mutex m_postedMutex;
  std::vector<std::unique_ptr<fcEvent>> m_posted;
};

TEST_F(ClientOxpHostsimTest, CallLinkPresenceRequestAndTheHostDropped) {
  StartStation(
      "authenticate 7 0x7fff000100000000\n"
      "conference 5 3 Production\n"
      "participant 0x31 5 11 2 Alice\n"
      "link 5 0x10001 3 1\n");

  // The call is placed and its data link comes up (code 0).
  ASSERT_TRUE(WasPosted("0/" + Id())) << m_host.Output() << ReadFile(m_errors);
  EXPECT_TRUE(m_host.Printed("tx 11000 CSxMsg2x8 7, 9223090566173032448")) << m_host.Output();

  // Authentication and the burst reach the endpoint on "OxpProcessing"; the
  // station's own participant is logged in there.
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Has("link 5"); })) << m_host.Output();
  {
    std::lock_guard<std::mutex> lock(m_seen.mutex);
    const std::vector<std::string> expected = {"auth 7 9223090566173032448", "conference 5 Production",
                                               "participant 49 5 2", "link 5"};
    EXPECT_EQ(m_seen.hooks, expected);
    for (const std::string& thread : m_seen.threads) EXPECT_EQ(thread, "OxpProcessing");
    EXPECT_TRUE(m_seen.loggedIn);
  }
  EXPECT_TRUE(IClient::Manager::Instance().GetParticipant(Presence::ParticipantKey(kParticipant)));

  // The call dump FIFO shows the call.
  const std::string fifo = platform::BoardPath("/var/tmp/iclient.fifo");
  ASSERT_TRUE(WaitUntil([&] {
    struct stat st {};
    return ::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }));
  const std::string dump = ReadFile(fifo);
  EXPECT_NE(dump.find("2a: callNo=" + Id() + " token="), std::string::npos) << dump;
  EXPECT_NE(dump.find("to: OXR"), std::string::npos) << dump;

  // A talk-listen request travels to the host, which grants it.
  ASSERT_TRUE(Clients().UpdateConference(m_id, 5, 2));
  EXPECT_TRUE(m_host.Printed("rx 9500 CSxMsg8_4 5, 2")) << m_host.Output();
  EXPECT_TRUE(WaitUntil([&] { return m_seen.Has("status 5 2"); })) << m_host.Output();

  // Dropping the host: it hangs up (reason 3, mapped to 3), and the last
  // connection gone posts 43 after it.
  EXPECT_EQ(m_host.Stop(SIGTERM), 0);
  ASSERT_TRUE(WasPosted("43/" + Id()));
  const std::vector<std::string> all = Posted();
  const auto disconnected = std::find(all.begin(), all.end(), "1/" + Id() + "/3");
  ASSERT_NE(disconnected, all.end()) << ::testing::PrintToString(all);
  EXPECT_EQ(*std::next(disconnected), "43/" + Id());
}

}  // namespace
