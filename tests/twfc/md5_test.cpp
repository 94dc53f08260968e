/*
 * Checks the MD5 helpers against known digests and against each other. Published digests fix the
 * one-shot hex form; the prefix, raw and piecewise forms are then compared with it or with further
 * known values.
 */
#include <gtest/gtest.h>

#include <string>

#include "twfc/fcmd5.h"

namespace {

TEST(FCMD5Test, Rfc1321Suite) {
  // The last two texts have 62 and 80 characters: the first leaves no room in its 64-byte block
  // for the padding, the second already spans two blocks.
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.digest, FCMD5Hex(c.text)) << '"' << c.text << '"';
}

TEST(FCMD5Test, PrefixIsHashedBeforeTheText) {
  // The second argument goes in first: "ab" followed by "c" must equal "abc".
  EXPECT_EQ(FCMD5Hex("abc"), FCMD5HexDigest("c", "ab"));
  EXPECT_EQ(FCMD5Hex("abc"), FCMD5HexDigest("abc", ""));
  EXPECT_EQ(FCMD5Hex("abc"), FCMD5HexDigest("", "abc"));
}

TEST(FCMD5Test, RawDigestIsTheSixteenBytes) {
  // MD5("a") has no zero byte; MD5 of this text starts with one.
  const std::string raw = FCMD5HexDigest("abc", nullptr, true);
  ASSERT_EQ(16u, raw.size());
  // First and last byte of the abc digest in the table above, 90 and 72 in hex.
  EXPECT_EQ('\x90', raw[0]);
  EXPECT_EQ('\x72', raw[15]);
  // Some text whose digest holds a zero byte keeps all 16 bytes.
  bool sawZero = false;
  // A digest with a zero byte would be cut short if it were handled as a C string, so the loop
  // looks for one among the numbers 0 to 199.
  for (int i = 0; i < 200 && !sawZero; ++i) {
    const std::string digest = FCMD5HexDigest(std::to_string(i).c_str(), nullptr, true);
    ASSERT_EQ(16u, digest.size());
    sawZero = digest.find('\0') != std::string::npos;
  }
  EXPECT_TRUE(sawZero);
}

TEST(FCMD5Test, PiecewiseUpdatesMatchOneShotAcrossBlockBoundaries) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  // 55 bytes are the most that fit in one block with the padding byte and the 8-byte length: 55 +
  // 1 + 8 = 64. The other splits lie around block edges, and 0 makes an empty first update.
  for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 299u}) {
    FCMD5Context context;
    FCMD5Init(&context);
    FCMD5Update(&context, text.data(), split);
    FCMD5Update(&context, text.data() + split, text.size() - split);
    uint8_t digest[16];
    FCMD5Final(digest, &context);
    EXPECT_EQ(FCMD5HexDigest(text.c_str(), nullptr, true), std::string(reinterpret_cast<char*>(digest), 16)) << split;
    // The context is wiped.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&context);
    for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(0, bytes[i]);
  }
  // A million 'a's: the known digest of the long-message check.
  FCMD5Context context;
  FCMD5Init(&context);
  const std::string block(1000, 'a');
  // 1000 is not a multiple of 64, so updates also start in the middle of a block.
  for (int i = 0; i < 1000; ++i) FCMD5Update(&context, block.data(), block.size());
  uint8_t digest[16];
  FCMD5Final(digest, &context);
  char hex[33];
  // Size 3 leaves room for two digits and a NUL, which the next pair overwrites.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", std::string(hex));
}

}  // namespace
