/*
 * Reads what a firmware file says about itself: its version, its size and whether its checksums
 * hold. The CSoftwareInfo constructor does all its work through Init, which chooses by version
 * text and board type between a single U-Boot image and a multi-part one, or takes the version as
 * given. Both readers fill an ImageHeader, whose raw bytes CheckHeaderCrc verifies.
 * CUBIFSSoftwareInfo stands apart: it takes version and size from the name stored in a gzip file.
 */
#include "update/softwareinfo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/paths.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"
#include "update/crc32.h"
#include "update/softwareversion.h"

namespace {

const char* const kCategory = "Collections";
const size_t kDataPiece = 8192;
const int kRootFsPartition = 3;
// The gzip name field starts after the fixed 10-byte member header.
const long kGzipNameOffset = 10;
const size_t kMaxGzipName = 50;

struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenBoardFile(const std::string& path) { return File(std::fopen(platform::BoardPath(path).c_str(), "rb")); }

uint32_t LoadBig32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

bool ReadExactly(FILE* file, void* buffer, size_t length) { return std::fread(buffer, 1, length, file) == length; }

// Runs of white space count as one separator, so no token is empty.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> tokens;
  std::istringstream in(text);
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

}  // namespace

// The caller must supply kHeaderSize bytes. The raw copy is kept because the header CRC covers the
// bytes as stored, not the decoded fields.
void CSoftwareInfo::ImageHeader::Decode(const uint8_t* bytes) {
  std::memcpy(raw, bytes, kHeaderSize);
  magic = LoadBig32(bytes);
  headerCrc = LoadBig32(bytes + 4);
  timeStamp = LoadBig32(bytes + 8);
  dataSize = LoadBig32(bytes + 12);
  loadAddress = LoadBig32(bytes + 16);
  entryPoint = LoadBig32(bytes + 20);
  dataCrc = LoadBig32(bytes + 24);
  os = bytes[28];
  arch = bytes[29];
  type = bytes[30];
  compression = bytes[31];
  const char* text = reinterpret_cast<const char*>(bytes + 32);
  // A name that fills all 32 bytes has no terminating zero, hence the bound.
  name.assign(text, strnlen(text, 32));
}

CSoftwareInfo::CSoftwareInfo(const std::string& fileName, const std::string& version, bool compatible, bool headerOnly)
    : m_headerOnly(headerOnly), m_fileName(fileName), m_compatible(compatible) {
  Init(version);
}

void CSoftwareInfo::LogInit(const char* kind) const {
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CSoftwareInfo::Init(" << kind << ") - file: " << m_fileName << ", fileSize: " << m_size
                                  << ", version: " << m_version);
}

// The version text selects the reader. The fields are reset first, so after a failed check the
// object stays invalid, with kUnknownVersion and size 0.
void CSoftwareInfo::Init(const std::string& version) {
  m_local = false;
  m_valid = false;
  m_version = kUnknownVersion;
  m_size = 0;
  m_routerImage = 0;
  ImageHeader header;
  if (version.empty()) {
    m_local = true;
    if (BoardIdentity::GetBoardType() == BoardIdentity::kBoardMasterStation) {
      if (ReadMultiFileImage(header)) {
        m_valid = true;
        m_version = header.name;
        // The last layout entry is the end of the whole multi-part file, all headers included.
        m_size = m_partLayout[7];
      }
    } else if (GetImageHeaderAndValidateImage(header)) {
      m_valid = true;
      m_version = header.name;
      m_size = header.dataSize + kHeaderSize;
    }
    LogInit("empty");
  } else if (version == "oxr.twb") {
    m_local = true;
    if (ReadMultiFileImage(header)) {
      m_valid = true;
      m_version = header.name;
      m_routerImage = 1;
      m_size = header.dataSize + kHeaderSize;
    }
    LogInit("oxr.twb");
  } else if (version == "ms.twb") {
    m_local = true;
    if (GetImageHeaderAndValidateImage(header)) {
      m_valid = true;
      m_version = header.name;
      m_size = header.dataSize + kHeaderSize;
    }
    LogInit("ms.twb");
  } else {
    // The given version is taken over without opening the file: m_valid says nothing about the
    // contents here, and m_size stays 0.
    m_valid = true;
    m_version = version;
    LogInit("unknown");
  }
}

