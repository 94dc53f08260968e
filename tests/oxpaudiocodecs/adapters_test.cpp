// The PCM, Speex and Opus adapters: sizes, framing, errors, concealment, FEC and DTX.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oxpaudiocodecs/oxpcodecs_adapters.h"
#include "support/audio_tone.h"
#include "support/trace_capture.h"

namespace {

using test_support::Tone;

TEST(PcmCodec, CopiesAndRefusesShortOutput) {
  void* st = oxpcodecs_pcm_create(nullptr);
  ASSERT_NE(st, nullptr);
  std::vector<int16_t> in = Tone(440, 8000, 200);
  uint8_t out[400];
  // All sizes in these adapters are bytes, not samples: 200 samples of 16 bits make 400. The
  // result is the number of bytes written, or a negative error.
  EXPECT_EQ(oxpcodecs_pcm_encode(st, in.data(), 400, out, 400), 400);
  EXPECT_EQ(std::memcmp(out, in.data(), 400), 0);
  EXPECT_EQ(oxpcodecs_pcm_encode(st, in.data(), 400, out, 399), OXPCODECS_ERR_BUFFER);
  int16_t pcm[200];
  int consumed = -1;
  // The output limit is checked against the whole input. 320 bytes would hold part of the audio,
  // but the decoder refuses instead of cutting it short.
  EXPECT_EQ(oxpcodecs_pcm_decode(st, out, 400, pcm, 320, &consumed), OXPCODECS_ERR_BUFFER);
  EXPECT_EQ(oxpcodecs_pcm_decode(st, out, 400, pcm, 400, &consumed), 400);
  EXPECT_EQ(consumed, 400);
  EXPECT_EQ(std::memcmp(pcm, in.data(), 400), 0);
  oxpcodecs_pcm_reset(st);
  // Reads the state through its raw pointer, so its first member has to remain a 32-bit value that
  // is 1 after a reset.
  EXPECT_EQ(*static_cast<uint32_t*>(st), 1u);
  oxpcodecs_pcm_destroy(st);
}

// The frame size the client reserves for Speex must be what the encoder
// really writes, at every quality and mode.
TEST(SpeexCodec, FrameBytesMatchTheEncodedFramesAtEveryQuality) {
  for (int rate : {8000, 16000, 32000}) {
    for (int quality = 0; quality <= 10; ++quality) {
      int expected = oxpcodecs_speex_get_frame_bytes(quality, rate);
      void* enc = oxpcodecs_speex_create(true, rate, quality);
      ASSERT_NE(enc, nullptr);
      // A fiftieth of a second, which is one 20 ms frame: 160, 320 or 640 samples. The encoder is
      // given twice that number as its size in bytes.
      int frame = rate / 50;
      std::vector<int16_t> tone = Tone(700, rate, static_cast<size_t>(frame));
      uint8_t out[400];
      int n = oxpcodecs_speex_encode(enc, tone.data(), frame * 2, out, sizeof(out));
      EXPECT_EQ(n, expected) << "rate " << rate << " quality " << quality;
      oxpcodecs_speex_destroy(enc);
    }
  }
  // Known points of the narrowband and wideband modes: 8 kbit/s, 11 kbit/s,
  // 15 kbit/s narrowband; 27.8 kbit/s wideband at quality 8.
  EXPECT_EQ(oxpcodecs_speex_get_frame_bytes(3, 8000), 20);
  // A frame lasts 20 ms and is rounded up to whole bytes. 11 kbit/s makes 220 bits, or 27.5 bytes,
  // hence 28; 15 kbit/s makes 300 bits, hence 38; 27.8 kbit/s makes 556 bits, hence 70.
  EXPECT_EQ(oxpcodecs_speex_get_frame_bytes(5, 8000), 28);
  EXPECT_EQ(oxpcodecs_speex_get_frame_bytes(8, 8000), 38);
  EXPECT_EQ(oxpcodecs_speex_get_frame_bytes(8, 16000), 70);
  // Any rate other than 8000 and 32000 sizes like wideband.
  EXPECT_EQ(oxpcodecs_speex_get_frame_bytes(8, 24000), oxpcodecs_speex_get_frame_bytes(8, 16000));
}

TEST(SpeexCodec, RefusesWrongSizesAndRates) {
  // Creating a codec is stricter than asking for its frame size: 24000 has a size above but no
  // encoder here.
  EXPECT_EQ(oxpcodecs_speex_create(true, 24000, 8), nullptr);
  EXPECT_EQ(oxpcodecs_speex_create(false, 48000, 8), nullptr);
  void* enc = oxpcodecs_speex_wb_enc_create(nullptr);
  void* dec = oxpcodecs_speex_wb_dec_create(nullptr);
  std::vector<int16_t> tone = Tone(700, 16000, 320);
  uint8_t out[200];
  // The wideband frame is 320 samples or 640 bytes. An input of another size is a codec error, a
  // short output a buffer error, and neither keeps the encoder from working in the next call.
  EXPECT_EQ(oxpcodecs_speex_encode(enc, tone.data(), 318, out, sizeof(out)), OXPCODECS_ERR_CODEC);
  EXPECT_EQ(oxpcodecs_speex_encode(enc, tone.data(), 640, out, 10), OXPCODECS_ERR_BUFFER);
  int n = oxpcodecs_speex_encode(enc, tone.data(), 640, out, sizeof(out));
  ASSERT_GT(n, 0);
  int16_t pcm[320];
  int consumed = 0;
  EXPECT_EQ(oxpcodecs_speex_decode(dec, out, n, pcm, 639, &consumed), OXPCODECS_ERR_BUFFER);
  // An empty payload is an error for Speex. The Opus adapter differs: there it asks for
  // concealment.
  EXPECT_EQ(oxpcodecs_speex_decode(dec, out, 0, pcm, 640, &consumed), OXPCODECS_ERR_CODEC);
  // A decoder cannot encode and an encoder cannot decode.
  EXPECT_EQ(oxpcodecs_speex_encode(dec, tone.data(), 640, out, sizeof(out)), OXPCODECS_ERR_BUFFER);
  // Using a state in the wrong direction is reported with the same code as a short buffer, so that
  // code alone does not tell a caller which of the two happened.
  EXPECT_EQ(oxpcodecs_speex_decode(enc, out, n, pcm, 640, &consumed), OXPCODECS_ERR_BUFFER);
  oxpcodecs_speex_destroy(enc);
  oxpcodecs_speex_destroy(dec);
}

// A payload of three concatenated frames decodes to three frames, the same
// audio as decoding them one by one.
TEST(SpeexCodec, DecodesEveryFrameOfAPayload) {
  for (int rate : {8000, 16000, 32000}) {
    void* enc = oxpcodecs_speex_create(true, rate, 8);
    // A Speex decoder carries state from frame to frame. Each way of decoding therefore needs its
    // own decoder, fed from the first frame on, or the outputs could not be compared sample by
    // sample.
    void* dec_joined = oxpcodecs_speex_create(false, rate, 8);
    void* dec_single = oxpcodecs_speex_create(false, rate, 8);
    int frame = rate / 50;
    std::vector<int16_t> tone = Tone(900, rate, static_cast<size_t>(frame * 3));
    std::vector<uint8_t> payload;
    std::vector<int16_t> single;
    for (int f = 0; f < 3; ++f) {
      uint8_t out[400];
      int n = oxpcodecs_speex_encode(enc, tone.data() + f * frame, frame * 2, out, sizeof(out));
      ASSERT_GT(n, 0);
      payload.insert(payload.end(), out, out + n);
      // Holds the largest frame, 32000 / 50 = 640 samples.
      int16_t pcm[640];
      int consumed = 0;
      ASSERT_EQ(oxpcodecs_speex_decode(dec_single, out, n, pcm, sizeof(pcm), &consumed), frame * 2);
      single.insert(single.end(), pcm, pcm + frame);
    }
    std::vector<int16_t> joined(static_cast<size_t>(frame * 3));
    int consumed = 0;
    EXPECT_EQ(oxpcodecs_speex_decode(dec_joined, payload.data(), static_cast<int>(payload.size()), joined.data(),
                                     frame * 6, &consumed),
              frame * 6)
        << rate;
    // Everything must be consumed; a decoder stopping after the first frame would report only a
    // third of the payload.
    EXPECT_EQ(consumed, static_cast<int>(payload.size()));
    EXPECT_EQ(joined, single) << rate;
    oxpcodecs_speex_destroy(enc);
    oxpcodecs_speex_destroy(dec_joined);
    oxpcodecs_speex_destroy(dec_single);
  }
}

TEST(OpusLength, FieldsWriteAndReadBack) {
  // Values up to 251 take one byte. Otherwise the first byte is 252 to 255 and the rest, divided
  // by 4, follows in the same coding. So 300 is 252 + 4 * 12, and 1259 is 255 + 4 * 251. For 1260
  // the second byte is itself 252, so it needs a further byte, here 0: 252 + 4 * (252 + 4 * 0).
  struct Case {
    int n;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0}},         {100, {100}},       {251, {251}},          {252, {252, 0}},
      {300, {252, 12}}, {1259, {255, 251}}, {1260, {252, 252, 0}}, {1275, {255, 255, 0}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    int size = oxpcodecs_opus_write_length(out, c.n);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), c.bytes) << c.n;
    // The size computed in advance has to agree with what is written, since callers can reserve
    // room for the field by it.
    EXPECT_EQ(oxpcodecs_opus_length_size(c.n), size);
  }
  // 1275 bytes is the largest frame Opus allows, so every length a single frame can have is tried.
  for (int n = 0; n <= 1275; ++n) {
    uint8_t out[8];
    int size = oxpcodecs_opus_write_length(out, n);
    int length = -1;
    ASSERT_EQ(oxpcodecs_opus_read_length(out, size, &length), size) << n;
    ASSERT_EQ(length, n);
    // The field never reads past its end.
    EXPECT_EQ(oxpcodecs_opus_read_length(out, size - 1, &length), size == 1 ? -1 : -1);
  }
  // Each 255 announces another byte, so the field never ends within the buffer and the reader has
  // to give up at its limit.
  const uint8_t endless[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  int length = 0;
  EXPECT_EQ(oxpcodecs_opus_read_length(endless, sizeof(endless), &length), -1);
}

