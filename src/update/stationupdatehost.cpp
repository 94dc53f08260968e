/*
 * Gives the update client its view of the station by passing each question on to the
 * configuration, the board or a SOAP client. Nothing but the listen port is kept here, so a
 * changed pairing or address is asked for again at the next call.
 */
#include "update/stationupdatehost.h"

#include "core/config/zelconfig.h"
#include "twfc/boardidentity.h"
#include "twfc/fceventmanager.h"
#include "twfc/systemutils.h"

// The configuration is held by reference and must outlive this object.
CStationUpdateHost::CStationUpdateHost(ZELConfig& config, int listenPort)
    : m_config(config), m_listenPort(listenPort) {}

std::string CStationUpdateHost::MasterIpAddress() { return m_config.GetMasterIpAddr(); }
std::string CStationUpdateHost::MasterOxpAddress() { return m_config.GetMasterOxpAddress(); }
std::string CStationUpdateHost::UserName() { return m_config.GetUserName(); }
int CStationUpdateHost::ConnectionMode() { return m_config.GetConnectionMode(); }
std::string CStationUpdateHost::LocalIpAddress() { return SystemUtils::GetLocalIfIPAddress(); }
std::string CStationUpdateHost::BootVersion() { return BoardIdentity::GetBootVersion(); }

int CStationUpdateHost::ReportedVersion() {
  // Major and minor share one number: 4 and 5 give 405. A minor of 100 or more would run into the
  // major.
  return 100 * BoardIdentity::GetReportedVersionMajor() + BoardIdentity::GetReportedVersionMinor();
}

int CStationUpdateHost::AuthenticateChannel(const std::string& endpoint, const std::string& userName,
                                            const std::string& version, const std::string& clientAddress,
                                            int reportedVersion, OxapiChannelAuthResponse* response) {
  // The client lives for this one call and its result goes back unchanged; the update client takes
  // 0 as success.
  COxapiC client(endpoint);
  return client.AuthenticateChannel(userName, std::string(), version, clientAddress, reportedVersion, response);
}

int CStationUpdateHost::GetAvailableSoftware(const std::string& endpoint, const std::string& version,
                                             std::vector<OxapiSoftwareFile>* list) {
  COxapiC client(endpoint);
  return client.GetAvailableSoftware(version, list);
}

int CStationUpdateHost::SetUpdateStatus(const std::string& endpoint, const std::string& userName, int status) {
  COxapiC client(endpoint);
  return client.SetUpdateStatus(userName, status);
}

void CStationUpdateHost::PostUiEvent(fcEvent* event) { fcEventManager::PostEvent(event, false); }

void CStationUpdateHost::Reboot(int seconds) { SystemUtils::Reboot(seconds); }
