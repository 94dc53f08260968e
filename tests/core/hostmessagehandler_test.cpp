// The host-message handlers over a fake of the calls: what a message does to
// the presence model, the task and the posted events, with no OXP engine and
// no data link behind it.
#include "core/hostlink/hostmessagehandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clientpresencemanager.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "runtime/threadrole.h"
#include "station_presence.h"
#include "support/local_singleton.h"
#include "support/trace_capture.h"
#include "twfc/fcconfig.h"

namespace {

using test_support::TraceCapture;

constexpr uint16_t kToken = 7;
constexpr uint32_t kStation = 0x21;

class FakeCalls : public IHostMessageCalls {
 public:
  IClientTask* GetTaskByDataConnectionToken(uint16_t token) override { return token == kToken ? task : nullptr; }
  std::shared_ptr<IClient::IDataConnection> LookupDataConnection(uint16_t) override { return nullptr; }
  void SetClientMaster(uint16_t token, uint32_t masterId, const std::string& text) override {
    log.push_back("master " + std::to_string(token) + " " + std::to_string(masterId) + " " + text);
  }
  void UpdateOnlineStatus(IClientTask&) override { log.push_back("online"); }
  void AddRawData(uint16_t token, size_t bytes) override {
    log.push_back("raw " + std::to_string(token) + " " + std::to_string(bytes));
  }
  bool DisconnectTask(const IClientTask&) override {
    log.push_back("disconnect");
    return true;
  }
  std::string GetProgramVersion() const override { return "zel-1.2.3.4"; }

  IClientTask* task = nullptr;
  std::vector<std::string> log;
};

// Participants are made only on the thread the presence client layer
// requires for them, the station's scheduler thread.
void OnProcessingThread(const std::function<void()>& work) {
  std::thread thread([&] {
    SetCurrentThreadRole(ThreadRole::kOxpProcessing);
    work();
  });
  thread.join();
}

IClient::Manager& Presence() { return coretest::StationPresence(); }

class HostMessageHandlerTest : public testing::Test {
 protected:
  // The handlers run on OxpProcessing: the test's thread stands in for it.
  ScopedThreadRole m_processing{ThreadRole::kOxpProcessing};
  void SetUp() override {
    Presence().ResetPresenceModel();
    m_task.SetConnectionType(1);
    m_task.SetParticipantKey(kStation);
    m_calls.task = &m_task;
    m_config->SetConfig(&m_store, nullptr);
  }
  void TearDown() override { Presence().ResetPresenceModel(); }

  template <class T>
  const T* Only() {
    if (m_posted.size() != 1) return nullptr;
    return dynamic_cast<const T*>(m_posted[0].get());
  }

  FCConfig m_store{"", "Settings"};
  LocalSingleton<IClientConfig> m_config;
  FakeCalls m_calls;
  IClientTask m_task;
  std::vector<std::unique_ptr<fcEvent>> m_posted;
  CHostMessageHandler m_handler{m_calls, *m_config, [this](fcEvent* e) { m_posted.emplace_back(e); }};
};

// A message on a token that no task has is logged with the handler's name
// and changes nothing, whatever the message.
TEST_F(HostMessageHandlerTest, UnknownTokenIsLoggedAndChangesNothing) {
  const uint16_t unknown = kToken + 1;
  const Presence::ParticipantKey participant(0x31);
  const Presence::ConferenceKey conference(5);
  const Presence::ParticipantConfLinkKey link(participant, conference);
  struct Case {
    const char* line;
    std::function<void()> deliver;
  } cases[] = {
      {"OnReceiveAuthentication() connection token UNKNOWN, token=8",
       [&] { m_handler.OnReceiveAuthentication(unknown, Presence::ServerKey(7), 0x7FFF000100000000ull); }},
      {"OnReceiveStatusUpdate() connection token UNKNOWN, token=8",
       [&] {
         OnProcessingThread([&] {
           m_handler.OnReceiveStatusUpdate(unknown, participant, 1, 1, 0x7FFF000100000031ull, false, "B", 11);
         });
       }},
      {"OnReceiveConferenceConfigUpdate() connection token UNKNOWN, token=8",
       [&] { m_handler.OnReceiveConferenceConfigUpdate(unknown, conference, 2, "Alpha", "", 0, 1); }},
      {"OnReceiveConferenceStatusUpdate() connection token UNKNOWN, token=8",
       [&] { m_handler.OnReceiveConferenceStatusUpdate(unknown, conference, 2); }},
      {"OnReceiveConferenceCall() connection token UNKNOWN, token=8",
       [&] { m_handler.OnReceiveConferenceCall(unknown, link, 1); }},
      {"OnReceiveRawData() connection token UNKNOWN, token=8",
       [&] {
         m_handler.OnReceiveRawData(unknown, std::vector<uint8_t>{1, 2});
       }},
      {"OnPanelConfigured() connection token UNKNOWN, token=8", [&] { m_handler.OnPanelConfigured(unknown); }},
  };
  for (const Case& c : cases) {
    TraceCapture trace;
    c.deliver();
    EXPECT_TRUE(trace.Contains(c.line)) << c.line << "\n" << trace.Text();
    EXPECT_TRUE(m_posted.empty()) << c.line;
    EXPECT_TRUE(m_calls.log.empty()) << c.line;
    m_posted.clear();
    m_calls.log.clear();
  }
  EXPECT_FALSE(Presence().GetParticipant(participant));
  EXPECT_FALSE(Presence().GetConference(conference));
  FCStringArray texts;
  Datacom::pan_type_reply_t reply{};
  EXPECT_FALSE(m_handler.OnPanelTypeRequest(unknown, texts, reply));
}

// A participant's status logs the participant into presence under the name
// of its type and posts the participant event of the task; offline takes it
// out again.
TEST_F(HostMessageHandlerTest, StatusUpdateKeepsThePresenceModelAndPostsTheParticipant) {
  const Presence::ParticipantKey participant(0x31);
  OnProcessingThread([&] {
    m_handler.OnReceiveStatusUpdate(kToken, participant, 1, Presence::PRESENCE_STATUS_ONLINE, 0x7FFF000100000031ull,
                                    true, "Beltpack B", 11);
  });
  auto p = Presence().GetParticipant(participant);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetName(), std::string("client_oxr.bp.") + participant.ToString(Presence::KEY_FORMAT_PAD));
  EXPECT_TRUE(p->IsPotentiallyOffline());
  EXPECT_EQ(p->GetStatus(), static_cast<uint32_t>(Presence::PRESENCE_STATUS_ONLINE));
  const auto* event = Only<CParticipantEvent>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->GetConnectionId(), static_cast<uint32_t>(m_task.GetTaskId()));
  EXPECT_EQ(event->GetParticipantKey(), 0x31u);
  EXPECT_EQ(event->GetParticipantType(), 11u);
  EXPECT_EQ(event->GetStatus(), static_cast<uint32_t>(Presence::PRESENCE_STATUS_ONLINE));

  m_posted.clear();
  OnProcessingThread([&] {
    m_handler.OnReceiveStatusUpdate(kToken, participant, 1, Presence::PRESENCE_STATUS_OFFLINE, 0x7FFF000100000031ull,
                                    false, "Beltpack B", 11);
  });
  ASSERT_NE(Only<CParticipantEvent>(), nullptr);
  EXPECT_EQ(Only<CParticipantEvent>()->GetStatus(), static_cast<uint32_t>(Presence::PRESENCE_STATUS_OFFLINE));
  auto gone = Presence().GetParticipant(participant);
  EXPECT_TRUE(!gone || gone->GetStatus() == static_cast<uint32_t>(Presence::PRESENCE_STATUS_OFFLINE));
}

