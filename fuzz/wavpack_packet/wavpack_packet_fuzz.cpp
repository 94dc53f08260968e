// WavPack packets from the network: the decoder and skip take any bytes
// without reading outside them, agree on the packet's length, and never
// produce samples beyond what the packet's mode allows. The same bytes, read
// as 16-bit samples, go through a lossless encode and must come back exact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "oxpaudiocodecs/wavpack.h"

using namespace oxpaudiocodecs;

namespace {

void CheckDecoder(const uint8_t* data, size_t size) {
  // The packet in a buffer of its own size, so that any read past it is seen.
  std::vector<uint8_t> packet(data, data + size);
  const uint32_t maximum = size > 0 ? 1u + data[size - 1] * 16u : 1u;
  std::vector<int32_t> out(maximum);
  WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
  uint32_t consumed = 0;
  const uint32_t n = WavpackUnpackSamplesFromPacket(decoder, packet.data(), static_cast<uint32_t>(packet.size()),
                                                    out.data(), maximum, &consumed);
  uint32_t skip_consumed = 0;
  const uint32_t skipped =
      WavpackSkipSamplesFromPacket(decoder, packet.data(), static_cast<uint32_t>(packet.size()), &skip_consumed);
  WavpackCloseFile(decoder);
  if (n > maximum) std::abort();
  if (n == 0) {
    if (consumed != 0) std::abort();
    return;
  }
  uint32_t ck_size = 0;
  std::memcpy(&ck_size, packet.data(), 4);
  if (consumed != ck_size + 8 || skip_consumed != consumed) std::abort();
  if (skipped < n || (skipped > n && n != maximum)) std::abort();
  const bool raw = packet[6] != 0 || packet[7] != 0;
  const bool hybrid = (packet[12] & 0x8) != 0;
  const int32_t limit = raw || hybrid ? 32768 : 32770;
  for (uint32_t i = 0; i < n; ++i)
    if (out[i] > limit || out[i] < -limit || (hybrid && out[i] == 32768)) std::abort();
}

void CheckLosslessRoundTrip(const uint8_t* data, size_t size) {
  const uint32_t count = static_cast<uint32_t>(size / 2 < 512 ? size / 2 : 512);
  if (count == 0) return;
  std::vector<int32_t> samples(count);
  for (uint32_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
  WavpackConfig config{0.0f, 0.0f, 0x200};
  WavpackContext* encoder = WavpackOpenFileOutput(&config);
  std::vector<uint8_t> packet(1500);
  const int32_t length = WavpackPackSamplesForStream(encoder, samples.data(), count, packet.data(), 1500);
  WavpackCloseFile(encoder);
  if (length == -10) return;  // does not fit 1500 bytes
  if (length <= 0 || length % 4 != 0 || length > 1500) std::abort();
  if (packet[6] != 0) return;  // raw: 8 bits kept by design
  WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
  std::vector<int32_t> out(count);
  uint32_t consumed = 0;
  const uint32_t n = WavpackUnpackSamplesFromPacket(decoder, packet.data(), static_cast<uint32_t>(length), out.data(),
                                                    count, &consumed);
  WavpackCloseFile(decoder);
  if (n != count || consumed != static_cast<uint32_t>(length) || out != samples) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckDecoder(data, size);
  CheckLosslessRoundTrip(data, size);
  return 0;
}
