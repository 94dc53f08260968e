/*
 * Answers the live status request by collecting the station's identity, keysets and uptime into
 * one JSON object. Identity comes from the presence model when it knows the main participant,
 * otherwise from the station's own user id and name. The source is asked afresh on each request,
 * and nothing is written until the object is complete.
 */
#include "rest/livestatus.h"

#include <cstdlib>

#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "platform/paths.h"
#include "twfc/fcfileutils.h"
#include "twfc/fctrace.h"

namespace {

// The first number of the uptime file; false when it cannot be read.
bool ReadUptime(double& seconds) {
  std::string text;
  if (!FcFileUtils::ReadFromFile(platform::BoardPath(LiveStatusRoutes::kUptimeFile), text)) return false;
  char* end = nullptr;
  // Parsing stops at the first blank, so "351.47 120.10" yields 351.47. If no number starts the
  // text, strtod leaves end at the beginning and the function reports failure.
  seconds = std::strtod(text.c_str(), &end);
  return end != text.c_str();
}

}  // namespace

bool LiveStatusRoutes::Get(http::RequestContext& context, http::ResponseWriter& writer) {
  // Returns before anything is written, so the request is still unanswered for the caller.
  if (context.GetMethod() != http::GET) return false;
  JSONDocument document(rapidjson::kArrayType);
  auto& allocator = document.GetAllocator();
  JSONValue object(rapidjson::kObjectType);
  LiveStatusSource::Participant participant;
  if (m_source.GetMainParticipant(participant)) {
    // A participant with key 7 gets "/api/1/devices/0/endpoints/7". The string ends with this
    // block, so it is copied into the allocator below.
    const std::string res = "/api/1/devices/0/endpoints/" + std::to_string(participant.key);
    object.AddMember("id", participant.key, allocator);
    object.AddMember("label", JSONValue(participant.name.c_str(), allocator), allocator);
    object.AddMember("res", JSONValue(res.c_str(), allocator), allocator);
    object.AddMember("state", JSONValue(participant.status.c_str(), allocator), allocator);
  } else {
    object.AddMember("id", m_source.GetUserId(), allocator);
    object.AddMember("label", JSONValue(m_source.GetStationName().c_str(), allocator), allocator);
    object.AddMember("state", "Un-paired", allocator);
  }
  m_source.AddKeysets(object, allocator);
  double uptime = 0;
  if (ReadUptime(uptime)) {
    object.AddMember("uptime", uptime, allocator);
  } else {
    // An unreadable uptime is logged and the member left out; the rest of the status still goes
    // out with 200.
    FC_TRACE(FC_TRACE_ERROR, "Collections", "LiveStatusRoutes::Get - cannot read " << kUptimeFile);
  }
  // PushBack moves the object into the array and leaves it null, so its members have to be added
  // before this.
  document.PushBack(object, allocator);
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(document, writer);
  return true;
}
