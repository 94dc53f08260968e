// Any bytes offered as a role document, for every device type, whole or
// partial: the merge never faults, and whatever it accepts writes a document
// that reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/roles/rolesettings.h"
#include "twfc/fctrace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_fcTraceMask.store(0);
  if (size == 0) return 0;
  // The first byte picks the device type and whether the document is partial.
  int type = data[0] % 4;
  bool partial = (data[0] & 4) != 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  JSONDocument doc;
  doc.Parse<rapidjson::kParseStopWhenDoneFlag>(text.c_str(), text.size());
  if (doc.HasParseError()) return 0;

  KestrovaRoleSettings settings(type);
  if (!settings.Deserialize("Fuzz", doc, partial)) return 0;
  JSONDocument written;
  settings.Serialize(written, written.GetAllocator());
  KestrovaRoleSettings back(type);
  if (!back.Deserialize("Fuzz", written, false) || !(back == settings)) std::abort();
  return 0;
}
