// Opus row on libopus: mono at 48 kHz, every packet of a payload behind a
// self-delimiting length field. The state survives a destroy that races a
// coding call on another thread: destroy marks it and waits for the call.
#include <opus/opus.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oxpaudiocodecs/oxpcodecs_adapters.h"
#include "platform/clock.h"
#include "twfc/fctrace.h"

namespace {

const char* const kCategory = "Collections";
constexpr int kRate = 48000;
constexpr int kMaxPacket = 1275;  // largest Opus packet
constexpr int kMaxLengthField = 8;

// Serves both directions: a create function fills either enc or dec, and the coding calls refuse a
// state whose pointer for their direction is null. The state owns that libopus object until
// oxpcodecs_opus_destroy.
struct OpusState {
  bool encoding = false;
  OpusEncoder* enc = nullptr;
  OpusDecoder* dec = nullptr;
  oxpcodecs_config settings{};
  // Number of coding calls inside the state; destroy frees nothing until it is 0.
  std::atomic<int> busy{0};
  std::atomic<bool> destroyed{false};
  int last_packet_bytes = 0;  // PCM bytes of the last decoded packet; 0 before the first
  // Written by encode and read through oxpcodecs_opus_dtx_state: 1 from a packet of at most one
  // byte until voice returns.
  int dtx = 0;
};

// Marks the state busy for one coding call, unless it is being destroyed.
class BusyMark {
 public:
  explicit BusyMark(OpusState* st) : m_st(st) {
    // Count first, then look at the flag; destroy sets the flag first, then looks at the count. In
    // this order at least one side sees the other. Reversed, a call could read "not destroyed",
    // destroy could find the count at 0, and the call would go on in a freed state.
    m_st->busy.fetch_add(1);
    m_ok = !m_st->destroyed.load();
  }
  // Lowers the count even when ok() was false, since the constructor raised it in that case too.
  ~BusyMark() { m_st->busy.fetch_sub(1); }
  bool ok() const { return m_ok; }

 private:
  OpusState* m_st;
  bool m_ok;
};

// Samples per frame of a bare packet's first frame, or 0 when it is no
// SILK-coded packet of 10, 20, 40 or 60 ms frames (then the first byte of a
// frame carries no SILK header flags).
int SilkFrameSamples(const uint8_t* packet, int len) {
  // The first byte of a packet holds its configuration in the upper five bits; from 128 on these
  // are the CELT-only ones, which have no SILK header.
  if (packet == nullptr || len < 2 || packet[0] >= 128) return 0;
  int spf = opus_packet_get_samples_per_frame(packet, kRate);
  // Durations at 48 kHz: 960 samples are 20 ms.
  if (spf == 480 || spf == 960 || spf == 1920 || spf == 2880) return spf;
  return 0;
}

}  // namespace

// Runs the real writer on a scratch buffer, so the size cannot drift from what is written.
int oxpcodecs_opus_length_size(int n) {
  uint8_t scratch[kMaxLengthField];
  return oxpcodecs_opus_write_length(scratch, n);
}

// Each byte counts four times as much as the one before, and a byte below 252 ends the field. 251
// takes one byte; 1000 becomes 252, 187, because 252 + 187 * 4 = 1000.
int oxpcodecs_opus_write_length(uint8_t* out, int n) {
  int size = 0;
  int w = 1;
  while (n >= 252 * w && size < kMaxLengthField - 1) {
    // Carries the remainder modulo 4 at this weight, so what is left divides evenly by the next
    // weight. For 253 the bytes are 253 and 0. The closing 0 is needed, as 253 alone would not end
    // the field.
    int b = 252 + (n % (4 * w)) / w;
    out[size++] = static_cast<uint8_t>(b);
    n -= w * b;
    w *= 4;
  }
  out[size++] = static_cast<uint8_t>(n / w);
  return size;
}

int oxpcodecs_opus_read_length(const uint8_t* in, int in_len, int* length) {
  long long total = 0;
  long long w = 1;
  for (int i = 0; i < in_len && i < kMaxLengthField; ++i) {
    total += static_cast<long long>(in[i]) * w;
    if (in[i] < 252) {
      if (total > 0x7FFFFFFF) return -1;
      *length = static_cast<int>(total);
      return i + 1;
    }
    w *= 4;
  }
  // No closing byte within the input or within eight bytes; *length is left as it was.
  return -1;
}

