// The system libwavpack, kept in this file alone: its C names match the
// station codec's entry points, which live in their own namespace.
#include <wavpack/wavpack.h>

#include <cstring>

#include "oxpaudiocodecs/wavpack_test_util.h"

// Wraps libwavpack as a reference for both directions: one call decodes a single standard block,
// the other encodes a signal and returns the blocks the library emits. A block that cannot be
// opened gives an empty result and the error count -1; a failed encoder setup gives no blocks.
// Inputs are copied because the library takes non-const pointers.
std::vector<int32_t> OracleDecodeBlock(const std::vector<uint8_t>& block, int* errors) {
  char error[80] = {};
  std::vector<uint8_t> copy(block);
  WavpackContext* wpc =
      WavpackOpenRawDecoder(copy.data(), static_cast<int32_t>(copy.size()), nullptr, 0, 0x407, error, 0, 0);
  if (wpc == nullptr) {
    if (errors) *errors = -1;
    return {};
  }
  // The sample count is read little-endian from header bytes 20 to 22.
  const uint32_t samples = copy[20] | copy[21] << 8 | copy[22] << 16;
  std::vector<int32_t> out(samples + 16);
  const uint32_t got = WavpackUnpackSamples(wpc, out.data(), samples);
  out.resize(got);
  if (errors) *errors = WavpackGetNumErrors(wpc);
  WavpackCloseFile(wpc);
  return out;
}

namespace {

// libwavpack calls this for each finished block; id is the vector given to WavpackOpenFileOutput,
// and returning 1 reports success.
int CollectBlock(void* id, void* data, int32_t bcount) {
  auto* blocks = static_cast<std::vector<std::vector<uint8_t>>*>(id);
  const auto* bytes = static_cast<const uint8_t*>(data);
  blocks->emplace_back(bytes, bytes + bcount);
  return 1;
}

}  // namespace

std::vector<std::vector<uint8_t>> OracleEncode(const std::vector<int32_t>& samples, int block_samples, bool hybrid) {
  std::vector<std::vector<uint8_t>> blocks;
  WavpackContext* wpc = WavpackOpenFileOutput(CollectBlock, &blocks, nullptr);
  if (wpc == nullptr) return blocks;
  WavpackConfig config;
  std::memset(&config, 0, sizeof(config));
  config.bytes_per_sample = 2;
  config.bits_per_sample = 16;
  config.num_channels = 1;
  config.channel_mask = 4;
  config.sample_rate = 8000;
  config.block_samples = block_samples;
  config.bitrate = 4.0f;
  config.flags = hybrid ? (CONFIG_HYBRID_FLAG | CONFIG_FAST_FLAG) : CONFIG_FAST_FLAG;
  std::vector<int32_t> buffer(samples);
  // Configuration must come before WavpackPackInit, and both before any samples.
  if (WavpackSetConfiguration(wpc, &config, static_cast<uint32_t>(samples.size())) &&
      WavpackAddWrapper(wpc, const_cast<char*>(""), 0) && WavpackPackInit(wpc)) {
    WavpackPackSamples(wpc, buffer.data(), static_cast<uint32_t>(buffer.size()));
    // Flushing emits the last, possibly shorter block.
    WavpackFlushSamples(wpc);
  }
  WavpackCloseFile(wpc);
  return blocks;
}
