// What the hosts send, applied to the station's presence model: a real host
// call on 127.0.0.1 brings up the station's session data connection, and the
// messages tools/hostsim sends (built from a hostsim scenario, in hostsim's
// order) are fed through that connection on an "OxpProcessing" thread.
// Handlers that no accepted session command reaches (the matrix panel and
// SIP ones, the connection types other than user and channel) are called
// directly.
#include "core/hostlink/hostmessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../oxp/manager_harness.h"
#include "../sess/pb_writer.h"
#include "base/clientpresencemanager.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpdataendpoint.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "hostsim/input.h"
#include "interface/dataconnection.h"
#include "loopback_station.h"
#include "message/sxmessage.h"
#include "message/sxmsglists.h"
#include "oxplink/messagetext.h"
#include "oxpmedia/direct_ap.h"
#include "runtime/threadrole.h"
#include "station_presence.h"
#include "support/local_singleton.h"
#include "support/trace_capture.h"
#include "twfc/fcconfig.h"
#include "twfc/fctrace.h"

namespace {

using oxp_mgr_test::FreePort;
using sess_test::Bytes;
using sess_test::Pb;

// The station's participant key. The settings section "Solvane Config 21" used further down
// carries the same key in hex, so the two have to change together.
constexpr uint32_t kStation = 0x21;
// The participants' addresses in these tests are this value with the key in the low 32 bits:
// participant 0x31 sits at 0x7FFF000100000031.
constexpr uint64_t kRouter = 0x7FFF000100000000ull;
// Bytes at the front of a built frame that HexLine leaves out, because ParseMessageLine gets the
// sender and receiver addresses as arguments of its own.
constexpr size_t kAddressHeaderBytes = 16;

// The station's manager with two answers pinned for the test: the loopback address counts as a
// media server, and the program version is a fixed text that does not change from build to build.
class StationOxpManager : public IClientOxpManager {
 public:
  using IClientOxpManager::IClientOxpManager;

 protected:
  bool IsUsableMediaServer(const std::string& host) const override {
    return host == "127.0.0.1" || IClientOxpManager::IsUsableMediaServer(host);
  }
  std::string GetProgramVersion() const override { return "zel-9.9.9.9"; }
};

// The station's one presence model, made once per process and emptied
// around every test.
IClient::Manager& Presence() { return coretest::StationPresence(); }

// A host-sent message that hostsim carries as a 'hex' line: command header
// and payload after the address header.
std::string HexLine(uint32_t command, const Pb& payload) {
  const Bytes frame = sess_test::Frame(command, payload);
  std::ostringstream out;
  out << "hex";
  for (size_t i = kAddressHeaderBytes; i < frame.size(); ++i) {
    // Each byte becomes two hex digits, high half first: 0x2F is written as " 2f". The shift and
    // the mask also promote the byte to int, so the stream prints a number and not a character.
    out << ' ' << std::hex << (frame[i] >> 4) << (frame[i] & 15);
  }
  return out.str();
}

// A participant's status (10002).
Pb Status(uint32_t key, uint32_t type, uint32_t status, uint64_t address, const std::string& name,
          bool offline = false) {
  Pb pb;
  pb.U(2, key).U(3, type).U(4, address).U(5, status).S(7, name);
  // Field 10 is written only when the flag is set, so a plain status leaves it out altogether
  // instead of sending a zero.
  if (offline) pb.U(10, 1);
  return pb;
}

// A list of one participant item (9625, 21065, ...): id, conference, status,
// events.
Pb Participant(uint32_t key, uint32_t conference, uint32_t type, uint32_t status, int events = -1) {
  Pb item;
  item.U(1, key).U(2, conference).S(3, "P").U(4, status).U(5, type);
  // The default of -1 leaves field 9 out, while 0 writes it. A test can therefore send "no events
  // set" as a real value, which is different from saying nothing about events.
  if (events >= 0) item.U(9, static_cast<uint64_t>(events));
  return Pb().M(2, item);
}

// Fixture with one live call between the host side, b, and the station's manager. Events from the
// manager and from the presence model land in the single list m_posted, so a test feeds messages
// and then compares Codes() to check what was posted and in which order.
class HostMessagesTest : public oxp_mgr_test::ManagerTest {
 protected:
  // The test's thread runs the scheduler cycles and the handlers: it stands
  // in for OxpProcessing.
  ScopedThreadRole m_processing{ThreadRole::kOxpProcessing};
  void SetUp() override {
    ManagerTest::SetUp();
    // The host has to be listening before the station is configured, since the configuration and
    // the task both take its port from GetListenPort().
    b = MakeManager(FreePort());
    ASSERT_TRUE(b->Start(nullptr));
    m_store.reset(new FCConfig("", "Settings"));
    m_config.reset(new LocalSingleton<IClientConfig>());
    coretest::ConfigureLoopbackStation(*m_store, Config(), FreePort(), b->GetListenPort());
    // Events arrive as raw pointers and m_posted takes ownership of them. They stay alive until
    // the list is cleared.
    m_manager.reset(new StationOxpManager(
        Config(), [this](fcEvent* e) { m_posted.emplace_back(e); }, [](const std::string&) {}));
    ASSERT_TRUE(m_manager->Initialise(false));
    // The model outlives the single test, so it is emptied before the event poster is attached.
    // What earlier tests left behind cannot show up in m_posted.
    Presence().ResetPresenceModel();
    Presence().SetConnectionEvents(&m_linkEvents);
    // Setting TRACE in the environment turns on the trace mask while a test is being debugged.
    if (getenv("TRACE")) g_fcTraceMask = 0xff;

    m_task = NewTask(1, kStation);
    ASSERT_TRUE(m_manager->MakeCall(*m_task));
    // Both ends must have got through the call setup: the task reports the call in progress and
    // the host's first connection is connected. Feeding earlier could find no data connection to
    // feed.
    ASSERT_TRUE(CyclesUntil([&] {
      auto far = b->First();
      return m_task->GetTaskStatus() == IClientTask::TaskStatus_CallInProgress && far &&
             far->GetState() == OXPConnection::kConnected;
    }));
    // The local call number is the token that the handlers and the data endpoint use to find this
    // call, so it is read once the call stands.
    m_token = m_task->GetLocalCallNumber();
    // Drops what the call setup posted, so that a test sees only the events of its own messages.
    m_posted.clear();
  }
  void TearDown() override {
    // m_linkEvents belongs to this fixture while the model lives on in the process. The pointer is
    // taken out first, so the reset cannot post through it and no later test finds it dangling.
    Presence().SetConnectionEvents(nullptr);
    Presence().ResetPresenceModel();
    // One test sets the limit to 0. Without this line its setting would stay in the shared model,
    // and links of later tests could no longer wait for their missing ends.
    Presence().SetIncompleteLinkLimit(IClient::Manager::kDefaultIncompleteLinkLimit);
    // The manager is null when SetUp stopped at an early assertion, and TearDown runs even then.
    if (m_manager) m_manager->DisconnectAll();
    // Gives the disconnects scheduler cycles to run in while the manager still exists.
    Cycles(100);
    // The manager was built on Config(), so it goes before the configuration it refers to.
    m_manager.reset();
    m_config.reset();
    ManagerTest::TearDown();
    // The calls' media processors are torn down on the reaper's thread, and
    // their decoders read the fixture's fake clock until then.
    oxpmedia_retired_settle();
  }
  IClientConfig& Config() { return **m_config; }

