// The request engine of the powerline device: sockets, send, wait, repeat
// and reset.
#include "powerline/intellondevice.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/config/zelconfig.h"
#include "platform/runner.h"
#include "runtime/threadstart.h"
#include "twfc/boardidentity.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

using powerline::IHpavWire;

namespace {

constexpr const char* kCategory = "ZEL-Powerline-API";
// A request waits for its confirmation in this many polls of this length.
constexpr int kAnswerPolls = 31;
constexpr int kPollMs = 100;

}  // namespace

// Opens nothing yet. SetMacAddresses has to come before OpenSocketWithDevice, because the socket's
// filter is built from m_chipMac. Installing the defaults here lets later code call the services
// without testing them, except for the watchdog stopper.
CIntellonDevice::CIntellonDevice(const std::string& interfaceName, powerline::IHpavWire& wire)
    : m_interfaceName(interfaceName.substr(0, 16)), m_wire(wire) {
  SetServices(Services());
}

// Statistics are stopped first, while the sockets are still open. The test on the peer socket
// merely avoids a closing trace for a socket that is not there.
CIntellonDevice::~CIntellonDevice() {
  StopStatistics();
  if (m_peerSocket >= 0) CloseSocketWithPeerDevice();
  CloseSocketWithDevice();
}

// Merges rather than replaces: a function left empty in the argument keeps the one already
// installed, and a default goes in only where there is none yet. A caller can thus override a
// single service and leave the others alone.
void CIntellonDevice::SetServices(const Services& services) {
  if (services.connectionMode) {
    m_services.connectionMode = services.connectionMode;
  } else if (!m_services.connectionMode) {
    m_services.connectionMode = [] { return ThreadSafeSingleton<ZELConfig>::Instance().GetConnectionMode(); };
  }
  // The one service without a default, which is why ReprogramDevice tests it before the call.
  if (services.stopProcessWatchdog) m_services.stopProcessWatchdog = services.stopProcessWatchdog;
  if (services.startLocalChipReset) {
    m_services.startLocalChipReset = services.startLocalChipReset;
  } else if (!m_services.startLocalChipReset) {
    // A thread of its own lets the request that found the peer silent return without waiting for
    // the reset program. The function uses no member data, so the thread does not depend on this
    // object's lifetime.
    m_services.startLocalChipReset = [] {
      pruntime::StartThread(pruntime::ThreadOptions().Detached(), &CIntellonDevice::ResetLocalPowerlineChip);
    };
  }
  if (services.postSignalStrength) {
    m_services.postSignalStrength = services.postSignalStrength;
  } else if (!m_services.postSignalStrength) {
    // The display's keyset view turns the rate into bars.
    m_services.postSignalStrength = [](int rate) {
      fcPostEvent(new fcEventUI(fcEventUI::uiUpdateSignalStrength, rate));
    };
  }
  if (services.afterReprogram) {
    m_services.afterReprogram = services.afterReprogram;
  } else if (!m_services.afterReprogram) {
    // Never returns, which holds the thread that called ReprogramDevice. Whoever needs control
    // back must install a function that returns.
    m_services.afterReprogram = [] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
  }
}

// Text that does not parse leaves the address all zero. The host address given here lasts until
// OpenSocketWithDevice replaces it with the interface's own.
void CIntellonDevice::SetMacAddresses(const std::string& hostMac, const std::string& chipMac) {
  powerline::MACAsciiToInteger(hostMac, m_hostMac);
  powerline::MACAsciiToInteger(chipMac, m_chipMac);
}

// Must be set before SendOpCodeToPeerDevice, which uses it both as the filter of the peer socket
// and as the destination.
void CIntellonDevice::SetPeerMacAddress(const uint8_t mac[6]) { std::memcpy(m_peerMac, mac, 6); }

// For the traces only. The closed state has no case of its own, so a request made after a failed
// reopen is traced with "Invalid".
const char* CIntellonDevice::GetStateName(int state) {
  switch (state) {
    case kStateBusy:
      return "Busy";
    case kStateOk:
      return "OK";
    case kStateError:
      return "Error";
    default:
      return "Invalid";
  }
}

