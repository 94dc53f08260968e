// Packet layer of the WavPack codec: the compact 16-byte header, the raw 8-bit
// fallback, the padding to 4 bytes and the checks of incoming packets.
#include "oxpaudiocodecs/wavpack.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "oxpaudiocodecs/wavpack_core.h"

namespace oxpaudiocodecs {

namespace {

// Packets above this many samples cannot be decoded (the header check
// refuses them), so the encoder does not build them.
constexpr uint32_t kMaxBlockSamples = 0x30000;

// In-memory form of the 16-byte packet header, with the fields in wire order. WriteHeader() and
// CheckHeader() convert it byte by byte, so the compiler's layout of this struct does not matter.
struct PacketHeader {
  // Bytes that follow the first 8 of the packet, so a packet is ck_size + 8 long. The remaining 8
  // header bytes are included: ck_size 32 means a 40-byte packet with a 24-byte body.
  uint32_t ck_size;
  uint16_t pad_bytes;
  // Non-zero marks a body of raw 8-bit samples instead of coded data.
  uint16_t raw_samples;
  uint32_t block_samples;
  uint32_t flags;
};

// Assembles a little-endian value from single bytes, so neither host byte order nor the alignment
// of `p` matters.
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void WriteHeader(uint8_t* out, const PacketHeader& h) {
  Put32(out, h.ck_size);
  out[4] = static_cast<uint8_t>(h.pad_bytes);
  out[5] = static_cast<uint8_t>(h.pad_bytes >> 8);
  out[6] = static_cast<uint8_t>(h.raw_samples);
  out[7] = static_cast<uint8_t>(h.raw_samples >> 8);
  Put32(out + 8, h.block_samples);
  Put32(out + 12, h.flags);
}

}  // namespace

// Serves both directions. The encoder keeps its adapted coder state in `stream` from block to
// block, while the decoder rebuilds that state from the packet.
struct WavpackContext {
  WavpackConfig config;
  // Sample count the buffers were last reserved for; 0 forces a reservation on the first block.
  uint32_t block_size = 0;
  uint32_t sample_budget = 0;
  // Largest ck_size still sent as coded data; above it the packer falls back to raw samples.
  uint32_t max_coded_size = 0;
  const char* error = "";
  PacketHeader header = {};
  wvcore::Stream stream;
  const uint8_t* curr_read_buff = nullptr;
  uint32_t curr_read_length = 0;
};

namespace {

WavpackContext* NewContext(const WavpackConfig* config) {
  auto* context = new (std::nothrow) WavpackContext();
  if (context != nullptr && config != nullptr) context->config = *config;
  return context;
}

// Reads and checks the header; on success `consumed` is the stated length
// and the header keeps the length without padding.
bool CheckHeader(const uint8_t* packet, uint32_t length, PacketHeader* h, uint32_t* consumed) {
  if (length < kWavpackHeaderSize) {
    std::printf("\n(!!) check_header_of_packet() no (or not enough) data!");
    return false;
  }
  h->ck_size = Get32(packet);
  h->pad_bytes = static_cast<uint16_t>(packet[4] | packet[5] << 8);
  h->raw_samples = static_cast<uint16_t>(packet[6] | packet[7] << 8);
  h->block_samples = Get32(packet + 8);
  h->flags = Get32(packet + 12);
  // Requires an even ck_size from 24 up to below 0x100000, and a block_samples below 0x30000,
  // which is the meaning of the tests on bytes 10 and 11.
  if ((h->ck_size & 1) || packet[3] != 0 || packet[2] > 15 || h->ck_size < 24 || packet[10] > 2 || packet[11] != 0)
    return false;
  *consumed = h->ck_size + 8;
  // `consumed` was taken before this, so it still includes the padding. Padding larger than the
  // chunk gives 0, which CheckBody() then refuses.
  h->ck_size = h->ck_size >= h->pad_bytes ? h->ck_size - h->pad_bytes : 0;
  return true;
}

bool CheckBody(const PacketHeader& h, uint32_t length) {
  // At least 8 is needed to cover the second half of the header. A smaller value would make the
  // body length computed by the decoder wrap around.
  if (h.ck_size <= 7) {
    std::printf("\n(!!) check_body_of_packet() ERROR: WavpackStream or WavpackHeader is NULL !!");
    return false;
  }
  // Compares without the padding, so a packet that lost just its padding bytes is still accepted.
  if (length < h.ck_size + 8) {
    std::printf("\n(!!) check_body_of_packet() FAILED: Current packet to small !! size=%d expected=%d\n",
                static_cast<int>(length), static_cast<int>(h.ck_size + 8));
    return false;
  }
  return true;
}

// Steps shared by decode and skip: header, body and sample count.
bool ReadPacket(const uint8_t* packet, uint32_t length, PacketHeader* h, uint32_t* consumed) {
  if (!CheckHeader(packet, length, h, consumed)) {
    std::printf("\nWavpackUnpackSamplesFromPacket() FAILED: bad header !!");
    return false;
  }
  if (!CheckBody(*h, length)) {
    std::printf("\nWavpackUnpackSamplesFromPacket() can't read Wavpack packet!");
    return false;
  }
  // A count of 0 must fail here, because callers read a result of 0 as an unreadable packet.
  if (h->block_samples == 0) {
    std::printf("\nWavpackUnpackSamples() FAILED: no samples in packet !!");
    return false;
  }
  return true;
}

}  // namespace

WavpackContext* WavpackOpenFileOutput(const WavpackConfig* config) {
  WavpackContext* context = NewContext(config);
  if (context == nullptr) return nullptr;
  wvcore::InitEncoder(&context->stream, context->config.bitrate, context->config.shaping_weight, context->config.flags);
  context->header.ck_size = 8;
  return context;
}

int32_t WavpackPackSamplesForStream(WavpackContext* context, const int32_t* samples, uint32_t count, uint8_t* output,
                                    uint32_t output_size) {
  if (context == nullptr || (samples == nullptr && count > 0) || output == nullptr) {
    std::printf("\nWavpackPackSamplesForStream() one of buffers is NULL");
    return kWavpackErrorPackFailed;
  }
  if (count == 0 || count >= kMaxBlockSamples) {
    std::printf("\nwp-pack: ERROR: pack_block() failed");
    return kWavpackErrorPackFailed;
  }
  if (count != context->block_size) {
    if (!wvcore::ReserveBlock(&context->stream, count)) {
      std::printf("\nwp-pack: ERROR: pack_block() failed");
      return kWavpackErrorPackFailed;
    }
    context->block_size = count;
    context->sample_budget = count + count / 2;
    // Counts 1.8 bytes per sample: 160 samples allow a ck_size of 288, while the raw form needs
    // 168.
    context->max_coded_size = 18 * count / 10;
  }
  // PackBlock() below is handed a range that ends 1500 bytes into the output whatever output_size
  // says, so a smaller buffer must be refused first.
  if (output_size < kWavpackMinOutputSize) {
    std::printf("\nWavpackPackSamplesForStream() output buffer size is too small!!");
    return kWavpackErrorBufferTooSmall;
  }

  // The coder works on 16-bit samples; anything wider is clipped rather than
  // let to overflow the coder's arithmetic.
  int32_t* source = context->stream.input;
  for (uint32_t i = 0; i < count; ++i)
    source[i] = samples[i] > 32767 ? 32767 : (samples[i] < -32768 ? -32768 : samples[i]);

  PacketHeader& h = context->header;
  // Starts at 8 for the header half that ck_size counts; the body length is added once it is
  // known.
  h = PacketHeader{8, 0, 0, count, context->stream.block_flags};
  const int32_t body =
      wvcore::PackBlock(&context->stream, source, count, output + kWavpackHeaderSize, output + kWavpackMinOutputSize);
  if (body < 0) {
    // WriteMetadata() cleared this flag when it wrote the configuration. That packet is lost, so
    // the next one has to carry it again.
    context->stream.config_pending = true;
    context->error = "output buffer overflowed!";
    std::printf("\nwp-pack: ERROR: pack_block() failed");
    return kWavpackErrorPackFailed;
  }
  h.ck_size += static_cast<uint32_t>(body);
  if (h.ck_size > context->max_coded_size) {
    // The raw form replaces the coded body in place. It fits: the coded packet lay within 1500
    // bytes and exceeded 1.8 bytes per sample, whereas this takes one byte per sample.
    h.ck_size = count + 8;
    h.raw_samples = 1;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t s = samples[i];
      // Keeps the high byte and moves negative values one step up: -300 >> 8 is -2, stored as -1
      // and decoded as -256, while 300 is stored as 1 and decoded as 256.
      output[kWavpackHeaderSize + i] = static_cast<uint8_t>((s >> 8) + (s < 0 ? 1 : 0));
    }
  }
  // Rounds up to a multiple of 4: ck_size 30 gets 2 bytes and becomes 32, a 40-byte packet. The
  // memset must run before the addition, as it locates the padding by the unpadded length.
  h.pad_bytes = static_cast<uint16_t>((0u - h.ck_size) & 3);
  std::memset(output + h.ck_size + 8, 0, h.pad_bytes);
  h.ck_size += h.pad_bytes;
  WriteHeader(output, h);
  return static_cast<int32_t>(h.ck_size + 8);
}

