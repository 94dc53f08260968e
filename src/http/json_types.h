// The JSON types the HTTP framework works with: the station's documents and
// values, and compiled JSON Schema documents over the same values.
// The schema type is only named here: compiling or using a schema needs
// http/json_schema.h, whose RapidJSON header (with <regex>) would otherwise
// reach every route handler.
// Thread rules: a document belongs to one thread at a time; a schema document
// is read-only once built and may be shared.
#pragma once

#include <rapidjson/fwd.h>

#include "twfc/jsonutils.h"

typedef rapidjson::GenericSchemaDocument<JSONValue, rapidjson::CrtAllocator> JSONSchemaDocument;
