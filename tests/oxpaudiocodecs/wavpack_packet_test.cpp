// The packet layer: header fields, padding, the raw fallback, the sub-block
// layout, the decoder's refusals and muting, skip, and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oxpaudiocodecs/wavpack.h"
#include "oxpaudiocodecs/wavpack_test_util.h"

using namespace oxpaudiocodecs;

namespace {

// Checks packets from both sides: Encoder produces them with state carried from call to call, and
// Decode opens a fresh decoder for each, so a packet has to decode without its predecessors.
// Layout tests read the little-endian header and walk the sub-blocks by hand. Refusal and muting
// tests patch or rebuild a good packet, then compare the sample count, the consumed length and the
// exact text printed to stdout. A refused packet gives no samples and consumes nothing, while a
// damaged body gives a full block of zeros.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// Writes the lowest byte first: 0x20000248 becomes 48 02 00 20.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const WavpackConfig kStation{4.0f, 0.0f, 0x208};  // as the codec table opens it

// One encoder for a test, closed at its end.
class Encoder {
 public:
  // The context remembers what it has sent: a first packet carries the configuration sub-block and
  // the next one does not. A test that needs a first packet therefore starts a new Encoder.
  explicit Encoder(const WavpackConfig& config = kStation) : m_context(WavpackOpenFileOutput(&config)) {}
  ~Encoder() { WavpackCloseFile(m_context); }
  // A count of 0 stands for everything from `from` to the end. The caller keeps from + count
  // within the vector.
  std::vector<uint8_t> Pack(const std::vector<int32_t>& samples, size_t from = 0, size_t count = 0) {
    if (count == 0) count = samples.size() - from;
    std::vector<uint8_t> out(1500);
    const int32_t n = WavpackPackSamplesForStream(m_context, samples.data() + from, static_cast<uint32_t>(count),
                                                  out.data(), static_cast<uint32_t>(out.size()));
    m_last = n;
    // An error code becomes an empty vector, and last() still holds the code, such as -10.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  int32_t last() const { return m_last; }
  WavpackContext* context() { return m_context; }

 private:
  WavpackContext* m_context;
  int32_t m_last = 0;
};

struct Decoded {
  uint32_t count;
  uint32_t consumed;
  std::vector<int32_t> samples;
  std::string printed;
};

// Decodes one packet with a new decoder and collects what it returned and printed. The maximum is
// the room offered in samples, which may be less than the block holds.
Decoded Decode(const std::vector<uint8_t>& packet, uint32_t maximum = 4096) {
  WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
  Decoded d;
  // The fill pattern makes a sample the decoder did not write differ from zero, so silence has to
  // be written to pass the muting tests.
  d.samples.assign(maximum, 0x5A5A5A5A);
  testing::internal::CaptureStdout();
  d.count = WavpackUnpackSamplesFromPacket(decoder, packet.data(), static_cast<uint32_t>(packet.size()),
                                           d.samples.data(), maximum, &d.consumed);
  d.printed = testing::internal::GetCapturedStdout();
  // Drops the unwritten tail, so that vectors compare by decoded samples alone.
  d.samples.resize(d.count);
  WavpackCloseFile(decoder);
  return d;
}

// The ids of a WavPack packet's sub-blocks in order, as written (with the
// odd-size and large flags).
std::vector<uint8_t> SubBlockIds(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> ids;
  // ckSize leaves out the first 8 bytes of the packet, so adding 8 gives the full length; the
  // padding count in bytes 4 and 5 then comes off.
  const size_t end = Get32(packet.data()) + 8 - (packet[4] | packet[5] << 8);
  size_t pos = 16;
  while (pos + 2 <= end) {
    const uint8_t id = packet[pos];
    // Sizes count 16-bit words. An odd-sized sub-block has a filler byte that the word count
    // includes, so the walk needs no special case for flag 0x40.
    size_t words = packet[pos + 1];
    size_t head = 2;
    // Flag 0x80 widens the size to three bytes, lowest first, and the head to four. The bytes 8A
    // 30 00 00 mean 48 words, so the next sub-block starts 4 + 96 = 100 bytes on.
    if (id & 0x80) {
      words |= static_cast<size_t>(packet[pos + 2]) << 8 | static_cast<size_t>(packet[pos + 3]) << 16;
      head = 4;
    }
    ids.push_back(id);
    pos += head + words * 2;
  }
  EXPECT_EQ(pos, end) << "sub-blocks end exactly at the data's end";
  return ids;
}

// Offset of the first sub-block with `id` (flags ignored), or 0.
size_t FindSubBlock(const std::vector<uint8_t>& packet, uint8_t id) {
  size_t pos = 16;
  while (pos + 2 <= packet.size()) {
    const uint8_t byte = packet[pos];
    size_t words = packet[pos + 1];
    size_t head = 2;
    if (byte & 0x80) {
      words |= static_cast<size_t>(packet[pos + 2]) << 8 | static_cast<size_t>(packet[pos + 3]) << 16;
      head = 4;
    }
    // The mask drops flags 0x80 and 0x40, so 0x65 is found as 0x25 and 0x8A as 0x0A. An offset of
    // 0 can mean not found because the sub-blocks start at 16.
    if ((byte & 0x3F) == id) return pos;
    pos += head + words * 2;
  }
  return 0;
}

std::vector<int32_t> Speech8k() { return Speech(8000); }
std::vector<int32_t> ToneWithNoise(size_t n) { return Mix(Tone(n, 440, 8000, 8000), Noise(n, 3, 7)); }

// One encoder per block size codes consecutive stretches of speech, so the header rules are
// checked on first and later packets alike, whether coded or raw.
TEST(WavpackPacket, HeaderFieldsAndPaddingOverBlockSizes) {
  const std::vector<int32_t> speech = Speech8k();
  // From 14 samples on: a raw packet of fewer samples would state a ckSize
  // below the decoder's minimum of 24.
  for (uint32_t block : {14u, 15u, 17u, 64u, 128u, 160u, 161u, 384u, 480u, 767u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Encoder encoder;
    for (size_t at = 4000; at + block <= 12000; at += block) {
      const std::vector<uint8_t> packet = encoder.Pack(speech, at, block);
      ASSERT_GT(packet.size(), 16u);
      const uint32_t ck_size = Get32(packet.data());
      const uint32_t pad = packet[4] | packet[5] << 8;
      EXPECT_EQ(packet.size() % 4, 0u);
      // The stated size includes the padding. With 15 raw samples, 16 + 15 = 31 bytes are padded
      // by 1 to 32, and ckSize is 24.
      EXPECT_EQ(ck_size + 8, packet.size());
      EXPECT_LE(pad, 3u);
      EXPECT_EQ(Get32(packet.data() + 8), block);
      EXPECT_EQ(Get32(packet.data() + 12), 0x20000248u);
      for (uint32_t i = 0; i < pad; ++i) EXPECT_EQ(packet[packet.size() - 1 - i], 0) << "padding";
      if (packet[6] == 0) {
        // A coded packet is kept up to 1.8 bytes per sample, rounded down: 288 for 160 samples,
        // 289 for 161. Sub-blocks have even lengths, so the unpadded size is even too.
        EXPECT_LE(ck_size - pad, 18 * block / 10);
        EXPECT_EQ((ck_size - pad) % 2, 0u);
      } else {
        // A raw packet has one byte per sample, plus the 8 header bytes that ckSize counts.
        EXPECT_EQ(ck_size - pad, block + 8);
      }
      const Decoded d = Decode(packet);
      EXPECT_EQ(d.count, block);
      EXPECT_EQ(d.consumed, packet.size());
      if (HasFailure()) return;
    }
  }
}

TEST(WavpackPacket, FirstAndLaterPacketCarryTheirSubBlocksInOrder) {
  const std::vector<int32_t> tone = ToneWithNoise(320);
  Encoder encoder;
  const std::vector<uint8_t> first = encoder.Pack(tone, 0, 160);
  const std::vector<uint8_t> later = encoder.Pack(tone, 160, 160);
  // The two lists differ by the configuration, 0x65, which is id 0x25 with the odd-size flag. The
  // flags are part of the comparison: 0x42 and 0x43 have odd data lengths, and 0x8A uses the long
  // size form.
  EXPECT_EQ(SubBlockIds(first), (std::vector<uint8_t>{0x42, 0x43, 0x04, 0x05, 0x06, 0x65, 0x8A}));
  EXPECT_EQ(SubBlockIds(later), (std::vector<uint8_t>{0x42, 0x43, 0x04, 0x05, 0x06, 0x8A}));
  // Terms 2, 18 and 17 with delta 1; the configuration 0x24248 from bit 8 on.
  EXPECT_EQ(HexOf(first.data() + 16, 5), "42 02 27 37 36");
  const size_t config = FindSubBlock(first, 0x25);
  ASSERT_NE(config, 0u);
  // The three data bytes are 0x24248 >> 8 = 0x000242, lowest first; the low byte 0x48 is not
  // carried.
  EXPECT_EQ(HexOf(first.data() + config, 5), "65 02 42 02 00");
  // The hybrid profile: bit-rate accumulator 456 (4 bits per sample).
  const size_t profile = FindSubBlock(later, 0x06);
  // The offset 4 passes the two-byte head and the first two data bytes; c8 01 is 0x01C8 = 456.
  EXPECT_EQ(HexOf(later.data() + profile + 4, 2), "c8 01");
}

// The order of frames matters, as one encoder sees silence, then a tone, then silence again.
TEST(WavpackPacket, SilentFramesChooseNoPassesUntilSoundArrives) {
  Encoder encoder;
  const std::vector<int32_t> zeros(160, 0);
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> packet = encoder.Pack(zeros);
    // Each pair is an id with a size of zero words: the sub-blocks are still there, but empty.
    EXPECT_EQ(HexOf(packet.data() + 16, 6), "02 00 03 00 04 00") << "no terms, weights or history";
    EXPECT_EQ(Decode(packet).samples, zeros);
  }
  const std::vector<int32_t> tone = ToneWithNoise(320);
  EXPECT_EQ(HexOf(encoder.Pack(tone, 0, 160).data() + 16, 5), "42 02 27 37 36");
  // Once chosen, the passes stay through silence.
  EXPECT_EQ(HexOf(encoder.Pack(zeros).data() + 16, 5), "42 02 27 37 36");
}

// At four bits per sample only a short first frame of loud noise (training,
// configuration and all) comes out above 1.8 bytes per sample.
TEST(WavpackPacket, FrameThatDoesNotCompressGoesRaw) {
  std::vector<int32_t> frame = Noise(128, 32767, 11);
  // These values sit at the edges of the high byte and at both ends of the 16-bit range, where
  // shifting and the step for negative samples matter most.
  const int32_t edge[] = {-1, -257, 32767, -32768, 0, 255, 256, -255};
  std::copy(std::begin(edge), std::end(edge), frame.begin());
  Encoder encoder;
  const std::vector<uint8_t> packet = encoder.Pack(frame);
  // 16 header bytes and 128 sample bytes make 144, already a multiple of 4, so there is no
  // padding.
  ASSERT_EQ(packet.size(), 144u);
  EXPECT_EQ(packet[6], 1) << "raw_samples";
  EXPECT_EQ(Get32(packet.data()), 136u);
  EXPECT_EQ(Get32(packet.data() + 12), 0x20000248u) << "flags stay";
  const Decoded d = Decode(packet);
  ASSERT_EQ(d.count, 128u);
  EXPECT_EQ(std::vector<int32_t>(d.samples.begin(), d.samples.begin() + 8),
            (std::vector<int32_t>{0, -256, 127 * 256, -127 * 256, 0, 0, 256, 0}));
  for (size_t i = 0; i < 128; ++i) {
    const int32_t s = frame[i];
    // The raw form keeps the high byte and adds one for negative samples. For -257 the shift gives
    // -2, plus 1 is -1, and times 256 is -256; -1 becomes 0 and -32768 becomes -32512.
    EXPECT_EQ(d.samples[i], static_cast<int8_t>((s >> 8) + (s < 0)) * 256) << i;
  }
  // An odd frame length is padded after the raw bytes.
  Encoder other;
  // 16 + 127 = 143 bytes take one byte of padding, so the packet is as long as the one for 128
  // samples.
  const std::vector<uint8_t> odd = other.Pack(frame, 0, 127);
  ASSERT_EQ(odd[6], 1);
  EXPECT_EQ(odd.size(), 144u);
  EXPECT_EQ(odd[4], 1);
  EXPECT_EQ(Decode(odd).count, 127u);
}

TEST(WavpackPacket, EncoderRefusesSmallOutputAndOversizedBlocks) {
  const std::vector<int32_t> tone = ToneWithNoise(960);
  Encoder encoder;
  // The buffer is one byte under the required 1500 and filled with a pattern that would show any
  // write.
  std::vector<uint8_t> out(1499, 0xEE);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WavpackPackSamplesForStream(encoder.context(), tone.data(), 160, out.data(), 1499), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nWavpackPackSamplesForStream() output buffer size is too small!!");
  EXPECT_EQ(out, std::vector<uint8_t>(1499, 0xEE)) << "nothing packed";
  // Nothing was packed, so the next packet is still the first one.
  EXPECT_NE(FindSubBlock(encoder.Pack(tone, 0, 160), 0x25), 0u);

  // Full-scale noise over 960 samples cannot fit 1500 bytes losslessly.
  Encoder lossless(WavpackConfig{0.0f, 0.0f, 0x200});
  const std::vector<int32_t> quiet = Mix(Tone(960, 300, 8000, 200), Noise(960, 2, 9));
  // These two checks set the baseline: configuration in the first packet, none in the second. Its
  // return after the failure below is then due to that failure.
  EXPECT_NE(FindSubBlock(lossless.Pack(quiet, 0, 160), 0x25), 0u);
  EXPECT_EQ(FindSubBlock(lossless.Pack(quiet, 160, 160), 0x25), 0u);
  const std::vector<int32_t> noise = Noise(960, 32767, 5);
  testing::internal::CaptureStdout();
  // The samples are dropped on failure; last() and the printed text carry the result.
  lossless.Pack(noise);
  EXPECT_EQ(lossless.last(), -10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nwp-pack: ERROR: pack_block() failed");
  // The packet after a failed one carries the configuration again.
  const std::vector<uint8_t> next = lossless.Pack(quiet, 320, 640);
  ASSERT_EQ(next[6], 0) << "not raw";
  EXPECT_NE(FindSubBlock(next, 0x25), 0u);
  // The decoder is new, so an exact match shows that the packet after the failure depends on
  // nothing sent before it.
  EXPECT_EQ(Decode(next).samples, std::vector<int32_t>(quiet.begin() + 320, quiet.end()));

  // No samples, or more than a header can state.
  std::vector<int32_t> huge(0x30000, 0);
  // 0x30000 samples would put 3 in header byte 10, a value the decoder refuses as a bad header.
  encoder.Pack(huge);
  EXPECT_EQ(encoder.last(), -10);
}

// One encoder takes sizes that shrink and grow, including the odd 961, over 1825 consecutive
// samples. The history it carries must stay right across each change.
TEST(WavpackPacket, BlockSizeChangesMidStream) {
  const std::vector<int32_t> speech = Speech8k();
  Encoder encoder;
  size_t at = 4000;
  std::vector<int32_t> in, out;
  for (uint32_t block : {160u, 320u, 64u, 160u, 961u, 160u}) {
    const std::vector<uint8_t> packet = encoder.Pack(speech, at, block);
    ASSERT_FALSE(packet.empty());
    const Decoded d = Decode(packet);
    ASSERT_EQ(d.count, block);
    in.insert(in.end(), speech.begin() + at, speech.begin() + at + block);
    out.insert(out.end(), d.samples.begin(), d.samples.end());
    at += block;
  }
  // The ratio covers all the blocks together, so a break at any size change pulls it down.
  EXPECT_GT(SnrDb(in, out), 25.0);
}

TEST(WavpackPacket, LosslessRoundTripIsBitExact) {
  Encoder encoder(WavpackConfig{0.0f, 0.0f, 0x200});
  // A quiet tone compresses below 1.8 bytes per sample, so it stays WavPack.
  const std::vector<int32_t> quiet = Mix(Tone(4000, 300, 8000, 200), Noise(4000, 2, 9));
  for (uint32_t block : {128u, 160u, 384u}) {
    for (size_t at = 0; at + block <= quiet.size(); at += block) {
      const std::vector<uint8_t> packet = encoder.Pack(quiet, at, block);
      // A raw packet keeps just the high byte of each sample and could not match the input, so the
      // coded form is required first.
      ASSERT_EQ(packet[6], 0) << "not raw";
      EXPECT_EQ(Get32(packet.data() + 12), 0u) << "lossless flags";
      EXPECT_EQ(Decode(packet).samples, std::vector<int32_t>(quiet.begin() + at, quiet.begin() + at + block));
    }
  }
}

// Measured: tone 49.7 dB, speech at 8 kHz 32.4 dB, white noise 18.8 dB
// (160-sample frames), speech at 24 kHz 37.8 dB (384-sample frames, 16 ms).
// The limits leave a little room below.
TEST(WavpackPacket, HybridAtFourBitsHoldsItsSignalToNoiseRatio) {
  struct Case {
    const char* name;
    std::vector<int32_t> samples;
    uint32_t block;
    double min_snr;
  } cases[] = {
      {"tone", ToneWithNoise(8000), 160, 48.0},
      {"speech 8 kHz", Speech(8000), 160, 31.0},
      {"speech 24 kHz", Speech(24000), 384, 36.0},
      {"noise", Noise(8000, 3000, 3), 160, 18.0},
  };
  for (const Case& c : cases) {
    // Each case has one encoder for all its frames, so the ratio includes its adaptation from the
    // first frame on.
    SCOPED_TRACE(c.name);
    Encoder encoder;
    std::vector<int32_t> out;
    size_t bytes = 0;
    // A partial frame at the end is left out: 8000 samples in blocks of 160 give 50 frames. The
    // input is cut to the same length below, so both vectors match in size.
    const size_t frames = c.samples.size() / c.block;
    for (size_t f = 0; f < frames; ++f) {
      const std::vector<uint8_t> packet = encoder.Pack(c.samples, f * c.block, c.block);
      bytes += packet.size();
      const Decoded d = Decode(packet);
      ASSERT_EQ(d.count, c.block);
      out.insert(out.end(), d.samples.begin(), d.samples.end());
    }
    const std::vector<int32_t> in(c.samples.begin(), c.samples.begin() + frames * c.block);
    EXPECT_GE(SnrDb(in, out), c.min_snr);
    // Four bits per sample plus the per-packet metadata stay well below PCM.
    EXPECT_LT(bytes * 8.0 / in.size(), 8.0);
  }
}

TEST(WavpackPacket, OutOfRangeSamplesAreClippedNotWrapped) {
  // The amplitude of 60000 goes well past the 16-bit range in both directions.
  std::vector<int32_t> loud = Tone(160, 440, 8000, 60000);
  Encoder encoder;
  const Decoded d = Decode(encoder.Pack(loud));
  ASSERT_EQ(d.count, 160u);
  for (size_t i = 0; i < 160; ++i) {
    const int32_t clipped = loud[i] > 32767 ? 32767 : (loud[i] < -32768 ? -32768 : loud[i]);
    // The wide tolerance allows for lossy coding at the peaks yet still catches wrapping: 40000
    // wrapped to 16 bits would be -25536, some 58000 away from the clipped 32767.
    EXPECT_NEAR(d.samples[i], clipped, 4096) << i;
  }
}

// --- Decoder refusals -----------------------------------------------------------

std::vector<uint8_t> ValidPacket() {
  // A new encoder makes this a first packet, so it also has the configuration sub-block that one
  // of the muting cases replaces.
  Encoder encoder;
  return encoder.Pack(ToneWithNoise(160));
}

TEST(WavpackPacket, DecoderRefusesBadHeadersAndShortPackets) {
  const std::vector<uint8_t> good = ValidPacket();
  const std::string bad_header = "\nWavpackUnpackSamplesFromPacket() FAILED: bad header !!";
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::string printed;
  };
  // Each helper patches a copy, so a case differs from the good packet in one field and the cases
  // do not affect each other.
  auto with = [&](size_t offset, uint8_t value) {
    std::vector<uint8_t> p = good;
    p[offset] = value;
    return p;
  };
  auto with32 = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> p = good;
    Put32(p.data() + offset, value);
    return p;
  };
  // Eight bytes are cut while the header keeps its old size, so the header passes and the body
  // check refuses the packet.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 8);
  // The cases follow the decoder's stages: header fields, then the length of the body, then the
  // sample count. In the message for a short packet, the expected length leaves out the padding.
  std::vector<Case> cases = {
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 15),
       "\n(!!) check_header_of_packet() no (or not enough) data!" + bad_header},
      {"ckSize 16", with32(0, 16), bad_header},
      {"ckSize odd", with32(0, Get32(good.data()) + 1), bad_header},
      {"ckSize byte 3", with(3, 1), bad_header},
      {"ckSize byte 2", with(2, 16), bad_header},
      {"block_samples byte 10", with(10, 3), bad_header},
      {"block_samples byte 11", with(11, 1), bad_header},
      {"packet shorter than stated", truncated,
       "\n(!!) check_body_of_packet() FAILED: Current packet to small !! size=" + std::to_string(truncated.size()) +
           " expected=" + std::to_string(good.size() - good[4]) +
           "\n\nWavpackUnpackSamplesFromPacket() can't read Wavpack packet!"},
      {"padding eats the data", with(4, 0xFF),
       "\n(!!) check_body_of_packet() ERROR: WavpackStream or WavpackHeader is NULL !!"
       "\nWavpackUnpackSamplesFromPacket() can't read Wavpack packet!"},
      {"no samples", with32(8, 0), "\nWavpackUnpackSamples() FAILED: no samples in packet !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.packet);
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(d.consumed, 0u);
    EXPECT_EQ(d.printed, c.printed);
    WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
    // Starting from 99 shows that the call itself sets the consumed length to 0.
    uint32_t consumed = 99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(WavpackSkipSamplesFromPacket(decoder, c.packet.data(), static_cast<uint32_t>(c.packet.size()), &consumed),
              0u);
    // Skipping makes the same checks as decoding and prints the same text, with the decoder's
    // function names in it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(consumed, 0u);
    WavpackCloseFile(decoder);
  }
}

