// The PIB container walk, the AR7420 fields and the PIB objects.
#include "powerline/pib.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/paths.h"
#include "powerline/hpav.h"
#include "powerline/intellondevice.h"
#include "twfc/fctrace.h"

using powerline::HpavLe32;
using powerline::HpavPut32;

namespace {

constexpr const char* kCategory = "ZEL-Powerline-API";

// Addresses the chip must never take: multicast, the vendor's placeholder
// addresses, all zero and all ones.
bool MacRefused(const uint8_t mac[6]) {
  static const uint8_t kRefused[][6] = {
      {0x00, 0xB0, 0x52, 0x00, 0x00, 0x01}, {0x00, 0xB0, 0x52, 0x00, 0x00, 0x02}, {0x00, 0xB0, 0x52, 0x00, 0x00, 0x03},
      {0x00, 0xB0, 0x52, 0x00, 0x00, 0x04}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
  };
  if (mac[0] & 1) return true;
  for (const auto& refused : kRefused) {
    if (std::memcmp(mac, refused, 6) == 0) return true;
  }
  return false;
}

uint32_t Word(const uint8_t* header, size_t index) { return HpavLe32(header + 4 * index); }

// An image [offset, offset + length) that lies inside the buffer, checked
// without overflow.
bool Inside(size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

}  // namespace

namespace PIBVer4_3 {

uint16_t GetApiVersion() { return static_cast<uint16_t>(kMajor | (kMinor << 8)); }

uint32_t Checksum32(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum ^= HpavLe32(bytes + 4 * i);
  return ~sum;
}

int CheckImageChain(const uint8_t* data, size_t size) {
  // A chain can hold no more headers than the buffer: a longer one loops.
  const size_t maxHeaders = size / kHeaderSize;
  uint64_t at = 0;
  for (size_t n = 0; n < maxHeaders; ++n) {
    if (!Inside(size, at, kHeaderSize)) return kInvalid;
    const uint8_t* header = data + at;
    if (Checksum32(header, kWordHeaderChecksum) != Word(header, kWordHeaderChecksum)) return kInvalid;
    const uint32_t offset = Word(header, kWordImageOffset);
    const uint32_t length = Word(header, kWordImageLength);
    if (offset % 4 != 0 || length % 4 != 0 || !Inside(size, offset, length)) return kInvalid;
    if (Checksum32(data + offset, length / 4) != Word(header, kWordImageChecksum)) return kInvalid;
    const uint32_t next = Word(header, kWordNextHeader);
    if (next == kEndOfChain) return kOk;
    at = next;
  }
  return kInvalid;
}

int FindRecord(const uint8_t* data, size_t size, size_t offset, size_t length, uint32_t type, uint32_t* value) {
  if (!Inside(size, offset, length)) return kInvalid;
  const uint8_t* image = data + offset;
  uint64_t at = 0;
  // Every record takes at least its 8-byte head, so the walk ends.
  while (at + 8 <= length) {
    const uint32_t recordType = HpavLe32(image + at);
    const uint32_t recordLength = HpavLe32(image + at + 4);
    if (recordLength > length - at - 8) return kInvalid;
    if (recordType == type) {
      if (recordLength < 4) return kInvalid;
      *value = HpavLe32(image + at + 8);
      return kOk;
    }
    at += 8 + static_cast<uint64_t>(recordLength);
  }
  return kNotValid;
}

bool FieldsValid(const uint8_t* p) {
  if (p[kMacOffset] & 1) return false;
  if (p[kCcoSelectionOffset] > 4 || p[245] > 2 || p[246] > 2) return false;
  if (((p[254] >> 4) & 0x03) > 1 || (p[254] & 0xC0) != 0) return false;
  if (p[kMduConfigurationOffset] == 1 && p[kMduRoleOffset] > 1) return false;
  if (p[265] == 255 || p[266] > 3) return false;
  if (p[266] == 0) {
    for (size_t i = 268; i <= 283; ++i) {
      if (p[i] != 0) return false;
    }
    if (p[267] == 1) return false;
  }
  if (std::memchr(p + 292, 0, 16) == nullptr) return false;
  const uint8_t entries = p[kTableOffset];
  if (entries > 32) return false;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = p + kTableOffset + 1 + 5 * i;
    if (e[3] > 32 || e[4] > 1) return false;
  }
  return true;
}

int Open(const uint8_t* data, size_t size, PibState* state) {
  *state = PibState();
  if (CheckImageChain(data, size) != kOk) return kInvalid;
  const uint8_t* first = data;
  uint32_t major = 0, minor = 0;
  int rc = FindRecord(data, size, Word(first, kWordImageOffset), Word(first, kWordImageLength), kRecordMajor, &major);
  if (rc != kOk) return rc;
  rc = FindRecord(data, size, Word(first, kWordImageOffset), Word(first, kWordImageLength), kRecordMinor, &minor);
  if (rc != kOk) return rc;
  state->major = static_cast<uint8_t>(major);
  state->minor = static_cast<uint8_t>(minor);
  // The chain check has seen this header inside the buffer.
  const uint32_t pibHeader = Word(first, kWordNextHeader);
  if (pibHeader == kEndOfChain) return kNoPib;
  const uint8_t* header = data + pibHeader;
  state->present = true;
  state->offset = Word(header, kWordImageOffset);
  const uint32_t length = Word(header, kWordImageLength);
  state->length = static_cast<uint16_t>(length);
  state->checksum = Word(header, kWordImageChecksum);
  state->valid = false;
  if (state->major != kMajor || state->minor != kMinor) return kWrongVersion;
  if (length != kPibLength) return kWrongLength;
  if (!FieldsValid(data + state->offset)) return kInvalid;
  state->valid = true;
  return kOk;
}

void UpdateChecksums(uint8_t* data, size_t size) {
  const size_t maxHeaders = size / kHeaderSize;
  uint64_t at = 0;
  // Images first, then headers: a header's checksum covers its image's.
  for (int pass = 0; pass < 2; ++pass) {
    at = 0;
    for (size_t n = 0; n < maxHeaders && Inside(size, at, kHeaderSize); ++n) {
      uint8_t* header = data + at;
      if (pass == 0) {
        const uint32_t offset = Word(header, kWordImageOffset);
        const uint32_t length = Word(header, kWordImageLength);
        if (Inside(size, offset, length)) {
          HpavPut32(header + 4 * kWordImageChecksum, Checksum32(data + offset, length / 4));
        }
      } else {
        HpavPut32(header + 4 * kWordHeaderChecksum, Checksum32(header, kWordHeaderChecksum));
      }
      const uint32_t next = Word(header, kWordNextHeader);
      if (next == kEndOfChain) break;
      at = next;
    }
  }
}

}  // namespace PIBVer4_3

