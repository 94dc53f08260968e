// The station's four-part firmware version a.b.c.d and its text "zel-a.b.c.d",
// as the version route, the version page, the pairing and DNS-SD records and
// the update client show and compare it.
// Thread rules: a plain value; copied freely, one thread per object.
#pragma once

#include <cstdint>
#include <string>

class CSoftwareVersion {
 public:
  // This firmware's own version, 4.5.46.0.
  CSoftwareVersion();
  // Parses "zel-a.b.c.d" or "a.b.c.d"; missing or unreadable numbers are 0,
  // so the text is always rebuilt in the canonical form.
  explicit CSoftwareVersion(const std::string& text);

  // Rebuilds text from the four numbers.
  void Format();

  // Records differ when a number differs; the text plays no part.
  bool operator==(const CSoftwareVersion& other) const;
  bool operator!=(const CSoftwareVersion& other) const { return !(*this == other); }

  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  uint32_t build;
  std::string text;
};