void* oxpcodecs_opus_enc_create(const oxpcodecs_config* config) {
  if (config == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "oxpcodecs_opus_enc_create() failed to create encoder");
    return nullptr;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "oxpcodecs_opus_enc_create() rate: " << config->bitrate_kbps);
  // 64 kbit/s gets the audio application only with both FEC and DTX off; with either on, or at 47
  // and below, it is the voice application.
  int application = (config->bitrate_kbps > 47 && config->inband_fec == 0 && config->dtx == 0) ? OPUS_APPLICATION_AUDIO
                                                                                               : OPUS_APPLICATION_VOIP;
  int err = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, application, &err);
  if (enc == nullptr || err != OPUS_OK) {
    std::printf("\noxpcodecs_opus_impl_enc_create() failed to create an encoder: %s", opus_strerror(err));
    std::fflush(stdout);
    FC_TRACE(FC_TRACE_ERROR, kCategory, "oxpcodecs_opus_enc_create() failed to create encoder");
    if (enc != nullptr) opus_encoder_destroy(enc);
    return nullptr;
  }
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(config->inband_fec != 0 ? 1 : 0));
  // libopus adds FEC copies only when it also expects loss, so the FEC switch alone would have no
  // effect.
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(config->inband_fec != 0 ? 20 : 0));
  opus_encoder_ctl(enc, OPUS_SET_DTX(config->dtx != 0 ? 1 : 0));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(4));
  opus_encoder_ctl(
      enc, OPUS_SET_BANDWIDTH(config->bitrate_kbps <= 15 ? OPUS_BANDWIDTH_WIDEBAND : OPUS_BANDWIDTH_SUPERWIDEBAND));
  opus_encoder_ctl(enc, OPUS_SET_VBR(config->vbr != 0 ? 1 : 0));
  // With a variable rate libopus chooses the bit rate itself; bitrate_kbps then only decides the
  // application and the bandwidth above.
  if (config->vbr == 0) {
    err = opus_encoder_ctl(enc, OPUS_SET_BITRATE(static_cast<opus_int32>(config->bitrate_kbps * 1000)));
    if (err != OPUS_OK) {
      std::printf("\noxpcodecs_opus_impl_enc_create() failed to set bitrate: %s", opus_strerror(err));
      std::fflush(stdout);
      FC_TRACE(FC_TRACE_ERROR, kCategory, "oxpcodecs_opus_enc_create() failed to create encoder");
      opus_encoder_destroy(enc);
      return nullptr;
    }
  }
  // Until the state takes over the encoder, each failure path has to destroy it itself.
  auto* st = new (std::nothrow) OpusState;
  if (st == nullptr) {
    opus_encoder_destroy(enc);
    return nullptr;
  }
  st->encoding = true;
  st->enc = enc;
  st->settings = *config;
  return st;
}

// The configuration is ignored and may be null; settings stay zero in a decoder state.
void* oxpcodecs_opus_dec_create(const oxpcodecs_config*) {
  int err = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  if (dec == nullptr || err != OPUS_OK) {
    std::printf("\noxpcodecs_opus_native_impl_dec_create() failed to create decoder: %s", opus_strerror(err));
    std::fflush(stdout);
    return nullptr;
  }
  auto* st = new (std::nothrow) OpusState;
  if (st == nullptr) {
    opus_decoder_destroy(dec);
    return nullptr;
  }
  st->dec = dec;
  return st;
}

void oxpcodecs_opus_destroy(void* state) {
  auto* st = static_cast<OpusState*>(state);
  if (st == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "oxpcodecs_opus_destroy() *** ERROR *** Called with NULL pointer");
    return;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "oxpcodecs_opus_destroy() encoding: " << (st->encoding ? 1 : 0));
  // The flag goes up before the wait, so that calls arriving now give up in BusyMark while those
  // already coding run to their end. Waiting first would let a new call slip in between the wait
  // and the delete.
  st->destroyed.store(true);
  while (st->busy.load() != 0) platform::GetClock().SleepMicros(10);
  if (st->enc != nullptr) opus_encoder_destroy(st->enc);
  if (st->dec != nullptr) opus_decoder_destroy(st->dec);
  delete st;
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "oxpcodecs_opus_destroy() done");
}