  // Builds a task that is ready for MakeCall, with the host's loopback port as its media server.
  // It needs a started b and an existing m_manager, which also hands out the call number.
  std::unique_ptr<IClientTask> NewTask(int32_t type, uint32_t participant) {
    auto task = std::make_unique<IClientTask>();
    task->SetConnectionType(type);
    task->SetParticipantKey(participant);
    task->SetUserName("anna");
    task->SetDisplayName("Beltpack");
    task->SetMediaServer("127.0.0.1", b->GetListenPort());
    task->SetCallKey(kOxpDefaultCallKey);
    task->SetDeviceNames("", "");
    task->SetCallNumber(m_manager->AllocateCallNumber());
    task->SetTaskStatus(IClientTask::TaskStatus_ToDoCallSetup, IClientTask::kResultNone);
    return task;
  }

  // Runs the work on a thread of the name the presence client layer
  // requires for logins, as the scheduler thread of the station does.
  static void OnProcessingThread(const std::function<void()>& work) {
    // The role is set on a fresh thread, so it ends with that thread and the caller's own role is
    // left alone.
    std::thread thread([&] {
      SetCurrentThreadRole(ThreadRole::kOxpProcessing);
      work();
    });
    // Joining makes the call synchronous: when it returns the work is done, and the caller can
    // read m_posted without a lock.
    thread.join();
  }
  // Feeds link payloads through the station's session data connection.
  void Feed(const std::vector<Bytes>& payloads) {
    // The connection is looked up again on each feed, and the shared pointer holds it while the
    // payloads run. A failed assertion returns from Feed only, not from the test that called it.
    FCSharedPtr<CDataConnection> connection = m_manager->GetDataEndpoint()->LookupConnection(m_token);
    ASSERT_TRUE(connection);
    OnProcessingThread([&] {
      // Each payload is one OnReceive call, and the whole list runs on one thread in the order
      // given.
      for (const Bytes& p : payloads) connection->OnReceive(p.data(), static_cast<uint32_t>(p.size()));
    });
  }
  void Feed(uint32_t command, const Pb& payload) { Feed({sess_test::Frame(command, payload)}); }
  void FeedLine(const std::string& line) {
    // The line is parsed as if the session service had sent it to the station, which supplies the
    // addresses that the line itself does not hold.
    Bytes payload;
    std::string error;
    ASSERT_TRUE(oxplink::ParseMessageLine(line, SxAddress::kSessionService, SxAddress::kStation, &payload, &error))
        << error;
    Feed({payload});
  }
  // What hostsim sends once the data link is up, in its order:
  // authentication, the conference list, the participant list, the links,
  // then the burst lines.
  void FeedScenario(const std::string& text) {
    hostsim::Scenario s;
    std::string error;
    ASSERT_TRUE(hostsim::ParseScenario(text, &s, &error)) << error;
    std::vector<Bytes> payloads;
    // The assertion inside this lambda leaves only the lambda. A bad line is reported and not
    // added, and the remaining messages are still built and fed.
    auto line = [&](const std::string& l, uint64_t from) {
      Bytes p;
      ASSERT_TRUE(oxplink::ParseMessageLine(l, from, SxAddress::kStation, &p, &error)) << error << ": " << l;
      payloads.push_back(p);
    };
    auto message = [&](const CSxMessage& m) {
      payloads.push_back(
          SerializeSxMessage(OXPAddress(SxAddress::kConferenceService), OXPAddress(SxAddress::kStation), m));
    };
    // Authentication goes first because it registers the server and the station's own participant,
    // which what follows can refer to. The two scenario values are written out again in decimal.
    line("11000 CSxMsg2x8 " + std::to_string(s.serverKey) + ", " + std::to_string(s.routerAddress),
         SxAddress::kSessionService);
    // An empty list is not sent at all, so a scenario without conferences or participants produces
    // no such message.
    if (!s.conferences.empty()) message(CSxMsgConferenceList(s.conferences, static_cast<CSxMessage::Command>(9002)));
    if (!s.participants.empty()) {
      message(CSxMsgParticipantList(s.participants, static_cast<CSxMessage::Command>(9625)));
    }
    // Links travel one to a message, unlike the conferences and participants, which share one list
    // each.
    for (const auto& link : s.links) message(CSxMsgConferenceLinkList(link));
    for (const std::string& l : s.burst) line(l, SxAddress::kSessionService);
    Feed(payloads);
  }

