// Compiled JSON Schema documents and their validator, for the few sources
// that build or check schemas (the JSON route wrapper, the resolvers).
#pragma once

#include <rapidjson/schema.h>

#include "http/json_types.h"
