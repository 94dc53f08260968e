/*
 * Sends a tiny UDP datagram from a periodic scheduler action while a socket is open. Start opens
 * the socket and fills in the destination, Stop closes it, and Send, reached from the action or
 * from RunOnce, does the sending. The state they share sits behind one mutex, and the socket value
 * doubles as the running flag: kNoSocket means stopped. The action stays registered across stops
 * and is only suspended, so that Start can resume it.
 */
#include "pairing/dummytransmitter.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pairing/pairingstation.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"

namespace {
const char* const kCategory = "DualInterfaces";
}

// The scheduler owns the action (auto-delete); it shares the state with the
// transmitter, so the transmitter may go first.
class DummyTransmitter::Action : public FCPeriodicAction {
 public:
  explicit Action(std::shared_ptr<Shared> state)
      : FCPeriodicAction("DummyTransmitter", PTimeInterval(kPeriodMs)), m_state(std::move(state)) {}
  bool Run() override {
    DummyTransmitter::Send(*m_state);
    return true;
  }

 private:
  std::shared_ptr<Shared> m_state;
};

DummyTransmitter::DummyTransmitter(bool schedule, uint16_t port) : m_port(port), m_state(std::make_shared<Shared>()) {
  if (schedule) {
    m_action = new Action(m_state);
    if (!m_action->RegisterToScheduler(false)) {
      // Refused (logged by the scheduler): it never took the action over.
      delete m_action;
      m_action = nullptr;
    }
  }
}

DummyTransmitter::~DummyTransmitter() {
  Stop();
  // The action is not deleted here, because the scheduler owns it once registered. A turn that
  // still comes after Stop finds kNoSocket in the shared state, which the action's own shared_ptr
  // keeps alive.
  if (m_action != nullptr) m_action->Finish();
}

void DummyTransmitter::StopLocked(Shared& state) {
  if (state.socket != kNoSocket) ::close(state.socket);
  state.socket = kNoSocket;
}

bool DummyTransmitter::Start(const std::string& address) {
  Stop();
  if (!SystemUtils::IsIPv4Address(address) || address == "0.0.0.0") {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "DualInterfacesNetworkMonitor::DummyTransmitter::Start invalid remote IP address");
    return false;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "DualInterfacesNetworkMonitor::DummyTransmitter::Start remote ip=" << address);
  // Non-blocking, so that a full send buffer makes sendto fail at once instead of holding up the
  // scheduler thread.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "DualInterfacesNetworkMonitor::Unable to create dummy UDP socket");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->socket = fd;
    m_state->destination = sockaddr_in{};
    m_state->destination.sin_family = AF_INET;
    m_state->destination.sin_port = htons(m_port);
    ::inet_pton(AF_INET, address.c_str(), &m_state->destination.sin_addr);
  }
  // Resumed last, once socket and destination are both in place, so that the first turn has
  // something to send.
  if (m_action != nullptr) m_action->SetSuspended(false);
  return true;
}

void DummyTransmitter::Stop() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "DualInterfacesNetworkMonitor::DummyTransmitter::Stop");
  if (m_action != nullptr) m_action->SetSuspended(true);
  std::lock_guard<std::mutex> lock(m_state->mutex);
  StopLocked(*m_state);
}

void DummyTransmitter::RunOnce() { Send(*m_state); }

void DummyTransmitter::Send(Shared& state) {
  // Never wait on the scheduler thread: a Start or Stop in progress costs
  // this turn only.
  std::unique_lock<std::mutex> lock(state.mutex, std::try_to_lock);
  if (!lock.owns_lock() || state.socket == kNoSocket) return;
  static const uint8_t kZeros[4] = {0, 0, 0, 0};
  const ssize_t sent = ::sendto(state.socket, kZeros, sizeof(kZeros), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&state.destination), sizeof(state.destination));
  if (sent < 0) {
    // Saved first, since the trace and close calls below may change errno.
    const int error = errno;
    // A full send buffer only costs this datagram.
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    FC_TRACE(
        FC_TRACE_VERBOSE, kCategory,
        "DummyTransmitter::Run failed to send dummy message to OXR. errno=" << error << " socket=" << state.socket);
    // The action itself is not suspended here: its later turns return at the kNoSocket check until
    // Start opens a new socket.
    StopLocked(state);
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "DummyTransmitter::Run ending dummy transmiter action.");
  }
}

bool DummyTransmitter::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->socket != kNoSocket;
}

int DummyTransmitter::GetSocket() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->socket;
}
