// The dummy stream as the far end of the powerline side sees it: datagrams
// counted on the veth peer of eth1 inside a network namespace of the test's
// own.

#include "pairing/dummytransmitter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/namespace_veth.h"

namespace {

// Counts the UDP datagrams to the dummy port seen on the interface; false
// (with the failure) when one of them is not 4 zero bytes.
class PeerCounter {
 public:
  explicit PeerCounter(const char* interfaceName) {
    m_fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (m_fd < 0) return;
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(::if_nametoindex(interfaceName));
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~PeerCounter() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }

  // Reads until `expected` datagrams were seen or waitMs passed without one.
  int Count(int expected, int waitMs, std::string* failure) {
    int seen = 0;
    uint8_t packet[2048];
    while (seen < expected || expected == 0) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) break;
      const ssize_t n = ::recv(m_fd, packet, sizeof(packet), 0);
      if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
      const auto* ip = reinterpret_cast<const iphdr*>(packet);
      const size_t ipLength = ip->ihl * 4u;
      if (ip->protocol != IPPROTO_UDP || n < static_cast<ssize_t>(ipLength + sizeof(udphdr))) continue;
      const auto* udp = reinterpret_cast<const udphdr*>(packet + ipLength);
      if (ntohs(udp->dest) != DummyTransmitter::kPort) continue;
      const size_t payload = ntohs(udp->len) - sizeof(udphdr);
      if (payload != 4) Fail(failure, "a datagram of " + std::to_string(payload) + " bytes");
      for (size_t i = 0; i < payload && ipLength + sizeof(udphdr) + i < size_t(n); ++i) {
        if (packet[ipLength + sizeof(udphdr) + i] != 0) Fail(failure, "a datagram with a non-zero byte");
      }
      ++seen;
    }
    return seen;
  }

 private:
  int m_fd = -1;
};

TEST(DummyTransmitterTest, SendsFourZeroBytesPerTurnToThePeerAndStopsCleanly) {
  std::string why;
  const VethResult result = RunWithVethPairs(
      [](std::string* failure) {
        if (!Ip(failure, {"addr", "add", "10.0.0.5/24", "dev", "eth1"})) return;
        // Nobody answers ARP on the peer: the voice router's address is known.
        if (!Ip(failure, {"neigh", "add", "10.0.0.1", "lladdr", "02:00:00:00:00:01", "dev", "eth1"})) return;
        PeerCounter peer("host1");
        if (!peer.ok()) return Fail(failure, "no packet socket on host1");
        DummyTransmitter transmitter(false);
        if (!transmitter.Start("10.0.0.1")) return Fail(failure, "Start refused 10.0.0.1");
        // One second of turns at the action's period.
        const int turns = 1000 / DummyTransmitter::kPeriodMs;
        for (int i = 0; i < turns; ++i) transmitter.RunOnce();
        const int seen = peer.Count(turns, 2000, failure);
        if (seen != turns) Fail(failure, "the peer saw " + std::to_string(seen) + " of " + std::to_string(turns));
        transmitter.Stop();
        if (transmitter.IsRunning()) Fail(failure, "still running after Stop");
        for (int i = 0; i < 5; ++i) transmitter.RunOnce();
        const int after = peer.Count(0, 200, failure);
        if (after != 0) Fail(failure, std::to_string(after) + " datagrams after Stop");
        // A restart sends again.
        if (!transmitter.Start("10.0.0.1")) return Fail(failure, "restart refused");
        transmitter.RunOnce();
        if (peer.Count(1, 2000, failure) != 1) Fail(failure, "nothing after the restart");
      },
      &why);
  if (result == VethResult::kUnavailable) GTEST_SKIP() << why;
  EXPECT_EQ(result, VethResult::kPassed) << why;
}

TEST(DummyTransmitterTest, ASendErrorStopsTheStreamUntilTheNextStart) {
  std::string why;
  const VethResult result = RunWithVethPairs(
      [](std::string* failure) {
        if (!Ip(failure, {"addr", "add", "10.0.0.5/24", "dev", "eth1"})) return;
        DummyTransmitter transmitter(false);
        // No route to this network in the namespace: the send fails.
        if (!transmitter.Start("192.0.2.1")) return Fail(failure, "Start refused 192.0.2.1");
        transmitter.RunOnce();
        if (transmitter.IsRunning()) Fail(failure, "still running after a failed send");
      },
      &why);
  if (result == VethResult::kUnavailable) GTEST_SKIP() << why;
  EXPECT_EQ(result, VethResult::kPassed) << why;
}

TEST(DummyTransmitterTest, StopWithoutStartClosesNoDescriptor) {
  // Descriptor 0 is whatever the test runner gave; it must stay as it was.
  const int before = ::fcntl(0, F_GETFD);
  DummyTransmitter transmitter(false);
  EXPECT_EQ(transmitter.GetSocket(), DummyTransmitter::kNoSocket);
  transmitter.Stop();
  transmitter.RunOnce();
  EXPECT_EQ(::fcntl(0, F_GETFD), before);
  for (const char* bad : {"", "0.0.0.0", "10.0.0", "host"}) EXPECT_FALSE(transmitter.Start(bad)) << bad;
  EXPECT_FALSE(transmitter.IsRunning());
}

}  // namespace
