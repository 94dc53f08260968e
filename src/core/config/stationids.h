// The station's 32-bit identities, derived from its MAC addresses.
// Thread rules: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// Bytes 2 to 5 (counting from 0) of a MAC address "xx:xx:xx:xx:xx:xx" read as
// one little-endian number, byte 2 least significant. With markOther, byte 2
// is replaced by 'Z' (0x5A) first: the id of the station's second identity.
// Text that does not parse counts as six zero bytes (one log line).
uint32_t StationIdFromMac(const std::string& macText, bool markOther);

// Lower-case hexadecimal without prefix or leading zeros ("0" for 0).
std::string FormatStationId(uint32_t id);
