// The schemas JSON routes validate request bodies with: the schema named N is
// the file "/etc/tarnwick/schemas/request_schemas/N.schema.json", read and
// compiled on its first use and kept for the life of the cache. A missing
// file is reported once and stands for a schema that accepts every body (the
// routes then use their defaults); a file that is not a JSON object is
// refused (its routes answer 500 "Failed to resolve schema") and reported at
// every use until it is mended, since it is outside input.
// Thread rules: no lock; only the web server thread asks it (one request at
// a time). The web server thread owns it for as long as it serves.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "http/json_body.h"

namespace REST {
namespace utils {

class SchemaCache : public http::SchemaResolver {
 public:
  static constexpr const char* kDirectory = "/etc/tarnwick/schemas/request_schemas";

  SchemaCache();
  SchemaCache(const SchemaCache&) = delete;
  SchemaCache& operator=(const SchemaCache&) = delete;
  ~SchemaCache() override;

  // The cached or newly loaded schema; null only for a broken file.
  JSONSchemaDocument* ResolveSchema(const std::string& name) override;

  // Number of files read so far (each name once unless broken).
  int GetLoadCount() const { return m_loads; }

 private:
  struct Entry;
  // A new schema document from the file of that name, or null for a broken
  // file.
  std::unique_ptr<Entry> LoadSchema(const std::string& name);

  std::map<std::string, std::unique_ptr<Entry>> m_schemas;
  int m_loads = 0;
};

}  // namespace utils
}  // namespace REST