  // The posted connection events as "code" or "code:value" (value when not
  // 0), oxpCommand events as "cmd<code>", others by class; taken.
  std::vector<std::string> Codes() {
    std::vector<std::string> out;
    for (const auto& e : m_posted) {
      if (const auto* c = dynamic_cast<const CConferenceConnectionEvent*>(e.get())) {
        // A conference event of code 5 with value 3 reads "5:3", while code 17 with value 0 is
        // just "17".
        out.push_back(std::to_string(c->GetCode()) + (c->GetValue() != 0 ? ":" + std::to_string(c->GetValue()) : ""));
      } else if (const auto* o = dynamic_cast<const fcEventConnectionOXP*>(e.get())) {
        out.push_back(std::to_string(o->GetCode()));
      } else if (const auto* r = dynamic_cast<const fcEventCommandOXP*>(e.get())) {
        out.push_back("cmd" + std::to_string(r->GetCode()));
      } else {
        out.push_back("ip" + std::to_string(e->getKey()));
      }
    }
    // Clearing destroys the events. Pointers taken from m_posted or ClientEvents() before this
    // call must not be used after it.
    m_posted.clear();
    return out;
  }
  // The payloads of the posted client events (code 42), in order; the
  // events stay posted until Codes() takes them.
  template <class T>
  std::vector<const T*> ClientEvents() {
    // The returned pointers lead into events that m_posted owns, so they are good only until the
    // list is cleared. Events that are no client event, or carry another payload type, are passed
    // over.
    std::vector<const T*> out;
    for (const auto& e : m_posted) {
      if (const auto* w = dynamic_cast<const CIClientEventWrapperBase*>(e.get())) {
        if (const auto* p = dynamic_cast<const T*>(&w->GetPayload())) out.push_back(p);
      }
    }
    return out;
  }

  std::string ParticipantName(uint32_t key) {
    // A missing participant gives "(none)", so a test can compare names without checking for null
    // first.
    auto p = Presence().GetParticipant(Presence::ParticipantKey(key));
    return p ? p->GetName() : "(none)";
  }
  bool HasLink(uint32_t participant, uint32_t conference) {
    return Presence().GetParticipantConfLink(Presence::ParticipantConfLinkKey(
               Presence::ParticipantKey(participant), Presence::ConferenceKey(conference))) != nullptr;
  }
  Presence::ConferenceConfLinkKey LinkKey(uint32_t conference, uint32_t program) {
    return Presence::ConferenceConfLinkKey(Presence::ConferenceKey(conference), Presence::ConferenceKey(program));
  }
  void AddConference(uint32_t key, const std::string& name) {
    Presence().AddConference(Presence::ConferenceKey(key), name);
  }

  std::unique_ptr<FCConfig> m_store;
  std::unique_ptr<LocalSingleton<IClientConfig>> m_config;
  std::unique_ptr<IClientOxpManager> m_manager;
  std::vector<std::unique_ptr<fcEvent>> m_posted;
  // Turns what the presence model reports about links into events in the same m_posted list, which
  // is how the tests can check link events against handler events in one sequence.
  ConnectionEventPoster m_linkEvents{[this](fcEvent* e) { m_posted.emplace_back(e); }};
  std::unique_ptr<IClientTask> m_task;
  uint16_t m_token = 0;
};

// hostsim's login burst: authentication, a server, three participants, two
// conferences and a program with its link, and the station's own conference
// status. The participant list arrives before the participants' statuses,
// so their links wait in the incomplete queue and complete (with the status
// the list gave) as each participant logs in, before its status event.
TEST_F(HostMessagesTest, HostsimBurstBuildsThePresenceModelAndPostsItsEventsInOrder) {
  // Conference 65537 is 0x10001, the program key looked up at the end. The participant lines give
  // key, conference, type and status, so Carl waits to join conference 5 with status 2.
  const std::string scenario =
      "authenticate 7 0x7fff000100000000\n"
      "conference 5 3 Alpha\n"
      "conference 6 1 Bravo\n"
      "conference 65537 1 Music\n"
      "participant 0x31 5 11 2 Carl\n"
      "participant 0x32 5 11 1 Dora\n"
      "participant 0x33 6 11 3 Emil\n"
      "link 5 65537 9 1\n"
      "send " +
      HexLine(2902, Pb().M(2, Pb().U(1, 9).S(2, "second").S(4, "10.1.2.3").U(5, 0x7FFF000200000000ull))) +
      "\n"
      "send " +
      HexLine(10002, Status(0x31, 11, 4, 0x7FFF000100000031ull, "Carl")) +
      "\n"
      "send " +
      HexLine(10002, Status(0x32, 40, 4, 0x7FFF000100000032ull, "Dora")) +
      "\n"
      "send " +
      HexLine(10002, Status(0x33, 2, 4, 0x7FFF000100000033ull, "Emil")) +
      "\n"
      "send 9505 CSxMsg8_4 5, 2\n";
  FeedScenario(scenario);

  const std::string id = std::to_string(m_task->GetTaskId());
  // The code of a completed link follows its status: 3 posts code 7, 1 posts code 8 and 2 posts
  // code 9, each with the status as its value. Carl's status 2 therefore reads "9:2" and Emil's 3
  // reads "7:3".
  EXPECT_EQ(Codes(), (std::vector<std::string>{
                         "4",                  // authenticated
                         "5:3", "5:1", "5:1",  // the conferences with their permissions
                         "17",                 // the program link, both ends known
                         "9:2", "15",          // Carl logs in: his queued link completes, then his status
                         "8:1", "15",          // Dora's
                         "7:3", "15",          // Emil's
                         "9:2",                // the station's own status in Alpha
                     }));
  EXPECT_TRUE(m_task->IsDataLinkUp());
  EXPECT_EQ(m_task->GetConferenceStatus(5), 2);

  IClient::Manager& presence = Presence();
  ASSERT_TRUE(presence.GetServerFromId(Presence::ServerKey(7)));
  auto second = presence.GetServerFromId(Presence::ServerKey(9));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetName(), "second");
  // The station's own name ends in the user name of the task, while a remote participant's ends in
  // its key as eight hex digits.
  EXPECT_EQ(ParticipantName(kStation), "client_oxr.anna");
  EXPECT_EQ(ParticipantName(0x31), "client_oxr.bp.00000031");
  EXPECT_EQ(ParticipantName(0x32), "client_oxr.00000032");
  EXPECT_EQ(ParticipantName(0x33), "channel_oxr.00000033");
  EXPECT_EQ(presence.GetConference(Presence::ConferenceKey(6))->GetName(), "Bravo");
  EXPECT_TRUE(HasLink(0x31, 5));
  EXPECT_TRUE(HasLink(0x32, 5));
  EXPECT_TRUE(HasLink(0x33, 6));
  EXPECT_TRUE(HasLink(kStation, 5));
  auto program = presence.GetConfConfLink(LinkKey(5, 0x10001));
  ASSERT_TRUE(program);
  // The dim level is the third figure of the scenario's "link 5 65537 9 1". The last figure, 1,
  // has bit 0 set and so asks for the link.
  EXPECT_EQ(program->GetIfbDim(), 9);
  // Nothing may be left waiting: the three links queued by the participant list have each been
  // completed by a login.
  EXPECT_EQ(presence.GetIncompletePartConfLinkCount(), 0u);
}