bool CSoftwareInfo::CheckHeaderCrc(const ImageHeader& header) {
  uint8_t copy[kHeaderSize];
  std::memcpy(copy, header.raw, kHeaderSize);
  // The CRC was made with its own field, bytes 4 to 7, set to zero. Clearing it in a copy leaves
  // header.raw as it was read.
  std::memset(copy + 4, 0, 4);
  const uint32_t computed = Crc32(0, copy, kHeaderSize);
  if (computed == header.headerCrc) return true;
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "CSoftwareInfo::CheckHeaderCrc() - BAD CRC (exp " << header.headerCrc << ", got " << computed << ") name "
                                                             << header.name);
  return false;
}

// Checks the header first, because dataSize and dataCrc mean something only once its CRC holds.
// With m_headerOnly the data is not read at all.
bool CSoftwareInfo::GetImageHeaderAndValidateImage(ImageHeader& header) {
  File file = OpenBoardFile(m_fileName);
  if (!file) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to open file");
    return false;
  }
  uint8_t bytes[kHeaderSize];
  if (!ReadExactly(file.get(), bytes, kHeaderSize)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to read header ");
    return false;
  }
  header.Decode(bytes);
  if (!CheckHeaderCrc(header)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "image_check_dcrc() - Header CRC Failed");
    return false;
  }
  if (m_headerOnly) return true;
  FC_TRACE(FC_TRACE_BANNER, kCategory, "Header CRC OK - Validating Contents");
  // The CRC over no bytes is 0, so without this test an empty image with a stored data CRC of 0
  // would pass.
  if (header.dataSize == 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Cannot checksum data of zero length.");
    return false;
  }
  std::vector<uint8_t> piece(kDataPiece);
  uint32_t crc = 0;
  // Reads exactly dataSize bytes in pieces: 20000 bytes come as 8192, 8192 and 3616. Bytes after
  // them are not looked at, so a caller that cares must compare m_size with the file's length.
  for (uint32_t remaining = header.dataSize; remaining > 0;) {
    const size_t want = remaining < kDataPiece ? remaining : kDataPiece;
    const size_t got = std::fread(piece.data(), 1, want, file.get());
    crc = Crc32(crc, piece.data(), got);
    if (got != want) {
      // A truncated image whose present bytes happen to give the header's
      // CRC must not pass.
      FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to Read when Validating Contents " << remaining << " " << want);
      return false;
    }
    remaining -= static_cast<uint32_t>(want);
  }
  if (crc == header.dataCrc) {
    FC_TRACE(FC_TRACE_BANNER, kCategory, "DATA CRC OK");
    return true;
  }
  FC_TRACE(
      FC_TRACE_ERROR, kCategory,
      "CSoftwareInfo::GetImageHeaderAndValidateImage() - Data CRC Failed Exp " << header.dataCrc << " Got " << crc);
  return false;
}

