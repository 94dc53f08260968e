// MD5 digests (RFC 1321) of short texts: stored password digests and the
// identifiers of host logins.
// Thread rules: a context is created, fed and finished on one thread; the
// text functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The digest context: byte count, the four chaining words and a partial block.
struct FCMD5Context {
  uint32_t count[2];  // bit count, low word first
  uint32_t state[4];
  uint8_t buffer[64];
};

// Starts a digest.
void FCMD5Init(FCMD5Context* context);
// Adds bytes; may be called any number of times.
void FCMD5Update(FCMD5Context* context, const void* data, size_t length);
// Writes the 16 digest bytes and wipes the context.
void FCMD5Final(uint8_t digest[16], FCMD5Context* context);

// MD5 of the prefix's bytes (when given) followed by the text's bytes, each
// up to its terminating NUL. Hexadecimal: 32 lower-case digits. Raw: the 16
// digest bytes themselves (they may contain NUL bytes).
std::string FCMD5HexDigest(const char* text, const char* prefix = nullptr, bool raw = false);
// FCMD5HexDigest(text) in hexadecimal.
std::string FCMD5Hex(const char* text);
