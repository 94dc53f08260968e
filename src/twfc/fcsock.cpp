/*
 * Wraps one IPv4 TCP or UDP descriptor in an object and, beside it, offers static functions that
 * read and change network settings. Create fixes the type and opens the descriptor, Connect or
 * Bind follows, and Send and Receive then branch on the stored type. The timed connect and Receive
 * share WaitFor, which polls the descriptor. The interface functions touch no object: they open a
 * short-lived datagram socket just to have a descriptor for ioctl, and those that change something
 * ask the platform for permission first.
 */
#include "twfc/fcsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "twfc/fctrace.h"

namespace {

// A datagram socket for interface requests, closed when it leaves scope.
class RequestSocket {
 public:
  RequestSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~RequestSocket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Zeroes the whole request, so it has to run before an address is put in. The length test keeps a
// zero byte behind the name: with IFNAMSIZ 16, 15 characters pass and 16 are refused rather than
// cut to some other name.
bool FillRequest(const std::string& interfaceName, struct ifreq* request) {
  std::memset(request, 0, sizeof(*request));
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return false;
  std::memcpy(request->ifr_name, interfaceName.c_str(), interfaceName.size());
  return true;
}

std::string Dotted(const struct sockaddr& address) {
  const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(&address);
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) return std::string();
  return text;
}

// Accepts just the full four-part form: inet_pton refuses "10.1" or a host name. Bad text leaves
// the target as it was.
bool ToSockaddr(const std::string& dotted, struct sockaddr* address) {
  struct sockaddr_in in;
  std::memset(&in, 0, sizeof(in));
  in.sin_family = AF_INET;
  if (::inet_pton(AF_INET, dotted.c_str(), &in.sin_addr) != 1) return false;
  std::memcpy(address, &in, sizeof(in));
  return true;
}

// Interface and route changes act on the network of the process: the
// platform says whether this process may make them (on the simulated board
// only inside a namespace of its own, never on the PC's interfaces).
bool InterfaceChangesAllowed(const char* who) {
  if (platform::NetworkChangesAllowed()) return true;
  FC_TRACE(FC_TRACE_ERROR, "General",
           who << " refused: the simulated board never changes the network interfaces of the PC it runs on");
  return false;
}

// Brings the interface up without touching its other flags (multicast,
// broadcast, promiscuous mode stay as they are).
bool BringUp(int fd, const std::string& interfaceName) {
  struct ifreq request;
  if (!FillRequest(interfaceName, &request)) return false;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
}

// Builds a request of its own because address, netmask and flags share one union inside ifreq: a
// mask stored in the address request would overwrite the address.
bool SetMask(int fd, const std::string& interfaceName, const std::string& netmask) {
  struct ifreq request;
  if (!FillRequest(interfaceName, &request) || !ToSockaddr(netmask, &request.ifr_netmask)) return false;
  return ::ioctl(fd, SIOCSIFNETMASK, &request) == 0;
}

// Waits for one descriptor with poll (select cannot watch a descriptor
// beyond FD_SETSIZE). timeoutMs -1 waits without bound. Returns poll's result.
int WaitFor(int fd, short events, int timeoutMs, short* revents) {
  struct pollfd p = {fd, events, 0};
  const int64_t start = platform::GetClock().NowMicros();
  for (;;) {
    // A signal restarts the wait with the time that is left: of 3000 ms, 1200 spent before the
    // signal leave 1800 for the next poll. Once the time is used up, left is 0 and poll looks once
    // more without sleeping. A time-out of 0 or -1 is passed on unchanged.
    int left = timeoutMs;
    if (timeoutMs > 0) {
      int64_t spent = (platform::GetClock().NowMicros() - start) / 1000;
      left = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
    }
    int rc = ::poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    *revents = p.revents;
    return rc;
  }
}

}  // namespace

FCSock::FCSock() { std::memset(&m_peer, 0, sizeof(m_peer)); }

FCSock::~FCSock() {
  if (m_descriptor >= 0) Close();
}

bool FCSock::Create(bool udp) {
  m_type = udp ? kTypeDatagram : kTypeStream;
  m_descriptor = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  return m_descriptor >= 0;
}

bool FCSock::Connect(uint32_t address, uint16_t port, int timeoutSeconds) {
  struct sockaddr_in peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  // Already in network byte order, so there is no htons here, unlike in Bind.
  peer.sin_port = port;
  peer.sin_addr.s_addr = address;
  if (m_type == kTypeDatagram) {
    m_peer = peer;
    return true;
  }
  if (m_descriptor < 0) return false;
  const struct sockaddr* target = reinterpret_cast<const struct sockaddr*>(&peer);
  if (timeoutSeconds < 0) return ::connect(m_descriptor, target, sizeof(peer)) == 0;

  int flags = ::fcntl(m_descriptor, F_GETFL, 0);
  if (flags < 0 || ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(m_descriptor, target, sizeof(peer)) != 0) {
    // EINPROGRESS means the handshake goes on in the background; another error is final. A connect
    // that finishes at once skips this block.
    if (errno != EINPROGRESS) return false;
    short revents = 0;
    int rc = WaitFor(m_descriptor, POLLOUT, timeoutSeconds * 1000, &revents);
    // When poll times out it sets no errno, so ETIMEDOUT is supplied for the message. With
    // timeoutSeconds 0, a handshake not yet complete ends here at once.
    if (rc <= 0) {
      int error = rc == 0 ? ETIMEDOUT : errno;
      std::fprintf(stderr, "Timeout or error() %d - %s\n", error, std::strerror(error));
      return false;
    }
    // POLLOUT is raised for a refused connection as well as for an established one, so the outcome
    // has to be fetched from SO_ERROR; 0 there means connected.
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
    if (pending != 0) {
      std::fprintf(stderr, "Error in connection() %d - %s\n", pending, std::strerror(pending));
      return false;
    }
  }
  return ::fcntl(m_descriptor, F_SETFL, flags) == 0;
}