// Returns 0 once the socket is bound, else -1. The wire does all steps in one call; the traces
// afterwards replay them from failedAt, so that the log reads as if each step had been reported
// when it happened. Close an earlier socket first, since its descriptor is overwritten here.
int CIntellonDevice::OpenSocketWithDevice() {
  const std::string& name = m_interfaceName;
  const std::string prefix = "CIntellonDevice::OpenSocketWithDevice - ";
  IHpavWire::OpenResult r = m_wire.Open(name, m_chipMac);
  // Kept even when a later step failed, so that the next CloseSocketWithDevice releases it.
  if (r.fd >= 0) m_localSocket = r.fd;
  using Step = IHpavWire::OpenStep;
  if (r.failedAt == Step::kRefused) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             prefix << "raw frames are not allowed here (no network namespace of our own), " << name << " left alone");
  }
  // Relies on the order of OpenStep: kRefused comes before kSocket, so a refused open gets its own
  // trace and then this one too. Reordering the enumeration would break the comparison.
  if (r.failedAt <= Step::kSocket) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't open a socket for " << name);
    return -1;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, prefix << "requesting interface index for interface name " << name);
  if (r.failedAt == Step::kInterfaceIndex) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't get the interface index for " << name);
    return -1;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           prefix << "got interface index " << r.interfaceIndex << " for interface name " << name);
  if (r.failedAt == Step::kHardwareAddress) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't get the hardware address for " << name);
    return -1;
  }
  {
    // The lock covers just the copy and is released before the trace below asks for the address
    // text.
    std::lock_guard<std::mutex> lock(m_ccoMutex);
    std::memcpy(m_hostMac, r.hostMac, 6);
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           prefix << "got hardware address " << GetHostMacText() << " for interface name " << name);
  if (r.failedAt == Step::kFilter) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't add packet filtering to " << name);
    return -1;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           prefix << "packet filtering enabled from incomming MAC address " << GetDeviceMacText()
                  << " for interface name " << name);
  if (r.failedAt == Step::kBind) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't bind socket to " << name);
    return -1;
  }
  // Reached only when every step succeeded. The failing returns above leave the state as it was,
  // which after a reset is kStateClosed.
  m_apiState = kStateOk;
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "Socket " << m_localSocket << " opened with the powerline device (" << GetDeviceMacText() << ") !!!");
  return 0;
}

// May be called with no socket open: the wire is then not touched, and the state still becomes
// kStateClosed.
void CIntellonDevice::CloseSocketWithDevice() {
  // Remembered for the trace, as the member is already -1 by then.
  const int old = m_localSocket;
  if (m_localSocket >= 0) m_wire.Close(m_localSocket);
  m_localSocket = -1;
  m_apiState = kStateClosed;
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "Socket " << old << " closed with the powerline device (" << GetDeviceMacText() << ") !!!");
}

// Follows the same steps as OpenSocketWithDevice with the peer's address in the filter, but
// touches neither m_apiState nor m_hostMac: the interface address found here is only traced. On
// failure a descriptor may remain in m_peerSocket, and the caller has to close it.
int CIntellonDevice::OpenSocketWithPeerDevice() {
  const std::string& name = m_interfaceName;
  const std::string prefix = "CIntellonDevice::OpenSocketWithPeerDevice - ";
  IHpavWire::OpenResult r = m_wire.Open(name, m_peerMac);
  if (r.fd >= 0) m_peerSocket = r.fd;
  using Step = IHpavWire::OpenStep;
  if (r.failedAt == Step::kRefused) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             prefix << "raw frames are not allowed here (no network namespace of our own), " << name << " left alone");
  }
  if (r.failedAt <= Step::kSocket) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't open a socket for peer device and " << name);
    return -1;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, prefix << "requesting interface index for peer interface name and " << name);
  if (r.failedAt == Step::kInterfaceIndex) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't get the interface index for peer device and " << name);
    return -1;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           prefix << "got interface index " << r.interfaceIndex << " for interface name " << name);
  if (r.failedAt == Step::kHardwareAddress) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't get the hardware address for peer device and " << name);
    return -1;
  }
  FC_TRACE(
      FC_TRACE_VERBOSE, kCategory,
      prefix << "got hardware address " << powerline::FormatMacAddress(r.hostMac) << " for interface name " << name);
  if (r.failedAt == Step::kFilter) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't add packet filtering on peer device to " << name);
    return -1;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           prefix << "packet filtering enabled from incomming MAC address " << GetPeerMacText()
                  << " for interface name " << name);
  if (r.failedAt == Step::kBind) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << "Can't bind socket on peer device to " << name);
    return -1;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Socket opened with the powerline device (" << GetPeerMacText() << ") !!!");
  return 0;
}

