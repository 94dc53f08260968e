// Speex rows on libspeex's integer interface. One state per direction; a
// payload may hold several 20 ms frames, all of which are decoded.
#include <speex/speex.h>

#include <cstdlib>
#include <cstring>

#include "oxpaudiocodecs/oxpcodecs_adapters.h"
#include "twfc/fctrace.h"

namespace {

// Adapts libspeex's integer coder to the codec table's create, destroy, reset, encode and decode
// functions. The create wrappers fix rate and quality and pass them to oxpcodecs_speex_create(),
// which allocates a state for one direction. That state holds the library coder, a bit buffer and
// the PCM size of one frame, and encode and decode check their direction and buffer sizes against
// it. Encoding packs one frame per call, while decoding loops over the frames of a payload until
// the bits or the output space run out.
const char* const kSpeexCategory = "Collections";
// Ultra-wideband frames are the longest: 640 samples.
constexpr int kMaxFrameSamples = 640;

// Allocated with calloc and released with free, so it has to stay a plain C struct. The encoder
// flag records which libspeex family created the coder, and destroy must use the same family.
struct SpeexState {
  void* coder;
  SpeexBits bits;
  bool encoder;
  int rate;
  // PCM bytes of one frame, as the coder reports it: 160 samples at 8000 Hz give 320.
  int frame_bytes;
};

const SpeexMode* ModeForRate(int rate) {
  switch (rate) {
    case 8000:
      return speex_lib_get_mode(SPEEX_MODEID_NB);
    case 16000:
      return speex_lib_get_mode(SPEEX_MODEID_WB);
    case 32000:
      return speex_lib_get_mode(SPEEX_MODEID_UWB);
    default:
      return nullptr;
  }
}

}  // namespace

// Returns nullptr for an unsupported rate or a failed allocation. The quality reaches the coder
// just for encoders, so the value passed by the decoder wrappers has no effect.
void* oxpcodecs_speex_create(bool encoder, int rate, int quality) {
  const SpeexMode* mode = ModeForRate(rate);
  if (mode == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kSpeexCategory, "oxpcodecs_speex_create() no Speex mode for rate " << rate);
    return nullptr;
  }
  auto* st = static_cast<SpeexState*>(std::calloc(1, sizeof(SpeexState)));
  if (st == nullptr) return nullptr;
  st->coder = encoder ? speex_encoder_init(mode) : speex_decoder_init(mode);
  if (st->coder == nullptr) {
    // The bit buffer is not initialised yet at this point, so freeing the struct is enough.
    std::free(st);
    return nullptr;
  }
  int frame_size = 0;
  if (encoder) {
    int complexity = 2;
    speex_encoder_ctl(st->coder, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(st->coder, SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(st->coder, SPEEX_GET_FRAME_SIZE, &frame_size);
  } else {
    speex_decoder_ctl(st->coder, SPEEX_GET_FRAME_SIZE, &frame_size);
  }
  speex_bits_init(&st->bits);
  st->encoder = encoder;
  st->rate = rate;
  st->frame_bytes = frame_size * 2;
  return st;
}

void* oxpcodecs_speex_nb_enc_create(const oxpcodecs_config*) { return oxpcodecs_speex_create(true, 8000, 5); }
void* oxpcodecs_speex_nb_dec_create(const oxpcodecs_config*) { return oxpcodecs_speex_create(false, 8000, 5); }
void* oxpcodecs_speex_wb_enc_create(const oxpcodecs_config*) { return oxpcodecs_speex_create(true, 16000, 8); }
void* oxpcodecs_speex_wb_dec_create(const oxpcodecs_config*) { return oxpcodecs_speex_create(false, 16000, 8); }
void* oxpcodecs_speex_uwb_enc_create(const oxpcodecs_config*) { return oxpcodecs_speex_create(true, 32000, 10); }
void* oxpcodecs_speex_uwb_dec_create(const oxpcodecs_config*) { return oxpcodecs_speex_create(false, 32000, 10); }

void oxpcodecs_speex_destroy(void* state) {
  auto* st = static_cast<SpeexState*>(state);
  if (st == nullptr) return;
  speex_bits_destroy(&st->bits);
  if (st->encoder) {
    speex_encoder_destroy(st->coder);
  } else {
    speex_decoder_destroy(st->coder);
  }
  std::free(st);
}

// Empties the bit buffer; the coder's own memory of past frames is left as it is.
void oxpcodecs_speex_reset(void* state) {
  auto* st = static_cast<SpeexState*>(state);
  if (st != nullptr) speex_bits_reset(&st->bits);
}

int oxpcodecs_speex_encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity) {
  auto* st = static_cast<SpeexState*>(state);
  if (st == nullptr || !st->encoder) return OXPCODECS_ERR_BUFFER;
  // Exactly one frame is accepted. This also bounds the copy below, since the longest frame is 640
  // samples or 1280 bytes.
  if (in_bytes != st->frame_bytes) return OXPCODECS_ERR_CODEC;
  // The library's input pointer is not const; the caller's block stays untouched.
  spx_int16_t frame[kMaxFrameSamples];
  std::memcpy(frame, pcm, static_cast<size_t>(in_bytes));
  // Without this the payload would still carry the bits of the previous frame.
  speex_bits_reset(&st->bits);
  speex_encode_int(st->coder, frame, &st->bits);
  int packed = speex_bits_nbytes(&st->bits);
  // Checked before writing, because speex_bits_write() would cut the payload to the given size
  // instead of failing.
  if (packed > out_capacity) return OXPCODECS_ERR_BUFFER;
  return speex_bits_write(&st->bits, reinterpret_cast<char*>(out), out_capacity);
}

