// Settings of the OXP engine that its creator hands in. The client
// configuration owns them; until it does, their defaults live here and
// nowhere else.
#pragma once

#include <cstdint>
#include <string>

#include "oxp/oxp_wire.h"

// The shared call key of the intercom system: 128 bits as 32 upper-case
// hexadecimal digits. Every endpoint of the system must use the same value:
// incoming calls are accepted only with it, and calls made without a login
// present it.
inline constexpr const char kOxpDefaultCallKey[] = "3B9E6C0D51A8F2473CE0B6195D8A24F7";

struct oxp_processor_settings {
  // The single entry of the accepted-key list when the endpoint does not
  // supply a list of its own.
  std::string accepted_key = kOxpDefaultCallKey;
  // Codec family bits this endpoint accepts in an incoming NEW and offers in
  // its own.
  uint32_t capability = OXP_DEFAULT_CAPABILITY;
};