// The prefix of a remote participant's client name, by connection type and
// participant type; the user and channel rows also through the link.
TEST_F(HostMessagesTest, ClientNamePrefixes) {
  struct Row {
    uint32_t connectionType, participantType;
    const char* prefix;
  };
  const Row rows[] = {
      {1, 9, "client_oxr.ms."},
      {1, 10, "client_oxr.pg."},
      {1, 11, "client_oxr.bp."},
      {1, 12, "client_oxr.om2."},
      {1, 13, "client_oxr.om4."},
      {1, 14, "client_oxr.rs."},
      {1, 15, "client_oxr.ss."},
      {1, 16, "client_oxr.sa."},
      {1, 17, "client_oxr.us."},
      {1, 18, "client_oxr.bpv2."},
      {1, 22, "client_oxr.qv2."},
      {1, 23, "client_oxr.qv4."},
      {1, 24, "client_oxr.qvoxc."},
      {1, 25, "client_oxr.qvsip."},
      {1, 29, "client_oxr.vlm."},
      {1, 30, "client_oxr.txbp."},
      {1, 33, "client_oxr.kvBridge."},
      {1, 19, "client_oxr."},
      {1, 0, "client_oxr."},
      {2, 11, "channel_oxr."},
      {0, 11, "client_oxr.kv."},
      {4, 11, "client_oxr.solvane."},
      {5, 0, "client_oxr.generic."},
      {3, 11, "."},
      {7, 0, "."},
  };
  // Each row gets a key of its own, 0x101 up to 0x119, so it creates a new participant and does
  // not meet one named by the row before. The range also stays clear of the station's key and of
  // the 0x201 block below.
  uint32_t key = 0x100;
  for (const Row& row : rows) {
    ++key;
    OnProcessingThread([&] {
      m_manager->HostMessages().OnReceiveStatusUpdate(m_token, Presence::ParticipantKey(key), row.connectionType, 4,
                                                      0x7FFF000100000000ull | key, false, "n", row.participantType);
    });
    // Room for eight digits and the closing zero. Key 0x101 gives "00000101".
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", key);
    EXPECT_EQ(ParticipantName(key), std::string(row.prefix) + hex)
        << "connection " << row.connectionType << " participant " << row.participantType;
  }
  // Through the link: type 11 is a user connection's beltpack, type 2 a
  // channel (participant type 0), type 40 a plain user.
  Feed({sess_test::Frame(10002, Status(0x201, 11, 4, 0x7FFF000100000201ull, "a")),
        sess_test::Frame(10002, Status(0x202, 2, 4, 0x7FFF000100000202ull, "b")),
        sess_test::Frame(10002, Status(0x203, 40, 4, 0x7FFF000100000203ull, "c"))});
  EXPECT_EQ(ParticipantName(0x201), "client_oxr.bp.00000201");
  EXPECT_EQ(ParticipantName(0x202), "channel_oxr.00000202");
  EXPECT_EQ(ParticipantName(0x203), "client_oxr.00000203");
}

TEST_F(HostMessagesTest, OfflineStatusRemovesTheParticipantAndStillPostsItsEvent) {
  // The first status is an ordinary login with the offline flag set. It keeps the participant in
  // the model but marks it as potentially offline.
  Feed(10002, Status(0x31, 11, 4, 0x7FFF000100000031ull, "Carl", true));
  ASSERT_NE(ParticipantName(0x31), "(none)");
  EXPECT_TRUE(Presence().GetParticipant(Presence::ParticipantKey(0x31))->IsPotentiallyOffline());
  // Called only to throw away the login's events, so that the list below holds just those of the
  // second status.
  Codes();
  // Now status 1 arrives without the flag. The participant is removed, yet the event must still
  // carry its key, type and address, because a receiver can no longer look them up in the model.
  Feed(10002, Status(0x31, 11, 1, 0x7FFF000100000031ull, "Carl"));
  EXPECT_EQ(ParticipantName(0x31), "(none)");
  ASSERT_EQ(m_posted.size(), 1u);
  const auto* event = dynamic_cast<const CParticipantEvent*>(m_posted[0].get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->GetCode(), 15u);
  EXPECT_EQ(event->GetStatus(), 1u);
  EXPECT_EQ(event->GetParticipantKey(), 0x31u);
  EXPECT_EQ(event->GetParticipantType(), 11u);
  EXPECT_EQ(event->GetContactAddress(), 0x7FFF000100000031ull);
}

