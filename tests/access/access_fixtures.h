// Fixtures of the login and SOAP client tests: TLS certificates made with
// openssl at run time, xmllint and python3 as independent checkers, a
// loopback listener that never answers, and a client task that records what
// the login client writes into it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "access/iclientloginclient.h"
#include "support/checker.h"

namespace access_test {

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Certificates for the TLS tests, made once per test program in a temporary
// folder that goes away with the program: a CA, a server certificate it signs
// for the address 127.0.0.1, one it signs for the name "localhost" only, and
// a second CA with a server certificate of its own.
class Certificates {
 public:
  static const Certificates& Get() {
    static Certificates certificates;
    return certificates;
  }
  bool ok() const { return m_ok; }
  const std::string& error() const { return m_error; }
  // CA certificate (PEM).
  std::string CaFile() const { return m_dir + "/ca.pem"; }
  std::string OtherCaFile() const { return m_dir + "/otherca.pem"; }
  // Server key and certificate in one PEM file, as the loopback server takes.
  std::string ServerKeyFile() const { return m_dir + "/server-ip.pem"; }
  std::string NameOnlyServerKeyFile() const { return m_dir + "/server-name.pem"; }
  std::string OtherCaServerKeyFile() const { return m_dir + "/server-otherca.pem"; }

  ~Certificates() {
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }

 private:
  Certificates() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-access-certs-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
      m_error = "no temporary folder";
      return;
    }
    m_dir = pattern;
    m_ok = MakeCa("ca") && MakeCa("otherca") && MakeServer("server-ip", "ca", "IP:127.0.0.1") &&
           MakeServer("server-name", "ca", "DNS:localhost") && MakeServer("server-otherca", "otherca", "IP:127.0.0.1");
  }

  bool Run(const std::vector<std::string>& argv) {
    std::string output;
    if (RunChecker(argv, &output, STDERR_FILENO) == 0) return true;
    m_error = "openssl failed: " + argv[1] + ": " + output;
    return false;
  }

  bool MakeCa(const std::string& name) {
    return Run({"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-keyout",
                m_dir + "/" + name + ".key",
                "-out",
                m_dir + "/" + name + ".pem",
                "-days",
                "2",
                "-subj",
                "/CN=zel test " + name,
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
  }

  bool MakeServer(const std::string& name, const std::string& ca, const std::string& altName) {
    const std::string base = m_dir + "/" + name;
    WriteFile(base + ".ext", "subjectAltName=" + altName + "\nextendedKeyUsage=serverAuth\n");
    if (!Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              base + ".key", "-out", base + ".csr", "-subj", "/CN=zel test server"}) ||
        !Run({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", m_dir + "/" + ca + ".pem", "-CAkey",
              m_dir + "/" + ca + ".key", "-CAcreateserial", "-out", base + ".crt", "-days", "2", "-extfile",
              base + ".ext"})) {
      return false;
    }
    WriteFile(base + ".pem", ReadFile(base + ".key") + ReadFile(base + ".crt"));
    return true;
  }

  std::string m_dir;
  bool m_ok = false;
  std::string m_error;
};

// "" when xmllint finds the document valid against the request schemas of
// the service, else xmllint's complaint.
inline std::string XmllintRequestErrors(const std::string& xml) {
  char path[] = "/tmp/zel-soap-request-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "no temporary file";
  ::close(fd);
  WriteFile(path, xml);
  std::string output;
  const int status =
      RunChecker({"xmllint", "--noout", "--schema", std::string(ZEL_ACCESS_TEST_DATA) + "/soap-envelope.xsd", path},
                 &output, STDERR_FILENO);
  ::unlink(path);
  return status == 0 ? std::string() : output.empty() ? "xmllint failed" : output;
}

// MD5 of the bytes as python3's hashlib computes it, in hexadecimal.
inline std::string PythonMd5Hex(const std::string& bytes) {
  std::string hexBytes;
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    hexBytes += kDigits[c >> 4];
    hexBytes += kDigits[c & 15];
  }
  std::string output;
  if (RunChecker(
          {"python3", "-c", "import hashlib,sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest())", hexBytes},
          &output) != 0) {
    return "<python3 failed>";
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// A TCP listener on 127.0.0.1 that accepts (through the kernel's backlog)
// and never answers.
class SilentListener {
 public:
  SilentListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_fd, 4) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    m_port = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
inline uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A client task that embeds its login client, as the station's tasks do, and
// records what the login writes.
class FakeLoginTask : public IClientLoginTask {
 public:
  explicit FakeLoginTask(const IClientLoginClient::Options& options = IClientLoginClient::Options(),
                         std::atomic<bool>* destroyed = nullptr)
      : client("3.2.1.7", options), m_destroyed(destroyed) {}
  ~FakeLoginTask() override {
    if (m_destroyed) *m_destroyed = true;
  }

  int GetLoginTaskStatus() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
  }
  void SetLoginTaskStatus(int status, int result) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    m_result = result;
  }
  void SetLoginCallNumber(uint16_t callNumber) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callNumber = callNumber;
  }
  void SetLoginParticipantKey(uint32_t key) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_participantKey = key;
  }
  void SetLoginCallKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callKey = key;
  }
  void SetLoginMediaServer(const std::string& address, uint16_t port) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mediaAddress = address;
    m_mediaPort = port;
  }

  int result() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
  }
  uint16_t callNumber() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callNumber;
  }
  uint32_t participantKey() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_participantKey;
  }
  std::string callKey() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callKey;
  }
  std::string mediaAddress() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mediaAddress;
  }
  uint16_t mediaPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mediaPort;
  }

  IClientLoginClient client;

 private:
  std::atomic<bool>* m_destroyed;
  mutable std::mutex m_mutex;
  int m_status = kLoginTaskToBeAuthenticated;
  int m_result = -99999;
  uint16_t m_callNumber = 0;
  uint32_t m_participantKey = 0;
  std::string m_callKey;
  std::string m_mediaAddress;
  uint16_t m_mediaPort = 0;
};

}  // namespace access_test
