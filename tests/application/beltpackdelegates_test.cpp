/*
 * Drives the beltpack's connection delegates by hand and checks what they pass on to the recording
 * fakes. The primary delegate turns connection changes into network calls, pair statuses, events
 * and counts; counts travel through a queue that the tests empty themselves. The secondary
 * delegate is shown to accept the host and to forward dimming, but no connection state. A free
 * function stamps reconnect attempts, and the keyset delegate, tested inside a real keyset list,
 * turns conference configuration events into queued joins.
 */
#include "application/beltpackdelegates.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/beltpack_fakes.h"
#include "core/hostlink/connectionevents.h"
#include "core/voice/zelconferenceevents.h"
#include "twfc/fcevent.h"
#include "ui/keyset_fakes.h"
#include "ui/keysets/interlockgroups.h"

namespace {

using namespace beltpack_test;

// Gives the primary delegate fakes by pointer and lambdas that write into the fixture, so each
// effect ends up in a member a test can read. Nothing runs on another thread: work meant for the
// UI thread waits in uiWork until RunUiWork.
class PrimaryDelegateTest : public testing::Test {
 protected:
  PrimaryDelegateTest() {
    BeltpackDelegateServices services;
    services.network = &network;
    services.programLevel = &programLevel;
    services.softwareCheck = &softwareCheck;
    services.clientsInfo = &info;
    services.loadRole = [this] { ++roleLoads; };
    services.setupConferenceGroups = [this] { ++groupSetups; };
    services.postPairStatus = [this](uint32_t status) { pairStatuses.push_back(status); };
    // The raw event is owned by whoever receives it; wrapping it at once in a unique_ptr frees it
    // when posted is cleared or destroyed.
    services.postEvent = [this](fcEvent* event) { posted.emplace_back(event); };
    services.runOnUiThread = [this](std::function<void()> work) { uiWork.push_back(std::move(work)); };
    delegate = std::make_unique<CBeltpackPrimaryDelegate>(client, services);
  }
  // Runs queued work in order until none is left, including work that is queued while it runs.
  void RunUiWork() {
    while (!uiWork.empty()) {
      // Copied out before the pop, because pop_front destroys the stored function and a reference
      // to it would dangle.
      auto work = uiWork.front();
      uiWork.pop_front();
      work();
    }
  }
  std::vector<int> PostedIds() const {
    std::vector<int> ids;
    for (const auto& event : posted) ids.push_back(event->getKey());
    return ids;
  }

  // Stays empty, so the tests also show that the delegate copes without a voice client.
  std::shared_ptr<CVoiceClient> client;
  FakeNetwork network;
  FakeProgramLevel programLevel;
  FakeSoftwareCheck softwareCheck;
  FakeInfo info;
  int roleLoads = 0;
  int groupSetups = 0;
  std::vector<uint32_t> pairStatuses;
  std::vector<std::unique_ptr<fcEvent>> posted;
  std::deque<std::function<void()>> uiWork;
  // Declared last so that it is destroyed first, while the fakes and containers it reaches through
  // its services still exist.
  std::unique_ptr<CBeltpackPrimaryDelegate> delegate;
};

// The same delegate gives both answers in turn, and two verifies are counted, so the host check is
// asked again each time and its first result is not kept.
TEST_F(PrimaryDelegateTest, HostCheckAndRoleLoadingGoToTheUpdateClientAndTheRoleManager) {
  EXPECT_FALSE(delegate->Authenticate());
  softwareCheck.accept = true;
  EXPECT_TRUE(delegate->Authenticate());
  EXPECT_EQ(2, softwareCheck.verifies);
  delegate->AbortAuthentication();
  EXPECT_EQ(1, softwareCheck.aborts);
  delegate->OnAuthenticated(7);
  EXPECT_EQ(1, roleLoads);
}

TEST_F(PrimaryDelegateTest, ConnectionPostsPairedStatusAndCountsOnTheUiThread) {
  delegate->OnConnected();
  // Comparing the full log fixes the order too: statistics go off before the pair status is read,
  // and the reconnect monitor hears of the connection last.
  EXPECT_EQ((std::vector<std::string>{"plStatistics false", "pairStatus true", "monitorConnected"}), network.calls);
  EXPECT_EQ(std::vector<uint32_t>{3}, pairStatuses);
  EXPECT_EQ(1, groupSetups);
  // The count is handed to the UI thread, not made on the caller's.
  EXPECT_TRUE(info.counts.empty());
  RunUiWork();
  ASSERT_EQ(1u, info.counts.size());
  EXPECT_EQ(0, info.counts[0].first);
  EXPECT_EQ(IVoiceClientsInfo::kConnections, info.counts[0].second);
}

TEST_F(PrimaryDelegateTest, KeepAlivesCountAndPostTheirPairStatus) {
  delegate->OnKeepAliveMissed();
  delegate->OnKeepAliveRecovered();
  RunUiWork();
  // A missed keep-alive reports the unconnected status 1 and a recovered one the connected status
  // 3.
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), pairStatuses);
  ASSERT_EQ(2u, info.counts.size());
  EXPECT_EQ(IVoiceClientsInfo::kKeepAlivesMissed, info.counts[0].second);
  EXPECT_EQ(IVoiceClientsInfo::kKeepAlivesRegained, info.counts[1].second);
  // Unlike a disconnection, a missed keep-alive must not raise the version mismatch event.
  EXPECT_TRUE(posted.empty());
}

