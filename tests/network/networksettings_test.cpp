/*
 * Drives the settings controller and compares what it leaves behind: the commands it runs, the
 * changes it makes to interfaces, the values in the store and the events it reports. The fixture
 * wires one controller to fakes and an offline monitor, and whole lists are compared, so order
 * counts as much as content. The fake runner keeps a process table, so an earlier start or kill
 * decides what a later call does. The last test uses real interfaces in a network namespace in
 * place of the fake ones.
 */
#include "network/networksettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "namespace_veth.h"
#include "network/networkmonitor.h"
#include "network_fakes.h"
#include "platform/runner.h"
#include "support/netns.h"
#include "support/trace_capture.h"
#include "twfc/fcsock.h"

namespace {

using network_test::FakeInterfaces;
using network_test::FakeStore;

// The commands as the board would run them; pidof answers from the set of
// running processes, which the daemon start and killall change.
class FakeRunner : public platform::CommandRunner {
 public:
  // Locked because one test drives the controller from two threads. A pidof is answered and
  // returned before the recording step, so the compared lists hold no process checks; status 0
  // means running and 1 means not. Other commands are recorded and succeed, except an invalid one,
  // which is recorded and gives -1.
  platform::CommandResult Run(const platform::Command& c, int, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    platform::CommandResult r;
    r.status = 0;
    const std::string text = platform::RenderCommand(c);
    if (c.kind == platform::CommandKind::kPidof) {
      r.status = running.count(c.argv[1]) ? 0 : 1;
      if (r.status == 0) r.output = "812";
      return r;
    }
    commands.push_back(c.kind == platform::CommandKind::kDaemon ? text + " &" : text);
    if (c.kind == platform::CommandKind::kInvalid) r.status = -1;
    // With daemonStarts false the start still returns status 0 but no process appears, as with a
    // client that dies at once. Any daemon command enters dhcpcd here, whatever program it names.
    if (c.kind == platform::CommandKind::kDaemon && daemonStarts) running.insert("dhcpcd");
    if (text == "killall -9 dhcpcd") running.erase("dhcpcd");
    if (text == "/etc/init.d/sshd start") running.insert("sshd");
    if (text == "/etc/init.d/sshd stop") running.erase("sshd");
    return r;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
  }
  std::mutex mutex;
  std::set<std::string> running;
  std::vector<std::string> commands;
  bool daemonStarts = true;
};

// Keeps the monitor's own thread from starting, so what the monitor knows depends on the calls
// made in a test and not on the host or on timing.
NetworkMonitor::Options Offline() {
  NetworkMonitor::Options options;
  options.startThread = false;
  return options;
}

using Lines = std::vector<std::string>;

// Members are built in the order of their declaration, so the controller comes last, after
// everything it is given, and is destroyed first. The callback appends to events, so a test sees
// how often a switch was reported as well as its value.
class NetworkSettingsTest : public testing::Test {
 protected:
  NetworkSettingsTest()
      : monitor(Offline()), controller({store, interfaces, monitor, [this](int v) { events.push_back(v); }, 100}) {
    platform::SetRunnerForTests(&runner);
  }
  // Takes the fake out of use before the members go, so no later command can reach a destroyed
  // runner.
  ~NetworkSettingsTest() override { platform::SetRunnerForTests(nullptr); }