// ---- CPIBAPI_ar7420 ----

int CPIBAPI_ar7420::Open(const std::vector<uint8_t>& container) {
  return PIBVer4_3::Open(container.data(), container.size(), &m_state);
}

int CPIBAPI_ar7420::Access(const std::vector<uint8_t>& container) const {
  if (!m_state.present || !Inside(container.size(), m_state.offset, PIBVer4_3::kPibLength)) {
    return PIBVer4_3::kNoPib;
  }
  if (m_state.major != PIBVer4_3::kMajor || m_state.minor != PIBVer4_3::kMinor) return PIBVer4_3::kWrongAccessVersion;
  if (m_state.length != PIBVer4_3::kPibLength) return PIBVer4_3::kWrongLength;
  if (!m_state.valid) return PIBVer4_3::kNotValid;
  return PIBVer4_3::kOk;
}

int CPIBAPI_ar7420::WriteByte(std::vector<uint8_t>& container, size_t offset, uint8_t value) {
  container[m_state.offset + offset] = value;
  return PIBVer4_3::kOk;
}

int CPIBAPI_ar7420::SetMacAddress(std::vector<uint8_t>& container, const uint8_t mac[6]) {
  if (int rc = Access(container)) return rc;
  if (MacRefused(mac)) return PIBVer4_3::kOutOfRange;
  std::memcpy(container.data() + m_state.offset + PIBVer4_3::kMacOffset, mac, 6);
  PIBVer4_3::UpdateChecksums(container.data(), container.size());
  return PIBVer4_3::kOk;
}

int CPIBAPI_ar7420::SetMduRole(std::vector<uint8_t>& container, int role) {
  if (int rc = Access(container)) return rc;
  if (role < 0 || role > 1) return PIBVer4_3::kOutOfRange;
  WriteByte(container, PIBVer4_3::kMduRoleOffset, static_cast<uint8_t>(role));
  WriteByte(container, PIBVer4_3::kMduConfigurationOffset, 1);
  PIBVer4_3::UpdateChecksums(container.data(), container.size());
  return PIBVer4_3::kOk;
}

int CPIBAPI_ar7420::SetUnicastPriority(std::vector<uint8_t>& container, int deviceType) {
  if (int rc = Access(container)) return rc;
  WriteByte(container, PIBVer4_3::kUnicastPriorityOffset, deviceType != 0 ? 2 : 1);
  PIBVer4_3::UpdateChecksums(container.data(), container.size());
  return PIBVer4_3::kOk;
}

int CPIBAPI_ar7420::SetMduStaticSnid(std::vector<uint8_t>& container, int deviceType, int snid) {
  if (int rc = Access(container)) return rc;
  const int value = deviceType != 0 ? snid : 0;
  if (value < 0 || value > 15) return PIBVer4_3::kOutOfRange;
  WriteByte(container, PIBVer4_3::kMduStaticSnidOffset, static_cast<uint8_t>(value));
  PIBVer4_3::UpdateChecksums(container.data(), container.size());
  return PIBVer4_3::kOk;
}

