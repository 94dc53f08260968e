// The request engine against the simulated chip on a fake clock: answers,
// silence, refused and late frames, the socket reset, the one repeat of
// connection mode 2, the peer chip and its silence, the socket opening steps
// and the local chip's reset command.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "platform/runner.h"
#include "platform/system.h"
#include "powerline/hpav.h"

using namespace powerline_test;
using powerline::hpav_get_confirmation;

namespace {

// Sends single requests through the device and checks the result, the number of receives, the fake
// time spent and what happened to the sockets. A request goes out, the engine polls for the
// answer, and a failed wait on the local socket closes and reopens it, which brings the state back
// to 2 if the reopen works. Requests to the peer use a short-lived socket and leave the local one
// alone. The wire's and chip's counters only grow, so tests with several requests compare
// differences.
class EngineTest : public DeviceTest {};

TEST_F(EngineTest, AnAnswerEndsTheRequestAtOnce) {
  EXPECT_EQ(2, m_device.GetApiState());
  EXPECT_EQ(1, m_device.SendOpCode(powerline::kHpavLinkStatus, nullptr));
  EXPECT_EQ(2, m_device.GetApiState());
  EXPECT_EQ(4u, hpav_get_confirmation()->command);
  // One receive and no elapsed time show that the engine looks for an answer before it waits.
  EXPECT_EQ(1, m_wire.receives);
  EXPECT_EQ(0, ElapsedMs());
  ASSERT_EQ(1u, m_wire.sent.size());
  // From the host interface to the chip.
  EXPECT_EQ(kChipMac, powerline::FormatMacAddress(m_wire.sent[0].data()));
  EXPECT_EQ(kHostMac, powerline::FormatMacAddress(m_wire.sent[0].data() + 6));
}

TEST_F(EngineTest, ASilentChipCosts31PollsAndResetsTheSocketRepeatedOnlyInMode2) {
  struct Case {
    int mode;
    int polls;
    int64_t ms;
    size_t requests;
  };
  // Each silent wait is 31 polls of 100 ms, so 3100 ms. Mode 2 sends the request a second time and
  // waits again: 62 polls, 6200 ms and two requests.
  for (const Case& c : {Case{0, 31, 3100, 1}, Case{1, 31, 3100, 1}, Case{2, 62, 6200, 2}}) {
    SCOPED_TRACE(c.mode);
    m_mode = c.mode;
    m_chip.SetStandingFault(0xA0B8, Drop());
    const int receives = m_wire.receives;
    const size_t requests = m_chip.Requests().size();
    const int closes = m_wire.closes;
    const int64_t start = m_clock.clock().NowMicros();
    TraceCapture trace;
    EXPECT_EQ(0, m_device.SendOpCode(powerline::kHpavLinkStatus, nullptr));
    EXPECT_EQ(c.polls, m_wire.receives - receives);
    EXPECT_EQ(c.ms, (m_clock.clock().NowMicros() - start) / 1000);
    EXPECT_EQ(c.requests, m_chip.Requests().size() - requests);
    // Each failed wait closes the socket and opens it again.
    EXPECT_EQ(static_cast<int>(c.requests), m_wire.closes - closes);
    // The count is back at one, so the reopen neither leaked the old socket nor left the device
    // without one.
    EXPECT_EQ(1, m_wire.OpenSockets());
    EXPECT_EQ(2, m_device.GetApiState());
    EXPECT_EQ(
        static_cast<int>(c.requests),
        trace.Count("No feedback for the last 3 seconds from the local powerline device (00:b0:52:00:00:01) !!!"));
    EXPECT_EQ(c.mode == 2 ? 1 : 0, trace.Count("SendOpCodeRepeat result is (0)"));
  }
}

TEST_F(EngineTest, OneLostConfirmationIsMadeGoodByTheRepeatOnlyInMode2) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    m_mode = mode;
    // The drop is queued, not standing: it takes the first request only, and the repeat that mode
    // 2 sends is answered.
    m_chip.QueueFault(Drop());
    TraceCapture trace;
    EXPECT_EQ(mode == 2 ? 1 : 0, m_device.SendOpCode(powerline::kHpavSoftwareVersion, nullptr));
    if (mode == 2) {
      EXPECT_FALSE(trace.Contains("Repeat: Powerline is not ready"));
      EXPECT_TRUE(trace.Contains("SendOpCodeRepeat result is (1)"));
    }
  }
}

