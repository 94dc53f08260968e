/*
 * Implements the system side of a twhcp exchange with Linux ioctls, poll and AF_PACKET sockets.
 * Each configuration or send call opens a socket for itself and closes it before returning, so the
 * class holds no state; only the receiving socket lives on, owned by the caller from
 * OpenPacketSocket to Close. Calls that change an interface or route, open the receiving socket or
 * send ask Allowed first, while reading and waiting do not. IP addresses pass through in host byte
 * order and are swapped only at the kernel's structures.
 */
#include "twhcp/twhcpsystem.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/system.h"
#include "twfc/fctrace.h"

namespace {

const char* const kCategory = "TWHCP";

// A stop request is seen within this time even during a long wait.
constexpr int64_t kStopSliceMicros = 100000;

// Takes host byte order, so the top byte is printed first: 0x01020304 starts with 1 and ends with
// 4.
std::string Dotted(uint32_t address) {
  // The longest result, four numbers of three digits and three dots, has 15 characters and fills
  // this together with the terminating null.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                address & 0xff);
  return text;
}

// One byte is held back from the copy, so a name of IFNAMSIZ characters or more is cut short but
// stays null-terminated.
void FillName(struct ifreq* request, const std::string& name) {
  std::memset(request, 0, sizeof(*request));
  std::strncpy(request->ifr_name, name.c_str(), IFNAMSIZ - 1);
}

// The address is built in a sockaddr_in and copied as bytes, so the generic sockaddr is not
// accessed through a pointer of another type.
void FillAddress(struct sockaddr* target, uint32_t address) {
  struct sockaddr_in in;
  std::memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(address);
  std::memcpy(target, &in, sizeof in);
}

// A packet socket for IPv4 frames, and the link address of one interface
// for it: receiving binds to it, sending addresses a frame with it.
int OpenIpPacketSocket() {
  // With SOCK_DGRAM the kernel strips and builds the link header, so buffers start at the IPv4
  // header in both directions.
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd < 0) FC_TRACE(FC_TRACE_ERROR, kCategory, "socket failed: " << std::strerror(errno));
  return fd;
}

struct sockaddr_ll IpLink(int ifindex) {
  struct sockaddr_ll link;
  std::memset(&link, 0, sizeof link);
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_IP);
  link.sll_ifindex = ifindex;
  return link;
}

