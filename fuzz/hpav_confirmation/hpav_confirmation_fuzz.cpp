// Any bytes a chip (or anyone on the powerline segment) sends must decode
// without fault into a record whose payload length is one of the table's,
// and the station's decoders of the payloads must take whatever the record
// then holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "powerline/hpav.h"
#include "powerline/intellondevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  powerline::hpav_confirmation record;
  const int n = powerline::hpav_decode_confirmation(data, size, &record);
  if (n == -2) {
    if (record.length != 0 || record.command != 0) std::abort();
    return 0;
  }
  if (n <= 0 || static_cast<uint32_t>(n) != record.length || record.length > powerline::kHpavMaxPayload ||
      record.kind != 2 || record.valid != 1) {
    std::abort();
  }
  switch (record.command) {
    case powerline::kHpavSoftwareVersion: {
      CIntellonDevice::SoftwareVersion v = CIntellonDevice::DecodeSoftwareVersion(record.payload);
      if (v.version.size() > 253) std::abort();
      break;
    }
    case powerline::kHpavDeviceAttributes: {
      CIntellonDevice::DeviceAttributes a = CIntellonDevice::DecodeDeviceAttributes(record.payload);
      if (a.family.size() > 16 || a.buildDate.size() > 8 || a.releaseType.size() > 12) std::abort();
      CIntellonDevice::LineFrequencyText(a.flags);
      CIntellonDevice::ZeroCrossingText(a.flags);
      break;
    }
    case powerline::kHpavPortSetting:
      CIntellonDevice::SpeedText(CIntellonDevice::DecodePortRegister(powerline::HpavLe32(record.payload + 8)).speed);
      break;
    case powerline::kHpavModuleRead:
      if (powerline::HpavLe16(record.payload) > powerline::kHpavModuleChunk) std::abort();
      break;
    case powerline::kHpavPibRead:
      if (powerline::HpavLe16(record.payload + 2) > powerline::kHpavPibChunk) std::abort();
      break;
    default:
      break;
  }
  return 0;
}
