// The link policy driven by scripts of link labels and address events, with
// fake voice clients, browser, settings and twhcp, and a recording runner.

#include "pairing/dualinterfaces.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "pairing_fakes.h"
#include "runtime/threadrole.h"
#include "support/trace_capture.h"
#include "support/wait.h"

using namespace pairing_test;

namespace {

// Lets the monitor own its clients while the test keeps a handle.
class ClientsHandle : public IPairingVoiceClients {
 public:
  // The wrapped clients are borrowed, not owned: the monitor deletes this handle, while the
  // fixture's object lives on and can still be inspected or reconfigured by the test.
  explicit ClientsHandle(FakeVoiceClients& clients) : m_clients(clients) {}
  bool HasMain() override { return m_clients.HasMain(); }
  void ConnectMain(const std::string& user) override { m_clients.ConnectMain(user); }
  void DisconnectAll() override { m_clients.DisconnectAll(); }
  bool AreConnected() override { return m_clients.AreConnected(); }

 private:
  FakeVoiceClients& m_clients;
};

// Holds one monitor and the fakes around it. The fakes write into one shared journal, so a test
// can compare the order of steps made through different services by their index.
class LinkPolicyTest : public testing::Test {
 protected:
  // Without the resolve thread, a test calls OnMDNSResolveEntryToConnect itself and so decides
  // when each retry happens.
  void SetUp() override { Make(false); }

  // Replaces the monitor but keeps the fakes, the journal and the event log as they are. A test
  // that calls this again must clear what it wants to count from zero. The old monitor goes first,
  // so two of them do not work on the same fakes.
  void Make(bool resolveThread) {
    monitor.reset();
    DualInterfacesNetworkMonitor::Services services(station, settings, twhcp);
    services.browser = &browser;
    services.remoteDisconnect = &remote;
    services.postEvent = events.Poster();
    // Work for the UI thread is queued, not run, so a test can look at the state before and after
    // it. The lock is needed because a resolve thread may post while the test reads the queue.
    services.runOnUi = [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(uiMutex);
      uiWork.push_back(std::move(work));
    };
    services.nowUs = [this] { return nowUs.load(); };
    // Sleeping adds to the fake clock and returns at once, so waits with a bound end without real
    // time passing, and the total can be checked in slept.
    services.sleepMs = [this](int ms) {
      slept += ms;
      nowUs += int64_t(ms) * 1000;
    };
    services.disconnectBoundMs = 1000;
    services.startResolveThread = resolveThread;
    services.scheduleDummyTransmitter = false;
    monitor = std::make_unique<DualInterfacesNetworkMonitor>(services);
    monitor->Start(std::make_unique<ClientsHandle>(clients));
  }

  // The queue is swapped out under the lock and run after its release. Work that posts more work
  // would otherwise lock uiMutex twice on one thread; what it posts stays for the next call.
  void RunUiWork() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(uiMutex);
      work.swap(uiWork);
    }
    for (auto& w : work) w();
  }
  size_t UiWorkCount() {
    std::lock_guard<std::mutex> lock(uiMutex);
    return uiWork.size();
  }

  // Picks the journal lines that begin with "$ " and strips those two characters, so "$ killall
  // ntpd" becomes "killall ntpd". Clearing the journal therefore also empties this list.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const auto& l : journal.Lines()) {
      if (l.rfind("$ ", 0) == 0) commands.push_back(l.substr(2));
    }
    return commands;
  }

  // Declared ahead of the fakes because each of them takes a reference to it when constructed.
  Journal journal;
  FakeStation station{journal};
  FakeLinkSettings settings{journal};
  FakeTwhcp twhcp{journal};
  FakeBrowser browser{journal};
  FakeRemoteDisconnect remote{journal};
  FakeVoiceClients clients{journal};
  RecordingRunner runner{journal};
  EventLog events;
  // Microseconds, starting at 100 s. Tests move it by hand, and the sleepMs service moves it by
  // 1000 for each millisecond.
  std::atomic<int64_t> nowUs{100000000};
  int slept = 0;
  std::mutex uiMutex;
  std::vector<std::function<void()>> uiWork;
  // Must stay the last member: members are destroyed in reverse order, so the monitor goes while
  // the fakes, the clock and the UI queue its callbacks use still exist.
  std::unique_ptr<DualInterfacesNetworkMonitor> monitor;
};

