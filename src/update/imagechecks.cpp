/*
 * Decides from a firmware file's bytes whether it may be used. The caller takes the expected CRC
 * and size from the packed file with ReadGzipTrailer and hands them to CheckUnpackedImage, which
 * compares them with what FileCrc computes over the unpacked file. If that file starts with the
 * U-Boot magic, CSoftwareInfo then checks it against its own header. Each function opens the file
 * anew and keeps nothing between calls.
 */
#include "update/imagechecks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "platform/runner.h"
#include "twfc/fctrace.h"
#include "update/crc32.h"
#include "update/softwareinfo.h"
#include "update/softwareversion.h"

namespace imagecheck {
namespace {

const char* const kCategory = "Collections";
constexpr size_t kBlock = 64 * 1024;
// Header, trailer and at least an empty deflate block.
constexpr off_t kSmallestGzip = 18;

uint32_t LoadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The first four bytes of a file as a big-endian word; 0 when it is shorter.
uint32_t FirstWord(const std::string& path) {
  uint8_t bytes[4] = {};
  const int fd = ::open(platform::BoardPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  // 0 differs from kUImageMagic, so a file that cannot be read or is too short counts as not being
  // a U-Boot image.
  if (fd < 0) return 0;
  const bool read = ::pread(fd, bytes, sizeof(bytes), 0) == static_cast<ssize_t>(sizeof(bytes));
  ::close(fd);
  if (!read) return 0;
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

bool IsBareFileName(const std::string& name) {
  if (name.size() > 128 || name.find("..") != std::string::npos) return false;
  // Plain: no '/', no leading '.' or '-', so neither "." nor a path.
  return platform::IsPlainName(name);
}

bool ReadGzipTrailer(const std::string& path, uint32_t* crc, uint32_t* size) {
  const int fd = ::open(platform::BoardPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t trailer[8];
  const off_t end = ::lseek(fd, 0, SEEK_END);
  // The size test comes first, so the offset end - 8 cannot go negative, even when lseek fails
  // with -1. The outputs are written only on success.
  const bool ok = end >= kSmallestGzip && ::pread(fd, trailer, sizeof(trailer), end - 8) == 8;
  ::close(fd);
  if (!ok) return false;
  *crc = LoadLittle32(trailer);
  *size = LoadLittle32(trailer + 4);
  return true;
}

bool FileCrc(const std::string& path, uint32_t* crc, uint64_t* length, const StopCheck& stop) {
  const int fd = ::open(platform::BoardPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> buffer(kBlock);
  *crc = 0;
  *length = 0;
  bool ok = true;
  for (;;) {
    // Asked before every read, the first included. After a stop or a read error, crc and length
    // hold the values of the part read so far.
    if (stop && stop()) {
      ok = false;
      break;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes is the end of the file, a negative count an error. An empty file therefore
      // succeeds with CRC 0 and length 0.
      ok = n == 0;
      break;
    }
    *crc = Crc32(*crc, buffer.data(), static_cast<size_t>(n));
    *length += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return ok;
}

bool CheckUnpackedImage(const std::string& versionText, const std::string& unpackedPath, uint32_t crc, uint32_t size,
                        const StopCheck& stop) {
  uint32_t computed = 0;
  uint64_t length = 0;
  // FileCrc accepts an empty file, so the length has to be tested here.
  if (!FileCrc(unpackedPath, &computed, &length, stop) || length == 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "imagecheck::CheckUnpackedImage - cannot read " << unpackedPath);
    return false;
  }
  // Without a version text there is no trailer, and crc and size are ignored. length has 64 bits,
  // so a file of 4 GiB or more cannot match the 32-bit size.
  if (!versionText.empty() && (computed != crc || length != size)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "imagecheck::CheckUnpackedImage - CRC-32 " << computed << " / size " << length
                                                        << " differ from the gzip trailer's " << crc << " / " << size);
    return false;
  }
  if (FirstWord(unpackedPath) == kUImageMagic) {
    // The constructor below reads the file again and takes no stop check, so this is the last
    // chance to end early.
    if (stop && stop()) return false;
    CSoftwareInfo image(unpackedPath, std::string(), false, false);
    // m_size is the length the image's headers imply, so a file with extra bytes at its end is
    // refused too.
    if (!image.m_valid || image.m_size != length) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "imagecheck::CheckUnpackedImage - the image's own checks fail");
      return false;
    }
    if (!versionText.empty() && CSoftwareVersion(image.m_version) != CSoftwareVersion(versionText)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "imagecheck::CheckUnpackedImage - the image names " << image.m_version << ", its file " << versionText);
      return false;
    }
  } else if (versionText.empty()) {
    // A local image has no other check than its own header.
    FC_TRACE(FC_TRACE_ERROR, kCategory, "imagecheck::CheckUnpackedImage - " << unpackedPath << " is no firmware image");
    return false;
  }
  return true;
}

}  // namespace imagecheck