TEST_F(EngineTest, AnAnswerDelayedWithinTheWaitIsTakenALaterOneIsNot) {
  m_chip.QueueFault([] {
    plcsim::Fault f;
    // 3050 ms falls inside the 31st poll, which runs from 3000 to 3100 ms. The 3200 ms used below
    // is past the end of the wait, so that request costs the full 3100 ms.
    f.delayMs = 3050;
    return f;
  }());
  EXPECT_EQ(1, m_device.SendOpCode(powerline::kHpavLinkStatus, nullptr));
  EXPECT_EQ(3050, ElapsedMs());

  m_chip.QueueFault([] {
    plcsim::Fault f;
    f.delayMs = 3200;
    return f;
  }());
  EXPECT_EQ(0, m_device.SendOpCode(powerline::kHpavLinkStatus, nullptr));
  EXPECT_EQ(3050 + 3100, ElapsedMs());
}

TEST_F(EngineTest, ARefusedFrameEndsTheWaitAtOnceAndResetsTheSocket) {
  // A module read confirmation whose bytes 31..32 are not the data length
  // plus 18.
  plcsim::Fault f;
  // For 100 data bytes the field has to be 118; flipping one bit is enough to make it disagree.
  f.corrupt = [](plcsim::Frame& frame) { frame[31] ^= 1; };
  m_chip.pib.assign(100, 1);
  m_chip.QueueFault(f);
  TraceCapture trace;
  const powerline::HpavData offset = powerline::HpavOffsetData(0);
  EXPECT_EQ(0, m_device.SendOpCode(powerline::kHpavModuleRead, offset.bytes));
  // The refusal is left in the shared record as an errno value, which tells it apart from silence.
  // It also ends the wait after a single receive instead of 31.
  EXPECT_EQ(EINVAL, hpav_get_confirmation()->status);
  EXPECT_EQ(1, m_wire.receives);
  EXPECT_EQ(0, ElapsedMs());
  EXPECT_EQ(1, m_wire.closes);
  EXPECT_TRUE(
      trace.Contains("Powerline chip's state machine failed to receive a valid answer from the local powerline device "
                     "(00:b0:52:00:00:01) !!!"));
}

TEST_F(EngineTest, ARepeatedAnswerIsALateConfirmationForTheNextRequest) {
  plcsim::Fault f;
  f.repeat = true;
  m_chip.QueueFault(f);
  EXPECT_EQ(1, m_device.SendOpCode(powerline::kHpavLinkStatus, nullptr));
  TraceCapture trace;
  // The second copy is still waiting on the socket: the receive takes it,
  // the command check refuses it, the socket is reset. Mode 2 does not
  // repeat a wrong answer.
  m_mode = 2;
  EXPECT_EQ(0, m_device.SendOpCode(powerline::kHpavSoftwareVersion, nullptr));
  EXPECT_TRUE(trace.Contains("We got an answer from powerline device but result operation code is BAD (4 vs 2) !!!"));
  EXPECT_FALSE(trace.Contains("SendOpCodeRepeat"));
  EXPECT_EQ(1, m_wire.closes);
  // The reset discarded the old socket together with anything queued on it, so the same request
  // now gets its own answer.
  EXPECT_EQ(1, m_device.SendOpCode(powerline::kHpavSoftwareVersion, nullptr));
}

TEST_F(EngineTest, AFailedSendResetsTheSocket) {
  // Mode 2 is set to show that a failed send is not repeated: there is one close, and the result
  // stays 0.
  m_mode = 2;
  m_wire.failSends = 1;
  TraceCapture trace;
  EXPECT_EQ(0, m_device.SendOpCode(powerline::kHpavSoftwareVersion, nullptr));
  EXPECT_TRUE(trace.Contains(
      "Powerline chip's state machine failed to send the OPCODE '2' to the powerline device (00:b0:52:00:00:01) !!!"));
  EXPECT_EQ(1, m_wire.closes);
  EXPECT_EQ(2, m_device.GetApiState());
  EXPECT_TRUE(m_chip.Requests().empty());
}

