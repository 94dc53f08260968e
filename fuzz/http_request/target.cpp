// Fuzzes the engine's request heads, size checks, body delivery and
// pipelining on a server connection, and response heads and framing on an
// outgoing one (chosen by the input's first bit).
#include "http_request/engine_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  engine_fuzz::Harness h;
  bool client = data[0] & 0x80;
  // A small limit reaches the block delivery and the 413 paths with short
  // inputs.
  if (h.Open(client ? ENGINE_ENDPOINT_CLIENT : ENGINE_ENDPOINT_NONE, (data[0] & 0x40) ? "300" : "262144")) {
    h.Feed(data + 1, size - 1);
  }
  h.Close();
  return 0;
}
