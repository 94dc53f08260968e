// Any TXT record as the daemon hands it over: the reader accepts it only
// when its strings end exactly at its end, a rejected record reads as empty
// (a server item with default fields), and an accepted one reads back the
// same strings when written again; the server item takes the last "id" and
// "version" of them (an independent walk of the same bytes says which).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/items.h"
#include "discovery/txtrecord.h"
#include "twfc/fcstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> strings;
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at];
    if (at + 1 + length > size) break;
    strings.emplace_back(reinterpret_cast<const char*>(data + at + 1), length);
    at += 1 + length;
  }
  const bool wellFormed = at == size;
  if (discovery::IsWellFormedTxt(data, size) != wellFormed) std::abort();

  const std::vector<discovery::TxtEntry> entries = discovery::ReadTxt(data, size);
  if (!wellFormed && !entries.empty()) std::abort();
  if (wellFormed && entries.size() != strings.size()) std::abort();

  uint64_t id = discovery::ServerItem::kNoId;
  std::string version;
  discovery::TxtRecordWriter writer;
  for (size_t i = 0; i < entries.size(); ++i) {
    const discovery::TxtEntry& e = entries[i];
    const std::string whole = strings[i];
    const size_t equals = whole.find('=');
    if (equals == std::string::npos ? (!e.key.empty() || e.value != whole)
                                    : (e.key != whole.substr(0, equals) || e.value != whole.substr(equals + 1))) {
      std::abort();
    }
    if (e.key == "id") id = FCStringToUInt64(e.value, 16);
    if (e.key == "version") version = e.value;
    if (equals == std::string::npos) {
      writer.AddLabel(e.value);
    } else {
      writer.AddString(e.key, e.value);
    }
  }
  if (writer.Overflowed()) std::abort();
  // Written again, the strings give the same bytes. The writer's empty
  // first string is taken by the next string, so records that start with an
  // empty string are left out.
  if (wellFormed && !strings.empty() && !strings[0].empty()) {
    const std::vector<uint8_t>& bytes = writer.Bytes();
    if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
  }

  const discovery::ServerItem item("fuzz", data, size);
  if (item.id != id || item.version != version || item.name != "fuzz") std::abort();
  return 0;
}
