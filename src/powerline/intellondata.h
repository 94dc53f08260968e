// A PIB image as read from the chip or from a parameter file: a byte buffer
// that chunks are written into at their offsets, growing as they arrive.
// Thread rules: none of its own; the owner serialises use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CIntellonData {
 public:
  CIntellonData() = default;
  virtual ~CIntellonData() = default;
  CIntellonData(const CIntellonData&) = delete;
  CIntellonData& operator=(const CIntellonData&) = delete;

  // Reads the whole file into the buffer; false (buffer kept) when it cannot
  // be opened or read.
  bool ReadFromFile(const std::string& path);
  // Writes the bytes at the offset, growing the buffer to offset + length
  // when it is shorter (a gap reads as zero).
  void WriteAt(size_t offset, const uint8_t* bytes, size_t length);
  // Cuts (or zero-extends) the buffer to the size.
  void Resize(size_t size) { m_bytes.resize(size); }
  void Clear() { m_bytes.clear(); }
  size_t Size() const { return m_bytes.size(); }
  const uint8_t* Data() const { return m_bytes.data(); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 protected:
  std::vector<uint8_t> m_bytes;
};
