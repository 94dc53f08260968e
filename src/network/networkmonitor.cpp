/*
 * Follows the kernel's IPv4 address changes on a netlink socket, keeps a table of interface names
 * and addresses, and tells the delegates. The monitor thread polls the socket and passes each
 * kernel datagram through HandleDatagram to a Walker, which updates the table and notifies the
 * active delegates. An added delegate first waits in the incoming list; on an idle read, once the
 * activation check agrees, it hears the table replayed and becomes active. Code that holds both
 * list locks takes the active one first, and delegates are called without the table lock.
 */
#include "network/networkmonitor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iomanip>

#include "network/netlinkwalk.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kCategory = "Collections";
constexpr size_t kDatagramSize = 4096;
// The kernel's IPv4 address group (RTMGRP_IPV4_IFADDR).
constexpr uint32_t kAddressGroup = 0x10;

// The position in the array is the attribute number, so the order is fixed: 2 gives IFA_LOCAL, 6
// the last name, and 7 or more gives null, which OnOtherAttribute reports as unknown.
const char* AttributeName(uint16_t type) {
  static const char* const names[] = {"IFA_UNSPEC",    "IFA_ADDRESS", "IFA_LOCAL",    "IFA_LABEL",
                                      "IFA_BROADCAST", "IFA_ANYCAST", "IFA_CACHEINFO"};
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : nullptr;
}

std::string Dotted(const uint8_t address[4]) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, address, text, sizeof(text));
  return text;
}

}  // namespace

// Applies one datagram's messages to the table and the delegates, in order.
class NetworkMonitor::Walker : public network::NetlinkVisitor {
 public:
  explicit Walker(NetworkMonitor& monitor) : m_monitor(monitor) {}

  void OnLink(bool added) override {
    // Link messages are not decoded: the socket does not subscribe to them,
    // and one that comes anyway stands for the station's Ethernet port.
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "NETLINK message data: " << (added ? "RTM_NEWLINK" : "RTM_DELLINK") << " received !!!");
    // Called before the table lock is taken: the mutex is not recursive, so a delegate that calls
    // GetInterfaces would otherwise deadlock. Such a delegate still sees the table as it was
    // before this message.
    m_monitor.OnLinkUpDown("eth0", added);
    std::lock_guard<std::mutex> lock(m_monitor.m_tableMutex);
    if (added) {
      // The name stays listed without an address until an address message fills it in.
      m_monitor.m_table["eth0"].clear();
    } else {
      m_monitor.m_table.erase("eth0");
    }
  }

  void OnAddressMessage(bool added) override {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "NETLINK message data: " << (added ? "RTM_NEWADDR" : "RTM_DELADDR") << " received !!!");
  }

  void OnOtherFamilyAddress(bool added) override {
    OnAddressMessage(added);
    FC_TRACE(FC_TRACE_ERROR, kCategory, "IPv6 related message received --> unexpected !!!");
  }

  void OnLocalAddress(bool added, uint32_t index, uint8_t prefixLength, const uint8_t address[4]) override {
    const std::string name = m_monitor.InterfaceName(index);
    // The table and the delegates go by name; without one there is no key to store the address
    // under.
    if (name.empty()) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "NetworkMonitor - IPv4 address message for interface index " << index << " without a name: ignored");
      return;
    }
    const std::string dotted = Dotted(address);
    // Copies that outlive the lock: the choice of notification below still needs the earlier
    // address after the entry has been overwritten or cleared.
    std::string old;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(m_monitor.m_tableMutex);
      auto it = m_monitor.m_table.find(name);
      if (it != m_monitor.m_table.end()) {
        old = it->second;
        known = true;
      }
      if (added) {
        if (known && old == dotted) {
          FC_TRACE(FC_TRACE_DETAIL, kCategory,
                   "IPv4 local address updated for interface '"
                       << name << "' but is identical as before --> nothing to do !!!");
          return;
        }
        m_monitor.m_table[name] = dotted;
      } else if (known && old == dotted) {
        // Only the current address can be withdrawn. With A stored, a message adding B stores B; a
        // later deletion of A finds B and leaves it alone. The name is kept, so the same address
        // counts as a change when it returns.
        it->second.clear();
      }
    }
    const std::string shownOld = old.empty() ? std::string("N/A") : old;
    if (added) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "IPv4 local address updated for interface '" << name << "' : " << shownOld << " --> " << dotted
                                                            << " (mask is " << static_cast<int>(prefixLength)
                                                            << " bits)");
      m_monitor.OnIPAddressChange(name, dotted);
    } else if (known && old == dotted) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "IPv4 local address deleted for interface '" << name << "' : " << dotted << " --> 0.0.0.0");
      // Delegates get the all-zero address for "no address", while the table holds an empty
      // string.
      m_monitor.OnIPAddressChange(name, "0.0.0.0");
    } else {
      // An address that is not the current one went: nothing changes.
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "IPv4 local address deleted for interface '" << name << "' : " << shownOld << " --> 0.0.0.0");
    }
  }

  void OnOtherAttribute(uint16_t type, size_t payloadLength) override {
    if (const char* known = AttributeName(type)) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               known << " received with a length of " << payloadLength << " bytes but is not supported !!!");
    } else {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "Unknown attribute received with a length of " << payloadLength << " bytes but is not supported !!!");
    }
  }

  void OnRoute(bool added) override {
    FC_TRACE(
        FC_TRACE_DETAIL, kCategory,
        "NETLINK message data: " << (added ? "RTM_NEWROUTE" : "RTM_DELROUTE") << " received but not supported !!!");
  }

  void OnOtherMessage(uint16_t type) override {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "NETLINK message received but not supported --> ID is " << type);
  }

 private:
  NetworkMonitor& m_monitor;
};

