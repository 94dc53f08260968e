// The session message factory: turns the bytes of a received message into an
// object of the class its command selects. It is the one place that decides
// which commands this version of the station accepts; a refused command
// never reaches a handler. Keeps no state.
// Thread rules: any thread; the caller's thread does all the work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "message/sxmessage.h"

class sxMsgCreator {
 public:
  // data and length: the header encoding followed by the payload encoding
  // (what follows the 16-byte address header). The caller owns the result;
  // null when the bytes are refused (one log line per reason).
  static CSxMessage* Create(const uint8_t* data, uint32_t length);

  // A whole link frame payload: the 16-byte address header, then the
  // message. Shorter input is dropped with a log line before anything is
  // read; from and to (either may be null) receive the addresses.
  static CSxMessage* CreateFromFrame(const uint8_t* data, size_t length, OXPAddress* from, OXPAddress* to);

  // The name of the class the factory builds for a received command; null
  // for a command it refuses.
  static const char* ClassNameOf(CSxMessage::Command command);
};
