// What the chip sees of the powerline network: the link status, the network
// it belongs to, the coordinator (CCo), its chipset and serial number, and
// the rates of the link to it that become the display's signal bars.
#include <cstdio>
#include <cstring>

#include "powerline/intellondevice.h"
#include "twfc/fctrace.h"

using powerline::HpavLe16;
using powerline::HpavLe32;

namespace {

constexpr const char* kCategory = "ZEL-Powerline-API";
// The station records of an answer lie in the 1504 bytes after the count.
constexpr size_t kNetworkBytes = powerline::kHpavNetworkInfoLength - 1;
// The header size is where the first station record starts, counted from the start of the entry.
// In 1504 bytes version 0 has room for 99 records ((1504 - 18) / 15) and version 1 for 61 ((1504 -
// 32) / 24).
constexpr size_t kV0EntryHeader = 18;
constexpr size_t kV0RecordSize = 15;
constexpr size_t kV1EntryHeader = 32;
constexpr size_t kV1RecordSize = 24;
// The serial number and the custom version text in the coordinator's PIB
// (the module read's first chunk).
constexpr size_t kSerialOffset = 996;
constexpr size_t kSerialSize = 64;
constexpr size_t kCustomVersionOffset = 1076;
constexpr size_t kCustomVersionSize = 64;
constexpr size_t kDiagnosticEntries = 5;
// One entry is 7 bytes of network ID, four single bytes, a 2-byte beacon offset, a 6-byte MAC
// address, a 2-byte rate and eight counter bytes: 29 in all.
constexpr size_t kDiagnosticEntrySize = 29;

// Two digits per byte without separators, so the bytes 0x0a 0xff give "0aff". The buffer holds the
// two digits and the terminating zero.
std::string HexBytes(const uint8_t* bytes, size_t n) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", bytes[i]);
    text += two;
  }
  return text;
}

std::string Hex2(uint8_t value) { return HexBytes(&value, 1); }

