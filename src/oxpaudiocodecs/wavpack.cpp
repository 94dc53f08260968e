// Packet layer of the WavPack codec (first cut: entry points only).
#include "oxpaudiocodecs/wavpack.h"

#include <new>

namespace oxpaudiocodecs {

struct WavpackContext {
  WavpackConfig config;
};

WavpackContext* WavpackOpenFileOutput(const WavpackConfig* config) {
  auto* context = new (std::nothrow) WavpackContext{};
  if (context != nullptr && config != nullptr) context->config = *config;
  return context;
}

int32_t WavpackPackSamplesForStream(WavpackContext*, const int32_t*, uint32_t, uint8_t*, uint32_t output_size) {
  return output_size < kWavpackMinOutputSize ? kWavpackErrorBufferTooSmall : kWavpackErrorPackFailed;
}

WavpackContext* WavpackOpenStreamInput(const WavpackConfig* config) { return WavpackOpenFileOutput(config); }

uint32_t WavpackUnpackSamplesFromPacket(WavpackContext*, const uint8_t*, uint32_t, int32_t*, uint32_t,
                                        uint32_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  return 0;
}

uint32_t WavpackSkipSamplesFromPacket(WavpackContext*, const uint8_t*, uint32_t, uint32_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  return 0;
}

void WavpackCloseFile(WavpackContext* context) { delete context; }

}  // namespace oxpaudiocodecs
