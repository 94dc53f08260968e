/*
 * Sends a JSON statistics document to the main station and reports the outcome through two output
 * values, and bundles that call with the configuration and voltage readers the device needs. The
 * bundle's post function looks up address and credential itself, so its caller supplies only the
 * body.
 */
#include "powerline/statisticspost.h"

#include <memory>

#include "core/config/zelconfig.h"
#include "core/roles/oxrhttpclient.h"
#include "http/client.h"
#include "iolib/cgpo.h"

namespace {
constexpr int kPostTimeoutSeconds = 10;
}

void PostPowerlineStatistics(COxrHttpClient& client, const std::string& host, const std::string& credential,
                             const std::string& body, int* clientError, int* status) {
  http::RequestBuilder builder;
  builder.m_method = http::POST;
  builder.m_uri = "/api/1/plstatinfo";
  builder.m_timeoutSeconds = kPostTimeoutSeconds;
  builder.AddHeader("Content-Type", "application/json");
  AddAuthorizationHeader(builder, credential);
  builder.SetData(body);
  http::Request request(builder);
  std::unique_ptr<http::ResponseContext> response(client.SendBlockingRequest(request, host));
  // With no response object there is no HTTP status to read: the caller gets client error -1 and
  // status 0.
  if (!response) {
    *clientError = -1;
    *status = 0;
    return;
  }
  *clientError = static_cast<int>(response->GetClientError());
  *status = response->GetStatus();
}

CIntellonDevice::StatisticsServices MakeStationStatisticsServices(COxrHttpClient& client,
                                                                  std::function<bool()> voiceClientsConnected) {
  CIntellonDevice::StatisticsServices s;
  s.voiceClientsConnected = std::move(voiceClientsConnected);
  // The client is held by reference and must outlive the returned services. The configuration is
  // read at each post, so a changed address or credential applies from the next one.
  s.post = [&client](const std::string& body, int* clientError, int* status) {
    ZELConfig& config = ZELConfig::Instance();
    PostPowerlineStatistics(client, config.GetMasterIpAddr(), config.GetHostCredential(), body, clientError, status);
  };
  s.stationName = [] { return ZELConfig::Instance().GetStationName(); };
  s.userId = [] { return ZELConfig::Instance().GetUserId(); };
  s.userName = [] { return ZELConfig::Instance().GetUserName(); };
  s.readVoltage = [](float* plus, float* minus) { CPOWERMON::ReadVoltage(0, plus, minus); };
  return s;
}
