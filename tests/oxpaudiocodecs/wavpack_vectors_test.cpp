// The coder against its reference bytes: the station configuration must
// produce the reference packets exactly, and the decoder must give the
// reference samples for them and for blocks libwavpack made.
#include "oxpaudiocodecs/wavpack_vectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oxpaudiocodecs/wavpack.h"
#include "oxpaudiocodecs/wavpack_core.h"
#include "oxpaudiocodecs/wavpack_test_util.h"

using namespace oxpaudiocodecs;
using namespace wavpack_vectors;

namespace {

std::vector<int32_t> Input(size_t from, size_t count) {
  return std::vector<int32_t>(kInput + from, kInput + from + count);
}

struct VectorCase {
  const char* name;
  uint32_t flags;
  bool silence_first;
  const uint8_t* packet0;
  size_t size0;
  const uint8_t* packet1;
  size_t size1;
  const int16_t* decoded;
};

const VectorCase kCases[] = {
    {"hybrid", 0x208, false, kHybrid0, sizeof(kHybrid0), kHybrid1, sizeof(kHybrid1), kHybridDecoded},
    {"lossless", 0x200, false, kLossless0, sizeof(kLossless0), kLossless1, sizeof(kLossless1), kLosslessDecoded},
    {"silence first", 0x208, true, kSilenceFirst0, sizeof(kSilenceFirst0), kSilenceFirst1, sizeof(kSilenceFirst1),
     kSilenceFirstDecoded},
};

// The coder's packet before the size rule of the packet layer, which turns
// the lossless reference packets (above 1.8 bytes per sample) into raw ones.
std::vector<uint8_t> CorePacket(wvcore::Stream* stream, const std::vector<int32_t>& samples) {
  std::vector<uint8_t> packet(1500);
  const int32_t body = wvcore::PackBlock(stream, samples.data(), static_cast<uint32_t>(samples.size()),
                                         packet.data() + 16, packet.data() + 1500);
  if (body < 0) return {};
  uint32_t ck_size = 8 + static_cast<uint32_t>(body);
  const uint32_t pad = (0u - ck_size) & 3;
  ck_size += pad;
  packet.resize(ck_size + 8);
  const uint32_t fields[] = {ck_size, pad, static_cast<uint32_t>(samples.size()), stream->block_flags};
  for (int i = 0; i < 4; ++i) std::memcpy(packet.data() + 4 * i, &fields[i], 4);
  return packet;
}

TEST(WavpackVectors, CoderProducesReferencePacketsByteForByte) {
  for (const VectorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    wvcore::Stream stream;
    wvcore::InitEncoder(&stream, 4.0f, 0.0f, c.flags);
    ASSERT_TRUE(wvcore::ReserveBlock(&stream, 160));
    std::vector<int32_t> first = c.silence_first ? std::vector<int32_t>(160, 0) : Input(0, 160);
    std::vector<int32_t> second = c.silence_first ? Input(0, 160) : Input(160, 160);
    std::vector<uint8_t> packet = CorePacket(&stream, first);
    EXPECT_EQ(HexOf(packet.data(), packet.size()), HexOf(c.packet0, c.size0));
    packet = CorePacket(&stream, second);
    EXPECT_EQ(HexOf(packet.data(), packet.size()), HexOf(c.packet1, c.size1));
    wvcore::FreeBlock(&stream);
  }
}

// Through the entry point the hybrid packets stay as they are; the lossless
// ones exceed 18 x 160 / 10 bytes and go raw.
TEST(WavpackVectors, EntryPointKeepsHybridPacketsAndSendsLosslessOnesRaw) {
  for (const VectorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    WavpackConfig config{4.0f, 0.0f, c.flags};
    WavpackContext* encoder = WavpackOpenFileOutput(&config);
    ASSERT_NE(encoder, nullptr);
    std::vector<int32_t> first = c.silence_first ? std::vector<int32_t>(160, 0) : Input(0, 160);
    uint8_t out[1500];
    const int32_t n = WavpackPackSamplesForStream(encoder, first.data(), 160, out, sizeof(out));
    if (c.flags & 0x8) {
      EXPECT_EQ(HexOf(out, n > 0 ? n : 0), HexOf(c.packet0, c.size0));
    } else {
      EXPECT_EQ(n, 176);
      EXPECT_EQ(out[6], 1);  // raw_samples
      EXPECT_EQ(out[16], static_cast<uint8_t>((kInput[0] >> 8) + 1));
    }
    WavpackCloseFile(encoder);
  }
}

TEST(WavpackVectors, DecoderReproducesReferenceSamples) {
  for (const VectorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
    ASSERT_NE(decoder, nullptr);
    int32_t out[160];
    uint32_t consumed = 0;
    ASSERT_EQ(WavpackUnpackSamplesFromPacket(decoder, c.packet0, c.size0, out, 160, &consumed), 160u);
    EXPECT_EQ(consumed, c.size0);
    EXPECT_EQ(std::vector<int32_t>(out, out + 160), std::vector<int32_t>(c.decoded, c.decoded + 160));
    ASSERT_EQ(WavpackUnpackSamplesFromPacket(decoder, c.packet1, c.size1, out, 160, &consumed), 160u);
    EXPECT_EQ(consumed, c.size1);
    EXPECT_EQ(std::vector<int32_t>(out, out + 160), std::vector<int32_t>(c.decoded + 160, c.decoded + 320));
    WavpackCloseFile(decoder);
  }
}

// Blocks of libwavpack's own encoder, moved into compact packets: the
// decoder reads libwavpack's term layout, its optional sub-blocks and its
// configuration bytes.
TEST(WavpackVectors, DecoderReadsLibwavpackBlocksInCompactPackets) {
  struct LibCase {
    const char* name;
    const uint8_t* block;
    size_t size;
    size_t offset;
    const int16_t* decoded;
  } cases[] = {
      {"hybrid 0", kLibHybrid0, sizeof(kLibHybrid0), 0, kLibHybridDecoded},
      {"hybrid 1", kLibHybrid1, sizeof(kLibHybrid1), 160, kLibHybridDecoded},
      {"lossless 0", kLibLossless0, sizeof(kLibLossless0), 0, kLibLosslessDecoded},
      {"lossless 1", kLibLossless1, sizeof(kLibLossless1), 160, kLibLosslessDecoded},
  };
  for (const LibCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = CompactFromStandardBlock(c.block, c.size);
    WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
    int32_t out[160];
    uint32_t consumed = 0;
    ASSERT_EQ(WavpackUnpackSamplesFromPacket(decoder, packet.data(), packet.size(), out, 160, &consumed), 160u);
    EXPECT_EQ(consumed, packet.size());
    EXPECT_EQ(std::vector<int32_t>(out, out + 160),
              std::vector<int32_t>(c.decoded + c.offset, c.decoded + c.offset + 160));
    WavpackCloseFile(decoder);
  }
}

}  // namespace

