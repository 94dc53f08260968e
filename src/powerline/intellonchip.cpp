// The local chip's identity, firmware, Ethernet ports and PIB, and its
// reprogramming.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/runner.h"
#include "powerline/intellondevice.h"
#include "twfc/fctrace.h"

using powerline::HpavLe16;
using powerline::HpavLe32;

namespace {

constexpr const char* kCategory = "ZEL-Powerline-API";

// The digits are a minimum width: Hex(5, 2) gives "05", while Hex(0x1234, 1) still gives "1234".
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "%0*x", digits, value);
  return text;
}

// A fixed-size text field: up to its first zero byte.
std::string Field(const uint8_t* bytes, size_t size) {
  // A field without a zero byte is taken whole, so the size must not reach past the data.
  size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

// GetSoftwareVersionInfo compares these texts character for character with what the chip reports,
// so a chip programmed with other firmware fails the check until its text is entered here. The
// empty text for an unknown chipset makes that check fail as well.
const char* CIntellonDevice::ExpectedFirmware(int chipset) {
  switch (chipset) {
    case kChipsetInt6400:
      return "INT6000-MAC-4-6-4605-03-4923-20140107-FINAL-B";
    case kChipsetAr7420:
      return "MAC-QCA7420-1.1.2.1385-01-20141124-CS";
    default:
      return "";
  }
}

// The offsets hold only for a payload of exactly 275 bytes, which CheckConfirmation establishes
// beforehand.
CIntellonDevice::SoftwareVersion CIntellonDevice::DecodeSoftwareVersion(
    const uint8_t payload[powerline::kHpavVersionLength]) {
  SoftwareVersion v;
  v.deviceId = payload[0];
  v.versionLength = payload[1];
  // The text is capped at 253 bytes because the chip identity starts at 2 + 253 = 255. A length
  // byte of 255 therefore reads 253 bytes at most, while versionLength keeps the 255 for the
  // trace.
  v.version = Field(payload + 2, v.versionLength < 253 ? v.versionLength : 253);
  v.chipIdentity = HpavLe32(payload + 255);
  v.chipRevision = HpavLe32(payload + 259);
  v.chipSequence = HpavLe32(payload + 263);
  v.chipPackage = HpavLe32(payload + 267);
  v.chipOptions = HpavLe32(payload + 271);
  return v;
}

const char* CIntellonDevice::ChipSequenceName(uint32_t sequence) {
  switch (sequence) {
    case 0:
      return "AR7420";
    case 1:
      return "QCA6410_QCA7000";
    default:
      return "?????";
  }
}

// The fields are packed without alignment, so the numbers are put together byte by byte. The five
// firmware words fill bytes 34 to 53, the DRAM size bytes 77 to 80, and the authorization mode is
// the last of the 82 bytes. Bytes 18 to 33 are not decoded.
CIntellonDevice::DeviceAttributes CIntellonDevice::DecodeDeviceAttributes(
    const uint8_t payload[powerline::kHpavAttributesLength]) {
  DeviceAttributes a;
  a.size = HpavLe16(payload);
  a.family = Field(payload + 2, 16);
  for (int i = 0; i < 5; ++i) a.firmware[i] = HpavLe32(payload + 34 + 4 * i);
  a.buildDate = Field(payload + 54, 8);
  a.releaseType = Field(payload + 62, 12);
  a.dramType = static_cast<char>(payload[74]);
  a.reserved = payload[75];
  a.flags = payload[76];
  a.dramSizeMb = HpavLe32(payload + 77);
  a.authorizationMode = payload[81];
  return a;
}

// Uses bits 0 and 1 of the flags. Flags of 0x09 give index 1 here, "50 Hz", and index 2 in
// ZeroCrossingText, "missing". The mask keeps the index within the four texts.
const char* CIntellonDevice::LineFrequencyText(uint8_t flags) {
  static const char* const kTexts[] = {"unknown", "50 Hz", "60 Hz", "(bad value)"};
  return kTexts[flags & 0x03];
}

// Uses bits 2 and 3 of the same flags byte.
const char* CIntellonDevice::ZeroCrossingText(uint8_t flags) {
  static const char* const kTexts[] = {"not yet detected", "detected", "missing", "(bad value)"};
  return kTexts[(flags >> 2) & 0x03];
}

// Speed is bits 0 and 1, the flow control flags are bits 4 and 5, duplex is bit 6. A value of 0x41
// decodes to speed 1 (100), full duplex and no flow control, which is the setting
// EnforcePortSettings wants.
CIntellonDevice::PortBits CIntellonDevice::DecodePortRegister(uint32_t value) {
  PortBits b;
  b.speed = value & 0x03;
  b.txFlowControl = (value >> 4) & 1;
  b.rxFlowControl = (value >> 5) & 1;
  b.fullDuplex = (value >> 6) & 1;
  return b;
}

const char* CIntellonDevice::SpeedText(uint32_t speed) {
  static const char* const kTexts[] = {"10", "100", "Reserved", "error"};
  return kTexts[speed & 0x03];
}

// Clears the speed and both flow control bits (0x33), then sets speed 1 and full duplex (0x41);
// the other bits keep what the chip reported. For example 0x80B2 becomes 0x8080 and then 0x80C1.
// DecodePortRegister must agree with these masks.
uint32_t CIntellonDevice::EnforcedPortValue(uint32_t value) { return (value & ~0x33u) | 0x41u; }

// Judges the shared confirmation record, so it has to run after the request and before another
// receive overwrites the record. The exact length match is what entitles the callers to read their
// payload at fixed offsets. The status byte counts only when checkStatus is set.
bool CIntellonDevice::CheckConfirmation(const char* prefix, int command, uint32_t length, bool checkStatus) {
  const powerline::hpav_confirmation* c = powerline::hpav_get_confirmation();
  if (c->command != static_cast<uint32_t>(command)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << " result operation code BAD (" << c->command << ") !!!");
    return false;
  }
  if (c->length != length) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << " result data length BAD (" << c->length << ") !!!");
    return false;
  }
  if (checkStatus && c->status != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, prefix << " result status BAD (" << static_cast<int>(c->status) << ") !!!");
    return false;
  }
  return true;
}

