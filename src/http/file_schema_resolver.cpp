/*
 * Resolves a schema name through a map lookup, then a file read, a parse and a compile. An entry
 * reaches the map only once fully built, so both failure returns leave the map unchanged.
 */
#include "http/file_schema_resolver.h"

#include <fstream>
#include <iterator>

#include "http/file_handler.h"
#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace http {

FileSchemaResolver::FileSchemaResolver(const std::string& directory) : m_directory(directory) {}

FileSchemaResolver::~FileSchemaResolver() = default;

std::string FileSchemaResolver::PathOf(const std::string& name) const {
  // With the default directory, name "a" gives "/etc/tarnwick/schemas/a.schema.json".
  return JoinFilePath(m_directory, name) + ".schema.json";
}

JSONSchemaDocument* FileSchemaResolver::ResolveSchema(const std::string& name) {
  auto found = m_schemas.find(name);
  if (found != m_schemas.end()) return found->second.schema.get();

  const std::string path = PathOf(name);
  std::ifstream in(platform::BoardPath(path), std::ios::binary);
  if (!in) {
    FC_TRACE(FC_TRACE_ERROR, "General", "Missing schema at " << path);
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Entry entry;
  entry.source.reset(new JSONDocument);
  // A file holding just [1] parses but is refused as well; the log then shows error 0.
  if (!ParseJSON(*entry.source, text.data(), text.size()) || !entry.source->IsObject()) {
    // A broken file must not become a schema, nor stop the station: its
    // routes answer "Failed to resolve schema" until the file is mended.
    FC_TRACE(FC_TRACE_ERROR, "General",
             "http::FileSchemaResolver::ResolveSchema - " << path << " is not a JSON schema (error "
                                                          << entry.source->GetParseError() << " at "
                                                          << entry.source->GetErrorOffset() << ")");
    return nullptr;
  }
  // Entry declares source first, so the schema is destroyed before the document it refers into.
  entry.schema.reset(new JSONSchemaDocument(*entry.source));
  // Taken before the move, which leaves entry.schema null; the heap object itself stays put.
  JSONSchemaDocument* schema = entry.schema.get();
  m_schemas.emplace(name, std::move(entry));
  return schema;
}

}  // namespace http
