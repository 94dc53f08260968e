// Helpers of the WavPack codec tests: signals, packet surgery, and the
// system libwavpack as an independent decoder and encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string HexOf(const uint8_t* data, size_t size);

// Test signals of 16-bit samples.
std::vector<int32_t> Tone(size_t count, double frequency, double rate, double amplitude);
std::vector<int32_t> Noise(size_t count, int32_t amplitude, uint32_t seed);
std::vector<int32_t> Mix(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
// Spoken words (made by the build with espeak-ng and sox) at 8000, 16000,
// 24000 or 48000 Hz.
std::vector<int32_t> Speech(int rate);

// The checksum of decoded samples a standard block header carries.
uint32_t SampleCrc(const int32_t* samples, size_t count);

// A standard 32-byte-header block (its sub-blocks from offset 32) moved into
// a compact packet: flags kept as far as the compact header uses them,
// padding to 4 bytes.
std::vector<uint8_t> CompactFromStandardBlock(const uint8_t* block, size_t size);

// A compact WavPack packet widened to a standard block for libwavpack, with
// `crc` over the samples it should decode to (before clipping).
std::vector<uint8_t> StandardFromCompact(const uint8_t* packet, size_t size, uint32_t crc);

// libwavpack decodes one standard block on its own; `errors` receives its
// error count.
std::vector<int32_t> OracleDecodeBlock(const std::vector<uint8_t>& block, int* errors);

// libwavpack encodes `samples` at 8000 Hz into standard blocks of
// `block_samples`, hybrid at 4 bits per sample or lossless, fast mode.
std::vector<std::vector<uint8_t>> OracleEncode(const std::vector<int32_t>& samples, int block_samples, bool hybrid);

// Signal-to-noise ratio of `decoded` against `reference` in dB.
double SnrDb(const std::vector<int32_t>& reference, const std::vector<int32_t>& decoded);
