// The main station's answer to the role list request of the roles page:
// a JSON array of role objects {"res", "label", "isDefault"}. Reading it is
// kept apart from the page so that it can be checked on any bytes.
// Thread rules: no state; runs on the HTTP client's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct RoleListEntry {
  std::string label;
  std::string res;
  bool isDefault = false;
};

struct RoleListAnswer {
  // False when the body is no JSON array of objects; error says why.
  bool ok = false;
  std::string error;
  // The usable roles in the order of the answer: elements without "res" are
  // skipped, the first one without "label" or "isDefault" ends the list.
  std::vector<RoleListEntry> roles;
};

// Offset of the body after a UTF-8 byte-order mark (EF BB BF), each byte
// skipped only where it is expected.
size_t SkipByteOrderMark(const char* data, size_t size);

// Reads the body; logs each element it skips or stops at (level 2,
// "MenuRoles").
RoleListAnswer ParseRoleListAnswer(const char* data, size_t size);

// The request path and query for roles of a device type.
std::string BuildRoleListUri(const std::string& roleType);

class COxrHttpClient;

// The role list request to the main station. The outcome reaches the sink
// on the HTTP client's thread (or at once on the caller's when it cannot be
// sent): the answer read, or a refused one whose error names the client
// error and status. The sink hands it on to the UI thread.
class RoleListRequest {
 public:
  struct Outcome {
    RoleListAnswer answer;
    int clientError = 0;
    int status = 0;
  };
  typedef std::function<void(Outcome&)> Sink;

  // GET to host:80 with the host credential as HTTP Basic authorisation; the
  // credential goes nowhere else. An empty host (the main station's address
  // is not resolved) fails without sending.
  static void Send(COxrHttpClient& client, const std::string& host, const std::string& credential,
                   const std::string& roleType, Sink sink);
};