// One pair of link states with the monitor's answer, and the single network call expected from
// them.
struct DisconnectCase {
  bool notCausedByMonitor;
  int powerline;
  int dhcpPowerline;
  const char* action;  // "" none
};

// DHCP powerline at 2 leads to checkTransmit whatever the monitor answers, and takes precedence
// over renewIP. With only powerline at 2, renewIP follows if the monitor did not cause the loss.
// With both at 1 nothing more is done.
TEST_F(PrimaryDelegateTest, DisconnectionPostsStatusAndMismatchThenActsOnThePowerlineLinks) {
  const DisconnectCase cases[] = {
      {true, 2, 1, "renewIP"},        {false, 2, 1, ""}, {true, 2, 2, "checkTransmit"},
      {false, 1, 2, "checkTransmit"}, {true, 1, 1, ""},
  };
  for (const DisconnectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.notCausedByMonitor << " " << c.powerline << " " << c.dhcpPowerline);
    // One delegate serves all cases, so what the previous case recorded has to go before the exact
    // comparisons below.
    network.calls.clear();
    pairStatuses.clear();
    posted.clear();
    info.counts.clear();
    network.notCausedByMonitor = c.notCausedByMonitor;
    network.states[IBeltpackNetwork::kPowerline] = c.powerline;
    network.states[IBeltpackNetwork::kDhcpPowerline] = c.dhcpPowerline;
    delegate->OnDisconnected();
    RunUiWork();
    EXPECT_EQ(std::vector<uint32_t>{1}, pairStatuses);
    // The mismatch event is expected in each case, including those without a powerline action.
    EXPECT_EQ(std::vector<int>{fcEventUI::uiVersionMismatch}, PostedIds());
    std::vector<std::string> expected = {"pairStatus false", "monitorDisconnected"};
    // The action goes last because the delegate needs the monitor's answer before it can choose
    // one.
    if (*c.action != '\0') expected.push_back(c.action);
    EXPECT_EQ(expected, network.calls);
    ASSERT_EQ(1u, info.counts.size());
    EXPECT_EQ(IVoiceClientsInfo::kDisconnections, info.counts[0].second);
  }
}

TEST_F(PrimaryDelegateTest, ProgramNotificationsReachTheProgramLevelControl) {
  delegate->OnProgramConferenceUpdated(Presence::ProgramKey(0x10001));
  delegate->OnDimProgram(40, Presence::ConferenceKey(0x10001));
  delegate->OnUnDimProgram(Presence::ConferenceKey(0x10001));
  // The ids are the hexadecimal keys in decimal: 0x10001 is 65536 + 1 = 65537.
  EXPECT_EQ((std::vector<std::string>{"program 65537", "dim 40 65537", "undim 65537"}), programLevel.calls);
  // Without a client, joins and leaves do nothing.
  delegate->JoinConference(nullptr, 2, false);
  delegate->LeaveConference(nullptr);
}

// The program level fake is the only collaborator given besides the empty client. It must stay
// untouched through all connection callbacks and record only the dim call.
TEST(SecondaryDelegate, AcceptsEveryHostAndReportsNoConnectionState) {
  std::shared_ptr<CVoiceClient> client;
  FakeProgramLevel programLevel;
  CBeltpackSecondaryDelegate delegate(client, &programLevel);
  EXPECT_TRUE(delegate.Authenticate());
  delegate.AbortAuthentication();
  delegate.OnAuthenticated(3);
  delegate.OnConnected();
  delegate.OnDisconnected();
  delegate.OnKeepAliveMissed();
  delegate.OnKeepAliveRecovered();
  EXPECT_TRUE(programLevel.calls.empty());
  delegate.OnDimProgram(12, Presence::ConferenceKey(0x10002));
  EXPECT_EQ(std::vector<std::string>{"dim 12 65538"}, programLevel.calls);
}