TEST_F(HostMessagesTest, ConferenceLinksLinkUnlinkAndWaitForMissingEnds) {
  AddConference(5, "Alpha");
  AddConference(0x10001, "Music");
  // No request: unlink, code 18 as a link event.
  CSxConferenceLinkItem unlink;
  unlink.confId = 5;
  unlink.progId = Presence::ProgramKey(0x10001);
  // The link is made directly in the model so that the message has something to remove. The single
  // event expected below is the unlink's, so this call must not add one.
  Presence().LinkConferences(LinkKey(5, 0x10001), 0);
  Feed({SerializeSxMessage(OXPAddress(SxAddress::kConferenceService), OXPAddress(SxAddress::kStation),
                           CSxMsgConferenceLinkList(unlink))});
  EXPECT_FALSE(Presence().GetConfConfLink(LinkKey(5, 0x10001)));
  ASSERT_EQ(m_posted.size(), 1u);
  const auto* idle = dynamic_cast<const CConferenceConnectionEvent*>(m_posted[0].get());
  ASSERT_NE(idle, nullptr);
  EXPECT_TRUE(idle->IsConferenceLink());
  // The event has to name both ends of the link. It is checked before Codes(), which destroys the
  // event that idle points to.
  EXPECT_EQ(idle->GetConfConfKey(), LinkKey(5, 0x10001));
  EXPECT_EQ(Codes(), std::vector<std::string>{"18"});

  // A request with bit 0 clear unlinks as well.
  CSxConferenceLinkItem cleared = unlink;
  cleared.hasConfRequest = true;
  // 2 is binary 10, so bit 0 is clear although a request is present. The link is already gone at
  // this point, and code 18 is expected all the same.
  cleared.confRequest = 2;
  m_manager->HostMessages().OnReceiveConferenceLinkUpdate(m_token, cleared);
  EXPECT_EQ(Codes(), std::vector<std::string>{"18"});

  // The program is missing: the link waits, and its event follows the
  // program.
  CSxConferenceLinkItem later = unlink;
  later.progId = Presence::ProgramKey(0x10002);
  later.hasConfRequest = true;
  later.confRequest = 1;
  later.ifbDimLevel = 4;
  // Conference 5 is known but program 0x10002 is not, so the link is queued with its dim level and
  // nothing is posted yet.
  m_manager->HostMessages().OnReceiveConferenceLinkUpdate(m_token, later);
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(Presence().GetIncompleteConfConfLinkCount(), 1u);
  Feed(9002, Pb().M(2, Pb().U(1, 0x10002).S(2, "Talk").U(5, 1)));
  // The waiting link completes as presence adds the program, before the
  // program's own event.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"17", "5:1"}));
  ASSERT_TRUE(Presence().GetConfConfLink(LinkKey(5, 0x10002)));
  // The level 4 was given before the program existed, so it has to survive the wait in the queue.
  EXPECT_EQ(Presence().GetConfConfLink(LinkKey(5, 0x10002))->GetIfbDim(), 4);

  // A full queue refuses the link every round: logged, nothing posted.
  Presence().SetIncompleteLinkLimit(0);
  CSxConferenceLinkItem refused = later;
  refused.progId = Presence::ProgramKey(0x10003);
  TraceCapture trace;
  m_manager->HostMessages().OnReceiveConferenceLinkUpdate(m_token, refused);
  EXPECT_TRUE(Codes().empty());
  // The handler tries three rounds before it gives up, and each one logs the refusal. The capture
  // starts just before the call, so the count belongs to this link alone.
  EXPECT_EQ(trace.Count("incomplete links already queued"), 3u);
  EXPECT_TRUE(trace.Contains("could neither be made nor queued, dropped"));
}

TEST_F(HostMessagesTest, ConferenceEventsPostBitOneThenBitZero) {
  AddConference(5, "Alpha");
  Feed(10002, Status(0x31, 11, 4, 0x7FFF000100000031ull, "Carl"));
  // The participant has to be linked to the conference first, because events for an unknown link
  // are ignored, as the last step shows.
  Feed(9625, Participant(0x31, 5, 11, 2));
  Codes();
  // 3 has both bits set and posts 37 and 39. The 0 that follows clears both and posts 38 and 40,
  // so a bit has one code for being set and the next one for being cleared.
  Feed(21065, Participant(0x31, 5, 11, 2, 3));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"37", "39"}));
  Feed(21065, Participant(0x31, 5, 11, 2, 0));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"38", "40"}));
  // An unknown link changes nothing and posts nothing.
  Feed(21065, Participant(0x77, 5, 11, 2, 3));
  EXPECT_TRUE(Codes().empty());
}

TEST_F(HostMessagesTest, ConferenceStatusOfTheStation) {
  AddConference(5, "Alpha");
  // Authentication brings the station's own participant into the model, and that participant is
  // one end of the link that the conference status makes.
  OnProcessingThread(
      [&] { m_manager->HostMessages().OnReceiveAuthentication(m_token, Presence::ServerKey(7), kRouter); });
  Codes();
  FeedLine("9505 CSxMsg8_4 5, 3");
  EXPECT_EQ(Codes(), std::vector<std::string>{"7:3"});
  EXPECT_EQ(m_task->GetConferenceStatus(5), 3);
  // An unknown permission is logged and changes nothing, not even the
  // task's record.
  TraceCapture trace;
  // The permissions used here run from 0 to 3. The 5 must be turned down before anything is
  // stored, which is why the task's record and the link are both checked afterwards.
  FeedLine("9505 CSxMsg8_4 5, 5");
  EXPECT_TRUE(Codes().empty());
  EXPECT_TRUE(trace.Contains("OnReceiveConferenceStatusUpdate() permission UNKNOWN, perm=5"));
  EXPECT_EQ(m_task->GetConferenceStatus(5), 3);
  EXPECT_TRUE(HasLink(kStation, 5));
  // Permission 0 means leaving: the link goes and code 10 is posted, without a value because the
  // value is 0.
  FeedLine("9505 CSxMsg8_4 5, 0");
  EXPECT_EQ(Codes(), std::vector<std::string>{"10"});
  EXPECT_FALSE(HasLink(kStation, 5));
  // Leaving a conference the station is not in posts nothing.
  FeedLine("9505 CSxMsg8_4 5, 0");
  EXPECT_TRUE(Codes().empty());
  // A conference that has not arrived yet: queued, posted with it.
  FeedLine("9505 CSxMsg8_4 6, 1");
  EXPECT_TRUE(Codes().empty());
  // When conference 6 arrives, the waiting link completes inside the add. That puts "8:1" ahead of
  // the conference's own "5:1".
  Feed(9002, Pb().M(2, Pb().U(1, 6).S(2, "Bravo").U(5, 1)));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"8:1", "5:1"}));
}