bool FCSock::Bind(uint16_t port) {
  if (m_descriptor < 0) return false;
  struct sockaddr_in local;
  std::memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(m_descriptor, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) return false;
  if (m_type == kTypeStream) return ::listen(m_descriptor, 1) == 0;
  return true;
}

int FCSock::Send(const void* buffer, int length) {
  if (m_descriptor < 0 || length < 0) return -1;
  ssize_t sent;
  if (m_type == kTypeDatagram) {
    sent = ::sendto(m_descriptor, buffer, static_cast<size_t>(length), MSG_NOSIGNAL,
                    reinterpret_cast<const struct sockaddr*>(&m_peer), sizeof(m_peer));
  } else {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which by default ends the process. TCP may take fewer bytes than asked, so callers must
    // compare the count with length.
    sent = ::send(m_descriptor, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
  }
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int FCSock::Receive(void* buffer, int capacity, const struct timeval* timeout, uint32_t* senderAddress,
                    uint16_t* senderPort) {
  if (m_descriptor < 0 || capacity < 0) return -1;
  int timeoutMs = -1;
  if (timeout) {
    // 2 s and 500000 us give 2500 ms; a time below 1 ms becomes 0 and just looks once. The sum is
    // clipped to the int range, and a negative time is raised to 0 because WaitFor would take -1
    // as no limit.
    int64_t ms = static_cast<int64_t>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
    timeoutMs = ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms < 0 ? 0 : ms);
  }
  short revents = 0;
  int rc = WaitFor(m_descriptor, POLLIN | POLLPRI, timeoutMs, &revents);
  if (rc < 0) {
    std::printf("select error\n");
    return -1;
  }
  if (rc == 0) return 0;
  // Waiting data wins over an error flag, so bytes that arrived before a failure can still be
  // read. Urgent data without normal data counts as an error. A plain hang-up passes this test and
  // is left to the read below.
  if ((revents & (POLLERR | POLLNVAL | POLLPRI)) != 0 && (revents & POLLIN) == 0) {
    std::printf("socket error\n");
    return -1;
  }
  if (m_type == kTypeDatagram) {
    struct sockaddr_in sender;
    socklen_t length = sizeof(sender);
    std::memset(&sender, 0, sizeof(sender));
    ssize_t n = ::recvfrom(m_descriptor, buffer, static_cast<size_t>(capacity), 0,
                           reinterpret_cast<struct sockaddr*>(&sender), &length);
    if (n <= 0) return -1;
    // Both stay in network byte order, so they can go straight into Connect to answer the sender.
    if (senderAddress) *senderAddress = sender.sin_addr.s_addr;
    if (senderPort) *senderPort = sender.sin_port;
    return static_cast<int>(n);
  }
  ssize_t n = ::recv(m_descriptor, buffer, static_cast<size_t>(capacity), 0);
  // recv gives 0 when the peer has closed; that becomes -1 because 0 already stands for a time-out
  // here.
  return n <= 0 ? -1 : static_cast<int>(n);
}

bool FCSock::Close() {
  if (m_descriptor < 0) return false;
  if (::close(m_descriptor) != 0) return false;
  m_descriptor = -1;
  return true;
}

bool FCSock::SetLinger(int seconds) {
  struct linger l;
  l.l_onoff = 1;
  l.l_linger = seconds;
  return ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0;
}

// Has to be called between Create and Bind, because bind looks at the option when it claims the
// port.
bool FCSock::SetReuseAddr() {
  int on = 1;
  return ::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

std::string FCSock::GetIP(const std::string& interfaceName) {
  RequestSocket s;
  if (s.fd() < 0) return std::string();
  struct ifreq request;
  if (FillRequest(interfaceName, &request)) {
    // The first attempt and 5 retries: an address given by DHCP may appear
    // a moment late.
    for (int attempt = 0; attempt < 6; ++attempt) {
      // There is no pause before the first try; an interface without an address costs five sleeps,
      // about 5 ms. A name that FillRequest refuses skips the loop and goes straight to the log
      // line.
      if (attempt > 0) platform::GetClock().SleepMicros(1000);
      FillRequest(interfaceName, &request);
      if (::ioctl(s.fd(), SIOCGIFADDR, &request) == 0) return Dotted(request.ifr_addr);
    }
  }
  FC_TRACE(FC_TRACE_ERROR, "General", "FCSock::GetIP() failed after 5 attempts");
  return std::string();
}

std::string FCSock::FindIP(const std::string& interfaceName) {
  RequestSocket s;
  struct ifreq request;
  if (s.fd() < 0 || !FillRequest(interfaceName, &request)) return std::string();
  if (::ioctl(s.fd(), SIOCGIFADDR, &request) != 0) return std::string();
  return Dotted(request.ifr_addr);
}

bool FCSock::SetIP(const std::string& interfaceName, const std::string& netmask, const std::string& address) {
  if (address.empty()) return true;
  if (!InterfaceChangesAllowed("FCSock::SetIP()")) return false;
  RequestSocket s;
  struct ifreq request;
  if (s.fd() < 0 || !FillRequest(interfaceName, &request) || !ToSockaddr(address, &request.ifr_addr)) return false;
  bool ok = ::ioctl(s.fd(), SIOCSIFADDR, &request) == 0;
  // The mask follows the address because Linux picks a default mask when an address is set. With
  // the call placed before "&& ok", it runs even after a failed address, and so does BringUp
  // below; one failed step still makes the result false.
  if (!netmask.empty()) ok = SetMask(s.fd(), interfaceName, netmask) && ok;
  return BringUp(s.fd(), interfaceName) && ok;
}

std::string FCSock::GetNetmask(const std::string& interfaceName) {
  RequestSocket s;
  struct ifreq request;
  if (s.fd() < 0 || !FillRequest(interfaceName, &request)) return std::string();
  if (::ioctl(s.fd(), SIOCGIFNETMASK, &request) != 0) return std::string();
  return Dotted(request.ifr_netmask);
}

bool FCSock::SetNetmask(const std::string& interfaceName, const std::string& netmask) {
  if (netmask.empty()) return true;
  if (!InterfaceChangesAllowed("FCSock::SetNetmask()")) return false;
  RequestSocket s;
  if (s.fd() < 0) return false;
  bool ok = SetMask(s.fd(), interfaceName, netmask);
  return BringUp(s.fd(), interfaceName) && ok;
}

std::string FCSock::GetDefaultGateway() {
  std::ifstream routes(platform::BoardPath("/proc/net/route"));
  for (std::string line; std::getline(routes, line);) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t start = line.find_first_not_of(" \t", pos);
      if (start == std::string::npos) break;
      size_t end = line.find_first_of(" \t", start);
      if (end == std::string::npos) end = line.size();
      fields.push_back(line.substr(start, end - start));
      pos = end;
    }
    // Fields 1 and 2 are destination and gateway in hex. The heading line fails the comparison
    // just as other routes do, and the first match wins.
    if (fields.size() < 3 || fields[1] != "00000000") continue;
    char* rest = nullptr;
    unsigned long gateway = std::strtoul(fields[2].c_str(), &rest, 16);
    // The table holds the address in the byte order of the kernel, which is
    // the order in_addr keeps.
    struct in_addr in;
    // On a little-endian machine "0100A8C0" is stored as the bytes C0 A8 00 01 and prints as
    // 192.168.0.1. A byte swap here would reverse the address.
    in.s_addr = static_cast<in_addr_t>(gateway);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
  }
  return std::string();
}