// Text of a fixed-size field up to its first zero byte.
std::string Field(const uint8_t* bytes, size_t size) {
  // The size is tested before the byte is read, so a field without a zero byte yields all its
  // bytes and a size of 0 reads nothing.
  size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

const char* CIntellonDevice::RoleText(uint8_t role) {
  switch (role) {
    case 0:
      return "STATION";
    case 1:
      return "PROXY";
    case 2:
      return "CCO";
    default:
      return "reserved";
  }
}

// A rate of 0 on one side does not blank the bars while the other side has one: 40 and 60 give 40,
// 40 and 0 give 40, and only 0 and 0 give 0.
int CIntellonDevice::SignalRate(int tx, int rx) {
  const int low = tx < rx ? tx : rx;
  const int high = tx < rx ? rx : tx;
  return low == 0 ? high : low;
}

namespace {

// Where the two answer versions keep the fields of an entry and of its
// station records: the versions differ only in these places and in the
// width of a record's rates.
struct EntryLayout {
  // These offsets count from the start of the entry, which is the byte after the network count; tx
  // and rx below count from the start of a record. The tables are filled by position, so a
  // reordered member needs both tables changed.
  size_t snid, tei, role, ccoMac, ccoTei, stationCount;
  size_t header, record, tx, rx;
  bool wideRates;
};
constexpr EntryLayout kV0Layout{7, 8, 9, 10, 16, 17, kV0EntryHeader, kV0RecordSize, 13, 14, false};
constexpr EntryLayout kV1Layout{9, 10, 15, 16, 22, 26, kV1EntryHeader, kV1RecordSize, 16, 20, true};

// Decodes the first entry only, whatever the count byte says. With a count of 0 it returns false
// and leaves entry as it was. The payload must have the full network information length, because
// the bound in the loop is that length and not what the chip really filled.
bool DecodeNetworkEntry(const uint8_t* payload, const EntryLayout& layout, CIntellonDevice::NetworkEntry* entry) {
  if (payload[0] == 0) return false;
  const uint8_t* e = payload + 1;
  std::memcpy(entry->nid, e, 7);
  entry->snid = e[layout.snid];
  entry->tei = e[layout.tei];
  entry->role = e[layout.role];
  std::memcpy(entry->ccoMac, e + layout.ccoMac, 6);
  entry->ccoTei = e[layout.ccoTei];
  entry->stationCount = e[layout.stationCount];
  // The caller may reuse one entry for several answers, so records of the previous answer have to
  // go first.
  entry->stations.clear();
  // A count larger than the answer can hold reads no record past its end.
  for (size_t i = 0; i < entry->stationCount; ++i) {
    // In version 0, record 98 lies at 18 + 98 * 15 = 1488 and ends at 1503, so it is read; record
    // 99 would end at 1518 and stops the loop. stationCount keeps the reported number, so loops
    // over the records must use the size of stations instead.
    const size_t at = layout.header + i * layout.record;
    if (at + layout.record > kNetworkBytes) break;
    CIntellonDevice::StationRecord r;
    std::memcpy(r.mac, e + at, 6);
    // Version 0 carries a rate in one byte, so it can't exceed 255; version 1 uses 16 bits in
    // little-endian order.
    r.tx = layout.wideRates ? HpavLe16(e + at + layout.tx) : e[at + layout.tx];
    r.rx = layout.wideRates ? HpavLe16(e + at + layout.rx) : e[at + layout.rx];
    entry->stations.push_back(r);
  }
  return true;
}

}  // namespace

bool CIntellonDevice::DecodeNetworkEntryV0(const uint8_t* payload, NetworkEntry* entry) {
  return DecodeNetworkEntry(payload, kV0Layout, entry);
}

bool CIntellonDevice::DecodeNetworkEntryV1(const uint8_t* payload, NetworkEntry* entry) {
  return DecodeNetworkEntry(payload, kV1Layout, entry);
}

// Forgets the coordinator's address, the station count and the rates, but keeps the chipset, the
// serial number and m_ccoChanged. With the address zeroed, the next coordinator that is learned
// counts as a change. It takes m_ccoMutex itself, so a caller must not hold it.
void CIntellonDevice::ClearNetwork() {
  std::lock_guard<std::mutex> lock(m_ccoMutex);
  m_stationCount = 0;
  std::memset(m_ccoMac, 0, 6);
  m_txRate = 0;
  m_rxRate = 0;
}

// Both versions are held to the same payload length, which is what lets the decoder read up to
// kNetworkBytes after the count byte.
bool CIntellonDevice::CheckNetworkConfirmation(const char* prefix, int command) {
  return CheckConfirmation(prefix, command, powerline::kHpavNetworkInfoLength);
}

// A failed request or a bad confirmation returns false but keeps the coordinator learned earlier;
// only an answer with no network or several clears it. The payload is the shared confirmation
// record, so it is decoded before another request can overwrite it.
bool CIntellonDevice::GetNetworkInfo(NetworkEntry* entry) {
  if (!SendOpCode(powerline::kHpavNetworkInfo, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetNetworkInfo: Get Network Info Failed");
    return false;
  }
  if (!CheckNetworkConfirmation("CIntellonDevice::GetNetworkInfo", powerline::kHpavNetworkInfo)) return false;
  return TakeNetworkAnswer(powerline::hpav_get_confirmation()->payload, false, entry);
}

// Asks the coordinator last learned from a network answer, so GetNetworkInfo has to succeed first;
// until then the address is all zero. The address is copied out so that the lock is free during
// the request, which can take seconds when the peer is silent.
bool CIntellonDevice::GetNetworkInfoV2(NetworkEntry* entry) {
  uint8_t cco[6];
  {
    std::lock_guard<std::mutex> lock(m_ccoMutex);
    std::memcpy(cco, m_ccoMac, 6);
  }
  SetPeerMacAddress(cco);
  if (!SendOpCodeToPeerDevice(powerline::kHpavNetworkInfoV1, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetNetworkInfoV2: Get Network Info Failed");
    return false;
  }
  if (!CheckNetworkConfirmation(" GetNetworkInfoV2", powerline::kHpavNetworkInfoV1)) return false;
  return TakeNetworkAnswer(powerline::hpav_get_confirmation()->payload, true, entry);
}

bool CIntellonDevice::TakeNetworkAnswer(const uint8_t* p, bool v2, NetworkEntry* entry) {
  // Some lines of the second request name it; those of the first stay as
  // they have always been logged.
  const char* const request = v2 ? "CIntellonDevice::GetNetworkInfoV2" : "CIntellonDevice::GetNetworkInfo";
  if (p[0] == 0) {
    if (v2) FC_TRACE(FC_TRACE_VERBOSE, kCategory, request << ": networks->NUMAVLNS:" << int(p[0]));
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "NID     0x" << HexBytes(p + 1, 7));
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "This powerline device doesn't take part of any logical network !!!");
    ClearNetwork();
    return false;
  }
  // Only one network can be represented by the members, so several are treated like none: the old
  // coordinator and rates are dropped rather than one network being picked.
  if (p[0] > 1) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             request << ": This powerline device takes part of too many logical networks (not supported) !!!");
    ClearNetwork();
    return false;
  }
  // The result needs no check, since the count is exactly 1 here and the decoder fails only on 0.
  DecodeNetworkEntry(p, v2 ? kV1Layout : kV0Layout, entry);
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           (v2 ? std::string(request) + ": " : std::string())
               << "This powerline device takes part of one logical network !!!");
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "NID     0x" << HexBytes(entry->nid, 7));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "SNID    0x" << Hex2(entry->snid));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "TEI     0x" << Hex2(entry->tei));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "ROLE    " << RoleText(entry->role));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, (v2 ? "CCO_MACADDR 0x" : "CCO_MAC 0x") << HexBytes(entry->ccoMac, 6));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CCO_TEI 0x" << Hex2(entry->ccoTei));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "NUMSTAS " << Hex2(static_cast<uint8_t>(entry->stationCount)));
  std::lock_guard<std::mutex> lock(m_ccoMutex);
  m_stationCount = entry->stationCount;
  if (std::memcmp(m_ccoMac, entry->ccoMac, 6) != 0) {
    FC_TRACE(v2 ? FC_TRACE_VERBOSE : FC_TRACE_DETAIL, kCategory,
             "WARNING: MMC changes from '" << powerline::FormatMacAddress(m_ccoMac) << "' !!!!!");
    std::memcpy(m_ccoMac, entry->ccoMac, 6);
    FC_TRACE(v2 ? FC_TRACE_VERBOSE : FC_TRACE_BANNER, kCategory, "MMC=" << powerline::FormatMacAddress(m_ccoMac));
    // Arms UpdateCCOSerialNumber, which reads the serial number only while this flag is set and
    // clears it after a successful read.
    m_ccoChanged = true;
  }
  return true;
}

