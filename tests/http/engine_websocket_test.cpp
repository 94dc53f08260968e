// WebSocket over the HTTP engine: the opening handshake, frames in both
// directions, the close handshake, the keep-alive ping and oversized frames.
#include <string>

#include "http/engine/core/engine_internal.h"
#include "http/engine_fixture.h"
#include "platform/clock.h"

using engine_test::Client;
using engine_test::EngineFixture;
using engine_test::Pattern;
using engine_test::Response;

namespace {

const char kUpgrade[] =
    "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A client frame, masked as clients must.
std::string ClientFrame(int opcode, const std::string& payload, const unsigned char mask[4] = nullptr) {
  static const unsigned char kMask[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (mask == nullptr) mask = kMask;
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// Answers every frame with "ok", as the station's server does.
int AnswerOk(engine_connection* c, engine_event ev) {
  if (ev == ENGINE_EV_REQUEST && c->websocket) {
    engine_websocket_write(c, ENGINE_WS_OP_TEXT, "ok", 2);
    return 1;
  }
  return 0;
}

class EngineWebSocket : public ::testing::Test {
 protected:
  void SetUp() override { engine.on_event = AnswerOk; }

  void Upgrade(Client& client) {
    ASSERT_TRUE(client.Send(kUpgrade));
    Response r = client.ReadResponse();
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(r.raw_head,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  }

  // Reads exactly n bytes from the client's input.
  std::string Read(Client& client, size_t n) {
    engine.PollUntil([&] {
      client.Pump();
      return client.input().size() >= n;
    });
    std::string out = client.input().substr(0, n);
    client.input().erase(0, out.size());
    return out;
  }

  EngineFixture engine;
};

TEST(EngineWebSocketKey, AcceptKeyOfTheRfcExample) {
  char accept[29];
  engine_websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ==", accept);
  EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // An oversized key is cut, not overrun.
  std::string huge(2000, 'k');
  engine_websocket_accept_key(huge.c_str(), accept);
  EXPECT_EQ(strlen(accept), 28u);
}

TEST_F(EngineWebSocket, MaskedFramesArriveUnmaskedAndAreAnswered) {
  Client client(engine);
  Upgrade(client);
  ASSERT_EQ(engine.Count(ENGINE_EV_WS_HANDSHAKE), 1u);

  // Two frames in one segment, the second with a 16-bit length.
  std::string big = Pattern(300);
  ASSERT_TRUE(client.Send(ClientFrame(ENGINE_WS_OP_TEXT, "hi") + ClientFrame(ENGINE_WS_OP_BINARY, big)));
  EXPECT_EQ(Read(client, 8), std::string("\x81\x02ok\x81\x02ok", 8));
  ASSERT_EQ(engine.Count(ENGINE_EV_REQUEST), 2u);
  const auto& first = engine.seen[engine.seen.size() - 2];
  EXPECT_EQ(first.data, "hi");
  EXPECT_EQ(first.content_len, 2u);
  EXPECT_EQ(engine.seen.back().data, big);

  // A frame split over several segments is delivered once, whole.
  std::string split = ClientFrame(ENGINE_WS_OP_TEXT, "split frame");
  ASSERT_TRUE(client.Send(split.substr(0, 1)));
  ASSERT_TRUE(client.Send(split.substr(1, 5)));
  EXPECT_EQ(engine.Count(ENGINE_EV_REQUEST), 2u);
  ASSERT_TRUE(client.Send(split.substr(6)));
  EXPECT_EQ(Read(client, 4), "\x81\x02ok");
  EXPECT_EQ(engine.seen.back().data, "split frame");
}

TEST_F(EngineWebSocket, FirstByteCarriesFinAndOpcode) {
  int first_byte = -1;
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    if (ev == ENGINE_EV_REQUEST) first_byte = c->ws_first_byte;
    return AnswerOk(c, ev);
  };
  Client client(engine);
  Upgrade(client);
  ASSERT_TRUE(client.Send(ClientFrame(ENGINE_WS_OP_PING, "p")));
  Read(client, 4);
  EXPECT_EQ(first_byte, 0x89);
}

TEST_F(EngineWebSocket, CloseFrameIsAnsweredAndEndsTheConnection) {
  Client client(engine);
  Upgrade(client);
  ASSERT_TRUE(client.Send(ClientFrame(ENGINE_WS_OP_CLOSE, std::string("\x03\xe8", 2) + "bye") +
                          ClientFrame(ENGINE_WS_OP_TEXT, "after close")));
  EXPECT_EQ(Read(client, 4), std::string("\x88\x02\x03\xe8", 4));
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(engine.Count(ENGINE_EV_REQUEST), 0u);
}

TEST_F(EngineWebSocket, SilentConnectionIsPingedAfterFiveSeconds) {
  platform::ScopedFakeClock clock;
  Client client(engine);
  Upgrade(client);
  clock.AdvanceMs(5000);
  for (int i = 0; i < 5; ++i) engine.Poll(1);
  client.Pump();
  EXPECT_TRUE(client.input().empty());
  clock.AdvanceMs(1);
  EXPECT_EQ(Read(client, 2), std::string("\x89\x00", 2));
  // The ping is traffic: the next one comes five seconds later, and the
  // connection does not idle out meanwhile.
  for (int i = 0; i < 8; ++i) {
    clock.AdvanceMs(5001);
    EXPECT_EQ(Read(client, 2), std::string("\x89\x00", 2));
  }
  EXPECT_FALSE(client.closed());
}

TEST_F(EngineWebSocket, FrameLargerThanTheLimitIsRefused) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      // Only the header of a 64-bit-length frame: its size alone is refused.
      {"header of 70000 bytes", ClientFrame(ENGINE_WS_OP_BINARY, Pattern(70000)).substr(0, 14)},
      // Low 32 bits all ones, with bytes behind it: on a 32-bit target the
      // size once wrapped, the frame counted as complete and the unmasking
      // ran past the buffer.
      {"4 GiB - 1 with bytes behind",
       std::string("\x82\xff\0\0\0\0\xff\xff\xff\xff\x01\x02\x03\x04", 14) + std::string(64, 'x')},
      // A whole frame over the limit is refused as well, unread.
      {"whole frame of 1100 bytes", ClientFrame(ENGINE_WS_OP_BINARY, Pattern(1100))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture small("1000");
    small.on_event = AnswerOk;
    Client client(small);
    ASSERT_TRUE(client.Send(kUpgrade));
    ASSERT_TRUE(client.ReadResponse().complete);
    ASSERT_TRUE(client.Send(c.bytes));
    ASSERT_TRUE(small.PollUntil([&] {
      client.Pump();
      return client.input().size() >= 4;
    }));
    EXPECT_EQ(client.input().substr(0, 4), std::string("\x88\x02\x03\xf1", 4));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(small.Count(ENGINE_EV_REQUEST), 0u) << "no frame reached the application";
  }
}

TEST(EngineWebSocketFrames, LengthFormsOfParsedAndWrittenFrames) {
  uint64_t header_len, payload_len;
  const unsigned char high_bits[] = {0x82, 0x7f, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'};
  // The high 32 bits of a 64-bit length do not count.
  EXPECT_EQ(engine_ws_frame_length(high_bits, sizeof(high_bits), &header_len, &payload_len), 13u);
  EXPECT_EQ(header_len, 10u);
  EXPECT_EQ(payload_len, 3u);
  EXPECT_EQ(engine_ws_frame_length(high_bits, 12, &header_len, &payload_len), 0u);
  const unsigned char empty[] = {0x8a, 0x00};
  EXPECT_EQ(engine_ws_frame_length(empty, 2, &header_len, &payload_len), 2u);
  // A masked frame of 4 GiB - 1: its 14 header bytes are far from a whole
  // frame, also where size_t has 32 bits and 14 + 0xffffffff wraps to 13.
  const unsigned char huge[] = {0x82, 0xff, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4};
  EXPECT_EQ(engine_ws_frame_length(huge, sizeof(huge), &header_len, &payload_len), 0u);
  EXPECT_EQ(header_len, 14u);
  EXPECT_EQ(payload_len, 0xffffffffu);

  struct Case {
    size_t n;
    std::string header;
  };
  const Case cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, std::string("\x81\x7d", 2)},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, std::string("\x81\x7e\xff\xff", 4)},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EngineFixture engine;
    std::string payload = Pattern(c.n);
    engine.on_event = [&](engine_connection* conn, engine_event ev) {
      if (ev != ENGINE_EV_REQUEST) return 0;
      EXPECT_EQ(engine_websocket_write(conn, ENGINE_WS_OP_TEXT, payload.data(), payload.size()), c.header.size() + c.n);
      return 1;
    };
    Client client(engine);
    ASSERT_TRUE(client.Send(kUpgrade));
    ASSERT_TRUE(client.ReadResponse().complete);
    ASSERT_TRUE(client.Send(ClientFrame(ENGINE_WS_OP_TEXT, "x")));
    ASSERT_TRUE(engine.PollUntil([&] {
      client.Pump();
      return client.input().size() >= c.header.size() + c.n;
    }));
    EXPECT_EQ(client.input().substr(0, c.header.size()), c.header);
    EXPECT_TRUE(client.input().substr(c.header.size()) == payload);
  }
}

}  // namespace
