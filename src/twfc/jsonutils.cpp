/*
 * Reads members out of JSON values in two styles and turns values back into text. The tolerant
 * getters go through Member, which yields null for an absent member or a value that is no object,
 * and then answer with a neutral value and a found flag. The validating readers go through
 * LookupTyped and, beneath it, Lookup, which log the problem and choose the return value, so a
 * reader is left with storing the result and, for ReadUInt8, a range check. Strings are handed out
 * as copies, except by ReadCString, which gives a pointer into the JSON value.
 */
#include "twfc/jsonutils.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "twfc/fcstring.h"
#include "twfc/fctrace.h"

namespace {

inline void SetFound(bool* found, bool value) {
  if (found) *found = value;
}

// Looks a member up without asserting on a value that is no object.
const JSONValue* Member(const JSONValue& value, const std::string& name) {
  if (!value.IsObject()) return nullptr;
  // StringRef wraps the name without copying it, so the name must outlive only this search; the
  // explicit length lets names holding a null character match.
  auto it = value.FindMember(rapidjson::StringRef(name.data(), name.size()));
  return it == value.MemberEnd() ? nullptr : &it->value;
}

template <class Value>
std::string Serialise(const Value& value, bool pretty) {
  rapidjson::StringBuffer buffer;
  if (pretty) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    value.Accept(writer);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

JSONValue::ConstMemberIterator JSONUtils::FindMember(const JSONValue& object, const std::string& name) {
  // Unlike Member, this call runs into RapidJSON's own object assertion, so callers check
  // IsObject() first.
  return object.FindMember(rapidjson::StringRef(name.data(), name.size()));
}

bool JSONUtils::GetBool(const JSONValue& value, const std::string& name, bool* found) {
  const JSONValue* m = Member(value, name);
  bool ok = m && m->IsBool();
  SetFound(found, ok);
  return ok ? m->GetBool() : false;
}

std::string JSONUtils::GetString(const JSONValue& value, const std::string& name, bool* found) {
  const JSONValue* m = Member(value, name);
  bool ok = m && m->IsString();
  SetFound(found, ok);
  return ok ? std::string(m->GetString(), m->GetStringLength()) : std::string();
}

uint32_t JSONUtils::GetUInt(const JSONValue& value, const std::string& name, bool* found) {
  const JSONValue* m = Member(value, name);
  // Text is tried first. For "12ab" the conversion gives 12 but whole is false, so the caller gets
  // 12 with found false.
  if (m && m->IsString()) {
    bool whole = false;
    uint32_t v = FCStringToUInt(std::string(m->GetString(), m->GetStringLength()), 10, &whole);
    SetFound(found, whole);
    return v;
  }
  // IsUint rejects negative numbers, numbers above 4294967295 and numbers stored as doubles such
  // as 5.0; these end as 0 with found false.
  if (m && m->IsUint()) {
    SetFound(found, true);
    return m->GetUint();
  }
  SetFound(found, false);
  return 0;
}

int32_t JSONUtils::GetInt(const JSONValue& value, const std::string& name, bool* found) {
  const JSONValue* m = Member(value, name);
  if (m && m->IsString()) {
    bool whole = false;
    int32_t v = FCStringToInt(std::string(m->GetString(), m->GetStringLength()), 10, &whole);
    SetFound(found, whole);
    return v;
  }
  // 3000000000 fits uint32_t but not int32_t, so GetUInt finds it while this test fails and the
  // answer is 0.
  if (m && m->IsInt()) {
    SetFound(found, true);
    return m->GetInt();
  }
  SetFound(found, false);
  return 0;
}

std::string JSONUtils::ToString(const JSONValue& value, bool pretty) { return Serialise(value, pretty); }

std::string JSONUtils::ToString(const rapidjson::Value& value, bool pretty) { return Serialise(value, pretty); }

void JSONSerialization::LogMissingField(const std::string& context, const std::string& field) {
  FC_TRACE(FC_TRACE_ERROR, "General", context << " missing field " << field);
}

void JSONSerialization::LogWrongType(const std::string& context, const std::string& field,
                                     const std::string& typeName) {
  FC_TRACE(FC_TRACE_ERROR, "General", context << " field " << field << " expected type " << typeName);
}

namespace {

// The steps every reader shares: the member when present, or null with
// *result holding the reader's answer (true for an optional absent member).
const JSONValue* Lookup(const std::string& context, const JSONValue& object, const std::string& field, bool optional,
                        bool* result) {
  // The optional flag excuses an absent member, not a wrong container, so this case fails whatever
  // the flag says.
  if (!object.IsObject()) {
    JSONSerialization::LogMissingField(context, field);
    *result = false;
    return nullptr;
  }
  const JSONValue* m = Member(object, field);
  if (!m) {
    if (!optional) JSONSerialization::LogMissingField(context, field);
    *result = optional;
  }
  // *result is written only on the paths that return null; with a member in hand the caller must
  // decide for itself.
  return m;
}

// The member when it is there and of the expected type; otherwise null with
// the reader's result in *result, the missing or wrong type already logged.
const JSONValue* LookupTyped(const std::string& context, const JSONValue& object, const std::string& field,
                             bool optional, bool (JSONValue::*isType)() const, const char* typeName, bool* result) {
  const JSONValue* m = Lookup(context, object, field, optional, result);
  // A present member is checked even when optional is set: {"a": null} read as an optional Number
  // fails, while {} succeeds.
  if (m && !(m->*isType)()) {
    JSONSerialization::LogWrongType(context, field, typeName);
    *result = false;
    return nullptr;
  }
  return m;
}

}  // namespace

bool JSONSerialization::ReadInt(const std::string& context, const JSONValue& object, const std::string& field,
                                int32_t& out, bool optional) {
  bool result = false;
  const JSONValue* m = LookupTyped(context, object, field, optional, &JSONValue::IsInt, "Number", &result);
  // Null does not mean failure by itself: an optional absent member also arrives here, with result
  // true and out keeping the caller's default.
  if (!m) return result;
  out = m->GetInt();
  return true;
}

bool JSONSerialization::ReadUInt8(const std::string& context, const JSONValue& object, const std::string& field,
                                  uint8_t& out, bool optional) {
  bool result = false;
  const JSONValue* m = LookupTyped(context, object, field, optional, &JSONValue::IsUint, "Number", &result);
  if (!m) return result;
  unsigned v = m->GetUint();
  // The test comes before the narrowing cast, which would turn 300 into 44.
  if (v > 255) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             context << " field " << field << " is outside of the valid uint32 range. Value: " << v);
    return false;
  }
  out = static_cast<uint8_t>(v);
  return true;
}

bool JSONSerialization::ReadString(const std::string& context, const JSONValue& object, const std::string& field,
                                   std::string& out, bool optional) {
  bool result = false;
  const JSONValue* m = LookupTyped(context, object, field, optional, &JSONValue::IsString, "String", &result);
  if (!m) return result;
  out.assign(m->GetString(), m->GetStringLength());
  return true;
}

bool JSONSerialization::ReadCString(const std::string& context, const JSONValue& object, const std::string& field,
                                    const char*& out, bool optional) {
  bool result = false;
  const JSONValue* m = LookupTyped(context, object, field, optional, &JSONValue::IsString, "String", &result);
  if (!m) return result;
  // No length goes with the pointer, so a text with an embedded null character seems to end there;
  // ReadString keeps all of it.
  out = m->GetString();
  return true;
}

bool JSONSerialization::ReadBool(const std::string& context, const JSONValue& object, const std::string& field,
                                 bool& out, bool optional) {
  bool result = false;
  const JSONValue* m = LookupTyped(context, object, field, optional, &JSONValue::IsBool, "Bool", &result);
  if (!m) return result;
  out = m->GetBool();
  return true;
}
