// The checks of a firmware image's bytes before any of them is written into
// a bank: the gzip trailer of a downloaded image (the CRC-32 and size of the
// unpacked data) against the unpacked file, and a U-Boot image against its
// own header (header and data CRC) and against the version its gzip name
// gave. The bytes come from outside (the host's download, a USB stick), so
// every read stays within the file and any content gives a plain verdict.
// File names are board paths (mapped through platform::BoardPath on open).
// Thread rules: stateless; any thread but the audio and UI threads (a whole
// 13 MiB image is read). stop is called between blocks on the caller's
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace imagecheck {

// Asked between blocks of a long read: true ends the check with false.
using StopCheck = std::function<bool()>;

// The first bytes of a legacy U-Boot image, big-endian.
constexpr uint32_t kUImageMagic = 0x27051956;

// The one rule for a firmware file name of the download folder: letters,
// digits, '.', '-', '_', not starting with '.' or '-', no "..", at most 128
// bytes. The update refuses any other name, and so does the REST route that
// starts one, so both give the same answer.
bool IsBareFileName(const std::string& name);

// The CRC-32 and size (modulo 2^32) of the uncompressed data, from the last
// eight bytes of a gzip file. False when the file cannot be read or is
// shorter than the smallest gzip member (18 bytes).
bool ReadGzipTrailer(const std::string& path, uint32_t* crc, uint32_t* size);

// The CRC-32 and length of a whole file; false when it cannot be read or
// stop turned true.
bool FileCrc(const std::string& path, uint32_t* crc, uint64_t* length, const StopCheck& stop = StopCheck());

// The unpacked image at unpackedPath: with a versionText (from the gzip
// name) its CRC-32 and size must equal the trailer's crc and size, and a
// U-Boot image in it must pass its own checks and name that version; without
// one (a local image, no trailer) it must be a U-Boot image that passes its
// own checks. One log line says why a check failed.
bool CheckUnpackedImage(const std::string& versionText, const std::string& unpackedPath, uint32_t crc, uint32_t size,
                        const StopCheck& stop = StopCheck());

}  // namespace imagecheck
