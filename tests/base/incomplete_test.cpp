// Links that arrive before one of their ends: recorded, asked for every
// 5 s over the principal connection, completed with their event when the end
// arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "base/sxcommandtable.h"
#include "client_fixture.h"
#include "support/trace_capture.h"

namespace client_test {
namespace {

// Drives links with missing ends through their life on the fake clock: a report is queued, a timer
// sends list requests for the missing ids, and the arrival of the last end builds the link, posts
// the event and removes the entry. Participant 10 plays two parts, being the principal that sends
// the requests and an end that already exists in many of the links. Tests move time with At and
// then empty the request and event recorders, so each check sees what happened since the previous
// one. The threaded tests check that sending, resetting and arriving entities do not block each
// other or complete a link twice.
class Incomplete : public ClientTest {
 protected:
  void SetUp() override {
    // The login must come first: the principal key below has to name a logged-in participant, or
    // no request would go out.
    principal = LoginLocal(10);
    manager->m_principalConnectionKey = ParticipantKey(10);
  }
  // The ids of each request the principal sent: command first.
  std::vector<std::vector<uint32_t>> Requests() {
    // Taking the requests empties the recorder, so a second call returns only what was sent in
    // between.
    std::vector<std::vector<uint32_t>> requests;
    for (const auto& sent : principal->TakeSent()) {
      std::vector<uint32_t> r{sent.message.command};
      r.insert(r.end(), sent.message.ids.begin(), sent.message.ids.end());
      requests.push_back(r);
    }
    return requests;
  }
  // A program is itself a conference, so both ends of this link are conference keys and both are
  // looked up and requested as such.
  static ConferenceConfLinkKey ProgramLink(uint32_t conference, uint32_t program) {
    return ConferenceConfLinkKey(ConferenceKey(conference), ConferenceKey(program));
  }
  std::shared_ptr<RecordingConnection> principal;
};

using R = std::vector<std::vector<uint32_t>>;
constexpr uint32_t kConfs = CMD_GET_CONFS_LIST;
constexpr uint32_t kParticipants = CMD_GET_PARTICIPANTS_LIST;
constexpr int64_t kVerifyMs = IClient::Manager::kVerifyIntervalMs;

TEST_F(Incomplete, AnUnknownProgramIsAskedForEveryFiveSecondsUntilItArrives) {
  AddConference(5);
  // Connection 3 and event code 17 are stored with the entry and come back in the posted event;
  // 0x81 ends up as the dim value of the finished link.
  ASSERT_TRUE(manager->AddToIncompleteConfConfLink(3, 17, ProgramLink(5, 0x10002), 0x81));
  // One millisecond before the interval ends nothing may be sent.
  At(4999);
  EXPECT_EQ(Requests(), R{});
  At(5000);
  EXPECT_EQ(Requests(), (R{{kConfs, 0x10002}}));
  // The entry stays queued after a request, so an unanswered one is repeated at the next interval.
  At(10000);
  EXPECT_EQ(Requests(), (R{{kConfs, 0x10002}}));

  AddConference(0x10002);
  auto link = manager->GetConfConfLink(ProgramLink(5, 0x10002));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->GetIfbDim(), 0x81);
  EXPECT_TRUE(link->GetConference() && link->GetProgram());
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"3 17 " + ProgramLink(5, 0x10002).ToString()}));
  EXPECT_EQ(manager->GetIncompleteConfConfLinkCount(), 0u);
  EXPECT_FALSE(manager->IsVerifyConfConfLinksTimerRunning());
  // With the last entry gone the timer has stopped, and three more intervals produce no request.
  At(20000);
  EXPECT_EQ(Requests(), R{});
}

TEST_F(Incomplete, AParticipantLinkToAnUnknownConferenceIsMadeWhenTheConferenceArrives) {
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(4, 7, Presence::CONF_REQUEST_TALK, LinkKey(10, 6)));
  At(5000);
  // Participant 10 is logged in already, so only the conference is asked for.
  EXPECT_EQ(Requests(), (R{{kConfs, 6}}));
  AddConference(6);
  auto link = manager->GetParticipantConfLink(LinkKey(10, 6));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->GetStatus(), 3);
  EXPECT_TRUE(link->GetParticipant() && link->GetConference());
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"4 7 " + LinkKey(10, 6).ToString()}));
  EXPECT_FALSE(manager->IsVerifyPartConfLinksTimerRunning());
}

