// Any option list after the fixed part of a twhcp payload: the parser reads
// only the payload, answers 0 exactly when an option runs past its end, and
// the record holds the last well-formed value of each address option seen
// before that point (an independent walk of the same bytes says which).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "twhcp/twhcpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t length = kTwhcpHeaderSize + size;
  std::unique_ptr<uint8_t[]> payload(new uint8_t[length]);
  std::memset(payload.get(), 0, kTwhcpHeaderSize);
  if (size != 0) std::memcpy(payload.get() + kTwhcpHeaderSize, data, size);
  twhcpc_message message{payload.get(), length, length};
  twhcp_options_ record;
  record.mode = 5;
  std::string reports;
  const int result = twhcpc_parse_options(&record, &message, &reports);

  uint32_t expected[7] = {0, 0, 0, 0, 0, 0, 0};
  int expectedResult = 1;
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t code = data[at];
    const uint8_t optionLength = data[at + 1];
    if (at + 2 + optionLength > size) {
      expectedResult = 0;
      break;
    }
    if (code >= 1 && code <= 6 && optionLength == 4) {
      const uint8_t* v = data + at + 2;
      expected[code] = (static_cast<uint32_t>(v[0]) << 24) | (static_cast<uint32_t>(v[1]) << 16) |
                       (static_cast<uint32_t>(v[2]) << 8) | v[3];
    }
    at += 2u + optionLength;
  }
  if (result != expectedResult || record.ip != expected[1] || record.mask != expected[2] ||
      record.gateway != expected[3] || record.server != expected[4] || record.router != expected[5] ||
      record.boot != expected[6] || record.mode != 5u) {
    std::abort();
  }
  if (expectedResult == 0 && reports.find("Option length exceeds message size") == std::string::npos) std::abort();
  return 0;
}
