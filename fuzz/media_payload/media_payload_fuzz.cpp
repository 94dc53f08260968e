// Received mini frames from the network: the payload parser must stay inside
// the frame, and the loss-recovery window, fed a stream of such frames, must
// only ever hand out frames whose announced length fits their buffer, and
// must give every frame back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "oxp/oxp_frame.h"
#include "oxpmedia/media_payload.h"
#include "oxpmedia/redundancy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    oxp_frame_manager_create();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  // First byte: window size; then frames, each preceded by a two-byte size.
  oxpmedia_recovery_decoder* dec = oxpmedia_recovery_decoder_create(3 + data[0] % 94);
  size_t pos = 1;
  while (pos + 2 <= size) {
    size_t len = static_cast<size_t>((data[pos] << 8) | data[pos + 1]) % (OXP_FRAME_CAPACITY - OXP_MINI_OFFSET + 1);
    pos += 2;
    if (len > size - pos) len = size - pos;
    oxpmedia_payload p{};
    if (oxpmedia_payload_parse(data + pos, static_cast<uint32_t>(len), &p) == 0) {
      if (p.payload_offset + p.payload_size > len) std::abort();
    }
    oxp_frame* f = new_oxp_frame(0);
    std::memcpy(f->buffer + OXP_MINI_OFFSET, data + pos, len);
    f->length = static_cast<uint32_t>(OXP_MINI_OFFSET + len);
    pos += len;
    oxpmedia_recovery_process(dec, f);
    while (oxp_frame* out = oxpmedia_recovery_next(dec)) {
      if (out->length > OXP_FRAME_CAPACITY) std::abort();
      destroy_oxp_frame(out, 0);
    }
  }
  oxpmedia_recovery_decoder_destroy(dec);
  return 0;
}
