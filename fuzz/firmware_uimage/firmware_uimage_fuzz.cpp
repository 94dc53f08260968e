// An unpacked firmware image as the update checks it before writing: the
// U-Boot image header (header CRC, data CRC, name), the router's multi-file
// layout, and the whole check against a gzip trailer and a version. Any
// bytes must give a plain verdict, reads stay within the file, and an image
// that passes must really carry a sound header over all of its bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_root.h"
#include "twfc/fctrace.h"
#include "update/crc32.h"
#include "update/imagechecks.h"
#include "update/softwareinfo.h"
#include "update/softwareversion.h"

namespace {

const char* const kFile = "/tmp/image.ubifs";

const std::string& Root() {
  return fuzzsupport::FuzzBoardRoot("firmware-uimage", [](const std::string& r) {
    std::filesystem::create_directories(r + "/tmp");
    std::filesystem::create_directories(r + "/proc");
    // A beltpack: a local image is one U-Boot image, not the router's set.
    std::ofstream(r + "/proc/cmdline") << "root=ubi0:p3 dpl_processor_board_type=beltpack_arm\n";
    g_fcTraceMask.store(0);
  });
}

void Check(bool ok) {
  if (!ok) std::abort();
}

uint32_t Big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// A header that passed: its CRC holds over the first 64 bytes.
bool HeaderCrcHolds(const uint8_t* data, size_t size) {
  if (size < CSoftwareInfo::kHeaderSize) return false;
  uint8_t header[CSoftwareInfo::kHeaderSize];
  std::memcpy(header, data, sizeof(header));
  std::memset(header + 4, 0, 4);
  return Crc32(0, header, sizeof(header)) == Big32(data + 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = Root();
  std::ofstream(root + kFile, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

  // The local image's own check: header and data CRC.
  const CSoftwareInfo local(kFile, std::string(), false, false);
  if (local.m_valid) {
    Check(HeaderCrcHolds(data, size));
    const uint64_t dataSize = Big32(data + 12);
    Check(dataSize > 0 && CSoftwareInfo::kHeaderSize + dataSize <= size);
    Check(local.m_size == CSoftwareInfo::kHeaderSize + dataSize);
    Check(Crc32(0, data + CSoftwareInfo::kHeaderSize, dataSize) == Big32(data + 24));
    Check(local.m_version.size() <= 32);
  }
  // Only the header, as for a host's image list.
  const CSoftwareInfo headerOnly(kFile, "ms.twb", false, true);
  Check(headerOnly.m_valid == HeaderCrcHolds(data, size));
  // The router's multi-file layout: part offsets and sizes within 32 bits.
  const CSoftwareInfo router(kFile, "oxr.twb", false, false);
  if (router.m_valid) {
    Check(size >= CSoftwareInfo::kHeaderSize + 16);
    const bool threeParts = Big32(data + 72) != 0;
    // Three parts: a second header and a trailer follow them in the file.
    if (threeParts) Check(uint64_t{router.m_partLayout[6]} + CSoftwareInfo::kHeaderSize + 16 <= size);
    if (!threeParts) Check(HeaderCrcHolds(data, size));
    Check(router.m_partLayout[6] <= router.m_partLayout[7]);
  }

  // The update's check of the unpacked file, without and with a trailer.
  const bool localImage = imagecheck::CheckUnpackedImage(std::string(), kFile, 0, 0);
  if (localImage) {
    Check(size >= 4 && Big32(data) == imagecheck::kUImageMagic);
    Check(local.m_valid && local.m_size == size);
  }
  const uint32_t crc = Crc32(0, data, size);
  const std::string version = local.m_valid ? local.m_version : std::string("zel-4.5.47.0");
  const bool downloaded = imagecheck::CheckUnpackedImage(version, kFile, crc, static_cast<uint32_t>(size));
  Check(downloaded == (size > 0 && (localImage || (size < 4 || Big32(data) != imagecheck::kUImageMagic))));
  if (size > 0) {
    Check(!imagecheck::CheckUnpackedImage(version, kFile, crc ^ 1, static_cast<uint32_t>(size)));
    Check(!imagecheck::CheckUnpackedImage(version, kFile, crc, static_cast<uint32_t>(size) + 1));
  }
  return 0;
}