namespace {

// The sub-blocks of a standard block without the optional ones libwavpack 5
// adds (the empty new-configuration block and the checksum).
std::vector<uint8_t> SubBlocksWithoutOptional(const uint8_t* block, size_t size) {
  std::vector<uint8_t> out;
  size_t pos = 32;
  while (pos + 2 <= size) {
    const uint8_t id = block[pos];
    size_t length = block[pos + 1] * 2;
    size_t head = 2;
    if (id & 0x80) {
      length = (block[pos + 1] | block[pos + 2] << 8 | block[pos + 3] << 16) * 2;
      head = 4;
    }
    const uint8_t bare = id & 0x3F;
    if (bare != 0x2A && bare != 0x2F) out.insert(out.end(), block + pos, block + pos + head + length);
    pos += head + length;
  }
  return out;
}

// With libwavpack's reading of the table row (delta 2, terms 18 and
// 17) and its repeated median priming, the same coder makes libwavpack's own
// blocks: the arithmetic is shared, only the two choices differ.
TEST(WavpackVectors, LibraryReadingOfTheRowReproducesLibwavpackBlocks) {
  static const wvcore::TermRow kLibraryRow = {2, 2, {18, 17}};
  struct LibCase {
    const char* name;
    uint32_t flags;
    const uint8_t* block0;
    size_t size0;
    const uint8_t* block1;
    size_t size1;
  } cases[] = {
      {"hybrid", 0x208, kLibHybrid0, sizeof(kLibHybrid0), kLibHybrid1, sizeof(kLibHybrid1)},
      {"lossless", 0x200, kLibLossless0, sizeof(kLibLossless0), kLibLossless1, sizeof(kLibLossless1)},
  };
  for (const LibCase& c : cases) {
    SCOPED_TRACE(c.name);
    wvcore::Stream stream;
    wvcore::InitEncoder(&stream, 4.0f, 0.0f, c.flags);
    stream.row = &kLibraryRow;
    stream.priming_repeats = (2048 + 159) / 160;
    stream.config_flags |= 0x400000;  // libwavpack adds it to every configuration
    ASSERT_TRUE(wvcore::ReserveBlock(&stream, 160));
    const uint8_t* blocks[] = {c.block0, c.block1};
    const size_t sizes[] = {c.size0, c.size1};
    for (int b = 0; b < 2; ++b) {
      std::vector<uint8_t> packet = CorePacket(&stream, Input(160 * b, 160));
      ASSERT_GT(packet.size(), 16u);
      const uint32_t pad = packet[4];
      const std::vector<uint8_t> ours(packet.begin() + 16, packet.end() - pad);
      const std::vector<uint8_t> theirs = SubBlocksWithoutOptional(blocks[b], sizes[b]);
      EXPECT_EQ(HexOf(ours.data(), ours.size()), HexOf(theirs.data(), theirs.size())) << "block " << b;
    }
    wvcore::FreeBlock(&stream);
  }
}

}  // namespace
