// JSON types of the presence model: the value and allocator that items,
// records and keys write themselves into, and the serializer interface that
// item change notifications carry.
// Thread rules: a JSON value belongs to the thread that builds it.
#pragma once

#include <rapidjson/document.h>

namespace Presence {

// The pool allocator of the program's JSON documents. Kept as an alias so
// that the whole presence library follows the program's document type.
using JSONAllocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using JSONValue = rapidjson::GenericValue<rapidjson::UTF8<>, JSONAllocator>;
using JSONDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JSONAllocator>;

}  // namespace Presence

// Something that can write itself into a JSON object.
class JSONSerializer {
 public:
  virtual ~JSONSerializer() = default;
  // REQUIRES: object is a JSON object. Adds this serializer's members to it,
  // allocating with allocator.
  virtual void SerializeTo(Presence::JSONValue& object, Presence::JSONAllocator& allocator) const = 0;
};