class PlatformTwhcpSystem : public ITwhcpSystem {
 public:
  InfoResult ReadInterface(const std::string& name, InterfaceInfo* info) override {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InfoResult::kNoSocket;
    struct ifreq request;
    FillName(&request, name);
    // Having no address is not an error: the ioctl below then fails and 0 stays. A missing index
    // or hardware address does end the read.
    info->address = 0;
    if (::ioctl(fd, SIOCGIFADDR, &request) == 0) {
      struct sockaddr_in in;
      std::memcpy(&in, &request.ifr_addr, sizeof in);
      info->address = ntohl(in.sin_addr.s_addr);
    }
    // The replies share one union inside ifreq, so the request is built afresh before the next
    // ioctl.
    FillName(&request, name);
    if (::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
      ::close(fd);
      return InfoResult::kNoIndex;
    }
    info->index = request.ifr_ifindex;
    FillName(&request, name);
    if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
      ::close(fd);
      return InfoResult::kNoHardwareAddress;
    }
    std::memcpy(info->hwaddr, request.ifr_hwaddr.sa_data, 6);
    ::close(fd);
    return InfoResult::kOk;
  }

  int SetAddress(const std::string& name, uint32_t address) override {
    return AddressIoctl(name, SIOCSIFADDR, address, "address");
  }
  int SetNetmask(const std::string& name, uint32_t mask) override {
    return AddressIoctl(name, SIOCSIFNETMASK, mask, "netmask");
  }
  int SetBroadcast(const std::string& name, uint32_t broadcast) override {
    return AddressIoctl(name, SIOCSIFBRDADDR, broadcast, "broadcast address");
  }

  int AddDefaultRoute(uint32_t gateway) override {
    // A refusal comes back as a negative errno value, the same form as a failed ioctl, so callers
    // need only one test.
    if (!Allowed("add a default route through " + Dotted(gateway))) return -EPERM;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    struct rtentry route;
    std::memset(&route, 0, sizeof route);
    // A zero destination with a zero mask matches every destination, which is what makes this the
    // default route.
    FillAddress(&route.rt_dst, 0);
    FillAddress(&route.rt_genmask, 0);
    FillAddress(&route.rt_gateway, gateway);
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    // errno is read before the close, which could overwrite it.
    const int rc = ::ioctl(fd, SIOCADDRT, &route) == 0 ? 0 : -errno;
    ::close(fd);
    return rc;
  }

  int OpenPacketSocket(int ifindex) override {
    if (!Allowed("open a packet socket on interface " + std::to_string(ifindex))) return -1;
    const int fd = OpenIpPacketSocket();
    if (fd < 0) return -1;
    struct sockaddr_ll link = IpLink(ifindex);
    // Binding limits reception to this interface; an unbound packet socket takes IPv4 frames from
    // all of them.
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&link), sizeof link) != 0) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "bind failed: " << std::strerror(errno));
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void Close(int fd) override {
    if (fd >= 0) ::close(fd);
  }

  // The end time is fixed once and the wait is cut into slices of at most 100 ms, so a wait of 250
  // ms runs as about 100, 100 and 50. The stop flag is tested before the deadline and therefore
  // wins when both apply. A zero or negative timeout returns kTimeout without polling.
  WaitResult WaitReadable(int fd, int64_t timeoutMicros, const std::atomic<bool>* stop) override {
    platform::Clock& clock = platform::GetClock();
    const int64_t end = clock.NowMicros() + std::max<int64_t>(timeoutMicros, 0);
    for (;;) {
      if (stop != nullptr && stop->load()) return WaitResult::kStopped;
      const int64_t left = end - clock.NowMicros();
      if (left <= 0) return WaitResult::kTimeout;
      const int64_t slice = std::min(left, kStopSliceMicros);
      // With no descriptor the slice is slept on the platform's clock, which lets a replaced clock
      // control the wait.
      if (fd < 0) {
        clock.SleepMicros(slice);
        continue;
      }
      struct pollfd p = {fd, POLLIN, 0};
      // Rounded up to whole milliseconds: 400 microseconds left become 1, where rounding down
      // would give 0 and spin until the deadline.
      const int rc = ::poll(&p, 1, static_cast<int>((slice + 999) / 1000));
      if (rc > 0) return WaitResult::kReadable;
      // A signal ends the wait at once; whether to wait again is left to the caller.
      if (rc < 0) return errno == EINTR ? WaitResult::kInterrupted : WaitResult::kError;
    }
  }

  ssize_t Receive(int fd, uint8_t* buffer, size_t capacity, int* error) override {
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n < 0) *error = errno;
    return n;
  }

  ssize_t SendPacket(int ifindex, const uint8_t destinationMac[6], const uint8_t* packet, size_t length) override {
    if (!Allowed("send a packet of " + std::to_string(length) + " bytes on interface " + std::to_string(ifindex))) {
      return -1;
    }
    const int fd = OpenIpPacketSocket();
    if (fd < 0) return -1;
    struct sockaddr_ll link = IpLink(ifindex);
    // The kernel builds the Ethernet header from this address, so the destination MAC and its
    // length must be filled in for sending.
    link.sll_halen = 6;
    std::memcpy(link.sll_addr, destinationMac, 6);
    const ssize_t sent = ::sendto(fd, packet, length, 0, reinterpret_cast<const struct sockaddr*>(&link), sizeof link);
    if (sent < 0) FC_TRACE(FC_TRACE_ERROR, kCategory, "sendto failed: " << std::strerror(errno));
    ::close(fd);
    return sent;
  }

 private:
  // Whether this process may change interfaces here; logs what it would
  // have done when it may not.
  static bool Allowed(const std::string& what) {
    if (platform::NetworkChangesAllowed()) return true;
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "PlatformTwhcpSystem - refused: network changes are not allowed here; would " << what);
    return false;
  }

  // Common path of the three address setters; "what" only words the refusal. The ioctls used here
  // find their sockaddr at the same place in ifreq's union, so filling ifr_addr serves for each of
  // them.
  int AddressIoctl(const std::string& name, unsigned long request, uint32_t value, const char* what) {
    if (!Allowed(std::string("set the ") + what + " of " + name + " to " + Dotted(value))) return -EPERM;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    struct ifreq r;
    FillName(&r, name);
    FillAddress(&r.ifr_addr, value);
    const int rc = ::ioctl(fd, request, &r) == 0 ? 0 : -errno;
    ::close(fd);
    return rc;
  }
};

}  // namespace

std::unique_ptr<ITwhcpSystem> MakeTwhcpSystem() { return std::make_unique<PlatformTwhcpSystem>(); }
