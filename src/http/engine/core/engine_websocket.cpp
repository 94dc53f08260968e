// WebSocket support of the HTTP engine (RFC 6455): the opening handshake
// with its SHA-1/Base64 accept key, incoming frames delivered one event
// each, outgoing unmasked frames and the keep-alive ping.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "http/engine/core/engine_internal.h"
#include "twfc/fctrace.h"

namespace {

const char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// SHA-1 as FIPS 180-4 defines it; only the handshake uses it.
class Sha1 {
 public:
  Sha1() : m_h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, m_block{}, m_used(0), m_bits(0) {}

  void Update(const unsigned char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      m_block[m_used++] = data[i];
      if (m_used == 64) {
        Compress();
        m_used = 0;
      }
    }
    m_bits += static_cast<uint64_t>(n) * 8;
  }

  void Final(unsigned char digest[20]) {
    uint64_t bits = m_bits;
    const unsigned char pad = 0x80;
    Update(&pad, 1);
    const unsigned char zero = 0;
    while (m_used != 56) Update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Update(length, 8);
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(m_h[i / 4] >> (24 - 8 * (i % 4)));
  }

 private:
  static uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void Compress() {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      w[t] = (static_cast<uint32_t>(m_block[4 * t]) << 24) | (static_cast<uint32_t>(m_block[4 * t + 1]) << 16) |
             (static_cast<uint32_t>(m_block[4 * t + 2]) << 8) | static_cast<uint32_t>(m_block[4 * t + 3]);
    }
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = temp;
    }
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
  }

  uint32_t m_h[5];
  unsigned char m_block[64];
  size_t m_used;
  uint64_t m_bits;
};

// Base64 of RFC 4648 with padding; out must hold 4 * ceil(n / 3) + 1 bytes.
void Base64(const unsigned char* in, size_t n, char* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (i + 2 < n) v |= in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  out[o] = '\0';
}

// Answers a close frame with a close frame carrying the peer's status code,
// and lets the connection end once that is sent.
void AnswerClose(engine_http_conn* hc, const unsigned char* payload, size_t len) {
  engine_websocket_write(&hc->conn, ENGINE_WS_OP_CLOSE, payload, len >= 2 ? 2 : 0);
  hc->ws_closing = 1;
  hc->sock->flags |= ENGINE_SF_FINISH;
}

}  // namespace

void engine_websocket_accept_key(const char* key, char out[29]) {
  // The key and the GUID are joined in a bounded buffer: an oversized key
  // from a client is cut, never overrun.
  char joined[500];
  size_t key_len = strnlen(key, sizeof(joined) - sizeof(kWebSocketGuid));
  memcpy(joined, key, key_len);
  memcpy(joined + key_len, kWebSocketGuid, sizeof(kWebSocketGuid) - 1);
  Sha1 sha;
  sha.Update(reinterpret_cast<const unsigned char*>(joined), key_len + sizeof(kWebSocketGuid) - 1);
  unsigned char digest[20];
  sha.Final(digest);
  Base64(digest, sizeof(digest), out);
}

void engine_websocket_handshake(engine_connection* conn, const char* key) {
  char accept[29];
  engine_websocket_accept_key(key, accept);
  conn->status_code = 101;
  engine_printf(conn,
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: %s\r\n\r\n",
                accept);
}

size_t engine_websocket_write(engine_connection* conn, int opcode, const void* data, size_t n) {
  unsigned char header[10];
  size_t header_len;
  header[0] = static_cast<unsigned char>(0x80 | (opcode & 15));
  if (n < 126) {
    header[1] = static_cast<unsigned char>(n);
    header_len = 2;
  } else if (n < 65536) {
    header[1] = 126;
    header[2] = static_cast<unsigned char>(n >> 8);
    header[3] = static_cast<unsigned char>(n);
    header_len = 4;
  } else {
    header[1] = 127;
    uint64_t len = n;
    for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<unsigned char>(len >> (56 - 8 * i));
    header_len = 10;
  }
  // The frame goes into the send buffer whole or not at all.
  const size_t kStackFrame = 4192;
  size_t total = header_len + n;
  unsigned char stack_buf[kStackFrame];
  unsigned char* frame = total <= kStackFrame ? stack_buf : static_cast<unsigned char*>(malloc(total));
  if (frame == nullptr) return 0;
  memcpy(frame, header, header_len);
  if (n > 0) memcpy(frame + header_len, data, n);
  size_t written = engine_write(conn, frame, total);
  if (frame != stack_buf) free(frame);
  return written;
}

