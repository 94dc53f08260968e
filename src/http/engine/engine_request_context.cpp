/*
 * Presents one engine connection as a request context: the accessors read the connection's fields
 * when called and turn null strings into empty ones. Lookups of variables and header parameters
 * copy through a fixed stack buffer and report presence separately from the value. Multipart parts
 * are parsed on first demand and kept in m_parts, which GetPart and GetPartCount share. The
 * connection is held as a plain pointer, so it must outlive the context.
 */
#include "http/engine/engine_request_context.h"

#include <boost/assert.hpp>
#include <cstring>

#include "http/engine/core/engine.h"
#include "http/engine/engine_server.h"
#include "http/json_body.h"

namespace http {
namespace engine {
namespace detail {

namespace {
// Variables, header parameters and part names are read through buffers of
// this size; longer values count as absent.
const size_t kValueBufferBytes = 256;
}  // namespace

RequestContext::RequestContext(uint32_t requestNumber, uint64_t blockOffset, uint64_t blockLength,
                               engine_connection* conn, RequestMethod method)
    : http::RequestContext(requestNumber, blockOffset, blockLength), m_conn(conn), m_method(method) {
  BOOST_ASSERT(conn != nullptr);
}

std::string RequestContext::GetRemoteAddress() const { return m_conn->remote_addr; }

std::string RequestContext::GetMimeType(const std::string& path) const {
  return engine_get_mime_type(path.c_str(), "text/plain");
}

std::string RequestContext::GetUri() const { return m_conn->uri ? m_conn->uri : ""; }

std::string RequestContext::GetHeader(const std::string& name) const {
  const char* value = engine_get_header(m_conn, name.c_str());
  return value ? value : "";
}

void RequestContext::ForEachHeader(KeyValueIterator& iterator) const {
  for (int i = 0; i < m_conn->header_count; ++i) {
    if (!iterator(m_conn->headers[i].name, m_conn->headers[i].value)) return;
  }
}

const void* RequestContext::GetData() const { return m_conn->content; }

uint64_t RequestContext::GetDataSize() const { return m_conn->content_len; }

// The query string wins over the body. Only -1 leads on to the body search; another negative
// result ends the lookup as not found. Length 0 counts as found, so found tells an empty value
// from a missing one.
std::string RequestContext::GetVariable(const std::string& name, bool* found) const {
  char buffer[kValueBufferBytes];
  int length = -1;
  if (m_conn->query_string != nullptr) {
    length = get_var(m_conn->query_string, std::strlen(m_conn->query_string), name.c_str(), buffer, sizeof(buffer));
  }
  // The body is searched only when this delivery holds all of it: a block
  // is shorter than the declared length.
  if (length == -1 && HasWholeBody() && m_conn->content != nullptr) {
    length = get_var(m_conn->content, m_conn->content_len, name.c_str(), buffer, sizeof(buffer));
  }
  if (found) *found = length >= 0;
  return length >= 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string RequestContext::GetQueryString() const { return m_conn->query_string ? m_conn->query_string : ""; }

// Unlike GetVariable, a length of 0 means not found here, so an empty parameter can't be told from
// a missing one.
std::string RequestContext::GetHeaderParameter(const std::string& headerValue, const std::string& name,
                                               bool* found) const {
  char buffer[kValueBufferBytes];
  const int length = engine_parse_header(headerValue.c_str(), name.c_str(), buffer, sizeof(buffer));
  if (found) *found = length > 0;
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The cast from server_param is unchecked, so that field must hold a Server pointer. Without a
// resolver the result is nullptr.
JSONSchemaDocument* RequestContext::ResolveSchema(const std::string& name) const {
  Server* server = static_cast<Server*>(m_conn->server_param);
  BOOST_ASSERT(server);
  SchemaResolver* resolver = server->GetSchemaResolver();
  return resolver ? resolver->ResolveSchema(name) : nullptr;
}

// The comparison is case-sensitive and covers the first 10 characters; a missing or shorter header
// simply compares unequal.
bool RequestContext::IsMultipart() const { return GetHeader("Content-Type").compare(0, 10, "multipart/") == 0; }

// Parts already present make this return early, so they are not appended twice. A body that
// yielded none is parsed again on the next call.
void RequestContext::ParseParts() const {
  if (!m_parts.empty() || !HasWholeBody() || m_conn->content == nullptr) return;
  const char* body = m_conn->content;
  const size_t length = m_conn->content_len;
  size_t offset = 0;
  // The parser takes an int length, so a remainder above 2147483647 bytes is not parsed at all.
  while (offset < length && length - offset <= static_cast<size_t>(INT32_MAX)) {
    char fieldName[kValueBufferBytes];
    char fileName[kValueBufferBytes];
    const char* data = nullptr;
    int dataLength = 0;
    const int next = engine_parse_multipart(body + offset, static_cast<int>(length - offset), fieldName,
                                            sizeof(fieldName), fileName, sizeof(fileName), &data, &dataLength);
    if (next <= 0) break;
    Part part;
    part.m_fileName = fileName;
    part.m_fieldName = fieldName;
    part.m_data = data;
    part.m_length = dataLength;
    m_parts.push_back(part);
    // The parser's result is relative to body + offset, hence the addition: results of 300 and
    // then 200 move offset to 500. The check for next <= 0 guarantees progress.
    offset += static_cast<size_t>(next);
  }
}

// The unsigned cast lets one assertion cover both bounds, as -1 becomes a huge value.
const Part& RequestContext::GetPart(int index) const {
  ParseParts();
  BOOST_ASSERT(static_cast<unsigned>(index) < m_parts.size());
  return m_parts[static_cast<size_t>(index)];
}

int RequestContext::GetPartCount() const {
  ParseParts();
  return static_cast<int>(m_parts.size());
}

}  // namespace detail
}  // namespace engine
}  // namespace http
