// Stand-ins for the network settings controller's store and interfaces.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "network/networksettings.h"

namespace network_test {

// Keeps the settings in plain fields that a test can preset and read back. Nothing here is locked,
// so a test must not touch them while another thread uses the store.
class FakeStore : public INetworkSettingsStore {
 public:
  bool GetDhcpEnabled() override { return dhcp; }
  void SetDhcpEnabled(bool enabled) override { dhcp = enabled; }
  std::string GetIpAddr() override { return address; }
  void SetIpAddr(const std::string& a) override { address = a; }
  std::string GetIpNetmask() override { return netmask; }
  void SetIpNetmask(const std::string& m) override { netmask = m; }
  std::string GetIpGateway() override { return gateway; }
  void SetIpGateway(const std::string& g) override { gateway = g; }
  bool dhcp = true;
  std::string address = "0.0.0.0";
  std::string netmask = "255.255.255.0";
  std::string gateway = "0.0.0.0";
};

// Interfaces with their values; every change is recorded, a line each.
class FakeInterfaces : public INetworkInterfaceControl {
 public:
  // Looking up an unknown name gives an empty string but also adds an entry to the map, so even a
  // read changes it, and without the mutex.
  std::string GetAddress(const std::string& name) override { return addresses[name]; }
  std::string GetNetmask(const std::string& name) override { return netmasks[name]; }
  std::string GetDefaultGateway() override { return gateway; }
  // The setters record the call and report success but leave the maps alone, so GetAddress goes on
  // giving what the test put there. The netmask comes before the address here, while the recorded
  // line has the address first.
  bool SetAddress(const std::string& name, const std::string& netmask, const std::string& address) override {
    Record("address " + name + " " + address + " " + netmask);
    return true;
  }
  bool SetNetmask(const std::string& name, const std::string& netmask) override {
    Record("netmask " + name + " " + netmask);
    return true;
  }
  bool SetDefaultGateway(const std::string& g) override {
    Record("gateway " + g);
    return true;
  }
  void Record(const std::string& line) {
    // Guards the list of changes only; a test that reads it while other threads may still record
    // must take the same mutex.
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_back(line);
  }
  std::map<std::string, std::string> addresses;
  std::map<std::string, std::string> netmasks;
  std::string gateway;
  std::mutex mutex;
  std::vector<std::string> changes;
};

}  // namespace network_test