int CPIBAPI_ar7420::SetCcoSelection(std::vector<uint8_t>& container, int deviceType) {
  if (int rc = Access(container)) return rc;
  WriteByte(container, PIBVer4_3::kCcoSelectionOffset, deviceType != 0 ? 2 : 1);
  PIBVer4_3::UpdateChecksums(container.data(), container.size());
  return PIBVer4_3::kOk;
}

int CPIBAPI_ar7420::SetUserHfid(std::vector<uint8_t>& container) {
  if (int rc = Access(container)) return rc;
  uint8_t* field = container.data() + m_state.offset + PIBVer4_3::kUserHfidOffset;
  std::memset(field, 0, PIBVer4_3::kUserHfidSize);
  std::memcpy(field, PIBVer4_3::kExpectedUserHfid, std::strlen(PIBVer4_3::kExpectedUserHfid));
  PIBVer4_3::UpdateChecksums(container.data(), container.size());
  return PIBVer4_3::kOk;
}

uint32_t CPIBAPI_ar7420::Checksum(const uint8_t* bytes, size_t count) const {
  return PIBVer4_3::Checksum32(bytes, count);
}

void CPIBAPI_ar7420::Dump(std::ostream& out, const std::vector<uint8_t>& container) const {
  const bool readable = Access(container) == PIBVer4_3::kOk;
  const uint8_t* p = readable ? container.data() + m_state.offset : nullptr;
  out << "\n";
  if (p) {
    out << "MAC(" << powerline::FormatMacAddress(p + PIBVer4_3::kMacOffset) << ")";
  } else {
    out << "MAC(??:??:??:??:??:??)";
  }
  out << "\n";
  if (!p) {
    out << "MDURole(???)";
  } else if (p[PIBVer4_3::kMduConfigurationOffset] != 1) {
    out << "MDURole(N/A)";
  } else {
    const uint8_t role = p[PIBVer4_3::kMduRoleOffset];
    out << "MDURole(" << (role == 0 ? "SLAVE" : role == 1 ? "MASTER" : "none") << ")";
  }
  out << "\n";
  if (p) {
    const uint8_t* q = p + PIBVer4_3::kUnicastPriorityOffset;
    out << "Priority(UNICAST=" << int(q[0]) << ", MULTICAST=" << int(q[1]) << ", IGMP_MLD=" << int(q[2])
        << ", AV_STREAM=" << int(q[3]) << ")";
  } else {
    out << "Priority(???)";
  }
  out << "\n";
  if (p) {
    const uint8_t* t = p + PIBVer4_3::kPriorityTtlOffset;
    out << "PriorityTTL_us(CA0=" << HpavLe32(t) << ", CA1=" << HpavLe32(t + 4) << ", CA2=" << HpavLe32(t + 8)
        << ", CA3=" << HpavLe32(t + 12) << ", MME=" << HpavLe32(p + PIBVer4_3::kMmeTtlOffset) << ")";
  } else {
    out << "PriorityTTL_us(???)";
  }
  out << "\n";
  if (p) {
    out << "MDUStaticSNID(" << int(p[PIBVer4_3::kMduStaticSnidOffset]) << ")";
  } else {
    out << "MDUStaticSNID(???)";
  }
  out << "\n";
  if (p) {
    static const char* const kSelections[] = {"AUTO", "NEVER", "ALWAYS", "USER_APPOINTED", "COVERT_CCO"};
    const uint8_t selection = p[PIBVer4_3::kCcoSelectionOffset];
    out << "CCoSelection(" << (selection <= 4 ? kSelections[selection] : "unknown") << ")";
  } else {
    out << "CCoSelection(???)";
  }
  out << "\n";
  if (p) {
    const char* hfid = reinterpret_cast<const char*>(p + PIBVer4_3::kUserHfidOffset);
    size_t n = 0;
    while (n < PIBVer4_3::kUserHfidSize && hfid[n] != 0) ++n;
    out << "HFID_User(" << std::string(hfid, n) << ")";
  } else {
    out << "HFID_User(???)";
  }
  out << "\n"
      << "API version(" << int(PIBVer4_3::kMajor) << "-" << int(PIBVer4_3::kMinor) << "-" << 0 << ")";
  out << "\n";
  if (m_state.present) {
    out << "PIB version(" << int(m_state.major) << "-" << int(m_state.minor) << "-" << 0 << ")";
  } else {
    out << "PIB version(0-0-0)";
  }
  out << "\n"
      << "Size(" << m_state.length << "/" << PIBVer4_3::kPibCapacity << ")";
}

// ---- CPowerlinePIB ----