int oxpcodecs_speex_decode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity, int* consumed) {
  auto* st = static_cast<SpeexState*>(state);
  if (st == nullptr || st->encoder || st->frame_bytes > out_capacity) return OXPCODECS_ERR_BUFFER;
  if (in == nullptr || in_len <= 0) return OXPCODECS_ERR_CODEC;
  speex_bits_read_from(&st->bits, reinterpret_cast<const char*>(in), in_len);
  int produced = 0;
  // A sender may pack several frames into one payload; each is decoded. The
  // terminator bits behind the last frame end the loop (result -1).
  while (produced + st->frame_bytes <= out_capacity) {
    // Fewer than five bits cannot hold another frame's mode field. The first frame skips this
    // test, so a payload that is too short is reported by the decoder as an error.
    if (produced > 0 && speex_bits_remaining(&st->bits) < 5) break;
    int rc = speex_decode_int(st->coder, &st->bits, out + produced / 2);
    // An end mark after at least one frame is a normal end; on the first frame it falls through to
    // the error return.
    if (rc == -1 && produced > 0) break;
    if (rc < 0) return OXPCODECS_ERR_CODEC;
    produced += st->frame_bytes;
    // Each frame was written on its own and padded to a whole byte; the
    // next one starts at the next byte.
    int tail = speex_bits_remaining(&st->bits) % 8;
    // For example, two 300-bit frames take 38 bytes apiece. After the first, 308 of 608 bits
    // remain, 308 % 8 is 4, and skipping 4 bits lands on bit 304.
    if (tail > 0) speex_bits_advance(&st->bits, tail);
  }
  if (produced + st->frame_bytes > out_capacity && speex_bits_remaining(&st->bits) >= 5) {
    FC_TRACE(FC_TRACE_DETAIL, kSpeexCategory,
             "oxpcodecs_speex_decode() output of " << out_capacity << " bytes full, rest of the payload dropped");
  }
  // The whole payload counts as consumed, even when frames were dropped for lack of output space.
  if (consumed != nullptr) *consumed = in_len;
  return produced;
}

// Builds a temporary encoder to ask for its bit rate. Rates other than 8000 and 32000 are treated
// as wideband.
int oxpcodecs_speex_get_frame_bytes(int quality, int rate) {
  const SpeexMode* mode = rate == 8000    ? speex_lib_get_mode(SPEEX_MODEID_NB)
                          : rate == 32000 ? speex_lib_get_mode(SPEEX_MODEID_UWB)
                                          : speex_lib_get_mode(SPEEX_MODEID_WB);
  void* enc = speex_encoder_init(mode);
  if (enc == nullptr) return 0;
  int bitrate = 0;
  speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(enc, SPEEX_GET_BITRATE, &bitrate);
  speex_encoder_destroy(enc);
  // Bits per 20 ms frame, rounded up to bytes: 27800 bit/s gives 556 bits and so 70 bytes.
  return (bitrate / 50 + 7) / 8;
}
