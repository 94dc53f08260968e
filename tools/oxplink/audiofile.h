// 16-bit mono audio files of oxpcall and hostsim: WAV (PCM, or the extensible form with
// a PCM sub-format) and headerless raw little-endian samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxplink {

// A ".raw" or ".pcm" name is read as raw samples at expectedRate; anything
// else must be a WAV file of 16-bit mono samples at expectedRate. False with
// a reason for every other file.
bool ReadMonoPcm16(const std::string& path, uint32_t expectedRate, std::vector<int16_t>* samples, std::string* error);
// The same for the bytes of such a file; raw: headerless samples.
bool ParseMonoPcm16(const uint8_t* bytes, size_t size, bool raw, uint32_t expectedRate, std::vector<int16_t>* samples,
                    std::string* error);
// Writes a canonical 44-byte-header WAV file.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate, std::string* error);

}  // namespace oxplink
