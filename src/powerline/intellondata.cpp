/*
 * Fills the PIB buffer, either piecewise at given offsets or at once from a file.
 */
#include "powerline/intellondata.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "twfc/fctrace.h"

void CIntellonData::WriteAt(size_t offset, const uint8_t* bytes, size_t length) {
  // Returning here also keeps an empty write beyond the end from growing the buffer.
  if (length == 0) return;
  // With 1400 bytes held, 200 more at offset 1400 make 1600; a write inside the buffer leaves its
  // size alone.
  if (m_bytes.size() < offset + length) m_bytes.resize(offset + length);
  std::memcpy(m_bytes.data() + offset, bytes, length);
}

bool CIntellonData::ReadFromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Powerline-API", "CIntellonData::ReadFromFile: Error opening " << path);
    return false;
  }
  FC_TRACE(FC_TRACE_LIFE, "ZEL-Powerline-API", "PIB file '" << path << "' loading ...");
  // Collected separately, so m_bytes is replaced in one swap.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Powerline-API", "CIntellonData::ReadFromFile: Error reading " << path);
  }
  m_bytes.swap(bytes);
  FC_TRACE(FC_TRACE_LIFE, "ZEL-Powerline-API", "PIB file loaded (" << m_bytes.size() << " bytes)");
  return !m_bytes.empty();
}