TEST(WavpackPacket, DecoderHandlesMissingBuffersAndZeroLengths) {
  const std::vector<uint8_t> good = ValidPacket();
  WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
  int32_t out[160];
  uint32_t consumed = 99;
  // A null buffer is reported in text and gives 0 samples. Skip names its own function here,
  // unlike in the header checks above.
  testing::internal::CaptureStdout();
  EXPECT_EQ(WavpackUnpackSamplesFromPacket(decoder, nullptr, 100, out, 160, &consumed), 0u);
  EXPECT_EQ(
      WavpackUnpackSamplesFromPacket(decoder, good.data(), static_cast<uint32_t>(good.size()), nullptr, 160, &consumed),
      0u);
  EXPECT_EQ(WavpackSkipSamplesFromPacket(decoder, nullptr, 100, &consumed), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nWavpackUnpackSamplesFromPacket() one of buffers is NULL"
            "\nWavpackUnpackSamplesFromPacket() one of buffers is NULL"
            "\nWavpackSkipSamplesFromPacket() input_buffer is NULL");
  // A zero length or zero room also gives 0 samples, and consumed must be overwritten with 0 each
  // time, hence the reset to 99 before each call.
  consumed = 99;
  EXPECT_EQ(WavpackUnpackSamplesFromPacket(decoder, good.data(), 0, out, 160, &consumed), 0u);
  EXPECT_EQ(consumed, 0u);
  consumed = 99;
  EXPECT_EQ(WavpackUnpackSamplesFromPacket(decoder, good.data(), static_cast<uint32_t>(good.size()), out, 0, &consumed),
            0u);
  EXPECT_EQ(consumed, 0u);
  consumed = 99;
  EXPECT_EQ(WavpackSkipSamplesFromPacket(decoder, good.data(), 0, &consumed), 0u);
  EXPECT_EQ(consumed, 0u);
  WavpackCloseFile(decoder);
  // Closing a null context must do no harm.
  WavpackCloseFile(nullptr);
}

