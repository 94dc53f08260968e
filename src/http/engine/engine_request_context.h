// The request context of one delivery of one request, read from the engine's
// connection record.
// Thread rules: web server thread only, during one handler call.
#pragma once

#include <vector>

#include "http/request_context.h"

struct engine_connection;

namespace http {
namespace engine {
namespace detail {

class RequestContext : public http::RequestContext {
 public:
  // Requires: conn != nullptr. The block offset and length are those of the
  // current delivery.
  RequestContext(uint32_t requestNumber, uint64_t blockOffset, uint64_t blockLength, engine_connection* conn,
                 RequestMethod method);

  RequestMethod GetMethod() const override { return m_method; }
  std::string GetRemoteAddress() const override;
  std::string GetMimeType(const std::string& path) const override;
  std::string GetUri() const override;
  std::string GetHeader(const std::string& name) const override;
  void ForEachHeader(KeyValueIterator& iterator) const override;
  const void* GetData() const override;
  uint64_t GetDataSize() const override;
  std::string GetVariable(const std::string& name, bool* found) const override;
  std::string GetQueryString() const override;
  std::string GetHeaderParameter(const std::string& headerValue, const std::string& name, bool* found) const override;
  JSONSchemaDocument* ResolveSchema(const std::string& name) const override;
  bool IsMultipart() const override;
  const Part& GetPart(int index) const override;
  int GetPartCount() const override;

 private:
  void ParseParts() const;

  engine_connection* m_conn;
  RequestMethod m_method;
  mutable std::vector<Part> m_parts;
};

}  // namespace detail
}  // namespace engine
}  // namespace http