class OpusCodec : public testing::Test {
 protected:
  // The fixture owns each state and destroys it in TearDown(), so tests must not destroy it
  // themselves. The config is filled by position: bit rate, variable rate, FEC, DTX.
  void* MakeEncoder(uint32_t kbps, uint32_t vbr, uint32_t fec, uint32_t dtx) {
    oxpcodecs_config config = {kbps, vbr, fec, dtx};
    void* st = oxpcodecs_opus_enc_create(&config);
    m_states.push_back(st);
    return st;
  }
  void* MakeDecoder() {
    void* st = oxpcodecs_opus_dec_create(nullptr);
    m_states.push_back(st);
    return st;
  }
  void TearDown() override {
    for (void* st : m_states) oxpcodecs_opus_destroy(st);
  }
  // Encodes 20 ms frames of the signal; each entry is one length-prefixed packet.
  std::vector<std::vector<uint8_t>> Encode(void* enc, const std::vector<int16_t>& pcm) {
    std::vector<std::vector<uint8_t>> packets;
    // 960 samples are 20 ms at 48 kHz, or 1920 bytes. A remainder shorter than one frame is not
    // encoded.
    for (size_t at = 0; at + 960 <= pcm.size(); at += 960) {
      uint8_t out[1500];
      int n = oxpcodecs_opus_encode(enc, pcm.data() + at, 1920, out, sizeof(out));
      EXPECT_GT(n, 0);
      // EXPECT_GT only records the failure. Without this break a negative size would be used to
      // build the packet below.
      if (n <= 0) break;
      packets.emplace_back(out, out + n);
    }
    return packets;
  }
  std::vector<void*> m_states;
};