TEST(WavpackPacket, RawPacketShorterThanItsSamplesIsRefused) {
  // The packet has 40 body bytes at one per sample, and ckSize is 56 - 8 = 48. Stating 41 samples
  // asks for one byte too many; stating 40 fits exactly.
  std::vector<uint8_t> packet(16 + 40, 0);
  Put32(packet.data(), 48);
  packet[6] = 1;
  Put32(packet.data() + 8, 41);
  const Decoded d = Decode(packet);
  EXPECT_EQ(d.count, 0u);
  Put32(packet.data() + 8, 40);
  EXPECT_EQ(Decode(packet).count, 40u);
}

// --- Muting -------------------------------------------------------------------

// Rebuilds a packet from the valid one with one sub-block replaced (or a new
// one put in front of the bit stream).
std::vector<uint8_t> WithSubBlock(const std::vector<uint8_t>& good, uint8_t id, const std::vector<uint8_t>& data,
                                  bool replace) {
  // Walks the good packet's sub-blocks and copies them into a new body, changing one on the way;
  // the header is then adjusted to the new length.
  std::vector<uint8_t> body;
  const size_t end = Get32(good.data()) + 8 - good[4];
  size_t pos = 16;
  while (pos + 2 <= end) {
    const uint8_t byte = good[pos];
    size_t words = good[pos + 1];
    size_t head = 2;
    if (byte & 0x80) {
      words |= static_cast<size_t>(good[pos + 2]) << 8 | static_cast<size_t>(good[pos + 3]) << 16;
      head = 4;
    }
    const bool match = (byte & 0x3F) == (id & 0x3F);
    // When replacing, the new data goes in at the matching id. Otherwise it goes in on reaching
    // the bit stream, which is then copied after it.
    if ((byte & 0x3F) == 0xA || (replace && match)) {
      if (!replace || match) {
        // Odd data sets flag 0x40, rounds the word count up and gets a filler byte: 3 bytes become
        // 2 words. The size is written as one byte, so the data may have at most 510 bytes.
        body.push_back(static_cast<uint8_t>(id | (data.size() & 1 ? 0x40 : 0)));
        body.push_back(static_cast<uint8_t>((data.size() + 1) / 2));
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() & 1) body.push_back(0);
      }
      // Jumping over the old sub-block here is what makes this a replacement; without it both
      // would end up in the packet.
      if (match) {
        pos += head + words * 2;
        continue;
      }
    }
    body.insert(body.end(), good.begin() + pos, good.begin() + pos + head + words * 2);
    pos += head + words * 2;
  }
  std::vector<uint8_t> packet(good.begin(), good.begin() + 16);
  packet.insert(packet.end(), body.begin(), body.end());
  while (packet.size() % 4) packet.push_back(0);
  // Size and padding must agree with the new body, or the packet would be refused before its
  // sub-blocks are read. A body of 26 bytes gives 42, padded to 44, with ckSize 36 and padding 2.
  Put32(packet.data(), static_cast<uint32_t>(packet.size() - 8));
  packet[4] = static_cast<uint8_t>(packet.size() - 16 - body.size());
  return packet;
}

