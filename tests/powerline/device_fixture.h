// A powerline device on the simulated chip's in-memory wire, on a fake
// clock and a fresh board root: the local chip at kChipMac, the network's
// coordinator chip at kCcoMac, the station's services recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "plcsim/plcsim.h"
#include "powerline/intellondevice.h"
#include "support/sim_root.h"
#include "support/trace_capture.h"
#include "twfc/boardidentity.h"

namespace powerline_test {

// Wires a device object to two simulated chips and replaces the station's services with lambdas
// that record their calls, so a test reads m_events and m_signals to see what the device asked
// for. SetUp leaves the local socket open and the peer address set, but no peer socket.
constexpr const char* kHostMac = "02:5a:45:00:00:03";
constexpr const char* kChipMac = "00:b0:52:00:00:01";
constexpr const char* kCcoMac = "00:b0:52:00:00:99";

class DeviceTest : public testsupport::SimRootTest {
 protected:
  DeviceTest() : m_chip(kChipMac), m_cco(kCcoMac), m_device("eth1", m_wire) {}

  void SetUp() override {
    BoardIdentity::ResetForTests();
    m_wire.Attach(&m_chip);
    m_wire.Attach(&m_cco);
    CIntellonDevice::Services services;
    // Read at each call, so a test can change m_mode after SetUp.
    services.connectionMode = [this] { return m_mode; };
    services.stopProcessWatchdog = [this] { m_events.push_back("watchdog stopped"); };
    services.startLocalChipReset = [this] { m_events.push_back("reset thread"); };
    services.afterReprogram = [this] { m_events.push_back("after reprogram"); };
    services.postSignalStrength = [this](int rate) { m_signals.push_back(rate); };
    m_device.SetServices(services);
    // Must come before the socket is opened, since the packet filter is set to the chip's address.
    m_device.SetMacAddresses(kHostMac, kChipMac);
    ASSERT_EQ(0, m_device.OpenSocketWithDevice());
    uint8_t cco[6];
    plcsim::ParseMac(kCcoMac, cco);
    m_device.SetPeerMacAddress(cco);
  }
  void TearDown() override { BoardIdentity::ResetForTests(); }

  int64_t ElapsedMs() { return (m_clock.clock().NowMicros() - m_start) / 1000; }
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : m_events) n += e == event;
    return n;
  }
  static plcsim::Fault Drop() {
    plcsim::Fault f;
    f.drop = true;
    return f;
  }

  // Declaration order counts: m_start reads the clock, and m_device, declared last, is destroyed
  // before the wire and chips it uses.
  platform::ScopedFakeClock m_clock;
  int64_t m_start = m_clock.clock().NowMicros();
  plcsim::SimHpavWire m_wire;
  plcsim::PlcChip m_chip;
  plcsim::PlcChip m_cco;
  int m_mode = 1;
  std::vector<std::string> m_events;
  std::vector<int> m_signals;  // every signal-strength post
  CIntellonDevice m_device;
};

}  // namespace powerline_test