// The outs are filled for every record, also for those of other stations. The result is 1 for such
// a record and 0 for the station's own link, whether or not its rates changed.
int CIntellonDevice::StoreStation(const StationRecord& record, uint8_t mac[6], int* tx, int* rx, bool v2) {
  std::memcpy(mac, record.mac, 6);
  *tx = record.tx;
  *rx = record.rx;
  int rate = 0;
  {
    std::lock_guard<std::mutex> lock(m_ccoMutex);
    // The local chip lists its peers (the coordinator among them); the
    // coordinator lists its stations (this station's chip among them).
    const uint8_t* reference = v2 ? m_chipMac : m_ccoMac;
    if (std::memcmp(record.mac, reference, 6) != 0) return 1;
    // Re-arms the link-loss notice in GetPowerlineLinkStatus. It comes before the comparison of
    // the rates, so a record with unchanged rates re-arms it too.
    m_linkDownNotified = false;
    if (record.tx == m_txRate && record.rx == m_rxRate) return 0;
    m_txRate = record.tx;
    m_rxRate = record.rx;
    rate = SignalRate(record.tx, record.rx);
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           (v2 ? "StoreStationInfoV2" : "StoreStationInfo")
               << " Update uiUpdateSignalStrength txBw:" << record.tx << " rxBw:" << record.rx);
  // Posted after the lock is released, because the service is a call out and m_ccoMutex must stay
  // a leaf lock. That is why the rate is worked out into a local first.
  m_services.postSignalStrength(rate);
  return 0;
}