  FakeStore store;
  FakeInterfaces interfaces;
  FakeRunner runner;
  NetworkMonitor monitor;
  std::vector<int> events;
  CNetworkSettingsController controller;
};

TEST_F(NetworkSettingsTest, DhcpOnStartsTheClientOnThePrimaryInterface) {
  store.dhcp = false;
  monitor.AddInterface("eth1");
  controller.SetDHCP(true);
  EXPECT_TRUE(store.dhcp);
  EXPECT_EQ(runner.Commands(), (Lines{"mkdir -p /var/lib/dhcpcd/", "mkdir -p /var/db/", "ifconfig eth1 0.0.0.0",
                                      "/usr/sbin/dhcpcd -d -t 10 eth1 &"}));
  EXPECT_EQ(interfaces.changes, Lines{"gateway 0.0.0.0"});
  EXPECT_EQ(events, std::vector<int>{1});

  // Already running: only the setting.
  store.dhcp = false;
  controller.SetDHCP(true);
  EXPECT_TRUE(store.dhcp);
  // The first call's daemon start put dhcpcd into the process table, so this one finds it there:
  // still 4 commands and one event.
  EXPECT_EQ(runner.Commands().size(), 4u);
  EXPECT_EQ(events, std::vector<int>{1});
}

TEST_F(NetworkSettingsTest, AClientThatNeverRunsIsReported) {
  // The daemon is started in the background, so its start says nothing;
  // only the process table tells whether it runs.
  for (bool starts : {true, false}) {
    runner.daemonStarts = starts;
    // The first pass leaves dhcpcd listed as running. Without the clearing, the second call would
    // find it and start nothing, and no failure could show.
    runner.running.clear();
    test_support::TraceCapture capture;
    controller.SetDHCP(true);
    EXPECT_EQ(capture.Contains("DHCPCD init"), !starts) << capture.Text();
  }
}

TEST_F(NetworkSettingsTest, DhcpOffKeepsThePrimaryInterfacesOwnValues) {
  monitor.AddInterface("eth1");
  interfaces.addresses = {{"eth0", "10.0.0.9"}, {"eth1", "192.168.5.7"}};
  interfaces.netmasks = {{"eth0", "255.0.0.0"}, {"eth1", "255.255.0.0"}};
  interfaces.gateway = "192.168.0.1";
  runner.running.insert("dhcpcd");
  controller.SetDHCP(false);
  EXPECT_EQ(runner.Commands(), Lines{"killall -9 dhcpcd"});
  EXPECT_FALSE(store.dhcp);
  EXPECT_EQ(store.address, "192.168.5.7");
  EXPECT_EQ(store.netmask, "255.255.0.0");
  EXPECT_EQ(store.gateway, "192.168.0.1");
  EXPECT_EQ(interfaces.changes,
            (Lines{"address eth1 192.168.5.7 255.255.0.0", "netmask eth1 255.255.0.0", "gateway 192.168.0.1"}));
  EXPECT_EQ(events, std::vector<int>{0});
}

TEST_F(NetworkSettingsTest, DhcpOffAppliesTheStoredStaticValues) {
  store.address = "10.1.2.3";
  store.netmask = "255.255.255.128";
  store.gateway = "10.1.2.1";
  interfaces.netmasks = {{"eth0", "255.0.0.0"}};
  controller.SetDHCP(false);
  EXPECT_EQ(runner.Commands(), Lines{});
  EXPECT_EQ(interfaces.changes,
            (Lines{"address eth0 10.1.2.3 255.0.0.0", "netmask eth0 255.255.255.128", "gateway 10.1.2.1"}));
}

TEST_F(NetworkSettingsTest, StaticValuesApplyOnlyWithDhcpOff) {
  controller.SetStaticIPAddress("10.1.2.3");
  controller.SetStaticNetmask("255.255.0.0");
  controller.SetStaticGateway("10.1.0.1");
  EXPECT_EQ(interfaces.changes, Lines{});
  EXPECT_EQ(controller.GetStaticIPAddress(), "10.1.2.3");
  EXPECT_EQ(controller.GetStaticNetmask(), "255.255.0.0");
  EXPECT_EQ(controller.GetStaticGateway(), "10.1.0.1");

  // ApplySettings: the values are stored while DHCP is still on, then the
  // switch to static applies them once.
  controller.ApplySettings(false, "10.7.0.2", "255.255.255.0", "10.7.0.1");
  // The address line ends in a blank because the fake knows no netmask for eth0, which leaves the
  // mask field empty.
  EXPECT_EQ(interfaces.changes, (Lines{"address eth0 10.7.0.2 ", "netmask eth0 255.255.255.0", "gateway 10.7.0.1"}));
  EXPECT_EQ(events, std::vector<int>{0});
  interfaces.changes.clear();
  controller.SetStaticIPAddress("10.7.0.3");
  EXPECT_EQ(interfaces.changes, Lines{"address eth0 10.7.0.3 "});
  EXPECT_EQ(store.address, "10.7.0.3");
}

TEST_F(NetworkSettingsTest, LiveValuesHaveFallbacks) {
  EXPECT_EQ(controller.GetIPAddress(), "0.0.0.0");
  EXPECT_EQ(controller.GetNetmask(), "255.255.255.0");
  EXPECT_EQ(controller.GetGateway(), "0.0.0.0");
  interfaces.addresses["eth0"] = "10.0.0.9";
  EXPECT_EQ(controller.GetIPAddress(), "10.0.0.9");
}

TEST_F(NetworkSettingsTest, SshSwitchAndTftp) {
  controller.SetSSHEnabled(false);
  controller.SetSSHEnabled(true);
  EXPECT_TRUE(controller.IsSSHRunning());
  controller.SetSSHEnabled(true);
  controller.SetSSHEnabled(false);
  EXPECT_FALSE(controller.IsSSHRunning());
  // Four switches give two commands: off while stopped and on while running do nothing, because
  // the running state decides.
  EXPECT_EQ(runner.Commands(), (Lines{"/etc/init.d/sshd start", "/etc/init.d/sshd stop"}));
  controller.SetTFTPServerEnabled(true);
  EXPECT_FALSE(controller.IsTFTPServerEnabled());
}

TEST_F(NetworkSettingsTest, ResetsForgetTheMonitorsAddress) {
  monitor.AddInterface("eth1");
  runner.running.insert("dhcpcd");
  store.address = "10.3.0.2";
  store.netmask = "255.255.0.0";
  store.gateway = "10.3.0.1";
  controller.ApplyStaticSettings("eth1");
  // Applying static values drops eth1 from the monitor; the AddInterface call further down brings
  // it back as the primary interface.
  EXPECT_EQ(monitor.GetInterfaces().count("eth1"), 0u);
  controller.ResetInterfaceToDefaults("eth1");
  controller.AddInterface("eth1");
  EXPECT_EQ(runner.Commands(), Lines{"killall -9 dhcpcd"});
  EXPECT_EQ(interfaces.changes,
            (Lines{"address eth1 10.3.0.2 255.255.0.0", "gateway 10.3.0.1", "address eth1 0.0.0.0 255.255.255.0"}));
  EXPECT_EQ(monitor.GetPrimaryInterfaceName(), "eth1");
}

TEST_F(NetworkSettingsTest, CallersOfTwoThreadsNeverInterleave) {
  // The UI thread switches DHCP while a link thread applies static values:
  // each operation's commands and changes stay together.
  std::atomic<bool> go{false};
  std::thread ui([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      controller.SetDHCP(true);
      controller.SetDHCP(false);
    }
  });
  std::thread link([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) controller.ApplyStaticSettings("eth1");
  });
  go = true;
  ui.join();
  link.join();
  const Lines changes = interfaces.changes;
  for (size_t i = 0; i < changes.size(); ++i) {
    // No interface was added, so the DHCP thread works on eth0 and a line for eth1 comes from the
    // link thread. The line after it must be the gateway of the same operation. Searching with
    // rfind from position 0 is a prefix test.
    if (changes[i].rfind("address eth1", 0) == 0) {
      ASSERT_LT(i + 1, changes.size());
      EXPECT_EQ(changes[i + 1].rfind("gateway", 0), 0u) << "interleaved at " << i;
    }
  }
  const Lines commands = runner.Commands();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == "mkdir -p /var/lib/dhcpcd/") {
      // A DHCP start is four commands in a row, so with the first mkdir at i the client's start is
      // at i + 3. A foreign command in between would shift it.
      ASSERT_LT(i + 3, commands.size());
      EXPECT_EQ(commands[i + 3], "/usr/sbin/dhcpcd -d -t 10 eth0 &") << "interleaved at " << i;
    }
  }
}

