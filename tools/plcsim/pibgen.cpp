/*
 * Builds PIB containers in memory from a set of field values and writes byte vectors to files. The
 * layout is one chain: a header, the version records, a second header, then the PIB image, with
 * each offset derived from the one before. MakePibContainer takes the image from MakePibImage,
 * wraps it and updates the checksums last, because they depend on the bytes already in place.
 * MakeReferencePib follows the same path with a few fields changed.
 */
#include "plcsim/pibgen.h"

#include <cstring>
#include <fstream>

#include "powerline/hpav.h"
#include "powerline/pib.h"

namespace plcsim {

namespace {

constexpr size_t kRecordsOffset = PIBVer4_3::kHeaderSize;
// A record takes 12 bytes: a tag word, a length word and a data word whose first byte holds the
// version number.
constexpr size_t kRecordsLength = 24;  // two records of 4 data bytes
constexpr size_t kPibHeaderOffset = kRecordsOffset + kRecordsLength;
constexpr size_t kPibOffset = kPibHeaderOffset + PIBVer4_3::kHeaderSize;

void PutHeader(uint8_t* header, uint32_t imageOffset, uint32_t imageLength, uint32_t next) {
  powerline::HpavPut32(header + 4 * PIBVer4_3::kWordImageOffset, imageOffset);
  powerline::HpavPut32(header + 4 * PIBVer4_3::kWordImageLength, imageLength);
  powerline::HpavPut32(header + 4 * PIBVer4_3::kWordNextHeader, next);
}

}  // namespace

size_t PibOffsetInContainer() { return kPibOffset; }

std::vector<uint8_t> MakePibImage(const PibFields& f) {
  std::vector<uint8_t> pib(f.pibLength, 0);
  // The writes below use fixed offsets, so the buffer gets at least its full size first and is cut
  // to the requested length only at the end. A short pibLength then loses its tail fields instead
  // of sending writes past the buffer.
  if (pib.size() < PIBVer4_3::kPibLength) pib.resize(PIBVer4_3::kPibLength);
  uint8_t* p = pib.data();
  std::memcpy(p + PIBVer4_3::kMacOffset, f.mac, 6);
  std::memcpy(p + PIBVer4_3::kUserHfidOffset, f.userHfid.data(),
              std::min<size_t>(f.userHfid.size(), PIBVer4_3::kUserHfidSize));
  p[PIBVer4_3::kCcoSelectionOffset] = f.ccoSelection;
  p[PIBVer4_3::kMduConfigurationOffset] = f.mduConfiguration;
  p[PIBVer4_3::kMduRoleOffset] = f.mduRole;
  p[266] = 1;  // a nonzero mode: bytes 268..283 are free
  p[PIBVer4_3::kUnicastPriorityOffset] = f.unicastPriority;
  p[PIBVer4_3::kUnicastPriorityOffset + 1] = 2;
  p[PIBVer4_3::kUnicastPriorityOffset + 2] = 3;
  p[PIBVer4_3::kUnicastPriorityOffset + 3] = 3;
  for (uint32_t i = 0; i < 4; ++i) powerline::HpavPut32(p + PIBVer4_3::kPriorityTtlOffset + 4 * i, 2000000 + i);
  powerline::HpavPut32(p + PIBVer4_3::kMmeTtlOffset, 2000000);
  p[PIBVer4_3::kMduStaticSnidOffset] = f.mduStaticSnid;
  pib.resize(f.pibLength);
  return pib;
}

std::vector<uint8_t> MakePibContainer(const PibFields& f) {
  const std::vector<uint8_t> pib = MakePibImage(f);
  // The header announces whole 32-bit words only, while the container keeps every image byte: a
  // pibLength of 8662 is announced as 8660.
  const size_t pibLength = pib.size() & ~size_t{3};
  std::vector<uint8_t> c(kPibOffset + pib.size(), 0);
  PutHeader(c.data(), kRecordsOffset, kRecordsLength, kPibHeaderOffset);
  PutHeader(c.data() + kPibHeaderOffset, kPibOffset, static_cast<uint32_t>(pibLength), PIBVer4_3::kEndOfChain);
  uint8_t* r = c.data() + kRecordsOffset;
  powerline::HpavPut32(r, PIBVer4_3::kRecordMajor);
  powerline::HpavPut32(r + 4, 4);
  r[8] = f.major;
  powerline::HpavPut32(r + 12, PIBVer4_3::kRecordMinor);
  powerline::HpavPut32(r + 16, 4);
  r[20] = f.minor;
  std::memcpy(c.data() + kPibOffset, pib.data(), pib.size());
  // The coordinator's identity lies in the first chunk of the container,
  // inside the PIB image where no checked field is.
  std::memcpy(c.data() + 996, f.serialNumber.data(), std::min<size_t>(f.serialNumber.size(), 63));
  // Both texts must follow the image copy, which would overwrite them. The serial number, cut to
  // 63 bytes, ends at 1058 and so stays clear of this text.
  std::memcpy(c.data() + 1076, f.customVersion.data(), std::min<size_t>(f.customVersion.size(), 63));
  PIBVer4_3::UpdateChecksums(c.data(), c.size());
  return c;
}

std::vector<uint8_t> MakeReferencePib() {
  PibFields f;
  // What the vendor ships: the placeholder address, the chip chooses its
  // role; the station writes its own values before it compares.
  f.ccoSelection = 0;
  f.mduConfiguration = 0;
  f.userHfid = "reference";
  return MakePibContainer(f);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace plcsim