int CIntellonDevice::StoreStationInfo(const StationRecord& record, uint8_t mac[6], int* tx, int* rx) {
  return StoreStation(record, mac, tx, rx, false);
}

int CIntellonDevice::StoreStationInfoV2(const StationRecord& record, uint8_t mac[6], int* tx, int* rx) {
  return StoreStation(record, mac, tx, rx, true);
}

// The result tells whether the query worked, not whether the link is up; on 0 the caller's link is
// left unwritten. Any payload value other than 1 counts as down.
int CIntellonDevice::GetPowerlineLinkStatus(bool* link) {
  if (!SendOpCode(powerline::kHpavLinkStatus, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetPowerlineLinkStatus: Get Powerline Link Status Failed");
    return 0;
  }
  if (!CheckConfirmation("CIntellonDevice::GetPowerlineLinkStatus", powerline::kHpavLinkStatus, 1)) return 0;
  const uint8_t value = powerline::hpav_get_confirmation()->payload[0];
  *link = value == 1;
  if (*link != m_lastLinkStatus) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "Powerline status:" << (*link ? "UP" : "DOWN") << " val=" << static_cast<int>(value));
    m_lastLinkStatus = *link;
  }
  // Posts -1 once per loss, however often the link is polled. The flag is reset by a matching
  // record in StoreStation and not by the link coming up, so a link that flaps with no such record
  // in between posts nothing more.
  if (!*link && !m_linkDownNotified) {
    m_linkDownNotified = true;
    {
      std::lock_guard<std::mutex> lock(m_ccoMutex);
      // No decoded rate is negative, so after a loss the first record of the own link differs from
      // -1 and brings the bars back even when its rates are the old ones.
      m_txRate = -1;
      m_rxRate = -1;
    }
    m_services.postSignalStrength(-1);
  }
  return 1;
}

int CIntellonDevice::DetectCCOChipset() {
  uint8_t cco[6];
  {
    std::lock_guard<std::mutex> lock(m_ccoMutex);
    // Set to unknown before the request, so every failure path leaves it so and other threads read
    // unknown while the answer is awaited. The result 3 for no answer is only returned, never
    // stored.
    m_ccoChipset = kChipsetUnknown;
    std::memcpy(cco, m_ccoMac, 6);
  }
  SetPeerMacAddress(cco);
  if (!SendOpCodeToPeerDevice(powerline::kHpavSoftwareVersion, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::DetectCCOChipset: Get Version Info Failed");
    return 3;
  }
  if (!CheckConfirmation("CIntellonDevice::DetectCCOChipset", powerline::kHpavSoftwareVersion,
                         powerline::kHpavVersionLength)) {
    return kChipsetUnknown;
  }
  const SoftwareVersion v = DecodeSoftwareVersion(powerline::hpav_get_confirmation()->payload);
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Powerline device CLASS    : 0x" << Hex2(v.deviceId));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "Powerline SW version      : " << v.version << " (" << static_cast<int>(v.versionLength) << " bytes)");
  std::lock_guard<std::mutex> lock(m_ccoMutex);
  if (v.deviceId == 3) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "CIntellonDevice::DetectCCOChipset: CHIPSET_INT6400");
    m_ccoChipset = kChipsetInt6400;
  } else if (v.deviceId == 0x20) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "CIntellonDevice::DetectCCOChipset: CHIPSET_QCA7420");
    m_ccoChipset = kChipsetAr7420;
    // Set even when the address is the same, so each detection of this chipset leads to a fresh
    // read of the serial number.
    m_ccoChanged = true;
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::DetectCCOChipset: unknown");
    m_ccoChipset = kChipsetUnknown;
  }
  return m_ccoChipset;
}

