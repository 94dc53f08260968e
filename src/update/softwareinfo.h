// What the station knows of one firmware file: CSoftwareInfo describes a file
// a host offers (a name and a version) or a local image whose U-Boot legacy
// header and data CRC were checked; CUBIFSSoftwareInfo is the identity of a
// downloaded root file-system image, read from the FNAME field of its gzip
// header ("zel-a.b.c.d <size>").
// File names are board paths (mapped through platform::BoardPath on open).
// Thread rules: plain values; an object is used by one thread at a time. The
// checks read files and may take a while on a 13 MiB image: never on the
// audio or UI threads.
#pragma once

#include <cstdint>
#include <string>

class CSoftwareInfo {
 public:
  static constexpr uint32_t kHeaderSize = 64;
  static constexpr const char* kUnknownVersion = "Unknown Version";

  // The big-endian fields of a legacy U-Boot image header.
  struct ImageHeader {
    uint32_t magic = 0;
    uint32_t headerCrc = 0;
    uint32_t timeStamp = 0;
    uint32_t dataSize = 0;
    uint32_t loadAddress = 0;
    uint32_t entryPoint = 0;
    uint32_t dataCrc = 0;
    uint8_t os = 0, arch = 0, type = 0, compression = 0;
    std::string name;  // at most 32 characters, up to the first NUL
    uint8_t raw[kHeaderSize] = {};

    // Reads the fields of 64 raw bytes.
    void Decode(const uint8_t* bytes);
  };

  CSoftwareInfo() = default;
  // Stores the fields and runs Init with the version text.
  CSoftwareInfo(const std::string& fileName, const std::string& version, bool compatible, bool headerOnly);

  // Empty text, "oxr.twb" and "ms.twb" describe a local image that is checked
  // here; any other text is a version of a host's software list.
  void Init(const std::string& version);

  // Reads the header of the file into header and checks its CRC and (unless
  // header only) the data CRC. One log line says why it failed.
  bool GetImageHeaderAndValidateImage(ImageHeader& header);
  // The header CRC over the 64 bytes with the CRC field taken as 0.
  static bool CheckHeaderCrc(const ImageHeader& header);
  // Reads a multi-file image (header, list of part sizes, parts) and fills
  // the part layout; true when its header(s) hold.
  bool ReadMultiFileImage(ImageHeader& header);

  bool m_headerOnly = false;
  std::string m_fileName;
  bool m_local = false;
  bool m_valid = false;
  bool m_compatible = false;
  std::string m_version = kUnknownVersion;
  uint32_t m_size = 0;
  uint32_t m_routerImage = 0;
  uint8_t m_routerHeader[kHeaderSize] = {};
  uint8_t m_routerSizeList[16] = {};
  // Offset and size of parts 1, 2 and 3, end offset, total size.
  uint32_t m_partLayout[8] = {};

 private:
  void LogInit(const char* kind) const;
};

class CUBIFSSoftwareInfo {
 public:
  // Reads the name of the gzip header of the file at path and validates it.
  explicit CUBIFSSoftwareInfo(const std::string& path);
  // Checks a name "<word with zel>-a.b.c.d <size>"; sets version, size and
  // valid (size below the root file-system bank).
  bool Validate(const std::string& name);

  std::string m_path;
  std::string m_version;
  bool m_valid = false;
  uint32_t m_sizeFromName = 0;
  uint32_t m_fileSize = 0;
};
