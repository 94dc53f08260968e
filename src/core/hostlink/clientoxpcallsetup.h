// The pure rules of a host call's set-up: the call name per connection type,
// the codec words per codec family, the reason a dropped call reports and
// the client type the station announces. Kept apart from the manager so the
// tables can be checked without an OXP engine.
#pragma once

#include <cstdint>
#include <string>

// What the configuration asks of a call's codec.
struct OxpCodecRequest {
  int32_t connectionType = 0;
  uint16_t codecFamily = 0;
  uint16_t samplingRate = 0;
  int32_t frameDurationMs = 0;
  uint32_t bitRate = 0;  // kbit/s, Opus only
  bool fec = false;      // Opus only
  bool dtx = false;      // Opus only
};

// The words the call is placed with.
struct OxpCodecChoice {
  uint16_t frameTime = 0;
  uint16_t frameSize = 0;
  uint16_t framesPerPacket = 0;
  uint32_t bitRate = 0;
  bool fec = false;
  bool dtx = false;
  const char* name = "";
};

// False with the log text in error when the family or its rate is refused.
// A note (FEC/DTX dropped below 10 ms frames) is left in note.
bool ChooseOxpCodec(const OxpCodecRequest& request, OxpCodecChoice& choice, std::string& error, std::string& note);

// False for connection type 3 and types above 5.
bool OxpCallName(int32_t connectionType, const std::string& userName, const std::string& versionText,
                 std::string& name);

// The reason of the disconnected event for the call's own reason code.
uint32_t OxpDisconnectReason(int reasonCode);

// The client type the station reports for its connection type; -1 when the
// type has none.
int32_t OxpClientTypeOf(int32_t connectionType);
