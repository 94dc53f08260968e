// Outgoing requests of the HTTP engine against a loopback peer written here:
// the connect and its failures, the request bytes on the wire, and the
// framing of responses by Content-Length, by the peer's close, and for the
// answers that have no body.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "http/engine_fixture.h"
#include "platform/clock.h"

using engine_test::EngineFixture;
using engine_test::Pattern;

namespace {

// A raw HTTP peer on loopback that the test scripts byte by byte.
class Peer {
 public:
  // The socket is non-blocking because the test drives peer and engine by turns: a blocking accept
  // would stop the engine's polling.
  Peer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(listen(m_listen, 8), 0);
    // The port was left zero for bind, so the system picked a free one; it has to be read back
    // here before a test can connect to it.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
  }
  ~Peer() {
    CloseConnection();
    close(m_listen);
  }
  int port() const { return m_port; }

  // With no connection waiting, accept4 returns -1 and the condition is tried again. On success
  // m_conn belongs to this object until CloseConnection.
  bool Accept(EngineFixture& engine) {
    return engine.PollUntil([this] {
      m_conn = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK);
      return m_conn >= 0;
    });
  }

  // Reads until the request head (and `body` more bytes) arrived.
  std::string ReadRequest(EngineFixture& engine, size_t body = 0) {
    engine.PollUntil([&] {
      char buf[4096];
      ssize_t n;
      while ((n = recv(m_conn, buf, sizeof(buf), 0)) > 0) m_received.append(buf, static_cast<size_t>(n));
      // The terminator's own 4 bytes count too: a head whose blank line starts at offset 60, with
      // body 10, is complete at 74 bytes. m_received is never cleared, so the returned text holds
      // everything read from this peer so far.
      size_t end = m_received.find("\r\n\r\n");
      return end != std::string::npos && m_received.size() >= end + 4 + body;
    });
    return m_received;
  }

  void Send(EngineFixture& engine, const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // SIGPIPE that would end the test program.
    ASSERT_EQ(send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // Gives the engine turns to read these bytes, so that a check such as "no reply yet" right
    // after Send means something.
    for (int i = 0; i < 3; ++i) engine.Poll(1);
  }

  void CloseConnection() {
    if (m_conn >= 0) close(m_conn);
    // Resetting to -1 makes a second call harmless: the destructor calls this again after a test
    // has closed the connection itself.
    m_conn = -1;
  }

 private:
  int m_listen = -1;
  int m_conn = -1;
  int m_port = 0;
  std::string m_received;
};

// What the application saw of the response.
struct Reply {
  int replies = 0;
  int closes = 0;
  int connects = 0;
  int status = 0;
  // -1 means no reply was seen, which keeps it apart from the 0 and 1 stored on a reply.
  int truncated = -1;
  std::string body;
  std::string content_type;
  int close_status_code = 0;
};

class EngineClient : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.on_event = [this](engine_connection* c, engine_event ev) {
      switch (ev) {
        case ENGINE_EV_CONNECT:
          ++reply.connects;
          // Non-zero accepts the established connection; returning 0 here would have the engine
          // close it.
          return 1;
        case ENGINE_EV_REPLY: {
          ++reply.replies;
          reply.status = engine_response_status(c);
          reply.truncated = engine_response_truncated(c);
          // Copied during the event, with the length from content_len, so zero bytes inside a body
          // survive. A null content is replaced because assign must not be given a null pointer.
          reply.body.assign(c->content != nullptr ? c->content : "", c->content_len);
          const char* type = engine_get_header(c, "content-type");
          reply.content_type = type != nullptr ? type : "";
          return 0;
        }
        case ENGINE_EV_CLOSE:
          ++reply.closes;
          reply.close_status_code = c->status_code;
          return 0;
        default:
          return 0;
      }
    };
  }

  // Starts a request the way the station's client writes one.
  engine_connection* Start(const char* method, const char* target, int port) {
    // The request is written right after the connect call, before the peer has accepted. Header
    // order matters, since a test compares the bytes on the wire exactly. Null is returned when
    // the connect fails at once.
    engine_connection* c = engine_connect(engine.server(), "127.0.0.1", port);
    if (c == nullptr) return nullptr;
    engine_printf(c, "%s %s HTTP/1.1\r\n", method, target);
    engine_send_header(c, "Connection", "close");
    engine_send_header(c, "Host", ("127.0.0.1:" + std::to_string(port)).c_str());
    engine_printf(c, "\r\n");
    return c;
  }

  bool WaitClosed() {
    // closes is a running count, so a test that makes several requests must reset reply before
    // each one, or this returns immediately.
    return engine.PollUntil([this] { return reply.closes > 0; });
  }

  EngineFixture engine;
  Peer peer;
  Reply reply;
};

TEST_F(EngineClient, RequestGoesOutAsWrittenAndResponseIsFramedByContentLength) {
  ASSERT_NE(Start("GET", "/api/x?a=1", peer.port()), nullptr);
  ASSERT_TRUE(peer.Accept(engine));
  std::string expected =
      "GET /api/x?a=1 HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n\r\n";
  EXPECT_EQ(peer.ReadRequest(engine), expected);
  EXPECT_EQ(reply.connects, 1);

  std::string body = Pattern(5000);
  peer.Send(engine, "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n");
  peer.Send(engine, body.substr(0, 3000));
  // 3000 of the promised 5000 bytes have arrived; the reply event must wait for the other 2000.
  EXPECT_EQ(reply.replies, 0);
  peer.Send(engine, body.substr(3000));
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(reply.replies, 1);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.truncated, 0);
  EXPECT_EQ(reply.content_type, "application/json");
  // Compared inside EXPECT_TRUE, so a mismatch does not print two 5000-byte strings.
  EXPECT_TRUE(reply.body == body);
}

