/*
 * Builds the request frames for the powerline chip and turns its confirmations into one flat
 * record. hpav_send_request builds a frame and writes it to the socket; hpav_receive_confirmation
 * waits for one frame, reads it and has it decoded into a record shared by the whole process
 * without a lock. hpav_get_confirmation returns that same record, so its contents must be used or
 * copied before the next receive. The record's command names the kind of reply that arrived, which
 * need not be the one last requested.
 */
#include "powerline/hpav.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "twfc/fctrace.h"

namespace powerline {
namespace {

const uint8_t kOui[3] = {0x00, 0xB0, 0x52};
constexpr const char* kCategory = "ZEL-Powerline-API";

hpav_confirmation g_confirmation;

// The header of a request: addresses, ethertype, MMV, MMTYPE, (MMV 1:
// fragment information) and the OUI. Returns the offset of the body.
int PutHeader(uint8_t* f, const uint8_t source[6], const uint8_t destination[6], uint8_t mmv, uint16_t mmtype) {
  std::memcpy(f, destination, 6);
  std::memcpy(f + 6, source, 6);
  f[12] = 0x88;
  f[13] = 0xE1;
  f[14] = mmv;
  HpavPut16(f + 15, mmtype);
  // MMV 1 puts two bytes of fragment information at 17 and 18, which stay zero from the caller's
  // cleared buffer. The body therefore starts at 20 for MMV 0 and at 22 for MMV 1.
  int oui = mmv == 1 ? 19 : 17;
  std::memcpy(f + oui, kOui, 3);
  return oui + 3;
}

// On a refused frame status holds an errno value, not the chip's status; valid, still 0 from the
// decoder's memset, tells the two apart.
int Refuse(hpav_confirmation* record, int error) {
  record->status = static_cast<uint8_t>(error);
  errno = error;
  return -2;
}

void Fill(hpav_confirmation* record, uint32_t command, uint8_t status, uint32_t length) {
  record->command = command;
  record->kind = 2;
  record->status = status;
  record->valid = 1;
  record->length = length;
}

}  // namespace

// The layout that the module and PIB reads expect: byte 0 must be 0, or hpav_build_request returns
// -1, and the offset follows in bytes 1 to 4.
HpavData HpavOffsetData(uint32_t offset) {
  HpavData d;
  d.bytes[0] = 0;
  HpavPut32(d.bytes + 1, offset);
  return d;
}

HpavData HpavPortData(uint8_t operation, uint32_t registerAddress, uint32_t value) {
  HpavData d;
  d.bytes[0] = operation;
  HpavPut32(d.bytes + 1, registerAddress);
  HpavPut32(d.bytes + 5, value);
  return d;
}

// Returns the length of the meaningful part, while out receives the whole zero-padded frame; on -1
// out is left untouched. Null data stands for zeros, which means offset 0 for the two reads.
// Otherwise data must hold what the command copies, at most 9 bytes (kHpavCommand6 and
// kHpavPortSetting).
int hpav_build_request(const uint8_t source[6], const uint8_t destination[6], int command, const uint8_t* data,
                       uint8_t out[kHpavRequestSize]) {
  static const uint8_t kNoData[16] = {};
  const uint8_t* d = data ? data : kNoData;
  uint8_t f[kHpavRequestSize] = {};
  int length;
  switch (command) {
    case kHpavManufacturerInfo:
      length = PutHeader(f, source, destination, 0, 0xA054);
      break;
    case kHpavSoftwareVersion:
      length = PutHeader(f, source, destination, 0, 0xA000);
      break;
    case kHpavCommand3:
      PutHeader(f, source, destination, 0, 0xA06C);
      std::memcpy(f + 20, d, 6);
      length = 26;
      break;
    case kHpavLinkStatus:
      length = PutHeader(f, source, destination, 0, 0xA0B8);
      break;
    case kHpavNetworkInfo:
      length = PutHeader(f, source, destination, 0, 0xA038);
      break;
    case kHpavCommand6:
      PutHeader(f, source, destination, 0, 0xA030);
      std::memcpy(f + 20, d, 3);
      std::memcpy(f + 23, d + 3, 6);
      length = 29;
      break;
    case kHpavModuleRead:
      if (d[0] != 0) return -1;
      PutHeader(f, source, destination, 0, 0xA0B0);
      f[24] = 1;  // one operation
      // Equals the span from byte 25 to byte 42, the last one of this request.
      HpavPut16(f + 27, 18);
      HpavPut16(f + 33, 0x7002);  // the PIB's module id
      HpavPut16(f + 37, kHpavModuleChunk);
      std::memcpy(f + 39, d + 1, 4);
      length = 43;
      break;
    case kHpavDeviceAttributes:
      PutHeader(f, source, destination, 0, 0xA068);
      // The reply must carry this value again: the decoder refuses a 0xA069 frame whose bytes 22
      // to 25 differ.
      HpavPut32(f + 20, 0x12345678);
      f[24] = 0;
      length = 25;
      break;
    case kHpavNetworkDiagnostic:
      PutHeader(f, source, destination, 0, 0xA0B4);
      f[20] = 0;
      length = 21;
      break;
    case kHpavPibRead:
      if (d[0] != 0) return -1;
      PutHeader(f, source, destination, 0, 0xA024);
      f[20] = 2;  // module: the PIB
      HpavPut16(f + 22, kHpavPibChunk);
      std::memcpy(f + 24, d + 1, 4);
      length = 28;
      break;
    case kHpavPortSetting:
      PutHeader(f, source, destination, 0, 0xA09C);
      f[20] = d[0];
      HpavPut32(f + 32, 1);  // one register
      std::memcpy(f + 36, d + 1, 8);
      length = 44;
      break;
    case kHpavNetworkInfoV1:
      length = PutHeader(f, source, destination, 1, 0xA038);
      break;
    default:
      return -1;
  }
  std::memcpy(out, f, kHpavRequestSize);
  return length;
}

int hpav_send_request(int socket, const uint8_t source[6], const uint8_t destination[6], int command,
                      const uint8_t* data) {
  uint8_t frame[kHpavRequestSize];
  if (hpav_build_request(source, destination, command, data, frame) < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "hpav_send_request: command " << command << " is not one of the station's");
    return -1;
  }
  // The padded frame is sent, not just the length the builder returned, and a partial write counts
  // as a failure.
  ssize_t n = ::write(socket, frame, sizeof(frame));
  return n == static_cast<ssize_t>(sizeof(frame)) ? 0 : -1;
}

