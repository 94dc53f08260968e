/*
 * Converts request methods to their text and back; the two functions are inverses for GET to
 * OPTIONS.
 */
#include "http/http_types.h"

#include <boost/assert.hpp>

namespace http {

RequestMethod MethodStringToMethod(const std::string& text) {
  if (text == "GET") return GET;
  if (text == "POST") return POST;
  if (text == "HEAD") return HEAD;
  if (text == "PUT") return PUT;
  if (text == "DELETE") return DELETE;
  if (text == "OPTIONS") return OPTIONS;
  return UNKNOWN_METHOD;
}

const char* MethodToMethodString(RequestMethod method) {
  switch (method) {
    case GET:
      return "GET";
    case POST:
      return "POST";
    case HEAD:
      return "HEAD";
    case PUT:
      return "PUT";
    case DELETE:
      return "DELETE";
    case OPTIONS:
      return "OPTIONS";
    default:
      break;
  }
  // UNKNOWN_METHOD ends up here; the empty string is returned only where BOOST_ASSERT is compiled
  // out or its handler returns.
  BOOST_ASSERT(false);
  return "";
}

}  // namespace http