void CIntellonDevice::CloseSocketWithPeerDevice() {
  if (m_peerSocket >= 0) m_wire.Close(m_peerSocket);
  m_peerSocket = -1;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "Socket closed with the peer powerline device (" << GetPeerMacText() << ") !!!");
}

// Waits at most 31 times 100 ms, so 3.1 seconds. Only a time-out of a single poll goes on to the
// next one; a frame that was refused or a failed wait ends it at once. The answer itself is left
// in the shared confirmation record.
CIntellonDevice::WaitResult CIntellonDevice::WaitForAnswer(int fd) {
  for (int poll = 0; poll < kAnswerPolls; ++poll) {
    int n = m_wire.Receive(fd, kPollMs);
    if (n > 0) return WaitResult::kAnswer;
    if (n < 0) return WaitResult::kRefused;
  }
  return WaitResult::kSilent;
}

// Drops the old socket together with any frames still queued on it, so a late confirmation cannot
// be taken for the answer to the next request. The result of the open is ignored because the state
// shows it: kStateOk when it worked, kStateClosed when not.
void CIntellonDevice::ResetLocalSocket() {
  CloseSocketWithDevice();
  OpenSocketWithDevice();
}

// On failure the socket has already been replaced when this returns false, so the caller can send
// again without further preparation.
bool CIntellonDevice::WaitForDeviceAnswer() {
  switch (WaitForAnswer(m_localSocket)) {
    case WaitResult::kAnswer:
      m_apiState = kStateOk;
      return true;
    case WaitResult::kRefused:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "Powerline chip's state machine failed to receive a valid answer from the local powerline device ("
                   << GetDeviceMacText() << ") !!!");
      break;
    case WaitResult::kSilent:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "No feedback for the last 3 seconds from the local powerline device (" << GetDeviceMacText() << ") !!!");
      break;
  }
  // Short-lived: the reset on the next line sets the state anew.
  m_apiState = kStateError;
  ResetLocalSocket();
  return false;
}

// The one path of local requests: send, wait, compare the command number. It returns 1 with the
// answer in the confirmation record, or 0 after the socket has been reset. The repeat flag changes
// the trace texts and forbids another repeat, so one request is sent twice at most and a silent
// chip costs about 6.2 seconds in the worst case.
int CIntellonDevice::SendLocal(int command, const uint8_t* data, bool repeat) {
  // Only traced, the request goes on. If the socket is closed, the send below fails and its error
  // path opens a new one, so a later request can succeed.
  if (m_apiState != kStateOk) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             (repeat ? "Repeat: Powerline is not ready (state is " : "Powerline chip is not ready (state is ")
                 << GetStateName(m_apiState) << "), so resetting its engine...");
  }
  m_apiState = kStateBusy;
  if (m_wire.Send(m_localSocket, m_hostMac, m_chipMac, command, data) != 0) {
    if (repeat) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "Repeat: Powerline state machine failed to send the OPCODE '" << command << "' to device ("
                                                                             << GetDeviceMacText() << ") !!!");
    } else {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "Powerline chip's state machine failed to send the OPCODE '" << command << "' to the powerline device ("
                                                                            << GetDeviceMacText() << ") !!!");
    }
    // A failed send is not repeated, but the fresh socket is there for the next request.
    m_apiState = kStateError;
    ResetLocalSocket();
    return 0;
  }
  if (!WaitForDeviceAnswer()) {
    // A lost confirmation is worth a second try only where the powerline
    // link runs DHCP towards a coordinator of another make.
    if (!repeat && m_services.connectionMode() == 2) {
      // Runs on the socket that WaitForDeviceAnswer has just reopened. It calls back into
      // SendLocal with repeat set, which ends the recursion after one level.
      int result = SendOpCodeRepeat(command, data);
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "SendOpCodeRepeat result is (" << result << ")");
      return result;
    }
    return 0;
  }
  // A well-formed confirmation may still belong to another request. It is treated like a failure,
  // with a reset but without a repeat.
  const uint32_t got = powerline::hpav_get_confirmation()->command;
  if (got != static_cast<uint32_t>(command)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             (repeat ? "Repeat: operation code is BAD ("
                     : "We got an answer from powerline device but result operation code is BAD (")
                 << got << " vs " << command << ") !!!");
    m_apiState = kStateError;
    ResetLocalSocket();
    return 0;
  }
  return 1;
}

