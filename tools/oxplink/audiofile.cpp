/*
 * Converts between 16-bit mono audio files and vectors of samples. ReadMonoPcm16 loads a whole
 * file, decides by its name whether it is raw, and leaves the rest to ParseMonoPcm16, which walks
 * the WAV chunks up to the samples. Parse errors are worded to follow a file name, which
 * ReadMonoPcm16 puts in front. WriteWav builds header and samples in memory and writes them in one
 * go. Numbers are put together byte by byte in little-endian order, so the host's byte order plays
 * no part.
 */
#include "oxplink/audiofile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace oxplink {
namespace {

// The bytes 80 BB 00 00 give 0xBB80 = 48000. The top byte is cast first because shifting a value
// of 0x80 or more by 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Case matters: a name ending in ".RAW" does not match ".raw" and is read as a WAV file.
bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Replaces what the vector held. The division drops an odd last byte, which a cut-off WAV data
// chunk can have.
void ToSamples(const uint8_t* p, size_t bytes, std::vector<int16_t>* samples) {
  samples->resize(bytes / 2);
  for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = static_cast<int16_t>(Le16(p + 2 * i));
}

}  // namespace

bool ReadMonoPcm16(const std::string& path, uint32_t expectedRate, std::vector<int16_t>* samples, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open '" + path + "'";
    return false;
  }
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (ParseMonoPcm16(bytes.data(), bytes.size(), EndsWith(path, ".raw") || EndsWith(path, ".pcm"), expectedRate,
                     samples, error)) {
    return true;
  }
  *error = "'" + path + "' " + *error;
  return false;
}

bool ParseMonoPcm16(const uint8_t* data, size_t size, bool raw, uint32_t expectedRate, std::vector<int16_t>* samples,
                    std::string* error) {
  if (raw) {
    // Raw samples carry no header, so their rate cannot be checked and is taken to be the expected
    // one.
    if (size < 2 || size % 2 != 0) {
      *error = "is no whole number of 16-bit samples";
      return false;
    }
    ToSamples(data, size, samples);
    return true;
  }
  const std::string what = "is not a 16-bit mono WAV file";
  // The size test must come first: it guarantees the 12 bytes that the two comparisons read.
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    *error = what;
    return false;
  }
  bool haveFormat = false;
  size_t pos = 12;
  // Going on only while a full 8-byte chunk header is left also keeps size - body below from
  // wrapping.
  while (pos + 8 <= size) {
    const uint8_t* chunk = data + pos;
    const uint32_t chunkSize = Le32(chunk + 4);
    const size_t body = pos + 8;
    const bool isData = std::memcmp(chunk, "data", 4) == 0;
    // A writer that never went back to fill in the data size leaves it too
    // large (or 0xFFFFFFFF); the samples then run to the end of the file.
    if (chunkSize > size - body && !isData) {
      *error = what + " (a chunk runs past its end)";
      return false;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fields read below end with the bit depth at offsets 14 and 15, so 16 bytes are the
      // least that will do.
      if (chunkSize < 16) {
        *error = what + " (short format chunk)";
        return false;
      }
      const uint8_t* f = data + body;
      uint16_t format = Le16(f);
      // The extensible form names the real format in its sub-format GUID.
      if (format == 0xFFFE && chunkSize >= 40) format = Le16(f + 24);
      const uint16_t channels = Le16(f + 2);
      const uint32_t rate = Le32(f + 4);
      const uint16_t bits = Le16(f + 14);
      if (format != 1 || channels != 1 || bits != 16) {
        *error = what + " (format " + std::to_string(format) + ", " + std::to_string(channels) + " channels, " +
                 std::to_string(bits) + " bits)";
        return false;
      }
      // Nothing here resamples, so a file at another rate is refused rather than played at the
      // wrong speed.
      if (rate != expectedRate) {
        *error = "is at " + std::to_string(rate) + " Hz, not " + std::to_string(expectedRate) + " Hz";
        return false;
      }
      haveFormat = true;
    } else if (isData) {
      if (!haveFormat) {
        *error = what + " (data before format)";
        return false;
      }
      // With 1000 bytes left and a stated size of 0xFFFFFFFF, this takes 1000 bytes, or 500
      // samples.
      const size_t length = std::min<size_t>(chunkSize, size - body);
      if (length < 2) {
        *error = "holds no samples";
        return false;
      }
      ToSamples(data + body, length, samples);
      return true;
    }
    // Chunks start at even offsets and the pad byte is not part of the stated size: a chunk of 5
    // bytes moves the position by 6. Unknown chunks are passed over this way.
    pos = body + chunkSize + (chunkSize & 1);
  }
  *error = what + " (no data chunk)";
  return false;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate, std::string* error) {
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8 bytes of tag and length: 44 - 8 = 36. One second at 48000
  // Hz has 96000 data bytes, so 96036 is stored.
  Put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, rate);
  // Bytes per second, then bytes per sample frame: one channel of two bytes, so 48000 Hz gives
  // 96000 and 2.
  Put32(out, rate * 2);
  Put16(out, 2);
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, dataBytes);
  for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file || !file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()))) {
    *error = "cannot write '" + path + "'";
    return false;
  }
  return true;
}

}  // namespace oxplink
