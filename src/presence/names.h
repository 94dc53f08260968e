// Texts of the presence codes (participant types, presence statuses, audio
// detection, external connection status) and the two forms of the key-value
// maps of participant and server data. The presence manager's name tables
// use the same functions.
// Thread rules: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "presence/itemdata.h"
#include "presence/json.h"

namespace Presence {

// Participant type codes that the client name gives (see Participant).
enum : uint32_t {
  PARTICIPANT_TYPE_NONE = 0,
  PARTICIPANT_TYPE_MASTER_STATION = 9,
  PARTICIPANT_TYPE_PROGRAM = 10,
  PARTICIPANT_TYPE_BELTPACK = 11,
  PARTICIPANT_TYPE_OPTION_2W = 12,
  PARTICIPANT_TYPE_OPTION_4W = 13,
  PARTICIPANT_TYPE_REMOTE_STATION = 14,
  PARTICIPANT_TYPE_SPEAKER_STATION = 15,
  PARTICIPANT_TYPE_STAGE_ANNOUNCE = 16,
  PARTICIPANT_TYPE_USER_STATION = 17,
  PARTICIPANT_TYPE_BELTPACK_V2 = 18,
  PARTICIPANT_TYPE_QV_2W = 22,
  PARTICIPANT_TYPE_QV_4W = 23,
  PARTICIPANT_TYPE_QV_OXC32 = 24,
  PARTICIPANT_TYPE_QV_SIP = 25,
  PARTICIPANT_TYPE_VELOMAR = 29,
  PARTICIPANT_TYPE_TXBP = 30,
  PARTICIPANT_TYPE_BRIDGE = 33,
  PARTICIPANT_TYPE_SOLVANE = 40,
  PARTICIPANT_TYPE_GENERIC = 99,
};

// "TYPE_UNKNOWN" for codes without a name and above 99.
const char* ParticipantTypeToString(uint32_t type);
// "Status Unknown" ... "On Air"; "STATUS_UNKNOWN" above 11.
const char* PresenceStatusToString(uint32_t status);
// "unknown", "silence", "voice"; "unknown" above 2.
const char* AudioDetectionToString(uint32_t detection);
// "unknown" ... "ECS_BUSY"; "Unkown code " and the decimal code otherwise.
std::string ExternalConnectionStatusToString(uint32_t code);

// "{" key ":" value, pairs separated by ", ", "}"; "{}" when empty.
std::string StringMapToString(const StringMap& map);
// Makes out an object with one string member per pair, in key order.
void WriteStringMap(const StringMap& map, JSONValue& out, JSONAllocator& allocator);

}  // namespace Presence
