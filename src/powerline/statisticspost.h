// The statistics POST to the main station: "/api/1/plstatinfo" on its
// port 80, the document as JSON body, the host credential as HTTP Basic
// authorisation (never logged), a 10 s time-out, sent as a blocking request
// from the sender thread; and the statistics services of the station made
// from its HTTP client and configuration.
// Thread rules: PostPowerlineStatistics blocks its caller (the sender
// thread, never the web server thread).
#pragma once

#include <functional>
#include <string>

#include "powerline/intellondevice.h"

class COxrHttpClient;

// Sends the document to host; the client error (0 none) and HTTP status.
void PostPowerlineStatistics(COxrHttpClient& client, const std::string& host, const std::string& credential,
                             const std::string& body, int* clientError, int* status);

// The device's statistics services for the station: the POST to the main
// station's address (ZELConfig::GetMasterIpAddr) with the host credential,
// the station's name, user id and user name, the power monitor's voltages
// of index 0; voiceClientsConnected is the pairing monitor's.
CIntellonDevice::StatisticsServices MakeStationStatisticsServices(COxrHttpClient& client,
                                                                  std::function<bool()> voiceClientsConnected);
