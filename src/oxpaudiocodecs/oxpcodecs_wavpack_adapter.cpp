// WavPack rows: one packet per frame at 4 bits per sample in the hybrid mode
// (configuration flags 520: hybrid, fast). Diagnostics go to standard output
// like the codec's own.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "oxpaudiocodecs/oxpcodecs_adapters.h"
#include "oxpaudiocodecs/wavpack.h"

namespace {

// Connects the codec table's byte-oriented 16-bit PCM interface to the WavPack packet functions,
// which work on 32-bit samples. Both create functions build a state through NewState() and then
// open a context for their direction; oxpcodecs_wavpack_destroy() releases either kind. Encode
// widens the PCM into the state's sample buffer before packing, and decode unpacks into the same
// buffer before narrowing, so one state must not serve two calls at once. Skip reads just the
// packet header and leaves the buffer alone.
constexpr int kMaxSamples = 4096;
constexpr uint32_t kConfigFlags = 520;

// Owns both members. The context stays null until an open call succeeds, and destroy accepts a
// state in that condition.
struct WavpackState {
  oxpaudiocodecs::WavpackContext* context;
  int32_t* samples;  // kMaxSamples
};

oxpaudiocodecs::WavpackConfig Config() {
  oxpaudiocodecs::WavpackConfig config;
  config.bitrate = 4.0f;
  config.flags = kConfigFlags;
  return config;
}

// Gives back a state with its sample buffer but no context, or nullptr with nothing left
// allocated. The text in `who` is used just for the messages.
WavpackState* NewState(const char* who) {
  auto* st = new (std::nothrow) WavpackState{nullptr, nullptr};
  if (st == nullptr) {
    std::printf("\n%s unable to allocate memory for encoder state", who);
    std::fflush(stdout);
    return nullptr;
  }
  st->samples = static_cast<int32_t*>(std::malloc(kMaxSamples * sizeof(int32_t)));
  if (st->samples == nullptr) {
    std::printf("\n%s unable to allocate temporary long_sample_buffer, size=%d", who, kMaxSamples);
    std::fflush(stdout);
    delete st;
    return nullptr;
  }
  return st;
}

}  // namespace

void* oxpcodecs_wavpack_enc_create(const oxpcodecs_config*) {
  WavpackState* st = NewState("oxpcodecs_wavpack_enc_create()");
  if (st == nullptr) return nullptr;
  oxpaudiocodecs::WavpackConfig config = Config();
  st->context = oxpaudiocodecs::WavpackOpenFileOutput(&config);
  if (st->context == nullptr) {
    std::printf("\noxpcodecs_wavpack_enc_create() WavpackOpenFileOutput FAILED!");
    std::fflush(stdout);
    // The context is null here; WavpackCloseFile() accepts that, and the sample buffer and the
    // state are still freed.
    oxpcodecs_wavpack_destroy(st);
    return nullptr;
  }
  return st;
}

void* oxpcodecs_wavpack_dec_create(const oxpcodecs_config*) {
  WavpackState* st = NewState("oxpcodecs_wavpack_dec_create()");
  if (st == nullptr) return nullptr;
  oxpaudiocodecs::WavpackConfig config = Config();
  st->context = oxpaudiocodecs::WavpackOpenStreamInput(&config);
  if (st->context == nullptr) {
    std::printf("\noxpcodecs_wavpack_dec_create() WavpackOpenStreamInput FAILED!");
    std::fflush(stdout);
    oxpcodecs_wavpack_destroy(st);
    return nullptr;
  }
  return st;
}

void oxpcodecs_wavpack_destroy(void* state) {
  auto* st = static_cast<WavpackState*>(state);
  if (st == nullptr) return;
  oxpaudiocodecs::WavpackCloseFile(st->context);
  std::free(st->samples);
  delete st;
}

// Changes nothing: the coder's adapted state carries on after a reset.
void oxpcodecs_wavpack_reset(void*) {
  std::printf("\noxpcodecs_wavpack_reset() currently NOT supported !!");
  std::fflush(stdout);
}

