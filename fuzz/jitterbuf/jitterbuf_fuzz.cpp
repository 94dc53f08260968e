// A jitter buffer fed adversarial packets: any frame counters, payload sizes
// and arrival times, interleaved with reads, peeks, skips and resets, on each
// kind of buffer (raw copy, PCM mixing, decoding and resampling). Every frame
// must come back exactly once, reads never produce more than asked, and the
// queue never grows past its bound.
//
// Input: byte 0 picks the buffer; then records of 4 bytes:
//   op (low 3 bits: 0-2 write, 3 read, 4 peek, 5 skip, 6 advance time,
//   7 reset; high 5 bits: clock step in ms), then two argument bytes and a
//   size byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/jitterbuf.h"
#include "platform/clock.h"

namespace {

struct FuzzFrame {
  oxpmedia_frame frame;
  uint8_t bytes[3096];
  bool held;
};

int g_outstanding = 0;

void Release(oxpmedia_frame* f) {
  auto* ff = reinterpret_cast<FuzzFrame*>(f);
  if (!ff->held) std::abort();  // released twice
  ff->held = false;
  --g_outstanding;
  delete ff;
}

oxpmedia_frame* NewFrame(const uint8_t* payload, size_t bytes, uint16_t energy) {
  auto* ff = new FuzzFrame;
  ff->held = true;
  ff->frame.buffer = ff->bytes;
  ff->frame.data_start = 20;
  ff->bytes[18] = static_cast<uint8_t>(energy >> 8);
  ff->bytes[19] = static_cast<uint8_t>(energy);
  if (bytes > sizeof(ff->bytes) - 20) bytes = sizeof(ff->bytes) - 20;
  if (bytes > 0) std::memcpy(ff->bytes + 20, payload, bytes);
  ff->frame.data_end = static_cast<int32_t>(20 + bytes);
  ff->frame.read_offset = 0;
  ff->frame.release = Release;
  ff->frame.owner = nullptr;
  ++g_outstanding;
  return &ff->frame;
}

oxpmedia_jitterbuf* MakeBuffer(uint8_t kind) {
  const oxpcodecs_entry* pcm = oxpcodecs_find(oxpcodecs_make_codec_id(24000, OXPCODECS_FAMILY_PCM, 0, 0));
  const oxpcodecs_entry* opus = oxpcodecs_find(oxpcodecs_make_codec_id(48000, OXPCODECS_FAMILY_OPUS, 0, 0));
  const oxpcodecs_entry* wavpack = oxpcodecs_find(oxpcodecs_make_codec_id(24000, OXPCODECS_FAMILY_WAVPACK, 0, 0));
  switch (kind % 6) {
    case 0:
      return oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 32, nullptr, nullptr, nullptr, true);
    case 1:
      return oxpmedia_jitterbuf_create(20, 40, 200, 50, 1, 20, 32, nullptr, nullptr, nullptr, false);
    case 2:
      return oxpmedia_jitterbuf_create(10, 30, 120, 20, 1, 10, 96, pcm, pcm->decoder_create(nullptr),
                                       oxpcodecs_resampler_create(24000, 48000), false);
    case 3:
      return oxpmedia_jitterbuf_create(20, 40, 200, 100, 1, 20, 96, opus, opus->decoder_create(nullptr), nullptr,
                                       false);
    case 4:
      return oxpmedia_jitterbuf_create(20, 40, 200, 30, 1, 16, 96, wavpack, wavpack->decoder_create(nullptr),
                                       oxpcodecs_resampler_create(24000, 48000), false);
    default:
      return oxpmedia_jitterbuf_create(20, 30, 64, 10, 0, 20, 32, nullptr, nullptr,
                                       oxpcodecs_resampler_create(8000, 16000), false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  platform::FakeClock clock(1000000000);
  platform::SetClockForTests(&clock);
  oxpmedia_jitterbuf* jb = MakeBuffer(data[0]);
  if (jb == nullptr) std::abort();
  std::vector<int16_t> out(2048);
  for (size_t at = 1; at + 4 <= size; at += 4) {
    uint8_t op = data[at] & 7;
    clock.AdvanceMs(data[at] >> 3);
    uint16_t arg = static_cast<uint16_t>(data[at + 1] << 8 | data[at + 2]);
    uint8_t len = data[at + 3];
    switch (op) {
      case 0:
      case 1:
      case 2: {
        // Payload bytes come from the input after this record (any content).
        size_t bytes = static_cast<size_t>(len) * (op + 1);
        size_t avail = size - (at + 4);
        std::vector<uint8_t> payload(bytes);
        for (size_t i = 0; i < bytes; ++i) payload[i] = avail > 0 ? data[at + 4 + i % avail] : static_cast<uint8_t>(i);
        int rc = oxpmedia_jitterbuf_write(jb, NewFrame(payload.data(), bytes, arg), arg);
        if (rc != static_cast<int>(bytes) && !(bytes == 0 && rc == 0)) std::abort();
        break;
      }
      case 3: {
        int want = (len * 8) & ~1;
        if (want > static_cast<int>(out.size() * 2)) want = static_cast<int>(out.size() * 2);
        std::fill(out.begin(), out.end(), 0);
        int got = oxpmedia_jitterbuf_read(jb, out.data(), want, arg % 20001);
        if (got < 0 || got > want) std::abort();
        break;
      }
      case 4:
        oxpmedia_jitterbuf_peek_energy(jb);
        break;
      case 5:
        oxpmedia_jitterbuf_skip_packet(jb);
        break;
      case 6:
        clock.AdvanceMs(static_cast<int64_t>(arg) * (len + 1));
        break;
      default:
        oxpmedia_jitterbuf_reset(jb);
        break;
    }
    oxpmedia_jitterbuf_state state{};
    oxpmedia_jitterbuf_get_state(jb, &state);
    if (state.depth < 0 || state.depth > state.max_depth + 1) std::abort();
    if (state.target_ms > state.max_size_ms) std::abort();
  }
  oxpmedia_jitterbuf_destroy(jb);
  platform::SetClockForTests(nullptr);
  if (g_outstanding != 0) std::abort();
  return 0;
}
