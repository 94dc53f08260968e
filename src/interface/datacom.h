// In-memory records of the matrix panel protocol. Multi-byte fields of a
// panel message are held in host order here and converted when the message
// crosses the link.
#pragma once

#include <cstdint>

namespace Datacom {

// One panel message: the type byte and up to 89 payload bytes.
struct port_msg_t {
  uint8_t bytes[90];
};
constexpr unsigned kPortMsgPayloadMax = 89;

// The panel description the endpoint gives for the matrix's panel type
// request: the panel type, then six bytes sent as they stand.
struct pan_type_reply_t {
  uint16_t panelType;
  uint8_t rest[6];
};

// The variable form of the reply; no connection raises it.
struct pan_type_var_reply_t {
  uint16_t panelType;
  uint8_t rest[6];
};

// The network configuration the matrix sends (network message type 3).
struct nwk_config_t {
  uint16_t channel;
  uint16_t min_jb;
  uint16_t max_jb;
  uint8_t codec;
  uint8_t fec_level;
  uint8_t silencesuppr;
  uint8_t noisefilter;
  uint8_t echocancel;
  uint8_t reserved;
};

}  // namespace Datacom
