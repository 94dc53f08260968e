/*
 * Requests the role list over HTTP and turns the answer's bytes into a RoleListAnswer. Send builds
 * the URI and hands the client a RoleListHandler, which checks the response, has the body parsed
 * and passes the outcome to the sink. A missing host takes a shorter way: the sink is called
 * before Send returns, so it must cope with running on the caller's thread.
 */
#include "ui/pages/rolesresponse.h"

#include <memory>
#include <utility>

#include "core/roles/oxrhttpclient.h"
#include "http/client.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"

// The bytes are compared as unsigned because plain char may be signed, and EF would then never
// match. EF BB BF 5B gives 3, and a body starting with 5B gives 0.
size_t SkipByteOrderMark(const char* data, size_t size) {
  static const unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
  size_t pos = 0;
  while (pos < sizeof(kMark) && pos < size && static_cast<unsigned char>(data[pos]) == kMark[pos]) ++pos;
  return pos;
}

RoleListAnswer ParseRoleListAnswer(const char* data, size_t size) {
  RoleListAnswer answer;
  if (data == nullptr) data = "", size = 0;
  const size_t start = SkipByteOrderMark(data, size);
  JSONDocument document;
  // The encoding flag makes malformed UTF-8 in a string a parse error, so such text never becomes
  // a label.
  document.Parse<rapidjson::kParseValidateEncodingFlag>(data + start, size - start);
  if (document.HasParseError()) {
    // The parser counts from behind the mark; adding start gives the offset in the received body,
    // for example 5 + 3 = 8.
    answer.error = "no JSON (error " + std::to_string(static_cast<int>(document.GetParseError())) + " at offset " +
                   std::to_string(document.GetErrorOffset() + start) + ")";
    return answer;
  }
  if (!document.IsArray()) {
    answer.error = "no JSON array";
    return answer;
  }
  // A separate pass over all elements, so that one non-object refuses the whole answer before any
  // role is taken.
  for (const JSONValue& element : document.GetArray()) {
    if (!element.IsObject()) {
      answer.error = "an element is no object";
      answer.roles.clear();
      return answer;
    }
  }
  // From here the answer counts as good even if no role is usable; an empty array is a success
  // with an empty list.
  answer.ok = true;
  for (const JSONValue& element : document.GetArray()) {
    bool found = false;
    RoleListEntry entry;
    entry.label = JSONUtils::GetString(element, "label", &found);
    if (!found) {
      FC_TRACE(FC_TRACE_ERROR, "MenuRoles", "RolesMenu::OnGetRolesListSuccess() - missing 'label' in JSON node !!!");
      break;
    }
    // The order of the checks matters: an element lacking both "res" and "isDefault" is skipped,
    // whereas one lacking "label" ends the list whatever else it holds.
    entry.res = JSONUtils::GetString(element, "res", &found);
    if (!found) {
      FC_TRACE(FC_TRACE_ERROR, "MenuRoles", "RolesMenu::OnGetRolesListSuccess() Missing 'res' in JSON response.");
      continue;
    }
    entry.isDefault = JSONUtils::GetBool(element, "isDefault", &found);
    if (!found) {
      FC_TRACE(FC_TRACE_ERROR, "MenuRoles",
               "RolesMenu::OnGetRolesListSuccess() - missing 'isDefault' in JSON node !!!");
      break;
    }
    answer.roles.push_back(std::move(entry));
  }
  return answer;
}

// The include list names the three fields the parser requires. roleType is inserted unchanged, so
// it has to be valid inside a query string.
std::string BuildRoleListUri(const std::string& roleType) {
  return "/api/1/roles?filter=type:" + roleType + "&include=res,label,isDefault";
}

namespace {

class RoleListHandler : public http::ResponseHandler {
 public:
  explicit RoleListHandler(RoleListRequest::Sink sink) : m_sink(std::move(sink)) {}
  void HandleResponse(http::ResponseContext& response) override {
    RoleListRequest::Outcome outcome;
    // Client error and status are stored before the check, so that a failed request reports them
    // too.
    outcome.clientError = static_cast<int>(response.GetClientError());
    outcome.status = response.GetStatus();
    if (!http::ResponseHandler::CheckResponse(response)) {
      outcome.answer.error = "request failed";
    } else {
      outcome.answer = ParseRoleListAnswer(static_cast<const char*>(response.GetData()), response.GetDataSize());
    }
    m_sink(outcome);
  }

 private:
  RoleListRequest::Sink m_sink;
};

}  // namespace

void RoleListRequest::Send(COxrHttpClient& client, const std::string& host, const std::string& credential,
                           const std::string& roleType, Sink sink) {
  const std::string uri = BuildRoleListUri(roleType);
  FC_TRACE(FC_TRACE_DETAIL, "MenuRoles", "RolesMenu::LoadRolesList() - rolesListUri '" << uri << "'");
  if (host.empty()) {
    Outcome outcome;
    outcome.answer.error = "the main station's address is unknown";
    sink(outcome);
    return;
  }
  http::RequestBuilder builder;
  builder.m_method = http::GET;
  // BuildRoleListUri always puts a '?' ahead of the role type, so the first one found separates
  // "/api/1/roles" from "filter=type:...".
  const size_t query = uri.find('?');
  builder.m_uri = uri.substr(0, query);
  builder.m_queryString = uri.substr(query + 1);
  AddAuthorizationHeader(builder, credential);
  http::Request request(builder);
  client.SendRequest(request, std::make_unique<RoleListHandler>(std::move(sink)), host);
}