NetworkMonitor::NetworkMonitor() : NetworkMonitor(Options()) {}

NetworkMonitor::NetworkMonitor(Options options) : m_options(std::move(options)) {
  if (!m_options.startThread) return;
  // Must exist before the thread starts, as Main polls its read end. It is non-blocking so that
  // the destructor's write cannot hang on a full pipe.
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "NetworkMonitor - no wake-up pipe: the monitor does not run");
    m_wake[0] = m_wake[1] = -1;
    return;
  }
  m_thread = pruntime::StartThread(pruntime::ThreadOptions("NetworkMonitor"), [this] { Main(); });
}

// The order matters: set the flag, wake the thread from Pause or poll, join it, and only then
// close the descriptors, since the thread uses them until it ends.
NetworkMonitor::~NetworkMonitor() {
  {
    // Pause tests the flag under this mutex; setting it without the lock could let the
    // notification fall between that test and the wait, and be lost.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_stopping = true;
  }
  m_stateChanged.notify_all();
  if (m_wake[1] >= 0) {
    const char stop = 's';
    if (::write(m_wake[1], &stop, 1) < 0) {
      // The pipe is full or gone: the thread still sees m_stopping within
      // one read time-out.
    }
  }
  if (m_thread.joinable()) m_thread.join();
  if (m_socket >= 0) ::close(m_socket);
  m_socket = -1;
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// A failure after the socket call leaves m_socket open; the destructor closes it.
bool NetworkMonitor::OpenSocket() {
  m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (m_socket < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "NetworkMonitor::Main - couldn't open NETLINK_ROUTE socket !!!");
    return false;
  }
  // The read waits in poll with the time-out (so that the stop can wake it);
  // the socket option stays as a bound for a read that poll let through.
  struct timeval timeout = {1, 0};
  if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "NetworkMonitor::Main - couldn't set socket option SO_RCVTIMEO !!!");
    return false;
  }
  struct sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  // Port id 0 asks the kernel to assign one.
  local.nl_pid = 0;
  local.nl_groups = kAddressGroup;
  if (::bind(m_socket, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "NetworkMonitor::Main - couldn't bind NETLINK_ROUTE socket !!!");
    return false;
  }
  return true;
}

