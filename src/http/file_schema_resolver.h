// A schema resolver over a directory of JSON Schema files: the schema named
// N is the file "<directory>/N.schema.json", read and compiled on first use
// and kept for the resolver's life.
// Thread rules: not locked; used by the web server thread only (one request
// at a time).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "http/json_body.h"
#include "http/json_schema.h"

namespace http {

class FileSchemaResolver : public SchemaResolver {
 public:
  // directory is a board path.
  explicit FileSchemaResolver(const std::string& directory = "/etc/tarnwick/schemas");
  FileSchemaResolver(const FileSchemaResolver&) = delete;
  FileSchemaResolver& operator=(const FileSchemaResolver&) = delete;
  ~FileSchemaResolver() override;

  // The compiled schema, or null (with one log line) when its file cannot be
  // read or is not valid JSON; such a name is tried again at its next use.
  JSONSchemaDocument* ResolveSchema(const std::string& name) override;

  // The board path of a schema's file.
  std::string PathOf(const std::string& name) const;

 private:
  struct Entry {
    std::unique_ptr<JSONDocument> source;  // the schema refers into it
    std::unique_ptr<JSONSchemaDocument> schema;
  };
  std::string m_directory;
  std::map<std::string, Entry> m_schemas;
};

}  // namespace http
