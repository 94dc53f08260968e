// The client OXP manager placing real host calls on 127.0.0.1 to an OXP
// endpoint that stands in for the host, cycle by cycle on a fake clock.
#include "core/hostlink/clientoxpmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../oxp/manager_harness.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpdataendpoint.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "loopback_station.h"
#include "oxpmedia/direct_ap.h"
#include "posted_events.h"
#include "runtime/threadrole.h"
#include "support/local_singleton.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fcconfig.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

namespace {

using oxp_mgr_test::FreePort;

// The host stands on loopback here.
class LoopbackClientOxpManager : public IClientOxpManager {
 public:
  using IClientOxpManager::IClientOxpManager;

 protected:
  bool IsUsableMediaServer(const std::string& host) const override {
    return host == "127.0.0.1" || IClientOxpManager::IsUsableMediaServer(host);
  }
};

class ClientOxpManagerTest : public oxp_mgr_test::ManagerTest {
 protected:
  // The test's thread runs the scheduler cycles: it stands in for
  // OxpProcessing.
  ScopedThreadRole m_processing{ThreadRole::kOxpProcessing};
  void SetUp() override {
    ManagerTest::SetUp();
    b = MakeManager(FreePort());
    ASSERT_TRUE(b->Start(nullptr));
    m_store.reset(new FCConfig("", "Settings"));
    m_config.reset(new LocalSingleton<IClientConfig>());
    coretest::ConfigureLoopbackStation(*m_store, Config(), FreePort(), b->GetListenPort());
    m_manager.reset(new LoopbackClientOxpManager(
        Config(), [this](fcEvent* e) { m_posted.emplace_back(e); },
        [this](const std::string& ip) { m_offline.push_back(ip); }));
    ASSERT_TRUE(m_manager->Initialise(false));
    if (getenv("TRACE")) g_fcTraceMask = 0xff;
  }
  void TearDown() override {
    if (m_manager) m_manager->DisconnectAll();
    Cycles(100);
    m_manager.reset();
    m_config.reset();
    ManagerTest::TearDown();
    // The calls' media processors are torn down on the reaper's thread, and
    // their decoders read the fixture's fake clock until then.
    oxpmedia_retired_settle();
  }
  IClientConfig& Config() { return **m_config; }

  std::unique_ptr<IClientTask> NewTask(int32_t type, uint32_t participant, const std::string& user) {
    auto task = std::make_unique<IClientTask>();
    task->SetConnectionType(type);
    task->SetParticipantKey(participant);
    task->SetUserName(user);
    task->SetDisplayName("Beltpack");
    task->SetMediaServer("127.0.0.1", b->GetListenPort());
    task->SetCallKey(kOxpDefaultCallKey);
    task->SetDeviceNames("", "");
    task->SetCallNumber(m_manager->AllocateCallNumber());
    task->SetTaskStatus(IClientTask::TaskStatus_ToDoCallSetup, IClientTask::kResultNone);
    return task;
  }
  // Places the task's call and waits until it is up on both ends; returns
  // the host's end.
  std::shared_ptr<OXPConnection> Place(IClientTask& task) {
    if (!m_manager->MakeCall(task)) return nullptr;
    const bool up = CyclesUntil([&] {
      auto far = b->First();
      return task.GetTaskStatus() == IClientTask::TaskStatus_CallInProgress && far &&
             far->GetState() == OXPConnection::kConnected;
    });
    return up ? b->First() : nullptr;
  }
  // "code/id[/reason]" of the posted connection events; taken.
  std::vector<std::string> Posted() {
    std::vector<std::string> out;
    for (const auto& e : m_posted) {
      const std::string text = coretest::ConnectionEventText(*e);
      if (!text.empty()) out.push_back(text);
    }
    m_posted.clear();
    return out;
  }