void NetworkMonitor::Main() {
  FC_TRACE(FC_TRACE_BANNER, kCategory,
           "NetworkMonitor::Main - PID:" << ::getpid() << " - TID:0x" << std::hex << std::setw(8) << std::setfill('0')
                                         << static_cast<unsigned long>(::pthread_self()));
  // Without a socket the thread ends and m_listening stays false, so WaitUntilListening runs into
  // its time-out.
  if (!OpenSocket()) return;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Set only after the bind: from then on the kernel queues address changes for this socket, so
    // one made after WaitUntilListening succeeds is kept even if the thread is not yet in poll.
    m_listening = true;
  }
  m_stateChanged.notify_all();

  std::vector<uint8_t> buffer(kDatagramSize);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      if (m_stopping) break;
    }
    struct pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // The time-out also paces the activation of delegates: on a quiet socket, each one that runs
    // out leads to UpdateAllDelegates.
    const int ready = ::poll(fds, 2, m_options.receiveTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // The byte need not be read: the destructor sets m_stopping before writing it, so the test at
    // the top of the loop ends the thread.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) continue;  // the stop
    if (ready == 0) {
      UpdateAllDelegates();
      continue;
    }
    struct sockaddr_nl sender = {};
    struct iovec io = {buffer.data(), buffer.size()};
    struct msghdr message = {};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(m_socket, &message, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      UpdateAllDelegates();
      continue;
    }
    if (n <= 0) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "NETLINK packet RX from kernel is empty or the reading failed !!!");
      // Keeps a lasting read error from spinning the loop; a stop cuts the wait short.
      Pause(1000);
      continue;
    }
    // Only the kernel speaks on this socket; a datagram from a process of
    // the namespace (port id other than 0) is not an address change.
    if (sender.nl_pid != 0) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "NetworkMonitor::Main - NETLINK datagram from port " << sender.nl_pid << " ignored");
      continue;
    }
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "NETLINK packet RX from kernel: msg_len " << n << ", msg_flags " << message.msg_flags);
    HandleDatagram(buffer.data(), static_cast<size_t>(n));
    Pause(m_options.pauseAfterDatagramMs);
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "netlink_Monitor::IPAddressMonitorThread::Main - terminated !!!");
}

void NetworkMonitor::Pause(int timeoutMs) {
  if (timeoutMs <= 0) return;
  std::unique_lock<std::mutex> lock(m_stateMutex);
  // The predicate covers a stop that came before the wait, and ignores spurious wake-ups and the
  // notification for m_listening, which shares this condition variable.
  m_stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_stopping; });
}

bool NetworkMonitor::WaitUntilListening(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_stateMutex);
  return m_stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_listening; });
}

void NetworkMonitor::HandleDatagram(const uint8_t* data, size_t length) {
  Walker walker(*this);
  network::WalkNetlinkDatagram(data, length, walker);
}

std::string NetworkMonitor::InterfaceName(uint32_t index) const {
  if (m_options.interfaceName) return m_options.interfaceName(index);
  char name[IF_NAMESIZE] = {};
  // An index that no longer belongs to an interface gives null here, and the empty name makes
  // OnLocalAddress drop the message.
  if (::if_indextoname(index, name) == nullptr) return std::string();
  return name;
}

void NetworkMonitor::AssertNotMonitorThread() const {
  // A delegate call runs under a delegate-list lock that Add and Remove
  // would wait for: the monitor thread must never reach them.
  BOOST_ASSERT_MSG(!m_thread.IsCurrent(), "m_monitorThread.get_id() != boost::this_thread::get_id()");
}

void NetworkMonitor::Add(Delegate& delegate) {
  AssertNotMonitorThread();
  std::lock_guard<std::mutex> lock(m_incomingMutex);
  // Only the pointer is stored, so the delegate must live until Remove has returned. Duplicates
  // are not filtered: a delegate added twice is called twice for each event.
  m_incoming.push_back(&delegate);
}

void NetworkMonitor::Remove(Delegate& delegate) {
  AssertNotMonitorThread();
  // The active lock first: it waits for a notification or a replay in
  // progress, and while it is held no delegate moves between the lists.
  std::unique_lock<std::shared_mutex> active(m_activeMutex);
  {
    std::lock_guard<std::mutex> lock(m_incomingMutex);
    for (auto it = m_incoming.begin(); it != m_incoming.end(); ++it) {
      if (*it == &delegate) {
        m_incoming.erase(it);
        break;
      }
    }
  }
  // The delegate may already have moved on from the incoming list, so both are searched; one found
  // in neither is ignored.
  for (auto it = m_active.begin(); it != m_active.end(); ++it) {
    if (*it == &delegate) {
      m_active.erase(it);
      break;
    }
  }
}

