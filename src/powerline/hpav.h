// The vendor-specific HomePlug AV management messages the station exchanges
// with its powerline chip (and, for a few queries, with the chip of the
// network's central coordinator): raw Ethernet frames of ethertype 0x88E1
// carrying the chip vendor's OUI 00:B0:52. This is the frame layer: the
// request builder, the receive routine and decoder, and the one confirmation
// record every operation reads its answer from. No locking here: the request
// engine (CIntellonDevice) never lets two requests overlap.
// Thread rules: any thread, one request at a time per process (the
// confirmation record is shared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace powerline {

constexpr uint16_t kHpavEthertype = 0x88E1;
constexpr size_t kHpavRequestSize = 64;
// The most a receive reads, and the zeroed buffer it reads into: the
// network-information copy takes 1504 bytes from offset 28, so the buffer
// must reach 1532 even when the frame was shorter.
constexpr size_t kHpavMaxFrame = 1518;
constexpr size_t kHpavReceiveBuffer = 1532;
constexpr size_t kHpavMaxPayload = 1505;

// The station's own numbers of the requests (the confirmation record carries
// them back). The key write (15) has no caller and is not built.
enum HpavCommand : int {
  kHpavManufacturerInfo = 1,
  kHpavSoftwareVersion = 2,
  kHpavCommand3 = 3,
  kHpavLinkStatus = 4,
  kHpavNetworkInfo = 5,
  kHpavCommand6 = 6,
  kHpavModuleRead = 7,
  kHpavDeviceAttributes = 10,
  kHpavNetworkDiagnostic = 11,
  kHpavPibRead = 13,
  kHpavPortSetting = 14,
  kHpavNetworkInfoV1 = 16,
};

// Payload lengths of the confirmations.
constexpr uint32_t kHpavManufacturerLength = 65;
constexpr uint32_t kHpavVersionLength = 275;
constexpr uint32_t kHpavNetworkInfoLength = 1505;
constexpr uint32_t kHpavModuleReadLength = 1406;
constexpr uint32_t kHpavAttributesLength = 82;
constexpr uint32_t kHpavDiagnosticLength = 148;
constexpr uint32_t kHpavPibReadLength = 1032;
constexpr uint32_t kHpavPortSettingLength = 12;

constexpr uint32_t kHpavModuleChunk = 1400;
constexpr uint32_t kHpavPibChunk = 1024;

// The one confirmation record. Every receive of a frame clears it first.
struct hpav_confirmation {
  uint32_t command;  // the station's number of the request it answers
  uint32_t kind;     // always 2
  uint8_t status;    // the chip's status byte, or the error number of a refused frame
  uint8_t valid;     // always 1 once filled
  uint32_t length;   // payload bytes
  uint8_t payload[kHpavMaxPayload];
};

// The caller's data of a request, in the layout the builder reads: for 7 and
// 13 a zero byte and the 32-bit offset, for 14 the operation byte, the
// register address and the value (32 bits each, little-endian), for 3 six
// bytes, for 6 three bytes and a MAC address.
struct HpavData {
  uint8_t bytes[16] = {};
};
HpavData HpavOffsetData(uint32_t offset);
HpavData HpavPortData(uint8_t operation, uint32_t registerAddress, uint32_t value);

// Builds the request frame of a command into out (zero-filled to 64 bytes).
// Returns the length before padding, or -1 for a refused command (nothing
// is written then). data may be null for the commands without data.
int hpav_build_request(const uint8_t source[6], const uint8_t destination[6], int command, const uint8_t* data,
                       uint8_t out[kHpavRequestSize]);

// Builds the request and writes the 64 bytes with one write on the socket:
// 0 when all were written, else -1 (also for a refused command).
int hpav_send_request(int socket, const uint8_t source[6], const uint8_t destination[6], int command,
                      const uint8_t* data);

// Waits up to timeoutMs for one frame on the socket and decodes it: the
// payload length (> 0), 0 on time-out, -1 when the wait failed, -2 for a
// frame read but refused (errno and the record's status byte say why: 1
// another ethertype, EFAULT another MMV or OUI, ENOSYS an MMTYPE not asked
// for, EINVAL a failed check), -3 on hang-up, -4 on any other poll event.
int hpav_receive_confirmation(int socket, int timeoutMs);

// The decode step of the receive on bytes already read (at most 1518 are
// looked at): clears and fills the record; the payload length, or -2 with
// errno set as above. Pure apart from errno.
int hpav_decode_confirmation(const uint8_t* frame, size_t length, hpav_confirmation* record);

// The process-wide record the receive fills.
hpav_confirmation* hpav_get_confirmation();

// "%02x:%02x:%02x:%02x:%02x:%02x" into six bytes: the number of fields read;
// with fewer than six it logs "MACAsciiToInteger could not parse <text>"
// and zeroes the bytes.
int MACAsciiToInteger(const std::string& text, uint8_t bytes[6]);
// Six two-digit lower-case hexadecimal bytes joined by ":".
std::string FormatMacAddress(const uint8_t bytes[6]);

// Little-endian fields of frames and payloads.
inline uint16_t HpavLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t HpavLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void HpavPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void HpavPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace powerline