  std::unique_ptr<FCConfig> m_store;
  std::unique_ptr<LocalSingleton<IClientConfig>> m_config;
  std::unique_ptr<IClientOxpManager> m_manager;
  std::vector<std::unique_ptr<fcEvent>> m_posted;
  std::vector<std::string> m_offline;
};

TEST_F(ClientOxpManagerTest, ListensOnTheConfiguredInterfaceAndPort) {
  EXPECT_EQ(m_manager->GetListenInterfaces(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(m_manager->GetListenPort(), Config().GetOxpBaseListenPort());
  EXPECT_GE(m_manager->GetSocketDescriptor(), 0);
}

TEST_F(ClientOxpManagerTest, RefusedSetUpsChangeNothingOrLeaveNoTaskListed) {
  auto wrongStatus = NewTask(1, 0x21, "anna");
  wrongStatus->SetTaskStatus(IClientTask::TaskStatus_Authenticated, IClientTask::kResultNone);
  EXPECT_FALSE(m_manager->MakeCall(*wrongStatus));
  EXPECT_EQ(wrongStatus->GetTaskStatus(), IClientTask::TaskStatus_Authenticated);

  auto typeThree = NewTask(3, 0x21, "anna");
  EXPECT_FALSE(m_manager->MakeCall(*typeThree));
  EXPECT_EQ(typeThree->GetTaskStatus(), IClientTask::TaskStatus_SettingUpCall);

  Config().SetMediaServer("not-an-address:6001");
  auto badServer = NewTask(1, 0x21, "anna");
  EXPECT_FALSE(m_manager->MakeCall(*badServer));

  Config().SetMediaServer("127.0.0.1:" + std::to_string(b->GetListenPort()));
  Config().SetCodecSamplingRate(44100);
  auto badRate = NewTask(1, 0x21, "anna");
  EXPECT_FALSE(m_manager->MakeCall(*badRate));
  EXPECT_EQ(m_manager->GetTaskCount(), 0u);
  EXPECT_EQ(b->GetConnectionCount(), 0u);
}

TEST_F(ClientOxpManagerTest, IncomingCallsAreRefused) {
  auto caller = ManagerTest::MakeManager(FreePort());
  ASSERT_TRUE(caller->Start(nullptr));
  OXPConnectionParams p = Params(m_manager->GetListenPort());
  auto c = caller->ContactRemoteOXP(p, 0);
  ASSERT_TRUE(c);
  CyclesUntil([&] { return !caller->ended.empty(); }, 500);
  EXPECT_NE(c->GetState(), OXPConnection::kConnected);
  EXPECT_EQ(m_manager->GetConnectionCount(), 0u);
  caller->DisconnectAll();
  Cycles(50);
}

TEST_F(ClientOxpManagerTest, CallsComeUpAndTheLastOneGoneMarksTheServerOffline) {
  auto first = NewTask(1, 0x21, "anna");
  auto second = NewTask(0, 0x22, "bert");
  auto hostFirst = Place(*first);
  ASSERT_TRUE(hostFirst);
  EXPECT_EQ(hostFirst->GetUserName().rfind("client_oxr.anna.", 0), 0u) << hostFirst->GetUserName();
  auto hostSecond = Place(*second);
  ASSERT_TRUE(hostSecond);
  EXPECT_EQ(hostSecond->GetUserName(), "bert");
  EXPECT_NE(first->GetRemoteOxpAddress(), 0u);
  EXPECT_TRUE(m_manager->GetDataEndpoint()->HasConnection(first->GetLocalCallNumber()));
  EXPECT_TRUE(m_manager->GetDataEndpoint()->HasConnection(second->GetLocalCallNumber()));
  EXPECT_EQ(m_manager->GetPlaybackDeviceName(*m_manager->FindConnectionByOXPAddress(first->GetRemoteOxpAddress())),
            first->GetPlaybackDeviceName());

  std::ostringstream dump;
  m_manager->DumpCalls(dump);
  EXPECT_NE(dump.str().find("21: callNo="), std::string::npos) << dump.str();
  EXPECT_NE(dump.str().find("22: callNo="), std::string::npos) << dump.str();
  EXPECT_NE(dump.str().find("to: OXR"), std::string::npos) << dump.str();
  Posted();

  const uint16_t firstToken = first->GetLocalCallNumber();
  hostFirst->HangUp("bye");
  ASSERT_TRUE(CyclesUntil([&] { return first->GetTaskStatus() == IClientTask::TaskStatus_CallCleared; }));
  const std::vector<std::string> one = Posted();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rfind("1/" + std::to_string(first->GetTaskId()) + "/", 0), 0u);
  EXPECT_FALSE(m_manager->GetDataEndpoint()->HasConnection(firstToken));
  EXPECT_EQ(first->GetRemoteOxpAddress(), 0u);
  EXPECT_TRUE(m_offline.empty());

  hostSecond->HangUp("bye");
  ASSERT_TRUE(CyclesUntil([&] { return second->GetTaskStatus() == IClientTask::TaskStatus_CallCleared; }));
  const std::vector<std::string> two = Posted();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].rfind("1/" + std::to_string(second->GetTaskId()) + "/", 0), 0u);
  EXPECT_EQ(two[1], "43/" + std::to_string(second->GetTaskId()));
  EXPECT_EQ(m_offline, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(m_manager->GetTaskCount(), 0u);
}

// A media server known by its DNS-SD name is never looked up on the
// scheduler thread (the discovery layer refuses there): the call goes to the
// address the client manager resolved into the task beforehand, and a task
// without one fails its attempt instead of calling ":0".
TEST_F(ClientOxpManagerTest, ANamedMediaServerIsCalledAtTheAddressTheTaskCarries) {
  Config().SetMediaServer("");
  Config().SetMediaServerName("Studio-A");
  auto task = NewTask(1, 0x21, "anna");
  ASSERT_TRUE(Place(*task));
  EXPECT_EQ(task->GetMediaAddress(), "127.0.0.1");

  auto unresolved = NewTask(1, 0x22, "bert");
  unresolved->SetMediaServer("", unresolved->GetMediaPort());
  EXPECT_FALSE(m_manager->MakeCall(*unresolved));
  EXPECT_EQ(b->GetConnectionCount(), 1u);
  Config().SetMediaServerName("");
  // The call ends while its task still exists.
  m_manager->DisconnectAll();
  EXPECT_TRUE(CyclesUntil([&] { return m_manager->GetConnectionCount() == 0; }));
}

TEST_F(ClientOxpManagerTest, HangUpFromTheStationClearsTheCall) {
  auto task = NewTask(1, 0x21, "anna");
  ASSERT_TRUE(Place(*task));
  EXPECT_TRUE(m_manager->HangupCall(*task));
  ASSERT_TRUE(CyclesUntil([&] { return task->GetTaskStatus() == IClientTask::TaskStatus_CallCleared; }));
  EXPECT_EQ(m_manager->GetConnectionCount(), 0u);
}

// The creator option's low byte travels as the call's nq; a matrix call names
// the station by user id 1 and carries no nq.
TEST_F(ClientOxpManagerTest, CallParametersCarryTheCreatorOptionAsNq) {
  auto session = NewTask(1, 0x21, "anna");
  session->SetCreatorOption(0x102);
  auto host = Place(*session);
  ASSERT_TRUE(host);
  auto station = m_manager->FindConnectionByOXPAddress(session->GetRemoteOxpAddress());
  ASSERT_TRUE(station);
  EXPECT_EQ(station->GetNq(), 2u);
  EXPECT_EQ(host->GetUserId(), 0x21u);

  auto matrix = NewTask(5, 0x22, "bert");
  matrix->SetCreatorOption(0x102);
  ASSERT_TRUE(m_manager->MakeCall(*matrix));
  ASSERT_TRUE(CyclesUntil([&] { return b->GetConnectionCount() == 2; }));
  auto far = b->FindConnectionByUserName("client_oxr.bert");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->GetUserId(), 1u);
  auto matrixStation = m_manager->FindConnectionByUserName("client_oxr.bert");
  ASSERT_TRUE(matrixStation);
  EXPECT_EQ(matrixStation->GetNq(), 0u);
  // The calls end while their tasks still exist.
  m_manager->DisconnectAll();
  EXPECT_TRUE(CyclesUntil([&] { return m_manager->GetConnectionCount() == 0; }));
}