// The mirror case: the conference exists and the participant is missing, so the request is for the
// participant list and the remote login completes the link.
TEST_F(Incomplete, AParticipantArrivingCompletesItsLinksToo) {
  AddConference(6);
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(4, 9, Presence::CONF_REQUEST_TALK_LISTEN, LinkKey(20, 6)));
  At(5000);
  EXPECT_EQ(Requests(), (R{{kParticipants, 20}}));
  AddRemote(20);
  EXPECT_TRUE(manager->GetParticipantConfLink(LinkKey(20, 6)));
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"4 9 " + LinkKey(20, 6).ToString()}));
}

// The first report at 0 would be due at 5000. The repeat at 3000 replaces the entry and restarts
// its interval, so the request leaves at 3000 + 5000 = 8000.
TEST_F(Incomplete, ARepeatedReportKeepsOneEntryAndMovesItsDeadline) {
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(4, 7, 3, LinkKey(10, 6)));
  At(3000);
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(5, 8, 1, LinkKey(10, 6)));
  EXPECT_EQ(manager->GetIncompletePartConfLinkCount(), 1u);
  At(7999);
  EXPECT_EQ(Requests(), R{});
  At(8000);
  EXPECT_EQ(Requests(), (R{{kConfs, 6}}));
  AddConference(6);
  // The last report's connection and event.
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"5 8 " + LinkKey(10, 6).ToString()}));
}

TEST_F(Incomplete, MissingEntitiesGoOutInBatchesConferencesFirst) {
  AddConference(7);
  // Participants first in the map, so the order of the requests is not the
  // order of the entries.
  for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(manager->AddToIncompletePartConfLink(1, 7, 3, LinkKey(200 + i, 7)));
  // Ids 100 to 119 and 200 to 239 do not overlap, so the set below can count distinct entities
  // across both kinds.
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(manager->AddToIncompletePartConfLink(1, 7, 3, LinkKey(10, 100 + i)));
  At(5000);
  std::vector<size_t> sizes;
  std::vector<uint32_t> commands;
  std::set<uint32_t> ids;
  for (const auto& r : Requests()) {
    commands.push_back(r[0]);
    sizes.push_back(r.size() - 1);
    ids.insert(r.begin() + 1, r.end());
  }
  EXPECT_EQ(commands, (std::vector<uint32_t>{kConfs, kConfs, kParticipants, kParticipants, kParticipants}));
  // A request carries at most 13 conferences or 18 participants here: 20 conferences split into 13
  // + 7, and 40 participants into 18 + 18 + 4.
  EXPECT_EQ(sizes, (std::vector<size_t>{13, 7, 18, 18, 4}));
  // The batch sizes add up to 60, so 60 distinct ids mean that none was dropped or asked for
  // twice.
  EXPECT_EQ(ids.size(), 60u);
}

// Neither end is known, and both ids travel in a single conference request.
TEST_F(Incomplete, BothEndsOfAConferenceLinkAreAskedForAsConferences) {
  ASSERT_TRUE(manager->AddToIncompleteConfConfLink(1, 17, ProgramLink(100, 0x10001), 0));
  At(5000);
  EXPECT_EQ(Requests(), (R{{kConfs, 100, 0x10001}}));
}

TEST_F(Incomplete, WithoutAPrincipalNothingIsAskedAndEachFiringSaysSo) {
  // An empty key stands for having no principal. The timer keeps running regardless, which is why
  // the message appears once for each of the two firings.
  manager->m_principalConnectionKey = ParticipantKey();
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(4, 7, 3, LinkKey(10, 6)));
  test_support::TraceCapture trace(FC_TRACE_LIFE);
  At(5000);
  At(10000);
  EXPECT_EQ(trace.Count("Cannot requestMissingEntities, since m_principalConnectionKey is empty"), 2);
  EXPECT_EQ(Requests(), R{});
}

