/*
 * Turns MAC address text into a 32-bit station id, and an id into hexadecimal text; neither
 * function keeps state.
 */
#include "core/config/stationids.h"

#include <cstdio>

#include "twfc/fctrace.h"

uint32_t StationIdFromMac(const std::string& macText, bool markOther) {
  unsigned int b[6] = {};
  char rest = 0;
  // %c catches trailing text, so "00:11:22:33:44:55:66" is no address.
  if (std::sscanf(macText.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &rest) != 6) {
    FC_TRACE(FC_TRACE_ERROR, "Config", "StationIdFromMac() could not parse the MAC address '" << macText << "'");
    return 0;
  }
  if (markOther) b[2] = 'Z';
  // Bytes 0 and 1 are ignored: 00:11:22:33:44:55 gives 0x55443322, or 0x5544335a with markOther.
  return (b[2] & 0xffu) | (b[3] & 0xffu) << 8 | (b[4] & 0xffu) << 16 | (b[5] & 0xffu) << 24;
}

std::string FormatStationId(uint32_t id) {
  // Eight digits for 0xffffffff, plus the terminator.
  char text[9];
  std::snprintf(text, sizeof(text), "%x", id);
  return text;
}