TEST_F(EngineTest, ARequestAfterAFailedReopenSaysTheChipIsNotReady) {
  m_chip.QueueFault(Drop());
  // Fails a single open. The socket from SetUp is already open, so the request itself still goes
  // out.
  m_wire.failOpenAt = powerline::IHpavWire::OpenStep::kSocket;
  // failOpenAt applies to the next open: the reopen after the silent wait.
  EXPECT_EQ(0, m_device.SendOpCode(powerline::kHpavLinkStatus, nullptr));
  // State 0 instead of the usual 2 shows that the device has no usable socket, which is what the
  // next request reports.
  EXPECT_EQ(0, m_device.GetApiState());
  TraceCapture trace;
  EXPECT_EQ(0, m_device.SendOpCode(powerline::kHpavLinkStatus, nullptr));
  EXPECT_TRUE(trace.Contains("Powerline chip is not ready (state is Invalid), so resetting its engine..."));
}

TEST_F(EngineTest, ThePeerChipAnswersOnASocketOfItsOwnClosedAfterwards) {
  TraceCapture trace;
  EXPECT_EQ(1, m_device.SendOpCodeToPeerDevice(powerline::kHpavNetworkInfoV1, nullptr));
  EXPECT_EQ(16u, hpav_get_confirmation()->command);
  // -1 means that no peer socket is held; the one socket still open on the wire is the local one.
  EXPECT_EQ(-1, m_device.GetPeerSocket());
  EXPECT_EQ(1, m_wire.OpenSockets());
  EXPECT_EQ(1u, m_cco.Requests().size());
  EXPECT_TRUE(m_chip.Requests().empty());
  EXPECT_TRUE(trace.Contains("Socket closed with the peer powerline device (00:b0:52:00:00:99) !!!"));
  EXPECT_EQ(0, Count("reset thread"));
}

TEST_F(EngineTest, ASilentPeerStartsOneLocalResetPerFailedRequest) {
  // The coordinator's answer comes from another address: the peer socket's
  // filter keeps it out, as the raw socket's does.
  plcsim::Fault forged;
  // The coordinator does answer, but from an address that the filter rejects, so to the engine it
  // looks like silence.
  forged.forgeSource = true;
  plcsim::ParseMac("00:b0:52:00:00:42", forged.forgedSource);
  m_cco.SetStandingFault(0xA000, forged);
  for (int request = 1; request <= 2; ++request) {
    TraceCapture trace;
    const int receives = m_wire.receives;
    EXPECT_EQ(0, m_device.SendOpCodeToPeerDevice(powerline::kHpavSoftwareVersion, nullptr));
    EXPECT_EQ(31, m_wire.receives - receives);
    // The reset service is called once for each failed request, not once for each poll, so the
    // count equals the request number.
    EXPECT_EQ(request, Count("reset thread"));
    EXPECT_EQ(-1, m_device.GetPeerSocket());
    EXPECT_TRUE(
        trace.Contains("No feedback for the last 3 seconds from the peer powerline device (00:b0:52:00:00:99) !!!"));
  }
  EXPECT_EQ(6200, ElapsedMs());
  // The local socket was left alone.
  EXPECT_EQ(2, m_device.GetApiState());
  EXPECT_EQ(1, m_wire.OpenSockets());
}

TEST_F(EngineTest, APeerSocketThatCannotBeOpenedFailsTheRequest) {
  // The filter step comes after the descriptor exists, so this failure also tests that the
  // descriptor is given up.
  m_wire.failOpenAt = powerline::IHpavWire::OpenStep::kFilter;
  TraceCapture trace;
  EXPECT_EQ(0, m_device.SendOpCodeToPeerDevice(powerline::kHpavSoftwareVersion, nullptr));
  EXPECT_TRUE(trace.Contains("Can't Send OpCode commannd To Peer Device, failed to open socket"));
  EXPECT_TRUE(
      trace.Contains("CIntellonDevice::OpenSocketWithPeerDevice - Can't add packet filtering on peer device to eth1"));
  // The descriptor the failed open left is not kept.
  EXPECT_EQ(1, m_wire.OpenSockets());
  EXPECT_EQ(-1, m_device.GetPeerSocket());
}