int CIntellonDevice::GetCCOChipset() const {
  std::lock_guard<std::mutex> lock(m_ccoMutex);
  return m_ccoChipset;
}

// The address, the rates and m_ccoChanged stay. UpdateCCOSerialNumber then does nothing until
// DetectCCOChipset has found an AR7420 again.
void CIntellonDevice::ClearCCOPresence() {
  std::lock_guard<std::mutex> lock(m_ccoMutex);
  m_ccoChipset = kChipsetUnknown;
  m_ccoSerialNumber.clear();
}

int CIntellonDevice::UpdateCCOSerialNumber() {
  uint8_t cco[6];
  {
    std::lock_guard<std::mutex> lock(m_ccoMutex);
    // A result of 0 therefore also means that there was nothing to read. After a failed read
    // m_ccoChanged is still set, so the next call tries again.
    if (m_ccoChipset != kChipsetAr7420 || !m_ccoChanged) return 0;
    std::memcpy(cco, m_ccoMac, 6);
  }
  SetPeerMacAddress(cco);
  const powerline::HpavData request = powerline::HpavOffsetData(0);
  if (!SendOpCodeToPeerDevice(powerline::kHpavModuleRead, request.bytes)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "Powerline chip failed to send the OPCODE '" << powerline::kHpavModuleRead << "' to the powerline device ("
                                                          << GetPeerMacText() << ") !!!");
    return 0;
  }
  if (!CheckConfirmation("CIntellonDevice::UpdateCCOSerialNumber", powerline::kHpavModuleRead,
                         powerline::kHpavModuleReadLength)) {
    return 0;
  }
  const uint8_t* p = powerline::hpav_get_confirmation()->payload;
  // The answer starts with a 2-byte length and a 4-byte offset, both little-endian; the PIB bytes
  // follow at 6.
  const uint32_t length = HpavLe16(p);
  const uint32_t offset = HpavLe32(p + 2);
  const uint8_t* data = p + 6;
  if (length < 1 || length > powerline::kHpavModuleChunk) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CIntellonDevice::UpdateCCOSerialNumber PIB file content: mismatch data length "
                 << length << "/" << powerline::kHpavModuleChunk);
    return 0;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "CIntellonDevice::UpdateCCOSerialNumber PIB file content: data length: " << length << "/"
                                                                                    << powerline::kHpavModuleChunk);
  // The serial number and version positions count from the start of the PIB, so they fit only a
  // chunk that begins at offset 0.
  if (offset != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::UpdateCCOSerialNumber mismatch data offset" << offset);
    return 0;
  }
  // Only the bytes the chip sent count: a short chunk leaves the fields
  // beyond its end out (the record's rest is stale or zero).
  auto within = [length](size_t at, size_t size) -> size_t {
    // Tested first because the subtraction below is unsigned and would wrap. With a length of 1000
    // the serial number gets 1000 - 996 = 4 bytes and the custom version, at 1076, gets none.
    if (at >= length) return 0;
    return length - at < size ? length - at : size;
  };
  const std::string serial = Field(data + kSerialOffset, within(kSerialOffset, kSerialSize));
  const std::string custom = Field(data + kCustomVersionOffset, within(kCustomVersionOffset, kCustomVersionSize));
  {
    std::lock_guard<std::mutex> lock(m_ccoMutex);
    // A chunk that ends before the field stores an empty text, and this still counts as read: the
    // flag is cleared and the result is 1.
    m_ccoSerialNumber = serial;
    m_ccoChanged = false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CIntellonDevice::UpdateCCOSerialNumber: CCo Serial Number: " << serial);
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CIntellonDevice::UpdateCCOSerialNumber: PIB custom version: " << custom);
  return 1;
}

