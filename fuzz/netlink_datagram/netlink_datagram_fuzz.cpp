// Any bytes read from the routing netlink socket must be walked without
// reading outside the datagram, and the monitor must keep a table of
// interface names with dotted IPv4 addresses (or none) whatever they say.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/netlinkwalk.h"
#include "network/networkmonitor.h"

namespace {

class Checker : public network::NetlinkVisitor {
 public:
  Checker(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  void OnLink(bool) override {}
  void OnAddressMessage(bool) override {}
  void OnOtherFamilyAddress(bool) override {}
  void OnLocalAddress(bool, uint32_t, uint8_t, const uint8_t address[4]) override {
    if (address < m_data || address + 4 > m_data + m_size) std::abort();
  }
  void OnOtherAttribute(uint16_t, size_t length) override {
    if (length > m_size) std::abort();
  }
  void OnRoute(bool) override {}
  void OnOtherMessage(uint16_t) override {}

 private:
  const uint8_t* m_data;
  size_t m_size;
};

class Delegate : public NetworkMonitor::Delegate {
 public:
  void OnLinkUp(const std::string&) override {}
  void OnLinkDown(const std::string&) override {}
  void OnIPAddressChange(const std::string&, const std::string& address) override {
    struct in_addr in;
    if (::inet_pton(AF_INET, address.c_str(), &in) != 1) std::abort();
  }
  void OnLinkReset(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Checker checker(data, size);
  if (network::WalkNetlinkDatagram(data, size, checker) > size / network::kMessageHeaderSize) std::abort();

  NetworkMonitor::Options options;
  options.startThread = false;
  options.interfaceName = [](uint32_t index) { return index < 4 ? "eth" + std::to_string(index) : std::string(); };
  NetworkMonitor monitor(options);
  Delegate delegate;
  monitor.SetActivationCheck([] { return true; });
  monitor.Add(delegate);
  monitor.UpdateAllDelegates();
  monitor.HandleDatagram(data, size);
  for (const auto& entry : monitor.GetInterfaces()) {
    struct in_addr in;
    if (!entry.second.empty() && ::inet_pton(AF_INET, entry.second.c_str(), &in) != 1) std::abort();
  }
  monitor.Remove(delegate);
  return 0;
}
