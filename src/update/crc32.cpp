/*
 * Computes a CRC-32 with lookup tables that are built at compile time. The main loop folds eight
 * input bytes into the running value per pass, and a byte-wise loop takes the zero to seven bytes
 * that remain.
 */
#include "update/crc32.h"

namespace {

struct Crc32Tables {
  uint32_t t[8][256];
  constexpr Crc32Tables() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    // Table n gives the CRC of a byte followed by n zero bytes.
    for (uint32_t i = 0; i < 256; ++i) {
      for (int n = 1; n < 8; ++n) t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xff];
    }
  }
};

constexpr Crc32Tables kTables;

inline uint32_t LoadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Undoes the final inversion of the previous call, so a CRC continues across pieces; a start of
  // 0 becomes the all-ones register.
  uint32_t c = ~crc;
  const auto& t = kTables.t;
  while (length >= 8) {
    // The running CRC overlaps only the first four bytes. The byte followed by seven others uses
    // table 7, the last one table 0.
    const uint32_t low = LoadLittle32(p) ^ c;
    const uint32_t high = LoadLittle32(p + 4);
    c = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24] ^ t[3][high & 0xff] ^
        t[2][(high >> 8) & 0xff] ^ t[1][(high >> 16) & 0xff] ^ t[0][high >> 24];
    p += 8;
    length -= 8;
  }
  while (length-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xff];
  return ~c;
}