TEST_F(Incomplete, APlaceholderLinkGetsItsEndsAndTheListenEvent) {
  // The caller gets a link object at once, though its conference is still unknown, and the same
  // call queues the entry that will complete it.
  auto placeholder = manager->JoinConferenceAndTrackIncomplete(2, LinkKey(10, 6), Presence::CONF_REQUEST_LISTEN);
  ASSERT_TRUE(placeholder);
  EXPECT_FALSE(placeholder->GetConference());
  EXPECT_EQ(manager->GetIncompletePartConfLinkCount(), 1u);
  AddConference(6);
  // The pointer obtained before the conference arrived now shows both ends: completion fills in
  // the existing object and does not replace it, so holders need not fetch it again.
  EXPECT_EQ(placeholder->GetParticipant(), manager->GetParticipant(ParticipantKey(10)));
  EXPECT_EQ(placeholder->GetConference(), manager->GetConference(ConferenceKey(6)));
  EXPECT_TRUE(manager->GetConference(ConferenceKey(6))->HasParticipantLink(LinkKey(10, 6)));
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"2 8 " + LinkKey(10, 6).ToString()}));
  EXPECT_EQ(manager->GetIncompletePartConfLinkCount(), 0u);
}

// When both ends exist the join still returns its link, but nothing is queued and no timer starts.
// Adding such a link directly returns false.
TEST_F(Incomplete, TrackingALinkWhoseEndsExistRecordsNothing) {
  AddConference(6);
  test_support::TraceCapture trace(FC_TRACE_ERROR);
  EXPECT_TRUE(manager->JoinConferenceAndTrackIncomplete(2, LinkKey(10, 6), Presence::CONF_REQUEST_LISTEN));
  EXPECT_TRUE(trace.Contains("AddToIncompletePartConfLink but both links exist ")) << trace.Text();
  EXPECT_EQ(manager->GetIncompletePartConfLinkCount(), 0u);
  EXPECT_FALSE(manager->IsVerifyPartConfLinksTimerRunning());
  AddConference(5);
  EXPECT_FALSE(manager->AddToIncompleteConfConfLink(1, 17, ProgramLink(5, 6), 0));
}

TEST_F(Incomplete, TheMapsAreBoundedAndARefusalIsLogged) {
  EXPECT_EQ(manager->GetIncompleteLinkLimit(), 4096u);
  // The limit applies to each map separately: three entries fit into both, and the fourth is
  // refused in each, which gives the two log lines checked below.
  manager->SetIncompleteLinkLimit(3);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(manager->AddToIncompletePartConfLink(1, 7, 3, LinkKey(10, 100 + i)));
    ASSERT_TRUE(manager->AddToIncompleteConfConfLink(1, 17, ProgramLink(100, 0x10000 + i), 0));
  }
  test_support::TraceCapture trace(FC_TRACE_ERROR);
  EXPECT_FALSE(manager->AddToIncompletePartConfLink(1, 7, 3, LinkKey(10, 200)));
  EXPECT_FALSE(manager->AddToIncompleteConfConfLink(1, 17, ProgramLink(100, 0x10100), 0));
  EXPECT_EQ(trace.LinesWith("refused, 3 incomplete links already queued").size(), 2u) << trace.Text();
  // A link already queued may still be reported again.
  EXPECT_TRUE(manager->AddToIncompletePartConfLink(2, 8, 1, LinkKey(10, 100)));
  // Reporting a queued link again overwrites its entry, so it succeeds at the limit and leaves the
  // count unchanged.
  EXPECT_EQ(manager->GetIncompletePartConfLinkCount(), 3u);
  EXPECT_EQ(manager->GetIncompleteConfConfLinkCount(), 3u);
}

TEST_F(Incomplete, ASlowRequestDoesNotHoldUpTheRecording) {
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(4, 7, 3, LinkKey(10, 6)));
  std::promise<bool> done;
  std::future<bool> result = done.get_future();
  // Starts with a value other than ready, so the check fails if the send callback never sets it.
  std::future_status status = std::future_status::deferred;
  std::thread handler;
  // Runs on the thread that fires the timer, in the middle of the send. If the map were locked
  // during the send, the handler could not finish, the wait would time out after two seconds, and
  // the test would fail instead of hanging.
  principal->onSend = [&] {
    // The host handlers keep recording links while the request is on its
    // way; were the map still locked, this would wait for the send.
    handler = std::thread([&] { done.set_value(manager->AddToIncompletePartConfLink(4, 7, 3, LinkKey(10, 8))); });
    status = result.wait_for(std::chrono::seconds(2));
  };
  At(5000);
  // The callback refers to locals of this test and assigns to a thread that must not be running,
  // so it is removed before anything else can send.
  principal->onSend = nullptr;
  handler.join();
  EXPECT_EQ(status, std::future_status::ready);
  EXPECT_TRUE(result.get());
}

