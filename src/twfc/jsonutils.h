// JSON values of the station and the small functions everyone uses on them:
// tolerant member getters that say whether a member was found (JSONUtils),
// serialisation to text, and validating readers that log a missing member or
// a member of the wrong type in one fixed wording (JSONSerialization).
// Thread rules: the functions keep no state; a document and its values are
// used by one thread at a time.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

#include "twfc/tarnwickallocator.h"

typedef rapidjson::GenericDocument<rapidjson::UTF8<>, TarnwickMemoryPoolAllocator> JSONDocument;
typedef rapidjson::GenericValue<rapidjson::UTF8<>, TarnwickMemoryPoolAllocator> JSONValue;

class JSONUtils {
 public:
  // The member's position, or MemberEnd() when absent.
  // REQUIRES: value is an object.
  static JSONValue::ConstMemberIterator FindMember(const JSONValue& object, const std::string& name);

  // Each getter: when value is an object holding the member with the
  // getter's type, that value and *found = true; otherwise false / "" / 0
  // and *found = false. found may be null.
  static bool GetBool(const JSONValue& value, const std::string& name, bool* found = nullptr);
  static std::string GetString(const JSONValue& value, const std::string& name, bool* found = nullptr);
  // A number that fits the type, or decimal text; text is found only when
  // all of it converted (its leading digits still give the value).
  static uint32_t GetUInt(const JSONValue& value, const std::string& name, bool* found = nullptr);
  static int32_t GetInt(const JSONValue& value, const std::string& name, bool* found = nullptr);

  // Compact text without white space, or with pretty set, indented by four
  // spaces per level.
  static std::string ToString(const JSONValue& value, bool pretty = false);
  // The same for values of the library's default allocator.
  static std::string ToString(const rapidjson::Value& value, bool pretty = false);
};

// Validating readers. Each one returns true and stores the member when it has
// the reader's type. A missing member is fine (true, output untouched, no
// log) when optional is set; otherwise, and for a value that is no object or
// a member of another type, the result is false, the output is untouched,
// and exactly one line is logged (level 2, "General") beginning with the
// caller's context.
class JSONSerialization {
 public:
  static void LogMissingField(const std::string& context, const std::string& field);
  static void LogWrongType(const std::string& context, const std::string& field, const std::string& typeName);

  static bool ReadInt(const std::string& context, const JSONValue& object, const std::string& field, int32_t& out,
                      bool optional = false);
  // Accepts 0 to 255.
  static bool ReadUInt8(const std::string& context, const JSONValue& object, const std::string& field, uint8_t& out,
                        bool optional = false);
  static bool ReadString(const std::string& context, const JSONValue& object, const std::string& field,
                         std::string& out, bool optional = false);
  // out points into the document and is valid as long as it.
  static bool ReadCString(const std::string& context, const JSONValue& object, const std::string& field,
                          const char*& out, bool optional = false);
  static bool ReadBool(const std::string& context, const JSONValue& object, const std::string& field, bool& out,
                       bool optional = false);
};