// The target is appended as "address:514". The two strings differ only in -A and -D, since
// iptables deletes a rule by repeating its full specification.
const std::string kDnatAdd = "iptables -t nat -A OUTPUT -p udp --dport 514 -j DNAT --to-destination ";
const std::string kDnatDel = "iptables -t nat -D OUTPUT -p udp --dport 514 -j DNAT --to-destination ";

TEST_F(LinkPolicyTest, TwhcpPowerlineConnectsOnceOnItsFirstAddress) {
  monitor->OnLinkUp("powerline");
  EXPECT_EQ(station.connectionMode, 0);
  EXPECT_TRUE(journal.Has("ssh on"));
  EXPECT_LT(journal.IndexOf("twhcp clear"), journal.IndexOf("twhcp renew"));
  EXPECT_EQ(events.Values(fcEventUI::uiNetworkInterfaceStatusChanged), std::vector<int>{1});
  EXPECT_EQ(events.Values(fcEventUI::uiValidIpAddrObtained), std::vector<int>{0});
  EXPECT_EQ(events.PairStatuses().back(), 1);
  station.name = "old-name";
  station.ethIp = "192.168.1.2";
  journal.Clear();

  monitor->OnIPAddressChange("eth1", "10.0.0.5");
  EXPECT_EQ(journal.Count("connect bp-user"), 1u);
  EXPECT_EQ(station.mediaServer, "10.0.0.1:6001");
  EXPECT_EQ(station.name, "");
  EXPECT_EQ(station.ethIp, "0.0.0.0");
  EXPECT_EQ(station.id, 0u);
  EXPECT_TRUE(monitor->GetDummyTransmitter().IsRunning());
  const auto commands = Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "ntpd -n -p 10.0.0.2"), commands.end());
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kDnatAdd + "10.0.0.2:514"), 1);
  // On powerline the last good address stays empty: each address is looked
  // at, but only the first one connects.
  EXPECT_EQ(monitor->GetLastGoodAddress(), "0.0.0.0");
  journal.Clear();
  monitor->OnIPAddressChange("eth1", "10.0.0.6");
  EXPECT_EQ(journal.Count("connect bp-user"), 0u);
  EXPECT_TRUE(Commands().empty());

  // A new link-up clears the flag: the next address connects again.
  monitor->OnLinkUp("powerline");
  monitor->OnIPAddressChange("eth1", "10.0.0.7");
  EXPECT_EQ(journal.Count("connect bp-user"), 1u);
}

// An address is compared with the last good one, so a repeated report must not tear down a running
// connection. The configured main station address, not the received one, decides where the clients
// connect.
TEST_F(LinkPolicyTest, EthernetHandlesAnAddressOnceAndConnectsToTheConfiguredAddress) {
  station.ethIp = "192.168.1.2";
  monitor->OnLinkUp("ethernet");
  EXPECT_EQ(station.connectionMode, 1);
  EXPECT_EQ(station.networkInterface, "eth0");
  EXPECT_TRUE(journal.Has("dhcp client"));
  EXPECT_EQ(events.Values(fcEventUI::uiNetworkInterfaceStatusChanged), std::vector<int>{2});
  EXPECT_TRUE(events.Values(fcEventUI::uiValidIpAddrObtained).empty());
  journal.Clear();

  monitor->OnIPAddressChange("eth0", "192.168.1.50");
  EXPECT_TRUE(journal.Has("daemon start"));
  EXPECT_TRUE(journal.Has("browse eth0"));
  // The old connections go before the new one is made.
  EXPECT_LT(journal.IndexOf("disconnect"), journal.IndexOf("connect bp-user"));
  EXPECT_EQ(station.mediaServer, "192.168.1.2:6001");
  EXPECT_EQ(monitor->GetLastGoodAddress(), "192.168.1.50");
  EXPECT_FALSE(monitor->GetDummyTransmitter().IsRunning());
  // The event carries the address as an int in network byte order: 0xc0a80132 is c0.a8.01.32,
  // which is 192.168.1.50.
  EXPECT_EQ(events.Values(fcEventUI::uiIpAddrChanged).back(), static_cast<int>(htonl(0xc0a80132)));
  journal.Clear();

  monitor->OnIPAddressChange("eth0", "192.168.1.50");
  EXPECT_TRUE(journal.Lines().empty());
  monitor->OnIPAddressChange("eth0", "0.0.0.0");
  EXPECT_TRUE(journal.Lines().empty());
}