// Returns 1 when the name was read, else 0; on failure m_manufacturer keeps its former text.
int CIntellonDevice::GetManufacturerInfo() {
  if (!SendOpCode(powerline::kHpavManufacturerInfo, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetManufacturerInfo: Get Manufacturer Info Failed");
    return 0;
  }
  if (!CheckConfirmation("CIntellonDevice::GetManufacturerInfo", powerline::kHpavManufacturerInfo,
                         powerline::kHpavManufacturerLength)) {
    return 0;
  }
  const uint8_t* p = powerline::hpav_get_confirmation()->payload;
  // The length byte is the chip's; the record behind the 64 string bytes is
  // cleared, so up to 128 stays inside it and reads zeros.
  const size_t length = p[0] < 128 ? p[0] : 128;
  m_manufacturer = Field(p + 1, length);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline information: " << m_manufacturer);
  return 1;
}

// Returns 1 only when the chip answered and its version is exactly the expected one. A failed
// request and a wrong version both give 0, so the trace is the only place that tells them apart.
int CIntellonDevice::GetSoftwareVersionInfo(int chipset) {
  if (!SendOpCode(powerline::kHpavSoftwareVersion, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetSoftwareVersionInfo: Get Version Info Failed");
    return 0;
  }
  if (!CheckConfirmation("CIntellonDevice::GetSoftwareVersionInfo", powerline::kHpavSoftwareVersion,
                         powerline::kHpavVersionLength)) {
    return 0;
  }
  // Decoding copies the values out of the shared record, so the result no longer depends on it.
  const SoftwareVersion v = DecodeSoftwareVersion(powerline::hpav_get_confirmation()->payload);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline device CLASS    : 0x" << Hex(v.deviceId, 2));
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline device IDENT    : 0x" << Hex(v.chipIdentity, 8));
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "Powerline SW version      : " << v.version << " (" << static_cast<int>(v.versionLength) << " bytes)");
  // The remaining chip fields are traced for this chipset only, though they are decoded for every
  // one.
  if (chipset == kChipsetAr7420) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline chip revision   : " << v.chipRevision);
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline chip seq. num.  : " << ChipSequenceName(v.chipSequence));
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline chip package    : 0x" << Hex(v.chipPackage, 8));
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline chip options    : 0x" << Hex(v.chipOptions, 8));
  }
  const std::string expected = ExpectedFirmware(chipset);
  // Without an expected text no version can pass, whatever the chip reported.
  if (expected.empty() || v.version != expected) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CIntellonDevice::GetSoftwareVersionInfo() - version check failed (" << v.version << " vs. " << expected
                                                                                  << ")");
    return 0;
  }
  return 1;
}