bool FCSock::SetDefaultGateway(const std::string& gateway) {
  if (!InterfaceChangesAllowed("FCSock::SetDefaultGateway()")) return false;
  RequestSocket s;
  if (s.fd() < 0) return false;
  struct rtentry route;
  std::memset(&route, 0, sizeof(route));
  ToSockaddr("0.0.0.0", &route.rt_dst);
  ToSockaddr("0.0.0.0", &route.rt_genmask);
  ToSockaddr("0.0.0.0", &route.rt_gateway);
  route.rt_flags = RTF_UP | RTF_GATEWAY;
  // Deleting fails when there is no default route yet; that is fine.
  ::ioctl(s.fd(), SIOCDELRT, &route);
  if (gateway.empty()) return true;
  if (!ToSockaddr(gateway, &route.rt_gateway)) return false;
  return ::ioctl(s.fd(), SIOCADDRT, &route) == 0;
}

void FCSock::GetMAC(const std::string& interfaceName, uint8_t mac[6]) {
  // Cleared first so that the early returns below hand back zeros, not the caller's old bytes.
  std::memset(mac, 0, 6);
  RequestSocket s;
  struct ifreq request;
  if (s.fd() < 0 || !FillRequest(interfaceName, &request)) return;
  if (::ioctl(s.fd(), SIOCGIFHWADDR, &request) != 0) return;
  std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
}

std::string FCSock::GetIPByName(const std::string& hostName) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  std::string dotted;
  if (!hostName.empty() && ::getaddrinfo(hostName.c_str(), nullptr, &hints, &result) == 0 && result) {
    dotted = Dotted(*result->ai_addr);
  }
  if (result) ::freeaddrinfo(result);
  if (dotted.empty()) FC_TRACE(FC_TRACE_ERROR, "General", "FCSock::GetIPByName() Host name not found !");
  return dotted;
}
