#include "network/networkmonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "namespace_veth.h"
#include "netlink_datagrams.h"
#include "support/wait.h"
#include "twfc/fctrace.h"

namespace {

using netlink_test::Datagram;

// The delegate calls, a line each: "up eth0", "down eth0", "ip eth0 1.2.3.4".
class RecordingDelegate : public NetworkMonitor::Delegate {
 public:
  void OnLinkUp(const std::string& name) override { Add("up " + name); }
  void OnLinkDown(const std::string& name) override { Add("down " + name); }
  void OnIPAddressChange(const std::string& name, const std::string& address) override {
    Add("ip " + name + " " + address);
  }
  void OnLinkReset(const std::string& name) override { Add("reset " + name); }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
  }

 protected:
  virtual void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

using Calls = std::vector<std::string>;

NetworkMonitor::Options Offline() {
  NetworkMonitor::Options options;
  options.startThread = false;
  options.interfaceName = [](uint32_t index) -> std::string {
    if (index == 2) return "eth0";
    if (index == 3) return "eth1";
    return std::string();
  };
  return options;
}

void Feed(NetworkMonitor& monitor, const Datagram& d) { monitor.HandleDatagram(d.Bytes().data(), d.Size()); }

Datagram Address(bool added, uint32_t index, std::vector<uint8_t> address) {
  Datagram d;
  d.Address(added, index, address);
  return d;
}

TEST(NetworkMonitorTest, DelegateCallsInOrderForAddressesAndLinks) {
  NetworkMonitor monitor(Offline());
  RecordingDelegate delegate;
  monitor.Add(delegate);
  monitor.SetActivationCheck([] { return true; });
  monitor.UpdateAllDelegates();  // served; the table is still empty

  Feed(monitor, Address(true, 3, {192, 168, 5, 7}));
  Feed(monitor, Address(true, 3, {192, 168, 5, 7}));  // the same again: nothing
  Feed(monitor, Address(true, 2, {10, 0, 0, 9}));
  Feed(monitor, Address(false, 2, {10, 0, 0, 8}));  // not the current one: nothing
  Feed(monitor, Address(false, 2, {10, 0, 0, 9}));
  Datagram ipv6;
  ipv6.Message(20);
  ipv6.AddressHeader(10, 64, 3);
  ipv6.Attribute(2, std::vector<uint8_t>(16, 0xfe));
  Feed(monitor, ipv6);
  Feed(monitor, Address(true, 9, {10, 1, 1, 1}));  // an index without a name: nothing
  // Two messages in one datagram: both, in order.
  Datagram both;
  both.Address(true, 3, {192, 168, 5, 8});
  both.Link(false);
  Feed(monitor, both);
  Datagram up;
  up.Link(true);
  Feed(monitor, up);

  EXPECT_EQ(delegate.Calls(), (Calls{"ip eth1 192.168.5.7", "ip eth0 10.0.0.9", "ip eth0 0.0.0.0",
                                     "ip eth1 192.168.5.8", "down eth0", "up eth0"}));
  EXPECT_EQ(monitor.GetInterfaces(), (std::map<std::string, std::string>{{"eth0", ""}, {"eth1", "192.168.5.8"}}));
  monitor.Remove(delegate);
}

TEST(NetworkMonitorTest, LateDelegateHearsTheTableFirstOnceActivated) {
  NetworkMonitor monitor(Offline());
  RecordingDelegate early;
  monitor.SetActivationCheck([] { return true; });
  monitor.Add(early);
  monitor.UpdateAllDelegates();
  Feed(monitor, Address(true, 3, {192, 168, 5, 7}));
  monitor.AddInterface("eth0");

  std::atomic<bool> started{false};
  monitor.SetActivationCheck([&] { return started.load(); });
  RecordingDelegate late;
  monitor.Add(late);
  monitor.UpdateAllDelegates();
  Feed(monitor, Address(true, 3, {192, 168, 5, 8}));
  EXPECT_EQ(late.Calls(), Calls{}) << "served before the application started";

  started = true;
  monitor.UpdateAllDelegates();
  Feed(monitor, Address(true, 2, {10, 0, 0, 9}));
  monitor.UpdateAllDelegates();  // nothing new to serve: no second replay
  EXPECT_EQ(late.Calls(), (Calls{"up eth0", "ip eth0 0.0.0.0", "up eth1", "ip eth1 192.168.5.8", "ip eth0 10.0.0.9"}));
  EXPECT_EQ(early.Calls(), (Calls{"ip eth1 192.168.5.7", "ip eth1 192.168.5.8", "ip eth0 10.0.0.9"}));
  monitor.Remove(early);
  monitor.Remove(late);
}

TEST(NetworkMonitorTest, RemovedDelegatesAreNeverCalled) {
  NetworkMonitor monitor(Offline());
  monitor.AddInterface("eth1");
  RecordingDelegate waiting;
  RecordingDelegate served;
  monitor.Add(waiting);
  monitor.Add(served);
  monitor.Remove(waiting);  // never served
  monitor.SetActivationCheck([] { return true; });
  monitor.UpdateAllDelegates();
  monitor.Remove(served);
  Feed(monitor, Address(true, 3, {192, 168, 5, 7}));
  EXPECT_EQ(waiting.Calls(), Calls{});
  EXPECT_EQ(served.Calls(), (Calls{"up eth1", "ip eth1 0.0.0.0"}));
}

// A delegate that holds the replay until told to go on.
class BlockingDelegate : public RecordingDelegate {
 public:
  std::promise<void> entered;
  std::promise<void> release;