int CIntellonDevice::SendOpCode(int command, const uint8_t* data) { return SendLocal(command, data, false); }

int CIntellonDevice::SendOpCodeRepeat(int command, const uint8_t* data) { return SendLocal(command, data, true); }

// Closes the peer socket on every way out, so the caller must not use it afterwards. An answer
// also sets the shared state to kStateOk; a failure leaves that state and the local socket alone.
int CIntellonDevice::WaitForPeerDeviceAnswer() {
  switch (WaitForAnswer(m_peerSocket)) {
    case WaitResult::kAnswer:
      CloseSocketWithPeerDevice();
      m_apiState = kStateOk;
      return 1;
    case WaitResult::kRefused:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "Powerline chip's state machine failed to receive a valid answer from the peer powerline device ("
                   << GetPeerMacText() << ") !!!");
      break;
    case WaitResult::kSilent:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "No feedback for the last 3 seconds from the peer powerline device (" << GetPeerMacText() << ") !!!");
      // Only silence starts the reset of the local chip. A refused frame shows that something did
      // come back over the line.
      m_services.startLocalChipReset();
      break;
  }
  CloseSocketWithPeerDevice();
  return 0;
}

// Opens a socket for this one request and has it closed again before returning, whatever the
// outcome. Returns 1 with the answer in the same confirmation record that local requests use, so
// the two kinds must not overlap and the payload must be read before the next request.
int CIntellonDevice::SendOpCodeToPeerDevice(int command, const uint8_t* data) {
  if (OpenSocketWithPeerDevice() != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Can't Send OpCode commannd To Peer Device, failed to open socket");
    // What a failed step left open is not kept for the next request.
    CloseSocketWithPeerDevice();
    return 0;
  }
  // The source address is m_hostMac as the local open or SetMacAddresses left it, not the one the
  // peer open has just found.
  if (m_wire.Send(m_peerSocket, m_hostMac, m_peerMac, command, data) != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "Powerline chip's state machine failed to send the OPCODE '" << command << "' to the powerline device ("
                                                                          << GetPeerMacText() << ") !!!");
    CloseSocketWithPeerDevice();
    return 0;
  }
  if (!WaitForPeerDeviceAnswer()) return 0;
  // The socket is closed by now, but the record is separate from it and still holds the answer.
  const uint32_t got = powerline::hpav_get_confirmation()->command;
  if (got != static_cast<uint32_t>(command)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "We got an answer from powerline device but result operation code is BAD (" << got << " vs " << command
                                                                                         << ") !!!");
    return 0;
  }
  return 1;
}

// Runs an external program and waits for it, so it belongs on a thread of its own, as the default
// service arranges. Failure is only traced; nobody is told the outcome.
void CIntellonDevice::ResetLocalPowerlineChip() {
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "Reseting local powerline chip on endpoint because of a failure to get the feedback from peer PLC");
  // The trace above appears on every board, the reset itself happens on this board type alone.
  if (BoardIdentity::GetBoardType() != BoardIdentity::kBoardBeltpack) return;
  platform::CommandResult r =
      platform::Runner().Run(platform::ProgramCommand("/usr/sbin/powerlineReset", {"-Q", "reset_flash"}), 60000);
  if (!r.ok()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CIntellonDevice::ResetLocalPowerlineChip: the reset ended with status " << r.status);
  }
}
