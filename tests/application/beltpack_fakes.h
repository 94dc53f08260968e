// Recording fakes of what the beltpack application calls of the subsystems
// built after it: the network monitor, the program level control, the
// update client and the voice-client counters.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/beltpackservices.h"

namespace beltpack_test {

// Logs calls as text in one vector, arguments included, so a test can compare the whole sequence
// and its order in one step. GetLinkState stays out of the log: it is const and only reads what
// the test has set.
struct FakeNetwork : IBeltpackNetwork {
  int GetLinkState(Link link) const override { return states[link]; }
  uint32_t GetPairStatus(bool connected) override {
    calls.push_back(std::string("pairStatus ") + (connected ? "true" : "false"));
    // Two different values let a test tell from the posted status alone which argument was passed:
    // 3 for true, 1 for false.
    return connected ? 3 : 1;
  }
  void RenewIP() override { calls.push_back("renewIP"); }
  void TryCheckTransmitError() override { calls.push_back("checkTransmit"); }
  void SetLastConnectionAttemptUs(uint64_t micros) override { calls.push_back("attempt " + std::to_string(micros)); }
  void OnReconnectMonitorConnected() override { calls.push_back("monitorConnected"); }
  bool OnReconnectMonitorDisconnected() override {
    calls.push_back("monitorDisconnected");
    return notCausedByMonitor;
  }
  void SetPLStatisticsEnabled(bool enabled) override {
    calls.push_back(std::string("plStatistics ") + (enabled ? "true" : "false"));
  }
  void OnLinkUp(const std::string& label) override { calls.push_back("linkUp " + label); }
  void Start(const std::shared_ptr<CVoiceClient>&, const std::shared_ptr<CVoiceClient>&) override {
    calls.push_back("start");
  }
  void SubscribeReconnectMonitor() override { calls.push_back("subscribe"); }
  void UnsubscribeReconnectMonitor() override { calls.push_back("unsubscribe"); }
  void AttachPowerlineDevice(COxrHttpClient&) override { calls.push_back("powerline"); }
  // Indexed directly by Link, so its values must stay within 0 to 2. The starting 1 is not
  // kLinkUp: a reconnect request against an untouched fake stamps nothing.
  int states[3] = {1, 1, 1};
  // Answer of OnReconnectMonitorDisconnected. With powerline at 2 and DHCP powerline at 1, true
  // leads to renewIP and false to no action.
  bool notCausedByMonitor = true;
  std::vector<std::string> calls;
};

// Keys are logged by their decimal id, so a key built from 0x10001 appears as 65537.
struct FakeProgramLevel : IProgramLevelControl {
  void Start() override { calls.push_back("start"); }
  void Stop() override { calls.push_back("stop"); }
  void SetVoiceClients(const std::shared_ptr<CVoiceClient>&, const std::shared_ptr<CVoiceClient>&) override {
    calls.push_back("clients");
  }
  void SetProgramConference(const Presence::ProgramKey& program) override {
    calls.push_back("program " + std::to_string(program.GetId()));
  }
  void SetDimLevel(uint32_t ifbDim, const Presence::ConferenceKey& program) override {
    calls.push_back("dim " + std::to_string(ifbDim) + " " + std::to_string(program.GetId()));
  }
  void UnSetDimLevel(const Presence::ConferenceKey& program) override {
    calls.push_back("undim " + std::to_string(program.GetId()));
  }
  std::vector<std::string> calls;
};

// Refuses the host until a test sets accept. Calls are counted rather than logged, so their order
// among each other is not kept.
struct FakeSoftwareCheck : IHostSoftwareCheck {
  bool Verify() override {
    ++verifies;
    return accept;
  }
  void AbortConnection() override { ++aborts; }
  void ValidateRunningImage() override { ++validations; }
  int validations = 0;
  bool accept = false;
  int verifies = 0;
  int aborts = 0;
};

// Keeps the client index with each counter, in call order.
struct FakeInfo : IVoiceClientsInfo {
  void Count(int client, Counter counter) override { counts.push_back({client, counter}); }
  std::vector<std::pair<int, Counter>> counts;
};

}  // namespace beltpack_test
