// JSON types of the presence model: the value and allocator that items,
// records and keys write themselves into, and the serializer interface that
// item change notifications carry.
// Thread rules: a JSON value belongs to the thread that builds it.
#pragma once

#include "twfc/jsonutils.h"

namespace Presence {

// The program's JSON documents and their pool allocator.
using JSONAllocator = TarnwickMemoryPoolAllocator;
using JSONValue = ::JSONValue;
using JSONDocument = ::JSONDocument;

}  // namespace Presence

// Something that can write itself into a JSON object.
class JSONSerializer {
 public:
  virtual ~JSONSerializer() = default;
  // REQUIRES: object is a JSON object. Adds this serializer's members to it,
  // allocating with allocator.
  virtual void SerializeTo(Presence::JSONValue& object, Presence::JSONAllocator& allocator) const = 0;
};
