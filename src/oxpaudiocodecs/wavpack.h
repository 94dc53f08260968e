// Packet WavPack codec: one channel of 16-bit audio, one self-contained packet
// per frame, decodable by any WavPack 4 decoder once its compact 16-byte
// header is widened to the standard block header.
//
// The names live in a namespace of their own: the tests link the system's
// libwavpack as an independent checker, whose C functions carry the same
// names.
#pragma once

#include <cstdint>

namespace oxpaudiocodecs {

// Configuration flags the codec reads (WavPack 4 values).
enum : uint32_t {
  WAVPACK_CONFIG_HYBRID_FLAG = 0x8,
  WAVPACK_CONFIG_HYBRID_SHAPE = 0x40,
  WAVPACK_CONFIG_FAST_FLAG = 0x200,
  WAVPACK_CONFIG_AUTO_SHAPING = 0x4000,
  WAVPACK_CONFIG_SHAPE_OVERRIDE = 0x8000,
  WAVPACK_CONFIG_DYNAMIC_SHAPING = 0x20000,
  WAVPACK_CONFIG_CALC_NOISE = 0x800000,
};

struct WavpackConfig {
  float bitrate = 0.0f;         // bits per sample in hybrid mode
  float shaping_weight = 0.0f;  // fixed noise-shaping weight when shaping is overridden
  uint32_t flags = 0;           // WAVPACK_CONFIG_* bits
};

// Smallest output buffer the encoder accepts, and the bound of a coded packet.
constexpr uint32_t kWavpackMinOutputSize = 1500;
constexpr uint32_t kWavpackHeaderSize = 16;

// Encoder results besides a packet length.
constexpr int32_t kWavpackErrorBufferTooSmall = -1;
constexpr int32_t kWavpackErrorPackFailed = -10;

struct WavpackContext;

// Encoder context, or nullptr when memory runs out.
WavpackContext* WavpackOpenFileOutput(const WavpackConfig* config);

// Codes `count` samples (16-bit values held in 32 bits) into one packet in
// `output`. Returns the packet length (a multiple of 4), -1 when `output_size`
// is below 1500, -10 when the block cannot be built.
int32_t WavpackPackSamplesForStream(WavpackContext* context, const int32_t* samples, uint32_t count, uint8_t* output,
                                    uint32_t output_size);

// Decoder context, or nullptr when memory runs out (the configuration is not used).
WavpackContext* WavpackOpenStreamInput(const WavpackConfig* config);

// Decodes at most `maximum` samples of the packet into `output`. Returns the
// number of samples written, 0 for a packet that cannot be read; `consumed`
// receives the packet's length as its header states it, padding included.
uint32_t WavpackUnpackSamplesFromPacket(WavpackContext* context, const uint8_t* packet, uint32_t length,
                                        int32_t* output, uint32_t maximum, uint32_t* consumed);

// The packet's sample count without decoding it (0 for an unreadable packet);
// `consumed` as for the decoder.
uint32_t WavpackSkipSamplesFromPacket(WavpackContext* context, const uint8_t* packet, uint32_t length,
                                      uint32_t* consumed);

// Frees the context; nullptr is accepted.
void WavpackCloseFile(WavpackContext* context);

}  // namespace oxpaudiocodecs