void oxpcodecs_opus_reset(void*) { FC_TRACE(FC_TRACE_LINK, kCategory, "oxpcodecs_opus_reset() Not implemented"); }

int oxpcodecs_opus_encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity) {
  auto* st = static_cast<OpusState*>(state);
  if (st == nullptr || st->enc == nullptr || out == nullptr || in_bytes <= 0) return -1;
  BusyMark mark(st);
  if (!mark.ok()) return -1;
  // With a constant bit rate the packet size is known; reserving its length
  // field up front saves moving the packet afterwards.
  int expected = st->settings.vbr != 0 ? 0 : static_cast<int>(st->settings.bitrate_kbps * in_bytes / 768);
  int field = oxpcodecs_opus_length_size(expected);
  int room = out_capacity - field;
  if (room <= 0) return -1;
  if (room > kMaxPacket) room = kMaxPacket;
  // Takes samples, not bytes. libopus accepts only its fixed frame durations, so other input
  // lengths end in the error path.
  int len = opus_encode(st->enc, pcm, in_bytes / 2, out + field, room);
  if (len < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "oxpcodecs_opus_encode() encode failed: " << opus_strerror(len));
    return -1;
  }
  if (len != expected) {
    int new_field = oxpcodecs_opus_length_size(len);
    // The packet moves only when its length field changes size. If 160 bytes were expected and 300
    // came out, the field grows from one byte to two and the packet shifts by one; memmove is
    // needed because the ranges overlap.
    if (new_field != field) {
      if (new_field + len > out_capacity) return -1;
      std::memmove(out + new_field, out + field, static_cast<size_t>(len));
    }
    field = oxpcodecs_opus_write_length(out, len);
  } else {
    oxpcodecs_opus_write_length(out, len);
  }
  // Discontinuous transmission: a 1-byte packet means nothing to send; the
  // state holds until the encoder shows voice again.
  const uint8_t* packet = out + field;
  // While dtx is 1, a longer SILK packet without a voice flag leaves it at 1, so background noise
  // updates do not end the silence. A packet without SILK flags cannot be judged and ends it. The
  // packet is returned in either case; the caller asks oxpcodecs_opus_dtx_state whether to send
  // it.
  if (len <= 1) {
    st->dtx = 1;
  } else if (st->settings.dtx == 0 || st->dtx == 0) {
    st->dtx = 0;
  } else if (SilkFrameSamples(packet, len) == 0 || oxpcodecs_opus_packet_has_voice(packet, len)) {
    st->dtx = 0;
  }
  return field + len;
}

bool oxpcodecs_opus_packet_has_voice(const uint8_t* packet, int len) {
  int spf = SilkFrameSamples(packet, len);
  if (spf == 0) return false;
  // 48 is the largest number of frames an Opus packet can hold.
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  int count = opus_packet_parse(packet, len, nullptr, frames, sizes, nullptr);
  if (count <= 0) return false;
  // A SILK frame header starts with one voice flag per 20 ms, from the top bit down: one flag for
  // 10 and 20 ms, two for 40 ms, three for 60 ms.
  uint8_t mask = spf <= 960 ? 0x80 : spf == 1920 ? 0xC0 : 0xE0;
  for (int i = 0; i < count; ++i) {
    // A frame of size 0 has no header byte to look at.
    if (sizes[i] > 0 && (frames[i][0] & mask) != 0) return true;
  }
  return false;
}

bool oxpcodecs_opus_packet_has_fec(const uint8_t* packet, int len) {
  int spf = SilkFrameSamples(packet, len);
  if (spf == 0) return false;
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  int count = opus_packet_parse(packet, len, nullptr, frames, sizes, nullptr);
  if (count <= 0 || sizes[0] <= 0) return false;
  // The FEC flag follows directly after the voice flags, so it moves down a bit with each of them:
  // 0x40 after one, 0x20 after two, 0x10 after three.
  uint8_t mask = spf <= 960 ? 0x40 : spf == 1920 ? 0x20 : 0x10;
  return (frames[0][0] & mask) != 0;
}

