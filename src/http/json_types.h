// The JSON document, value and schema types of the HTTP framework: RapidJSON
// DOM documents and compiled JSON Schema documents over the same values.
// Thread rules: a document belongs to one thread at a time; a schema document
// is read-only once built and may be shared.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/schema.h>

using JSONDocument = rapidjson::Document;
using JSONValue = rapidjson::Value;
using JSONSchemaDocument = rapidjson::GenericSchemaDocument<JSONValue>;
