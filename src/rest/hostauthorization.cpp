/*
 * Decides whether a request carries the host credential and answers those that do not. Admit is
 * the entry for routes: it asks IsAuthorized, which fetches the credential in force, cuts the
 * token out of the header and hands both to ConstantTimeEquals. The object keeps the credential's
 * source and not its text, so each check works with what the source returns at that moment.
 */
#include "rest/hostauthorization.h"

#include <strings.h>

#include "http/http_types.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "rest/commonapi.h"
#include "twfc/fctrace.h"

namespace REST {

namespace {
const char* const kScheme = "Basic";
}  // namespace

bool HostAuthorization::ConstantTimeEquals(const std::string& a, const std::string& b) {
  const size_t length = a.size() > b.size() ? a.size() : b.size();
  // The length difference must be noted separately because the shorter text is padded with zeros
  // below: "ab" and "ab" plus a zero byte would otherwise compare equal.
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered without leaving the loop early, since an early exit would reveal
    // how many leading characters match.
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

bool HostAuthorization::IsAuthorized(const http::RequestContext& context) const {
  // An empty std::function would throw when called; without a source the credential counts as
  // empty and the request is refused.
  const std::string expected = m_credential ? m_credential() : std::string();
  if (expected.empty()) return false;
  const std::string header = context.GetHeader("Authorization");
  // The scheme is case-insensitive; the token follows after blanks.
  const size_t schemeLength = std::char_traits<char>::length(kScheme);
  // The size test comes first so that the character after the scheme exists when it is read.
  if (header.size() <= schemeLength || strncasecmp(header.c_str(), kScheme, schemeLength) != 0 ||
      header[schemeLength] != ' ') {
    return false;
  }
  // Blanks around the token are dropped: in "basic  abcd " the token runs from 7 to 10, giving
  // "abcd". The token itself is compared with regard to case.
  size_t begin = header.find_first_not_of(' ', schemeLength);
  if (begin == std::string::npos) return false;
  size_t end = header.find_last_not_of(" \t");
  return ConstantTimeEquals(header.substr(begin, end - begin + 1), expected);
}

bool HostAuthorization::Admit(http::RequestContext& context, http::ResponseWriter& writer) const {
  if (IsAuthorized(context)) return true;
  const http::RequestMethod method = context.GetMethod();
  // The line tells a missing header from an unsuitable one without writing its value; "wrong
  // credential" also covers another scheme or a station with no credential set.
  FC_TRACE(FC_TRACE_ERROR, "Collections",
           "REST::HostAuthorization::Admit - refused "
               << (method >= http::GET && method <= http::OPTIONS ? http::MethodToMethodString(method) : "UNKNOWN")
               << " " << context.GetUri() << " from " << context.GetRemoteAddress() << ": "
               << (context.GetHeader("Authorization").empty() ? "no credential" : "wrong credential"));
  // This header has to precede WriteStatusError, which writes the whole answer. That call's true
  // is dropped: Admit returns false to tell the caller to stop.
  writer.WriteHeader("WWW-Authenticate", "Basic realm=\"TB-330\"");
  WriteStatusError(http::UNAUTHORIZED, context, writer);
  return false;
}

}  // namespace REST