TEST(WavpackPacket, DamagedPacketsDecodeToSilence) {
  const std::vector<uint8_t> good = ValidPacket();
  const Decoded reference = Decode(good);
  ASSERT_EQ(reference.count, 160u);
  const std::string unpack_failed = "\nWavpackUnpackSamples() unpack_init() returned FALSE ";
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::string printed;
  };
  std::vector<uint8_t> flag31 = good;
  // Byte 15 is the top byte of the flags, so 0x80 there is bit 31.
  flag31[15] |= 0x80;
  // The bit stream cut to its first 16 bytes, with the framing kept valid.
  const size_t stream = FindSubBlock(good, 0xA);
  // Four bytes of head and 16 of data are kept. The size becomes 8 words, and ckSize and padding
  // follow, so the damage is met while samples are decoded and not in the checks before.
  std::vector<uint8_t> cut(good.begin(), good.begin() + stream + 4 + 16);
  cut[stream + 1] = 8;
  cut[stream + 2] = cut[stream + 3] = 0;
  Put32(cut.data(), static_cast<uint32_t>(cut.size() - 8));
  cut[4] = 0;
  // History values far beyond 16 bits drive the reconstruction past its limit.
  const size_t history = FindSubBlock(good, 0x4);
  std::vector<uint8_t> wild = good;
  // Each byte pair reads as 0x1A00 = 6656 = 26 * 256, the logarithm of 2^25 = 33554432.
  for (int i = 0; i < 4; ++i) wild[history + 2 + i] = i % 2 ? 0x1A : 0x00;
  std::vector<uint8_t> no_stream(good.begin(), good.begin() + stream);
  Put32(no_stream.data(), static_cast<uint32_t>(no_stream.size() - 8));
  no_stream[4] = 0;
  // Each case breaks one rule and keeps the rest valid. In the case with 17 terms the byte 0x26 is
  // itself a valid term, 6 - 5 = 1, so the count alone is at fault; 0x2E gives 14 - 5 = 9, a term
  // that is refused. The last two cases pass all setup checks and are muted without a message.
  std::vector<Case> cases = {
      {"flag bit 31", flag31, "\nunpack_init() UNKNOWN_FLAGS problem" + unpack_failed},
      {"sub-block 0x7", WithSubBlock(good, 0x7, {1, 2}, false),
       "\nprocess_metadata() ID_OPTIONAL_DATA check returned FALSE !" + unpack_failed},
      {"term 9", WithSubBlock(good, 0x2, {0x27, 0x2E, 0x36}, true),
       "\nprocess_metadata() read_decorr_terms returned FALSE !" + unpack_failed},
      {"17 terms", WithSubBlock(good, 0x2, std::vector<uint8_t>(17, 0x26), true),
       "\nprocess_metadata() read_decorr_terms returned FALSE !" + unpack_failed},
      {"more weights than passes", WithSubBlock(good, 0x3, {1, 2, 3, 4}, true),
       "\nprocess_metadata() read_decorr_weights returned FALSE !" + unpack_failed},
      {"history left over", WithSubBlock(good, 0x4, {1, 2, 3, 4, 5, 6}, true),
       "\nprocess_metadata() read_decorr_samples returned FALSE !" + unpack_failed},
      {"history too short", WithSubBlock(good, 0x4, {1, 2}, true),
       "\nprocess_metadata() read_decorr_samples returned FALSE !" + unpack_failed},
      {"medians short", WithSubBlock(good, 0x5, {1, 2, 3, 4}, true),
       "\nprocess_metadata() read_entropy_vars returned FALSE !" + unpack_failed},
      {"profile long", WithSubBlock(good, 0x6, {1, 2, 3, 4, 5}, true),
       "\nprocess_metadata() read_hybrid_profile returned FALSE !" + unpack_failed},
      {"empty bit stream", WithSubBlock(good, 0xA, {}, true),
       "\nprocess_metadata() ERROR!! init_wv_bitstream returned FALSE !" + unpack_failed},
      {"no bit stream", no_stream, unpack_failed},
      {"bit stream cut short", cut, ""},
      {"wild history", wild, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.packet);
    // Unlike a refused packet, a damaged one still gives its full sample count and consumed
    // length, so a caller keeps its timing and its place in the buffer.
    EXPECT_EQ(d.count, 160u);
    EXPECT_EQ(d.consumed, c.packet.size());
    EXPECT_EQ(d.samples, std::vector<int32_t>(160, 0));
    EXPECT_EQ(d.printed, c.printed);
  }
  // Optional data, short configuration data and dummy blocks change nothing.
  for (uint8_t id : {0x21, 0x2A, 0x0}) {
    SCOPED_TRACE(static_cast<int>(id));
    // Ids with bit 0x20 are optional, so unknown ones are passed over, whereas 0x7 above lacks the
    // bit and mutes the packet.
    const Decoded d = Decode(WithSubBlock(good, id, {9, 9, 9}, false));
    EXPECT_EQ(d.samples, reference.samples);
    EXPECT_EQ(d.printed, "");
  }
  // One byte stands in place of the usual three configuration bytes.
  EXPECT_EQ(Decode(WithSubBlock(good, 0x25, {9}, true)).samples, reference.samples);
}