// The station resets the model on its own thread while the scheduler
// thread fires the verification timers, which wait for the map lock that the
// reset takes: neither may wait for the other.
TEST_F(Incomplete, ResetWhileTheTimersFireDoesNotDeadlock) {
  std::atomic<bool> stop{false};
  std::thread scheduler([&] {
    while (!stop.load()) {
      // Advancing by a whole interval makes a running timer due on each pass, so firings keep
      // colliding with the resets below.
      m_clock.AdvanceMs(kVerifyMs);
      FCTimerList::Instance().ProcessDue();
    }
  });
  // Few distinct keys are enough, since each round queues one link of each kind, which starts the
  // timers, and then resets them away. A deadlock would show as a hang, not as a failed
  // expectation.
  for (uint32_t i = 0; i < 3000; ++i) {
    manager->AddToIncompletePartConfLink(1, 7, 3, LinkKey(10, 100 + i % 7));
    manager->AddToIncompleteConfConfLink(1, 17, ProgramLink(100, 0x10000 + i % 5), 0);
    manager->ResetPresenceModel();
  }
  manager->ResetPresenceModel();
  stop = true;
  scheduler.join();
  EXPECT_EQ(manager->GetIncompletePartConfLinkCount(), 0u);
  EXPECT_EQ(manager->GetIncompleteConfConfLinkCount(), 0u);
  EXPECT_FALSE(manager->IsVerifyPartConfLinksTimerRunning());
  EXPECT_FALSE(manager->IsVerifyConfConfLinksTimerRunning());
}

TEST_F(Incomplete, APrincipalThatLeftSendsNothing) {
  ASSERT_TRUE(manager->AddToIncompletePartConfLink(4, 7, 3, LinkKey(20, 6)));
  // The key is set but names nobody who is logged in. The request is then dropped; it does not
  // fall back to the connection of participant 10.
  manager->m_principalConnectionKey = ParticipantKey(99);
  At(5000);
  EXPECT_EQ(Requests(), R{});
}

// Conferences arrive on several threads while the host keeps reporting
// links to them and readers dump and walk the model: every link is made
// exactly once, its event posted, and nothing deadlocks.
TEST_F(Incomplete, ConcurrentArrivalsCompleteEveryLinkOnce) {
  // The clock is not moved in this test, so links are completed by the arrivals alone and not with
  // help from a timer.
  constexpr uint32_t kLinks = 200;
  for (uint32_t i = 0; i < kLinks; ++i) {
    ASSERT_TRUE(manager->AddToIncompleteConfConfLink(1, 17, ProgramLink(1000 + i, 0x20000 + i), 0));
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::ostringstream out;
        manager->PrintOn(out, false, Presence::Manager::DUMP_TEXT);
        manager->GetIncompleteConfConfLinkCount();
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      // Each writer takes every third index from its own start, for example 1, 4, 7, so no two
      // writers add the same conferences.
      for (uint32_t i = static_cast<uint32_t>(w); i < kLinks; i += 3) {
        AddConference(1000 + i);
        AddConference(0x20000 + i);
        // Both ends exist by now, so this late report must not queue the link again; otherwise a
        // second event could follow.
        manager->AddToIncompleteConfConfLink(1, 17, ProgramLink(1000 + i, 0x20000 + i), 0);
      }
    });
  }
  for (auto& t : writers) t.join();
  // Readers are stopped only after the writers have finished, so the dumps overlap the whole
  // period of arrivals.
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(manager->GetIncompleteConfConfLinkCount(), 0u);
  std::vector<std::string> posted = events.Take();
  EXPECT_EQ(posted.size(), kLinks);
  // 200 events in total and 200 different texts together show that each link was announced exactly
  // once.
  EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()).size(), kLinks);
  for (uint32_t i = 0; i < kLinks; ++i) EXPECT_TRUE(manager->GetConfConfLink(ProgramLink(1000 + i, 0x20000 + i)));
}

}  // namespace
}  // namespace client_test