CPowerlinePIB::CPowerlinePIB(int chipset) : m_chipset(chipset) {
  if (chipset == CIntellonDevice::kChipsetAr7420) m_api = std::make_unique<CPIBAPI_ar7420>();
}

CPowerlinePIB::~CPowerlinePIB() = default;

std::string CPowerlinePIB::ReferencePath(int chipset) {
  return platform::BoardPath(chipset == CIntellonDevice::kChipsetInt6400 ? "/usr/sbin/int6400/int6400.pib"
                                                                         : "/usr/sbin/ar7420/ar7420.pib");
}

bool CPowerlinePIB::CreateApi() {
  m_valid = m_api && m_api->Open(m_bytes) == PIBVer4_3::kOk;
  FC_TRACE(FC_TRACE_LIFE, kCategory, "PIB API created from PIB file is " << (m_valid ? "OK" : "BAD") << " !!!");
  return m_valid;
}

int CPowerlinePIB::SetMacAddress(const uint8_t mac[6]) { return m_api && m_api->SetMacAddress(m_bytes, mac) == 0; }
int CPowerlinePIB::SetMduRole(int role) { return m_api && m_api->SetMduRole(m_bytes, role) == 0; }
int CPowerlinePIB::SetUnicastPriority(int deviceType) {
  return m_api && m_api->SetUnicastPriority(m_bytes, deviceType) == 0;
}
int CPowerlinePIB::SetMduStaticSnid(int deviceType, int snid) {
  return m_api && m_api->SetMduStaticSnid(m_bytes, deviceType, snid) == 0;
}
int CPowerlinePIB::SetCcoSelection(int deviceType) { return m_api && m_api->SetCcoSelection(m_bytes, deviceType) == 0; }
int CPowerlinePIB::SetUserHfid() { return m_api && m_api->SetUserHfid(m_bytes) == 0; }

uint32_t CPowerlinePIB::Checksum() const { return PIBVer4_3::Checksum32(m_bytes.data(), m_bytes.size() / 4); }

void CPowerlinePIB::Dump(std::ostream& stream) const {
  if (m_valid && m_api) {
    m_api->Dump(stream, m_bytes);
  } else {
    stream << "***** PIB ERROR *****";
  }
}

std::string CPowerlinePIB::DumpText() const {
  std::ostringstream text;
  Dump(text);
  return text.str();
}

// ---- The update decision ----

void CIntellonDevice::UpdatePIB(int deviceType, int snid, int chipset) {
  CPowerlinePIB reference(chipset);
  reference.ReadFromFile();
  if (!reference.CreateApi()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "The PIB file present in the ROOTFS is corrupted, so it cannot be used with the powerline device ("
                 << GetDeviceMacText() << ") !!!");
    return;
  }
  static const char* const steps[] = {
      "Failed to update the PIB file's MAC address using the device PIB's MAC address !!!",
      "Failed to update the PIB file's MDU role based on the device type !!!",
      "Failed to update the PIB file's unicast priority based on the device type !!!",
      "Failed to update the PIB file's MDU static SNID based on the device type !!!",
      "Failed to update the PIB file's CCo selection based on the device type !!!",
      "Failed to update the PIB file's user HFID based on the device type !!!",
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    int ok = 0;
    switch (i) {
      case 0:
        ok = reference.SetMacAddress(m_chipMac);
        break;
      case 1:
        ok = reference.SetMduRole(deviceType);
        break;
      case 2:
        ok = reference.SetUnicastPriority(deviceType);
        break;
      case 3:
        ok = reference.SetMduStaticSnid(deviceType, snid);
        break;
      case 4:
        ok = reference.SetCcoSelection(deviceType);
        break;
      default:
        ok = reference.SetUserHfid();
        break;
    }
    if (!ok) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, steps[i]);
      return;
    }
  }
  CPowerlinePIB device(chipset);
  GetPIBContent(chipset, device);
  if (!device.CreateApi()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "The PIB file retrieved from the powerline device is corrupted, so the latter cannot be updated !!!");
    return;
  }
  char sum[16];
  std::snprintf(sum, sizeof(sum), "%08x", reference.Checksum());
  const std::string referenceDump = reference.DumpText();
  const std::string deviceDump = device.DumpText();
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "Updated PIB file's info (checksum 0x" << sum << ")");
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "--> " << referenceDump);
  std::snprintf(sum, sizeof(sum), "%08x", device.Checksum());
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "Device PIB's info (checksum 0x" << sum << ")");
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "--> " << deviceDump);
  if (referenceDump == deviceDump) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "Powerline device's PIB is already up to date (i.e. fields comparison tests passed) !!!");
    return;
  }
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "Powerline device's PIB is not up to date according to its fields, so it needs to be updated ...");
  ReprogramDevice(chipset, snid);
}
