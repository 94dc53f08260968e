#include "powerline/intellondata.h"

#include <cstring>

void CIntellonData::WriteAt(size_t offset, const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  if (m_bytes.size() < offset + length) m_bytes.resize(offset + length);
  std::memcpy(m_bytes.data() + offset, bytes, length);
}
