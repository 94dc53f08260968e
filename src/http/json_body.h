// JSON bodies of requests and responses: the route wrapper that parses a
// request body and validates it against a named JSON schema before the route
// runs, the parse helpers (tolerating a UTF-8 byte-order mark), the functions
// that answer with JSON, and the response handler that reads an answer as
// JSON.
// Thread rules: everything runs on the web server thread during a handler
// call; schema documents belong to the resolver and are shared read-only.
#pragma once

#include <cstddef>
#include <string>

#include "http/client.h"
#include "http/http_types.h"
#include "http/json_types.h"

namespace http {

class RequestContext;
class ResponseWriter;

// The handler data of a JSON route (route handler ParseAndValidateJSON).
struct JSONRouteHandler {
  typedef bool (*Function)(void* object, RequestContext& context, ResponseWriter& writer, JSONDocument& document);
  Function m_function;
  void* m_object;            // handed to the function unchanged
  const char* m_postSchema;  // schema a POST body must satisfy; null or "" for none
  const char* m_putSchema;   // schema a PUT body must satisfy; null or "" for none
};

// Finds compiled schemas by name.
class SchemaResolver {
 public:
  virtual ~SchemaResolver() = default;
  // The schema of that name, owned by the resolver; null when unknown.
  virtual JSONSchemaDocument* ResolveSchema(const std::string& name) = 0;
};

// Deepest nesting of arrays and objects a body may have. Deeper bodies are
// refused as malformed: parsing, validating and writing JSON recurse once per
// level, and a body of brackets alone must not exhaust the server's stack.
const int kMaxJSONNestingDepth = 256;

// Route handler of JSON routes; data is a JSONRouteHandler. POST and PUT
// bodies must parse (else 400 "Expected JSON format") and satisfy the
// method's schema (else 400 with the schema error, or 500 "Failed to resolve
// schema"); DELETE bodies are parsed without checks; then the route's
// function runs with the document. Returns true after every failure answer.
bool ParseAndValidateJSON(void* data, RequestContext& context, ResponseWriter& writer);

// Skips a leading UTF-8 byte-order mark and parses the rest into document;
// the document's error state tells the result (also for text that is not
// UTF-8 and bodies nested deeper than kMaxJSONNestingDepth). Returns true
// when it parsed.
bool ParseJSON(JSONDocument& document, const void* data, size_t length);

// ParseJSON over the request body. False also when this delivery does not
// carry the whole body.
bool ParseJSONRequestBody(JSONDocument& document, const RequestContext& context);
// ParseJSON over the body of a client response.
bool ParseJSONResponseBody(JSONDocument& document, const ResponseContext& response);

// Writes "Content-Type: application/json" and the value serialised compactly
// as the body. Requires: the status has been written.
void WriteJSONResponse(const JSONValue& document, ResponseWriter& writer);

// Answers status with {"ok":false,"message":message}. Returns true.
bool WriteJSONError(ResponseStatus status, ResponseWriter& writer, const std::string& message);

// The compact text of a value.
std::string JSONToCompactString(const JSONValue& value);

// A response handler that reads the answer as JSON: an answer without client
// error, with a 2xx status and a body that parses is handed on as a document;
// everything else is handed on as a failure.
class JSONResponseHandler : public ResponseHandler {
 public:
  void HandleResponse(ResponseContext& response) override;

 protected:
  // Web server thread; response is valid only during the call.
  virtual void HandleJSONResponse(JSONDocument& document, ResponseContext& response) = 0;
  virtual void HandleJSONFailure(ResponseContext& response) = 0;
};

}  // namespace http