TEST_F(HostMessagesTest, CallsRemoteMicKillDisplayNamesAndParticipantDetails) {
  AddConference(5, "Alpha");
  Feed(10002, Status(0x31, 11, 4, 0x7FFF000100000031ull, "Carl"));
  Feed(9625, Participant(0x31, 5, 11, 2));
  Codes();
  Pb call;
  // The call item carries field 6 set to 1. The remote mic kill item below has the same fields
  // without it.
  call.M(2, Pb().U(1, 0x31).U(2, 5).S(3, "Carl").U(4, 2).U(5, 11).U(6, 1));
  Feed(21011, call);
  Pb rmk;
  rmk.M(2, Pb().U(1, 0x31).U(2, 5).S(3, "Carl").U(4, 2).U(5, 11));
  Feed(21021, rmk);
  Feed(10022, Pb().U(2, 0x31).S(3, "Carlo"));
  // Key 0x99 belongs to nobody, so this name is dropped, and the list below holds a single 33, for
  // Carl.
  Feed(10022, Pb().U(2, 0x99).S(3, "Nobody"));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"11", "13", "33"}));
  EXPECT_EQ(Presence().GetParticipant(Presence::ParticipantKey(0x31))->GetDisplayName(), "Carlo");
  // Status with events, external connection and audio detection (no
  // events posted for these).
  Feed(10002, Pb().U(2, 0x31).U(11, 12).U(12, 12).U(13, 1).U(14, 1));
  auto carl = Presence().GetParticipant(Presence::ParticipantKey(0x31));
  EXPECT_EQ(carl->GetEvents(), 12u);
  EXPECT_EQ(carl->GetExternalConnectionStatus(), 1);
  EXPECT_TRUE(Codes().empty());
  // Leaving: code 10.
  Feed(9625, Participant(0x31, 5, 11, 0));
  EXPECT_EQ(Codes(), std::vector<std::string>{"10"});
  EXPECT_FALSE(HasLink(0x31, 5));
}

TEST_F(HostMessagesTest, HostNoticesRawDataAndUnknownCommands) {
  Feed(10023, Pb().U(2, 0));
  Feed(21030, Pb().U(2, 0));
  Feed(24000, Pb().Raw(2, Bytes{1, 2, 3}));
  TraceCapture trace;
  Feed(1050, Pb().U(2, 0));
  EXPECT_TRUE(trace.Contains("OnReceiveUnknownMessage() :1050"));
  // Four messages were fed but only three events are expected: the unknown command 1050 is logged
  // and posts nothing.
  ASSERT_EQ(m_posted.size(), 3u);
  const auto* role = dynamic_cast<const fcEventCommandOXP*>(m_posted[0].get());
  ASSERT_NE(role, nullptr);
  EXPECT_EQ(role->GetCode(), 34u);
  // The event identifies the connection by task id, not by the token that the handlers are called
  // with.
  EXPECT_EQ(role->GetConnectionId(), static_cast<uint32_t>(m_task->GetTaskId()));
  EXPECT_EQ(m_posted[1]->getKey(), fcEventIP::ipUpdateServerUp);
  const auto* raw = dynamic_cast<const CRawDataEvent*>(m_posted[2].get());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->GetData(), (Bytes{1, 2, 3}));
  IClientConnectionStatistics statistics;
  ASSERT_TRUE(m_manager->GetStatistics(m_token, statistics));
  // Only the three raw data bytes count as received. The notices and the frame headers add nothing
  // to the statistic.
  EXPECT_EQ(statistics.bytesReceived, 3u);
}

TEST_F(HostMessagesTest, UnknownTokensAreLoggedAndChangeNothing) {
  // A token that belongs to no call. The cast is needed because adding to a uint16_t gives an int,
  // and even after wrapping round the result differs from m_token.
  const uint16_t stranger = static_cast<uint16_t>(m_token + 100);
  TraceCapture trace;
  OnProcessingThread([&] {
    m_manager->HostMessages().OnReceiveAuthentication(stranger, Presence::ServerKey(7), kRouter);
    m_manager->HostMessages().OnReceiveStatusUpdate(stranger, Presence::ParticipantKey(0x31), 1, 4,
                                                    0x7FFF000100000031ull, false, "x", 11);
    m_manager->HostMessages().OnReceiveConferenceConfigUpdate(stranger, Presence::ConferenceKey(5), 1, "A", "", 0, 1);
    CSxConferenceLinkItem item;
    item.confId = 5;
    m_manager->HostMessages().OnReceiveConferenceLinkUpdate(stranger, item);
    m_manager->HostMessages().OnReceiveRawData(stranger, Bytes{1});
  });
  FCStringArray texts;
  Datacom::pan_type_reply_t reply{};
  // This handler has a reply to fill in, so it reports an unknown token through its return value.
  EXPECT_FALSE(m_manager->HostMessages().OnPanelTypeRequest(stranger, texts, reply));
  EXPECT_TRUE(m_posted.empty());
  EXPECT_FALSE(Presence().GetServerFromId(Presence::ServerKey(7)));
  EXPECT_EQ(ParticipantName(0x31), "(none)");
  EXPECT_FALSE(Presence().GetConference(Presence::ConferenceKey(5)));
  EXPECT_TRUE(trace.Contains("OnReceiveAuthentication() connection token UNKNOWN, token=" + std::to_string(stranger)));
  EXPECT_TRUE(trace.Contains("OnReceiveStatusUpdate() connection token UNKNOWN, token=" + std::to_string(stranger)));
  EXPECT_TRUE(trace.Contains("OnReceiveConferenceLinkUpdate() connection token UNKNOWN - token="));
}

// An authentication the station cannot apply ends the connection instead of
// stopping the station.
TEST_F(HostMessagesTest, AnAuthenticationThatPresenceRefusesDisconnects) {
  TraceCapture trace;
  // Server key 0 is what presence refuses here, while the router address is the usual one.
  FeedLine("11000 CSxMsg2x8 0, " + std::to_string(kRouter));
  EXPECT_TRUE(trace.Contains("could not register server"));
  EXPECT_TRUE(Codes().empty());
  // The disconnect is not finished when the feed returns, so the scheduler has to run until the
  // task is cleared.
  EXPECT_TRUE(CyclesUntil([&] { return m_task->GetTaskStatus() == IClientTask::TaskStatus_CallCleared; }));
  EXPECT_EQ(ParticipantName(kStation), "(none)");
}