uint64_t engine_ws_frame_length(const unsigned char* buf, size_t len, uint64_t* header_len, uint64_t* payload_len) {
  *header_len = 0;
  *payload_len = 0;
  if (len < 2) return 0;
  uint64_t hl = 2;
  uint64_t pl = buf[1] & 0x7f;
  if (pl == 126) {
    if (len < 4) return 0;
    pl = (static_cast<uint64_t>(buf[2]) << 8) | buf[3];
    hl = 4;
  } else if (pl == 127) {
    if (len < 10) return 0;
    // Only the low 32 bits of the 64-bit length count.
    pl = (static_cast<uint64_t>(buf[6]) << 24) | (static_cast<uint64_t>(buf[7]) << 16) |
         (static_cast<uint64_t>(buf[8]) << 8) | buf[9];
    hl = 10;
  }
  if (buf[1] & 0x80) hl += 4;
  *header_len = hl;
  *payload_len = pl;
  return static_cast<uint64_t>(len) >= hl + pl ? hl + pl : 0;
}

void engine_ws_process(engine_http_conn* hc) {
  engine_socket* sock = hc->sock;
  engine_connection& c = hc->conn;
  while (!hc->ws_closing && !(sock->flags & (ENGINE_SF_FINISH | ENGINE_SF_CLOSE_NOW))) {
    unsigned char* buf = reinterpret_cast<unsigned char*>(sock->recv.buf);
    uint64_t header_len, payload_len;
    const uint64_t total = engine_ws_frame_length(buf, sock->recv.len, &header_len, &payload_len);
    if (header_len == 0) return;
    // The size is judged from the header alone, before any payload is read
    // or buffered: a frame above the limit (or one this address space could
    // never hold) is refused with 1009, message too big.
    const uint32_t max = hc->server->max_request_len;
    const uint64_t limit = max != 0 ? max : static_cast<uint64_t>(SIZE_MAX / 2);
    if (header_len + payload_len > limit) {
      FC_TRACE(FC_TRACE_ERROR, "General",
               "engine_ws_process: frame of " << payload_len << " bytes from " << c.remote_addr << " refused");
      const unsigned char too_big[2] = {0x03, 0xf1};
      AnswerClose(hc, too_big, sizeof(too_big));
      iobuf_free(&sock->recv);
      return;
    }
    if (total == 0) return;
    // Both fit in size_t now: the frame is within the limit.
    const size_t hl = static_cast<size_t>(header_len);
    const size_t pl = static_cast<size_t>(payload_len);
    unsigned char* payload = buf + hl;
    if (buf[1] & 0x80) {
      const unsigned char* mask = payload - 4;
      for (size_t i = 0; i < pl; ++i) payload[i] ^= mask[i % 4];
    }
    c.ws_first_byte = buf[0];
    if ((buf[0] & 15) == ENGINE_WS_OP_CLOSE) {
      AnswerClose(hc, payload, pl);
      iobuf_free(&sock->recv);
      return;
    }
    c.content = reinterpret_cast<const char*>(payload);
    c.content_len = c.block_len = pl;
    c.block_offset = 0;
    if (engine_http_call(hc, ENGINE_EV_REQUEST) == 0) sock->flags |= ENGINE_SF_FINISH;
    c.block_len = 0;
    c.block_offset = pl;
    iobuf_remove(&sock->recv, static_cast<size_t>(total));
  }
}

void engine_ws_poll(engine_http_conn* hc, int64_t now_us) {
  if (hc->ws_closing || hc->sock->send.len > 0) return;
  if (now_us - hc->sock->last_io_us > static_cast<int64_t>(ENGINE_WS_PING_AFTER_S) * 1000000) {
    engine_websocket_write(&hc->conn, ENGINE_WS_OP_PING, nullptr, 0);
  }
}