// Reads the header and the list of part sizes and works out where each part lies; the part data
// itself is not read. With three parts, header ends up holding the second header, so the caller
// takes name and dataSize from there.
bool CSoftwareInfo::ReadMultiFileImage(ImageHeader& header) {
  File file = OpenBoardFile(m_fileName);
  if (!file) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to open file");
    return false;
  }
  uint8_t bytes[kHeaderSize];
  uint8_t sizes[16];
  // Sixteen bytes are read in either case. With two parts the list is only twelve bytes long, and
  // the last four already belong to the first part.
  if (!ReadExactly(file.get(), bytes, kHeaderSize) || !ReadExactly(file.get(), sizes, sizeof(sizes))) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to read header ");
    return false;
  }
  header.Decode(bytes);
  std::memcpy(m_routerHeader, bytes, kHeaderSize);
  std::memcpy(m_routerSizeList, sizes, sizeof(sizes));
  // 64-bit values keep the sums below from wrapping before they are compared with UINT32_MAX.
  const uint64_t s0 = LoadBig32(sizes), s1 = LoadBig32(sizes + 4), s2 = LoadBig32(sizes + 8);
  // The sizes come from the file: a layout beyond 32 bits is no image of ours.
  const uint64_t base = s2 == 0 ? 76 : 80;
  const uint64_t end = base + s0 + s1 + s2;
  const uint64_t total = s2 == 0 ? end : end + 80;
  if (total > UINT32_MAX) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CSoftwareInfo::ReadMultiFileImage - part sizes beyond 4 GiB");
    return false;
  }
  // Offset and size of each part, then the end of the parts and of the file. Sizes 1000, 2000 and
  // 0 give 76, 1000, 1076, 2000, 3076, 0, 3076, 3076. With 3000 as third size the parts start at
  // 80, 1080 and 3080, end is 6080 and total 6160.
  const uint64_t layout[8] = {base, s0, base + s0, s1, base + s0 + s1, s2, end, total};
  for (int i = 0; i < 8; ++i) m_partLayout[i] = static_cast<uint32_t>(layout[i]);
  if (s2 == 0) return CheckHeaderCrc(header);

  // Three parts: a second header after them names the image.
  uint8_t trailer[16];
  if (std::fseek(file.get(), static_cast<long>(end), SEEK_SET) != 0 || !ReadExactly(file.get(), bytes, kHeaderSize)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to read header ");
    return false;
  }
  header.Decode(bytes);
  if (!CheckHeaderCrc(header)) return false;
  // The content of these 16 bytes is not used, but they must be there: with the 64-byte header
  // they make up the 80 added to total.
  return ReadExactly(file.get(), trailer, sizeof(trailer));
}

CUBIFSSoftwareInfo::CUBIFSSoftwareInfo(const std::string& path) : m_path(path) {
  File file = OpenBoardFile(path);
  if (!file) return;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long size = std::ftell(file.get());
    // An empty file or a failed ftell (-1) gives size 0.
    m_fileSize = size > 0 ? static_cast<uint32_t>(size) : 0;
  }
  std::string name;
  if (std::fseek(file.get(), kGzipNameOffset, SEEK_SET) == 0) {
    // The name ends at its zero byte, at the end of the file or after 50 characters. This fits a
    // gzip header that carries a name and no extra field before it.
    for (int c; name.size() < kMaxGzipName && (c = std::fgetc(file.get())) != EOF && c != 0;) {
      name.push_back(static_cast<char>(c));
    }
  }
  Validate(name);
  FC_TRACE(FC_TRACE_BANNER, "Collections",
           "CUBIFSSoftwareInfo::Init - Valid: " << m_valid << " Version: " << m_version << " Size(header): "
                                                << m_sizeFromName << " size(file): " << m_fileSize);
}

// Expects a name such as "zel-1.2.3-x 20000000". The first hyphen is at 3 and the next at 9, so
// five characters from 4 on, "1.2.3", are the version; without a second hyphen the rest of the
// token is taken. The second token is the size in decimal.
bool CUBIFSSoftwareInfo::Validate(const std::string& name) {
  m_valid = false;
  const std::vector<std::string> tokens = SplitAtBlanks(name);
  if (tokens.size() < 2) return false;
  const size_t hyphen = tokens[0].find('-');
  if (hyphen == std::string::npos || tokens[0].substr(0, hyphen).find("zel") == std::string::npos) return false;
  const size_t next = tokens[0].find('-', hyphen + 1);
  m_version = CSoftwareVersion(tokens[0].substr(hyphen + 1, next == std::string::npos ? next : next - hyphen - 1)).text;
  const std::string& sizeText = tokens[1];
  // Ten digits are enough for any 32-bit size. A longer text may wrap size in the loop, but number
  // is already false and the value is then not used.
  bool number = !sizeText.empty() && sizeText.size() <= 10;
  uint64_t size = 0;
  for (char c : sizeText) {
    if (c < '0' || c > '9') {
      number = false;
      break;
    }
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  m_sizeFromName = number && size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
  // The size must be below that of the partition, not equal to it. When this fails, m_version
  // still holds the version that was read.
  m_valid = number && size < BoardIdentity::GetFlashPartitionSize(kRootFsPartition);
  FC_TRACE(
      FC_TRACE_BANNER, "Collections",
      "CUBIFSSoftwareInfo::Validate - Valid: " << m_valid << " Version: " << m_version << " Size: " << m_sizeFromName);
  return m_valid;
}
