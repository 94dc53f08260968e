/*
 * Builds and reads the length-prefixed strings of TXT records. The writer keeps the current string
 * last in the buffer and updates its length byte with each append, so the bytes form a valid
 * record at any time. ReadTxt walks a record only after IsWellFormedTxt has accepted it.
 */
#include "discovery/txtrecord.h"

#include "twfc/fcstring.h"

namespace discovery {

namespace {
const size_t kMaxString = 255;
}

// A record without keys is one zero byte, a single empty string.
TxtRecordWriter::TxtRecordWriter() : m_bytes(1, 0) {}

void TxtRecordWriter::BeginString() {
  if (m_current == 0 && m_bytes.size() == 1) return;  // the empty first string is reused
  m_current = m_bytes.size();
  m_bytes.push_back(0);
}

void TxtRecordWriter::Append(const char* bytes, size_t length) {
  const size_t used = m_bytes[m_current];
  size_t take = length;
  // With 250 bytes used and 10 more coming, 5 are taken, the length byte becomes 255 and the
  // overflow flag is set.
  if (used + length > kMaxString) {
    take = kMaxString - used;
    m_overflow = true;
  }
  m_bytes.insert(m_bytes.end(), bytes, bytes + take);
  m_bytes[m_current] = static_cast<uint8_t>(used + take);
}

void TxtRecordWriter::Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }

void TxtRecordWriter::AppendChar(char c) { Append(&c, 1); }

void TxtRecordWriter::AddString(const std::string& key, const std::string& value) {
  BeginString();
  Append(key);
  AppendChar('=');
  Append(value);
}

void TxtRecordWriter::AddHex(const std::string& key, uint32_t value) { AddString(key, FCStringFromUInt(value, 16)); }

void TxtRecordWriter::AddHex64(const std::string& key, uint64_t value) {
  AddString(key, FCStringFromUInt64(value, 16));
}

void TxtRecordWriter::AddLabel(const std::string& text) {
  BeginString();
  Append(text);
}

uint64_t TxtEntry::ValueAsHex64() const { return FCStringToUInt64(value, 16); }

bool IsWellFormedTxt(const uint8_t* data, size_t length) {
  // Each step skips a length byte and its string. Bytes 2, 'a', 'b', 5, 'c' lead from 0 to 3 to 9,
  // past the length 5: malformed.
  size_t at = 0;
  while (at < length) at += 1u + data[at];
  return at == length;
}

std::vector<TxtEntry> ReadTxt(const uint8_t* data, size_t length) {
  std::vector<TxtEntry> entries;
  if (data == nullptr || !IsWellFormedTxt(data, length)) return entries;
  // No bounds checks are needed here, as the check above proved that each string ends inside the
  // record.
  for (size_t at = 0; at < length; at += 1u + data[at]) {
    const std::string text(reinterpret_cast<const char*>(data + at + 1), data[at]);
    TxtEntry entry;
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      entry.value = text;
    } else {
      entry.key = text.substr(0, equals);
      entry.value = text.substr(equals + 1);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace discovery