TEST_F(OpusCodec, ConstantRatePacketsHaveTheExpectedSizeBehindTheirField) {
  for (uint32_t kbps : {12u, 24u, 32u, 64u, 128u}) {
    void* enc = MakeEncoder(kbps, 0, 0, 0);
    ASSERT_NE(enc, nullptr);
    auto packets = Encode(enc, Tone(1000, 48000, 960 * 5));
    // 48000 samples of 16 bits per second are 768 kbit/s, so 1920 bytes shrink by kbps / 768. At
    // 32 kbit/s that gives 80 bytes, at 128 it gives 320. Multiplying first keeps the integer
    // division exact for these rates.
    int expected = static_cast<int>(kbps * 1920 / 768);
    for (const auto& p : packets) {
      int length = 0;
      int field = oxpcodecs_opus_read_length(p.data(), static_cast<int>(p.size()), &length);
      ASSERT_GT(field, 0);
      // Field and packet together must fill the output exactly. The 320-byte packets also cover
      // the two-byte form of the field, which starts at 252.
      EXPECT_EQ(field + length, static_cast<int>(p.size()));
      EXPECT_EQ(length, expected) << kbps;
    }
  }
  // Variable rate: the field is rewritten to whatever size came out.
  void* vbr = MakeEncoder(64, 1, 0, 0);
  // With variable rate no size can be predicted, so only the agreement between the field and the
  // bytes behind it is checked.
  for (const auto& p : Encode(vbr, Tone(1000, 48000, 960 * 5))) {
    int length = 0;
    int field = oxpcodecs_opus_read_length(p.data(), static_cast<int>(p.size()), &length);
    EXPECT_EQ(field + length, static_cast<int>(p.size()));
  }
}