// The board's own interfaces and the simulated board's runner in a network
// namespace of the test's own: a static address goes to the primary
// interface, and the DHCP start's interface reset takes it away again.
TEST(NetworkSettingsNamespaceTest, StaticAddressReachesThePrimaryInterface) {
  std::string why;
  const VethResult result = RunWithVethPairs(
      [](std::string* failure) {
        NetNamespaceBoardRoot root;
        if (!root.ok()) return Fail(failure, "no board root");
        NetworkMonitor monitor(Offline());
        monitor.AddInterface("eth1");
        FakeStore store;
        store.dhcp = false;
        auto interfaces = MakeBoardInterfaceControl();
        CNetworkSettingsController controller({store, *interfaces, monitor, [](int) {}, 100});
        controller.SetStaticNetmask("255.255.255.0");
        controller.SetStaticIPAddress("10.20.0.7");
        if (FCSock::GetIP("eth1") != "10.20.0.7") return Fail(failure, "eth1 has " + FCSock::GetIP("eth1"));
        if (!FCSock::GetIP("eth0").empty()) return Fail(failure, "eth0 has " + FCSock::GetIP("eth0"));
        if (controller.GetIPAddress() != "10.20.0.7") return Fail(failure, "live " + controller.GetIPAddress());
        controller.SetDHCP(true);
        if (!FCSock::GetIP("eth1").empty()) return Fail(failure, "after ifconfig eth1 has " + FCSock::GetIP("eth1"));
        if (!controller.IsDHCPClientRunning()) Fail(failure, "the simulated dhcpcd is not recorded as running");
      },
      &why);
  if (result == VethResult::kUnavailable) GTEST_SKIP() << why;
  EXPECT_EQ(result, VethResult::kPassed) << why;
}

}  // namespace
