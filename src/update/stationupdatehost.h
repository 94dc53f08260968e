// The station's own IUpdateHost: the configuration's paired main station
// and user name, the link's addresses, the board identity, a SOAP client
// (COxapiC) per call, the event manager and the board's reboot.
// Thread rules: any thread; the configuration guards itself, each SOAP call
// has its own client.
#pragma once

#include "update/updatehost.h"

class ZELConfig;

class CStationUpdateHost : public IUpdateHost {
 public:
  // listenPort: the voice client's listen port (8009 unless configured).
  CStationUpdateHost(ZELConfig& config, int listenPort);

  std::string MasterIpAddress() override;
  std::string MasterOxpAddress() override;
  std::string UserName() override;
  int ConnectionMode() override;
  std::string LocalIpAddress() override;
  int ListenPort() override { return m_listenPort; }
  std::string BootVersion() override;
  int ReportedVersion() override;
  int AuthenticateChannel(const std::string& endpoint, const std::string& userName, const std::string& version,
                          const std::string& clientAddress, int reportedVersion,
                          OxapiChannelAuthResponse* response) override;
  int GetAvailableSoftware(const std::string& endpoint, const std::string& version,
                           std::vector<OxapiSoftwareFile>* list) override;
  int SetUpdateStatus(const std::string& endpoint, const std::string& userName, int status) override;
  void PostUiEvent(fcEvent* event) override;
  void Reboot(int seconds) override;

 private:
  ZELConfig& m_config;
  const int m_listenPort;
};
