// What every REST answer of the station shares: the JSON answer form
// {"ok": bool, "message": text}, the standard status texts, the middleware
// of the route tree (request log, CORS headers, no-cache header), the JSON 404
// at the end of the "api" and "_api" branches, and the version route.
// Thread rules: free functions without state, run on the web server thread
// inside the route walk.
#pragma once

#include <string>

#include "http/client.h"
#include "http/http_types.h"

namespace http {
class RequestContext;
class ResponseWriter;
}  // namespace http

// Write the status, then {"ok": false|true, "message": message}. Return true
// (the request is answered).
bool WriteErrorResponse(http::ResponseStatus status, http::ResponseWriter& writer, const std::string& message);
bool WriteSuccessResponse(http::ResponseStatus status, http::ResponseWriter& writer, const std::string& message);

// The standard text of a status (404 and 405 name the request's URI and
// method).
std::string StatusText(int status, const http::RequestContext& request);
// The error form with the status's standard text.
bool WriteStatusError(http::ResponseStatus status, const http::RequestContext& request, http::ResponseWriter& writer);

// Route handlers. The middleware returns false so that the walk goes on;
// CorsMiddleware answers OPTIONS itself (true).
bool LogRequestMiddleware(void* data, http::RequestContext& context, http::ResponseWriter& writer);
bool CorsMiddleware(void* data, http::RequestContext& context, http::ResponseWriter& writer);
bool NoCacheMiddleware(void* data, http::RequestContext& context, http::ResponseWriter& writer);
bool NotFoundHandler(void* data, http::RequestContext& context, http::ResponseWriter& writer);
// 200 {"serverName": "Kestrova", "serverVersion": <this firmware>, "apiVersion": "1"} for any method.
bool VersionHandler(void* data, http::RequestContext& context, http::ResponseWriter& writer);

// The header names a browser may send with its requests: those the API reads.
extern const char* const kCorsAllowedHeaders[2];

// For client requests whose answer nobody needs.
class RestDefaultResponseHandler : public http::ResponseHandler {
 public:
  void HandleResponse(http::ResponseContext&) override {}
};
