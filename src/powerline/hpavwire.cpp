/*
 * Opens a raw packet socket that hears one chip on one interface, and hands sends and receives on
 * it to the frame layer's functions. Open works through its steps in a fixed order and reports the
 * one it stopped at. A descriptor in its result belongs to the caller, who passes it to Send and
 * Receive and finally to Close. The wire itself remembers nothing between calls.
 */
#include "powerline/hpavwire.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/system.h"
#include "powerline/hpav.h"

namespace powerline {

IHpavWire::OpenResult RawHpavWire::Open(const std::string& interfaceName, const uint8_t sourceMac[6]) {
  OpenResult r;
  if (!platform::NetworkChangesAllowed()) {
    r.failedAt = OpenStep::kRefused;
    return r;
  }
  // Each step is recorded before it is tried, so an early return already names the step that
  // failed and still carries the descriptor to close.
  r.failedAt = OpenStep::kSocket;
  r.fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kHpavEthertype));
  if (r.fd < 0) return r;

  struct ifreq request;
  std::memset(&request, 0, sizeof(request));
  // At most 15 characters are copied; the cleared structure supplies the terminating zero.
  std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
  r.failedAt = OpenStep::kInterfaceIndex;
  if (::ioctl(r.fd, SIOCGIFINDEX, &request) != 0) return r;
  // The index must be saved now: the hardware address of the next call lands in the same union.
  // The name lies outside it and stays usable.
  r.interfaceIndex = request.ifr_ifindex;

  r.failedAt = OpenStep::kHardwareAddress;
  if (::ioctl(r.fd, SIOCGIFHWADDR, &request) != 0) return r;
  std::memcpy(r.hostMac, request.ifr_hwaddr.sa_data, 6);

  // Only frames whose Ethernet source is the addressed chip reach the
  // socket: load the word at 6 and the half word at 10 and compare.
  const uint32_t high = (static_cast<uint32_t>(sourceMac[0]) << 24) | (static_cast<uint32_t>(sourceMac[1]) << 16) |
                        (static_cast<uint32_t>(sourceMac[2]) << 8) | sourceMac[3];
  const uint32_t low = (static_cast<uint32_t>(sourceMac[4]) << 8) | sourceMac[5];
  // Source bytes 1 to 6 give high 0x01020304 and low 0x0506, the order in which the filter loads
  // words. Either mismatch jumps to the last statement, which drops the frame.
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 6),  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 3),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 10), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0x0000ffffu), BPF_STMT(BPF_RET | BPF_K, 0),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
  r.failedAt = OpenStep::kFilter;
  if (::setsockopt(r.fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) != 0) return r;

  struct sockaddr_ll address;
  std::memset(&address, 0, sizeof(address));
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(kHpavEthertype);
  address.sll_ifindex = r.interfaceIndex;
  address.sll_hatype = 1;   // Ethernet
  address.sll_pkttype = 3;  // as the board has always bound it; bind does not look at it
  address.sll_halen = 6;
  std::memcpy(address.sll_addr, r.hostMac, 6);
  r.failedAt = OpenStep::kBind;
  if (::bind(r.fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) return r;
  r.failedAt = OpenStep::kOpened;
  return r;
}

void RawHpavWire::Close(int fd) {
  // A descriptor of -1, from an open that got no socket, is accepted and ignored.
  if (fd >= 0) ::close(fd);
}

int RawHpavWire::Send(int fd, const uint8_t source[6], const uint8_t destination[6], int command, const uint8_t* data) {
  return hpav_send_request(fd, source, destination, command, data);
}

int RawHpavWire::Receive(int fd, int timeoutMs) { return hpav_receive_confirmation(fd, timeoutMs); }

IHpavWire& DefaultHpavWire() {
  static RawHpavWire wire;
  return wire;
}

}  // namespace powerline