// Returns the packet length, -1 for bad arguments or too many samples, and -2 when packing fails.
// An empty block ends as -2, because the packer refuses a count of 0, and so does an output buffer
// below kWavpackMinOutputSize.
int oxpcodecs_wavpack_encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity) {
  auto* st = static_cast<WavpackState*>(state);
  if (st == nullptr || pcm == nullptr || out == nullptr || in_bytes < 0 || out_capacity < 0) return -1;
  // An odd trailing byte is no sample: it is left out rather than read past
  // the end of the block.
  int count = in_bytes / 2;
  if (count > kMaxSamples) {
    std::printf("\noxpcodecs_wavpack_encode() nbr_src_samples=%d too high", count);
    std::fflush(stdout);
    return -1;
  }
  for (int i = 0; i < count; ++i) st->samples[i] = pcm[i];
  int32_t length = oxpaudiocodecs::WavpackPackSamplesForStream(st->context, st->samples, static_cast<uint32_t>(count),
                                                               out, static_cast<uint32_t>(out_capacity));
  if (length < 0) {
    std::printf("\noxpcodecs_wavpack_encode() WavpackPackSamplesForStream returned encoded_length=%d", length);
    std::fflush(stdout);
    return -2;
  }
  return length;
}

int oxpcodecs_wavpack_decode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity,
                             int* consumed) {
  auto* st = static_cast<WavpackState*>(state);
  if (consumed != nullptr) *consumed = 0;
  if (st == nullptr || out == nullptr || in_len < 0 || out_capacity < 0) return -1;
  // Bounded by the output and by the sample buffer: 640 output bytes allow 320 samples. If the
  // packet holds more, the rest is not delivered, yet `consumed` still covers the whole packet.
  int maximum = out_capacity / 2 < kMaxSamples ? out_capacity / 2 : kMaxSamples;
  uint32_t used = 0;
  uint32_t n = oxpaudiocodecs::WavpackUnpackSamplesFromPacket(st->context, in, static_cast<uint32_t>(in_len),
                                                              st->samples, static_cast<uint32_t>(maximum), &used);
  // Zero samples is how the unpacker reports an unreadable packet. It is also the result when the
  // output has no room for a single sample.
  if (n == 0) {
    std::printf("\noxpcodecs_wavpack_decode() WavpackUnpackSamples returned res=%d", 0);
    std::fflush(stdout);
    return -2;
  }
  int bytes = static_cast<int>(n) * 2;
  if (bytes > out_capacity) {
    std::printf("\noxpcodecs_wavpack_decode() nbr_decoded_bytes=%d too high for dst buffer length=%d", bytes,
                out_capacity);
    std::fflush(stdout);
    return -1;
  }
  for (uint32_t i = 0; i < n; ++i) {
    int32_t s = st->samples[i];
    // Saturates instead of wrapping, so 40000 would become 32767 and not a negative sample.
    out[i] = static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
  }
  if (consumed != nullptr) *consumed = static_cast<int>(used);
  return bytes;
}

// Returns the PCM bytes the packet stands for, taken from its header. Nothing is decoded, and the
// context does not change.
int oxpcodecs_wavpack_skip(void* state, const uint8_t* in, int in_len, int* consumed) {
  auto* st = static_cast<WavpackState*>(state);
  if (consumed != nullptr) *consumed = 0;
  if (st == nullptr || in_len < 0) return -2;
  uint32_t used = 0;
  uint32_t n = oxpaudiocodecs::WavpackSkipSamplesFromPacket(st->context, in, static_cast<uint32_t>(in_len), &used);
  if (n == 0) {
    std::printf("\noxpcodecs_wavpack_skip() WavpackSkipSamples returned res=%d", 0);
    std::fflush(stdout);
    return -2;
  }
  if (consumed != nullptr) *consumed = static_cast<int>(used);
  return static_cast<int>(n) * 2;
}