 protected:
  void Add(const std::string& call) override {
    RecordingDelegate::Add(call);
    if (!m_blocked) {
      m_blocked = true;
      entered.set_value();
      release.get_future().wait();
    }
  }

 private:
  bool m_blocked = false;
};

TEST(NetworkMonitorTest, RemoveDuringTheReplayWaitsForItAndEndsTheCalls) {
  NetworkMonitor monitor(Offline());
  monitor.AddInterface("eth0");
  monitor.SetActivationCheck([] { return true; });
  BlockingDelegate delegate;
  monitor.Add(delegate);
  std::thread replay([&] { monitor.UpdateAllDelegates(); });
  delegate.entered.get_future().wait();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    monitor.Remove(delegate);
    removed = true;
  });
  // Remove must not return while the replay still talks to the delegate.
  EXPECT_FALSE(WaitFor([&] { return removed.load(); }, std::chrono::milliseconds(200)));
  delegate.release.set_value();
  replay.join();
  remover.join();
  EXPECT_TRUE(removed.load());
  Feed(monitor, Address(true, 2, {10, 0, 0, 9}));
  EXPECT_EQ(delegate.Calls(), (Calls{"up eth0", "ip eth0 0.0.0.0"}));
}

TEST(NetworkMonitorTest, PrimaryInterface) {
  NetworkMonitor monitor(Offline());
  EXPECT_EQ(monitor.GetPrimaryInterfaceName(), "eth0");
  monitor.AddInterface("eth1");
  EXPECT_EQ(monitor.GetPrimaryInterfaceName(), "eth1");
  Feed(monitor, Address(true, 2, {10, 0, 0, 9}));
  EXPECT_EQ(monitor.GetPrimaryInterfaceName(), "eth0");
  // A reset forgets the address: the same address reported again is a change.
  RecordingDelegate delegate;
  monitor.SetActivationCheck([] { return true; });
  monitor.Add(delegate);
  monitor.UpdateAllDelegates();
  monitor.ResetInterfaceAddress("eth0");
  EXPECT_EQ(monitor.GetPrimaryInterfaceName(), "eth1");
  Feed(monitor, Address(true, 2, {10, 0, 0, 9}));
  EXPECT_EQ(delegate.Calls(), (Calls{"up eth0", "ip eth0 10.0.0.9", "up eth1", "ip eth1 0.0.0.0", "ip eth0 10.0.0.9"}));
  monitor.Remove(delegate);
}

