/*
 * Builds the station's common JSON answers and runs the steps around other route handlers.
 * WriteErrorResponse and WriteSuccessResponse both end in WriteAnswer, and WriteStatusError feeds
 * it the text chosen by StatusText, so these answers share one form. The route handlers return
 * whether the request is answered: a middleware that returns false has at most added headers, and
 * a later handler still has to write the status and body. Nothing is remembered between requests
 * apart from constants.
 */
#include "rest/commonapi.h"

#include <strings.h>

#include <vector>

#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "twfc/fctrace.h"
#include "update/softwareversion.h"

// The header's extern declaration gives this table external linkage; a const object at namespace
// scope would otherwise be local to this file. The spelling used here is the one sent back to
// browsers.
const char* const kCorsAllowedHeaders[2] = {"Authorization", "Content-Type"};

namespace {

const char* const kCategory = "Collections";

bool WriteAnswer(http::ResponseStatus status, http::ResponseWriter& writer, bool ok, const std::string& message) {
  writer.WriteStatus(status);
  JSONDocument document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  document.AddMember("ok", ok, allocator);
  // The message is copied with its explicit length into the document's allocator, so the document
  // does not depend on the caller's string and a zero byte inside it does not cut it short.
  document.AddMember("message", JSONValue(message.c_str(), static_cast<rapidjson::SizeType>(message.size()), allocator),
                     allocator);
  http::WriteJSONResponse(document, writer);
  return true;
}

std::string MethodName(http::RequestMethod method) {
  // The range check keeps a value outside GET to OPTIONS from reaching the name lookup, so the log
  // line and the 405 text can be built for such a method too.
  return method >= http::GET && method <= http::OPTIONS ? http::MethodToMethodString(method) : "UNKNOWN";
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  // A text of blanks only has no first character to keep; without this return, substr would be
  // called with npos as its start and throw.
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The names of the request's list that the API uses, in their own spelling;
// whatever else a page asks for is not granted.
std::string AllowedRequestHeaders(const std::string& requested) {
  std::vector<const char*> granted;
  size_t start = 0;
  // The bound is inclusive so that an empty list still makes one pass, with an empty name that
  // matches nothing. After the last name, comma equals the size and start becomes size + 1, which
  // ends the loop. For "authorization, X-Foo, Content-Type" the commas are at 13 and 20, and the
  // result is "Authorization, Content-Type".
  while (start <= requested.size()) {
    size_t comma = requested.find(',', start);
    if (comma == std::string::npos) comma = requested.size();
    const std::string name = Trim(requested.substr(start, comma - start));
    for (const char* allowed : kCorsAllowedHeaders) {
      if (strcasecmp(name.c_str(), allowed) != 0) continue;
      bool seen = false;
      // Comparing pointers is enough here, since each granted entry is itself taken from
      // kCorsAllowedHeaders. A name asked for twice is therefore listed once.
      for (const char* g : granted) seen = seen || g == allowed;
      if (!seen) granted.push_back(allowed);
    }
    start = comma + 1;
  }
  std::string value;
  for (const char* g : granted) value += (value.empty() ? "" : ", ") + std::string(g);
  return value;
}

}  // namespace

bool WriteErrorResponse(http::ResponseStatus status, http::ResponseWriter& writer, const std::string& message) {
  return WriteAnswer(status, writer, false, message);
}

bool WriteSuccessResponse(http::ResponseStatus status, http::ResponseWriter& writer, const std::string& message) {
  return WriteAnswer(status, writer, true, message);
}

std::string StatusText(int status, const http::RequestContext& request) {
  switch (status) {
    case 400:
      return "The request contains invalid data.";
    case 401:
      return "You must authenticate before accessing this resource.";
    case 403:
      return "You are not allowed to access this resource.";
    case 404:
      return "The resource " + request.GetUri() + " wasn't found.";
    case 405:
      return "The method " + MethodName(request.GetMethod()) + " is not allowed for this resource.";
    case 406:
      return "The request doesn't specify an acceptable format for this resource.";
    case 408:
      return "The request didn't complete within the allotted time.";
    case 501:
      return "This resource isn't implemented in this version.";
    case 502:
      return "The remote server gave an invalid response.";
    case 503:
      return "This service is currently not available.";
    case 504:
      return "The remote server didn't respond within the allotted time.";
    // A status without a case of its own, 500 included, gets this general text, so a caller always
    // has a message to send.
    default:
      return "The server encountered an unexpected failure.";
  }
}

bool WriteStatusError(http::ResponseStatus status, const http::RequestContext& request, http::ResponseWriter& writer) {
  return WriteErrorResponse(status, writer, StatusText(status, request));
}

bool LogRequestMiddleware(void*, http::RequestContext& context, http::ResponseWriter&) {
  // Reads are logged at the verbose level and other methods at the life level, so polling with GET
  // does not crowd out the requests that may change something.
  const uint32_t level = context.GetMethod() == http::GET ? FC_TRACE_VERBOSE : FC_TRACE_LIFE;
  if (FCTraceEnabled(level)) {
    const std::string& stored = context.GetRequestPath();
    // The stored request path is preferred; the URI stands in when that path is empty.
    FC_TRACE(level, kCategory,
             "Serving " << MethodName(context.GetMethod()) << " " << (stored.empty() ? context.GetUri() : stored));
  }
  return false;
}

bool CorsMiddleware(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  // A front end that forwards a browser's request answers CORS itself.
  if (!context.GetHeader("X-TW-Original-Uri").empty()) return false;
  // These two headers are written before the method is looked at, so they go out with ordinary
  // answers, errors included, as well as with the OPTIONS answer.
  writer.WriteHeader("Access-Control-Allow-Origin", "*");
  writer.WriteHeader("Access-Control-Expose-Headers", "Content-Disposition, Content-Length");
  if (context.GetMethod() != http::OPTIONS) return false;
  // From here on the request is a preflight. It is answered in full with an empty body, and
  // returning true keeps it from reaching the handlers behind this one.
  writer.WriteStatus(http::OK);
  writer.WriteHeader("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, DELETE, OPTIONS");
  writer.WriteHeader("Access-Control-Allow-Headers",
                     AllowedRequestHeaders(context.GetHeader("Access-Control-Request-Headers")));
  writer.WriteData(std::string());
  return true;
}

bool NoCacheMiddleware(void*, http::RequestContext&, http::ResponseWriter& writer) {
  writer.WriteHeader("Cache-Control", "no-cache");
  return false;
}

bool NotFoundHandler(void*, http::RequestContext& context, http::ResponseWriter& writer) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Not found: " << context.GetUri());
  return WriteStatusError(http::NOT_FOUND, context, writer);
}

bool VersionHandler(void*, http::RequestContext&, http::ResponseWriter& writer) {
  // Being static, the version object is built on the first request and reused by later ones.
  static const CSoftwareVersion kVersion;
  writer.WriteStatus(http::OK);
  JSONDocument document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  document.AddMember("serverName", "Kestrova", allocator);
  document.AddMember("serverVersion", JSONValue(kVersion.text.c_str(), allocator), allocator);
  document.AddMember("apiVersion", "1", allocator);
  http::WriteJSONResponse(document, writer);
  return true;
}