// Neither a name nor an address is configured here. Old connections are still dropped, but no time
// or syslog command may run without a target.
TEST_F(LinkPolicyTest, WithoutAMainStationAnAddressOnlyDisconnects) {
  monitor->OnLinkUp("ethernet");
  journal.Clear();
  monitor->OnIPAddressChange("eth0", "192.168.1.50");
  EXPECT_EQ(journal.Count("disconnect"), 1u);
  EXPECT_EQ(journal.Count("connect bp-user"), 0u);
  EXPECT_TRUE(Commands().empty());
  // Nothing for the voice clients to dial.
  EXPECT_EQ(station.mediaServer, "");
}

// A main station known by name goes through two stages: the address event stores the name and arms
// the retry, and a later successful lookup queues the connect. Until then mediaServer stays empty.
TEST_F(LinkPolicyTest, NamedMainStationConnectsOnTheUiThreadOnceItsNameResolves) {
  station.name = "MS-1";
  monitor->OnLinkUp("ethernet");
  journal.Clear();
  monitor->OnIPAddressChange("eth0", "192.168.1.50");
  EXPECT_EQ(station.mediaServerName, "MS-1");
  EXPECT_EQ(station.mediaServer, "");
  EXPECT_EQ(journal.Count("disconnect"), 1u);
  EXPECT_EQ(journal.Count("connect bp-user"), 0u);
  EXPECT_TRUE(monitor->IsResolveRetryArmed());
  EXPECT_TRUE(Commands().empty());

  // Not resolved yet: the retry re-arms, nothing is connected.
  monitor->OnMDNSResolveEntryToConnect();
  EXPECT_TRUE(monitor->IsResolveRetryArmed());
  EXPECT_EQ(UiWorkCount(), 0u);

  station.resolvedName = "192.168.1.9";
  monitor->OnMDNSResolveEntryToConnect();
  EXPECT_FALSE(monitor->IsResolveRetryArmed());
  // The lookup succeeded, yet nothing is connected on the calling thread; the connect waits in the
  // UI queue until RunUiWork.
  EXPECT_EQ(journal.Count("connect bp-user"), 0u);
  ASSERT_EQ(UiWorkCount(), 1u);
  RunUiWork();
  EXPECT_EQ(journal.Count("connect bp-user"), 1u);
}

TEST_F(LinkPolicyTest, ResolveRetryRunsOnItsOwnThreadAndWorkAfterTheMonitorIsGoneDoesNothing) {
  Make(true);
  std::atomic<int> lookups{0};
  std::string lookupThread;
  std::mutex threadMutex;
  // Records the thread of the latest lookup and answers with an address from the third lookup on,
  // so the retry has to re-arm itself at least once.
  class ThreadStation : public FakeStation {
   public:
    ThreadStation(Journal& j, std::atomic<int>& n, std::string& name, std::mutex& m)
        : FakeStation(j), m_n(n), m_name(name), m_mutex(m) {}
    std::string ResolveMasterIpAddr() override {
      char buffer[32] = {};
      ::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer));
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = buffer;
      }
      // The lookup waits; the scheduler thread must never be the one waiting.
      EXPECT_FALSE(OnThreadOfRole(ThreadRole::kOxpProcessing));
      // Lookups 1 and 2 return an empty string, meaning not resolved; lookup 3 returns the
      // address. The counter is atomic because the first lookup and the retries come from
      // different threads.
      return ++m_n >= 3 ? "192.168.1.9" : "";
    }

   private:
    std::atomic<int>& m_n;
    std::string& m_name;
    std::mutex& m_mutex;
  };
  ThreadStation threadStation(journal, lookups, lookupThread, threadMutex);
  threadStation.name = "MS-1";
  // startResolveThread keeps its default here. The test makes no call to
  // OnMDNSResolveEntryToConnect and relies on the retries running by themselves.
  DualInterfacesNetworkMonitor::Services services(threadStation, settings, twhcp);
  services.postEvent = events.Poster();
  services.runOnUi = [this](std::function<void()> work) {
    std::lock_guard<std::mutex> lock(uiMutex);
    uiWork.push_back(std::move(work));
  };
  services.scheduleDummyTransmitter = false;
  // Declared after threadStation, so an early return from a failed ASSERT still destroys the
  // monitor before the station its thread calls.
  auto own = std::make_unique<DualInterfacesNetworkMonitor>(services);
  own->Start(std::make_unique<ClientsHandle>(clients));
  own->OnLinkUp("ethernet");
  own->OnIPAddressChange("eth0", "192.168.1.50");  // first lookup: not found, the retry is armed
  ASSERT_TRUE(WaitFor([&] { return UiWorkCount() != 0; }));
  ASSERT_EQ(UiWorkCount(), 1u);
  {
    std::lock_guard<std::mutex> lock(threadMutex);
    EXPECT_EQ(lookupThread, "MasterResolve");
  }
  // The connect is still queued when the monitor is destroyed. Running it afterwards must neither
  // touch the dead monitor nor connect.
  own.reset();
  RunUiWork();
  EXPECT_EQ(journal.Count("connect bp-user"), 0u);
}

