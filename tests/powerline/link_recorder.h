// A delegate of the powerline manager that records each report it gets as
// one line ("up <name>", "down <name>", "reset <name>",
// "address <name> <address>"), readable from another thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "powerline/powerlinemanager.h"

namespace powerline_test {

class LinkRecorder : public NetworkMonitor::Delegate {
 public:
  void OnLinkUp(const std::string& name) override { Add("up " + name); }
  void OnLinkDown(const std::string& name) override { Add("down " + name); }
  void OnIPAddressChange(const std::string& name, const std::string& address) override {
    Add("address " + name + " " + address);
  }
  void OnLinkReset(const std::string& name) override { Add("reset " + name); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

}  // namespace powerline_test