// A delegate that unregisters itself from its own call.
class SelfRemovingDelegate : public RecordingDelegate {
 public:
  explicit SelfRemovingDelegate(NetworkMonitor& monitor) : m_monitor(monitor) {}

 protected:
  void Add(const std::string&) override { m_monitor.Remove(*this); }

 private:
  NetworkMonitor& m_monitor;
};

// Remove from a delegate call would wait for the lock its own call holds.
// No delegate of the station does it, whatever the network sends, so it
// stays a programming error that stops the program.
TEST(NetworkMonitorDeathTest, RemoveFromADelegateCallIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        NetworkMonitor::Options options;
        options.receiveTimeoutMs = 10;
        NetworkMonitor monitor(options);
        monitor.AddInterface("eth0");
        SelfRemovingDelegate delegate(monitor);
        monitor.SetActivationCheck([] { return true; });
        monitor.Add(delegate);
        // The monitor's thread ends the process at the assertion; the bound
        // only keeps a broken check from waiting for ever.
        std::mutex never;
        std::unique_lock<std::mutex> hold(never);
        std::condition_variable().wait_for(hold, std::chrono::seconds(30), [] { return false; });
      },
      "m_monitorThread.get_id\\(\\) != boost::this_thread::get_id\\(\\)");
}

// The monitor's own thread on the kernel's socket, in a network namespace of
// the test's own with the veth pairs eth0/host0 and eth1/host1, driven with
// ip addr and ip link.
TEST(NetworkMonitorNamespaceTest, KernelAddressChangesReachTheDelegateInOrder) {
  std::string why;
  const VethResult result = RunWithVethPairs(
      [](std::string* failure) {
        NetworkMonitor::Options options;
        options.receiveTimeoutMs = 20;
        options.pauseAfterDatagramMs = 0;
        NetworkMonitor monitor(options);
        if (!monitor.WaitUntilListening(10000)) return Fail(failure, "the monitor never listened");
        // Before any delegate is served: only the table learns it.
        if (!Ip(failure, {"addr", "add", "10.9.0.1/24", "dev", "eth0"})) return;
        if (!WaitFor([&] { return monitor.GetInterfaces().count("eth0") == 1; })) {
          return Fail(failure, "eth0's address never reached the table");
        }
        RecordingDelegate delegate;
        monitor.SetActivationCheck([] { return true; });
        monitor.Add(delegate);
        if (!WaitFor([&] { return delegate.Count() == 2; })) return Fail(failure, "the delegate was never served");
        if (!Ip(failure, {"addr", "add", "10.9.1.1/24", "dev", "eth1"})) return;
        if (!WaitFor([&] { return delegate.Count() == 3; })) return Fail(failure, "no call for eth1's address");
        // A link going down and up keeps its IPv4 address: no call.
        if (!Ip(failure, {"link", "set", "eth1", "down"})) return;
        if (!Ip(failure, {"link", "set", "eth1", "up"})) return;
        if (!Ip(failure, {"addr", "del", "10.9.1.1/24", "dev", "eth1"})) return;
        if (!Ip(failure, {"addr", "add", "10.9.1.2/24", "dev", "eth1"})) return;
        if (!WaitFor([&] { return delegate.Count() >= 5; })) return Fail(failure, "no calls for eth1's change");
        const std::string primary = monitor.GetPrimaryInterfaceName();
        monitor.Remove(delegate);
        const Calls expected{"up eth0", "ip eth0 10.9.0.1", "ip eth1 10.9.1.1", "ip eth1 0.0.0.0", "ip eth1 10.9.1.2"};
        if (delegate.Calls() != expected) {
          std::string got;
          for (const auto& c : delegate.Calls()) got += c + "; ";
          return Fail(failure, "calls: " + got);
        }
        if (primary != "eth0") Fail(failure, "primary " + primary);
      },
      &why);
  if (result == VethResult::kUnavailable) GTEST_SKIP() << why;
  EXPECT_EQ(result, VethResult::kPassed) << why;
}

}  // namespace
