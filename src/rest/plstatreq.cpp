/*
 * Translates the statistics route's GET and POST into one call of the powerline device and turns
 * its answer back into HTTP. The device pointer can be exchanged by another thread, and the device
 * itself decides whether a request is accepted.
 */
#include "rest/plstatreq.h"

#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "powerline/intellondevice.h"
#include "rest/commonapi.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"

namespace REST {
namespace api {

namespace {
constexpr const char* kNotBehindVantor = "Endpoint is not behind vantor";
}

bool PowerlineStatisticsRoute::StatisticsRequest(http::RequestContext& context, http::ResponseWriter& writer,
                                                 const JSONDocument& body) {
  const http::RequestMethod method = context.GetMethod();
  // The pointer is loaded once, so the null check and the later call use the same device even if
  // SetDevice runs in between.
  CIntellonDevice* device = m_device.load();
  if (device == nullptr || (method != http::GET && method != http::POST)) {
    // Without a powerline device the station is not behind any coordinator.
    FC_TRACE(FC_TRACE_DETAIL, "ZEL-Powerline-API", "PLStatReq: " << kNotBehindVantor);
    return WriteErrorResponse(http::NOT_ACCEPTABLE, writer, kNotBehindVantor);
  }
  const bool get = method == http::GET;
  // For a GET the body is not read and the values stay false and 0. A POST of {"enable": true,
  // "interval": 60} reaches the handler as (false, true, 60).
  const bool enable = !get && JSONUtils::GetBool(body, "enable");
  const uint32_t interval = get ? 0 : JSONUtils::GetUInt(body, "interval");
  const CIntellonDevice::StatisticsAnswer answer = device->PLStatisticsStatusHandler(get, enable, interval);
  // The device's refusal is passed on with its own status and message.
  if (answer.status != 200) {
    return WriteErrorResponse(static_cast<http::ResponseStatus>(answer.status), writer, answer.message);
  }
  // A POST gets the plain success form; the current state is sent for a GET only.
  if (!get) return WriteSuccessResponse(http::OK, writer, answer.message);
  JSONDocument document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  document.AddMember("isEnabled", answer.enabled, allocator);
  document.AddMember("intervalTime", answer.interval, allocator);
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(document, writer);
  return true;
}

}  // namespace api
}  // namespace REST