TEST(ReconnectRequest, StampsTheAttemptOnlyWhenALinkIsUp) {
  FakeNetwork network;
  HandleReconnectRequest(network, 5000);
  EXPECT_TRUE(network.calls.empty());
  for (IBeltpackNetwork::Link link :
       {IBeltpackNetwork::kEthernet, IBeltpackNetwork::kPowerline, IBeltpackNetwork::kDhcpPowerline}) {
    // A new fake for each link keeps the other two down, which proves that any one link is enough.
    FakeNetwork one;
    one.states[link] = IBeltpackNetwork::kLinkUp;
    HandleReconnectRequest(one, 7000);
    EXPECT_EQ(std::vector<std::string>{"attempt 7000"}, one.calls) << link;
  }
}

// Builds the keyset delegate inside a test list of two keysets, with the fakes sharing one log.
// The connection id 7 given to the client is what the events in the tests have to match.
class KeysetDelegateTest : public testing::Test {
 protected:
  void SetUp() override {
    // Interlock groups outlive a single test, so they are reset both before and after it.
    InterlockGroups::ResetForTests();
    client = std::make_shared<keyset_test::FakeVoiceClient>(7, 0x1a2b, log);
    primary = client;
    delegate = new CUIKeysetDefaultBelpackDelegate(
        primary, {station, presence, manager, settings}, [this] { ++talkChanges; }, false);
    list = std::make_unique<keyset_test::TestKeysetList>(delegate, 2, CKeysetList::Services{settings, station, nullptr},
                                                         activity, log, client);
  }
  void TearDown() override {
    // Destroys the list and with it the delegate while the fakes they refer to are still alive;
    // the delegate pointer must not be used afterwards.
    list.reset();
    InterlockGroups::ResetForTests();
  }

  // Declared before the fakes that take it by reference, so it is built first and destroyed last.
  keyset_test::Log log;
  keyset_test::FakeSettings settings{2};
  keyset_test::FakeStationPresence station{log};
  keyset_test::FakePresenceModel presence{log};
  keyset_test::FakeClientManager manager{log};
  keyset_test::FakeActivity activity;
  std::shared_ptr<keyset_test::FakeVoiceClient> client;
  KeysetVoiceClientPtr primary;
  CUIKeysetDefaultBelpackDelegate* delegate = nullptr;  // owned by the list
  std::unique_ptr<keyset_test::TestKeysetList> list;
  int talkChanges = 0;
};

TEST_F(KeysetDelegateTest, EveryTalkHookRefreshesMicOnAndSidetone) {
  delegate->OnTalkStarted();
  delegate->OnTalkEnded();
  delegate->OnKeysetConferenceUpdated();
  delegate->OnAnnouncementTalkEnded();
  EXPECT_EQ(4, talkChanges);
}

// A join request stays pending until a configuration event for its conference arrives on the main
// connection. Only then is the join sent and the request removed, so it cannot be sent twice.
TEST_F(KeysetDelegateTest, AConferenceConfigurationOfTheMainConnectionJoinsTheQueuedRequest) {
  delegate->SetProxyRequest(*list, Presence::ConferenceKey(12), 2);
  uint32_t request = 0;
  ASSERT_TRUE(delegate->GetPendingJoin(Presence::ConferenceKey(12), request));
  station.Add(12);
  // Another connection, another code: nothing yet.
  delegate->OnConnectionEvent(CConferenceConfigEvent(
      8, fcEventConnectionOXP::kConferenceConfigUpdated,
      Presence::ParticipantConfLinkKey(Presence::ParticipantKey(1), Presence::ConferenceKey(12)), 2, "A", "", 0, 1));
  delegate->OnConnectionEvent(fcEventConnectionOXP(7, 0, fcEventConnectionOXP::kConferenceConfigUpdated));
  EXPECT_TRUE(log.With("join").empty());
  delegate->OnConnectionEvent(CConferenceConfigEvent(
      7, fcEventConnectionOXP::kConferenceConfigUpdated,
      Presence::ParticipantConfLinkKey(Presence::ParticipantKey(1), Presence::ConferenceKey(12)), 2, "A", "", 0, 1));
  EXPECT_EQ(std::vector<std::string>{"join 12 2"}, log.With("join"));
  EXPECT_EQ(0u, delegate->GetPendingJoinCount());
  // A conference event of another type is ignored.
  delegate->OnConferenceEvent(ZELConferenceRMKEvent(
      Presence::ParticipantConfLinkKey(Presence::ParticipantKey(1), Presence::ConferenceKey(12))));
}

}  // namespace