TEST_F(HostMessagesTest, AnAuthenticatedChannelConnectionNamesItsMasterAndGoesOnline) {
  // The type is changed after the call is up and before authentication, which picks the name
  // prefix by it: "channel_oxr." in place of "client_oxr.".
  m_task->SetConnectionType(2);
  // The master's id and name are read from the configuration during authentication, so they have
  // to be set before it.
  Config().SetMasterUserId(12);
  Config().SetMasterUserName("desk");
  TraceCapture trace;
  OnProcessingThread(
      [&] { m_manager->HostMessages().OnReceiveAuthentication(m_token, Presence::ServerKey(7), kRouter); });
  EXPECT_EQ(Codes(), std::vector<std::string>{"4"});
  EXPECT_EQ(ParticipantName(kStation), "channel_oxr.anna");
  EXPECT_TRUE(trace.Contains("OnSetClientMaster - parameters='type=1;dname=desk;', id=12")) << trace.Text();
  EXPECT_TRUE(m_task->IsDataLinkUp());
}

// The matrix panel half: no session command reaches it, so it is called
// directly.
TEST_F(HostMessagesTest, MatrixNetworkConfigurationStoresTheFecTypeAndTellsOnlyOfChanges) {
  m_task->SetConnectionType(4);
  const std::string section = "Solvane Config 21";
  struct Row {
    int32_t networkType;
    uint8_t fec;
    int32_t stored;  // lastReceivedNetworktype afterwards
    bool event;
  };
  // The stored value starts at its default, 1.
  const Row rows[] = {
      {3, 255, 0, true}, {3, 0, 0, false},   {3, 2, 2, true},  {3, 2, 2, false},
      {3, 7, 1, true},   {3, 254, 1, false}, {1, 0, 1, false},
  };
  // With network type 3, a level of 255 or 0 is stored as 0, 2 stays 2, and 7 or 254 becomes 1.
  // The last row has network type 1, where the received 0 is ignored and the stored 1 remains.
  for (const Row& row : rows) {
    m_store->SetInt(section, "networktype", row.networkType);
    Datacom::nwk_config_t config{};
    config.fec_level = row.fec;
    m_manager->HostMessages().OnSlvHandleNetworkConfigurationData(m_token, config);
    EXPECT_EQ(Config().GetSolvaneConfig(kStation).GetLastReceivedNetworkType(), row.stored)
        << "fec " << unsigned{row.fec};
    const auto events = ClientEvents<IClientSlvNetworkType>();
    // An event is due only when the stored value changes. Level 7 moves it from 2 to 1 and posts
    // one, then 254 also maps to 1 and posts none.
    ASSERT_EQ(events.size(), row.event ? 1u : 0u) << "fec " << unsigned{row.fec};
    if (row.event) {
      // The event carries the level as received, not the stored form: the first row stores 0 but
      // reports 255.
      EXPECT_EQ(events[0]->networkType, row.fec);
    }
    m_posted.clear();
  }
  // No authentication was fed in this test. For this connection type the data link is expected to
  // be up once the network configuration has been handled.
  EXPECT_TRUE(m_task->IsDataLinkUp());
}

TEST_F(HostMessagesTest, PanelTypeReplyBytesAndTexts) {
  struct Row {
    int32_t type;
    uint8_t third;
  };
  // Only the third byte of the reply depends on the panel type: 0 for 0x8110 and 16 for the other
  // two, including a type of 0.
  for (const Row& row : {Row{0x8110, 0}, Row{0x8012, 16}, Row{0, 16}}) {
    m_store->SetInt("Settings", "panelType", row.type);
    FCStringArray texts(3);
    Datacom::pan_type_reply_t reply{};
    ASSERT_TRUE(m_manager->HostMessages().OnPanelTypeRequest(m_token, texts, reply));
    EXPECT_EQ(reply.panelType, row.type);
    const uint8_t rest[6] = {row.third, 0, 1, 0, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(reply.rest, reply.rest + 6), std::vector<uint8_t>(rest, rest + 6));
    // "Panel" is the text used while no panelAppInfo is set. Once the section has one, "Desk"
    // takes its place.
    EXPECT_EQ(texts, (FCStringArray{"0.0.0", "0.0.0", "Panel"}));
  }
  m_store->SetString("Solvane Config 21", "panelAppInfo", "Desk");
  // An empty array must come back with the same three texts as the array that already had three
  // places.
  FCStringArray none;
  Datacom::pan_type_reply_t reply{};
  ASSERT_TRUE(m_manager->HostMessages().OnPanelTypeRequest(m_token, none, reply));
  EXPECT_EQ(none, (FCStringArray{"0.0.0", "0.0.0", "Desk"}));
  m_manager->HostMessages().OnPanelConfigured(m_token);
  const auto status = ClientEvents<ICDataConnectionStatus>();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_TRUE(status[0]->connected);
}