// The answer is only logged and nothing is kept; 1 means that a valid confirmation came, even when
// the trace level skips the listing.
int CIntellonDevice::GetNetworkDiagnostic() {
  if (!SendOpCode(powerline::kHpavNetworkDiagnostic, nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CIntellonDevice::GetNetworkDiagnostic: Get Network Diagnostic Failed");
    return 0;
  }
  if (!CheckConfirmation("CIntellonDevice::GetNetworkDiagnostic", powerline::kHpavNetworkDiagnostic,
                         powerline::kHpavDiagnosticLength)) {
    return 0;
  }
  if (!FCTraceEnabled(FC_TRACE_VERBOSE)) return 1;
  static const char* const kStates[] = {"unassociated station", "associated but not authenticated",
                                        "fully authenticated"};
  static const char* const kHybrid[] = {"AV only mode", "shared CSMA hybrid mode", "fully hybrid mode",
                                        "hybrid mode in TX (frame length issues with HP 1.0)"};
  static const char* const kCoordination[] = {
      "unknown", "non-coordinating network", "coordinating network (group status unknown)",
      "coordinating network (same group as this CCO)", "coordinating network (not same group as this CCO)"};
  static const char* const kCounters[] = {"          --> good assoc auth    : ", "          --> bad could not assoc: ",
                                          "          --> bad assoc failure  : ", "          --> bad could not auth : ",
                                          "          --> leave              : ", "          --> leave same master  : ",
                                          "          --> leave next master  : ", "          --> leave never return : "};
  const uint8_t* p = powerline::hpav_get_confirmation()->payload;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "Association state                : " << (p[0] < 3 ? kStates[p[0]] : "(bad value)"));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Short Network ID                 : 0x" << Hex2(p[1]));
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Number of networks discovered    : " << static_cast<int>(p[2]));
  // The log line above shows the reported number, but the answer has five slots: with 7 reported,
  // 7 is logged and five are listed. The last slot starts at 3 + 4 * 29 = 119 and ends at 148.
  const size_t networks = p[2] < kDiagnosticEntries ? p[2] : kDiagnosticEntries;
  for (size_t i = 0; i < networks; ++i) {
    const uint8_t* n = p + 3 + i * kDiagnosticEntrySize;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Network " << i << " --> network ID         : 0x" << HexBytes(n, 7));
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "          --> SNID               : 0x" << Hex2(n[7]));
    // The mask limits the index to 0..3, the four texts of the table, so this needs no "(bad
    // value)" as the other lookups do.
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "          --> hybrid mode        : " << kHybrid[n[8] & 0x03]);
    // The byte holds one less than the number of slots: 0 is logged as 1.
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "          --> beacon slots       : " << n[9] + 1);
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "          --> CCO coor. sta.     : " << (n[10] < 5 ? kCoordination[n[10]] : "(bad value)"));
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "          --> beacon offset      : " << HpavLe16(n + 11));
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "          --> CCO MAC address    : 0x" << HexBytes(n + 13, 6));
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "          --> avg. PHY rate      : " << HpavLe16(n + 19) << " Mbps (estimated)");
    for (size_t c = 0; c < 8; ++c) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, kCounters[c] << static_cast<int>(n[21 + c]));
    }
  }
  return 1;
}

// All members are copied under one lock, so address and rates are never seen half updated. The
// chipset and serial number come from requests of their own and can lag behind a new address.
CIntellonDevice::CcoSnapshot CIntellonDevice::GetCcoSnapshot() const {
  std::lock_guard<std::mutex> lock(m_ccoMutex);
  CcoSnapshot s;
  std::memcpy(s.mac, m_ccoMac, 6);
  s.serialNumber = m_ccoSerialNumber;
  s.tx = m_txRate;
  s.rx = m_rxRate;
  s.chipset = m_ccoChipset;
  s.stationCount = m_stationCount;
  return s;
}

void CIntellonDevice::GetHostMac(uint8_t mac[6]) const {
  std::lock_guard<std::mutex> lock(m_ccoMutex);
  std::memcpy(mac, m_hostMac, 6);
}