// Serves the trace alone: nothing is stored, and the result says just whether a confirmation of
// the right shape arrived.
int CIntellonDevice::GetDeviceAttributes() {
  if (!SendOpCode(powerline::kHpavDeviceAttributes, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetDeviceAttributes: Get Device Attributes Failed");
    return 0;
  }
  if (!CheckConfirmation("CIntellonDevice::GetDeviceAttributes", powerline::kHpavDeviceAttributes,
                         powerline::kHpavAttributesLength)) {
    return 0;
  }
  const DeviceAttributes a = DecodeDeviceAttributes(powerline::hpav_get_confirmation()->payload);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Size of the attributes data: " << a.size);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> Device family          : " << a.family);
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "--> Firmware version       : " << a.firmware[0] << "." << a.firmware[1] << "." << a.firmware[2] << "."
                                           << a.firmware[3] << "." << a.firmware[4]);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> Firmware build date    : " << a.buildDate);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> Firmware release type  : " << a.releaseType);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> FLAGS: DRAM type       : " << a.dramType);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> FLAGS: reserved        : " << static_cast<int>(a.reserved));
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> FLAGS: line frequency  : " << LineFrequencyText(a.flags));
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> FLAGS: zero crossing   : " << ZeroCrossingText(a.flags));
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> DRAM size              : " << a.dramSizeMb << " MB");
  FC_TRACE(FC_TRACE_LIFE, kCategory, "--> Authorization mode     : " << static_cast<int>(a.authorizationMode));
  return 1;
}

// Carries both the read and the write of a port register, as the confirmation has the same layout
// for both. When the request or the check fails, the outputs are left untouched, so callers should
// initialise them.
int CIntellonDevice::SendPortSettingRequest(const uint8_t* data, uint32_t* value, uint32_t* speed, uint32_t* duplex,
                                            uint32_t* rxFlowControl, uint32_t* txFlowControl) {
  if (!SendOpCode(powerline::kHpavPortSetting, data)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::SendPortSettingRequest: Send Port setting request failed!");
    return 0;
  }
  if (!CheckConfirmation("GetMiiSettings", powerline::kHpavPortSetting, powerline::kHpavPortSettingLength)) return 0;
  const uint8_t* p = powerline::hpav_get_confirmation()->payload;
  const uint32_t count = HpavLe32(p);
  const uint32_t address = HpavLe32(p + 4);
  *value = HpavLe32(p + 8);
  const PortBits bits = DecodePortRegister(*value);
  *speed = bits.speed;
  *duplex = bits.fullDuplex;
  *rxFlowControl = bits.rxFlowControl;
  *txFlowControl = bits.txFlowControl;
  // Speed 3 is the "error" text of SpeedText. The outputs are already filled by then, but the 0
  // keeps EnforcePortSettings from deriving a new register value from this one.
  if (bits.speed == 3) return 0;
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "Port setting NumReg=" << count << " reg=0x" << Hex(address, 1) << " speed=" << SpeedText(bits.speed)
                                  << " duplex=" << (bits.fullDuplex ? "Full" : "Half")
                                  << " rxFlowCtrl=" << bits.rxFlowControl << " txFlowCtrl=" << bits.txFlowControl
                                  << " val=0x" << Hex(*value, 1));
  return 1;
}

// Brings the six port registers to 100 Mbit/s, full duplex, without flow control. It is best
// effort: a port that gives no usable reading is passed over, and the result is 1 in every case.
// Other chipsets are left alone.
int CIntellonDevice::EnforcePortSettings(int chipset) {
  if (chipset != kChipsetAr7420) return 1;
  for (uint32_t port = 1; port <= 6; ++port) {
    // Ports 1 to 6 lie at register addresses 0x100, 0x200 and so on up to 0x600.
    const uint32_t address = port * 256;
    const powerline::HpavData read = powerline::HpavPortData(2, address, 0);
    uint32_t value = 0, speed = 0, duplex = 0, rx = 0, tx = 0;
    if (!SendPortSettingRequest(read.bytes, &value, &speed, &duplex, &rx, &tx)) continue;
    // A port that is already right is not written, so a repeated call costs only the reads.
    if (speed == 1 && duplex && !rx && !tx) continue;
    const powerline::HpavData write = powerline::HpavPortData(3, address, EnforcedPortValue(value));
    // The new value is built from the one just read, which preserves the unrelated bits. The
    // outcome of the write does not stop the loop.
    SendPortSettingRequest(write.bytes, &value, &speed, &duplex, &rx, &tx);
  }
  return 1;
}