TEST_F(EngineClient, ResponseWithoutContentLengthEndsWhenThePeerCloses) {
  ASSERT_NE(Start("GET", "/", peer.port()), nullptr);
  ASSERT_TRUE(peer.Accept(engine));
  peer.ReadRequest(engine);
  peer.Send(engine, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  peer.Send(engine, "first part, ");
  peer.Send(engine, "second part");
  // Without a length nothing marks the body's end, so the engine cannot report it while the
  // connection stays open.
  EXPECT_EQ(reply.replies, 0);
  peer.CloseConnection();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(reply.replies, 1);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "first part, second part");
  EXPECT_EQ(reply.truncated, 0);
}

TEST_F(EngineClient, ResponseCutShortByThePeerIsMarkedTruncated) {
  ASSERT_NE(Start("GET", "/", peer.port()), nullptr);
  ASSERT_TRUE(peer.Accept(engine));
  peer.ReadRequest(engine);
  // Ten bytes are promised and four sent, so the close comes 6 bytes early. The partial body is
  // still delivered, with the truncated flag set.
  peer.Send(engine, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd");
  peer.CloseConnection();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(reply.replies, 1);
  EXPECT_EQ(reply.body, "abcd");
  EXPECT_EQ(reply.truncated, 1);
}

TEST_F(EngineClient, AnswersWithoutBodyAreDeliveredAtOnce) {
  struct Case {
    const char* method;
    const char* answer;
    int status;
  };
  // The HEAD row announces 1234 bytes that never follow, since a HEAD answer carries only the
  // head; waiting for them would stall the request.
  const Case cases[] = {
      {"GET", "HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"GET", "HTTP/1.1 304 Not Modified\r\n\r\n", 304},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200},
      // An interim answer is skipped; the final one counts.
      {"POST", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Peer p;
    // Clears the counts of the previous case, which would otherwise satisfy both waits below at
    // once.
    reply = Reply();
    ASSERT_NE(Start(c.method, "/", p.port()), nullptr);
    ASSERT_TRUE(p.Accept(engine));
    p.ReadRequest(engine);
    p.Send(engine, c.answer);
    // Delivered while the peer still holds the connection open.
    ASSERT_TRUE(engine.PollUntil([this] { return reply.replies > 0; }));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.truncated, 0);
    // The close must be seen before the next round resets reply, or it would be counted for the
    // following case.
    ASSERT_TRUE(WaitClosed());
  }
}

TEST_F(EngineClient, RefusedConnectEndsWithCloseAlone) {
  int port = peer.port();
  {
    // Nothing listens on a port that was just released.
    Peer gone;
    // The listener closes at the end of this block, while the port number lives on outside it.
    port = gone.port();
  }
  ASSERT_NE(Start("GET", "/", port), nullptr);
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(reply.connects, 0);
  EXPECT_EQ(reply.replies, 0);
  // A failed connect reports its errno value through the connection's status code in the close
  // event.
  EXPECT_EQ(reply.close_status_code, ECONNREFUSED);
}

TEST_F(EngineClient, UnresolvableHostFailsAtOnce) {
  // The .invalid top-level domain is reserved and never resolves. The failure shows as a null
  // return from the call, not as a later event.
  EXPECT_EQ(engine_connect(engine.server(), "no-such-host.invalid", 80), nullptr);
  EXPECT_EQ(engine_connect(engine.server(), nullptr, 80), nullptr);
  EXPECT_EQ(engine.Poll(0), 0);
}

TEST_F(EngineClient, ApplicationCanRefuseTheEstablishedConnection) {
  // Replaces the fixture's handler, so the connect event now gets 0. The peer never calls Accept:
  // the system completes the handshake from the listen queue, which is enough for the engine to
  // see a connection.
  engine.on_event = [this](engine_connection*, engine_event ev) {
    reply.closes += ev == ENGINE_EV_CLOSE ? 1 : 0;
    return 0;
  };
  ASSERT_NE(Start("GET", "/", peer.port()), nullptr);
  ASSERT_TRUE(WaitClosed());
}

TEST_F(EngineClient, MalformedResponseHeadIsNotDelivered) {
  ASSERT_NE(Start("GET", "/", peer.port()), nullptr);
  ASSERT_TRUE(peer.Accept(engine));
  peer.ReadRequest(engine);
  // The blank line completes the head, so it is rejected for its first line, which is no HTTP
  // status line, and not left waiting for more bytes.
  peer.Send(engine, "SSH-2.0-OpenSSH\r\n\r\n");
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(reply.replies, 0);
}

TEST_F(EngineClient, SilentPeerEndsTheRequestAfterItsOwnTimeOut) {
  // Installed before the request starts, so the connection's times are taken from the fake clock
  // from the beginning.
  platform::ScopedFakeClock clock;
  engine_connection* c = Start("GET", "/", peer.port());
  ASSERT_NE(c, nullptr);
  engine_set_idle_timeout(c, 5);
  ASSERT_TRUE(peer.Accept(engine));
  peer.ReadRequest(engine);
  for (int i = 0; i < 5; ++i) engine.Poll(1);
  // Exactly 5000 ms of silence is still within the 5 second limit; the close comes only at 5001.
  clock.AdvanceMs(5000);
  engine.Poll(0);
  EXPECT_EQ(reply.closes, 0);
  clock.AdvanceMs(1);
  engine.Poll(0);
  EXPECT_EQ(reply.closes, 1);
  EXPECT_EQ(reply.replies, 0);
}

}  // namespace
