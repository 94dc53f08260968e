/*
 * Makes deterministic 16-bit-range sample signals and converts WavPack blocks between a 32-byte
 * standard header and a 16-byte compact one. The two converters copy the sub-blocks unchanged and
 * rebuild only the header, reading and writing its fields as little-endian through Get32 and
 * Put32. The remaining functions turn results into something a test can compare: hex text, a
 * checksum or a decibel figure.
 */
#include "oxpaudiocodecs/wavpack_test_util.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

std::string HexOf(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    // Rows of 16 bytes let a failed string comparison point at the differing row.
    if (i > 0) text += (i % 16 == 0) ? '\n' : ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::vector<int32_t> Tone(size_t count, double frequency, double rate, double amplitude) {
  std::vector<int32_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int32_t>(std::floor(amplitude * std::sin(2 * M_PI * frequency * i / rate) + 0.5));
  return out;
}

std::vector<int32_t> Noise(size_t count, int32_t amplitude, uint32_t seed) {
  std::vector<int32_t> out(count);
  uint32_t x = seed;
  for (size_t i = 0; i < count; ++i) {
    x = 1664525u * x + 1013904223u;
    // The top 24 bits of x scale to 0..2*amplitude, so amplitude 100 gives -100..100 inclusive.
    // The product needs 64 bits.
    out[i] = static_cast<int32_t>((static_cast<int64_t>(x >> 8) * (2 * amplitude + 1)) >> 24) - amplitude;
  }
  return out;
}

std::vector<int32_t> Mix(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  std::vector<int32_t> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // The result has the length of a; a shorter b counts as silence past its end.
    const int32_t s = a[i] + (i < b.size() ? b[i] : 0);
    out[i] = s > 32767 ? 32767 : (s < -32768 ? -32768 : s);
  }
  return out;
}

std::vector<int32_t> Speech(int rate) {
  std::ifstream in(std::string(ZEL_SPEECH_DIR) + "/speech_" + std::to_string(rate) + ".raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int32_t> out;
  // Samples are little-endian pairs; an odd last byte is dropped, and a file that cannot be opened
  // gives an empty vector.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  return out;
}

uint32_t SampleCrc(const int32_t* samples, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  // Wraps modulo 2^32 and depends on sample order: a single sample of 5 gives 2.
  for (size_t i = 0; i < count; ++i) crc = crc * 3 + static_cast<uint32_t>(samples[i]);
  return crc;
}

namespace {

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> CompactFromStandardBlock(const uint8_t* block, size_t size) {
  std::vector<uint8_t> packet(16);
  packet.insert(packet.end(), block + 32, block + size);
  const size_t unpadded = packet.size();
  while (packet.size() % 4) packet.push_back(0);
  // The size field leaves out its first 8 bytes but counts the padding. With 45 sub-block bytes,
  // 61 grows to 64, so the size is 56 and the pad count 3.
  Put32(packet.data(), static_cast<uint32_t>(packet.size() - 8));
  packet[4] = static_cast<uint8_t>(packet.size() - unpadded);
  Put32(packet.data() + 8, Get32(block + 20));
  Put32(packet.data() + 12, Get32(block + 24) & 0x20000248u);
  return packet;
}

std::vector<uint8_t> StandardFromCompact(const uint8_t* packet, size_t size, uint32_t crc) {
  const uint32_t ck_size = Get32(packet) - (packet[4] | packet[5] << 8);
  std::vector<uint8_t> block(32);
  std::memcpy(block.data(), "wvpk", 4);
  // The standard header is 16 bytes longer, and padding is already subtracted: 56 - 3 + 16 = 69,
  // which is 32 + 45 - 8.
  Put32(block.data() + 4, ck_size + 16);
  block[8] = 0x07;
  block[9] = 0x04;
  const uint32_t samples = Get32(packet + 8);
  Put32(block.data() + 12, samples);
  Put32(block.data() + 20, samples);
  // Two bytes per sample, mono, initial and final block, 16 significant
  // bits, 8000 Hz.
  Put32(block.data() + 24, Get32(packet + 12) | 0x1 | 0x4 | 0x800 | 0x1000 | (15u << 18) | (1u << 23));
  Put32(block.data() + 28, crc);
  // Never copies past the packet, even if its size field claims more.
  const size_t end = ck_size + 8 < size ? ck_size + 8 : size;
  block.insert(block.end(), packet + 16, packet + end);
  return block;
}

double SnrDb(const std::vector<int32_t>& reference, const std::vector<int32_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size() && i < decoded.size(); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double e = static_cast<double>(decoded[i]) - reference[i];
    noise += e * e;
  }
  // Identical input, or no overlapping samples, would divide by zero; 200 dB stands for a perfect
  // match.
  if (noise == 0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}