TEST_F(OpusCodec, EncodeErrors) {
  void* enc = MakeEncoder(32, 0, 0, 0);
  std::vector<int16_t> tone = Tone(1000, 48000, 960);
  uint8_t out[1500];
  TraceCapture capture;
  // 7 ms is no Opus frame duration.
  EXPECT_EQ(oxpcodecs_opus_encode(enc, tone.data(), 672, out, sizeof(out)), -1);
  EXPECT_TRUE(capture.Contains("oxpcodecs_opus_encode() encode failed: "));
  // One byte of output cannot take the length field and a packet behind it.
  EXPECT_EQ(oxpcodecs_opus_encode(enc, tone.data(), 1920, out, 1), -1);
}

TEST_F(OpusCodec, ConcealmentFollowsTheLastPacket) {
  void* enc = MakeEncoder(32, 0, 0, 0);
  void* dec = MakeDecoder();
  // Room for 60 ms at 48 kHz, three times the frames used here, so the 1920 returned below is the
  // codec's choice and not the buffer's limit.
  int16_t pcm[2880];
  int consumed = -1;
  // Before the first packet the decoder has no frame length to go by, so concealment yields
  // nothing, and this is not an error.
  EXPECT_EQ(oxpcodecs_opus_decode(dec, nullptr, 0, pcm, sizeof(pcm), &consumed), 0);
  auto packets = Encode(enc, Tone(1000, 48000, 960 * 3));
  ASSERT_EQ(
      oxpcodecs_opus_decode(dec, packets[0].data(), static_cast<int>(packets[0].size()), pcm, sizeof(pcm), &consumed),
      1920);
  EXPECT_EQ(consumed, static_cast<int>(packets[0].size()));
  // A lost packet is replaced by as much audio as the last one held, here 20 ms or 1920 bytes.
  EXPECT_EQ(oxpcodecs_opus_decode(dec, nullptr, 0, pcm, sizeof(pcm), &consumed), 1920);
  // Without a packet this mode falls back to concealment, whereas OXPCODECS_DECODE_FEC_IF_PRESENT
  // returns 0 and leaves the choice to the caller.
  EXPECT_EQ(oxpcodecs_opus_decode_mode(dec, nullptr, 0, pcm, sizeof(pcm), &consumed, OXPCODECS_DECODE_FEC), 1920);
  EXPECT_EQ(oxpcodecs_opus_decode_mode(dec, nullptr, 0, pcm, sizeof(pcm), &consumed, OXPCODECS_DECODE_FEC_IF_PRESENT),
            0);
  // Concealment never writes beyond the caller's buffer.
  EXPECT_EQ(oxpcodecs_opus_decode(dec, nullptr, 0, pcm, 1000, &consumed), -1);
}

TEST_F(OpusCodec, DecodeRefusesBadFramingAndShortOutput) {
  void* enc = MakeEncoder(32, 0, 0, 0);
  void* dec = MakeDecoder();
  auto packets = Encode(enc, Tone(1000, 48000, 960));
  std::vector<uint8_t> p = packets[0];
  int16_t pcm[2880];
  int consumed = 0;
  TraceCapture capture;
  // The field still announces 80 bytes (32 * 1920 / 768), but only 79 follow. That is why the log
  // names 80 as the wrong size.
  EXPECT_EQ(oxpcodecs_opus_decode(dec, p.data(), static_cast<int>(p.size()) - 1, pcm, sizeof(pcm), &consumed), -1);
  // A length of zero is refused even though bytes follow it; it does not count as a request for
  // concealment.
  const uint8_t zero_length[] = {0, 1, 2};
  EXPECT_EQ(oxpcodecs_opus_decode(dec, zero_length, 3, pcm, sizeof(pcm), &consumed), -1);
  EXPECT_EQ(oxpcodecs_opus_decode(dec, p.data(), static_cast<int>(p.size()), pcm, 1919, &consumed), -1);
  EXPECT_TRUE(capture.Contains(" wrong frame size 80"));
  EXPECT_TRUE(capture.Contains(" wrong frame size 0"));
  EXPECT_TRUE(capture.Contains(" not enough buffer space (1919) to decode 1920 bytes."));
}

