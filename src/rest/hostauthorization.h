// Who may change the station through the REST API: a request that changes
// state, presses a key or downloads the station's files must carry
// "Authorization: Basic <host credential>", the credential the station itself
// presents to its hosts (so the hosts, which hold it, keep working). Read-only
// routes stay open. A refused request gets 401 with the standard text and one
// log line; the credential never reaches a log.
// Thread rules: Check runs on the web server thread; the credential source is
// called there on every check and must be safe to call from it.
#pragma once

#include <functional>
#include <string>

namespace http {
class RequestContext;
class ResponseWriter;
}  // namespace http

namespace REST {

class HostAuthorization {
 public:
  // credential: the base64 text of "user:password" (RFC 7617) in force.
  explicit HostAuthorization(std::function<std::string()> credential) : m_credential(std::move(credential)) {}

  // True when the request carries the credential. An empty credential in
  // force admits nobody.
  bool IsAuthorized(const http::RequestContext& context) const;
  // True when the request may go on; otherwise logs the refusal, answers
  // 401 with "WWW-Authenticate" and returns false.
  bool Admit(http::RequestContext& context, http::ResponseWriter& writer) const;

  // Compares two texts in time that depends on their lengths only, never on
  // where they first differ.
  static bool ConstantTimeEquals(const std::string& a, const std::string& b);

 private:
  std::function<std::string()> m_credential;
};

}  // namespace REST
