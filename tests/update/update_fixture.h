// A beltpack board root with the two flash banks as files, firmware images
// made with mkimage and gzip, a loopback HTTP server standing in for the main
// station's download, and a fake of the station around the update client that
// records what reaches the display and the main station.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "support/checker.h"
#include "support/sim_root.h"
#include "twfc/fcevent.h"
#include "ui/display/viewevents.h"
#include "update/flashbanks.h"
#include "update/updatehost.h"

namespace updatetest {

// Serves files by name on 127.0.0.1 (HTTP/1.0, one request per connection).
class LoopbackFileServer {
 public:
  LoopbackFileServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    EXPECT_EQ(0, ::listen(m_fd, 8));
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackFileServer() {
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  int Port() const { return m_port; }
  void Put(const std::string& name, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[name] = bytes;
  }
  int Requests() const { return m_requests.load(); }

 private:
  void Serve() {
    while (!m_stop) {
      const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++m_requests;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const auto start = request.find(' ') + 2;
      const std::string name = request.substr(start, request.find(' ', start) - start);
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_files.find(name);
        reply = it == m_files.end() ? "HTTP/1.0 404 Not Found\r\n\r\n"
                                    : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                                          "\r\n\r\n" + it->second;
      }
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(client);
    }
  }
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::mutex m_mutex;
  std::map<std::string, std::string> m_files;
  std::thread m_thread;
};

// The station around the update client.
class FakeUpdateHost : public IUpdateHost {
 public:
  std::string masterIp = "127.0.0.1";
  std::string masterOxp = "127.0.0.1:8080";
  int connectionMode = 1;
  std::string localIp = "127.0.0.1";
  std::vector<OxapiSoftwareFile> software;
  int authenticateResult = 0;
  int listResult = 0;
  int statusResult = 0;

  std::string MasterIpAddress() override { return masterIp; }
  std::string MasterOxpAddress() override {
    std::lock_guard<std::mutex> lock(mutex);
    return masterOxp;
  }
  std::string UserName() override { return "zel-1"; }
  int ConnectionMode() override { return connectionMode; }
  std::string LocalIpAddress() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++addressQueries;
    return localIp;
  }
  int ListenPort() override { return 8009; }
  std::string BootVersion() override { return "boot-sim"; }
  int ReportedVersion() override { return 0; }
  int AuthenticateChannel(const std::string&, const std::string&, const std::string& version, const std::string& client,
                          int, OxapiChannelAuthResponse*) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("authenticate " + version + " " + client);
    return authenticateResult;
  }
  int GetAvailableSoftware(const std::string&, const std::string& version,
                           std::vector<OxapiSoftwareFile>* list) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("software " + version);
    if (listResult == 0) *list = software;
    return listResult;
  }
  int SetUpdateStatus(const std::string&, const std::string&, int status) override {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(status);
    return statusResult;
  }
  void PostUiEvent(fcEvent* event) override {
    std::function<void(int, int)> hook;
    std::pair<int, int> posted(-1, 0);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (auto* update = dynamic_cast<CUpdateEvent*>(event)) {
        posted = std::make_pair(static_cast<int>(update->GetStage()), static_cast<int>(update->GetValue()));
        updates.push_back(posted);
        hook = onUpdate;
      } else if (auto* ui = dynamic_cast<fcEventUI*>(event)) {
        mismatches.push_back(ui->GetData());
      }
    }
    delete event;
    if (hook) hook(posted.first, posted.second);
  }
  void Reboot(int seconds) override { reboots.push_back(seconds); }

  // The (phase, value) pairs posted, in order.
  std::vector<std::pair<int, int>> Phases() {
    std::lock_guard<std::mutex> lock(mutex);
    return updates;
  }

  // Called with each (phase, value) posted, on the update's thread and
  // without the lock: a test acts at a point inside a step's loop.
  std::function<void(int, int)> onUpdate;

  std::mutex mutex;
  int addressQueries = 0;
  std::vector<std::string> calls;
  std::vector<int> statuses;
  std::vector<std::pair<int, int>> updates;
  std::vector<int> mismatches;
  std::vector<int> reboots;
};

// A board root booted from Bank1 (confirmed) with 2 MiB bank partitions, so
// each bank's volume holds 1 MiB.
class FlashBoardTest : public testsupport::SimRootTest {
 protected:
  static constexpr size_t kBankBytes = 2 * 1024 * 1024;
  static constexpr size_t kFlagBytes = 64 * 1024;