// The host's conference list fills presence, each entry posted with its
// place in the list; a removal takes it out and is posted as such.
TEST_F(HostMessageHandlerTest, ConferenceListUpdatesAndRemovals) {
  const Presence::ConferenceKey conference(5);
  m_handler.OnReceiveConferenceConfigUpdate(kToken, conference, 2, "Alpha", "ignored", 3, 4);
  ASSERT_TRUE(Presence().GetConference(conference));
  EXPECT_EQ(Presence().GetConference(conference)->GetName(), "Alpha");
  const auto* update = Only<CConferenceConfigEvent>();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->GetCode(), static_cast<uint32_t>(fcEventConnectionOXP::kConferenceConfigUpdated));
  EXPECT_EQ(update->GetPartConfKey(), Presence::ParticipantConfLinkKey(Presence::ParticipantKey(kStation), conference));
  EXPECT_EQ(update->GetListIndex(), 3u);
  EXPECT_EQ(update->GetListLength(), 4u);

  m_posted.clear();
  m_handler.OnReceiveConferenceConfigRemove(kToken, conference);
  EXPECT_FALSE(Presence().GetConference(conference));
  ASSERT_NE(Only<CConferenceConfigEvent>(), nullptr);
  EXPECT_EQ(Only<CConferenceConfigEvent>()->GetCode(),
            static_cast<uint32_t>(fcEventConnectionOXP::kConferenceConfigRemoved));
}

// The host's authentication of a link that is already gone ends the call
// and tells the station nothing; a connection that is not a user's first
// names the master and goes online.
TEST_F(HostMessageHandlerTest, AuthenticationWithoutADataLinkEndsTheCall) {
  m_handler.OnReceiveAuthentication(kToken, Presence::ServerKey(7), 0x7FFF000100000000ull);
  EXPECT_EQ(m_calls.log, std::vector<std::string>{"disconnect"});
  EXPECT_TRUE(m_posted.empty());
  EXPECT_TRUE(m_task.IsDataLinkUp());

  m_calls.log.clear();
  m_task.SetConnectionType(2);
  m_handler.OnReceiveAuthentication(kToken, Presence::ServerKey(7), 0x7FFF000100000000ull);
  ASSERT_EQ(m_calls.log.size(), 3u);
  EXPECT_EQ(m_calls.log[0].rfind("master 7 ", 0), 0u) << m_calls.log[0];
  EXPECT_NE(m_calls.log[0].find("type=1;dname="), std::string::npos) << m_calls.log[0];
  EXPECT_EQ(m_calls.log[1], "online");
  EXPECT_EQ(m_calls.log[2], "disconnect");
}

// A server the host announces is registered with the program's version.
TEST_F(HostMessageHandlerTest, ServerUpdateRegistersTheServer) {
  CSxServerItem server;
  server.id = 9;
  server.name = "second";
  server.ip = "10.0.0.9";
  server.oxp = OXPAddress(0x7FFF000900000000ull);
  m_handler.OnReceiveServerUpdate(kToken, server);
  auto registered = Presence().GetServerFromId(Presence::ServerKey(9));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->GetName(), "second");
  EXPECT_TRUE(m_posted.empty());
}

}  // namespace