TEST_F(HostMessagesTest, MatrixIndicationsAudioAndCallStates) {
  struct Row {
    uint32_t key, page;
    uint8_t region, flash, number, value;
    std::vector<std::string> expected;  // client events in order
  };
  // On page 255, key 28 switches the audio with value 204 or 0, and key 77 reports a call with
  // flash 3 or 0. Other values there, or another page, give the plain indicator alone. The audio
  // or call event comes before the indicator, and the last two rows post nothing.
  const std::vector<Row> rows = {
      {28, 255, 0, 0, 0, 204, {"audio open", "indicator"}},
      {28, 255, 0, 0, 0, 0, {"audio muted", "indicator"}},
      {28, 255, 0, 0, 0, 7, {"indicator"}},
      {77, 255, 0, 3, 0, 0, {"call on", "indicator"}},
      {77, 255, 0, 0, 0, 0, {"call off", "indicator"}},
      {77, 255, 0, 2, 0, 0, {"indicator"}},
      {28, 254, 0, 0, 0, 204, {"indicator"}},
      {9, 1, 4, 1, 2, 3, {"indicator"}},
      {9, 1, 5, 0, 0, 3, {}},
      {9, 1, 0, 0, 1, 3, {}},
  };
  for (const Row& row : rows) {
    m_manager->HostMessages().OnSlvHandleIndicationData(m_token, row.key, row.page, row.region, row.flash, row.number,
                                                        row.value);
    std::vector<std::string> got;
    for (const auto& e : m_posted) {
      // The cast to a reference throws if some other kind of event was posted, so a stray event
      // fails the test instead of being skipped.
      const auto& payload = dynamic_cast<const CIClientEventWrapperBase&>(*e).GetPayload();
      if (const auto* m = dynamic_cast<const IClientSlvAudioMute*>(&payload)) {
        got.push_back(m->muted ? "audio muted" : "audio open");
      } else if (const auto* c = dynamic_cast<const IClientSlvCallEvent*>(&payload)) {
        got.push_back(c->callActive ? "call on" : "call off");
      } else if (const auto* i = dynamic_cast<const IClientSlvIndicatorEvent*>(&payload)) {
        got.push_back("indicator");
        EXPECT_EQ(i->region, row.region);
        EXPECT_EQ(i->value, row.value);
      }
    }
    EXPECT_EQ(got, row.expected) << "key " << row.key << " region " << unsigned{row.region};
    m_posted.clear();
  }
  // The mute position of a pot: only the first 0, second 2 and kind 6 with
  // its third data byte.
  const uint8_t on[3] = {0, 0, 9}, off[3] = {0, 0, 0};
  m_manager->HostMessages().OnSlvHandleMultiPotPos(m_token, 0, 2, 0, 6, on, 3);
  m_manager->HostMessages().OnSlvHandleMultiPotPos(m_token, 0, 2, 0, 6, off, 3);
  // The last three calls must post nothing: one gives a length of 2 and so has no third byte, one
  // has 1 as its first number, and one passes a null pointer with length 0.
  m_manager->HostMessages().OnSlvHandleMultiPotPos(m_token, 0, 2, 0, 6, on, 2);
  m_manager->HostMessages().OnSlvHandleMultiPotPos(m_token, 1, 2, 0, 6, on, 3);
  m_manager->HostMessages().OnSlvHandleMultiPotPos(m_token, 0, 2, 0, 6, nullptr, 0);
  const auto mutes = ClientEvents<IClientSlvAudioMute>();
  ASSERT_EQ(mutes.size(), 2u);
  EXPECT_FALSE(mutes[0]->muted);
  EXPECT_TRUE(mutes[1]->muted);
}

TEST_F(HostMessagesTest, MatrixTextContactsInvitesChatAndSip) {
  // The text ends at the first zero even though four characters are passed. 0x43 is therefore
  // dropped, and the event's five places are filled up with zeros.
  const uint16_t chars[] = {0x41, 0x42, 0, 0x43};
  m_manager->HostMessages().OnSlvHandleTextDataUnicode(m_token, 0x07000102, chars, 4);
  const auto texts = ClientEvents<IClientSlvTextEvent>();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->GetFullKey(), 0x07000102u);
  EXPECT_EQ(texts[0]->GetText(), (std::vector<uint32_t>{0x41, 0x42, 0, 0, 0}));
  m_posted.clear();

  m_manager->HostMessages().OnReceiveContactGroup(m_token, 7, 3, "Crew");
  m_manager->HostMessages().OnReceiveContact(m_token, 1, 4, 3, "Ida");
  const auto groups = ClientEvents<ICNewContactGroupItem>();
  ASSERT_EQ(groups.size(), 1u);
  // A group has no kind of its own and reports -1, while the contact below reports the 1 it was
  // called with.
  EXPECT_EQ(groups[0]->kind, -1);
  ASSERT_EQ(ClientEvents<ICNewContactItem>().size(), 1u);
  EXPECT_EQ(ClientEvents<ICNewContactItem>()[0]->kind, 1);
  m_posted.clear();
  // Outside a call nothing is posted for contacts.
  m_task->SetTaskStatus(IClientTask::TaskStatus_Authenticated, IClientTask::kResultNone);
  m_manager->HostMessages().OnReceiveContact(m_token, 1, 4, 3, "Ida");
  EXPECT_TRUE(m_posted.empty());
  // Puts the task back to its state in a call, because the remaining steps expect their events to
  // be posted.
  m_task->SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);

  // The third argument of Frame is the sender's address. It has to come back as the invite's
  // senderAddress, since the payload does not contain it.
  Feed({sess_test::Frame(12005, Pb().U(2, 5).S(3, "amy"), 0x1234)});
  const auto invites = ClientEvents<ICReceivedInvite>();
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0]->sourceName, "amy");
  EXPECT_EQ(invites[0]->conferenceKey, 5u);
  EXPECT_EQ(invites[0]->senderAddress, 0x1234u);
  m_manager->HostMessages().OnReceiveChatMsg(m_token, Presence::ParticipantKey(3), "amy", "hi", 0x99);
  ASSERT_EQ(ClientEvents<ICReceivedChatMsg>().size(), 1u);
  EXPECT_EQ(ClientEvents<ICReceivedChatMsg>()[0]->message, "hi");
  m_posted.clear();

  // The SIP notices enter through the data endpoint and not through HostMessages(), with the token
  // as their last argument.
  IClientOxpDataEndpoint& endpoint = *m_manager->GetDataEndpoint();
  endpoint.OnReceiveSipDialOut("123", m_token);
  endpoint.OnReceiveSipDialInfoOutboundCall("4", m_token);
  endpoint.OnReceiveSipDisconnectOutboundCall(m_token);
  endpoint.OnReceiveSipDisconnectInboundCallReply(true, m_token);
  endpoint.OnReceiveSipIncomingCallReply(true, m_token);
  std::vector<uint32_t> types;
  for (const auto& e : m_posted)
    types.push_back(dynamic_cast<const CIClientEventWrapperBase&>(*e).GetPayload().GetType());
  // The types are compared as one list, which checks the order of the five events as well as their
  // kinds.
  EXPECT_EQ(types,
            (std::vector<uint32_t>{IClientEvent::kSipDialOut, IClientEvent::kSipDialInfoOutboundCall,
                                   IClientEvent::kSipDisconnectOutboundCall, IClientEvent::kSipDisconnectOutboundCall,
                                   IClientEvent::kSipIncomingCallReply}));
  EXPECT_EQ(ClientEvents<IClientSipDialOutEvent>()[0]->GetNumber(), "123");
}

}  // namespace