  void SetUp() override {
    std::string probe;
    if (RunChecker({"mkimage", "-V"}, &probe) != 0 || RunChecker({"gzip", "--version"}, &probe) != 0) {
      GTEST_SKIP() << "mkimage (u-boot-tools) or gzip is not installed";
    }
    Boot("p3");
    Write("/dev/mtd1", std::string(kFlagBytes, '\xff'));
    Write("/dev/mtd2", std::string(kFlagBytes, '\xff'));
    Write("/dev/mtd3", std::string(kBankBytes, '\xff'));
    Write("/dev/mtd4", std::string(kBankBytes, '\xff'));
    SetFlag(1, "0011");
    ::setenv("ZEL_SIM_HOST_HTTP_PORT", std::to_string(m_server.Port()).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZEL_SIM_HOST_HTTP_PORT");
    flashbanks::ResetForTests();
  }

  // Boots from "p3", "p4", "p6" or "sda" with the given P3 size text.
  void Boot(const std::string& root, const std::string& p3 = "2M") {
    const std::string rootWord = root == "sda" ? "root=/dev/sda1" : "root=ubi0:" + root;
    Write("/proc/cmdline", "console=ttymxc0,115200 " + rootWord +
                               " rootfstype=ubifs mtdparts=gpmi-nand:1M(boot),64k(F1),64k(F2),"
                               "" +
                               p3 + "(P3)," + p3 + "(P4) bversion=sim dpl_processor_board_type=beltpack_arm\n");
    flashbanks::ResetForTests();
  }
  // The flag of mtd1 or mtd2 written as on a fresh erase.
  void SetFlag(int mtd, const std::string& flag) {
    std::string bytes(kFlagBytes, '\xff');
    bytes.replace(0, flag.size(), flag);
    Write("/dev/mtd" + std::to_string(mtd), bytes);
  }
  std::string Flag(int mtd) { return Read("/dev/mtd" + std::to_string(mtd)).substr(0, 4); }

  // A uImage of size data bytes named version, and its gzip with the name
  // "<version> <size>" as the release tooling writes it.
  struct Image {
    std::string uimage;
    std::string gz;
  };
  Image MakeImage(const std::string& version, size_t size = 200000, char seed = 'a') {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + (i * 7 + i / 977) % 26);
    const std::string dir = "/tmp/make-" + version + "-" + std::to_string(m_made++);
    Write(dir + "/data", data);
    std::string out;
    EXPECT_EQ(0, RunChecker({"mkimage", "-A", "arm", "-O", "linux", "-T", "filesystem", "-C", "none", "-a", "0", "-e",
                             "0", "-n", version, "-d", Path(dir + "/data"), Path(dir + "/uimage")},
                            &out));
    Image image;
    image.uimage = Read(dir + "/uimage");
    const std::string named = dir + "/" + version + " " + std::to_string(image.uimage.size());
    Write(named, image.uimage);
    EXPECT_EQ(0, RunChecker({"gzip", "-c", Path(named)}, &image.gz));
    return image;
  }
  // gzips bytes under the given FNAME.
  std::string Gzip(const std::string& name, const std::string& bytes) {
    const std::string file = "/tmp/gz-" + std::to_string(m_made++) + "/" + name;
    Write(file, bytes);
    std::string gz;
    EXPECT_EQ(0, RunChecker({"gzip", "-c", Path(file)}, &gz));
    return gz;
  }
  void Offer(const std::string& bytes, const std::string& name = "image.ubifs.gz") { m_server.Put(name, bytes); }
  void Fault(const std::string& script, const std::string& lines) { Write("/run/sim-faults/" + script, lines); }
  // The commands the board ran whose text holds the word.
  int Ran(const std::string& word) {
    const std::string log = Read("/var/log/commands.log");
    int n = 0;
    for (size_t at = 0; (at = log.find(word, at)) != std::string::npos; ++at) ++n;
    return n;
  }

  LoopbackFileServer m_server;
  FakeUpdateHost m_host;
  int m_made = 0;
};

// The board with the clock under the test's hand, so the waits of the
// update's retries pass without real time.
class FakeClockBoardTest : public FlashBoardTest {
 protected:
  void SetUp() override {
    FlashBoardTest::SetUp();
    if (IsSkipped()) return;
    m_clock = std::make_unique<platform::ScopedFakeClock>();
  }
  void TearDown() override {
    m_clock.reset();
    FlashBoardTest::TearDown();
  }

  std::unique_ptr<platform::ScopedFakeClock> m_clock;
};

}  // namespace updatetest
