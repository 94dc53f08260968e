// PCM copy codec. The state is only a counter of resets, kept so that a
// state is always a real allocation the media path can own and free.
#include <cstdlib>
#include <cstring>

#include "oxpaudiocodecs/oxpcodecs_adapters.h"

void* oxpcodecs_pcm_create(const oxpcodecs_config*) { return std::calloc(1, sizeof(uint32_t)); }

void oxpcodecs_pcm_destroy(void* state) { std::free(state); }

void oxpcodecs_pcm_reset(void* state) {
  if (state != nullptr) ++*static_cast<uint32_t*>(state);
}

int oxpcodecs_pcm_encode(void*, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity) {
  if (in_bytes < 0 || in_bytes > out_capacity) return OXPCODECS_ERR_BUFFER;
  if (in_bytes > 0) std::memcpy(out, pcm, static_cast<size_t>(in_bytes));
  return in_bytes;
}

int oxpcodecs_pcm_decode(void*, const uint8_t* in, int in_len, int16_t* out, int out_capacity, int* consumed) {
  if (in_len < 0 || in_len > out_capacity) return OXPCODECS_ERR_BUFFER;
  if (in_len > 0) std::memcpy(out, in, static_cast<size_t>(in_len));
  if (consumed != nullptr) *consumed = in_len;
  return in_len;
}
