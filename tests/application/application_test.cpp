// The application ladder's lower levels: reboot requests, the debug pipes,
// the client audio defaults and the start-up wiring of the client core.
#include "application/application.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application/bootoverlay.h"
#include "application/clientaudiodefaults.h"
#include "application/commonapplication.h"
#include "application/stationoxpmanager.h"
#include "base/clientpresencemanager.h"
#include "clientpresence/zelclientpresence.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/voiceclient.h"
#include "network/networkmonitor.h"
#include "support/jq.h"
#include "support/local_singleton.h"
#include "support/netns.h"
#include "support/sim_root.h"
#include "support/wait.h"
#include "twfc/fcconfig.h"
#include "twfc/fceventmanager.h"
#include "twfc/zelrebootevent.h"
#include "ui/keysets/uithreadcall.h"

namespace {

using namespace std::chrono_literals;

struct RebootCall {
  uint32_t delay;
  bool expansion;
  bool onUiThread;
};

// The common level with the station's own reboot replaced by a record.
class RecordingApplication : public CCommonApplication {
 public:
  RecordingApplication() = default;
  ~RecordingApplication() override { StopBackgroundWork(); }
  void Init(ZELConfig& config) override {
    CCommonApplication::Init(config);
    OpenPresenceDump();
  }
  void Start() override {}
  void Stop() override {}
  void ApplyConfigs(const JSONValue&) override {}
  void DumpVoiceClients(std::ostream& out) override { out << "voice clients, dump " << ++m_dumps << "\n"; }
  void RebootAll(uint32_t delay, bool expansion) override {
    m_all = true;
    CCommonApplication::RebootAll(delay, expansion);
  }
  void Reboot(uint32_t delay, bool expansion) override {
    if (m_passThrough) {
      Record(delay, expansion);
      CCommonApplication::Reboot(delay, expansion);
      return;
    }
    Record(delay, expansion);
  }

  bool WaitForReboots(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 5s, [&] { return calls.size() >= count; });
  }

  std::vector<RebootCall> calls;
  bool m_all = false;
  bool m_passThrough = false;

 private:
  void Record(uint32_t delay, bool expansion) {
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.push_back(RebootCall{delay, expansion, IsUIDispatcherThread()});
    m_changed.notify_all();
  }
  int m_dumps = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

class CommonApplicationTest : public testsupport::SimRootTest {
 protected:
  std::shared_ptr<RecordingApplication> MakeApplication() {
    auto application = std::make_shared<RecordingApplication>();
    application->Init(ZELConfig::Instance());
    return application;
  }
};

TEST_F(CommonApplicationTest, RebootRequestsReachRebootOffTheUiThreadWithABoundedDelay) {
  struct Case {
    int id;
    uint32_t delay;
    bool expansion;
    uint32_t expectedDelay;
    bool all;
  } cases[] = {
      {fcEventUI::uiReboot, 3, false, 3, false},
      {fcEventUI::uiRebootAll, 3, true, 3, true},
      {fcEventUI::uiRebootOxr, 1, false, 1, false},
      {fcEventUI::uiReboot, 3600, false, CCommonApplication::kMaxRebootDelaySeconds, false},
      {fcEventUI::uiRebootOxr, 61, false, CCommonApplication::kMaxRebootDelaySeconds, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.delay));
    auto application = MakeApplication();
    fcEventManager::PostEvent(new ZELRebootEvent(c.id, c.delay, c.expansion), false);
    ASSERT_TRUE(application->WaitForReboots(1));
    EXPECT_EQ(application->calls[0].delay, c.expectedDelay);
    EXPECT_EQ(application->calls[0].expansion, c.expansion);
    EXPECT_FALSE(application->calls[0].onUiThread);
    EXPECT_EQ(application->m_all, c.all);
  }
}

