/*
 * Exercises FCSock against real sockets on Linux, in three settings. Plain TCP and UDP tests talk
 * over loopback; the route table tests point the gateway lookup at a file they write in a
 * temporary directory. Tests that change addresses, flags or routes run as a lambda handed to
 * RunInNetNamespace, which gathers its failures as text in Checks and returns them, and they are
 * skipped where no namespace can be had. Addresses and ports passed to Connect and handed back by
 * Receive are in network byte order, so the tests convert ports at each end.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/paths.h"
#include "support/netns.h"
#include "support/trace_capture.h"
#include "twfc/fcsock.h"

namespace {

// Tells which port the kernel picked after a Bind(0). The result is in host order, so callers
// apply htons again before Connect.
uint16_t LocalPort(int fd) {
  struct sockaddr_in a;
  socklen_t length = sizeof(a);
  ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

// Already in network order: it goes to Connect as it is and compares directly with the sender
// address from Receive.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// The test never calls listen itself, so Bind on a stream socket must also leave it listening;
// otherwise the connect would be refused.
TEST(FCSockTest, TcpConnectSendReceiveAndPeerClose) {
  FCSock server;
  ASSERT_TRUE(server.Create(false));
  EXPECT_EQ(server.GetType(), FCSock::kTypeStream);
  ASSERT_TRUE(server.SetReuseAddr());
  ASSERT_TRUE(server.Bind(0));
  const uint16_t port = LocalPort(server.GetDescriptor());

  FCSock client;
  ASSERT_TRUE(client.Create(false));
  ASSERT_TRUE(client.Connect(kLoopback, htons(port), 2));
  EXPECT_EQ(::fcntl(client.GetDescriptor(), F_GETFL) & O_NONBLOCK, 0) << "blocking again after the connect";
  // Does not block: the kernel completed the handshake when Connect succeeded, and the connection
  // is waiting in the backlog.
  int accepted = ::accept(server.GetDescriptor(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);

  char buffer[16] = {};
  struct timeval none = {0, 0};
  // Receive returns 0 for a time-out, unlike recv, where 0 on a stream means that the peer closed.
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer), &none), 0) << "nothing pending within a zero time-out";

  EXPECT_EQ(client.Send("ping", 4), 4);
  // The zeroed buffer supplies the terminator that EXPECT_STREQ needs, since only the 4 bytes of
  // "ping" arrive.
  char got[8] = {};
  EXPECT_EQ(::recv(accepted, got, sizeof(got), 0), 4);
  EXPECT_STREQ(got, "ping");

  ASSERT_EQ(::send(accepted, "pong", 4, 0), 4);
  struct timeval second = {1, 0};
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer), &second), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");

  ::close(accepted);
  // A plain recv would give 0 here. Receive must turn that into -1, because 0 already stands for
  // "nothing arrived in time" and a caller polling on 0 would never notice the close.
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer), &second), -1) << "a peer that closed";
  EXPECT_TRUE(client.Close());
  // Only the first Close has a descriptor to release; a repeated one reports false.
  EXPECT_FALSE(client.Close());
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer), &none), -1) << "a closed object";
}

// Binding and then closing a socket yields a port number that was free a moment ago, so the
// loopback connect is refused at once instead of timing out.
TEST(FCSockTest, TcpConnectToAClosedPortReportsThePendingError) {
  FCSock probe;
  ASSERT_TRUE(probe.Create(false));
  ASSERT_TRUE(probe.Bind(0));
  const uint16_t port = LocalPort(probe.GetDescriptor());
  probe.Close();  // nothing listens on the port any more

  FCSock client;
  ASSERT_TRUE(client.Create(false));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(client.Connect(kLoopback, htons(port), 2));
  std::string err = testing::internal::GetCapturedStderr();
  // 111 is ECONNREFUSED on Linux. The message must carry the socket's own error, not merely say
  // that the connect failed.
  EXPECT_NE(err.find("Error in connection() 111 - Connection refused"), std::string::npos) << err;
}

TEST(FCSockTest, UdpConnectOnlyStoresThePeerAndSendUsesIt) {
  FCSock receiver;
  ASSERT_TRUE(receiver.Create(true));
  ASSERT_TRUE(receiver.Bind(0));
  const uint16_t port = LocalPort(receiver.GetDescriptor());

  FCSock sender;
  ASSERT_TRUE(sender.Create(true));
  EXPECT_EQ(sender.GetType(), FCSock::kTypeDatagram);
  // The peer address is not even reachable: connect must not touch the net.
  ASSERT_TRUE(sender.Connect(htonl(0xC0000201), htons(9), 1));
  // Replaces the peer stored by the call above; Send has to use this latest one, or the receiver
  // gets nothing.
  ASSERT_TRUE(sender.Connect(kLoopback, htons(port)));
  // Binding before the send fixes the source port, so it can be read now and compared with the one
  // the receiver reports.
  ASSERT_TRUE(sender.Bind(0));
  const uint16_t senderPort = LocalPort(sender.GetDescriptor());
  EXPECT_EQ(sender.Send("hello", 5), 5);

  char buffer[32] = {};
  uint32_t fromAddress = 0;
  uint16_t fromPort = 0;
  struct timeval second = {1, 0};
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer), &second, &fromAddress, &fromPort), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(fromAddress, kLoopback);
  EXPECT_EQ(ntohs(fromPort), senderPort);
  EXPECT_TRUE(receiver.SetLinger(1));
}

class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-sock-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and is copied to m_root only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    std::filesystem::create_directories(m_root + "/proc/net");
    platform::SetBoardRootForTests(m_root);
  }
  void TearDown() override {
    // The board root outlives the fixture, so it is set back before the directory goes; later
    // tests must not look there.
    platform::SetBoardRootForTests("");
    std::filesystem::remove_all(m_root);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // lookup reads it. Each call replaces the previous table.
  void WriteRoutes(const std::string& text) { std::ofstream(m_root + "/proc/net/route") << text; }
  std::string m_root;
};

// The kernel prints each address as a hex number in host order, so on a little-endian machine the
// bytes read backwards: 0101A8C0 is C0 A8 01 01, or 192.168.1.1. The first eth0 line has a nonzero
// destination and must be passed over. In the short lines, a lone 00000000 in the first column
// must not count as a default route.
TEST_F(RouteTableTest, DefaultGatewayComesFromTheDefaultRouteLine) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string table;
    const char* gateway;
  } cases[] = {
      {"default route",
       header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
           "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0      \n",
       "192.168.1.1"},
      {"no default route", header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"short lines", "x\n\n00000000\n", ""},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    WriteRoutes(c.table);
    EXPECT_EQ(FCSock::GetDefaultGateway(), c.gateway) << c.name;
  }
  // A missing table gives the same empty answer as a table without a default route.
  std::filesystem::remove(m_root + "/proc/net/route");
  EXPECT_EQ(FCSock::GetDefaultGateway(), "");
}

TEST(FCSockTest, NamesResolveToDottedAddresses) {
  EXPECT_EQ(FCSock::GetIPByName("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(FCSock::GetIPByName("localhost"), "127.0.0.1");
  // Starts after the two successful lookups, so the single expected line belongs to the empty
  // name.
  TraceCapture capture;
  EXPECT_EQ(FCSock::GetIPByName(""), "");
  EXPECT_EQ(capture.Count("FCSock::GetIPByName() Host name not found !"), 1);
}

// True unless the process provably runs in a sandbox of its own: a user
// namespace below the PC's, or a network namespace other than that of pid 1.
bool MayBeInPcNetworkNamespace() {
  std::ifstream uidMap("/proc/self/uid_map");
  std::string first, second, count;
  uidMap >> first >> second >> count;
  // The map reads inside id, outside id, count. The initial user namespace maps the whole range
  // onto itself, 0 0 4294967295; anything else counts as a sandbox.
  if (!(first == "0" && second == "0" && count == "4294967295")) return false;
  char own[64] = {}, init[64] = {};
  // The link text identifies the namespace, so differing texts prove a separate one. If either
  // link cannot be read, the answer stays true, the cautious side. readlink adds no terminator;
  // the zeroed arrays and the size less one provide it.
  return !(::readlink("/proc/self/ns/net", own, sizeof(own) - 1) > 0 &&
           ::readlink("/proc/1/ns/net", init, sizeof(init) - 1) > 0 && std::strcmp(own, init) != 0);
}

TEST(FCSockTest, SimNeverChangesThePcInterfaces) {
  // Inside a sandbox the setters are allowed to work, as the namespace tests below rely on, so the
  // refusals expected here would not come.
  if (!MayBeInPcNetworkNamespace()) GTEST_SKIP() << "runs in a network sandbox of its own";
  TraceCapture capture;
  // A name no interface has, so nothing could change even if the guard failed.
  EXPECT_FALSE(FCSock::SetIP("zelnone0", "255.255.255.0", "10.99.0.1"));
  EXPECT_FALSE(FCSock::SetNetmask("zelnone0", "255.255.255.0"));
  EXPECT_FALSE(FCSock::SetDefaultGateway(""));
  EXPECT_EQ(capture.Count("never changes the network interfaces"), 3) << capture.Text();
}

// Collects failures of checks run in the namespace child.
struct Checks {
  // Stays empty as long as every check holds. Failed checks append and carry on, so one run
  // reports them all.
  std::ostringstream failures;
  template <class A, class B>
  void Equal(const A& got, const B& expected, const char* what) {
    if (!(got == expected)) failures << what << ": got '" << got << "' expected '" << expected << "'\n";
  }
  void True(bool ok, const std::string& what) {
    if (!ok) failures << what << "\n";
  }
};

// The socket is only a handle for the ioctl. If the query fails, the zeros from memset remain and
// no flag appears set.
short Flags(const char* name) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq r;
  std::memset(&r, 0, sizeof(r));
  std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
  ::ioctl(fd, SIOCGIFFLAGS, &r);
  ::close(fd);
  return r.ifr_flags;
}

// The steps build on one another: the address set first is what the netmask, lookup and gateway
// checks later use.
TEST(FCSockNamespaceTest, InterfaceAddressesNetmaskFlagsAndRoutes) {
  std::string message;
  NetNamespaceResult result = RunInNetNamespace(
      [] {
        Checks c;
        platform::ScopedFakeClock clock;  // the retries of GetIP do not wait
        NetNamespaceBoardRoot root;
        // Taken before SetIP as a baseline: multicast is already on, so finding it on later shows
        // that raising IFF_UP kept the other flags.
        const short before = Flags("eth0");
        c.True((before & IFF_MULTICAST) != 0, "a veth starts with multicast on");
        c.True(FCSock::SetIP("eth0", "255.255.255.0", "10.99.0.1"), "SetIP");
        c.Equal(FCSock::GetIP("eth0"), std::string("10.99.0.1"), "GetIP");
        c.Equal(FCSock::GetNetmask("eth0"), std::string("255.255.255.0"), "GetNetmask");
        short after = Flags("eth0");
        c.True((after & IFF_UP) != 0, "SetIP brings the interface up");
        c.True((after & IFF_MULTICAST) != 0 && (after & IFF_BROADCAST) != 0, "SetIP keeps multicast and broadcast");

        c.True(FCSock::SetNetmask("eth0", "255.255.0.0"), "SetNetmask");
        c.Equal(FCSock::GetNetmask("eth0"), std::string("255.255.0.0"), "GetNetmask after SetNetmask");
        c.True((Flags("eth0") & IFF_MULTICAST) != 0, "SetNetmask keeps multicast");
        // Empty arguments count as success, and the next check confirms that the earlier address
        // is still there.
        c.True(FCSock::SetIP("eth0", "", ""), "an empty address changes nothing");
        c.Equal(FCSock::GetIP("eth0"), std::string("10.99.0.1"), "address unchanged");

        uint8_t mac[6];
        FCSock::GetMAC("eth0", mac);
        c.True(std::memcmp(mac, NetNamespaceEth0Mac(), 6) == 0, "GetMAC of eth0");
        // The buffer still holds the address of eth0, so GetMAC must clear it for a missing
        // interface, not just leave it alone.
        FCSock::GetMAC("nosuch0", mac);
        c.True(mac[0] == 0 && mac[5] == 0, "GetMAC of a missing interface is zero");

        {
          TraceCapture capture;
          c.Equal(FCSock::GetIP("vpeer"), std::string(), "GetIP without an address");
          // Five attempts must produce one line in total, not one per attempt.
          c.Equal(capture.Count("FCSock::GetIP() failed after 5 attempts"), 1, "one log line");
        }
        {
          TraceCapture capture;
          // FindIP gives the same answers as GetIP but treats a missing address as normal, hence
          // no trace.
          c.Equal(FCSock::FindIP("eth0"), std::string("10.99.0.1"), "FindIP");
          c.Equal(FCSock::FindIP("vpeer"), std::string(), "FindIP without an address");
          c.Equal(FCSock::FindIP("nosuch0"), std::string(), "FindIP of a missing interface");
          c.Equal(capture.Count("FCSock::"), 0, "FindIP logs nothing");
        }
        c.Equal(FCSock::GetNetmask("vpeer"), std::string(), "GetNetmask without an address");

        // The kernel accepts a gateway only if it is reachable directly, so this needs the address
        // and the raised interface from SetIP.
        c.True(FCSock::SetDefaultGateway("10.99.0.254"), "SetDefaultGateway");
        c.Equal(FCSock::GetDefaultGateway(), std::string("10.99.0.254"), "GetDefaultGateway");
        c.True(FCSock::SetDefaultGateway("10.99.0.253"), "SetDefaultGateway replaces the route");
        c.Equal(FCSock::GetDefaultGateway(), std::string("10.99.0.253"), "GetDefaultGateway replaced");
        c.True(FCSock::SetDefaultGateway(""), "SetDefaultGateway removes the route");
        c.Equal(FCSock::GetDefaultGateway(), std::string(), "no default route");

        {
          TraceCapture capture;
          // The .invalid domain is reserved and never resolves, whatever name server is
          // configured.
          c.Equal(FCSock::GetIPByName("no-such-station.invalid"), std::string(), "unresolvable name");
          c.Equal(capture.Count("Host name not found"), 1, "unresolvable name logs");
        }
        return c.failures.str();
      },
      &message);
  // A machine that cannot create the namespace skips the test; only a failed run inside it counts
  // as a failure.
  if (result == NetNamespaceResult::kUnavailable) GTEST_SKIP() << message;
  EXPECT_EQ(result, NetNamespaceResult::kPassed) << message;
}

TEST(FCSockNamespaceTest, ConnectToAHostThatDoesNotAnswerTimesOut) {
  std::string message;
  NetNamespaceResult result = RunInNetNamespace(
      [] {
        Checks c;
        c.True(FCSock::SetIP("eth0", "255.255.255.0", "10.99.0.1"), "SetIP");
        FCSock client;
        c.True(client.Create(false), "Create");
        // 10.99.0.2 is on the link but nobody answers its ARP requests.
        testing::internal::CaptureStderr();
        // The limit of 1 s must be shorter than the kernel's own ARP retries, about 3 s by
        // default, after which the connect would end with a host unreachable error instead of a
        // time-out.
        bool connected = client.Connect(inet_addr("10.99.0.2"), htons(80), 1);
        std::string err = testing::internal::GetCapturedStderr();
        c.True(!connected, "no connection");
        c.True(err.find("Timeout or error() ") != std::string::npos, "time-out message: " + err);
        return c.failures.str();
      },
      &message);
  if (result == NetNamespaceResult::kUnavailable) GTEST_SKIP() << message;
  EXPECT_EQ(result, NetNamespaceResult::kPassed) << message;
}

}  // namespace