WavpackContext* WavpackOpenStreamInput(const WavpackConfig* config) { return NewContext(config); }

uint32_t WavpackUnpackSamplesFromPacket(WavpackContext* context, const uint8_t* packet, uint32_t length,
                                        int32_t* output, uint32_t maximum, uint32_t* consumed) {
  uint32_t ignored = 0;
  if (consumed == nullptr) consumed = &ignored;
  if (packet == nullptr || output == nullptr) {
    std::printf("\nWavpackUnpackSamplesFromPacket() one of buffers is NULL");
    *consumed = 0;
    return 0;
  }
  if (length == 0 || maximum == 0 || context == nullptr) {
    *consumed = 0;
    return 0;
  }
  context->curr_read_buff = packet;
  context->curr_read_length = length;
  PacketHeader& h = context->header;
  uint32_t stated = 0;
  *consumed = 0;
  if (!ReadPacket(packet, length, &h, &stated)) return 0;
  const uint32_t n = maximum < h.block_samples ? maximum : h.block_samples;
  const uint8_t* body = packet + kWavpackHeaderSize;
  const uint32_t body_length = h.ck_size + 8 - kWavpackHeaderSize;
  if (h.raw_samples != 0) {
    // Tests the full sample count, not just the `n` wanted, so a truncated raw packet fails even
    // when few samples are asked for.
    if (h.block_samples > body_length) {
      std::printf("\nWavpackUnpackSamplesFromPacket() FAILED: raw packet shorter than its samples !!");
      return 0;
    }
    for (uint32_t i = 0; i < n; ++i) output[i] = static_cast<int8_t>(body[i]) * 256;
  } else {
    // A failure here does not end the call. UnpackInit() has set the stream's mute flag by then,
    // so UnpackSamples() writes `n` zeros and the packet counts as decoded silence.
    if (!wvcore::UnpackInit(&context->stream, h.flags, h.block_samples, body, body_length))
      std::printf("\nWavpackUnpackSamples() unpack_init() returned FALSE ");
    wvcore::UnpackSamples(&context->stream, h.flags, output, n);
  }
  *consumed = stated;
  return n;
}

uint32_t WavpackSkipSamplesFromPacket(WavpackContext* context, const uint8_t* packet, uint32_t length,
                                      uint32_t* consumed) {
  (void)context;
  uint32_t ignored = 0;
  if (consumed == nullptr) consumed = &ignored;
  *consumed = 0;
  if (packet == nullptr) {
    std::printf("\nWavpackSkipSamplesFromPacket() input_buffer is NULL");
    return 0;
  }
  if (length == 0) return 0;
  // A local header is used, so skipping does not disturb the context.
  PacketHeader h;
  uint32_t stated = 0;
  if (!ReadPacket(packet, length, &h, &stated)) return 0;
  *consumed = stated;
  return h.block_samples;
}

void WavpackCloseFile(WavpackContext* context) {
  if (context == nullptr) return;
  wvcore::FreeBlock(&context->stream);
  delete context;
}

}  // namespace oxpaudiocodecs