int hpav_decode_confirmation(const uint8_t* frame, size_t length, hpav_confirmation* record) {
  // Every copy below stays inside this buffer whatever the frame's length:
  // the bytes behind a short frame read as zero.
  uint8_t f[kHpavReceiveBuffer] = {};
  if (length > kHpavMaxFrame) length = kHpavMaxFrame;
  if (length > 0) std::memcpy(f, frame, length);
  // Cleared before the first check, so that a refused frame leaves neither an old payload nor
  // valid set.
  std::memset(record, 0, sizeof(*record));

  // The error tells how far a frame got: 1 for a foreign ethertype, EFAULT for a wrong MMV or OUI,
  // ENOSYS for an unknown type, EINVAL for a body that fails its checks.
  if (f[12] != 0x88 || f[13] != 0xE1) return Refuse(record, 1);
  const uint8_t mmv = f[14];
  if (mmv > 1) return Refuse(record, EFAULT);
  const int oui = mmv == 1 ? 19 : 17;
  if (std::memcmp(f + oui, kOui, 3) != 0) return Refuse(record, EFAULT);
  const uint16_t mmtype = HpavLe16(f + 15);
  uint8_t* p = record->payload;

  // A confirmation's type is its request's plus one, so 0xA0B0 is answered by 0xA0B1.
  switch (mmtype) {
    case 0xA055:
      p[0] = f[21];
      std::memcpy(p + 1, f + 22, 64);
      Fill(record, kHpavManufacturerInfo, f[20], kHpavManufacturerLength);
      break;
    case 0xA001: {
      if (f[276] != 0) return Refuse(record, EINVAL);
      // The text starts at payload byte 2, so 253 bytes end just before byte 255, where the next
      // field goes. A claimed length of 255 is cut to 253.
      const uint8_t versionLength = f[22] < 253 ? f[22] : 253;
      p[0] = f[21];
      p[1] = versionLength;
      std::memcpy(p + 2, f + 23, versionLength);
      std::memcpy(p + 255, f + 277, 20);
      Fill(record, kHpavSoftwareVersion, f[20], kHpavVersionLength);
      break;
    }
    case 0xA06D:
      std::memcpy(p, f + 21, 4);
      Fill(record, kHpavCommand3, f[20], 4);
      break;
    case 0xA0B9:
      p[0] = f[21];
      Fill(record, kHpavLinkStatus, f[20], 1);
      break;
    case 0xA039:
      // Both header versions share this type; the MMV selects the body offset and the command
      // recorded.
      if (mmv == 0) {
        p[0] = f[20];
        std::memcpy(p + 1, f + 21, 1504);
        Fill(record, kHpavNetworkInfo, 0, kHpavNetworkInfoLength);
      } else {
        p[0] = f[27];
        std::memcpy(p + 1, f + 28, 1504);
        Fill(record, kHpavNetworkInfoV1, 0, kHpavNetworkInfoLength);
      }
      break;
    case 0xA031:
      std::memcpy(p, f + 21, 3);
      std::memcpy(p + 3, f + 24, 287);
      Fill(record, kHpavCommand6, f[20], 290);
      break;
    case 0xA0B1: {
      const uint16_t dataLength = HpavLe16(f + 41);
      // The length at 31 also counts the 18 bytes from 29 to 46 that precede the data: 100 data
      // bytes need 118 there. The bound on dataLength must hold before the copy below.
      const bool ok = HpavLe32(f + 24) == 0 && f[28] == 1 && HpavLe16(f + 29) == 0 &&
                      HpavLe16(f + 31) == dataLength + 18 && HpavLe32(f + 33) == 0 && HpavLe16(f + 37) == 0x7002 &&
                      HpavLe16(f + 39) == 0 && dataLength <= kHpavModuleChunk;
      if (!ok) return Refuse(record, EINVAL);
      HpavPut16(p, dataLength);
      std::memcpy(p + 2, f + 43, 4);
      std::memcpy(p + 6, f + 47, dataLength);
      Fill(record, kHpavModuleRead, f[20], kHpavModuleReadLength);
      break;
    }
    case 0xA069:
      if (HpavLe32(f + 22) != 0x12345678 || f[26] != 0) return Refuse(record, EINVAL);
      std::memcpy(p, f + 27, 2);
      std::memcpy(p + 2, f + 29, 80);
      Fill(record, kHpavDeviceAttributes, f[20], kHpavAttributesLength);
      break;
    case 0xA0B5: {
      if (f[20] != 0) return Refuse(record, EINVAL);
      std::memcpy(p, f + 21, 3);
      // At most five entries of 29 bytes are copied, 145 in all; payload byte 2 keeps the chip's
      // own count uncut.
      const size_t entries = f[23] < 5 ? f[23] : 5;
      std::memcpy(p + 3, f + 24, entries * 29);
      Fill(record, kHpavNetworkDiagnostic, 0, kHpavDiagnosticLength);
      break;
    }
    case 0xA025: {
      // The data length comes from the chip: bounded by the chunk the
      // request asked for and by the bytes the frame really holds before
      // the checksum walks over it.
      const uint16_t dataLength = HpavLe16(f + 26);
      if (f[24] != 2 || dataLength > kHpavPibChunk || 36u + dataLength > length) return Refuse(record, EINVAL);
      // The stored checksum is the complement of the XOR of the data words, so XORing everything
      // gives all ones. Words 1 and 2 need 0xFFFFFFFC; no data needs 0xFFFFFFFF.
      uint32_t sum = HpavLe32(f + 32);
      for (size_t i = 0; i < dataLength / 4u; ++i) sum ^= HpavLe32(f + 36 + 4 * i);
      if (sum != 0xFFFFFFFFu) return Refuse(record, EINVAL);
      const uint32_t offset = HpavLe32(f + 28);
      // Bytes 4 and 5 of the PIB lie in the chunk at offset 0; in a later chunk the same place
      // holds other data, so 0 is stored.
      HpavPut16(p, offset == 0 ? HpavLe16(f + 36 + 4) : 0);
      HpavPut16(p + 2, dataLength);
      HpavPut32(p + 4, offset);
      std::memcpy(p + 8, f + 36, dataLength);
      Fill(record, kHpavPibRead, f[20], kHpavPibReadLength);
      break;
    }
    case 0xA09D:
      std::memcpy(p, f + 32, 12);
      Fill(record, kHpavPortSetting, f[20], kHpavPortSettingLength);
      break;
    default:
      return Refuse(record, ENOSYS);
  }
  return static_cast<int>(record->length);
}