// Reads the image chunk by chunk into data, each request naming the offset reached so far. The two
// chip families differ in command, header and end condition: one ends on a chunk that is not full,
// the other on a total size. What was written before a failure stays in data, and there is no
// result, so the caller has only the buffer to judge by.
void CIntellonDevice::GetPIBContent(int chipset, CIntellonData& data) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline device's PIB loading ...");
  uint32_t offset = 0;
  const int command = chipset == kChipsetAr7420 ? powerline::kHpavModuleRead : powerline::kHpavPibRead;
  // The lengths are header plus full chunk: 6 + 1400 = 1406 and 8 + 1024 = 1032. The check
  // therefore expects a full-sized payload even for the last, partly used chunk.
  const uint32_t length = chipset == kChipsetAr7420 ? powerline::kHpavModuleReadLength : powerline::kHpavPibReadLength;
  uint32_t total = 0;
  for (;;) {
    const powerline::HpavData request = powerline::HpavOffsetData(offset);
    if (!SendOpCode(command, request.bytes)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetPIBContent: Get PIB Content Failed");
      // A failed request leaves at once, without the closing "loaded" trace; the other ways out go
      // through it.
      return;
    }
    if (!CheckConfirmation("CIntellonDevice::GetPIBContent", command, length)) break;
    const uint8_t* p = powerline::hpav_get_confirmation()->payload;
    uint32_t chunk, got;
    const uint8_t* bytes;
    if (chipset == kChipsetAr7420) {
      chunk = HpavLe16(p);
      got = HpavLe32(p + 2);
      bytes = p + 6;
    } else {
      // A zero here keeps the total learned from an earlier chunk.
      if (HpavLe16(p) != 0) total = HpavLe16(p);
      chunk = HpavLe16(p + 2);
      got = HpavLe32(p + 4);
      bytes = p + 8;
    }
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "PIB file content: data offset " << got);
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "PIB file content: data length " << chunk);
    // The chip echoes the offset it answers for. A chunk for another offset ends the read before
    // it can be written to the wrong place.
    if (got != offset) break;
    if (chunk > 0) data.WriteAt(offset, bytes, chunk);
    if (chipset == kChipsetAr7420) {
      // An image of 3000 bytes arrives as 1400, 1400 and 200, and the 200 end the loop after being
      // written. An image of exactly 2800 bytes needs a third, empty chunk to end.
      if (chunk != powerline::kHpavModuleChunk) break;
      offset += chunk;
      // A chip that only ever sends full chunks would grow the buffer
      // without end.
      if (offset >= kMaxPibSize) {
        FC_TRACE(FC_TRACE_ERROR, kCategory,
                 "CIntellonDevice::GetPIBContent: PIB longer than " << kMaxPibSize << " bytes, read stopped");
        break;
      }
    } else {
      if (offset + chunk >= total) {
        // Cuts the padding of the last chunk: with a total of 3000 and full chunks, the third one
        // fills the buffer to 3072 bytes and 72 are dropped.
        data.Resize(total);
        break;
      }
      // An empty chunk would ask for the same offset for ever.
      if (chunk == 0) break;
      offset += chunk;
    }
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline device's PIB loaded (" << data.Size() << " bytes)");
}

// Blocks the calling thread while the programming command runs. With the default services it does
// not return at all, so nothing placed after the call can be relied on to run.
void CIntellonDevice::ReprogramDevice(int chipset, int argument) {
  // The board must not be reset by the watchdog while the chip is being
  // programmed after the station has gone.
  if (m_services.stopProcessWatchdog) {
    m_services.stopProcessWatchdog();
  } else {
    // A missing stopper is only traced; programming goes ahead regardless.
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::ReprogramDevice: no process watchdog stopper installed");
  }
  const platform::Command command = platform::PowerlineReprogramCommand(chipset, argument);
  FC_TRACE(FC_TRACE_BANNER, kCategory, "CIntellonDevice::ReprogramDevice: " << platform::RenderCommand(command));
  platform::CommandResult r = platform::Runner().Run(command, 600000);
  if (!r.ok()) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        "CIntellonDevice::ReprogramDevice: the programming command ended with status " << r.status << " " << r.output);
  }
  // Called after success and failure alike. The default that SetServices installs sleeps for ever.
  m_services.afterReprogram();
}
