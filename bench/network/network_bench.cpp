// The network monitor's cost per kernel datagram: from the bytes of an
// RTM_NEWADDR (as recvmsg delivers them) to the delegate's OnIPAddressChange,
// and the walk alone. The address alternates, so that every datagram is a
// change that reaches the delegate.
#include <benchmark/benchmark.h>

#include <string>

#include "netlink_datagrams.h"
#include "network/netlinkwalk.h"
#include "network/networkmonitor.h"

namespace {

class CountingDelegate : public NetworkMonitor::Delegate {
 public:
  void OnLinkUp(const std::string&) override {}
  void OnLinkDown(const std::string&) override {}
  void OnIPAddressChange(const std::string&, const std::string& address) override {
    ++calls;
    benchmark::DoNotOptimize(address.data());
  }
  void OnLinkReset(const std::string&) override {}
  int64_t calls = 0;
};

class NullVisitor : public network::NetlinkVisitor {
 public:
  void OnLink(bool) override {}
  void OnAddressMessage(bool) override {}
  void OnOtherFamilyAddress(bool) override {}
  void OnLocalAddress(bool, uint32_t, uint8_t, const uint8_t a[4]) override { benchmark::DoNotOptimize(a[3]); }
  void OnOtherAttribute(uint16_t, size_t) override {}
  void OnRoute(bool) override {}
  void OnOtherMessage(uint16_t) override {}
};

// A kernel-like RTM_NEWADDR: address, local address, label, flags, cache info.
netlink_test::Datagram NewAddress(uint8_t last) {
  netlink_test::Datagram d;
  d.Message(20);
  d.AddressHeader(2, 24, 2);
  d.Attribute(1, {192, 168, 5, last});
  d.Attribute(2, {192, 168, 5, last});
  d.Attribute(4, {192, 168, 5, 255});
  d.Attribute(3, {'e', 't', 'h', '0', 0});
  d.Attribute(8, {0x80, 0, 0, 0});
  d.Attribute(6, std::vector<uint8_t>(16, 0));
  return d;
}

void BM_DatagramToDelegateCall(benchmark::State& state) {
  NetworkMonitor::Options options;
  options.startThread = false;
  options.interfaceName = [](uint32_t) { return std::string("eth0"); };
  NetworkMonitor monitor(options);
  CountingDelegate delegate;
  monitor.SetActivationCheck([] { return true; });
  monitor.Add(delegate);
  monitor.UpdateAllDelegates();
  const netlink_test::Datagram datagrams[2] = {NewAddress(7), NewAddress(8)};
  size_t i = 0;
  for (auto _ : state) {
    const auto& d = datagrams[i++ & 1];
    monitor.HandleDatagram(d.Bytes().data(), d.Size());
  }
  if (delegate.calls != static_cast<int64_t>(state.iterations())) state.SkipWithError("a change was not delivered");
  monitor.Remove(delegate);
}
BENCHMARK(BM_DatagramToDelegateCall);

void BM_WalkOnly(benchmark::State& state) {
  const netlink_test::Datagram d = NewAddress(7);
  NullVisitor visitor;
  for (auto _ : state) benchmark::DoNotOptimize(network::WalkNetlinkDatagram(d.Bytes().data(), d.Size(), visitor));
}
BENCHMARK(BM_WalkOnly);

}  // namespace
