// The JSON types the HTTP framework works with: the station's documents and
// values, and compiled JSON Schema documents over the same values.
// Thread rules: a document belongs to one thread at a time; a schema document
// is read-only once built and may be shared.
#pragma once

#include <rapidjson/schema.h>

#include "twfc/jsonutils.h"

typedef rapidjson::GenericSchemaDocument<JSONValue> JSONSchemaDocument;
