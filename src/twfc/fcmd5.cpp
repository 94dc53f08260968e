/*
 * Computes MD5 in the usual init, update, final sequence and wraps it for NUL-terminated strings.
 * FCMD5Update collects input in the context's 64-byte buffer and passes full blocks to Transform,
 * which folds them into the four state words; the bit count tells both Update and Final how full
 * the buffer is. Final pads through Update itself, then zeroes the context, which needs FCMD5Init
 * before it can serve again.
 */
#include "twfc/fcmd5.h"

#include <cstring>

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step shift amounts and the sine-derived constants, by round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1 to 31, since a shift by 32 is undefined; the amounts in kShift run from 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Little-endian words whatever the machine's byte order.
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    // k picks the message word of the step. Round 0 takes the words in order, round 1 goes 1, 6,
    // 11, 0, ..., round 2 goes 5, 8, 11, 14, ... and the last 0, 7, 14, 5, ..., so each round uses
    // all 16 words once.
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    const uint32_t next = b + RotateLeft(a + f + kSine[i] + x[k], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void FCMD5Init(FCMD5Context* context) {
  context->count[0] = context->count[1] = 0;
  std::memcpy(context->state, kInitialState, sizeof kInitialState);
}

void FCMD5Update(FCMD5Context* context, const void* data, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Bytes already buffered, read before the count changes: after 70 bytes the count is 560 bits,
  // 560 >> 3 is 70, and 70 & 0x3f gives 6.
  size_t index = (context->count[0] >> 3) & 0x3f;
  // The bit count in 64 bits, as two words.
  const uint64_t bits =
      (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) + (static_cast<uint64_t>(length) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  size_t i = 0;
  const size_t partLength = 64 - index;
  if (length >= partLength) {
    std::memcpy(context->buffer + index, input, partLength);
    Transform(context->state, context->buffer);
    for (i = partLength; i + 63 < length; i += 64) Transform(context->state, input + i);
    index = 0;
  }
  if (length > i) std::memcpy(context->buffer + index, input + i, length - i);
}

void FCMD5Final(uint8_t digest[16], FCMD5Context* context) {
  // The length is saved first because the padding below goes through FCMD5Update and raises the
  // count.
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(context->count[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(context->count[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  // The padding, 1 to 64 bytes, ends 8 bytes short of a block boundary to leave room for the
  // length. With 3 bytes buffered it adds 53; with 56 buffered it adds 64 and spills into one more
  // block.
  const size_t index = (context->count[0] >> 3) & 0x3f;
  FCMD5Update(context, kPadding, index < 56 ? 56 - index : 120 - index);
  FCMD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context->state[i] >> (8 * j));
  }
  // Volatile so that the wipe is not optimised away.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(context);
  for (size_t i = 0; i < sizeof *context; ++i) wipe[i] = 0;
}

// A null prefix or text adds no bytes, so two nulls give the digest of empty input.
std::string FCMD5HexDigest(const char* text, const char* prefix, bool raw) {
  FCMD5Context context;
  FCMD5Init(&context);
  if (prefix != nullptr) FCMD5Update(&context, prefix, std::strlen(prefix));
  if (text != nullptr) FCMD5Update(&context, text, std::strlen(text));
  uint8_t digest[16];
  FCMD5Final(digest, &context);
  if (raw) return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

std::string FCMD5Hex(const char* text) { return FCMD5HexDigest(text); }
