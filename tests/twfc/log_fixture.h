// A private board root with a syslog socket bound at <root>/dev/log, so
// tests read the exact datagrams the station sends.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "twfc/fcsyslog.h"
#include "twfc/fctrace.h"

// A temporary directory removed with everything below it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zel-twfc-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(nullptr, made);
    m_path = made ? made : "";
  }
  ~TempDir() {
    if (!m_path.empty()) {
      const std::string command = "rm -rf '" + m_path + "'";
      // Test-only clean-up of the test's own directory.
      int rc = std::system(command.c_str());
      (void)rc;
    }
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

class SyslogFixture : public testing::Test {
 protected:
  void SetUp() override {
    m_savedMask = g_fcTraceMask.load();
    ASSERT_EQ(0, ::mkdir((m_root.path() + "/dev").c_str(), 0755));
    platform::SetBoardRootForTests(m_root.path());
    Bind();
    SyslogClose(true);
  }
  void TearDown() override {
    SyslogClose(true);
    platform::SetBoardRootForTests("");
    if (m_socket >= 0) ::close(m_socket);
    g_fcTraceMask.store(m_savedMask);
  }

  std::string SocketPath() const { return m_root.path() + "/dev/log"; }

  void Bind() {
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(m_socket, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(m_socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
    struct timeval limit = {5, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void Unbind() {
    ::close(m_socket);
    m_socket = -1;
    ::unlink(SocketPath().c_str());
  }

  // One datagram, whole (with its terminating NUL), or "" after 5 s.
  std::string Receive() {
    char buffer[4096];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // True when nothing is waiting.
  bool NothingWaiting() {
    char buffer[16];
    return ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) < 0;
  }

  TempDir m_root;
  int m_socket = -1;
  uint32_t m_savedMask = 0;
};
