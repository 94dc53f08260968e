// The matrix login against a TCP stub of the matrix CPU on loopback: the
// request bytes on the wire, the choice of media server from the answer, the
// call key, and the failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "access/iclientloginclient.h"
#include "access_fixtures.h"
#include "support/wait.h"

using access_test::FakeLoginTask;

namespace {

using Bytes = std::vector<uint8_t>;

// The matrix CPU: accepts one connection, reads the request, sends the
// canned answer (nothing when it is empty) and closes.
class CpuStub {
 public:
  explicit CpuStub(Bytes answer) : m_answer(std::move(answer)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length)) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~CpuStub() {
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
  }
  uint16_t port() const { return m_port; }
  // What arrived; complete once the login has ended.
  const Bytes& received() {
    if (m_thread.joinable()) m_thread.join();
    return m_received;
  }

 private:
  void Serve() {
    pollfd p{m_listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int fd = ::accept(m_listener, nullptr, nullptr);
    if (fd < 0) return;
    uint8_t buffer[256];
    while (m_received.size() < kMatrixLoginRequestBytes) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) != 1) break;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      m_received.insert(m_received.end(), buffer, buffer + n);
    }
    if (!m_answer.empty()) ::send(fd, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  Bytes m_answer;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  Bytes m_received;
};

// An answer: type, size byte, then the address block.
Bytes Answer(uint8_t type, uint8_t size, const Bytes& block) {
  Bytes answer{type, size};
  for (uint8_t b : block) answer.push_back(b);
  return answer;
}

// Address block of versions 1.01 and 0.09: login server, media, second media.
Bytes Block101(const Bytes& loginServer) {
  Bytes block = loginServer;
  for (uint8_t b : Bytes{0x17, 0x70, 10, 1, 2, 3, 0x1b, 0x58, 10, 4, 5, 6, 0x1f, 0x40}) block.push_back(b);
  return block;
}

class MatrixLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  static LoginRequest Request(uint16_t port, const std::string& address = "127.0.0.1") {
    LoginRequest request;
    request.taskId = 3;
    request.connectionType = kLoginTypeMatrix;
    request.userName = "PANEL01";
    request.password = "m4trix";
    request.loginAddress = address;
    request.loginPort = port;
    request.panelType = 0x8012;
    request.networkType = 3;
    return request;
  }

  static std::shared_ptr<FakeLoginTask> Run(const LoginRequest& request, int receiveTimeoutSeconds = 10) {
    IClientLoginClient::Options options;
    options.matrixReceiveTimeoutSeconds = receiveTimeoutSeconds;
    auto task = std::make_shared<FakeLoginTask>(options);
    EXPECT_TRUE(task->client.SendAuthenticationRequest(0x55, task, request));
    EXPECT_TRUE(WaitFor([&] { return task.use_count() == 1; }));
    return task;
  }
};

TEST_F(MatrixLoginTest, TheCpuReceivesTheGolden58BytesAndTheLoginSucceeds) {
  CpuStub cpu(Answer(26, 20, Block101({127, 0, 0, 1})));
  auto task = Run(Request(cpu.port()));
  const Bytes golden = {
      11,   55,                                                              // type, length
      'P',  'A',  'N', 'E', 'L', '0', '1', 0, 0, 0,                          // panel name
      0,    0,    0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved
      0,    0,    0,   0,   0,   0,   0,   0, 0, 0,                          //
      6,                                                                     // network type (3 & 3) x 2
      4,                                                                     // constant
      0,    0,    0,   0,                                                    // reserved
      0x80, 0x12,                                                            // panel type
      0,    0,    0,   0,   0,   0,   0,   0,                                // reserved
      0,    0,                                                               // trailer
  };
  ASSERT_EQ(58u, golden.size());
  EXPECT_EQ(golden, cpu.received());
  EXPECT_EQ(kLoginTaskAuthenticated, task->GetLoginTaskStatus());
  EXPECT_EQ(kLoginAuthenticated, task->result());
  EXPECT_EQ(kMatrixLoginSucceeded, task->client.GetLastMatrixResult());
  EXPECT_EQ(0x55, task->callNumber());
  // The login server is the one we called: the first media server.
  EXPECT_EQ("10.1.2.3", task->mediaAddress());
  EXPECT_EQ(7000, task->mediaPort());
  // The call key: MD5 of the password in hexadecimal, as python computes it.
  EXPECT_EQ(access_test::PythonMd5Hex("m4trix"), task->callKey());
  EXPECT_EQ(task->callKey(), task->client.GetMatrixDigest());
}

struct MediaCase {
  const char* name;
  Bytes answer;
  const char* address;  // the configured login address
  const char* mediaAddress;
  uint16_t mediaPort;
};

