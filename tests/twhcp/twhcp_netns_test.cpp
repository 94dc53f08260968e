// The twhcp client on a real interface: inside a user and network namespace
// of the test's own, "eth1" is one end of a veth pair and the twhcp server
// simulator (tools/twhcpsim) answers on the other, after forged and damaged
// packets the client must ignore. The client configures eth1 and points the
// media server at the announced router; tshark, reading the simulator's
// capture, checks the DISCOVER independently. Without "eth1" the station
// reboots through the runner of the simulated board. Nothing here reaches the
// PC's own interfaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "support/local_singleton.h"
#include "support/netns.h"
#include "support/sim_root.h"
#include "support/wait.h"
#include "twfc/boardidentity.h"
#include "twhcp/twhcpclient.h"
#include "twhcp/twhcpsystem.h"

namespace {

// A set ZEL_SOURCE_DIR wins over the path compiled in, even when it is empty.
std::string SourceDir() {
  const char* dir = std::getenv("ZEL_SOURCE_DIR");
  return dir ? dir : ZEL_SOURCE_DIR_FALLBACK;
}

// The simulator as a child process whose standard output is read here.
class Simulator {
 public:
  // Forks python3 with its standard output on a pipe and returns an empty string once "ready" has
  // been read, otherwise the reason for the failure. Standard error is not redirected.
  std::string Start(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    m_pid = ::fork();
    if (m_pid < 0) return "fork failed";
    if (m_pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<std::string> all = {"python3", SourceDir() + "/tools/twhcpsim/twhcpsim.py"};
      all.insert(all.end(), args.begin(), args.end());
      // The pointers refer into the strings of `all`, so they are taken only after the list is
      // complete: a later insertion could move the strings. execvp needs the closing null pointer.
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end, so reads here report end of file once the
    // simulator is gone. With that copy open, the last loop of Stop would never end.
    m_out = fds[0];
    if (!ReadUntil("ready\n", 20000)) return "the simulator did not start: " + m_text;
    return "";
  }
  // Reads its output until the text appears or the time is up.
  bool ReadUntil(const std::string& text, int timeoutMs) {
    // The deadline runs on the steady clock of the system, so a fake platform clock does not
    // shorten or stretch it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search covers everything read since the start, so text that arrived during an earlier
    // call is found without waiting.
    while (m_text.find(text) == std::string::npos) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      struct pollfd p = {m_out, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the time left is worked out
      // again and ends the loop at zero.
      if (::poll(&p, 1, left) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(m_out, buffer, sizeof buffer);
      // End of file means that no more text can come, so the call fails at once and does not use
      // up its time.
      if (n <= 0) return false;
      m_text.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Ends the child, reaps it and then collects the rest of its output, so Output is complete only
  // after this call. The destructor calls it too, which also covers an early return from a test.
  void Stop() {
    // Without a child m_pid is -1, and kill with -1 would signal every process the caller may
    // signal.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Makes a second call return early, so a reaped process number, which the system may give out
    // again, is not signalled.
    m_pid = -1;
    char buffer[512];
    for (ssize_t n; (n = ::read(m_out, buffer, sizeof buffer)) > 0;) m_text.append(buffer, static_cast<size_t>(n));
    ::close(m_out);
  }
  ~Simulator() { Stop(); }
  const std::string& Output() const { return m_text; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_text;
};

// Asks the kernel for one IPv4 value of eth1, chosen by the SIOCGIF request code. The result is
// "none" when the request fails, for instance because the interface is missing or has no address.
std::string InterfaceValue(unsigned long request) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq r;
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.ifr_name, "eth1", IFNAMSIZ - 1);
  std::string text = "none";
  if (::ioctl(fd, request, &r) == 0) {
    struct sockaddr_in in;
    // The address, netmask and broadcast members of ifreq share one union, so ifr_addr holds the
    // answer to each of the three requests the test makes.
    std::memcpy(&in, &r.ifr_addr, sizeof in);
    text = ::inet_ntoa(in.sin_addr);
  }
  ::close(fd);
  return text;
}

// "gateway" of the default route in the namespace's table, "none" without.
std::string DefaultGateway() {
  std::ifstream routes("/proc/self/net/route");
  std::string line;
  // The first line of the table holds the column titles.
  std::getline(routes, line);
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use, metric, mask;
    fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
    // The default route is the one whose destination and mask are both zero; a zero destination
    // alone would not prove it.
    if (destination == "00000000" && mask == "00000000") {
      struct in_addr a;
      a.s_addr = static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16));
      return name + " via " + ::inet_ntoa(a);
    }
  }
  return "none";
}

class TwhcpNamespaceTest : public testsupport::SimRootTest {
 protected:
  void TearDown() override { BoardIdentity::ResetForTests(); }
};

// The station's configuration objects on the test's board root.
struct StationConfig {
  StationConfig() { client->SetConfig(station->GetConfig(), station.get()); }
  // Declared before the client, which is given a pointer to it: the station is built first and
  // destroyed last.
  LocalSingleton<ZELConfig> station;
  LocalSingleton<IClientConfig> client;
};

// The lambda reports by its returned string, empty for success. Renewal, address, route and media
// server are checked inside the namespace, where they exist; the capture file is checked after it
// has ended.
TEST_F(TwhcpNamespaceTest, TheSimulatorsLeaseConfiguresEth1AndTheMediaServer) {
  const std::string capture = Path("/tmp/twhcp.pcap");
  std::string message;
  const NetNamespaceResult result = RunInNetNamespace(
      [&]() -> std::string {
        static const unsigned char mac[6] = {0x02, 0x5a, 0x45, 0x00, 0x00, 0x03};
        std::string error = netns_detail::AddVethPair(mac, "eth1", "host1");
        if (!error.empty()) return error;
        if (!netns_detail::Up("eth1") || !netns_detail::Up("host1")) return "cannot bring up eth1 and host1";
        if (!platform::NetworkChangesAllowed()) return "the namespace does not allow network changes";
        Simulator sim;
        // Start returns only after "ready", so the simulator is up before the first DISCOVER
        // leaves. A DISCOVER sent too early would have to be repeated and break the count of two
        // messages below.
        error = sim.Start({"--interface", "host1",         "--ip",     "10.0.0.5",     "--mask",   "255.255.255.0",
                           "--gateway",   "10.0.0.1",      "--server", "10.0.0.1",     "--router", "10.0.0.2",
                           "--boot",      "10.0.0.1",      "--pcap",   capture,        "--forge",  "foreign-chaddr",
                           "--forge",     "ak-in-init",    "--forge",  "bad-checksum", "--forge",  "bad-magic",
                           "--forge",     "short-payload", "--forge",  "short-total",  "--forge",  "wrong-port",
                           "--forge",     "foreign-server"});
        if (!error.empty()) return error;
        StationConfig config;
        // The client works on references to the services and the system, so both are declared
        // before it and outlive it.
        TwhcpStationServices services(*config.station, *config.client);
        std::unique_ptr<ITwhcpSystem> system = MakeTwhcpSystem();
        TWHCPClient client(services, *system);
        client.RenewIP();
        const bool ended = WaitFor([&] { return !client.IsRenewing(); }, std::chrono::seconds(30));
        sim.Stop();
        std::ostringstream facts;
        facts << "renewal ended " << ended << "; address " << InterfaceValue(SIOCGIFADDR) << "; netmask "
              << InterfaceValue(SIOCGIFNETMASK) << "; broadcast " << InterfaceValue(SIOCGIFBRDADDR) << "; route "
              << DefaultGateway() << "; media " << config.client->GetMediaServer() << "; name '"
              << config.client->GetMediaServerName() << "'; mode " << config.station->GetConnectionMode() << "; twhcp "
              << client.GetIPAddress() << " router " << client.GetOxpRouterAddress();
        const std::string expected =
            "renewal ended 1; address 10.0.0.5; netmask 255.255.255.0; broadcast 10.0.0.255; route eth1 via "
            "10.0.0.1; media 10.0.0.2:6001; name ''; mode 0; twhcp 10.0.0.5 router 10.0.0.2";
        if (facts.str() != expected) return facts.str() + "\nsimulator:\n" + sim.Output();
        // A good lease proves nothing about rejection if the forged packets never went out, so
        // each kind must appear in the simulator's output.
        for (const char* kind : {"foreign-chaddr", "ak-in-init", "bad-checksum", "bad-magic", "short-payload",
                                 "short-total", "wrong-port", "foreign-server"}) {
          if (sim.Output().find(std::string("tx forged ") + kind) == std::string::npos) {
            return std::string("the simulator sent no ") + kind + ":\n" + sim.Output();
          }
        }
        return "";
      },
      &message);
  if (result == NetNamespaceResult::kUnavailable) GTEST_SKIP() << message;
  ASSERT_EQ(result, NetNamespaceResult::kPassed) << message;

  // tshark, a checker of its own, verifies the client's IPv4 header checksum.
  const std::string command = "tshark -n -r '" + capture +
                              "' -o ip.check_checksum:TRUE -Y 'udp.dstport == 867' -T fields -e ip.len -e "
                              "ip.checksum.status -e udp.length -e ip.src -e ip.dst -e eth.dst 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  // The shell behind popen exits with 127 when it cannot find the command.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no tshark";
  std::istringstream lines(text);
  std::vector<std::string> sent;
  for (std::string line; std::getline(lines, line);) sent.push_back(line);
  // The filter keeps only messages to port 867, the server's side. More than two would mean a
  // repeated request.
  ASSERT_EQ(sent.size(), 2u) << text;  // the DISCOVER and the SELECT
  // Checksum status 1: good.
  EXPECT_EQ(sent[0], "44\t1\t24\t0.0.0.0\t255.255.255.255\tff:ff:ff:ff:ff:ff");
  // The SELECT has 12 bytes more than the DISCOVER, which is room for two options of 6 bytes: 20
  // (IPv4) + 8 (UDP) + 16 (fixed part) + 12 = 56, and the UDP length is 56 - 20 = 36.
  EXPECT_EQ(sent[1], "56\t1\t36\t0.0.0.0\t255.255.255.255\tff:ff:ff:ff:ff:ff");
}

// Set in the namespace's child: the simulated board's reboot ends it with 86.
void ExitWithRebootCode(int code) { ::_exit(code == platform::kSimRebootExitCode ? 0 : 3); }

// The success path never returns from the lambda: the reboot reaches the exit hook, which ends the
// child with 0 for the simulated reboot code and with 3 for another code.
TEST_F(TwhcpNamespaceTest, WithoutEth1TheStationRebootsThroughTheBoardsRunner) {
  std::string message;
  const NetNamespaceResult result = RunInNetNamespace(
      [&]() -> std::string {
        platform::ScopedFakeClock clock;  // the 20 s before the reboot pass at once
        platform::SetOrderlyExitHookForTests(&ExitWithRebootCode);
        // The hook is installed before the renewal starts, since the reboot may come at any moment
        // after RenewIP.
        StationConfig config;
        TwhcpStationServices services(*config.station, *config.client);
        std::unique_ptr<ITwhcpSystem> system = MakeTwhcpSystem();
        TWHCPClient client(services, *system);
        client.RenewIP();
        // The condition is never true; the wait only keeps the child alive while the client's run
        // gets to the reboot. Reaching the next line is the failure.
        WaitFor([] { return false; }, std::chrono::seconds(20));
        return "the station did not reboot";
      },
      &message);
  if (result == NetNamespaceResult::kUnavailable) GTEST_SKIP() << message;
  ASSERT_EQ(result, NetNamespaceResult::kPassed) << message;
  // The command log is a file under the test's root, so it outlasts the child and can be read
  // here.
  EXPECT_NE(Read("/var/log/commands.log").find("reboot -f"), std::string::npos) << Read("/var/log/commands.log");
}

}  // namespace
