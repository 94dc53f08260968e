/*
 * Turns numeric presence codes into fixed texts and writes key-value maps as text or as a JSON
 * object. Codes with gaps go through a switch, dense ones index a table after a range check, so an
 * unknown code gives a fallback text instead of a read past the end. The functions share no
 * changing state and can be called in any order.
 */
#include "presence/names.h"

namespace Presence {

// Codes in the gaps, such as 4 to 7 or 19 to 21, take the default branch. The result is a string
// literal, so callers must not free it.
const char* ParticipantTypeToString(uint32_t type) {
  switch (type) {
    case 0:
      return "None";
    case 1:
      return "User";
    case 2:
      return "4W";
    case 3:
      return "SIP";
    case 8:
      return "kestrova generic";
    case 9:
      return "master station";
    case 10:
      return "program";
    case 11:
      return "beltpack";
    case 12:
      return "Option module 2W";
    case 13:
      return "Option module 4W";
    case 14:
      return "remote station";
    case 15:
      return "speaker station";
    case 16:
      return "stage announce";
    case 17:
      return "user station";
    case 18:
      return "beltpack-v2";
    case 22:
      return "QV 2W";
    case 23:
      return "QV 4W";
    case 24:
      return "QV OXC32";
    case 25:
      return "QV SIP";
    case 29:
      return "Velomar";
    case 30:
      return "txbp";
    case 33:
      return "Kestrova Bridge";
    case 40:
      return "solvane";
    case 99:
      return "generic";
    default:
      return "TYPE_UNKNOWN";
  }
}

// The position in the table is the code: 8 gives "Away For Lunch", 12 is past the end. New texts
// may only be appended, or later codes shift.
const char* PresenceStatusToString(uint32_t status) {
  static const char* const kTexts[] = {"Status Unknown", "Offline",       "Initializing",   "Connecting",
                                       "Online",         "Invisible",     "Away",           "Be Right Back",
                                       "Away For Lunch", "Not Available", "Do Not Disturb", "On Air"};
  return status < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[status] : "STATUS_UNKNOWN";
}

const char* AudioDetectionToString(uint32_t detection) {
  switch (detection) {
    case 1:
      return "silence";
    case 2:
      return "voice";
    default:
      return "unknown";
  }
}

// Participant::PrintOn() casts a signed code to this parameter, so -1 arrives as 4294967295 and is
// printed as that number.
std::string ExternalConnectionStatusToString(uint32_t code) {
  static const char* const kTexts[] = {"unknown",     "not_connected",  "connecting", "connected",       "disconnected",
                                       "auth_failed", "already_in_use", "wrong_user", "security_denial", "wrong_type",
                                       "ECS_RINGING", "ECS_ANSWERING",  "ECS_BUSY"};
  if (code < sizeof(kTexts) / sizeof(kTexts[0])) return kTexts[code];
  return "Unkown code " + std::to_string(code);
}

// The separator is empty for the first pair only, giving "{a:1, b:2}". Keys and values are not
// escaped, so the text cannot be reliably split again.
std::string StringMapToString(const StringMap& map) {
  std::string text = "{";
  const char* separator = "";
  for (const auto& pair : map) {
    text += separator;
    text += pair.first;
    text += ':';
    text += pair.second;
    separator = ", ";
  }
  return text + "}";
}

// SetObject() drops what out held before. Passing the allocator makes RapidJSON copy the strings,
// so the map may go away before the document does.
void WriteStringMap(const StringMap& map, JSONValue& out, JSONAllocator& allocator) {
  out.SetObject();
  for (const auto& pair : map) {
    out.AddMember(JSONValue(pair.first.c_str(), static_cast<rapidjson::SizeType>(pair.first.size()), allocator),
                  JSONValue(pair.second.c_str(), static_cast<rapidjson::SizeType>(pair.second.size()), allocator),
                  allocator);
  }
}

}  // namespace Presence