class MatrixMediaTest : public MatrixLoginTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MatrixMediaTest, TheMediaServerFollowsTheAnswer) {
  const MediaCase& c = GetParam();
  CpuStub cpu(c.answer);
  auto task = Run(Request(cpu.port(), c.address));
  EXPECT_EQ(kLoginTaskAuthenticated, task->GetLoginTaskStatus());
  EXPECT_EQ(c.mediaAddress, task->mediaAddress());
  EXPECT_EQ(c.mediaPort, task->mediaPort());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MatrixMediaTest,
    ::testing::Values(
        // 1.01 from the login server we called: first media server.
        MediaCase{"v101Same", Answer(26, 20, Block101({127, 0, 0, 1})), "127.0.0.1", "10.1.2.3", 7000},
        // 0.09 naming another login server: the configured address (a name
        // stays a name) with the second media port.
        MediaCase{"v009Other", Answer(24, 20, Block101({10, 9, 9, 9})), "localhost", "localhost", 8000},
        MediaCase{"v101Other", Answer(26, 20, Block101({10, 9, 9, 9})), "127.0.0.1", "127.0.0.1", 8000},
        // 0.08: no login server in the block; always the first media server.
        MediaCase{"v008", Answer(11, 20, {10, 1, 2, 3, 0x1b, 0x58, 10, 4, 5, 6, 0x1f, 0x40}), "127.0.0.1", "10.1.2.3",
                  7000},
        // An unknown type of size 53 or more is read as 1.01.
        MediaCase{"unknownAs101", Answer(30, 53, Block101({127, 0, 0, 1})), "127.0.0.1", "10.1.2.3", 7000},
        // A login server of 255.255.255.255 counts as the one we called.
        MediaCase{"broadcastServer", Answer(26, 20, Block101({255, 255, 255, 255})), "127.0.0.1", "10.1.2.3", 7000},
        // A short answer reads its missing bytes as zero.
        MediaCase{"short", Answer(26, 8, {10, 9, 9, 9, 0, 1}), "127.0.0.1", "127.0.0.1", 0}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return info.param.name; });

TEST_F(MatrixLoginTest, FailuresEndWithTheirResultCodes) {
  {
    CpuStub cpu(Answer(255, 0, {}));
    auto task = Run(Request(cpu.port()));
    EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus());
    EXPECT_EQ(kMatrixLoginDeniedByCpu, task->result());
    EXPECT_EQ(kMatrixLoginDeniedByCpu, task->client.GetLastMatrixResult());
    EXPECT_EQ("", task->callKey());
    EXPECT_EQ("", task->mediaAddress());
  }
  {
    // The CPU reads the request and hangs up without an answer.
    CpuStub cpu({});
    auto task = Run(Request(cpu.port()));
    EXPECT_EQ(kMatrixLoginNoAnswer, task->result());
  }
  {
    auto task = Run(Request(access_test::ClosedPort()));
    EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus());
    EXPECT_EQ(kMatrixLoginNoConnection, task->result());
  }
  {
    auto task = Run(Request(1, "no-such-host.invalid"));
    EXPECT_EQ(kMatrixLoginNoConnection, task->result());
  }
}

TEST_F(MatrixLoginTest, ACpuThatNeverAnswersFailsAfterTheReceiveTimeOut) {
  access_test::SilentListener silent;
  auto task = Run(Request(silent.port()), 1);
  EXPECT_EQ(kLoginTaskAuthenticationFailed, task->GetLoginTaskStatus());
  EXPECT_EQ(kMatrixLoginNoAnswer, task->result());
  EXPECT_EQ(kMatrixLoginNoAnswer, task->client.GetLastMatrixResult());
}

TEST(MatrixLoginFormatTest, PanelNameIsCutToTenBytesAndZeroPadded) {
  const struct {
    const char* user;
    const char* expected;  // the 10 bytes of the panel name field
  } cases[] = {
      {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
      {"ABC", "ABC\0\0\0\0\0\0\0"},
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},
  };
  for (const auto& c : cases) {
    LoginRequest request;
    request.userName = c.user;
    request.networkType = 0xff;
    request.panelType = 0x1234;
    uint8_t buffer[kMatrixLoginRequestBytes];
    std::memset(buffer, 0xaa, sizeof(buffer));
    IClientLoginClient::LoginRequestToNetBuff(request, buffer);
    EXPECT_EQ(0, std::memcmp(buffer + 2, c.expected, 10)) << c.user;
    EXPECT_EQ(0, buffer[12]) << c.user;
    EXPECT_EQ(6, buffer[40]);
    EXPECT_EQ(0x12, buffer[46]);
    EXPECT_EQ(0x34, buffer[47]);
    EXPECT_EQ(0, buffer[57]);
  }
}

}  // namespace
