// TXT records of DNS-SD service instances: a sequence of strings, each at
// most 255 bytes and preceded by its length byte, normally "key=value".
// The writer builds one for a registration (an overflow is remembered, never
// cut silently); the reader walks one that came from the network and checks
// that its strings end exactly at its end.
// Thread rules: plain values; one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace discovery {

class TxtRecordWriter {
 public:
  TxtRecordWriter();

  // Starts a new string, unless the current one is the empty first string.
  void BeginString();
  // Appends to the current string; what would pass 255 bytes is dropped and
  // sets the overflow flag.
  void Append(const std::string& bytes);
  void Append(const char* bytes, size_t length);
  void AppendChar(char c);
  // A new string "key=value".
  void AddString(const std::string& key, const std::string& value);
  // A new string "key=<value in lower-case hexadecimal>".
  void AddHex(const std::string& key, uint32_t value);
  void AddHex64(const std::string& key, uint64_t value);
  // A new string holding the text alone (no "="); DNS names are built of
  // such labels too.
  void AddLabel(const std::string& text);

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  bool Overflowed() const { return m_overflow; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_current = 0;  // index of the current string's length byte
  bool m_overflow = false;
};

// One string of a record, split at its first "=": without "=" the key is
// empty and the value the whole string.
struct TxtEntry {
  std::string key;
  std::string value;
  // The value as a base-16 unsigned 64-bit number (the library's text to
  // number rules: as many digits as fit, 0 for none).
  uint64_t ValueAsHex64() const;
};

// True when the record's length-prefixed strings end exactly at its end (an
// empty record is well formed).
bool IsWellFormedTxt(const uint8_t* data, size_t length);

// The strings of a well-formed record in order; a malformed one reads as
// empty.
std::vector<TxtEntry> ReadTxt(const uint8_t* data, size_t length);

}  // namespace discovery
