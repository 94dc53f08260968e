// What a route handler knows of the request it serves: method, URI, headers,
// variables, the body of the current delivery and the path variables the
// router collected on the way to the handler.
// Thread rules: built by the server on the web server thread for one delivery
// of one request; valid only during the handler call. Pointers it returns
// point into the engine's receive buffer and die with the call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/http_types.h"
#include "http/json_types.h"

namespace http {

class RequestContext {
 public:
  RequestContext(uint32_t requestNumber, uint64_t blockOffset, uint64_t blockLength)
      : m_requestNumber(requestNumber), m_blockOffset(blockOffset), m_blockLength(blockLength) {}
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;
  virtual ~RequestContext() = default;

  virtual RequestMethod GetMethod() const = 0;
  // The peer's dotted IPv4 address.
  virtual std::string GetRemoteAddress() const = 0;
  // MIME type for a file name; "text/plain" when the table has none.
  virtual std::string GetMimeType(const std::string& path) const = 0;
  // The decoded URI without its query.
  virtual std::string GetUri() const = 0;
  // First header of that name (any letter case); empty when none.
  virtual std::string GetHeader(const std::string& name) const = 0;
  // Every header in arrival order until the iterator returns false.
  virtual void ForEachHeader(KeyValueIterator& iterator) const = 0;
  // The body bytes of this delivery (the current block in block mode).
  virtual const void* GetData() const = 0;
  // The declared body length, also while the body comes in blocks.
  virtual uint64_t GetDataSize() const = 0;
  // URL-decoded value of name from the query string, else from the body.
  virtual std::string GetVariable(const std::string& name, bool* found) const = 0;
  // The raw query string; empty when none.
  virtual std::string GetQueryString() const = 0;
  // The name=value parameter inside a header value; found = not empty.
  virtual std::string GetHeaderParameter(const std::string& headerValue, const std::string& name,
                                         bool* found) const = 0;
  // The schema of that name from the server's resolver; null when there is no
  // resolver or it knows no such schema.
  virtual JSONSchemaDocument* ResolveSchema(const std::string& name) const = 0;
  // True when "Content-Type" begins with "multipart/".
  virtual bool IsMultipart() const = 0;
  // Requires: 0 <= index < GetPartCount() (fatal otherwise).
  virtual const Part& GetPart(int index) const = 0;
  virtual int GetPartCount() const = 0;

  // The URI as the router took it.
  const std::string& GetRequestPath() const { return m_requestPath; }
  void SetRequestPath(const std::string& path) { m_requestPath = path; }

  // Path variables, in order from the root of the route tree. A lookup
  // returns the value of the first pair with that name, or "".
  std::string GetPathVariable(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& GetPathVariables() const { return m_pathVariables; }
  void PushPathVariable(const std::string& name, const std::string& value) {
    m_pathVariables.emplace_back(name, value);
  }
  void PopPathVariable() { m_pathVariables.pop_back(); }

  // The same number for every delivery of one request.
  uint32_t GetRequestNumber() const { return m_requestNumber; }
  // Body bytes delivered before this delivery, and bytes in this delivery.
  uint64_t GetBlockOffset() const { return m_blockOffset; }
  uint64_t GetBlockLength() const { return m_blockLength; }
  // True when this delivery carries the whole declared body at once.
  bool HasWholeBody() const { return m_blockOffset == 0 && m_blockLength == GetDataSize(); }

 private:
  std::string m_requestPath;
  std::vector<std::pair<std::string, std::string>> m_pathVariables;
  uint32_t m_requestNumber;
  // 64 bits wide, so that a declared length beyond 4 GiB cannot wrap into
  // what looks like a whole small body.
  uint64_t m_blockOffset;
  uint64_t m_blockLength;
};

}  // namespace http
