// Any bytes read from the powerline interface's packet socket: the checks
// read only the bytes received, a payload they accept is exactly what the
// IPv4 total length leaves after the headers and starts with the fixed part
// and the magic, and the same payload sent again passes the checks again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "twhcp/twhcpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the bytes received, so that a read past them is reported.
  std::unique_ptr<uint8_t[]> datagram(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(datagram.get(), data, size);
  uint8_t payload[kTwhcpMaxPayload];
  twhcpc_packet_info info;
  const int length = twhcpc_check_packet(datagram.get(), size, payload, &info);
  if (length < 0) {
    if (length != kTwhcpTooShort && length != kTwhcpTruncated && length != kTwhcpBogus && length != kTwhcpBadChecksum &&
        length != kTwhcpBadMagic) {
      std::abort();
    }
    return 0;
  }
  const size_t total = (static_cast<size_t>(data[2]) << 8) | data[3];
  if (static_cast<size_t>(length) != total - 28 || static_cast<size_t>(length) < kTwhcpHeaderSize ||
      static_cast<size_t>(length) > kTwhcpMaxPayload || std::memcmp(payload + 12, kTwhcpMagic, 4) != 0) {
    std::abort();
  }
  twhcpc_message message{payload, static_cast<size_t>(length), sizeof payload};
  twhcp_options_ record;
  std::string reports;
  twhcpc_parse_options(&record, &message, &reports);

  uint8_t again[kTwhcpMaxDatagram];
  const size_t rebuilt = twhcpc_build_packet(&message, info.source, 867, 0xffffffffu, 868, again, sizeof again);
  uint8_t payload2[kTwhcpMaxPayload];
  if (rebuilt == 0 || twhcpc_check_packet(again, rebuilt, payload2) != length ||
      std::memcmp(payload, payload2, static_cast<size_t>(length)) != 0) {
    std::abort();
  }
  return 0;
}
