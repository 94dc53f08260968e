// A minimal protobuf writer for building received session messages in
// tests, independent of the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sess_test {

using Bytes = std::vector<uint8_t>;

class Pb {
 public:
  Pb& U(uint32_t field, uint64_t value) {
    Varint(uint64_t{field} << 3);
    Varint(value);
    return *this;
  }
  Pb& S(uint32_t field, const std::string& text) { return Raw(field, Bytes(text.begin(), text.end())); }
  Pb& M(uint32_t field, const Pb& inner) { return Raw(field, inner.bytes); }
  Pb& Raw(uint32_t field, const Bytes& b) {
    Varint((uint64_t{field} << 3) | 2);
    Varint(b.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Bytes bytes;

 private:
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      bytes.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    bytes.push_back(static_cast<uint8_t>(v));
  }
};

inline void Put64(Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A whole link payload: from, to, the command header, the payload.
inline Bytes Frame(uint32_t command, const Pb& payload, uint64_t from = 0x7FFFFFFF00000000ull,
                   uint64_t to = 0x0000000000000001ull) {
  Bytes out;
  Put64(out, from);
  Put64(out, to);
  Pb header;
  header.U(1, command);
  out.insert(out.end(), header.bytes.begin(), header.bytes.end());
  out.insert(out.end(), payload.bytes.begin(), payload.bytes.end());
  return out;
}

}  // namespace sess_test