// --- Skip and partial decode -----------------------------------------------------

TEST(WavpackPacket, SkipReportsSamplesAndPaddedLengthWithoutDecoding) {
  Encoder encoder;
  const std::vector<int32_t> speech = Speech8k();
  // Four neighbouring sizes vary the length of the data, while the consumed length must match the
  // padded packet each time.
  for (uint32_t block : {160u, 161u, 162u, 163u}) {
    const std::vector<uint8_t> packet = encoder.Pack(speech, 4000, block);
    std::vector<uint8_t> longer = packet;
    longer.resize(packet.size() + 37, 0xAB);  // the next packet follows in the buffer
    WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
    uint32_t consumed = 0;
    EXPECT_EQ(WavpackSkipSamplesFromPacket(decoder, longer.data(), static_cast<uint32_t>(longer.size()), &consumed),
              block);
    // The length comes from the header and not from the buffer, so the 37 extra bytes are left for
    // the next call.
    EXPECT_EQ(consumed, packet.size());
    WavpackCloseFile(decoder);
  }
  // Skip does not look at the body: a packet whose data would mute still
  // counts its samples.
  std::vector<uint8_t> flag31 = ValidPacket();
  flag31[15] |= 0x80;
  uint32_t consumed = 0;
  // Skipping works from the packet alone, so a null decoder is accepted.
  EXPECT_EQ(WavpackSkipSamplesFromPacket(nullptr, flag31.data(), static_cast<uint32_t>(flag31.size()), &consumed),
            160u);
}

TEST(WavpackPacket, MaximumBelowBlockSamplesGivesTheFirstSamples) {
  const std::vector<uint8_t> packet = ValidPacket();
  const Decoded full = Decode(packet);
  // The sizes cover a single sample, both sides of 8, and one less than the whole block.
  for (uint32_t maximum : {1u, 7u, 8u, 9u, 100u, 159u}) {
    const Decoded part = Decode(packet, maximum);
    ASSERT_EQ(part.count, maximum);
    // The whole packet counts as consumed even when just part of its samples fit, so the next call
    // starts at the next packet and the rest of the block is not delivered.
    EXPECT_EQ(part.consumed, packet.size());
    EXPECT_EQ(part.samples, std::vector<int32_t>(full.samples.begin(), full.samples.begin() + maximum));
  }
}

}  // namespace
