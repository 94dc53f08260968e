// A downloaded firmware file as the update reads it before unpacking: the
// name in its gzip header ("zel-a.b.c.d <size>") and the CRC-32 and size in
// its trailer. Any bytes must give a plain verdict, and a name that passes
// must really say a version of ours and a size that fits the bank.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_root.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"
#include "update/imagechecks.h"
#include "update/softwareinfo.h"
#include "update/softwareversion.h"

namespace {

const char* const kFile = "/tmp/image.ubifs.gz";

const std::string& Root() {
  return fuzzsupport::FuzzBoardRoot("firmware-gzip", [](const std::string& r) {
    std::filesystem::create_directories(r + "/tmp");
    g_fcTraceMask.store(0);
  });
}

void Check(bool ok) {
  if (!ok) std::abort();
}

uint32_t Little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// What a passing name must hold: a first word "<...zel...>-<version>" and
// a size below the root file-system partition.
void CheckVerdict(const CUBIFSSoftwareInfo& info, const std::string& name) {
  if (!info.m_valid) return;
  Check(name.find("zel") != std::string::npos && name.find('-') != std::string::npos);
  Check(info.m_sizeFromName < BoardIdentity::GetFlashPartitionSize(3));
  Check(CSoftwareVersion(info.m_version).text == info.m_version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = Root();
  std::ofstream(root + kFile, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

  // The whole file as the update opens it.
  const CUBIFSSoftwareInfo info(kFile);
  Check(info.m_fileSize == size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string name = size > 10 ? bytes.substr(10, bytes.find('\0', 10) - 10) : std::string();
  CheckVerdict(info, name);

  // The same bytes as a bare name text.
  CUBIFSSoftwareInfo text("/tmp/no-such-file");
  Check(!text.m_valid);
  text.Validate(bytes);
  CheckVerdict(text, bytes);

  uint32_t crc = 0;
  uint32_t length = 0;
  const bool trailer = imagecheck::ReadGzipTrailer(kFile, &crc, &length);
  Check(trailer == (size >= 18));
  if (trailer) {
    Check(crc == Little32(data + size - 8));
    Check(length == Little32(data + size - 4));
  }
  return 0;
}