// The dump without live connections: tasks not in a call are listed as
// skipped, a call whose connection is gone shows "No Connection", and of two
// calls with one participant key the later one is shown.
TEST_F(ClientOxpManagerTest, DumpWithoutConnections) {
  std::ostringstream empty;
  m_manager->DumpCalls(empty);
  EXPECT_EQ(empty.str(), "");

  auto idle = NewTask(1, 0x30, "a");
  auto gone = NewTask(1, 0x2a, "b");
  auto later = NewTask(1, 0x2a, "c");
  gone->SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
  gone->SetRemoteOxpAddress(0x1234500000abcdefull);
  later->SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
  later->SetRemoteOxpAddress(0x1full);
  for (IClientTask* t : {idle.get(), gone.get(), later.get()}) m_manager->AddTask(*t);
  std::ostringstream dump;
  m_manager->DumpCalls(dump);
  std::ostringstream expected;
  expected << "Skipping call " << idle->GetTaskId() << " with status 5\n"
           << "2a: callNo=" << std::hex << later->GetTaskId() << " token=1f\n  No Connection\n\n";
  EXPECT_EQ(dump.str(), expected.str());
  for (IClientTask* t : {idle.get(), gone.get(), later.get()}) m_manager->RemoveTask(*t);
}

TEST_F(ClientOxpManagerTest, RequestsOfUnknownKindsAreLoggedAndTheRestStillRun) {
  auto task = NewTask(1, 0x21, "anna");
  task->QueueOtherCallAction(99, 0);
  task->QueueOtherCallAction(8, 0);
  task->QueueConferenceAction(5, IClientTask::kConfConfLink, 1);
  task->QueueConfConferenceAction(3, 1, 2, 10, 1);
  TraceCapture trace;
  m_manager->RunOtherCallAction(*task);
  m_manager->RunConferenceAction(*task);
  m_manager->RunConfConferenceActions(*task);
  EXPECT_TRUE(trace.Contains("RunOtherCallAction: Unrecognized Action"));
  EXPECT_TRUE(trace.Contains("action=6 value=1 Conference Action NOT supported !!"));
  EXPECT_FALSE(task->HasOtherCallActions());
  EXPECT_FALSE(task->HasConferenceActions());
  EXPECT_FALSE(task->HasConfConferenceActions());
}