// DNAT ends the walk through the chain at the first matching rule, so an old redirect left in
// place would keep winning over a newly appended one. The old rule must be deleted with its old
// target.
TEST_F(LinkPolicyTest, SyslogRedirectIsReplacedNeverDuplicated) {
  station.ethIp = "192.168.1.2";
  monitor->OnLinkUp("ethernet");
  monitor->OnIPAddressChange("eth0", "192.168.1.50");
  monitor->OnIPAddressChange("eth0", "192.168.1.51");  // same main station: commands untouched
  station.ethIp = "192.168.1.3";
  monitor->OnIPAddressChange("eth0", "192.168.1.52");
  const std::vector<std::string> expected = {
      "killall ntpd",           "ntpd -n -p 192.168.1.2",     kDnatAdd + "192.168.1.2:514", "killall ntpd",
      "ntpd -n -p 192.168.1.3", kDnatDel + "192.168.1.2:514", kDnatAdd + "192.168.1.3:514"};
  EXPECT_EQ(Commands(), expected);
  EXPECT_EQ(monitor->GetSyslogTarget(), "192.168.1.3");
}

TEST_F(LinkPolicyTest, AddressesThatAreNoIPv4AddressNeverReachACommand) {
  // Extra iptables arguments, a shell separator, a host name and an address with three parts. The
  // journal is not cleared between rounds, so a command from an earlier round fails the later ones
  // too.
  for (const char* bad : {"1.2.3.4 -j ACCEPT", "1.2.3.4;reboot", "host.local", "1.2.3"}) {
    station.ethIp = bad;
    monitor->OnLinkUp("ethernet");
    monitor->OnIPAddressChange("eth0", "192.168.1.50");
    EXPECT_TRUE(Commands().empty()) << bad;
    EXPECT_EQ(station.mediaServer, "") << bad;
  }
}

TEST_F(LinkPolicyTest, RenewIpWithinTheKeepAliveTimeOfAPowerlineDropDoesNothing) {
  monitor->OnLinkUp("powerline");
  monitor->OnIPAddressChange("eth1", "10.0.0.5");
  monitor->OnLinkDown("powerline");
  EXPECT_TRUE(journal.Has("reset eth1"));
  EXPECT_FALSE(monitor->GetDummyTransmitter().IsRunning());
  monitor->OnLinkUp("powerline");
  // The link-up has itself renewed through twhcp; that entry must go before looking at what
  // RenewIP does.
  journal.Clear();

  // Elapsed time counts in whole seconds: 3.9 s after the drop is 3 and still too early, 4.1 s is
  // 4 and enough. A refused renewal still resets the presence.
  nowUs += 3900000;  // 3 whole seconds
  monitor->RenewIP();
  EXPECT_FALSE(journal.Has("twhcp renew"));
  EXPECT_TRUE(journal.Has("reset presence"));

  nowUs += 200000;  // 4 whole seconds
  monitor->RenewIP();
  EXPECT_TRUE(journal.Has("twhcp renew"));
  EXPECT_LT(journal.IndexOf("twhcp clear"), journal.IndexOf("twhcp renew"));
  EXPECT_TRUE(journal.Has("reset eth1"));
  // The link drop had stopped the dummy stream; the renewal starts it again without waiting for an
  // address.
  EXPECT_TRUE(monitor->GetDummyTransmitter().IsRunning());
}

TEST_F(LinkPolicyTest, ReconnectRequestTimeDelaysTheRenewal) {
  monitor->OnLinkUp("powerline");
  monitor->OnIPAddressChange("eth1", "10.0.0.5");
  journal.Clear();
  // Zero seconds have passed since this attempt, so the renewal is held back although the link did
  // not drop.
  monitor->SetLastConnectionAttemptUs(nowUs.load());
  monitor->RenewIP();
  EXPECT_FALSE(journal.Has("twhcp renew"));
}