int oxpcodecs_opus_decode_mode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity,
                               int* consumed, int mode) {
  auto* st = static_cast<OpusState*>(state);
  // Stays 0 on errors, on concealment and when no FEC copy is found, so a caller that advances by
  // it does not move.
  if (consumed != nullptr) *consumed = 0;
  if (st == nullptr || st->dec == nullptr || out == nullptr) return -1;
  BusyMark mark(st);
  if (!mark.ok()) return -1;
  // No input means a lost packet. Before the first packet there is no duration to fill, and a
  // caller asking only for an existing FEC copy wants no concealment; both get 0 bytes.
  if (in == nullptr || in_len <= 0) {
    // Loss concealment for the duration of the last packet.
    if (st->last_packet_bytes == 0 || mode == OXPCODECS_DECODE_FEC_IF_PRESENT) return 0;
    if (st->last_packet_bytes > out_capacity) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "oxpcodecs_opus_decode() " << static_cast<void*>(st) << " not enough buffer space (" << out_capacity
                                          << ") to decode " << st->last_packet_bytes << " bytes.");
      return -1;
    }
    // A null packet makes libopus extrapolate from its own history; the size is given in samples,
    // so the bytes are halved.
    int n = opus_decode(st->dec, nullptr, 0, out, st->last_packet_bytes / 2, 0);
    if (n < 0) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "oxpcodecs_opus_decode() " << static_cast<void*>(st) << " PLC decode failed " << opus_strerror(n));
      return -1;
    }
    return n * 2;
  }
  int length = 0;
  int field = oxpcodecs_opus_read_length(in, in_len, &length);
  // A field announcing 160 bytes needs 161 bytes of input. Anything behind the packet is left for
  // the next call.
  if (field < 0 || length <= 0 || length > in_len - field) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxpcodecs_opus_decode() " << static_cast<void*>(st) << " wrong frame size " << length);
    return -1;
  }
  const uint8_t* packet = in + field;
  int samples = opus_packet_get_nb_samples(packet, length, kRate);
  if (samples <= 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxpcodecs_opus_decode() " << static_cast<void*>(st) << " decoder failed " << opus_strerror(samples));
    return -1;
  }
  // Kept before the FEC and room tests, so a later loss is concealed with this duration even if
  // nothing is decoded now.
  st->last_packet_bytes = samples * 2;
  if (mode == OXPCODECS_DECODE_FEC_IF_PRESENT && !oxpcodecs_opus_packet_has_fec(packet, length)) return 0;
  if (samples * 2 > out_capacity) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxpcodecs_opus_decode() " << static_cast<void*>(st) << " not enough buffer space (" << out_capacity
                                        << ") to decode " << samples * 2 << " bytes.");
    return -1;
  }
  // In the FEC modes the input is the packet after the lost one, and the lost one is taken to be
  // equally long.
  int fec = mode == OXPCODECS_DECODE_NORMAL ? 0 : 1;
  int n = opus_decode(st->dec, packet, length, out, samples, fec);
  if (n < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "oxpcodecs_opus_decode() " << static_cast<void*>(st) << " decoder failed " << opus_strerror(n));
    return -1;
  }
  // Also set after an FEC decode, which yields only the packet before; the same input must be
  // passed again in normal mode to get its own audio.
  if (consumed != nullptr) *consumed = field + length;
  return n * 2;
}

// Decodes one packet per call; a payload holding several is worked through by advancing the input
// by *consumed.
int oxpcodecs_opus_decode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity, int* consumed) {
  return oxpcodecs_opus_decode_mode(state, in, in_len, out, out_capacity, consumed, OXPCODECS_DECODE_NORMAL);
}

// Answers for the latest encode call, so it is to be asked after each one. A null or decoder state
// gives 0.
int oxpcodecs_opus_dtx_state(void* state) {
  auto* st = static_cast<OpusState*>(state);
  return st == nullptr ? 0 : st->dtx;
}