void NetworkMonitor::SetActivationCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(m_incomingMutex);
  // UpdateAllDelegates calls the check while holding this mutex, so the check itself must not call
  // Add, Remove or SetActivationCheck.
  m_activationCheck = std::move(check);
}

std::string NetworkMonitor::GetPrimaryInterfaceName() const {
  std::lock_guard<std::mutex> lock(m_tableMutex);
  // The map is sorted by name, so the first in that order counts: with eth1 and eth0 in the table,
  // it is eth0.
  return m_table.empty() ? std::string("eth0") : m_table.begin()->first;
}

void NetworkMonitor::AddInterface(const std::string& name) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "New interface " << name);
  std::lock_guard<std::mutex> lock(m_tableMutex);
  // Creates the entry or empties an existing one without telling the delegates. The next address
  // message is then reported as a change, even with the earlier address.
  m_table[name].clear();
}

void NetworkMonitor::ResetInterfaceAddress(const std::string& name) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "interface " << name << " ip reset");
  std::lock_guard<std::mutex> lock(m_tableMutex);
  // Drops the name along with the address. A deletion message that follows finds no entry and
  // notifies nobody.
  m_table.erase(name);
}

std::map<std::string, std::string> NetworkMonitor::GetInterfaces() const {
  std::lock_guard<std::mutex> lock(m_tableMutex);
  return m_table;
}

void NetworkMonitor::OnIPAddressChange(const std::string& name, const std::string& address) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "interface " << name << " ip changed to " << address);
  // Remove needs this lock exclusively and so waits until the loop is done. A delegate must
  // therefore not wait in its callback for a thread that is in Remove: neither would get on.
  std::shared_lock<std::shared_mutex> lock(m_activeMutex);
  if (m_active.empty()) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "NetworkMonitor::OnIPAddressChange - no delegate to process this notification !!!");
    return;
  }
  for (Delegate* delegate : m_active) delegate->OnIPAddressChange(name, address);
}

void NetworkMonitor::OnLinkUpDown(const std::string& name, bool up) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "interface " << name << " link changed to " << (up ? "UP" : "DOWN"));
  std::shared_lock<std::shared_mutex> lock(m_activeMutex);
  if (m_active.empty()) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "NetworkMonitor::OnLinkUpDown - no delegate to process this notification !!!");
    return;
  }
  for (Delegate* delegate : m_active) {
    if (up) {
      delegate->OnLinkUp(name);
    } else {
      delegate->OnLinkDown(name);
    }
  }
}

void NetworkMonitor::UpdateAllDelegates() {
  {
    // This lock is released before the active one is taken. Remove locks active and then incoming,
    // so waiting for active while holding incoming could deadlock with it.
    std::lock_guard<std::mutex> lock(m_incomingMutex);
    if (!m_activationCheck || !m_activationCheck()) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "NetworkMonitor::UpdateAllDelegates - waiting for delegates to be activated ...");
      return;
    }
    if (m_incoming.empty()) return;
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "NetworkMonitor::TakeIncomingDelegates - " << m_incoming.size() << " new delegates to process");
  }
  // The taken delegates are in neither list while they hear the replay; the
  // exclusive active lock makes a Remove of one of them wait until it is in
  // the active list, where Remove finds it.
  std::unique_lock<std::shared_mutex> active(m_activeMutex);
  std::vector<Delegate*> taken;
  {
    std::lock_guard<std::mutex> lock(m_incomingMutex);
    // Takes what is in the list now, which may differ from the count traced above, as Add and
    // Remove can run between the two locks.
    taken.swap(m_incoming);
  }
  // Replays from a copy, so the table mutex is free and a delegate may call GetInterfaces during
  // its callbacks.
  const std::map<std::string, std::string> table = GetInterfaces();
  for (Delegate* delegate : taken) {
    for (const auto& entry : table) {
      delegate->OnLinkUp(entry.first);
      delegate->OnIPAddressChange(entry.first, entry.second.empty() ? std::string("0.0.0.0") : entry.second);
    }
  }
  // Still under the exclusive lock, so no notification can fall between the replay and the
  // delegate's becoming active.
  m_active.insert(m_active.end(), taken.begin(), taken.end());
}