// Returns the payload length, 0 on time-out, -1 when poll fails, -2 when the read fails or the
// frame is refused, -3 on hang-up and -4 on other events. The record changes only once a frame
// reaches the decoder.
int hpav_receive_confirmation(int socket, int timeoutMs) {
  struct pollfd p = {socket, POLLIN | POLLHUP, 0};
  int n = ::poll(&p, 1, timeoutMs);
  if (n < 0) return -1;
  if (n == 0) return 0;
  // POLLIN must stand alone: together with POLLHUP the result is -3 and nothing is read.
  if (p.revents != POLLIN) return (p.revents & POLLHUP) ? -3 : -4;
  uint8_t frame[kHpavMaxFrame];
  ssize_t got = ::read(socket, frame, sizeof(frame));
  if (got <= 0) return -2;
  return hpav_decode_confirmation(frame, static_cast<size_t>(got), &g_confirmation);
}

hpav_confirmation* hpav_get_confirmation() { return &g_confirmation; }

// Returns the number of fields parsed, so 6 means success. "00:b0:52" gives 3 and six zero bytes;
// empty text makes sscanf return a negative value, reported as 0.
int MACAsciiToInteger(const std::string& text, uint8_t bytes[6]) {
  unsigned int v[6] = {};
  int n = std::sscanf(text.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  if (n < 6) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "MACAsciiToInteger could not parse " << text);
    std::memset(bytes, 0, 6);
    return n < 0 ? 0 : n;
  }
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(v[i]);
  return n;
}

std::string FormatMacAddress(const uint8_t bytes[6]) {
  // Six digit pairs, five colons and the terminating null make 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}

}  // namespace powerline
