// What oxpcall reads from outside: a WAV or raw audio file, a session
// message line typed on standard input, and a codec name. The first byte
// picks the reader; the rest is its input. A message line that parses must
// give a payload the printer reads back without trouble.
#include <cstdint>
#include <string>
#include <vector>

#include "oxpcall/options.h"
#include "oxplink/audiofile.h"
#include "oxplink/messagetext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  std::string error;
  switch (selector % 3) {
    case 0: {
      std::vector<int16_t> samples;
      // Copied to an exact-size buffer so that a read past the end shows.
      const std::vector<uint8_t> bytes(rest, rest + length);
      if (oxplink::ParseMonoPcm16(bytes.data(), bytes.size(), (selector & 4) != 0, 48000, &samples, &error)) {
        if (samples.empty()) __builtin_trap();
      }
      break;
    }
    case 1: {
      const std::string line(reinterpret_cast<const char*>(rest), length);
      std::vector<uint8_t> payload;
      if (oxplink::ParseMessageLine(line, 1, 0x7FFFFFFF00000000ull, &payload, &error)) {
        if (payload.size() < 16) __builtin_trap();
        (void)oxplink::FormatMessageLine(payload.data(), payload.size());
      }
      break;
    }
    default: {
      uint16_t family = 0;
      uint32_t rate = 0;
      (void)oxpcall::ParseCodec(std::string(reinterpret_cast<const char*>(rest), length), &family, &rate, &error);
      break;
    }
  }
  return 0;
}