TEST_F(ClientOxpManagerTest, OnlineStatusOfAnIllegalTypeSendsNothing) {
  auto task = NewTask(3, 0x21, "anna");
  TraceCapture trace;
  m_manager->UpdateOnlineStatus(*task);
  EXPECT_TRUE(trace.Contains("UpdateOnlineStatus() ILLEGAL connection type, type=3"));
}

TEST_F(ClientOxpManagerTest, PanelRequestsAndSipHooksOfAPeerAreRefusedWithoutStopping) {
  IClientOxpDataEndpoint& endpoint = *m_manager->GetDataEndpoint();
  TraceCapture trace;
  FCStringArray texts;
  Datacom::pan_type_var_reply_t variable{};
  Datacom::pan_type_reply_t fixed{};
  EXPECT_FALSE(endpoint.OnPanelTypeRequest(7, texts, variable));
  EXPECT_FALSE(endpoint.OnPanelTypeRequest(7, texts, fixed));
  endpoint.OnReceiveSipDialOut("123", 7);
  endpoint.OnReceiveSipDisconnectOutboundCall(7);
  endpoint.OnReceiveSipDialInfoOutboundCall("1", 7);
  endpoint.OnReceiveSipIncomingCallReply(true, 7);
  endpoint.OnReceiveSipDisconnectInboundCallReply(false, 7);
  EXPECT_TRUE(trace.Contains("variable reply not supported, refused, token=7"));
}

// The manager ended on another thread while its scheduler thread runs, with
// that thread held busy meanwhile: each call ends while the manager is still
// whole, so its task hears of the end before the destructor returns. A
// hang-up that was only queued ran too late: the end went on to stop the
// scheduler, and the call was then reported to what was left of the manager.
TEST_F(ClientOxpManagerTest, EndedWhileItsSchedulerThreadRunsEveryTaskHearsOfItsCallsEnd) {
  // The scheduler of a process runs its loop once; ctest gives this test a
  // process of its own.
  if (!FCScheduler::Instance().IsRunning()) GTEST_SKIP() << "scheduler already stopped in this process";
  auto task = NewTask(1, 0x21, "anna");
  ASSERT_TRUE(Place(*task));
  Posted();
  m_offline.clear();

  IClientOxpManager* doomed = m_manager.release();
  std::thread oxp([doomed] {
    ScopedThreadRole role(ThreadRole::kOxpProcessing);
    doomed->RunThread();
  });
  std::atomic<bool> busy{false}, release{false};
  struct Gate : FCAction {
    std::function<void()> body;
    explicit Gate(std::function<void()> b) : FCAction("TestGate", kLowPriority, -1, true), body(std::move(b)) {}
    bool Run() override {
      body();
      return false;
    }
  };
  (new Gate([&] {
    busy = true;
    while (!release.load()) std::this_thread::yield();
  }))->RegisterToScheduler(true);
  ASSERT_TRUE(WaitFor([&] { return busy.load(); }));

  std::thread ender([doomed] { delete doomed; });
  // A bound, not a wait for state: the end must wait for the busy thread,
  // and an end that stops the scheduler meanwhile shows its fault at once.
  WaitFor([] { return !FCScheduler::Instance().IsRunning(); }, std::chrono::milliseconds(200));
  release = true;
  ender.join();
  oxp.join();

  EXPECT_EQ(task->GetTaskStatus(), IClientTask::TaskStatus_CallCleared);
  const std::vector<std::string> posted = Posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].rfind("1/" + std::to_string(task->GetTaskId()) + "/", 0), 0u) << posted[0];
  EXPECT_EQ(posted[1], "43/" + std::to_string(task->GetTaskId()));
  EXPECT_EQ(m_offline, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
