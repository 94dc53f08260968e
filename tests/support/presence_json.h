// Compact JSON text of whatever a presence writer adds to an empty object.
// Thread rules: none shared.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <string>

#include "presence/json.h"

namespace test_support {

inline std::string ToJsonText(const std::function<void(Presence::JSONValue&, Presence::JSONAllocator&)>& write) {
  Presence::JSONDocument document;
  document.SetObject();
  write(document, document.GetAllocator());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

}  // namespace test_support
