// The codec against the system's libwavpack in both directions, over
// generated signals and the block sizes calls use: our packets, widened to
// standard blocks, decode in libwavpack to exactly our decoder's samples, and
// libwavpack's blocks decode in ours to exactly libwavpack's samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oxpaudiocodecs/wavpack.h"
#include "oxpaudiocodecs/wavpack_core.h"
#include "oxpaudiocodecs/wavpack_test_util.h"

using namespace oxpaudiocodecs;

namespace {

const uint32_t kBlockSizes[] = {64, 128, 160, 256, 384, 512, 960};

struct Signal {
  std::string name;
  std::vector<int32_t> samples;
};

// Tone and noise mixes keep odd and even samples in every block, which
// libwavpack's encoder needs to leave its blocks unshifted.
const std::vector<Signal>& Signals() {
  static const std::vector<Signal> signals = [] {
    std::vector<Signal> s;
    s.push_back({"silence", std::vector<int32_t>(4000, 0)});
    s.push_back({"tone 440 Hz", Mix(Tone(4000, 440, 8000, 8000), Noise(4000, 3, 1))});
    s.push_back({"tone 1 kHz loud", Mix(Tone(4000, 1000, 8000, 24000), Noise(4000, 40, 2))});
    s.push_back({"noise", Noise(4000, 3000, 3)});
    std::vector<int32_t> gap(1000, 0);
    std::vector<int32_t> after = Mix(Tone(3000, 300, 8000, 5000), Noise(3000, 200, 4));
    gap.insert(gap.end(), after.begin(), after.end());
    s.push_back({"silence then tone", gap});
    for (int rate : {8000, 16000, 24000, 48000}) {
      std::vector<int32_t> speech = Speech(rate);
      if (!speech.empty()) s.push_back({"speech " + std::to_string(rate), speech});
    }
    return s;
  }();
  return signals;
}

TEST(WavpackOracle, SpeechIsAvailable) {
  // Without the spoken fixtures the speech signals would silently drop out
  // of the checks below.
  for (int rate : {8000, 16000, 24000, 48000}) EXPECT_GT(Speech(rate).size(), static_cast<size_t>(rate)) << rate;
}

std::vector<int32_t> DecodeOurs(const uint8_t* packet, size_t size) {
  WavpackContext* decoder = WavpackOpenStreamInput(nullptr);
  std::vector<int32_t> out(4096);
  uint32_t consumed = 0;
  const uint32_t n = WavpackUnpackSamplesFromPacket(decoder, packet, static_cast<uint32_t>(size), out.data(),
                                                    static_cast<uint32_t>(out.size()), &consumed);
  WavpackCloseFile(decoder);
  out.resize(n);
  return out;
}

void ExpectLibwavpackAgrees(const uint8_t* packet, size_t size, const std::vector<int32_t>& ours) {
  const std::vector<uint8_t> block = StandardFromCompact(packet, size, SampleCrc(ours.data(), ours.size()));
  int errors = 0;
  const std::vector<int32_t> theirs = OracleDecodeBlock(block, &errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(theirs, ours);
}

TEST(WavpackOracle, LibwavpackDecodesOurHybridPacketsToOurSamples) {
  for (const Signal& signal : Signals()) {
    for (uint32_t block : kBlockSizes) {
      SCOPED_TRACE(signal.name + ", block " + std::to_string(block));
      WavpackConfig config{4.0f, 0.0f, 0x208};
      WavpackContext* encoder = WavpackOpenFileOutput(&config);
      uint8_t packet[1500];
      size_t coded = 0;
      for (size_t at = 0; at + block <= signal.samples.size(); at += block) {
        const int32_t n = WavpackPackSamplesForStream(encoder, signal.samples.data() + at, block, packet, 1500);
        ASSERT_GT(n, 0);
        if (packet[6] != 0) continue;  // raw packets are not WavPack blocks
        ++coded;
        const std::vector<int32_t> ours = DecodeOurs(packet, static_cast<size_t>(n));
        ASSERT_EQ(ours.size(), block);
        ExpectLibwavpackAgrees(packet, static_cast<size_t>(n), ours);
        if (HasFailure()) break;
      }
      EXPECT_GT(coded, 0u);
      WavpackCloseFile(encoder);
    }
  }
}

TEST(WavpackOracle, LibwavpackDecodesOurLosslessBlocksToTheInput) {
  for (const Signal& signal : Signals()) {
    for (uint32_t block : kBlockSizes) {
      SCOPED_TRACE(signal.name + ", block " + std::to_string(block));
      wvcore::Stream stream;
      wvcore::InitEncoder(&stream, 0.0f, 0.0f, 0x200);
      ASSERT_TRUE(wvcore::ReserveBlock(&stream, block));
      std::vector<uint8_t> packet(1500);
      for (size_t at = 0; at + block <= signal.samples.size(); at += block) {
        const int32_t body =
            wvcore::PackBlock(&stream, signal.samples.data() + at, block, packet.data() + 16, packet.data() + 1500);
        if (body < 0) continue;  // noise at large blocks does not fit 1500 bytes
        uint32_t fields[4] = {8 + static_cast<uint32_t>(body), 0, block, 0};
        std::memcpy(packet.data(), fields, sizeof(fields));
        const size_t size = 16 + static_cast<size_t>(body);
        const std::vector<int32_t> input(signal.samples.begin() + at, signal.samples.begin() + at + block);
        EXPECT_EQ(DecodeOurs(packet.data(), size), input);
        ExpectLibwavpackAgrees(packet.data(), size, input);
        if (HasFailure()) break;
      }
      wvcore::FreeBlock(&stream);
    }
  }
}

TEST(WavpackOracle, OurDecoderGivesLibwavpackSamplesForItsBlocks) {
  for (bool hybrid : {true, false}) {
    for (const Signal& signal : Signals()) {
      for (uint32_t block : kBlockSizes) {
        SCOPED_TRACE(signal.name + ", block " + std::to_string(block) + (hybrid ? ", hybrid" : ", lossless"));
        const auto blocks = OracleEncode(signal.samples, static_cast<int>(block), hybrid);
        ASSERT_FALSE(blocks.empty());
        size_t checked = 0;
        for (const auto& b : blocks) {
          const uint32_t flags = b[24] | b[25] << 8 | b[26] << 16 | static_cast<uint32_t>(b[27]) << 24;
          // A block libwavpack shifted for redundant low bits carries a
          // sub-block this codec does not take; the signals avoid them.
          if (flags & 0x100) continue;
          int errors = 0;
          const std::vector<int32_t> theirs = OracleDecodeBlock(b, &errors);
          ASSERT_EQ(errors, 0);
          const std::vector<uint8_t> packet = CompactFromStandardBlock(b.data(), b.size());
          EXPECT_EQ(DecodeOurs(packet.data(), packet.size()), theirs);
          ++checked;
          if (HasFailure()) break;
        }
        EXPECT_GE(checked + 1, blocks.size());
      }
    }
  }
}

}  // namespace

namespace {

// The other encoder settings the configuration flags select: the default
// table row (six terms), a fixed shaping weight of either sign
// (negative weights take the new-shaping rule), and no shaping at all.
TEST(WavpackOracle, LibwavpackDecodesPacketsOfEveryEncoderSetting) {
  const struct {
    const char* name;
    WavpackConfig config;
    uint32_t block_flags;
  } settings[] = {
      {"default row", {4.0f, 0.0f, 0x8}, 0x20000248},
      {"fixed shaping -0.5", {4.0f, -0.5f, 0x8048 | 0x200}, 0x20000248},
      {"fixed shaping 0.75", {4.0f, 0.75f, 0x8048}, 0x20000248},
      {"no shaping", {4.0f, 0.0f, 0x8208}, 0x208},
      {"3 bits per sample", {3.0f, 0.0f, 0x208}, 0x20000248},
      {"6.5 bits per sample", {6.5f, 0.0f, 0x208}, 0x20000248},
  };
  for (const auto& setting : settings) {
    for (int rate : {8000, 24000}) {
      SCOPED_TRACE(std::string(setting.name) + ", speech " + std::to_string(rate));
      const std::vector<int32_t> speech = Speech(rate);
      WavpackContext* encoder = WavpackOpenFileOutput(&setting.config);
      uint8_t packet[1500];
      std::vector<int32_t> in, out;
      for (size_t at = 0; at + 384 <= speech.size(); at += 384) {
        const int32_t n = WavpackPackSamplesForStream(encoder, speech.data() + at, 384, packet, 1500);
        ASSERT_GT(n, 0);
        if (packet[6] != 0) continue;
        ASSERT_EQ(packet[12] | packet[13] << 8 | packet[14] << 16 | static_cast<uint32_t>(packet[15]) << 24,
                  setting.block_flags);
        const std::vector<int32_t> ours = DecodeOurs(packet, static_cast<size_t>(n));
        ExpectLibwavpackAgrees(packet, static_cast<size_t>(n), ours);
        in.insert(in.end(), speech.begin() + at, speech.begin() + at + 384);
        out.insert(out.end(), ours.begin(), ours.end());
        if (HasFailure()) break;
      }
      WavpackCloseFile(encoder);
      EXPECT_GT(SnrDb(in, out), 20.0);
    }
  }
}

}  // namespace