// Bare-packet checks of the SILK header bits: the LBRR (FEC) flag of the
// first frame and the voice-activity flags, at each frame length.
TEST(OpusPacketBits, LbrrAndVadFlagsPerFrameLength) {
  struct Case {
    uint8_t toc;
    // The first byte behind the TOC starts with one voice flag for each 20 ms of the packet,
    // followed by the LBRR flag. The LBRR flag therefore moves down as packets grow: 0x40 means
    // FEC at 20 ms, but voice in the second half at 40 ms.
    uint8_t first;
    bool fec;
    bool voice;
  } cases[] = {
      {0x08, 0x40, true, false},   // SILK NB 20 ms: LBRR 0x40
      {0x08, 0x80, false, true},   // VAD 0x80
      {0x00, 0x40, true, false},   // 10 ms
      {0x10, 0x20, true, false},   // 40 ms: LBRR 0x20
      {0x10, 0x40, false, true},   // 40 ms: second VAD flag
      {0x18, 0x10, true, false},   // 60 ms: LBRR 0x10
      {0x18, 0x20, false, true},   // 60 ms: third VAD flag
      {0x88, 0xFF, false, false},  // CELT-only: no SILK header
  };
  for (const Case& c : cases) {
    uint8_t packet[] = {c.toc, c.first, 0x12, 0x34};
    EXPECT_EQ(oxpcodecs_opus_packet_has_fec(packet, sizeof(packet)), c.fec) << std::hex << int(c.toc);
    EXPECT_EQ(oxpcodecs_opus_packet_has_voice(packet, sizeof(packet)), c.voice) << std::hex << int(c.toc);
  }
  // A packet of just the TOC byte has no SILK header, so the check must stop at the length and not
  // read behind it.
  uint8_t tiny[] = {0x08};
  EXPECT_FALSE(oxpcodecs_opus_packet_has_fec(tiny, 1));
}

// With in-band FEC on, a packet carries a low-rate copy of the one before:
// a lost packet is rebuilt from its successor. Mode 2 declines packets
// without that copy and consumes nothing.
TEST_F(OpusCodec, FecModes) {
  void* fec_enc = MakeEncoder(24, 0, 1, 0);
  void* plain_enc = MakeEncoder(24, 0, 0, 0);
  std::vector<int16_t> tone = Tone(600, 48000, 960 * 20, 8000);
  auto with_fec = Encode(fec_enc, tone);
  auto without = Encode(plain_enc, tone);
  int fec_packets = 0;
  // Starts at 1, as the first packet has no predecessor it could carry a copy of.
  for (size_t i = 1; i < with_fec.size(); ++i) {
    int length = 0;
    int field = oxpcodecs_opus_read_length(with_fec[i].data(), static_cast<int>(with_fec[i].size()), &length);
    // The check wants the bare packet, so the length field in front has to be skipped; otherwise
    // its byte would be taken for the TOC.
    if (oxpcodecs_opus_packet_has_fec(with_fec[i].data() + field, length)) ++fec_packets;
    int plain_length = 0;
    int plain_field = oxpcodecs_opus_read_length(without[i].data(), static_cast<int>(without[i].size()), &plain_length);
    EXPECT_FALSE(oxpcodecs_opus_packet_has_fec(without[i].data() + plain_field, plain_length)) << i;
  }
  // Of the 19 packets looked at, a few may go without a copy, since the encoder decides this for
  // each packet.
  EXPECT_GE(fec_packets, 15);

  void* dec = MakeDecoder();
  int16_t pcm[2880];
  int consumed = 0;
  std::vector<int16_t> rebuilt;
  // Feeds packets 0 to 9, so the decoder stands exactly where packet 10 would have come next.
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(oxpcodecs_opus_decode(dec, with_fec[i].data(), static_cast<int>(with_fec[i].size()), pcm, sizeof(pcm),
                                    &consumed),
              1920);
  }
  // Packet 10 lost: packet 11's FEC copy stands in for it.
  int n = oxpcodecs_opus_decode_mode(dec, with_fec[11].data(), static_cast<int>(with_fec[11].size()), pcm, sizeof(pcm),
                                     &consumed, OXPCODECS_DECODE_FEC_IF_PRESENT);
  ASSERT_EQ(n, 1920);
  // The whole of packet 11 is reported as consumed although only its copy of packet 10 was played.
  // To hear packet 11 itself, the caller has to pass it in again.
  EXPECT_EQ(consumed, static_cast<int>(with_fec[11].size()));
  rebuilt.assign(pcm, pcm + 960);
  EXPECT_NEAR(test_support::DominantFrequency(rebuilt, 48000, 300, 1000), 600, 3);
  // A sine with a peak of 8000 has an RMS of about 5657. Half of that, about 2829, is enough here:
  // the copy has a low rate, but it must be clearly louder than faded concealment.
  EXPECT_GT(test_support::Rms(rebuilt), 8000 / 1.414 / 2);

  // The plain stream gets a decoder of its own, so that nothing left over from the FEC stream
  // affects the result.
  void* plain_dec = MakeDecoder();
  for (size_t i = 0; i < 10; ++i) {
    oxpcodecs_opus_decode(plain_dec, without[i].data(), static_cast<int>(without[i].size()), pcm, sizeof(pcm),
                          &consumed);
  }
  // Preset to a value the call does not return, so the 0 checked below must have been written by
  // it.
  consumed = -1;
  EXPECT_EQ(oxpcodecs_opus_decode_mode(plain_dec, without[11].data(), static_cast<int>(without[11].size()), pcm,
                                       sizeof(pcm), &consumed, OXPCODECS_DECODE_FEC_IF_PRESENT),
            0);
  EXPECT_EQ(consumed, 0);
  // Mode 1 decodes regardless (the decoder conceals when no copy is there).
  EXPECT_EQ(oxpcodecs_opus_decode_mode(plain_dec, without[11].data(), static_cast<int>(without[11].size()), pcm,
                                       sizeof(pcm), &consumed, OXPCODECS_DECODE_FEC),
            1920);
}

