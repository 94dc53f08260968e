// Fuzzes WebSocket frames on an upgraded connection: the input after the
// harness bytes follows a fixed upgrade request, so every run reaches the
// frame parser, the unmasking, the close answer and the size limit.
#include <cstring>
#include <vector>

#include "http_request/engine_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kUpgrade[] =
      "GET /ws HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (size < 3) return 0;
  uint64_t header_len, payload_len;
  engine_ws_frame_length(data, size, &header_len, &payload_len);
  engine_fuzz::Harness h;
  if (h.Open(ENGINE_ENDPOINT_NONE, (data[0] & 1) ? "4000" : "0")) {
    h.answers = data[1];
    h.Receive(reinterpret_cast<const uint8_t*>(kUpgrade), sizeof(kUpgrade) - 1);
    h.Feed(data + 1, size - 1);
  }
  h.Close();
  return 0;
}
