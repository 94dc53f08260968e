// Vocabulary shared by the HTTP server, its route handlers and the HTTP
// client: request methods, the status codes the station names, header
// iteration, body data sources and the parts of a multipart body.
// Thread rules: plain values and interfaces; an object is used by one thread
// at a time (the web server thread for everything a handler sees).
#pragma once

#include <cstdint>
#include <string>

namespace http {

// Request methods. A route's method mask has bit (1 << method); any other
// method text maps to UNKNOWN_METHOD, which no mask bit matches.
enum RequestMethod {
  GET = 0,
  POST = 1,
  HEAD = 2,
  PUT = 3,
  DELETE = 4,
  OPTIONS = 5,
  UNKNOWN_METHOD = 32,
};

// The status codes the station sends or reads. The value is the code on the
// wire; the reason phrase comes from the engine's own table.
enum ResponseStatus {
  OK = 200,
  CREATED = 201,
  ACCEPTED = 202,
  NO_CONTENT = 204,
  REDIRECT_MULTIPLE_CHOICES = 300,
  REDIRECT_MOVED_PERMANENTLY = 301,
  REDIRECT_FOUND = 302,
  NOT_MODIFIED = 304,
  BAD_REQUEST = 400,
  UNAUTHORIZED = 401,
  FORBIDDEN = 403,
  NOT_FOUND = 404,
  METHOD_NOT_ALLOWED = 405,
  NOT_ACCEPTABLE = 406,
  REQUEST_TIMEOUT = 408,
  REQUEST_TOO_LARGE = 413,
  INTERNAL_SERVER_ERROR = 500,
  NOT_IMPLEMENTED = 501,
  BAD_GATEWAY = 502,
  SERVICE_NOT_AVAILABLE = 503,
  GATEWAY_TIMEOUT = 504,
};

// "GET" ... "OPTIONS" (exact, case-sensitive) to their method; anything else
// to UNKNOWN_METHOD.
RequestMethod MethodStringToMethod(const std::string& text);

// The method's text. Requires: method is GET to OPTIONS (fatal otherwise).
const char* MethodToMethodString(RequestMethod method);

// Visits name/value pairs (headers) in order; returning false stops the walk.
class KeyValueIterator {
 public:
  virtual ~KeyValueIterator() = default;
  virtual bool operator()(const std::string& key, const std::string& value) = 0;
};

// A body that is pulled in pieces instead of being held in memory whole.
class DataSource {
 public:
  explicit DataSource(int32_t size = 0) : m_size(size) {}
  virtual ~DataSource() = default;
  // Copies up to length bytes from offset into buffer. Returns the count
  // read, 0 at the end, negative on failure.
  virtual long Read(void* buffer, long offset, long length) = 0;

  // Total bytes the source delivers.
  int32_t m_size;
};

// One part of a multipart body. data points into the request's receive
// buffer and is valid only during the handler call.
struct Part {
  std::string m_fileName;
  std::string m_fieldName;
  const char* m_data = nullptr;
  long m_length = 0;
};

}  // namespace http
