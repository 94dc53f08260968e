/*
 * Resolves a schema name to a compiled schema: the map answers first, a miss reads, parses and
 * compiles the file, and just a usable result is stored, so a refused one is read again next time.
 */
#include "rest/schemacache.h"

#include "http/json_schema.h"
#include "platform/paths.h"
#include "twfc/fcfileutils.h"
#include "twfc/fctrace.h"

namespace REST {
namespace utils {

struct SchemaCache::Entry {
  JSONDocument source;  // the compiled schema refers into it
  // Declared after source so that it is destroyed first, while the document it refers into still
  // exists.
  std::unique_ptr<JSONSchemaDocument> schema;
};

SchemaCache::SchemaCache() = default;
SchemaCache::~SchemaCache() = default;

JSONSchemaDocument* SchemaCache::ResolveSchema(const std::string& name) {
  auto found = m_schemas.find(name);
  if (found != m_schemas.end()) return found->second->schema.get();
  std::unique_ptr<Entry> entry = LoadSchema(name);
  if (!entry) return nullptr;
  // The entry lives on the heap, so this pointer stays valid after the move and after later
  // insertions.
  JSONSchemaDocument* schema = entry->schema.get();
  m_schemas.emplace(name, std::move(entry));
  return schema;
}

std::unique_ptr<SchemaCache::Entry> SchemaCache::LoadSchema(const std::string& name) {
  const std::string path = FcFileUtils::JoinPath(kDirectory, name) + ".schema.json";
  ++m_loads;
  std::unique_ptr<Entry> entry(new Entry);
  std::string text;
  if (!FcFileUtils::ReadFromFile(platform::BoardPath(path), text)) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "Missing schema at " << path);
    // An empty object compiles to a schema without constraints, which is then cached like one read
    // from a file.
    entry->source.SetObject();
  } else if (!http::ParseJSON(entry->source, text.data(), text.size()) || !entry->source.IsObject()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "REST::utils::SchemaCache::LoadSchema - " << path << " is not a JSON schema (error "
                                                       << entry->source.GetParseError() << " at "
                                                       << entry->source.GetErrorOffset() << "): refused");
    return nullptr;
  }
  entry->schema.reset(new JSONSchemaDocument(entry->source));
  return entry;
}

}  // namespace utils
}  // namespace REST