TEST_F(OpusCodec, DtxStateFollowsSilenceAndVoice) {
  void* enc = MakeEncoder(24, 0, 0, 1);
  std::vector<int16_t> silence(960 * 30, 0);
  uint8_t out[1500];
  bool saw_empty = false;
  // The encoder does not go quiet with the first silent frame, so the loop covers 600 ms and only
  // asks that an empty packet turned up at some point.
  for (size_t at = 0; at < silence.size(); at += 960) {
    int n = oxpcodecs_opus_encode(enc, silence.data() + at, 1920, out, sizeof(out));
    ASSERT_GT(n, 0);
    if (n == 2) saw_empty = true;  // field byte 1 + the 1-byte packet
  }
  EXPECT_TRUE(saw_empty);
  EXPECT_EQ(oxpcodecs_opus_dtx_state(enc), 1);
  std::vector<int16_t> tone = Tone(500, 48000, 960 * 5, 12000);
  for (size_t at = 0; at < tone.size(); at += 960) oxpcodecs_opus_encode(enc, tone.data() + at, 1920, out, sizeof(out));
  // After 100 ms of tone the state must be clear again; it describes the current signal and does
  // not stick once DTX has been active.
  EXPECT_EQ(oxpcodecs_opus_dtx_state(enc), 0);

  // Without DTX silence still yields real packets and the state stays clear.
  void* plain = MakeEncoder(24, 0, 0, 0);
  for (size_t at = 0; at < silence.size(); at += 960) {
    // The size includes the one-byte field, so more than 2 means the packet holds more than its
    // TOC byte.
    EXPECT_GT(oxpcodecs_opus_encode(plain, silence.data() + at, 1920, out, sizeof(out)), 2);
  }
  EXPECT_EQ(oxpcodecs_opus_dtx_state(plain), 0);
}

TEST(OpusLifecycle, NullDestroyIsLogged) {
  TraceCapture capture;
  // Tolerated with a log line. The OpusCodec fixture relies on this if creating a state fails,
  // because it stores the null and passes it on in TearDown().
  oxpcodecs_opus_destroy(nullptr);
  EXPECT_TRUE(capture.Contains("oxpcodecs_opus_destroy() *** ERROR *** Called with NULL pointer"));
}

TEST(OpusCreate, ApplicationAndBandwidthFollowTheSettings) {
  TraceCapture capture;
  oxpcodecs_config config = {48, 0, 0, 0};
  void* st = oxpcodecs_opus_enc_create(&config);
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(capture.Contains("oxpcodecs_opus_enc_create() rate: 48"));
  oxpcodecs_opus_destroy(st);
  // An encoder cannot be created without a config, since its settings come from there. The decoder
  // accepts null, as MakeDecoder() does it.
  EXPECT_EQ(oxpcodecs_opus_enc_create(nullptr), nullptr);
}

}  // namespace