TEST_F(LinkPolicyTest, TransmitErrorsRestartTheVoiceClientsOnDhcpPowerline) {
  station.ethIp = "10.1.0.2";
  monitor->OnLinkUp("dhcp-powerline");
  EXPECT_EQ(station.connectionMode, 2);
  EXPECT_EQ(station.networkInterface, "eth1");
  EXPECT_TRUE(journal.Has("add interface eth1"));
  monitor->OnIPAddressChange("eth1", "10.1.0.50");
  // The OXP socket is reopened on the new address; the dummy stream goes to
  // the main station itself.
  EXPECT_TRUE(journal.Has("stop communication"));
  EXPECT_TRUE(monitor->GetDummyTransmitter().IsRunning());
  journal.Clear();
  // Without a transmit error RenewIP must leave the voice clients connected; the flag set next is
  // the only difference between the two calls.
  monitor->RenewIP();
  EXPECT_FALSE(journal.Has("disconnect"));
  station.transmitError = true;
  monitor->RenewIP();
  const std::vector<std::string> order = {"stop communication", "disconnect", "start communication", "connect bp-user"};
  // Each step must have a higher index than the one before, so other journal entries may lie in
  // between but the order is fixed. The clients reconnect only after communication has started
  // again.
  int last = -1;
  for (const auto& step : order) {
    const int at = journal.IndexOf(step);
    EXPECT_GT(at, last) << step;
    last = at;
  }
}

TEST_F(LinkPolicyTest, EthernetGoingDownIsALostLinkNotAFatalError) {
  station.ethIp = "192.168.1.2";
  monitor->OnLinkUp("ethernet");
  monitor->OnIPAddressChange("eth0", "192.168.1.50");
  journal.Clear();
  // Drops the events of the link-up, so the status list below must hold exactly the one 0 posted
  // by the link-down.
  events.Clear();
  monitor->OnLinkDown("ethernet");
  EXPECT_TRUE(journal.Has("browse stop"));
  EXPECT_TRUE(journal.Has("disconnect"));
  EXPECT_TRUE(journal.Has("gateway 0.0.0.0"));
  EXPECT_EQ(events.Values(fcEventUI::uiNetworkInterfaceStatusChanged), std::vector<int>{0});
  EXPECT_EQ(events.PairStatuses().back(), 0);
  EXPECT_EQ(monitor->GetLinkState(DualInterfacesNetworkMonitor::kEthernet), DualInterfacesNetworkMonitor::kDown);
  // The same address later counts as new.
  monitor->OnLinkUp("ethernet");
  journal.Clear();
  monitor->OnIPAddressChange("eth0", "192.168.1.50");
  EXPECT_TRUE(journal.Has("connect bp-user"));
}

// Ethernet carries the connection here, so a down report for powerline is traced and filtered;
// passing it on would disconnect clients that do not depend on that link.
TEST_F(LinkPolicyTest, PowerlineDownWhileEthernetIsUpKeepsTheClients) {
  monitor->PresetLinkStates(false, true);
  monitor->OnLinkUp("ethernet");
  journal.Clear();
  test_support::TraceCapture trace;
  monitor->OnLinkDown("dhcp-powerline");  // never was up: nothing to do
  monitor->OnLinkDown("powerline");
  EXPECT_FALSE(journal.Has("disconnect"));
  EXPECT_TRUE(events.Values(fcEventUI::uiNetworkInterfaceStatusChanged).size() == 1);  // the link-up's only
  EXPECT_NE(trace.Text().find("filtering interface status powerline is down"), std::string::npos);
}

TEST_F(LinkPolicyTest, PairStatusFollowsTheLinkStates) {
  // The numbers are pair statuses without and with a voice connection. Powerline gives 1 in both
  // cases, while ethernet moves from 2 to 3 and powerline with DHCP from 4 to 1.
  struct Case {
    const char* link;  // nullptr: none up
    int notConnected;
    int connected;
  };
  const Case cases[] = {{nullptr, 0, 0}, {"powerline", 1, 1}, {"dhcp-powerline", 4, 1}, {"ethernet", 2, 3}};
  for (const Case& c : cases) {
    // A fresh monitor for each case, so the link of the previous case does not count as up.
    Make(false);
    if (c.link != nullptr) monitor->OnLinkUp(c.link);
    EXPECT_EQ(monitor->GetPairStatus(false), c.notConnected) << (c.link ? c.link : "none");
    EXPECT_EQ(monitor->GetPairStatus(true), c.connected) << (c.link ? c.link : "none");
  }
  // Interface names the network monitor replays change nothing.
  Make(false);
  events.Clear();
  // Links are known by labels such as "ethernet"; an interface name matches none of them, so no
  // state changes and no pair status is posted.
  monitor->OnLinkUp("eth0");
  EXPECT_EQ(monitor->GetPairStatus(false), 0);
  EXPECT_TRUE(events.PairStatuses().empty());
}