TEST_F(CommonApplicationTest, ASecondRebootRequestWhileOneRunsIsIgnored) {
  auto application = MakeApplication();
  fcEventManager::PostEvent(new ZELRebootEvent(fcEventUI::uiReboot, 2, false), false);
  fcEventManager::PostEvent(new ZELRebootEvent(fcEventUI::uiRebootAll, 5, false), false);
  ASSERT_TRUE(application->WaitForReboots(1));
  // Both events were dispatched once this executable event ran.
  std::promise<void> ran;
  PostExecutableToUIThread([&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(application->calls.size(), 1u);
  EXPECT_FALSE(application->m_all);
}

TEST_F(CommonApplicationTest, AnApplicationGoingAwayEndsARebootWaitAtOnce) {
  auto application = MakeApplication();
  application->m_passThrough = true;
  fcEventManager::PostEvent(new ZELRebootEvent(fcEventUI::uiReboot, 60, false), false);
  ASSERT_TRUE(application->WaitForReboots(1));
  const auto before = std::chrono::steady_clock::now();
  application.reset();  // the station's reboot never runs: the test would end with code 86
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(CommonApplicationTest, TheCommonDeinitUnsubscribesTheRebootRequests) {
  auto application = MakeApplication();
  application->CCommonApplication::Deinit();
  CUIExecutableEvents executable;
  fcEventManager::PostEvent(new ZELRebootEvent(fcEventUI::uiReboot, 1, false), false);
  // A later event that does reach a handler tells that the reboot event was
  // dispatched (and dropped).
  std::promise<void> ran;
  PostExecutableToUIThread([&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(application->calls.empty());
}

TEST_F(CommonApplicationTest, PairStatusThreeMeansPaired) {
  auto application = MakeApplication();
  for (int status : {3, 1, 3}) {
    std::promise<void> seen;
    fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiPairStatusUpdate, status), false);
    PostExecutableToUIThread([&seen] { seen.set_value(); });
    ASSERT_EQ(seen.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(application->IsPaired(), status == 3);
  }
}

// Opens the pipe for reading and reads to end of file, bounded.
std::string ReadPipe(const std::string& path) {
  auto reading = std::async(std::launch::async, [path] {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("open failed");
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
  });
  if (reading.wait_for(10s) != std::future_status::ready) return "timed out";
  return reading.get();
}

// Whether a thread of this process with the given name is inside an open
// call (the system call it is in is the first word of its "syscall" file).
// Under qemu-user (tools/qemu-arm-run) the file shows the PC kernel's number
// of the call qemu made for the thread: openat of x86-64 (257) or arm64 (56).
bool ThreadInOpen(const std::string& name) {
  const bool underQemu = std::getenv("ZEL_QEMU_PROGRAM") != nullptr;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream syscall(task.path() / "syscall");
    long number = -1;
    if (!(syscall >> number)) continue;
    if (number == SYS_openat || (underQemu && (number == 257 || number == 56))) return true;
  }
  return false;
}

std::string Between(const std::string& text, const std::string& start, const std::string& end) {
  const size_t from = text.find(start);
  const size_t to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return std::string();
  return text.substr(from + start.size(), to - from - start.size());
}

// The station's process handles SIGPIPE (a debug pipe's reader may go while
// its dump is written); the test program does as the station does.
class DebugFifoTest : public CommonApplicationTest {
 protected:
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(DebugFifoTest, EachReaderGetsOneFramedDumpThenEndOfFile) {
  auto application = MakeApplication();
  const std::string path = Path(CCommonApplication::kPresenceFifo);
  const std::string first = ReadPipe(path);
  EXPECT_EQ(first,
            "\n*** Start of Presence Model Dump ***\n\nvoice clients, dump 1\n*** End of Presence Model Dump ***\n\n");
  // The pipe's thread looks every 250 ms whether the last reader has gone
  // (a reader that came before it has seen so would find the pipe empty);
  // then it waits in its open of the pipe for the next one.
  ASSERT_TRUE(WaitFor([] { return ThreadInOpen("PresenceFifo"); }));
  EXPECT_NE(ReadPipe(path).find("voice clients, dump 2"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(DebugFifoTest, BeforeInitThePresencePipeSaysTheApplicationIsNotRunning) {
  auto application = std::make_shared<RecordingApplication>();
  const std::string dump = ReadPipe(Path(CCommonApplication::kPresenceFifo));
  EXPECT_NE(dump.find("(the application is not running)"), std::string::npos);
  EXPECT_EQ(dump.find("voice clients"), std::string::npos);
}

TEST_F(DebugFifoTest, AStaleRegularFileIsReplacedByThePipe) {
  Write(CCommonApplication::kEventsFifo, "left from an earlier run\n");
  auto application = MakeApplication();
  struct stat st {};
  ASSERT_EQ(::stat(Path(CCommonApplication::kEventsFifo).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(ReadPipe(Path(CCommonApplication::kEventsFifo)).find("*** End of Events Dump ***"), std::string::npos);
}

TEST_F(DebugFifoTest, EventsAndMessagesDumpsAreJsonBetweenTheirMarkers) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  auto application = MakeApplication();
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiPairStatusUpdate, 1), false);
  struct Pipe {
    const char* path;
    const char* name;
  } pipes[] = {{CCommonApplication::kEventsFifo, "Events"}, {CCommonApplication::kMessagesFifo, "Messages"}};
  for (const Pipe& pipe : pipes) {
    SCOPED_TRACE(pipe.name);
    const std::string dump = ReadPipe(Path(pipe.path));
    const std::string json = Between(dump, std::string("*** Start of ") + pipe.name + " Dump ***",
                                     std::string("*** End of ") + pipe.name + " Dump ***");
    ASSERT_FALSE(json.empty()) << dump;
    EXPECT_EQ(test_support::Jq("type", json), "\"object\"") << json;
    // Each marker is a line of its own: sed or awk can cut the JSON out.
    EXPECT_NE(dump.find(std::string("\n*** End of ") + pipe.name + " Dump ***\n"), std::string::npos) << dump;
  }
}

TEST_F(DebugFifoTest, AReaderThatNeverReadsDoesNotHoldTheOtherPipes) {
  auto application = MakeApplication();
  // Holds the presence pipe open without reading.
  const int stuck = ::open(Path(CCommonApplication::kPresenceFifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(stuck, 0);
  EXPECT_NE(ReadPipe(Path(CCommonApplication::kMessagesFifo)).find("*** End of Messages Dump ***"), std::string::npos);
  ::close(stuck);
}

class AudioDefaultsTest : public testsupport::SimRootTest {
 protected:
  void WriteStationFile(bool useFileDefaults) {
    Write("/mnt/flash/zel.ini", std::string("[General]\nconfigVersion=4.0\n\n[Settings]\nuseFileDefaults=") +
                                    (useFileDefaults ? "True" : "False") +
                                    "\n\n[Audio]\ncodec=512\ncodecFrameDuration=20\nsomethingElse=7\n");
  }
};

TEST_F(AudioDefaultsTest, FileDefaultsKeepTheAudioSectionAndTheEchoSettingsAreWrittenAnyway) {
  for (bool useFileDefaults : {true, false}) {
    SCOPED_TRACE(useFileDefaults);
    WriteStationFile(useFileDefaults);
    LocalSingleton<ZELConfig> configHolder;
    LocalSingleton<IClientConfig> clientHolder;
    ZELConfig& config = *configHolder;
    IClientConfig& client = *clientHolder;
    client.SetConfig(config.GetConfig(), &config);
    ConfigureClientAudioDefaults(config, client, 3, 1);
    ConfigureClientEchoDefaults(client);
    FCConfig& store = client.GetConfig();
    if (useFileDefaults) {
      EXPECT_EQ(client.GetCodec(), 512);
      EXPECT_EQ(client.GetCodecFrameDuration(), 20);
      EXPECT_EQ(store.GetString("Audio", "somethingElse", "gone"), "7");
    } else {
      EXPECT_EQ(client.GetCodec(), 256);
      EXPECT_EQ(client.GetCodecFrameDuration(), 16);
      EXPECT_EQ(client.GetCodecSamplingRate(), 24000);
      EXPECT_EQ(client.GetDriverSamplingRate(), 24000);
      EXPECT_EQ(client.GetNetworkTimeout(), 25);
      EXPECT_EQ(store.GetString("Audio", "somethingElse", "gone"), "gone");
    }
    EXPECT_EQ(client.GetLecTail(), 32);
    EXPECT_TRUE(client.GetTxPacketEnergyAlwaysNonZero());
  }
}

TEST_F(AudioDefaultsTest, DriverRateFollowsBoardTypeAndVersion) {
  WriteStationFile(false);
  LocalSingleton<ZELConfig> configHolder;
  LocalSingleton<IClientConfig> clientHolder;
  ZELConfig& config = *configHolder;
  IClientConfig& client = *clientHolder;
  client.SetConfig(config.GetConfig(), &config);
  struct Case {
    int type, version, rate;
  } cases[] = {{3, 0, 24000}, {8, 1, 24000}, {9, 0, 48000}, {10, 2, 24000}, {2, 1, 48000}};
  for (const Case& c : cases) {
    ConfigureClientAudioDefaults(config, client, c.type, c.version);
    EXPECT_EQ(client.GetDriverSamplingRate(), c.rate) << c.type << "/" << c.version;
  }
}

// The host-connection level of the application as the levels above use it:
// over the station's OXP manager, with a main voice client handed to the
// presence classes, and nothing of keys, display or web server.
class WiringApplication final : public CApplication {
 public:
  WiringApplication() : m_oxpManager(std::make_unique<StationOxpManager>(IClientConfig::Instance())) {}
  ~WiringApplication() override { StopBackgroundWork(); }
  void Init(ZELConfig& config) override {
    CApplication::Init(*m_oxpManager, config);
    m_mainClient =
        CVoiceClient::Create(nullptr, &m_delegate, Presence::ParticipantKey(config.GetUserId()), CVoiceClient::kMain);
    SetMainVoiceClient(m_mainClient);
  }
  void ApplyConfigs(const JSONValue&) override {}
  void DumpVoiceClients(std::ostream&) override {}
  void DelayedInit() override {}

 private:
  class Delegate : public CVoiceClient::Delegate {
   public:
    bool Authenticate() override { return false; }
    void AbortAuthentication() override {}
    void OnAuthenticated(int32_t) override {}
    void OnConnected() override {}
    void OnDisconnected() override {}
    void OnKeepAliveMissed() override {}
    void OnKeepAliveRecovered() override {}
    void OnStatusUpdate(const CParticipantEvent&) override {}
    void OnProgramConferenceUpdated(const Presence::ProgramKey&) override {}
    void OnDimProgram(uint32_t, const Presence::ConferenceKey&) override {}
    void OnUnDimProgram(const Presence::ConferenceKey&) override {}
    void JoinConference(const FCSharedPtr<Presence::Conference>&, int32_t, bool) override {}
    void LeaveConference(const FCSharedPtr<Presence::Conference>&) override {}
  };

  std::unique_ptr<IClientOxpManager> m_oxpManager;
  Delegate m_delegate;
  std::shared_ptr<CVoiceClient> m_mainClient;
};

// The whole start-up wiring on a station application, in a network
// namespace of its own (the OXP side binds its ports).
// The start-up wiring of a station application; "" when all is wired.
std::string WireAndCheckStartup() {
  testsupport::SimRoot root;
  root.Write("/mnt/flash/zel.ini", "[General]\nconfigVersion=4.0\n\n[Connection]\nmediaServer=127.0.0.1:4569\n");
  OverlayZELDisplays::ResetForTests([](int, const std::string&) {}, 1);
  std::ostringstream failures;
  {
    auto application = std::make_shared<WiringApplication>();
    if (OverlayZELDisplays::GetLines() != std::vector<std::string>{"App Init"}) failures << "no App Init line; ";
    application->Init(ZELConfig::Instance());
    IClient::Manager& presence = IClient::Manager::Instance();
    if (CZELClientPresence::GetManager() != &presence) failures << "station presence not installed; ";
    if (presence.m_principalConnectionKey.GetId() != ZELConfig::Instance().GetUserId()) {
      failures << "principal participant is not the user id; ";
    }
    if (presence.GetIncompleteLinkLimit() != CApplication::kIncompleteLinkLimit) failures << "link limit; ";
    if (CZELClientPresence::GetVoiceClientHolder() == nullptr || !*CZELClientPresence::GetVoiceClientHolder()) {
      failures << "no main voice client for the presence classes; ";
    } else if ((*CZELClientPresence::GetVoiceClientHolder())->GetParticipantKey().GetId() !=
               ZELConfig::Instance().GetUserId()) {
      failures << "the presence classes see another client; ";
    }
    if (CZELClientPresence::GetEvents() == nullptr) failures << "no station events; ";
    if (IClientConfig::Instance().GetOxpBaseListenPort() != CApplication::kOxpBaseListenPort) {
      failures << "OXP base port; ";
    }
    // Destroyed before the delayed initialisation is due: its thread
    // ends with the application.
  }
  if (CZELClientPresence::GetVoiceClientHolder() && *CZELClientPresence::GetVoiceClientHolder()) {
    failures << "the presence classes still hold the main client; ";
  }
  return failures.str();
}

// A start and stop of the station application, then the exit's order: the
// client manager goes before the network monitor, whose thread keeps
// serving its waiting delegates on every read time-out. "" when the monitor
// no longer asks the gone manager.
std::string StartStopAndTheMonitorAfterTheClientManager() {
  testsupport::SimRoot root;
  root.Write("/mnt/flash/zel.ini", "[General]\nconfigVersion=4.0\n\n[Connection]\nmediaServer=127.0.0.1:4569\n");
  OverlayZELDisplays::ResetForTests([](int, const std::string&) {}, 1);
  {
    auto application = std::make_shared<WiringApplication>();
    application->Init(ZELConfig::Instance());
    // The task loop ends after its first pass.
    CApplication::ShutDown();
    application->Start();
    application->Stop();
  }
  Singleton<IClientManager>::is_destructed = true;
  // Without the stop's clearing, the check asks IClientManager::Instance(),
  // whose assertion ends the process here.
  NetworkMonitor::Instance().UpdateAllDelegates();
  Singleton<IClientManager>::is_destructed = false;
  return std::string();
}

// Runs check ("" when it passes) in a process and a network namespace of
// its own: earlier tests of this binary leave singletons (the
// configuration's file writer among them) whose threads a fork does not
// carry over, and the station waits for them.
void ExpectPassesInAProcessAndNamespaceOfItsOwn(std::string (*check)()) {
  std::string why;
  if (RunInNetNamespace([] { return std::string(); }, &why) == NetNamespaceResult::kUnavailable) GTEST_SKIP() << why;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const NetNamespaceResult result = RunInNetNamespace(check, &why);
        std::fputs(why.c_str(), stderr);
        std::_Exit(result == NetNamespaceResult::kPassed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StartupWiringTest, InitWiresTheClientCoreAndTheApplicationGoesCleanlyBeforeStart) {
  ExpectPassesInAProcessAndNamespaceOfItsOwn(WireAndCheckStartup);
}

TEST(StartupWiringTest, AfterTheStopTheNetworkMonitorNoLongerAsksTheClientManager) {
  ExpectPassesInAProcessAndNamespaceOfItsOwn(StartStopAndTheMonitorAfterTheClientManager);
}

}  // namespace