TEST_F(EngineTest, EachFailedOpeningStepIsLoggedAndItsDescriptorClosedLater) {
  using Step = powerline::IHpavWire::OpenStep;
  const std::vector<std::pair<Step, const char*>> cases = {
      {Step::kRefused, "raw frames are not allowed here"},
      {Step::kSocket, "CIntellonDevice::OpenSocketWithDevice - Can't open a socket for eth1"},
      {Step::kInterfaceIndex, "CIntellonDevice::OpenSocketWithDevice - Can't get the interface index for eth1"},
      {Step::kHardwareAddress, "CIntellonDevice::OpenSocketWithDevice - Can't get the hardware address for eth1"},
      {Step::kFilter, "CIntellonDevice::OpenSocketWithDevice - Can't add packet filtering to eth1"},
      {Step::kBind, "CIntellonDevice::OpenSocketWithDevice - Can't bind socket to eth1"},
  };
  for (const auto& [step, text] : cases) {
    SCOPED_TRACE(text);
    // Each case starts without a socket, so the count below can only come from the failed open.
    m_device.CloseSocketWithDevice();
    m_wire.failOpenAt = step;
    TraceCapture trace;
    EXPECT_EQ(-1, m_device.OpenSocketWithDevice());
    EXPECT_TRUE(trace.Contains(text));
    EXPECT_EQ(0, m_device.GetApiState());
    // Relies on the enum order: kRefused and kSocket fail before there is a descriptor, the later
    // steps after. A later failure leaves its descriptor open until CloseSocketWithDevice, which
    // is why a caller still has to close after a failed open.
    const bool gotDescriptor = step > Step::kSocket;
    EXPECT_EQ(gotDescriptor ? 1 : 0, m_wire.OpenSockets());
    m_device.CloseSocketWithDevice();
    EXPECT_EQ(0, m_wire.OpenSockets());
  }
  TraceCapture trace;
  // An ordinary open after all the failures shows that none of them left anything behind that
  // blocks the next one.
  EXPECT_EQ(0, m_device.OpenSocketWithDevice());
  EXPECT_TRUE(trace.Contains("got interface index 2 for interface name eth1"));
  EXPECT_TRUE(trace.Contains("got hardware address 02:5a:45:00:00:03 for interface name eth1"));
  EXPECT_TRUE(trace.Contains("packet filtering enabled from incomming MAC address 00:b0:52:00:00:01"));
  EXPECT_TRUE(trace.Contains("opened with the powerline device (00:b0:52:00:00:01) !!!"));
  EXPECT_EQ(2, m_device.GetApiState());
}

TEST_F(EngineTest, StateNames) {
  // 0 is Invalid by definition; 4 and -1 are out of range and fall back to the same name.
  const std::vector<std::pair<int, std::string>> names = {{0, "Invalid"}, {1, "Busy"},    {2, "OK"},
                                                          {3, "Error"},   {4, "Invalid"}, {-1, "Invalid"}};
  for (const auto& [state, name] : names) EXPECT_EQ(name, CIntellonDevice::GetStateName(state)) << state;
}

TEST_F(EngineTest, TheLocalChipResetRunsItsCommandOnlyOnTheBeltpack) {
  CIntellonDevice::ResetLocalPowerlineChip();
  EXPECT_EQ("/usr/sbin/powerlineReset -Q reset_flash\n", Read("/var/log/commands.log"));

  Write("/var/log/commands.log", "");
  Write("/proc/cmdline", "bversion=sim dpl_processor_board_type=masterstation serial_number=SIM1\n");
  // The board identity is held between calls, so it has to be reset before the new board type in
  // /proc/cmdline takes effect.
  BoardIdentity::ResetForTests();
  ::testing::internal::CaptureStderr();
  CIntellonDevice::ResetLocalPowerlineChip();
  ::testing::internal::GetCapturedStderr();
  // The log was emptied above, so an empty log shows that no command was run for a master station.
  EXPECT_EQ("", Read("/var/log/commands.log"));
}

TEST(RawWire, IsRefusedOutsideANetworkNamespaceOfOurOwn) {
  if (platform::NetworkChangesAllowed()) GTEST_SKIP() << "this test program runs in a namespace of its own";
  // Built without a simulated wire, so this goes to the real raw-socket path. That is why the test
  // is skipped where network changes are allowed.
  CIntellonDevice device("eth1");
  device.SetMacAddresses(kHostMac, kChipMac);
  TraceCapture trace;
  EXPECT_EQ(-1, device.OpenSocketWithDevice());
  EXPECT_EQ(-1, device.GetLocalSocket());
  EXPECT_TRUE(trace.Contains("raw frames are not allowed here"));
}

}  // namespace
