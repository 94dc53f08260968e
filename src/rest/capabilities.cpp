/*
 * Answers REST queries for capabilities from JSON files on the board, one file per kind. Each
 * handler passes its kind and the optional "type" path variable to SendCapabilities, which reads
 * and parses the file anew on each call, so an edited file takes effect with the next request.
 * Without a type the whole document is sent, otherwise the first matching array element.
 */
#include "rest/capabilities.h"

#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "platform/paths.h"
#include "rest/commonapi.h"
#include "twfc/boardidentity.h"
#include "twfc/fcfileutils.h"
#include "twfc/fctrace.h"

namespace REST {
namespace api {

bool ClientCapabilities::SendCapabilities(const std::string& kind, const std::string& type,
                                          http::ResponseWriter& writer) {
  // The kind "devices" selects devices.json in kDirectory. The requested type never becomes part
  // of the path; it is only compared with the file's contents.
  const std::string path = kDirectory + kind + ".json";
  std::string text;
  if (!FcFileUtils::ReadFromFile(platform::BoardPath(path), text)) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "REST::api::ClientCapabilities - cannot read " << path);
    return WriteErrorResponse(http::NOT_FOUND, writer, "Failed to load capabilities.");
  }
  JSONDocument document;
  if (!http::ParseJSON(document, text.data(), text.size())) {
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "REST::api::ClientCapabilities - " << path << " is not JSON (error " << document.GetParseError() << " at "
                                                << document.GetErrorOffset() << ")");
    return WriteErrorResponse(http::INTERNAL_SERVER_ERROR, writer, "Failed to parse capabilities.");
  }
  if (type.empty()) {
    writer.WriteStatus(http::OK);
    http::WriteJSONResponse(document, writer);
    return true;
  }
  if (document.IsArray()) {
    for (const JSONValue& element : document.GetArray()) {
      // Elements that are not objects, or whose "type" is absent or not a string, are skipped,
      // because the lookups below need those shapes. The comparison is exact, including case.
      if (!element.IsObject()) continue;
      const auto member = element.FindMember("type");
      if (member == element.MemberEnd() || !member->value.IsString()) continue;
      if (type == member->value.GetString()) {
        writer.WriteStatus(http::OK);
        http::WriteJSONResponse(element, writer);
        return true;
      }
    }
  }
  // Also reached when a type was requested but the document is not an array.
  return WriteErrorResponse(http::NOT_FOUND, writer, "Capabilitities not found for type: " + type);
}

bool ClientCapabilities::Devices(http::RequestContext& context, http::ResponseWriter& writer) {
  return SendCapabilities("devices", context.GetPathVariable("type"), writer);
}

bool ClientCapabilities::Interfaces(http::RequestContext& context, http::ResponseWriter& writer) {
  return SendCapabilities("interfaces", context.GetPathVariable("type"), writer);
}

bool ClientCapabilities::Endpoints(http::RequestContext& context, http::ResponseWriter& writer) {
  std::string type = context.GetPathVariable("type");
  // An empty type on a board other than kBoardOxr is replaced by the board's model name, narrowing
  // the answer to that model's entry. On kBoardOxr it stays empty and the full document is sent.
  if (type.empty() && BoardIdentity::GetBoardType() != BoardIdentity::kBoardOxr) {
    type = BoardIdentity::GetBoardModelName();
  }
  return SendCapabilities("endpoints", type, writer);
}

bool ClientCapabilities::Connections(http::RequestContext& context, http::ResponseWriter& writer) {
  return SendCapabilities("connections", context.GetPathVariable("type"), writer);
}

}  // namespace api
}  // namespace REST