// Ethernet and powerline with DHCP come up the same way, each on its own
// interface; only the connection mode and the events tell them apart, and
// the other links are down afterwards whatever was up before.
TEST_F(LinkPolicyTest, AddressedLinksComeUpOnTheirOwnInterface) {
  struct Case {
    const char* link;
    const char* interfaceName;
    int mode;
    int interfaceStatus;
    // An empty list means the event must not be posted at all, as for ethernet.
    std::vector<int> validAddress;  // "uiValidIpAddrObtained"
    bool dhcp;
  };
  const Case cases[] = {
      {"ethernet", "eth0", 1, 2, {}, true},
      {"ethernet", "eth0", 1, 2, {}, false},
      {"dhcp-powerline", "eth1", 2, 3, {1}, true},
      {"dhcp-powerline", "eth1", 2, 3, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + (c.dhcp ? " dhcp" : " static"));
    Make(false);
    // Bringing powerline up first gives the final check something to prove: the new link must take
    // it down without a separate link-down call.
    monitor->OnLinkUp("powerline");
    settings.dhcp = c.dhcp;
    journal.Clear();
    events.Clear();
    monitor->OnLinkUp(c.link);
    EXPECT_EQ(station.networkInterface, c.interfaceName);
    EXPECT_EQ(station.connectionMode, c.mode);
    EXPECT_TRUE(journal.Has(std::string("add interface ") + c.interfaceName));
    EXPECT_TRUE(journal.Has("ssh off"));
    EXPECT_EQ(journal.Has("dhcp client"), c.dhcp);
    // Exactly one of the two ways to get an address may be used: the DHCP client or the static
    // settings.
    EXPECT_EQ(journal.Has(std::string("static ") + c.interfaceName), !c.dhcp);
    EXPECT_EQ(events.Values(fcEventUI::uiNetworkInterfaceStatusChanged), std::vector<int>{c.interfaceStatus});
    EXPECT_EQ(events.Values(fcEventUI::uiValidIpAddrObtained), c.validAddress);
    const bool ethernet = c.mode == 1;
    EXPECT_EQ(monitor->GetLinkState(DualInterfacesNetworkMonitor::kEthernet),
              ethernet ? DualInterfacesNetworkMonitor::kUp : DualInterfacesNetworkMonitor::kDown);
    EXPECT_EQ(monitor->GetLinkState(DualInterfacesNetworkMonitor::kDhcpPowerline),
              ethernet ? DualInterfacesNetworkMonitor::kDown : DualInterfacesNetworkMonitor::kUp);
    EXPECT_EQ(monitor->GetLinkState(DualInterfacesNetworkMonitor::kPowerline), DualInterfacesNetworkMonitor::kDown);
  }
}

TEST_F(LinkPolicyTest, DisconnectWaitsWithABoundAndNeverOnTheSchedulerThread) {
  clients.SetConnected(true);
  // The clients stay connected after being told to disconnect, so the wait can end only at its
  // bound: slept reaches the 1000 ms set in Make and the call reports false.
  clients.hangs = true;
  EXPECT_FALSE(monitor->GetPairingMonitor().DisconnectVoiceClients());
  EXPECT_EQ(slept, 1000);
  slept = 0;
  {
    // Gives the test thread the scheduler's role for this block. The call must then return false
    // at once, as the zero in slept shows, since a wait there would hold up the scheduler's other
    // work.
    ScopedThreadRole role(ThreadRole::kOxpProcessing);
    EXPECT_FALSE(monitor->GetPairingMonitor().DisconnectVoiceClients());
  }
  EXPECT_EQ(slept, 0);
  clients.hangs = false;
  EXPECT_TRUE(monitor->GetPairingMonitor().DisconnectVoiceClients());
  // 5 (connecting) is never posted by a disconnect; 6 each time.
  EXPECT_EQ(events.PairStatuses(), (std::vector<int>{6, 6, 6}));
}

}  // namespace
